// The output formats over decoded messages, apart from any shared memory.
#include <gtest/gtest.h>

#include "output/format.h"

namespace veltview {
namespace {

// Builds the message that most tests start from, so the head they expect, "09:05:07.03 pid 4711
// tid 3 seq 42 level 5 view 2", comes from the values set here. The time parts are single digits
// on purpose of padding: 9, 5, 7 and 3 must come out as 09:05:07.03. Changing a value here changes
// the expected strings throughout.
DecodedMessage Head(MessageKind kind) {
    DecodedMessage m;
    m.view = 2;
    m.pid = 4711;
    m.tid = 3;
    m.seq = 42;
    m.level = 5;
    m.hours = 9;
    m.minutes = 5;
    m.seconds = 7;
    m.hundredths = 3;
    m.kind = kind;
    // Only the undecodable outputs show this number, and the tests for them set their own value.
    m.rawType = static_cast<uint32_t>(kind) + 1;
    return m;
}

std::string Text(const DecodedMessage &m) {
    std::string out;
    FormatReadable(m, out);
    return out;
}

// Starts from an empty string at each call because FormatJson appends to what it is given; the
// result is one object with its closing newline.
std::string Json(const DecodedMessage &m) {
    std::string out;
    FormatJson(m, out);
    return out;
}

// Texts are bytes of another program: nothing in them reaches the terminal
// as a control, and every message stays on its one line.
TEST(FormatReadable, TextLineShowsControlsAndBytesThatAreNotUtf8AsHex) {
    // Cases with a zero byte pass an explicit length, since a plain literal would end at the zero:
    // "before", the zero and "after" make 12. In the C1 case the character 2 is written \x32
    // because a hex escape takes every hex digit after it, so \x9b2 would be read as one number
    // too large for a char.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"hello\tworld\x1b[2J", "hello\\x09world\\x1b[2J"},
        {"first\nsecond\r", "first\\x0asecond\\x0d"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}, // UTF-8 passes
        {"cp850 \x82t\xff", "cp850 \\x82t\\xff"},
        {"\xc3", "\\xc3"},                                   // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                          // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                 // a surrogate
        {"\x9b\x32J \xc2\x9b\x32J", "\\x9b2J \\xc2\\x9b2J"}, // C1 CSI, raw and as UTF-8
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},                    // the first character past C1
        {std::string("\x7f\x00", 2), "\\x7f\\x00"},
        {std::string("before\0after", 12), "before\\x00after"}, // a zero inside: what follows, marked
    };
    for (const Case &c : cases) {
        DecodedMessage m = Head(MessageKind::Text);
        m.text = c.in;
        // The whole line is compared, so the newline at the end is proved to be the only one:
        // "first\nsecond\r" has to stay on one line as first\x0asecond\x0d.
        EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  " + c.out + "\n")
            << "input " << testing::PrintToString(c.in);
    }
    // The string fields of an error info come from the sender as well, so a newline in one must
    // not start a new line among the fields.
    DecodedMessage e = Head(MessageKind::ErrorInfo);
    e.errorInfo.szSource = "a\nb";
    EXPECT_NE(Text(e).find("  szSource      \"a\\x0ab\"\n"), std::string::npos) << Text(e);
}

TEST(FormatReadable, CheckNoticeShowsItsSerial) {
    DecodedMessage m = Head(MessageKind::Check);
    m.serial = 17;
    m.text = "DosOpen (main.c[12]) - check";
    EXPECT_EQ(Text(m),
              "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  check serial 17: DosOpen (main.c[12]) - check\n");
}

TEST(FormatReadable, HexDumpHasSixteenBytesARowWithTheirCharacters) {
    DecodedMessage m = Head(MessageKind::Hex);
    // Gives the letters A to R. Sixteen fill the first row, which leaves 0x51 and 0x52, Q and R,
    // for a second row at offset 00000010.
    for (int i = 0; i < 18; ++i) m.bytes.push_back(static_cast<uint8_t>('A' + i));
    // Replaces B and C by bytes with no printable character; both must show as a dot in the right
    // column while the hex column keeps their values.
    m.bytes[1] = 0x00;
    m.bytes[2] = 0xff;
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  hex dump, 18 bytes\n"
                       "  00000000  41 00 ff 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |A..DEFGHIJKLMNOP|\n"
                       "  00000010  51 52                                             |QR|\n");
    // Without bytes only the head line is left, with no empty row below it.
    m.bytes.clear();
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  hex dump, 0 bytes\n");
}

