// The live viewer of the trace benchmarks: one view of every program and
// level, each message read, its 60 bytes copied out, its block freed. It
// talks to the benchmark through a pipe: 'R' once the view is linked, 'A'
// after every BATCH messages, 'S' when a text "STOP" came, after which it
// ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "velt_viewer.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: velt_bench_viewer FD BATCH ACK(0|1)\n", stderr);
        return 2;
    }
    int fd = std::atoi(argv[1]);
    unsigned long batch = std::strtoul(argv[2], nullptr, 10);
    bool ack = std::atoi(argv[3]) != 0;
    VELT_FILTER_ENTRY every{};
    std::strcpy(every.szPattern, "<");
    every.ulLowLevel = 0;
    every.ulHighLevel = 0xFFFFFFFFu;
    char name[64];
    std::snprintf(name, sizeof name, "\\QUEUES\\VELT-BENCH\\%d", static_cast<int>(getpid()));
    VELT_VIEWER_VIEW view{};
    if (VeltCreateView(&view, name, ack ? VELT_VIEW_ACK : 0, 1, &every) != NO_ERROR) return 3;
    char c = 'R';
    if (write(fd, &c, 1) != 1) return 4;
    char copy[VELT_TEXT_BLOCK_SIZE];
    unsigned long n = 0;
    int rc = 0;
    for (;;) {
        VELT_MESSAGE_BLOCK *block = nullptr;
        ULONG cb = 0;
        if (VeltReadMessage(&view, &block, &cb, 30000) != NO_ERROR) {
            rc = 5;
            break;
        }
        VeltAcknowledge(&view);
        ULONG len = block->cbPayload < sizeof copy ? block->cbPayload : sizeof copy;
        std::memcpy(copy, VeltPayload(block), len);
        VeltFreeMessage(block);
        if (std::strncmp(copy, "STOP", 4) == 0) {
            c = 'S';
            if (write(fd, &c, 1) != 1) rc = 4;
            break;
        }
        if (++n % batch == 0) {
            c = 'A';
            if (write(fd, &c, 1) != 1) {
                rc = 4;
                break;
            }
        }
    }
    VeltDestroyView(&view);
    return rc;
}
