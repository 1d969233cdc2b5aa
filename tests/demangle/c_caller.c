/* The headers as a C program sees them: a C caller of both libraries. */
#include <string.h>

#include "KERV0003.h"
#include "kerv/demangle.h"

/* Demangles mangled with the options given and copies its text to out;
 * returns the kind, or -1 when the text is no name. */
int kervCallerText(const char *mangled, unsigned options, char *out, unsigned size) {
    const char *rest = NULL;
    KervName *name = demangle(mangled, &rest, options);
    int k = -1;
    if (name != NULL) {
        const char *t = text(name);
        k = kind(name);
        if (strlen(t) < size) strcpy(out, t);
        if (k == Function || k == MemberFunction) {
            if (nArguments(name) < -1 || (paramDataKept(name) && argumentsText(name) == NULL)) k = -2;
        }
        erase(name);
    }
    return k;
}

/* The bare function name through the export. */
int kervCallerFunctionName(const char *mangled, char *out, uint32_t *size) {
    return dmglCsetFunctionName(mangled, out, size);
}
