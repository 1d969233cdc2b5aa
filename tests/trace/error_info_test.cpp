// The error info block: where each field lies, what is copied and cut, and
// the three texts with their published names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "error_info.h"

namespace {

VELT_ERROR_INFO Compose(const char *pszSource, LONG lRc, LONG lCrtRc = 0, const char *pszCrtText = nullptr,
                        ULONG ulDosErr = 0, const char *pszFunction = "LoadConfig",
                        const char *pszFile = "src/config.cpp") {
    VELT_ERROR_INFO info{};
    velt::ComposeErrorInfo(info, pszFunction, pszFile, 417, pszSource, lRc, lCrtRc, pszCrtText, ulDosErr);
    return info;
}

// Every byte behind a field's terminator is zero, and the terminator lies
// within the field.
void ExpectCleanField(const char *field, size_t size) {
    // strnlen stops at the field size, so a missing terminator gives n == size and fails the
    // assertion instead of running into the next field. A failed ASSERT returns from this helper
    // only; the calling test goes on.
    size_t n = strnlen(field, size);
    ASSERT_LT(n, size);
    for (size_t i = n; i < size; ++i) {
        EXPECT_EQ(field[i], '\0') << "byte " << i;
    }
}

void ExpectCleanTexts(const VELT_ERROR_INFO &info) {
    ExpectCleanField(info.szFunction, sizeof info.szFunction);
    ExpectCleanField(info.szSourceFile, sizeof info.szSourceFile);
    ExpectCleanField(info.szSource, sizeof info.szSource);
    ExpectCleanField(info.szPmText, sizeof info.szPmText);
    ExpectCleanField(info.szKernelText, sizeof info.szKernelText);
    ExpectCleanField(info.szCrtText, sizeof info.szCrtText);
}

// Pins the byte layout, since the block is read here by offset and not by member. Each text field
// takes its full size: 121 bytes of function name, 260 of file name up to 381, then three reserved
// bytes that bring the line number to 384. A member added, resized or moved shifts the offsets
// behind it and fails here.
TEST(ErrorInfo, FieldsLieAtTheirOffsetsLittleEndian) {
    VELT_ERROR_INFO info = Compose("DosOpen(x)", 0x01020304, -2, "boom", 0x0A0B0C0D);
    info.ulTid = 0x11223344;
    info.ulPid = 0x55667788;
    unsigned char raw[VELT_ERROR_INFO_SIZE];
    static_assert(sizeof raw == sizeof info);
    std::memcpy(raw, &info, sizeof raw);
    // Builds the number from single bytes, lowest first, so the check is for little-endian storage
    // whatever the alignment of the offset.
    auto word = [&](size_t off) {
        return static_cast<ULONG>(raw[off] | raw[off + 1] << 8 | raw[off + 2] << 16 | raw[off + 3] << 24);
    };
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 0), "LoadConfig");
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 121), "src/config.cpp");
    EXPECT_EQ(raw[381] | raw[382] | raw[383], 0);
    EXPECT_EQ(word(384), 417u);
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 388), "DosOpen(x)");
    EXPECT_EQ(word(644), 0x01020304u);
    EXPECT_EQ(word(648), 0xFFFFFFFEu);
    EXPECT_EQ(word(652), 0x0A0B0C0Du);
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 656), "");
    // The source text contains "Dos", so the return code gets a kernel text. 0x01020304 is
    // 16909060 in decimal and has no name in the table, which leaves the bare prefix.
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 784), "ERROR_ [16909060]");
    // The runtime part and the kernel part follow each other directly. The runtime number -2 is
    // printed unsigned as 4294967294, and 0x0A0B0C0D is 168496141.
    EXPECT_STREQ(reinterpret_cast<const char *>(raw + 912), "boom [4294967294]DosErr ERROR_ [168496141]");
    EXPECT_EQ(word(1040), 0x11223344u);
    EXPECT_EQ(word(1044), 0x55667788u);
}

