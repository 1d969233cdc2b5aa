// The forward buffer under any order of what readers and the sender do: every
// message received stays exactly one of sent, dropped and held, the counts
// never go back, and within a connection messages go out once and in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "forward/buffer.h"

namespace {

// Turns each input byte after the first two into one step on a ForwardBuffer: op % 10 picks the
// call, and the top three bits move the clock on by 0 to 7. Each message pushed starts with its
// running number as text, which NumberOf reads back from the batches taken to check their order.
// After every step the counts are compared with those of the step before, and a broken rule ends
// in __builtin_trap.
constexpr uint64_t kPlaceholder = uint64_t{1} << 62;

// std::stoull stops at the x padding, so 12xxx gives 12. A report starts with R and gives
// UINT64_MAX, which keeps it out of the order check.
uint64_t NumberOf(const std::string &frame) { return frame[0] == 'R' ? UINT64_MAX : std::stoull(frame); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    veltview::ForwardBuffer b(1 + data[0] % 16, 64 + data[1] * 4u);
    uint64_t pushed = 0, offset = 0, now = 0, lastTaken = 0;
    bool tls = false;
    veltview::ForwardCounts last;
    std::vector<veltview::ForwardBuffer::Frame> frames;
    for (size_t i = 2; i < size; ++i) {
        uint8_t op = data[i];
        now += op >> 5;
        switch (op % 10) {
            case 0:
            case 1: b.Push(std::to_string(++pushed) + std::string(op % 7, 'x')); break;
            case 2: {
                frames.clear();
                size_t bytes = b.TakeBatch(frames, 1 + op % 50, tls ? kPlaceholder : offset, now);
                size_t sum = 0;
                for (const auto &f : frames) {
                    sum += f->size();
                    uint64_t n = NumberOf(*f);
                    if (n != UINT64_MAX) {
                        if (n <= lastTaken) __builtin_trap(); // twice, or out of order, on one connection
                        lastTaken = n;
                    }
                }
                if (sum != bytes) __builtin_trap();
                if (!tls) offset += bytes;
                break;
            }
            case 3: {
                std::string d;
                if (b.TakeOne(d, ++offset, now) && op & 1) b.ReturnLast();
                break;
            }
            // The remainder keeps the position between 0 and offset: with offset 5 and op 244, 15
            // % 6 is 3 and the position is 2. At offset 0 the divisor is 1, not 0.
            case 4: b.Acknowledged(offset - (op >> 4) % (offset + 1), now, op & 1 ? 0 : 3); break;
            case 5: b.AllSure(); break;
            case 6:
                b.ConnectionLost();
                // Message numbers start at 1, so 0 lets a message that goes out again on the next
                // connection pass the order check.
                lastTaken = 0;
                offset = 0;
                tls = op & 1;
                break;
            case 7:
                b.InsertReport([](uint64_t dropped, const veltview::ForwardCounts &c) {
                    if (dropped == 0 || dropped > c.dropped) __builtin_trap();
                    return std::string("R");
                });
                break;
            case 8:
                if (tls) b.PlaceOnTheWire(kPlaceholder, offset += op);
                break;
            case 9: b.WaitPending(0); break;
        }
        veltview::ForwardCounts c = b.Count();
        if (c.sent + c.dropped + c.held != c.received || c.received != pushed) __builtin_trap();
        if (c.sent < last.sent || c.dropped < last.dropped) __builtin_trap();
        last = c;
    }
    return 0;
}
