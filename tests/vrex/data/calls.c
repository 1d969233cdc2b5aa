/* Object code for the vrex tool's tests: external calls, a local call, a
   jump table and a table of stored function addresses. No headers, so that
   only a 32-bit compiler is needed. */
extern int puts(const char *s);
extern unsigned int strlen(const char *s);
extern int printf(const char *fmt, ...);

static int __attribute__((noinline)) twice(int x) { return 2 * x + (x >> 3); }

int greet(const char *who) {
    puts(who);
    return (int)strlen(who) + twice((int)strlen(who));
}

int pick(int k, int v) {
    switch (k) {
    case 0: return v + 11;
    case 1: return v * 7;
    case 2: return v - 13;
    case 3: return v ^ 0x55;
    case 4: return printf("%d\n", v);
    case 5: return v << 3;
    case 6: return twice(v);
    default: return -1;
    }
}

int (*const handlers[])(int, int) = {pick, pick};

int run(int k) { return handlers[k & 1](k, 3) + greet("x"); }
