/* Code for holding the listing against objdump: floating point on the 387,
 * 64-bit arithmetic, bit and atomic operations, string instructions, jump
 * tables, thread-local and global data, cold paths and calls of every kind. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Small functions that matter for the machine code they compile to, more than for their results.
   The ext_ variables are only declared, so an object file keeps unresolved references to them.
   main reaches some of the functions; the others still get code because they have external
   linkage. Changing a type, attribute or constant can change which instructions appear. */
extern int ext_counter;
extern int ext_table[];
extern __thread int ext_tls;
__thread int own_tls = 3;
static int local_table[16] = {1, 2, 3, 4};
const char *const names[] = {"zero", "one", "two", "three"};
double scale = 2.5;
long double wide = 1.25L;
short half_word = 7;
unsigned char byte_value = 9;
static volatile int sink_value;

int twice_of(int x) { return 2 * x + ext_counter; }

/* Masking with 15 keeps the index inside the table even for negative a: -1 gives 15. */
static int __attribute__((noinline)) local_add(int a, int b) { return a + b + local_table[a & 15]; }

/* With (1, 1.5, 2, 1), r starts at 2.5, gains 0.5 and the result is 3 * 2.5 + 1.25 = 8.75. */
double mix(double a, float b, long double c, int n) {
    double r = a * b + (double)c / (n + 1);
    if (r < a) {
        r = -r;
    }
    if (a != b) {
        r += __builtin_fabs(a - b);
    }
    return r * scale + (double)wide;
}

int to_int(double d) { return (int)d; }
long long to_long(long double d) { return (long long)d; }
float from_long(long long v) { return (float)v; }
/* Less gives 1, equal 2 + 4 = 6, greater 4, and a NaN operand 0. */
int compare(double a, double b) { return (a < b) + 2 * (a == b) + 4 * (a >= b); }
long double root(long double x) { return __builtin_sqrtl(x) + __builtin_fabsl(x); }

unsigned long long shift_left(unsigned long long v, int n) { return v << n; }
long long shift_right(long long v, int n) { return v >> n; }
/* b | 1 keeps the divisor from being zero. */
unsigned long long mul_div(unsigned long long a, unsigned long long b) { return a * b / (b | 1) + a % 7; }

int bits(unsigned x) {
    /* ctz and clz are undefined for 0, hence x | 1. */
    return __builtin_ctz(x | 1) + __builtin_clz(x | 1) + (int)__builtin_bswap32(x) + __builtin_popcount(x);
}

int atomics(int *p, int v) {
    int old = __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
    /* Memory holds old + v by now, so without other threads this swaps only when v is 0. */
    __sync_val_compare_and_swap(p, old, v);
    __atomic_exchange_n(p, old, __ATOMIC_SEQ_CST);
    return old;
}

short halves(short a, short b) { return (short)(a * b + half_word) >> 1; }
unsigned char bytes_of(unsigned char a) { return (unsigned char)(a + byte_value) ^ 0x5a; }

const char *by_number(int n) {
    switch (n) {
        case 0: return names[0];
        case 1: return "first";
        case 2: return names[2];
        case 3: return "third";
        case 4: return "fourth";
        case 5: return "fifth";
        case 6: return names[3];
        default: return "many";
    }
}

/* Reads 64 bytes and clears 100 whatever n is, so both buffers must be that large. */
void copy_and_clear(char *to, const char *from, size_t n) {
    char buf[64];
    memcpy(buf, from, 64);
    memset(to, 0, 100);
    memcpy(to, buf, n < 64 ? n : 64);
}

int thread_values(void) {
    own_tls += ext_tls;
    return own_tls;
}

void __attribute__((cold, noinline)) complain(const char *what) {
    fprintf(stderr, "bad: %s\n", what);
    abort();
}

int checked(int *p, int n) {
    if (__builtin_expect(p == NULL, 0)) {
        /* complain ends in abort, so the loop never sees a null p. */
        complain("null");
    }
    int s = 0;
    for (int i = 0; i < n; ++i) {
        s += p[i] * ext_table[i];
    }
    return s;
}

int sum_args(int n, ...) {
    va_list ap;
    va_start(ap, n);
    int s = 0;
    /* n must not exceed the number of int arguments passed; zero or less reads none. */
    while (n-- > 0) {
        s += va_arg(ap, int);
    }
    va_end(ap);
    return s;
}

int apply(int (*f)(int), int v) { return f(v) + local_add(v, 1); }

int dynamic_array(int n) {
    int a[n + 1];
    for (int i = 0; i <= n; ++i) {
        a[i] = i * i;
    }
    /* The volatile store has to be kept, though nothing reads it. */
    sink_value = a[n / 2];
    return a[n] / 3 + a[0] % 5;
}

int tail(int x) { return twice_of(x + 1); }

int main(int argc, char **argv) {
    printf("%s %d %f\n", by_number(argc), apply(twice_of, argc), mix(argc, 1.5f, 2.0L, argc));
    return tail(argc) + bits((unsigned)argc) + (argv[0][0] == 'x');
}
