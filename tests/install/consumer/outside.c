/* A program of another project, built against the installed libraries. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <KERV0003.h>
#include <kerv/demangle.h>
#include <veltplat.h>
#include <vrex.h>

/* Failures are counted and not fatal, so one run names each library that does not work. */
static int fails;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "outside: %s\n", what);
        ++fails;
    }
}

int main(void) {
    /* 0x90 is the one-byte x86 nop; the zeros behind it must not be counted in len. */
    static const unsigned char code[16] = {0x90};
    int32_t len = 0;
    const char *insn = VREXWORK(code, &len, 0);
    check(len == 1 && insn && strncmp(insn, "nop", 3) == 0, "VREXWORK does not decode nop");

    char plain[64];
    /* cb carries the buffer's size in and the name's length, without the final NUL, out: 3 for
       "foo". */
    uint32_t cb = sizeof plain;
    check(dmglCsetFunctionName("foo__Fi", plain, &cb) == 1 && strcmp(plain, "foo") == 0 && cb == 3,
          "dmglCsetFunctionName does not give foo");

    const char *rest = NULL;
    /* "__pl" stands for operator+, and "FRC3Foo" is a parameter list with one const Foo&. */
    KervName *name = demangle("__pl__3FooFRC3Foo", &rest, RegularNames | ParameterText);
    check(name != NULL && text(name) != NULL && strstr(text(name), "operator+") != NULL,
          "demangle does not give the text of an operator");
    erase(name);

    PIB *pib = NULL;
    TIB *tib = NULL;
    const PLATFORMAPI *api = PlatGetApi();
    /* Comparing with getpid shows that the block was filled in for this very process. */
    check(api && api->DosGetInfoBlocks(&tib, &pib) == NO_ERROR && pib && pib->pib_ulpid == (PID)getpid(),
          "the platform layer does not report this process");

    if (fails == 0) {
        printf("outside program: all libraries found and working\n");
    }
    return fails ? 1 : 0;
}
