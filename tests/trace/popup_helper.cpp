// Shows one diagnostics popup on the Linux platform's terminal and writes the
// answer to a file. The region comes from the namespace argument.
//
//   velt_popup_helper NAMESPACE RESULTFILE MESSAGE
//
// Behind a pipe it writes its line only once the program before it has
// ended, so that nothing is written to the terminal while another popup
// holds it.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "popup.h"
#include "state.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velt_popup_helper NAMESPACE RESULTFILE MESSAGE\n");
        return 2;
    }
    if (PlatSetNamespace(argv[1]) != NO_ERROR || velt::LibraryEntry(0, 0) != 1) {
        std::fprintf(stderr, "velt_popup_helper: cannot attach\n");
        return 1;
    }
    std::string message = std::string(argv[3]) + "\n\rSecond line of the message\n\r";
    ULONG answer = velt::ShowDiagnosticsPopup(message.c_str());
    if (FILE *f = std::fopen(argv[2], "w")) {
        std::fprintf(f, "answer=%u\n", answer);
        std::fclose(f);
    }
    if (!isatty(0)) {
        char buf[256];
        while (read(0, buf, sizeof buf) > 0) {
        }
    }
    std::printf("AFTER-POPUP %s\n", argv[3]);
    std::fflush(stdout);
    return 0;
}
