// One message as velt-view shows it, decoded from its block so that the
// output formats never touch shared memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltview {

// The kinds of message, each with the name that the JSON output and the page
// (type), the forwarder (MSGID) and the recording (its type column) give it.
// A new kind is a line here, its decoding, and what each format shows of it
// (each switch over the kinds says where, as the compiler does).
//   Text         type 1: a trace line or a notice of the library
//   Hex          type 2: bytes for a hex dump
//   Check        type 3: a checked call announced or reported, with its serial
//   ErrorInfo    type 4: the record of a failed checked call
//   Undecodable  anything else; `problem` says why
#define VELT_VIEW_MESSAGE_KINDS(KIND)                                                                                  \
    KIND(Text, "text")                                                                                                 \
    KIND(Hex, "hex")                                                                                                   \
    KIND(Check, "check")                                                                                               \
    KIND(ErrorInfo, "errorinfo")                                                                                       \
    KIND(Undecodable, "undecodable")

enum class MessageKind {
#define VELT_VIEW_KIND_ENUM(kind, name) kind,
    VELT_VIEW_MESSAGE_KINDS(VELT_VIEW_KIND_ENUM)
#undef VELT_VIEW_KIND_ENUM
};

// The name of a kind in the JSON output and the forwarded messages.
const char *KindName(MessageKind kind);
// The kind of a name that KindName gives; false for any other.
bool KindOfName(const std::string &name, MessageKind &kind);

// The fields of an error info block, in the block's order, under the names
// that every format gives them (those of VELT_ERROR_INFO): TEXT(name) for a
// text, NUMBER(name, type) for a number. A new field is a line here; the
// decoding, the readable and JSON formats, the forwarded fields, the
// recording's columns and the searches all walk this list.
#define VELT_VIEW_ERROR_INFO_FIELDS(TEXT, NUMBER)                                                                      \
    TEXT(szFunction)                                                                                                   \
    TEXT(szSourceFile)                                                                                                 \
    NUMBER(lLine, int32_t)                                                                                             \
    TEXT(szSource)                                                                                                     \
    NUMBER(lRc, int32_t)                                                                                               \
    NUMBER(lCrtRc, int32_t)                                                                                            \
    NUMBER(ulDosErr, uint32_t)                                                                                         \
    TEXT(szPmText)                                                                                                     \
    TEXT(szKernelText)                                                                                                 \
    TEXT(szCrtText)                                                                                                    \
    NUMBER(ulTid, uint32_t)                                                                                            \
    NUMBER(ulPid, uint32_t)

struct ErrorInfoFields {
#define VELT_VIEW_TEXT_MEMBER(name) std::string name;
#define VELT_VIEW_NUMBER_MEMBER(name, type) type name = 0;
    VELT_VIEW_ERROR_INFO_FIELDS(VELT_VIEW_TEXT_MEMBER, VELT_VIEW_NUMBER_MEMBER)
#undef VELT_VIEW_TEXT_MEMBER
#undef VELT_VIEW_NUMBER_MEMBER
};

// The same over fields to fill: text(name, std::string &) and
// number(name, field) with a reference to the number's own type.
template <typename Text, typename Number>
void ForEachField(ErrorInfoFields &e, Text &&text, Number &&number) {
#define VELT_VIEW_TEXT_FIELD(name) text(#name, e.name);
#define VELT_VIEW_NUMBER_FIELD(name, type) number(#name, e.name);
    VELT_VIEW_ERROR_INFO_FIELDS(VELT_VIEW_TEXT_FIELD, VELT_VIEW_NUMBER_FIELD)
#undef VELT_VIEW_TEXT_FIELD
#undef VELT_VIEW_NUMBER_FIELD
}

// Calls text(name, value) for each text field and number(name, value), with
// the value widened to int64_t, for each number, in the block's order: the
// one walk that every format takes over the fields.
template <typename Text, typename Number>
void ForEachField(const ErrorInfoFields &e, Text &&text, Number &&number) {
#define VELT_VIEW_TEXT_FIELD(name) text(#name, e.name);
#define VELT_VIEW_NUMBER_FIELD(name, type) number(#name, static_cast<int64_t>(e.name));
    VELT_VIEW_ERROR_INFO_FIELDS(VELT_VIEW_TEXT_FIELD, VELT_VIEW_NUMBER_FIELD)
#undef VELT_VIEW_TEXT_FIELD
#undef VELT_VIEW_NUMBER_FIELD
}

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

// A report of velt-view's own in words: "view V lost N messages", or "view V
// was removed by a tracer and is linked again".
std::string ReportText(const DecodedMessage &m);

// Messages between velt-view's threads go by their address; their buffers
// are used again for later messages.
using HeldMessage = std::unique_ptr<DecodedMessage>;

} // namespace veltview
