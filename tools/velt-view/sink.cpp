#include "sink.h"

#include "format.h"

namespace veltview {

bool StreamSink::Put(const DecodedMessage &m) {
    std::lock_guard<std::mutex> guard(lock_);
    line_.clear();
    if (json_) {
        FormatJson(m, line_);
    } else {
        FormatText(m, line_);
    }
    return std::fwrite(line_.data(), 1, line_.size(), stream_) == line_.size() && std::fflush(stream_) == 0;
}

} // namespace veltview
