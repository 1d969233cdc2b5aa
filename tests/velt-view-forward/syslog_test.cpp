// Syslog messages from decoded messages: the header, the structured data
// read back as a collector reads it, the cut of long messages, the time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "forward/appname.h"
#include "forward/syslog.h"
#include "syslog_reader.h"

namespace veltview {
namespace {

using fwdtest::ReadSyslog;
using fwdtest::SyslogRecord;

const std::string kStamp = "2026-12-20T09:05:07.030125Z";

// View, pid, tid, seq and level all differ, so that two swapped fields show. The serial keeps its
// default, which the first test expects as serial="0".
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
    return m;
}

SyslogOrigin Origin(uint32_t facility = 1) {
    SyslogOrigin o;
    o.facility = facility;
    o.hostname = "build-host";
    return o;
}

std::string Format(const DecodedMessage &m, size_t limit = kTcpMessageMax, uint32_t facility = 1) {
    std::string out;
    FormatSyslog(m, Origin(facility), "ledger", kStamp, limit, out);
    return out;
}

// A message that can't be read is a recorded failure, not a stop: ASSERT macros need a void
// function, and this one returns the record.
SyslogRecord Read(const std::string &s) {
    SyslogRecord r;
    std::string error;
    EXPECT_TRUE(ReadSyslog(s, r, error)) << error << ": " << s;
    return r;
}

TEST(ForwardFormat, TextLineIsOneRfc5424Message) {
    DecodedMessage m = Head(MessageKind::Text);
    m.text = "opened the ledger";
    // PRI is facility times 8 plus severity, here 1 * 8 + 6 = 14. Comparing the whole string also
    // fixes the order of the parameters.
    EXPECT_EQ(Format(m), "<14>1 2026-12-20T09:05:07.030125Z build-host ledger 4711 text [velt@32473 pid=\"4711\" "
                         "tid=\"3\" seq=\"42\" view=\"2\" level=\"5\" serial=\"0\" traceTime=\"09:05:07.03\"] "
                         "opened the ledger");
}

TEST(ForwardFormat, SeverityAndMsgIdByKind) {
    struct Case {
        MessageKind kind;
        const char *text;
        const char *msgId;
        unsigned severity;
    } cases[] = {
        {MessageKind::Text, "a line", "text", 6},
        {MessageKind::Hex, "", "hex", 6},
        {MessageKind::Check, "Save (a.c[3]) - check", "check", 6},
        {MessageKind::Check, "Save (a.c[3]) - done", "check", 6},
        {MessageKind::Check, "Save (a.c[3]) - failed", "check", 3},
        {MessageKind::Text, "it failed - failed", "text", 6}, // only a check notice reports failure
        {MessageKind::ErrorInfo, "", "errorinfo", 3},
        {MessageKind::Undecodable, "", "undecodable", 4},
    };
    for (const Case &c : cases) {
        DecodedMessage m = Head(c.kind);
        m.text = c.text;
        SyslogRecord r = Read(Format(m, kTcpMessageMax, 19)); // local3
        // Facility 19 puts the base at 152, so the cases expect 158 for severity 6, 155 for 3 and
        // 156 for 4.
        EXPECT_EQ(r.pri, 19u * 8u + c.severity) << c.text;
        EXPECT_EQ(r.msgId, c.msgId);
    }
}

TEST(ForwardFormat, FieldsReadBackWithEscapesAndBytesThatAreNotUtf8) {
    DecodedMessage m = Head(MessageKind::ErrorInfo);
    ErrorInfoFields &e = m.errorInfo;
    // Quote, backslash and closing bracket are the three characters that structured data must
    // escape; the fields below carry all of them.
    e.szFunction = "Save\"Ledger\"";
    e.szSourceFile = "C:\\src\\ledger.c";
    e.lLine = -7;
    e.szSource = "a[i] = DosWrite(hf) ]";
    e.lRc = 112;
    e.lCrtRc = 28;
    e.ulDosErr = 4294967295u;
    e.szPmText = "caf\xe9";         // Latin-1, not UTF-8
    e.szKernelText = "caf\xc3\xa9"; // UTF-8 stays as it is
    e.szCrtText = "";
    e.ulTid = 9;
    e.ulPid = 4711;
    SyslogRecord r = Read(Format(m));
    ASSERT_EQ(r.sd.count("velt@32473"), 1u);
    fwdtest::Params p = r.sd["velt@32473"];
    EXPECT_EQ(p["szFunction"], e.szFunction);
    EXPECT_EQ(p["szSourceFile"], e.szSourceFile);
    EXPECT_EQ(p["lLine"], "-7");
    EXPECT_EQ(p["szSource"], e.szSource);
    EXPECT_EQ(p["lRc"], "112");
    EXPECT_EQ(p["lCrtRc"], "28");
    EXPECT_EQ(p["ulDosErr"], "4294967295");
    EXPECT_EQ(p["szPmText"], "caf\xc3\xa9");
    EXPECT_EQ(p["szKernelText"], "caf\xc3\xa9");
    EXPECT_EQ(p["szCrtText"], "");
    EXPECT_EQ(p["ulTid"], "9");
    EXPECT_EQ(p["ulPid"], "4711");
    EXPECT_EQ(p["seq"], "42");
    // The MSG part isn't escaped: the quotes, the backslashes and the bracket stand as they are.
    EXPECT_EQ(r.msg, "Save\"Ledger\" (C:\\src\\ledger.c[-7]) rc 112: a[i] = DosWrite(hf) ]");
}

TEST(ForwardFormat, HexDumpIsLowerCaseHex) {
    DecodedMessage m = Head(MessageKind::Hex);
    m.bytes = {0x00, 0xAB, 0x7f, 0xff};
    EXPECT_EQ(Read(Format(m)).msg, "00ab7fff");
    m.bytes.clear();
    SyslogRecord r = Read(Format(m));
    EXPECT_EQ(r.msg, "");
    EXPECT_EQ(r.sd["velt@32473"].count("cut"), 0u);
}

// A message longer than the limit: at most `limit` bytes, the MSG a prefix
// of the whole one marked with "...", and cut= its whole length.
void ExpectCut(const DecodedMessage &m, const std::string &whole, size_t limit) {
    std::string s = Format(m, limit);
    EXPECT_LE(s.size(), limit);
    SyslogRecord r = Read(s);
    fwdtest::Params p = r.sd["velt@32473"];
    EXPECT_EQ(p["cut"], std::to_string(whole.size()));
    // size() is unsigned, so a shorter MSG would make the subtractions below wrap round.
    ASSERT_GE(r.msg.size(), 3u);
    EXPECT_EQ(r.msg.substr(r.msg.size() - 3), "...");
    EXPECT_EQ(whole.compare(0, r.msg.size() - 3, r.msg, 0, r.msg.size() - 3), 0);
    // Up to 7 bytes may stay unused, which leaves room for a cut that can't land exactly on the
    // limit.
    EXPECT_GT(s.size(), limit - 8) << "cut far more than needed";
}

TEST(ForwardFormat, LongMessagesAreCutToTheLimitWithTheCutMarked) {
    DecodedMessage m = Head(MessageKind::Text);
    // The text alone is under 2048 bytes; header and fields, 157 bytes before cut= is added, bring
    // it to 2172.
    m.text = std::string(2015, 'x');
    ExpectCut(m, m.text, kUdpMessageMax);
    m.text = "fits";
    EXPECT_EQ(Read(Format(m, kUdpMessageMax)).sd["velt@32473"].count("cut"), 0u);

    // A cut never splits a UTF-8 character.
    m.text.clear();
    // 1200 characters of two bytes make 2400 bytes, so the cut falls inside the text; an odd
    // number of kept bytes would mean half a character.
    for (int i = 0; i < 1200; ++i) m.text += "\xc3\xa9";
    std::string s = Format(m, kUdpMessageMax);
    SyslogRecord r = Read(s);
    std::string kept = r.msg.substr(0, r.msg.size() - 3);
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(kept, m.text.substr(0, kept.size()));

    DecodedMessage hex = Head(MessageKind::Hex);
    hex.bytes.assign(40000, 0x5a);
    std::string hexWhole;
    for (int i = 0; i < 40000; ++i) hexWhole += "5a";
    ExpectCut(hex, hexWhole, kTcpMessageMax);
}

TEST(ForwardFormat, FieldsGiveWayWhenTheyAloneAreTooLongForADatagram) {
    // Every quote is escaped: the fields alone are beyond 2048 bytes.
    DecodedMessage m = Head(MessageKind::ErrorInfo);
    // Escaping doubles each of these characters: 518 + 510 + 240 + 3 * 254 = 2030 bytes of values
    // before names and header are added.
    m.errorInfo.szSourceFile = std::string(259, '"');
    m.errorInfo.szSource = std::string(255, ']');
    m.errorInfo.szFunction = std::string(120, '\\');
    m.errorInfo.szPmText = m.errorInfo.szKernelText = m.errorInfo.szCrtText = std::string(127, '"');
    std::string s = Format(m, kUdpMessageMax);
    EXPECT_LE(s.size(), kUdpMessageMax);
    SyslogRecord r = Read(s);
    fwdtest::Params p = r.sd["velt@32473"];
    EXPECT_FALSE(p["cut"].empty());
    EXPECT_EQ(p["lRc"], "0");
    // Comparing with as many quotes as were read shows that the shortened value holds nothing
    // else, such as a backslash left from a split escape.
    EXPECT_EQ(p["szSourceFile"], std::string(p["szSourceFile"].size(), '"'));
    EXPECT_LT(p["szSourceFile"].size(), 259u);
}

TEST(ForwardFormat, HeaderFieldsArePrintableAsciiWithoutBlanks) {
    EXPECT_EQ(HeaderField("my prog\x01\xe9", 48), "my_prog__");
    EXPECT_EQ(HeaderField(std::string(60, 'a'), 48), std::string(48, 'a'));
    EXPECT_EQ(HeaderField("", 48), "-");
}

TEST(ForwardTime, TheViewersClockInUtcWithMicroseconds) {
    // Whatever the viewer's zone: the time is UTC.
    const char *tz = std::getenv("TZ");
    // A copy, as setenv may invalidate the pointer that getenv returned.
    std::string saved = tz ? tz : "";
    // POSIX zones count westward, so this one is 5:30 ahead of UTC; a stamp made with local time
    // would be off by that much.
    setenv("TZ", "XYZ-5:30", 1);
    tzset();
    const time_t dec20 = 1797724800; // 2026-12-20T00:00:00Z
    struct Case {
        time_t sec;
        long nsec;
        const char *stamp;
    } cases[] = {{dec20 + 36001, 5000, "2026-12-20T10:00:01.000005Z"},
                 {dec20 - 1, 999999999, "2026-12-19T23:59:59.999999Z"},
                 {dec20, 0, "2026-12-20T00:00:00.000000Z"}};
    // 36001 s is 10 hours and 1 second, 5000 ns is 5 µs. The nanoseconds are cut, not rounded:
    // 999999999 stays .999999 and doesn't carry into the next day.
    for (const Case &c : cases) EXPECT_EQ(Timestamp(timespec{c.sec, c.nsec}), c.stamp);
    // The zone is shared by the whole process, so it's put back for later tests; an unset TZ isn't
    // the same as an empty one.
    if (tz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(ForwardTime, TheTracersOwnStampAsItIs) {
    DecodedMessage m = Head(MessageKind::ErrorInfo);
    m.hours = 23;
    m.minutes = 0;
    m.seconds = 59;
    m.hundredths = 9;
    EXPECT_EQ(TracerTime(m), "23:00:59.09");
    EXPECT_EQ(Read(Format(m)).sd["velt@32473"]["traceTime"], "23:00:59.09");
    m.hours = 255; // a damaged header is shown, not mended
    EXPECT_EQ(TracerTime(m), "255:00:59.09");
}

TEST(ForwardAppName, TheFileNameOfTheSendersExecutable) {
    // The test's own executable is the one process whose name is known here. At 22 characters it's
    // longer than the 15 that Linux keeps as a thread's name.
    EXPECT_EQ(ProgramOfProcess(static_cast<uint32_t>(getpid())), "velt_view_forward_test");
    EXPECT_EQ(ProgramOfProcess(0), "");
    EXPECT_EQ(ProgramOfProcess(0x7ffffff0u), ""); // beyond any pid
    ProgramNames programs;
    AppNames names(programs);
    DecodedMessage m = Head(MessageKind::Text);
    m.pid = 0x7ffffff0u;
    // No program name is found for this pid, and the empty result becomes the dash that stands for
    // an absent header field.
    EXPECT_EQ(names.For(m), "-");
    m.pid = static_cast<uint32_t>(getpid());
    EXPECT_EQ(names.For(m), "velt_view_forward_test");
}

} // namespace
} // namespace veltview
