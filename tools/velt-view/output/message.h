// One message as velt-view shows it, decoded from its block so that the
// output formats never touch shared memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltview {

enum class MessageKind {
    Text,        // type 1: a trace line or a notice of the library
    Hex,         // type 2: bytes for a hex dump
    Check,       // type 3: a checked call announced or reported, with its serial
    ErrorInfo,   // type 4: the record of a failed checked call
    Undecodable, // anything else; `problem` says why
};

// The fields of an error info block, by their names.
struct ErrorInfoFields {
    std::string szFunction;
    std::string szSourceFile;
    int32_t lLine = 0;
    std::string szSource;
    int32_t lRc = 0;
    int32_t lCrtRc = 0;
    uint32_t ulDosErr = 0;
    std::string szPmText;
    std::string szKernelText;
    std::string szCrtText;
    uint32_t ulTid = 0;
    uint32_t ulPid = 0;
};

// What velt-view itself says among the messages.
enum class Report {
    None,     // a message of a traced program
    Lost,     // `lost` messages of the view were lost (view 0: of calls that learned no views)
    Relinked, // the view was removed by a tracer and is linked again
};

struct DecodedMessage {
    Report report = Report::None;
    uint64_t lost = 0;
    uint32_t view = 0; // index of the view that received it
    uint32_t pid = 0;
    uint32_t tid = 0;
    uint32_t seq = 0;
    uint32_t serial = 0;
    uint32_t level = 0;
    uint8_t hours = 0, minutes = 0, seconds = 0, hundredths = 0;
    uint32_t rawType = 0;       // the type byte as sent
    uint32_t payloadLength = 0; // as sent
    MessageKind kind = MessageKind::Undecodable;
    std::string text;           // Text and Check
    std::vector<uint8_t> bytes; // Hex
    ErrorInfoFields errorInfo;  // ErrorInfo
    std::string problem;        // Undecodable
};

// Messages between velt-view's threads go by their address; their buffers
// are used again for later messages.
using HeldMessage = std::unique_ptr<DecodedMessage>;

} // namespace veltview
