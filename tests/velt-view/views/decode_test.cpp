// Message blocks as the trace library writes them, decoded for display;
// blocks that cannot be read are shown as such.
#include <gtest/gtest.h>

#include <cstring>

#include "views/decode.h"
#include "velt_viewer.h"

namespace veltview {
namespace {

// Builds message blocks in memory and compares what DecodeBlock makes of them with the values that
// went in. Make puts a filled header before a payload, a test may then alter the element length or
// the header's payload length, and Decode passes the result on. Two lengths travel with a block:
// the bytes at hand and the length of the queue element. They agree when Make returns, and several
// failure cases work by setting them apart. BytesToCopy is tested on bare numbers, without a
// block.
struct Block {
    std::vector<uint8_t> bytes;
    uint32_t element; // the queue element's length
};

// The length counts the terminator if the payload should have one: "hello" with 6 carries its
// zero, "abc" with 3 does not. Header values differ from one another, so a mixed-up field shows.
Block Make(UCHAR type, const void *payload, uint32_t length) {
    VELT_MESSAGE_BLOCK h{};
    h.ulPid = 100;
    h.ulTid = 2;
    h.ulSequence = 77;
    h.ucType = type;
    h.ulSerial = type == VELT_MSG_CHECK ? 9 : 0;
    h.ulLevel = 4;
    h.ucHours = 23;
    h.ucMinutes = 59;
    h.ucSeconds = 58;
    h.ucHundredths = 99;
    h.cbPayload = length;
    Block b;
    b.bytes.resize(VELT_HEADER_SIZE + length);
    std::memcpy(b.bytes.data(), &h, sizeof h);
    // An empty payload may come as a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) std::memcpy(b.bytes.data() + VELT_HEADER_SIZE, payload, length);
    b.element = VELT_HEADER_SIZE + length;
    return b;
}

// View number 3 is passed in from outside, as the block itself does not hold it.
DecodedMessage Decode(const Block &b) { return DecodeBlock(b.bytes.data(), b.bytes.size(), b.element, 3); }

TEST(Decode, HeaderFieldsOfEveryType) {
    Block b = Make(VELT_MSG_TEXT, "hello", 6);
    DecodedMessage m = Decode(b);
    EXPECT_EQ(m.kind, MessageKind::Text);
    EXPECT_EQ(m.text, "hello");
    EXPECT_EQ(m.view, 3u);
    EXPECT_EQ(m.pid, 100u);
    EXPECT_EQ(m.tid, 2u);
    EXPECT_EQ(m.seq, 77u);
    EXPECT_EQ(m.level, 4u);
    EXPECT_EQ(m.hours, 23);
    EXPECT_EQ(m.minutes, 59);
    EXPECT_EQ(m.seconds, 58);
    EXPECT_EQ(m.hundredths, 99);

    m = Decode(Make(VELT_MSG_CHECK, "f (a.c[3]) - check", 19));
    EXPECT_EQ(m.kind, MessageKind::Check);
    EXPECT_EQ(m.serial, 9u);
    EXPECT_EQ(m.text, "f (a.c[3]) - check");

    // Zeros at both ends show that hex data, unlike text, is not trimmed.
    const uint8_t raw[] = {0, 1, 2, 0xff, 0};
    m = Decode(Make(VELT_MSG_HEX, raw, sizeof raw));
    EXPECT_EQ(m.kind, MessageKind::Hex);
    EXPECT_EQ(m.bytes, std::vector<uint8_t>(raw, raw + sizeof raw));

    m = Decode(Make(VELT_MSG_HEX, nullptr, 0));
    EXPECT_EQ(m.kind, MessageKind::Hex);
    EXPECT_TRUE(m.bytes.empty());
}

TEST(Decode, TextEndsAtItsTerminatorOrAtTheEndOfThePayload) {
    // All trailing zeros go, not just one: five bytes give two characters.
    DecodedMessage m = Decode(Make(VELT_MSG_TEXT, "ab\0\0\0", 5));
    EXPECT_EQ(m.text, "ab");
    // A zero inside the payload is kept with what follows it.
    m = Decode(Make(VELT_MSG_TEXT, "ab\0cd", 6));
    // The explicit length 5 is needed, since a string built from the bare literal would stop at
    // the first zero.
    EXPECT_EQ(m.text, std::string("ab\0cd", 5));
    m = Decode(Make(VELT_MSG_CHECK, "\0x\0", 4));
    EXPECT_EQ(m.text, std::string("\0x", 2));
    m = Decode(Make(VELT_MSG_TEXT, "abc", 3)); // no terminator: never read beyond the payload
    EXPECT_EQ(m.kind, MessageKind::Text);
    EXPECT_EQ(m.text, "abc");
}

TEST(Decode, ErrorInfoFieldsByName) {
    VELT_ERROR_INFO e{};
    // Fills all 121 bytes, so the decoder has to stop by the field's size and not run on into
    // szSourceFile.
    std::memset(e.szFunction, 'F', sizeof e.szFunction); // unterminated: cut at the field's end
    std::strcpy(e.szSourceFile, "src/app.c");
    e.lLine = -12;
    std::strcpy(e.szSource, "DosOpen(name, &h)");
    e.lRc = 2;
    e.lCrtRc = -1;
    // The largest unsigned value would show up as -1 if the field were treated as signed.
    e.ulDosErr = 0xFFFFFFFFu;
    std::strcpy(e.szPmText, "pm");
    std::strcpy(e.szKernelText, "ERROR_FILE_NOT_FOUND [2]");
    std::strcpy(e.szCrtText, "crt");
    e.ulTid = 5;
    e.ulPid = 6;
    DecodedMessage m = Decode(Make(VELT_MSG_ERRORINFO, &e, sizeof e));
    ASSERT_EQ(m.kind, MessageKind::ErrorInfo);
    EXPECT_EQ(m.errorInfo.szFunction, std::string(121, 'F'));
    EXPECT_EQ(m.errorInfo.szSourceFile, "src/app.c");
    EXPECT_EQ(m.errorInfo.lLine, -12);
    EXPECT_EQ(m.errorInfo.szSource, "DosOpen(name, &h)");
    EXPECT_EQ(m.errorInfo.lRc, 2);
    EXPECT_EQ(m.errorInfo.lCrtRc, -1);
    EXPECT_EQ(m.errorInfo.ulDosErr, 0xFFFFFFFFu);
    EXPECT_EQ(m.errorInfo.szPmText, "pm");
    EXPECT_EQ(m.errorInfo.szKernelText, "ERROR_FILE_NOT_FOUND [2]");
    EXPECT_EQ(m.errorInfo.szCrtText, "crt");
    EXPECT_EQ(m.errorInfo.ulTid, 5u);
    EXPECT_EQ(m.errorInfo.ulPid, 6u);
}

TEST(Decode, BlocksThatCannotBeReadSayWhy) {
    struct Case {
        const char *name;
        Block block;
        const char *problem;
    };
    Block longer = Make(VELT_MSG_TEXT, "hello", 6);
    // All 38 bytes are in the buffer, but the element now ends at 35, so the element's length must
    // decide.
    longer.element = VELT_HEADER_SIZE + 3; // the header claims more than the element carries
    Block shortElement = Make(VELT_MSG_TEXT, "x", 2);
    shortElement.element = 8;
    Block huge = Make(VELT_MSG_HEX, "x", 1);
    // Only the header changes, the buffer stays 33 bytes. In 32-bit arithmetic 0xFFFFFFFF plus the
    // 32-byte header wraps to 31, which would pass a plain comparison with the element.
    reinterpret_cast<VELT_MESSAGE_BLOCK *>(huge.bytes.data())->cbPayload = 0xFFFFFFFFu;
    huge.element = 0xFFFFFFFFu;
    VELT_ERROR_INFO e{};
    Case cases[] = {
        {"unknown type", Make(9, "abc", 4), "unknown type"},
        {"type 0", Make(0, "abc", 4), "unknown type"},
        {"payload beyond the element", longer, "payload length beyond the block"},
        {"element shorter than a header", shortElement, "shorter than a block header"},
        {"payload beyond any block", huge, "payload length beyond the block"},
        {"short error info", Make(VELT_MSG_ERRORINFO, &e, 100), "needs 1048 bytes"},
    };
    for (const Case &c : cases) {
        DecodedMessage m = Decode(c.block);
        EXPECT_EQ(m.kind, MessageKind::Undecodable) << c.name;
        EXPECT_NE(m.problem.find(c.problem), std::string::npos) << c.name << ": " << m.problem;
        // Holds even for the element of 8 bytes, because the copy passed in still contains the
        // whole header.
        EXPECT_EQ(m.seq, 77u) << c.name; // the head is still shown
    }
    // A copy shorter than a header (the block could not be read).
    DecodedMessage m = DecodeBlock(nullptr, 0, 40, 1);
    EXPECT_EQ(m.kind, MessageKind::Undecodable);
}

TEST(Decode, CopyLengthFollowsOnlyASoundHeader) {
    // The header takes 32 bytes, so a payload of 6 exactly fills an element of 38 and one of 7
    // does not. When the lengths disagree, only the header is to be copied.
    EXPECT_EQ(BytesToCopy(6, 38), 38u);
    EXPECT_EQ(BytesToCopy(7, 38), VELT_HEADER_SIZE);                    // beyond the element
    // 0xFFFFFFE0 + 32 wraps to 0 in 32 bits, so the sum must not be trusted to reveal the excess.
    EXPECT_EQ(BytesToCopy(0xFFFFFFE0u, 0xFFFFFFFFu), VELT_HEADER_SIZE); // beyond any block
    EXPECT_EQ(BytesToCopy(0, 4), VELT_HEADER_SIZE);
}

} // namespace
} // namespace veltview
