/* A small command interpreter: the kind of 32-bit code whose listing a dump
   tool shows. Compiled by the demonstration with gcc -m32 -O2 -c. */
#include <stdio.h>
#include <string.h>

struct command {
    const char *name;
    int (*run)(const char *arg);
};

static int count_vowels(const char *s) {
    int n = 0;
    for (; *s; ++s) {
        switch (*s | 0x20) {
        case 'a': case 'e': case 'i': case 'o': case 'u': ++n; break;
        default: break;
        }
    }
    return n;
}

static int cmd_echo(const char *arg) { return printf("%s\n", arg); }

static int cmd_length(const char *arg) { return printf("%u\n", (unsigned)strlen(arg)); }

static int cmd_vowels(const char *arg) { return printf("%d vowels\n", count_vowels(arg)); }

static int cmd_upper(const char *arg) {
    char buf[64];
    size_t n = strlen(arg);
    if (n >= sizeof buf) n = sizeof buf - 1;
    for (size_t i = 0; i < n; ++i)
        buf[i] = (char)((arg[i] >= 'a' && arg[i] <= 'z') ? arg[i] - 32 : arg[i]);
    buf[n] = 0;
    return puts(buf);
}

/* The table holds the addresses of the handlers: relocations of .data.rel. */
static const struct command commands[] = {
    {"echo", cmd_echo}, {"length", cmd_length}, {"vowels", cmd_vowels}, {"upper", cmd_upper},
};

int dispatch(const char *name, const char *arg) {
    for (unsigned i = 0; i < sizeof commands / sizeof commands[0]; ++i)
        if (strcmp(commands[i].name, name) == 0)
            return commands[i].run(arg);
    fprintf(stderr, "unknown command %s\n", name);
    return -1;
}

/* A dense switch: gcc turns it into a jump table of stored addresses. */
const char *weekday(int d) {
    switch (d) {
    case 0: return "Sunday";
    case 1: return "Monday";
    case 2: return "Tuesday";
    case 3: return "Wednesday";
    case 4: return "Thursday";
    case 5: return "Friday";
    case 6: return "Saturday";
    default: return "?";
    }
}

int classify(int c) {
    switch (c) {
    case 0: return dispatch("echo", "zero");
    case 1: return dispatch("length", "one");
    case 2: return dispatch("vowels", "two");
    case 3: return dispatch("upper", "three");
    case 4: return printf("%s\n", weekday(c));
    case 5: return c * 11;
    case 6: return c << 4;
    case 7: return -c;
    default: return 0;
    }
}
