// A traced program for the page's tests: what a person should find on the
// page, chosen on the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velt.h"

namespace {

int Usage() {
    std::fputs("usage: velt_web_traced show\n"
               "       velt_web_traced lines COUNT LEVEL\n",
               stderr);
    return 2;
}

// Takes the failure over, so that no dialog or popup waits for a person.
int32_t GoOn(VELT_ERROR_INFO *) { return 0; }

// One of each kind: lines at several levels, lines that hold markup, a hex
// dump, a checked call that went well and one that failed.
int Show() {
    SetErrorInfo(GoOn);
    Tracef(1, "level one: the program starts");
    Tracef(20, "level twenty: reading the ledger");
    Tracef(300, "level three hundred: many details");
    Tracef(5, "<script>document.title='run'</script>");
    Tracef(5, "<img src=x onerror=\"document.title='run'\"><b>bold?</b>");
    const char dump[] = "Hello, velt-view! 0123456789 ABCDEF\x01\x02\x7f";
    HexTrace(7, dump, sizeof dump - 1);
    uint32_t serial = VELT_Ser("OpenLedger", "ledger.c", 41, 9);
    VELT_Check(serial, "OpenLedger", "ledger.c", 41, 9, "DosOpen(\"LEDGER.DAT\", &hf)", 0, 0, nullptr, 0);
    uint32_t failing = VELT_Ser("WriteLedger", "ledger.c", 77, 9);
    VELT_Check(failing, "WriteLedger", "ledger.c", 77, 9, "DosWrite(hf, buf, 512, &cb)", 5, -1, "Permission denied", 5);
    Tracef(2, "the program goes on after the failure");
    std::puts("shown");
    return 0;
}

int Lines(unsigned long count, unsigned long level) {
    for (unsigned long n = 0; n < count; ++n) Tracef(static_cast<uint32_t>(level), "burst line %lu", n);
    std::puts("sent");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    std::string what = argv[1];
    if (what == "show" && argc == 2) return Show();
    if (what == "lines" && argc == 4) return Lines(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    return Usage();
}
