// A traced program for the forwarding tests.
//
//   velt_forward_traced mix PROC CYCLES       CYCLES times: a line, a hex dump, a
//                                             serial's check notice and a failed
//                                             checked call (notice and error info)
//   velt_forward_traced paced PROC COUNT BATCH PAUSE_MS
//                                             COUNT lines, a pause after each BATCH
//   velt_forward_traced timed COUNT SIZE      COUNT lines of SIZE bytes; prints the
//                                             slowest call and the 99th percentile, in µs
//
// Texts carry "p<PROC> n<N>" so that a test can tell every message apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "velt.h"

namespace {

int32_t TakeItOver(VELT_ERROR_INFO *) { return 0; }

unsigned long Arg(char **argv, int i) { return std::strtoul(argv[i], nullptr, 10); }

int Mix(unsigned long proc, unsigned long cycles) {
    SetErrorInfo(TakeItOver); // no popup: the handler takes each failure over
    for (unsigned long c = 0; c < cycles; ++c) {
        unsigned long n = c * 4;
        Tracef(5, "p%lu n%lu", proc, n);
        unsigned long m = n + 1;
        unsigned char bytes[5] = {static_cast<unsigned char>(proc), static_cast<unsigned char>(m >> 16),
                                  static_cast<unsigned char>(m >> 8), static_cast<unsigned char>(m), 0xfe};
        HexTrace(5, bytes, sizeof bytes);
        std::string f2 = "p" + std::to_string(proc) + "_n" + std::to_string(n + 2);
        VELT_Ser(f2.c_str(), "mix.c", static_cast<int32_t>(n + 2), 5);
        std::string f3 = "p" + std::to_string(proc) + "_n" + std::to_string(n + 3);
        VELT_Check(static_cast<uint32_t>(n + 3), f3.c_str(), "mix.c", static_cast<int32_t>(n + 3), 5,
                   "rc = DosWrite(hf, \"ledger]\", cb)", 112, 28, "No space left on device", 112);
    }
    std::printf("p%lu sent %lu\n", proc, cycles * 5);
    return 0;
}

int Paced(unsigned long proc, unsigned long count, unsigned long batch, unsigned long pauseMs) {
    for (unsigned long n = 0; n < count; ++n) {
        Tracef(5, "p%lu n%lu", proc, n);
        if (batch != 0 && (n + 1) % batch == 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    std::printf("p%lu sent %lu\n", proc, count);
    return 0;
}

int Timed(unsigned long count, unsigned long size) {
    std::string filler(size > 40 ? size - 40 : 0, 'x');
    std::vector<double> us;
    us.reserve(count);
    for (unsigned long n = 0; n < count; ++n) {
        auto t0 = std::chrono::steady_clock::now();
        Tracef(5, "p0 n%lu %s", n, filler.c_str());
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("max %.0f p99 %.0f\n", us.back(), us[us.size() * 99 / 100]);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "mix" && argc == 4) return Mix(Arg(argv, 2), Arg(argv, 3));
    if (what == "paced" && argc == 6) return Paced(Arg(argv, 2), Arg(argv, 3), Arg(argv, 4), Arg(argv, 5));
    if (what == "timed" && argc == 4 && Arg(argv, 2) != 0) return Timed(Arg(argv, 2), Arg(argv, 3));
    std::fputs("usage: velt_forward_traced mix PROC CYCLES | paced PROC COUNT BATCH PAUSE_MS | timed COUNT SIZE\n",
               stderr);
    return 2;
}