TEST(FormatReadable, ErrorInfoShowsEveryFieldByName) {
    DecodedMessage m = Head(MessageKind::ErrorInfo);
    m.errorInfo.szFunction = "main";
    m.errorInfo.szSourceFile = "app.c";
    m.errorInfo.lLine = 31;
    // The readable form puts quotes round a string but leaves quotes inside it as they are, unlike
    // the JSON form, which escapes them.
    m.errorInfo.szSource = "DosOpen(\"x\")";
    m.errorInfo.lRc = -2;
    m.errorInfo.ulDosErr = 5;
    m.errorInfo.szKernelText = "ERROR_FILE_NOT_FOUND [2]";
    m.errorInfo.ulTid = 1;
    m.errorInfo.ulPid = 99;
    // Fields that were not set, such as lCrtRc and szPmText, are still listed, as 0 or as empty
    // quotes. Names are padded to 12 characters, the length of szSourceFile, and two spaces
    // follow.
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

TEST(FormatReadable, UndecodableSaysWhy) {
    DecodedMessage m = Head(MessageKind::Undecodable);
    m.rawType = 9;
    m.payloadLength = 12;
    m.problem = "unknown type";
    EXPECT_EQ(Text(m), "09:05:07.03 pid 4711 tid 3 seq 42 level 5 view 2  undecodable message (type 9, payload "
                       "length 12): unknown type\n");
}

TEST(Format, ReportsOfLossAndRelinkAreLinesOfTheirOwn) {
    // Reports are built without Head: their output has only the view and, for a loss, the count,
    // and no time, pid or sequence number.
    DecodedMessage lost;
    lost.report = Report::Lost;
    lost.view = 3;
    // Above 2147483647, so a count printed as a signed 32-bit number would come out negative.
    lost.lost = 4000000000u;
    DecodedMessage relinked;
    relinked.report = Report::Relinked;
    relinked.view = 1;
    EXPECT_EQ(Text(lost), "view 3 lost 4000000000 messages\n");
    EXPECT_EQ(Text(relinked), "") << "said on standard error";
    std::string json;
    // Both reports go into the same string: the second call must add to it, not replace it, and
    // each object must end its own line.
    FormatJson(lost, json);
    FormatJson(relinked, json);
    EXPECT_EQ(json, "{\"type\":\"lost\",\"view\":3,\"count\":4000000000}\n{\"type\":\"relinked\",\"view\":1}\n");
}

TEST(FormatJson, EachTypeGivesOneObjectWithItsKeys) {
    DecodedMessage t = Head(MessageKind::Text);
    // Holds a quote, a backslash and a newline, each of which would break a JSON string or its
    // line if it were not escaped.
    t.text = "a \"quoted\" \\ line\n";
    EXPECT_EQ(Json(t), "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"text\","
                       "\"serial\":0,\"level\":5,\"text\":\"a \\\"quoted\\\" \\\\ line\\n\"}\n");

    DecodedMessage h = Head(MessageKind::Hex);
    // Bytes come out as two lower-case digits each with nothing between them, so 0x00 keeps both
    // its zeros.
    h.bytes = {0x00, 0xAB, 0x7f, 0x10};
    EXPECT_EQ(Json(h), "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"hex\","
                       "\"serial\":0,\"level\":5,\"bytes\":\"00ab7f10\"}\n");

    DecodedMessage c = Head(MessageKind::Check);
    // The largest 32-bit unsigned value, which must not turn into -1.
    c.serial = 4294967295u;
    c.text = "f (s.c[1]) - check";
    EXPECT_EQ(Json(c), "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"check\","
                       "\"serial\":4294967295,\"level\":5,\"text\":\"f (s.c[1]) - check\"}\n");

    DecodedMessage e = Head(MessageKind::ErrorInfo);
    e.errorInfo.szFunction = "f";
    e.errorInfo.lLine = -1;
    e.errorInfo.lRc = 2;
    e.errorInfo.ulDosErr = 4294967295u;
    e.errorInfo.szCrtText = "No such file [2]";
    // This is a field of the error info and stays apart from the pid of the head: the object
    // carries 4711 under "pid" and 7 under "ulPid".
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

// Texts are bytes of another program: what is not UTF-8 must still give
// valid JSON, and the bytes it was are given beside it.
TEST(FormatJson, TextBytesAlwaysGiveValidJson) {
    // U+FFFD, the replacement character, in UTF-8. Each byte that is not part of valid UTF-8
    // becomes one of these, so the three bytes of the surrogate give three.
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string in, text, bytes; // bytes: "" when none are given
    } cases[] = {
        {"caf\xc3\xa9", "caf\xc3\xa9", ""}, // UTF-8 passes
        {"\xe2\x82\xac", "\xe2\x82\xac", ""},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
        {"\xc3\xbf", "\xc3\xbf", ""}, // U+00FF itself
        {"\xff", fffd, "ff"},         // the byte 0xFF
        {"cp850 \x82t\xe9", "cp850 " + fffd + "t" + fffd, "6370383530208274e9"},
        {"\xc3", fffd, "c3"},                           // cut short
        {"\xc0\xaf", fffd + fffd, "c0af"},              // overlong
        {"\xed\xa0\x80", fffd + fffd + fffd, "eda080"}, // a surrogate
        {std::string("\x01\x7f\x1b", 3), "\\u0001\\u007f\\u001b", ""},
        {std::string("before\0after", 12), "before\\u0000after", ""},
    };
    for (const Case &c : cases) {
        DecodedMessage m = Head(MessageKind::Text);
        m.text = c.in;
        // The "textBytes" key is expected only where the case names bytes; for valid UTF-8 it must
        // be missing, not empty.
        std::string want = "{\"view\":2,\"seq\":42,\"pid\":4711,\"tid\":3,\"time\":\"09:05:07.03\",\"type\":\"text\","
                           "\"serial\":0,\"level\":5,\"text\":\"" +
                           c.text + "\"" + (c.bytes.empty() ? "" : ",\"textBytes\":\"" + c.bytes + "\"") + "}\n";
        EXPECT_EQ(Json(m), want) << "input " << testing::PrintToString(c.in);
    }
    // The fields of an error info block the same way, under their own names.
    DecodedMessage e = Head(MessageKind::ErrorInfo);
    e.errorInfo.szSourceFile = "ledger\x94.c";
    std::string json = Json(e);
    // The bytes key takes the name of its field with "Bytes" added and comes straight after it,
    // before the next field.
    EXPECT_NE(json.find("\"szSourceFile\":\"ledger" + fffd + ".c\",\"szSourceFileBytes\":\"6c6564676572942e63\","),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("szFunctionBytes"), std::string::npos) << "only for a field that is not UTF-8";
}

} // namespace
} // namespace veltview
