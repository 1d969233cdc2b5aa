// The output formats over decoded messages, apart from any shared memory.
#include <gtest/gtest.h>

#include "format.h"

namespace veltview {
namespace {

// Gives hand-built messages to FormatText and FormatJson and compares the complete output, down to
// spaces and line ends. Head supplies the same sender, time and level to each ordinary message, so
// the expected strings share one opening and a test sets only what its kind adds. Reports of loss
// and relinking are built without Head, since their output carries no sender or time. Text and
// Json hand the formatter an empty string; the formatters append to what they are given, as the
// test of the reports shows by writing two into one.
DecodedMessage Head(MessageKind kind) {
    DecodedMessage m;
    m.view = 2;
    m.pid = 4711;
    m.tid = 3;
    m.seq = 42;
    m.level = 5;
    // Small numbers on purpose: 9, 5, 7 and 3 must come out as 09:05:07.03, so a missing leading
    // zero shows, above all in the hundredths, where .3 would be another time.
    m.hours = 9;
    m.minutes = 5;
    m.seconds = 7;
    m.hundredths = 3;
    m.kind = kind;
    // The raw type is one above the kind's own value. In the outputs expected here it appears only
    // for undecodable messages, and those tests set their own.
    m.rawType = static_cast<uint32_t>(kind) + 1;
    return m;
}

std::string Text(const DecodedMessage &m) {
    std::string out;
    FormatText(m, out);
    return out;
}

std::string Json(const DecodedMessage &m) {
    std::string out;
    FormatJson(m, out);
    return out;
}

TEST(FormatText, TextLineCarriesTheHeadAndShowsControlCharacters) {
    DecodedMessage m = Head(MessageKind::Text);
    // A tab passes, but the escape byte is spelled out as \x1b, so a traced text cannot clear or
    // recolour the terminal that shows it.
    m.text = "hello\tworld\x1b[2J";
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  hello\tworld\\x1b[2J\n");
    // The second line is indented by four spaces, so it cannot be taken for the head of another
    // message.
    m.text = "first\nsecond";
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  first\n    second\n");
}

TEST(FormatText, CheckNoticeShowsItsSerial) {
    DecodedMessage m = Head(MessageKind::Check);
    m.serial = 17;
    m.text = "DosOpen (main.c[12]) - check";
    EXPECT_EQ(Text(m),
              "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  check serial 17: DosOpen (main.c[12]) - check\n");
}

TEST(FormatText, HexDumpHasSixteenBytesARowWithTheirCharacters) {
    DecodedMessage m = Head(MessageKind::Hex);
    // Eighteen bytes, 0x41 to 0x52, fill one row of sixteen and leave two for a second row at
    // offset 0x10. That row is padded so that its character column stays in line. The two bytes
    // changed below have no printable character and show as dots.
    for (int i = 0; i < 18; ++i) m.bytes.push_back(static_cast<uint8_t>('A' + i));
    m.bytes[1] = 0x00;
    m.bytes[2] = 0xff;
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  hex dump, 18 bytes\n"
                       "  00000000  41 00 ff 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |A..DEFGHIJKLMNOP|\n"
                       "  00000010  51 52                                             |QR|\n");
    // An empty dump still gives its head line, with a length of 0 and no rows.
    m.bytes.clear();
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  hex dump, 0 bytes\n");
}

TEST(FormatText, ErrorInfoShowsEveryFieldByName) {
    DecodedMessage m = Head(MessageKind::ErrorInfo);
    // lCrtRc, szPmText and szCrtText are left unset and must still be printed, as 0 or an empty
    // pair of quotes. The quotes inside szSource stay unescaped in this format, unlike in JSON.
    m.errorInfo.szFunction = "main";
    m.errorInfo.szSourceFile = "app.c";
    m.errorInfo.lLine = 31;
    m.errorInfo.szSource = "DosOpen(\"x\")";
    m.errorInfo.lRc = -2;
    m.errorInfo.ulDosErr = 5;
    m.errorInfo.szKernelText = "ERROR_FILE_NOT_FOUND [2]";
    m.errorInfo.ulTid = 1;
    m.errorInfo.ulPid = 99;
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  error info\n"
                       "  szFunction    \"main\"\n"
                       "  szSourceFile  \"app.c\"\n"
                       "  lLine         31\n"
                       "  szSource      \"DosOpen(\"x\")\"\n"
                       "  lRc           -2\n"
                       "  lCrtRc        0\n"
                       "  ulDosErr      5\n"
                       "  szPmText      \"\"\n"
                       "  szKernelText  \"ERROR_FILE_NOT_FOUND [2]\"\n"
                       "  szCrtText     \"\"\n"
                       "  ulTid         1\n"
                       "  ulPid         99\n");
}

TEST(FormatText, UndecodableSaysWhy) {
    DecodedMessage m = Head(MessageKind::Undecodable);
    m.rawType = 9;
    m.payloadLength = 12;
    m.problem = "unknown type";
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  undecodable message (type 9, payload "
                       "length 12): unknown type\n");
}

TEST(Format, ReportsOfLossAndRelinkAreLinesOfTheirOwn) {
    DecodedMessage lost;
    lost.report = Report::Lost;
    lost.view = 3;
    // Larger than a signed 32-bit number can hold (2147483647), so a count treated as signed would
    // come out negative.
    lost.lost = 4000000000u;
    DecodedMessage relinked;
    relinked.report = Report::Relinked;
    relinked.view = 1;
    EXPECT_EQ(Text(lost), "view 3 lost 4000000000 messages\n");
    // In text a relink gives nothing at all, while JSON below has an object for it, so a reader of
    // the JSON stream learns of it there.
    EXPECT_EQ(Text(relinked), "") << "said on standard error";
    std::string json;
    FormatJson(lost, json);
    FormatJson(relinked, json);
    EXPECT_EQ(json, "{\"type\":\"lost\",\"view\":3,\"count\":4000000000}\n{\"type\":\"relinked\",\"view\":1}\n");
}

TEST(FormatJson, EachTypeGivesOneObjectWithItsKeys) {
    DecodedMessage t = Head(MessageKind::Text);
    // The line break inside the text must become \n in the output: each message is one line of
    // JSON, and a raw break would split the object in two.
    t.text = "a \"quoted\" \\ line\n";
    EXPECT_EQ(Json(t), "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"text\","
                       "\"serial\":0,\"level\":5,\"text\":\"a \\\"quoted\\\" \\\\ line\\n\"}\n");

    DecodedMessage h = Head(MessageKind::Hex);
    // Two lower-case digits a byte with nothing between them, so 0x00 keeps both zeros and 0xAB
    // becomes ab.
    h.bytes = {0x00, 0xAB, 0x7f, 0x10};
    EXPECT_EQ(Json(h), "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"hex\","
                       "\"serial\":0,\"level\":5,\"bytes\":\"00ab7f10\"}\n");

    DecodedMessage c = Head(MessageKind::Check);
    // The largest 32-bit value, which would print as -1 if the serial were taken as signed.
    c.serial = 4294967295u;
    c.text = "f (s.c[1]) - check";
    EXPECT_EQ(Json(c), "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"check\","
                       "\"serial\":4294967295,\"level\":5,\"text\":\"f (s.c[1]) - check\"}\n");

    DecodedMessage e = Head(MessageKind::ErrorInfo);
    e.errorInfo.szFunction = "f";
    // Signed and unsigned fields are mixed here: lLine must print as -1 and ulDosErr as
    // 4294967295. The error info's ulPid, 7, is separate from the head's pid, 4711, and both are
    // printed.
    e.errorInfo.lLine = -1;
    e.errorInfo.lRc = 2;
    e.errorInfo.ulDosErr = 4294967295u;
    e.errorInfo.szCrtText = "No such file [2]";
    e.errorInfo.ulPid = 7;
    EXPECT_EQ(Json(e), "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"errorinfo\","
                       "\"serial\":0,\"level\":5,\"szFunction\":\"f\",\"szSourceFile\":\"\",\"lLine\":-1,"
                       "\"szSource\":\"\",\"lRc\":2,\"lCrtRc\":0,\"ulDosErr\":4294967295,\"szPmText\":\"\","
                       "\"szKernelText\":\"\",\"szCrtText\":\"No such file [2]\",\"ulTid\":0,\"ulPid\":7}\n");

    DecodedMessage u = Head(MessageKind::Undecodable);
    u.rawType = 0;
    u.payloadLength = 5000;
    u.problem = "payload length beyond the block";
    EXPECT_EQ(Json(u),
              "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"undecodable\","
              "\"serial\":0,\"level\":5,\"rawType\":0,\"payloadLength\":5000,"
              "\"error\":\"payload length beyond the block\"}\n");
}

// Texts are bytes of another program: what is not UTF-8 must still give valid JSON.
TEST(FormatJson, TextBytesAlwaysGiveValidJson) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9"},           // UTF-8 passes
        {"\xe2\x82\xac", "\xe2\x82\xac"},         // three bytes
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, // four bytes
        {"cp850 \x82t\xe9", "cp850 \\u0082t\\u00e9"},
        {"\xc3", "\\u00c3"},                       // cut short
        {"\xc0\xaf", "\\u00c0\\u00af"},            // overlong
        {"\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"}, // a surrogate
        {std::string("\x01\x7f\x1b", 3), "\\u0001\\u007f\\u001b"},
    };
    for (const Case &c : cases) {
        DecodedMessage m = Head(MessageKind::Text);
        m.text = c.in;
        std::string want = "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"text\","
                           "\"serial\":0,\"level\":5,\"text\":\"" +
                           c.out + "\"}\n";
        // PrintToString writes unprintable bytes as escapes, so a failure shows which input it
        // was.
        EXPECT_EQ(Json(m), want) << "input " << testing::PrintToString(c.in);
    }
}

} // namespace
} // namespace veltview