// Each text keeps one byte less than its field for the terminator: 120 of 200 characters, 259 of
// 300, and 255 of the 309 in the source expression.
TEST(ErrorInfo, LongNamesAreCutToTheirFields) {
    std::string function(200, 'f');
    std::string file(300, 'm');
    std::string source = "DosRead(" + std::string(300, 's') + ")";
    VELT_ERROR_INFO info{};
    velt::ComposeErrorInfo(info, function.c_str(), file.c_str(), 1, source.c_str(), 2, 0, nullptr, 0);
    EXPECT_EQ(std::string(info.szFunction), function.substr(0, 120));
    EXPECT_EQ(info.szFunction[120], '\0');
    EXPECT_EQ(std::string(info.szSourceFile), file.substr(0, 259));
    EXPECT_EQ(std::string(info.szSource), source.substr(0, 255));
    // These bytes lie directly behind szSourceFile, so a file name written past its field would
    // show up here first.
    EXPECT_EQ(info.abReserved[0] | info.abReserved[1] | info.abReserved[2], 0);
    ExpectCleanTexts(info);
}

// The two expected texts depend on different input: kernel on source and lRc, crt on lCrtRc,
// crtText and dosErr. A kernel error in dosErr appears in the crt text, not in the kernel text.
struct TextCase {
    const char *what;
    const char *source;
    LONG lRc;
    LONG lCrtRc;
    const char *crtText;
    ULONG dosErr;
    const char *kernel;
    const char *crt;
};

const TextCase kTexts[] = {
    {"a Dos call with a known code", "rc = DosOpen(psz, &hf)", 2, 0, nullptr, 0, "ERROR_FILE_NOT_FOUND [2]", ""},
    {"no Dos in the expression", "rc = open(psz)", 2, 0, nullptr, 0, "", ""},
    {"Dos is case-sensitive", "rc = dosopen(psz)", 2, 0, nullptr, 0, "", ""},
    {"Dos anywhere in the text", "x = MyDosWrapper()", 5, 0, nullptr, 0, "ERROR_ACCESS_DENIED [5]", ""},
    {"an unknown code keeps a single blank", "DosFoo()", 14, 0, nullptr, 0, "ERROR_ [14]", ""},
    {"a negative code prints unsigned", "DosFoo()", -1, 0, nullptr, 0, "ERROR_ [4294967295]", ""},
    {"no runtime number: its text is ignored", "f()", 9, 0, "ignored", 0, "", ""},
    {"no runtime text: its number is ignored", "f()", 9, 13, nullptr, 0, "", ""},
    {"runtime text and number", "f()", 9, 13, "Permission denied", 0, "", "Permission denied [13]"},
    {"a kernel error alone", "f()", 9, 0, nullptr, 5, "", "DosErr ERROR_ACCESS_DENIED [5]"},
    {"both, without a separator", "f()", 9, 2, "No such file", 2, "",
     "No such file [2]DosErr ERROR_FILE_NOT_FOUND [2]"},
    {"an unknown kernel error", "f()", 9, 0, nullptr, 70000, "", "DosErr ERROR_ [70000]"},
};

TEST(ErrorInfo, KernelAndRuntimeTexts) {
    for (const TextCase &c : kTexts) {
        SCOPED_TRACE(c.what);
        VELT_ERROR_INFO info = Compose(c.source, c.lRc, c.lCrtRc, c.crtText, c.dosErr);
        EXPECT_STREQ(info.szKernelText, c.kernel);
        EXPECT_STREQ(info.szCrtText, c.crt);
        EXPECT_STREQ(info.szPmText, "");
        // The numbers are stored even where their text is left out: with a runtime number of 13
        // and no runtime text, szCrtText is empty but lCrtRc is still 13.
        EXPECT_EQ(info.lCrtRc, c.lCrtRc);
        EXPECT_EQ(info.ulDosErr, c.dosErr);
        ExpectCleanTexts(info);
    }
}

