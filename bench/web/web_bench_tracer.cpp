// One tracer of the page's benchmark: COUNT lines of 60 bytes at level 5 as
// fast as it can, the line of the trace benchmarks.
#include <cstdlib>

#include "velt.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    long count = std::strtol(argv[1], nullptr, 10);
    for (long i = 0; i < count; ++i) Tracef(5, "Tracef level 5: value %d in module C:\\APP\\MAIN.EXE done...", 1234);
    return 0;
}