// A long runtime text gives way, so that its number and the kernel part stay whole.
TEST(ErrorInfo, LongRuntimeTextKeepsTheNumbers) {
    std::string text(400, 't');
    VELT_ERROR_INFO info = Compose("f()", 9, 28, text.c_str(), 112);
    std::string crt = info.szCrtText;
    std::string tail = " [28]DosErr ERROR_DISK_FULL [112]";
    EXPECT_EQ(crt.size(), 127u);
    // The tail is 33 characters long, so of the 400 only 94 stay in front of it: 94 + 33 = 127,
    // the field less its terminator.
    EXPECT_EQ(crt, text.substr(0, 127 - tail.size()) + tail);
    ExpectCleanTexts(info);
}

// A null message adds nothing to the text, while an empty one still adds the separator, whose last
// blank then goes with the trailing white space.
struct PmCase {
    const char *what;
    ERRORID id;
    const char *message;
    const char *text;
};

// The severity in the upper half of the id never shows: the warning with code 0x171A prints as
// 0x0000171A. Known codes print with four hex digits, unknown ones with eight.
const PmCase kPm[] = {
    {"a PM error", MAKEERRORID(SEVERITY_ERROR, 0x1001), nullptr, "PMERR_INVALID_HWND [0x1001]"},
    {"a class error", MAKEERRORID(SEVERITY_ERROR, 0x1700), nullptr, "PMERR_PROTECTED_CLASS [0x1700]"},
    {"an unknown code", MAKEERRORID(SEVERITY_WARNING, 0x171A), nullptr, "*** PMERR_* info n/a for: 0x0000171A ***"},
    {"with a message, trailing white space gone", MAKEERRORID(SEVERITY_ERROR, 0x1106), "Bad handle. \t\r\n\v\f ",
     "PMERR_INVALID_TARGET_HANDLE [0x1106]  : Bad handle."},
    {"an unknown code with a message", 0x0000ABCD, "x", "*** PMERR_* info n/a for: 0x0000ABCD ***  : x"},
    {"an empty message", MAKEERRORID(SEVERITY_ERROR, 0x1002), "", "PMERR_INVALID_HMQ [0x1002]  :"},
};

TEST(ErrorInfo, PmTexts) {
    for (const PmCase &c : kPm) {
        SCOPED_TRACE(c.what);
        char text[velt::kErrorTextSize];
        // The filler makes stale bytes visible: ComposePmText has to clear the rest of the buffer
        // itself, because ExpectCleanField wants zeros up to the end.
        std::memset(text, 'x', sizeof text);
        velt::ComposePmText(text, c.id, c.message);
        EXPECT_STREQ(text, c.text);
        ExpectCleanField(text, sizeof text);
    }
}

TEST(ErrorInfo, LongPmMessageIsCutWithinTheField) {
    std::string message(300, 'm');
    char text[velt::kErrorTextSize];
    velt::ComposePmText(text, 0x1001, message.c_str());
    std::string head = "PMERR_INVALID_HWND [0x1001]  : ";
    // The head takes 31 characters, so 96 of the message fit into the 127. The plain 0x1001
    // without a severity finds the same name as the id made with one.
    EXPECT_EQ(std::string(text), head + message.substr(0, 127 - head.size()));
}

// Text and header share one struct, so the distance between them is a small positive number that
// fits a ULONG.
TEST(ErrorInfo, MessageTextLiesBehindItsOffsetField) {
    struct {
        ERRINFO info;
        char text[16];
    } block{};
    block.info.cbFixedErrInfo = sizeof(ERRINFO);
    std::strcpy(block.text, "hello");
    // The offset counts from the address of the offset field itself, not from the start of the
    // block. Measured from the start, it would point past the text by the field's own position.
    block.info.offaoffszMsg =
        static_cast<ULONG>(reinterpret_cast<char *>(block.text) - reinterpret_cast<char *>(&block.info.offaoffszMsg));
    EXPECT_EQ(velt::ErrorInfoMessage(&block.info), block.text);
    // An offset of zero means that there is no message. The null result is what ComposePmText
    // takes as "no message" too.
    block.info.offaoffszMsg = 0;
    EXPECT_EQ(velt::ErrorInfoMessage(&block.info), nullptr);
    EXPECT_EQ(velt::ErrorInfoMessage(nullptr), nullptr);
}

} // namespace
