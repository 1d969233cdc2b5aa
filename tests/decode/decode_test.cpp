// Instruction texts and lengths of the single-instruction calls, by opcode
// group, memory form and mode; the operand-size prefix countdown; branch
// targets; the call operand with external names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "vrex.h"
#include "vrex_test_util.h"

namespace {

using vrex_test::code;

constexpr eopsize m32 = opsize_32;
constexpr eopsize m16 = opsize_16;
// A mode of 2 is expected to decode like the 16-bit mode: B8 34 12 takes a two-byte value and has
// length 3. The two differ after a 66 prefix, which widens the next value in 16-bit mode but
// changes nothing in mode 2.
constexpr eopsize modd = 2; // neither documented value

// One decoding case. The rows hold plain pointers to string literals, so they can be copied freely
// into the test parameters.
struct row {
    eopsize mode;
    // Hexadecimal byte pairs separated by blanks, which code() turns into the buffer to decode.
    // There may be more bytes than the instruction has: the row 82 C0 01 00 00 has length 1, but
    // its text shows five bytes.
    const char *bytes;
    // The offset the instruction is said to stand at, not an index into bytes. It enters the
    // targets of relative branches, and it may be negative: 7B 00 at -2 leads to -2 + 2 + 0 = 0.
    int32_t offs;
    const char *text;
    int32_t length;
};

// GoogleTest finds this through argument-dependent lookup when it prints a failing parameter, so
// it has to stay in the namespace of row. The mode is converted to int so that it prints as a
// number whatever integer type eopsize is.
std::ostream &operator<<(std::ostream &os, const row &r) {
    return os << "mode " << int(r.mode) << " [" << r.bytes << "] at " << r.offs;
}

// Runs one table row per test, through VREXWORK alone. Cases that need several calls in sequence
// belong in DecodeState.
class Decode : public ::testing::TestWithParam<row> {
protected:
    // The library keeps the mode and a pending 66 prefix between calls. Rows are independent of
    // their order because of this reset; without it the row "66" of the plain table could change
    // the operand size of whichever row runs next.
    void SetUp() override { vrex_test::reset_library(); }
};

TEST_P(Decode, TextAndLength) {
    const row &r = GetParam();
    // Rows with mode 2 pass through here as well, so the call is expected to return 0 for that
    // value too.
    EXPECT_EQ(VREX_CONFIG(r.mode), 0);
    const auto bytes = code(r.bytes);
    // No row expects -1, so a length that the decoder fails to store shows up as a mismatch.
    int32_t n = -1;
    // The result becomes a std::string so that the comparison below is one of characters; two
    // const char pointers in EXPECT_EQ would be compared as addresses.
    const std::string text = VREXWORK(bytes.data(), &n, r.offs);
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(n, r.length);
}

// One-byte map: every operand rule.
const row one_byte_rows[] = {
    // EA and register of nnn, both orders, byte and full registers
    {m32, "55", 0, "push    ebp", 1},
    {m32, "8B EC", 0, "mov     ebp,esp", 2},
    {m32, "00 C0", 0, "add     eax,al", 2},
    {m32, "02 C0", 0, "add     al,eax", 2},
    {m32, "01 D8", 0, "add     eax,ebx", 2},
    {m32, "09 C8", 0, "or      eax,ecx", 2},
    {m32, "84 C0", 0, "test    eax,al", 2},
    {m32, "86 D8", 0, "xchg    eax,bl", 2},
    {m32, "88 45 F8", 0, "mov     ss:[ebp+f8H],al", 3},
    {m32, "89 45 F8", 0, "mov     ss:[ebp+f8H],eax", 3},
    {m32, "8A 45 F8", 0, "mov     al,ss:[ebp+f8H]", 3},
    {m32, "63 C8", 0, "arpl    cl,eax", 2},
    {m32, "38 66 10", 0, "cmp     [esi+10H],ah", 3},
    {m32, "3B 7D 08", 0, "cmp     edi,ss:[ebp+8H]", 3},
    {m32, "8D 44 24 08", 0, "lea     eax,08H[esp + esp]", 4},
    {m32, "62 C1", 0, "bound   eax,ecx", 2},
    {m32, "C4 03", 0, "les     eax,[ebx]", 2},
    {m32, "C5 0E", 0, "lds     ecx,[esi]", 2},
    // signed byte after the opcode
    {m32, "04 80", 0, "add     al,-80H", 2},
    {m32, "0C 7F", 0, "or      al,7fH", 2},
    {m32, "3C 0A", 0, "cmp     al,0aH", 2},
    {m32, "6A FF", 0, "push    -01H", 2},
    {m32, "CD 21", 0, "int     21H", 2},
    {m32, "B0 12", 0, "mov     al,12H", 2},
    {m32, "B7 FF", 0, "mov     bh,-01H", 2},
    {m32, "E2 FE", 0, "loop    -02H", 2},
    {m32, "E0 05", 0, "loopn   05H", 2},
    {m32, "E1 05", 0, "loope   05H", 2},
    {m32, "E3 FE", 0, "jcxz    -02H", 2},
    // the texts of A8, E4 and E5 end without a comma
    {m32, "A8 05", 0, "test     al05H", 2},
    {m32, "E4 60", 0, "in      al60H", 2},
    {m32, "E5 60", 0, "in     eax60H", 2},
    // operand-size value after the opcode
    {m32, "05 78 56 34 12", 0, "add     eax,12345678H", 5},
    {m32, "0D 01 00 00 00", 0, "or     eax,00000001H", 5},
    {m32, "3D FF FF FF FF", 0, "cmp     eax,ffffffffH", 5},
    {m32, "68 00 10 40 00", 0, "push    00401000H", 5},
    {m32, "A9 01 00 00 00", 0, "test     eax,00000001H", 5},
    {m32, "BF 00 00 00 80", 0, "mov     edi,80000000H", 5},
    // group 1
    {m32, "83 EC 08", 0, "sub     esp,08H", 3},
    {m32, "81 EC 08 00 00 00", 0, "sub     esp,00000008H", 6},
    {m32, "83 7D FC 01", 0, "cmp     ss:[ebp+fcH],01H", 4},
    {m32, "80 38 00", 0, "cmp     [eax],00H", 3},
    {m32, "80 4E 04 80", 0, "or      [esi+4H],80H", 4},
    {m32, "81 C1 10 00 00 00", 0, "add     ecx,00000010H", 6},
    {m32, "81 84 24 10 00 00 00 05 00 00 00", 0, "add     00000010H[esp + esp],00000005H", 11},
    {m32, "83 E0 F0", 0, "and     eax,f0H", 3},
    // group 2: lowercase with a byte count, uppercase by one and by cl
    {m32, "C0 E0 04", 0, "shl     eax,04H", 3},
    {m32, "C1 65 F8 03", 0, "shl     ss:[ebp+f8H],03H", 4},
    {m32, "C1 F8 02", 0, "sar     eax,02H", 3},
    {m32, "C0 F0 01", 0, "?r26    eax,01H", 3},
    {m32, "D1 E0", 0, "SHL     eax,1", 2},
    {m32, "D0 C0", 0, "ROL     eax,1", 2},
    {m32, "D0 C8", 0, "ROR     eax,1", 2},
    {m32, "D1 D0", 0, "RCL     eax,1", 2},
    {m32, "D1 D8", 0, "RCR     eax,1", 2},
    {m32, "D1 E8", 0, "SHR     eax,1", 2},
    {m32, "D1 F8", 0, "SAR     eax,1", 2},
    {m32, "D1 F0", 0, "?r26    eax,1", 2},
    {m32, "D1 65 F8", 0, "SHL     ss:[ebp+f8H],1", 3},
    {m32, "D3 E0", 0, "SHL     eax,cl", 2},
    {m32, "D2 C8", 0, "ROR     eax,cl", 2},
    {m32, "D3 F0", 0, "?r26    eax,cl", 2},
    {m32, "D3 3D 00 10 40 00", 0, "SAR     [00401000H],cl", 6},
    // group 3
    {m32, "F6 D0", 0, "not     eax", 2},
    {m32, "F6 C0 05", 0, "test    eax,05H", 3},
    {m32, "F6 45 F8 01", 0, "test    ss:[ebp+f8H],01H", 4},
    {m32, "F6 C8", 0, "?r31    eax", 2},
    {m32, "F6 D8", 0, "neg     eax", 2},
    {m32, "F6 E0", 0, "mul     eax", 2},
    {m32, "F6 E8", 0, "imul    eax", 2},
    {m32, "F6 F0", 0, "div     eax", 2},
    {m32, "F6 F9", 0, "idiv    ecx", 2},
    {m32, "F7 C0 78 56 34 12", 0, "test    eax,12345678H", 6},
    {m32, "F7 05 00 10 40 00 01 00 00 00", 0, "test    [00401000H],00000001H", 10},
    {m32, "F7 D8", 0, "neg     eax", 2},
    {m32, "F7 75 08", 0, "div     ss:[ebp+8H]", 3},
    // groups 4 and 5, pop
    {m32, "FE C0", 0, "inc     eax", 2},
    {m32, "FE C8", 0, "dec     eax", 2},
    {m32, "FE D0", 0, "?r42    eax", 2},
    {m32, "FE 38", 0, "?r47    [eax]", 2},
    {m32, "FF D0", 0, "call    eax", 2},
    {m32, "FF 15 00 10 40 00", 0, "call    [00401000H]", 6},
    {m32, "FF 18", 0, "callf   [eax]", 2},
    {m32, "FF E0", 0, "jmp     eax", 2},
    {m32, "FF 25 00 10 40 00", 0, "jmp     [00401000H]", 6},
    {m32, "FF 2B", 0, "jmp     [ebx]", 2},
    {m32, "FF 30", 0, "push    [eax]", 2},
    {m32, "FF 75 08", 0, "push    ss:[ebp+8H]", 3},
    {m32, "FF 06", 0, "inc     [esi]", 2},
    {m32, "FF F8", 0, "?r57    eax", 2},
    {m32, "8F 45 F8", 0, "pop     ss:[ebp+f8H]", 3},
    {m32, "8F C0", 0, "pop     eax", 2},
    // three-operand multiply
    {m32, "69 C0 10 00 00 00", 0, "imul    eax,eax,00000010H", 6},
    {m32, "6B 45 F8 10", 0, "imul    eax,ss:[ebp+f8H],10H", 4},
    {m32, "6B C9 F0", 0, "imul    ecx,ecx,f0H", 3},
    {m32, "69 8C 24 10 00 00 00 00 01 00 00", 0, "imul    ecx,00000010H[esp + esp],00000100H", 11},
    // moves of immediates
    {m32, "C6 45 F8 05", 0, "mov     byte ptr ss:[ebp+f8H],5", 4},
    {m32, "C6 00 FF", 0, "mov     byte ptr [eax],ff", 3},
    {m32, "C6 C0 00", 0, "mov     byte ptr eax,0", 3},
    {m32, "C7 45 F8 05 00 00 00", 0, "mov     ptr ss:[ebp+f8H],00000005H", 7},
    {m32, "C7 44 24 08 05 00 00 00", 0, "mov     ptr 08H[esp + esp],00000005H", 8},
    {m32, "C7 84 24 10 00 00 00 05 00 00 00", 0, "mov     ptr 00000010H[esp + esp],00000005H", 11},
    // segment registers
    {m32, "8C D8", 0, "mov     eax,ds", 2},
    {m32, "8E D8", 0, "mov     ds,eax", 2},
    {m32, "8C C9", 0, "mov     ecx,cs", 2},
    {m32, "8E E2", 0, "mov     fs,edx", 2},
    {m32, "8C EB", 0, "mov     ebx,gs", 2},
    {m32, "8E D0", 0, "mov     ss,eax", 2},
    {m32, "8C F0", 0, "mov     eax,?s6", 2},
    {m32, "8E F8", 0, "mov     ?s7,eax", 2},
    // with a memory operand the operand and its length are those encoded
    {m32, "8C 45 F8", 0, "mov     ss:[ebp+f8H],es", 3},
    {m32, "8E 1D 00 10 40 00", 0, "mov     ds,[00401000H]", 6},
    // direct addresses
    {m32, "A0 00 10 40 00", 0, "mov     al,[00401000H]", 5},
    {m32, "A1 00 10 40 00", 0, "mov     eax,[00401000H]", 5},
    {m32, "A2 00 10 40 00", 0, "mov     [00401000H],al", 5},
    {m32, "A3 00 10 40 00", 0, "mov     [00401000H],eax", 5},
    {m32, "8B 05 00 10 40 00", 0, "mov     eax,[00401000H]", 6},
    // far forms, returns, enter, ports
    {m32, "9A 78 56 34 12 08 00", 0, "call    0008H:12345678H", 7},
    {m32, "EA 78 56 34 12 08 00", 0, "jmp far 0008H:12345678H", 7},
    {m32, "C3", 0, "ret     ", 1},
    {m32, "C2 08 00", 0, "ret     0008H", 3},
    {m32, "CA 04 00", 0, "retf    0004H", 3},
    {m32, "C8 10 00 00", 0, "enter   0010H,00H", 4},
    {m32, "C8 00 01 02", 0, "enter   0100H,02H", 4},
    {m32, "E6 60", 0, "out     60H,al", 2},
    {m32, "E7 60", 0, "out     60H,eax", 2},
    // undefined first bytes: the byte alone, five bytes shown
    {m32, "82 C0 01 00 00", 0, "??      ??82 c0 01 00 00 ??", 1},
    {m32, "D6 01 02 03 04", 0, "??      ??d6 01 02 03 04 ??", 1},
    {m32, "F1 AA BB CC DD", 0, "??      ??f1 aa bb cc dd ??", 1},
    // ASCII adjust: the base byte belongs to the instruction
    {m32, "D4 0A", 0, "aam     ", 2},
    {m32, "D5 0A", 0, "aad     ", 2},
    {m32, "D4 10", 0, "aam     10H", 2},
};
// The ModRM byte explains most of these rows. In 8B EC, EC is mod 3, nnn 5 and r_m 4, which gives
// ebp,esp. In the groups nnn selects the instruction: 83 EC has nnn 5 and is sub. The length adds
// up the fields: 81 84 24 with a four-byte displacement and a four-byte value is 3 + 4 + 4 = 11.
INSTANTIATE_TEST_SUITE_P(OneByte, Decode, ::testing::ValuesIn(one_byte_rows), support::PrintedName());

// Texts without operands: prefixes, fixed-register forms, string and flag
// instructions, odd spacing included.
const row plain_rows[] = {
    {m32, "06", 0, "push    es", 1},        {m32, "07", 0, "pop     es", 1},     {m32, "0E", 0, "push    cs", 1},
    {m32, "16", 0, "push    ss", 1},        {m32, "17", 0, "pop     ss", 1},     {m32, "1E", 0, "push    ds", 1},
    {m32, "1F", 0, "pop     ds", 1},        {m32, "26", 0, "es:     ", 1},       {m32, "27", 0, "daa     ", 1},
    {m32, "2E", 0, "cs:     ", 1},          {m32, "2F", 0, "das     ", 1},       {m32, "36", 0, "ss:     ", 1},
    {m32, "37", 0, "aaa     ", 1},          {m32, "3E", 0, "ds:     ", 1},       {m32, "3F", 0, "aas     ", 1},
    {m32, "40", 0, "inc     eax", 1},       {m32, "47", 0, "inc     edi", 1},    {m32, "48", 0, "dec     eax", 1},
    {m32, "4B", 0, "dec     ebx", 1},       {m32, "54", 0, "push    esp", 1},    {m32, "5F", 0, "pop     edi", 1},
    {m32, "60", 0, "pusha   ", 1},          {m32, "61", 0, "popa    ", 1},       {m32, "64", 0, "fs:     ", 1},
    {m32, "65", 0, "gs:     ", 1},          {m32, "66", 0, "opsiz   ", 1},       {m32, "67", 0, "adsiz   ", 1},
    {m32, "6C", 0, "insb    ", 1},          {m32, "6D", 0, "insw    ", 1},       {m32, "6E", 0, "outsb   ", 1},
    {m32, "6F", 0, "outsw   ", 1},          {m32, "90", 0, "nop     ", 1},       {m32, "91", 0, "xchg      eax,ecx", 1},
    {m32, "97", 0, "xchg      eax,edi", 1}, {m32, "98", 0, "cbw     ", 1},       {m32, "99", 0, "cwd     ", 1},
    {m32, "9B", 0, "wait    ", 1},          {m32, "9C", 0, "pushf   ", 1},       {m32, "9D", 0, "popf    ", 1},
    {m32, "9E", 0, "sahf    ", 1},          {m32, "9F", 0, "lahf    ", 1},       {m32, "A4", 0, "movsb   ", 1},
    {m32, "A5", 0, "movsw   ", 1},          {m32, "A6", 0, "cmpsb   ", 1},       {m32, "A7", 0, "cmpsw   ", 1},
    {m32, "AA", 0, "stosb   ", 1},          {m32, "AB", 0, "stosw   ", 1},       {m32, "AC", 0, "lodsb   ", 1},
    {m32, "AD", 0, "lodsw   ", 1},          {m32, "AE", 0, "scasb   ", 1},       {m32, "AF", 0, "scasw   ", 1},
    {m32, "C9", 0, "leave   ", 1},          {m32, "CB", 0, "retf    ", 1},       {m32, "CC", 0, "int 3   ", 1},
    {m32, "CE", 0, "into    ", 1},          {m32, "CF", 0, "iret    ", 1},       {m32, "D7", 0, "xlat    ", 1},
    {m32, "EC", 0, "in      al,dx", 1},     {m32, "ED", 0, "in      eax,dx", 1}, {m32, "EE", 0, "out     dx,al", 1},
    {m32, "EF", 0, "out     dx,eax", 1},    {m32, "F0", 0, "lock    ", 1},       {m32, "F2", 0, "repne   ", 1},
    {m32, "F3", 0, "rep     ", 1},          {m32, "F4", 0, "hlt     ", 1},       {m32, "F5", 0, "cmc     ", 1},
    {m32, "F8", 0, "clc     ", 1},          {m32, "F9", 0, "stc     ", 1},       {m32, "FA", 0, "cli     ", 1},
    {m32, "FB", 0, "sti     ", 1},          {m32, "FC", 0, "cld     ", 1},       {m32, "FD", 0, "std     ", 1},
};
// Mnemonics are padded to eight columns, so a text without operands still ends in blanks, and
// these must match too. Where an opcode holds a register, its low three bits choose it: 4B is 48 +
// 3 and shows ebx, 97 is 90 + 7 and shows edi.
INSTANTIATE_TEST_SUITE_P(Plain, Decode, ::testing::ValuesIn(plain_rows), support::PrintedName());

// Branch targets: offsets in the numbering of offs, wrapping as 32-bit values.
const row branch_rows[] = {
    {m32, "75 16", 0x27, "jne     0000003fH", 2},
    {m32, "EB FE", 0x10, "jmp     00000010H", 2},
    {m32, "74 80", 0x100, "je      00000082H", 2},
    {m32, "70 00", 0, "jo      00000002H", 2},
    {m32, "7F 7F", 0, "jnle    00000081H", 2},
    {m32, "72 F0", 0, "jb      fffffff2H", 2},
    {m32, "7B 00", -2, "jnp     00000000H", 2},
    {m32, "E9 F0 FF FF FF", 0x20, "jmp     00000015H", 5},
    {m32, "E9 F0 FF FF FF", 0, "jmp     fffffff5H", 5},
    {m32, "E9 00 00 00 00", 0x7FFFFFFF, "jmp     80000004H", 5},
    {m32, "E8 27 00 00 00", 5, "call    00000031H", 5},
    {m32, "E8 F6 FF FF FF", 0, "call    fffffffbH", 5},
    {m32, "0F 84 10 00 00 00", 0, "je      00000016H", 6},
    {m32, "0F 80 00 00 00 00", 0, "jo      00000006H", 6},
    {m32, "0F 8F F0 FF FF FF", 0, "jnle    fffffff6H", 6},
    {m32, "0F 82 00 01 00 00", 0x1000, "jb      00001106H", 6},
    // 16-bit displacements stay in their 64K segment
    {m16, "E9 10 00", 0x100, "jmp     0113H", 3},
    {m16, "E9 F0 FF", 0x5, "jmp     fff8H", 3},
    {m16, "E9 00 00", 0xFFFE, "jmp     0001H", 3},
    {m16, "0F 84 10 00", 0x100, "je      00000114H", 4},
    {m16, "0F 84 F0 FF", 0x100, "je      000000f4H", 4},
    {m16, "E8 10 00", 0x100, "call    00000113H", 3},
    {m16, "E8 F0 FF", 0x100, "call    000000f3H", 3},
    // short branches are not bound to the mode
    {m16, "EB FE", 0x10, "jmp     00000010H", 2},
    {modd, "E9 10 00", 0x100, "jmp     0113H", 3},
};
// A target is offs plus the instruction's length plus the signed displacement: 75 16 at 27H gives
// 27H + 2 + 16H = 3fH, and 72 F0 at 0 gives 2 - 10H = fffffff2H. With 16-bit operands E9 shows
// four digits and wraps at 64K, so FFFEH + 3 + 0 becomes 0001H, while the call and the 0F 8x jumps
// show eight digits.
INSTANTIATE_TEST_SUITE_P(Branches, Decode, ::testing::ValuesIn(branch_rows), support::PrintedName());

// The 0F map and the floating-point escapes.
const row two_byte_rows[] = {
    {m32, "0F 94 C0", 0, "setz    eax", 3},
    {m32, "0F 90 C0", 0, "seto    eax", 3},
    {m32, "0F 9F 45 F8", 0, "setnle  ss:[ebp+f8H]", 4},
    {m32, "0F 96 05 00 10 40 00", 0, "setbe   [00401000H]", 7},
    {m32, "0F B6 C1", 0, "movzx   eax,ecx", 3},
    {m32, "0F B7 45 08", 0, "movzx   eax,ss:[ebp+8H]", 4},
    {m32, "0F BE C1", 0, "movsxbe eax,ecx", 3},
    {m32, "0F BF C1", 0, "movsxbf eax,ecx", 3},
    {m32, "0F AF C1", 0, "imul    eax,ecx", 3},
    {m32, "0F AF 84 24 10 00 00 00", 0, "imul    eax,00000010H[esp + esp]", 8},
    {m32, "0F B2 03", 0, "lss     eax,[ebx]", 3},
    {m32, "0F B4 1E", 0, "lfs     ebx,[esi]", 3},
    {m32, "0F B5 0F", 0, "lgs     ecx,[edi]", 3},
    {m32, "0F C8", 0, "bswap   eax", 2},
    {m32, "0F CF", 0, "bswap   edi", 2},
    {m32, "0F 06", 0, "clts    ", 2},
    {m32, "0F 08", 0, "invd    ", 2},
    {m32, "0F 09", 0, "wbinvd  ", 2},
    {m32, "0F A0", 0, "push    fs", 2},
    {m32, "0F A1", 0, "pop     fs", 2},
    {m32, "0F A8", 0, "push    gs", 2},
    {m32, "0F A9", 0, "pop     gs", 2},
    {m32, "0F 05 00 00 00", 0, "        0f 05 00 00 00 ??", 1},
    {m32, "0F A2 11 22 33", 0, "        0f a2 11 22 33 ??", 1},
    {m32, "0F FF 01 02 03", 0, "        0f ff 01 02 03 ??", 1},
    {m32, "D9 E8", 0, "fld1    ", 2},
    {m32, "D9 D0", 0, "fnop    ", 2},
    {m32, "D9 EC", 0, "ldllg2  ", 2},
    {m32, "D9 F4", 0, "ffxtra  ", 2},
    {m32, "D9 FF", 0, "fcos    ", 2},
    {m32, "D9 FA", 0, "fsqrt   ", 2},
    {m32, "D9 45 F8 00 00", 0, "ESC     ??NDPd9 45 f8 00 00 ??", 5},
    {m32, "D9 D1 01 02 03", 0, "ESC     ??NDPd9 d1 01 02 03 ??", 5},
    {m32, "D9 E2 01 02 03", 0, "ESC     ??NDPd9 e2 01 02 03 ??", 5},
    {m32, "D9 EF 01 02 03", 0, "ESC     ??NDPd9 ef 01 02 03 ??", 5},
    {m32, "D9 C0 01 02 03", 0, "ESC     ??NDPd9 c0 01 02 03 ??", 5},
    {m32, "D8 C1 0A 0B 0C", 0, "ESC     ??NDPd8 c1 0a 0b 0c ??", 5},
    {m32, "DD 5D F8 90 90", 0, "ESC     ??NDPdd 5d f8 90 90 ??", 5},
    {m32, "DF E0 00 00 00", 0, "ESC     ??NDPdf e0 00 00 00 ??", 5},
    {m32, "DB E3", 0, "finit   ", 2},
    {m32, "DB E2", 0, "fclex   ", 2},
    // DB memory forms take the length of their ModRM byte and displacement
    {m32, "DB 45 F8", 0, "fild    int32", 3},
    {m32, "DB 55 F8", 0, "fist    int32", 3},
    {m32, "DB 1D 00 10 40 00", 0, "fistp   int32", 6},
    {m32, "DB 28", 0, "fld     real80", 2},
    {m32, "DB BC 24 10 00 00 00", 0, "fstp    real80", 7},
    {m16, "DB 85 F0 FF", 0, "fild    int32", 4},
    // nnn 1, 4 and 6 keep the table's text
    {m32, "DB 08", 0, "es3     ", 1},
    {m32, "DB E4", 0, "es3     ", 1},
    {m32, "DB 30", 0, "es3     ", 1},
};
// The DB memory rows take their text from nnn and their length from the operand. DB BC 24 has mod
// 2, nnn 7 and r_m 4, so it is fstp with opcode, ModRM, SIB and four displacement bytes, 7 in all.
// In 16-bit mode the displacement shrinks to two bytes, and DB 85 F0 FF has length 4. The ESC rows
// have the fixed length 5, whatever their second byte would encode.
INSTANTIATE_TEST_SUITE_P(TwoByteAndEscapes, Decode, ::testing::ValuesIn(two_byte_rows), support::PrintedName());

// Memory operands through "mov eax,EA" (8B with nnn 0): every mod, r_m and
// SIB path, in both modes.
const row ea_rows[] = {
    {m32, "8B C1", 0, "mov     eax,ecx", 2},
    {m32, "8B C7", 0, "mov     eax,edi", 2},
    {m32, "8B 00", 0, "mov     eax,[eax]", 2},
    {m32, "8B 01", 0, "mov     eax,[ecx]", 2},
    {m32, "8B 02", 0, "mov     eax,[edx]", 2},
    {m32, "8B 03", 0, "mov     eax,[ebx]", 2},
    {m32, "8B 06", 0, "mov     eax,[esi]", 2},
    {m32, "8B 07", 0, "mov     eax,[edi]", 2},
    {m32, "8B 05 00 10 40 00", 0, "mov     eax,[00401000H]", 6},
    {m32, "8B 40 08", 0, "mov     eax,[eax+8H]", 3},
    {m32, "8B 40 00", 0, "mov     eax,[eax+0H]", 3},
    {m32, "8B 45 F8", 0, "mov     eax,ss:[ebp+f8H]", 3},
    {m32, "8B 46 08", 0, "mov     eax,[esi+8H]", 3},
    {m32, "8B 47 80", 0, "mov     eax,[edi+80H]", 3},
    {m32, "8B 83 10 00 00 00", 0, "mov     eax,[ebx+00000010H]", 6},
    {m32, "8B 85 F0 FF FF FF", 0, "mov     eax,ss:[ebp+fffffff0H]", 6},
    {m32, "8B 04 24", 0, "mov     eax,[esp + esp]", 3},
    {m32, "8B 04 18", 0, "mov     eax,[eax + ebx]", 3},
    {m32, "8B 04 B7", 0, "mov     eax,[edi + esi]", 3},
    {m32, "8B 44 24 08", 0, "mov     eax,08H[esp + esp]", 4},
    {m32, "8B 44 24 F8", 0, "mov     eax,f8H[esp + esp]", 4},
    {m32, "8B 44 35 10", 0, "mov     eax,10H[ebp + esi]", 4},
    {m32, "8B 84 24 10 00 00 00", 0, "mov     eax,00000010H[esp + esp]", 7},
    {m32, "8B 84 35 10 00 00 00", 0, "mov     eax,00000010H[ebp + esi]", 7},
    {m32, "8B 04 8D 00 10 40 00", 0, "mov     eax,00401000H[ecx]", 7},
    {m32, "8B 04 E5 00 10 40 00", 0, "mov     eax,00401000H[esp]", 7},
    {m32, "8B 04 25 00 10 40 00", 0, "mov     eax,00401000H[esp]", 7},
    {m16, "8B C1", 0, "mov     ax,cx", 2},
    {m16, "8B 00", 0, "mov     ax,[eax]", 2},
    {m16, "8B 45 F8", 0, "mov     ax,ss:[bp+f8H]", 3},
    {m16, "8B 46 08", 0, "mov     ax,[si+8H]", 3},
    {m16, "8B 05 00 10", 0, "mov     ax,[1000H]", 4},
    {m16, "8B 85 F0 FF", 0, "mov     ax,ss:[bp+fff0H]", 4},
    {m16, "8B 04 24", 0, "mov     ax,[sp + sp]", 3},
    {m16, "8B 44 24 08", 0, "mov     ax,08H[sp + sp]", 4},
    {m16, "8B 84 24 10 00", 0, "mov     ax,0010H[sp + sp]", 5},
    {m16, "8B 04 8D 00 10", 0, "mov     ax,1000H[cx]", 5},
};
// With r_m 4 and a mod below 3 a SIB byte follows: in 8B 04 18 the byte 18 has base 0 and index 3,
// hence [eax + ebx]. Base 5 under mod 0 replaces the base by a full displacement, so 8B 04 8D
// shows 00401000H[ecx] and has length 2 + 1 + 4 = 7. In the same way r_m 5 is a direct address
// under mod 0, but ebp with the ss: mark under mod 1 and 2.
INSTANTIATE_TEST_SUITE_P(EffectiveAddress, Decode, ::testing::ValuesIn(ea_rows), support::PrintedName());

// The 16-bit mode and a mode value that is neither: register names of the
// operands change, the names inside table texts do not; values are 16 bits.
const row mode_rows[] = {
    {m16, "B8 34 12", 0, "mov     eax,1234H", 3},
    {m16, "05 34 12", 0, "add     eax,1234H", 3},
    {m16, "00 C0", 0, "add     ax,al", 2},
    {m16, "55", 0, "push    ebp", 1},
    {m16, "0F C8", 0, "bswap   ax", 2},
    {m16, "8C D8", 0, "mov     ax,ds", 2},
    {m16, "81 C1 34 12", 0, "add     cx,1234H", 4},
    {m16, "69 C0 10 00", 0, "imul    ax,ax,0010H", 4},
    {m16, "C7 45 F8 05 00", 0, "mov     ptr ss:[bp+f8H],0005H", 5},
    {m16, "F7 C0 34 12", 0, "test    ax,1234H", 4},
    {m16, "9A 34 12 08 00", 0, "call    0008H:1234H", 5},
    {m16, "A1 00 10", 0, "mov     eax,[1000H]", 3},
    {m16, "A2 00 10", 0, "mov     [1000H],al", 3},
    {m16, "68 00 10", 0, "push    1000H", 3},
    {m16, "C2 08 00", 0, "ret     0008H", 3},
    {m16, "83 EC 08", 0, "sub     sp,08H", 3},
    {modd, "B8 34 12", 0, "mov     eax,1234H", 3},
    {modd, "8B C1", 0, "mov     ax,cx", 2},
    {modd, "8B 85 F0 FF", 0, "mov     ax,ss:[bp+fff0H]", 4},
    {modd, "E8 10 00", 0x100, "call    00000113H", 3},
};
// Values of operand size shrink to two bytes here, but byte values and byte displacements keep
// their width: C7 45 F8 05 00 is opcode, ModRM, one displacement byte and two value bytes, length
// 5. A far call has a two-byte offset and a two-byte selector behind its opcode, also 5.
INSTANTIATE_TEST_SUITE_P(Modes, Decode, ::testing::ValuesIn(mode_rows), support::PrintedName());

// For tests in which one call influences the next. The library's state is deliberately left alone
// between the steps of a test, so the order of the calls is part of what is tested.
class DecodeState : public ::testing::Test {
protected:
    void SetUp() override { vrex_test::reset_library(); }
    // Tests of the derived fixture leave EXTDEFS and FIXUPS pointing at members of the fixture.
    // TearDown runs before those members are destroyed, so this is the place to put the globals
    // back.
    void TearDown() override { vrex_test::reset_library(); }

    // Decodes through VREXWORK and checks text and length.
    void expect(const char *bytes, const char *text, int32_t length, int32_t offs = 0) {
        const auto b = code(bytes);
        // Starts at a value that no caller expects, so that a length left unwritten is noticed.
        int32_t n = -1;
        // Decodes with the mode, pending prefix and name tables that earlier calls left behind,
        // and may itself use up a prefix. The checks are not fatal: a test goes on after a
        // mismatch, and later messages can be consequences of the first. The bytes in the message
        // tell which step failed.
        EXPECT_EQ(std::string(VREXWORK(b.data(), &n, offs)), text) << bytes;
        EXPECT_EQ(n, length) << bytes;
    }
};

// 66 flips the size of exactly the next decoding call, whichever export
// makes it, and is itself a one-byte instruction.
TEST_F(DecodeState, OperandSizePrefixCountsDownAcrossExports) {
    // The default mode after the reset is 32 bits, so the prefix makes the next value two bytes
    // wide.
    expect("66", "opsiz   ", 1);
    expect("B8 34 12", "mov     eax,1234H", 3);
    // The flip is spent after one decoding call: the same opcode reads four bytes again, and its
    // length goes from 3 back to 5.
    expect("B8 34 12 00 00", "mov     eax,00001234H", 5);

    const auto prefix = code("66");
    const auto mov = code("B8 34 12");
    int32_t n = 0;
    // The caller's buffer needs VREX_TEXT_SIZE characters, the terminating zero included; the test
    // of long names fills it completely.
    char rc[VREX_TEXT_SIZE];
    // Sets the prefix through VREXSINGLE and lets VREXWORK use it up, which shows that both
    // exports work on the same pending state.
    VREXSINGLE(prefix.data(), &n, 0, rc);
    EXPECT_STREQ(rc, "opsiz   ");
    expect("B8 34 12", "mov     eax,1234H", 3);

    // The opposite direction: VREXJMPS meets the prefix and VREXSINGLE applies it. The value is
    // again read as two bytes, and the call after that is back at four.
    VREXJMPS(prefix.data(), &n, 0, 0);
    EXPECT_STREQ(VREXSINGLE(mov.data(), &n, 0, rc), "mov     eax,1234H");
    EXPECT_EQ(n, 3);
    expect("B8 34 12 00 00", "mov     eax,00001234H", 5);
}

TEST_F(DecodeState, OperandSizePrefixOnEveryImmediateForm) {
    // Bytes, text and length expected directly behind a 66 in 32-bit mode. Branch targets count
    // from the shorter instruction: 0F 84 10 00 at 0 leads to 4 + 10H = 14H, and E8 10 00 to 3 +
    // 10H = 13H. E9 keeps its four-byte displacement and leads to 5 + 10H = 15H.
    const struct {
        const char *bytes, *text;
        int32_t length;
    } cases[] = {
        {"81 C1 34 12", "add     ecx,1234H", 4},
        {"C7 45 F8 05 00", "mov     ptr ss:[ebp+f8H],0005H", 5},
        {"8B 85 F0 FF", "mov     eax,ss:[ebp+fff0H]", 4},
        {"A1 00 10", "mov     eax,[1000H]", 3},
        {"9A 34 12 08 00", "call    0008H:1234H", 5},
        {"68 00 10", "push    1000H", 3},
        {"0F 84 10 00", "je      00000014H", 4},
        {"E8 10 00", "call    00000013H", 3},
        // the near jump looks at the mode alone
        {"E9 10 00 00 00", "jmp     00000015H", 5},
        // a prefix before a prefix starts the count again
        {"66", "opsiz   ", 1},
    };
    // The entry "66" has to remain the last one, because the checks behind the loop count on the
    // prefix that it leaves pending. New cases go before it.
    for (const auto &c : cases) {
        expect("66", "opsiz   ", 1);
        expect(c.bytes, c.text, c.length);
    }
    // the last case left the prefix pending again
    expect("68 00 10", "push    1000H", 3);
    // Two prefixes in a row do not add up: one call was narrowed, and this one reads four bytes
    // again.
    expect("68 00 10 00 00", "push    00001000H", 5);
}

TEST_F(DecodeState, PrefixIn16BitModeReadsWideValues) {
    VREX_CONFIG(opsize_16);
    expect("66", "opsiz   ", 1);
    // In 16-bit mode the flip goes the other way, and this one value takes four bytes.
    expect("B8 78 56 34 12", "mov     eax,12345678H", 5);
    expect("B8 34 12", "mov     eax,1234H", 3);
    expect("66", "opsiz   ", 1);
    // E9 ignores the prefix in this mode too: it keeps a two-byte displacement and leads to 100H +
    // 3 + 10H = 113H.
    expect("E9 10 00", "jmp     0113H", 3, 0x100);
    // the mode value that is neither: a pending prefix changes nothing
    VREX_CONFIG(2);
    expect("66", "opsiz   ", 1);
    expect("B8 34 12", "mov     eax,1234H", 3);
}

// The configuration does not touch a pending prefix.
TEST_F(DecodeState, ConfigurationKeepsPendingPrefix) {
    expect("66", "opsiz   ", 1);
    EXPECT_EQ(VREX_CONFIG(opsize_16), 0);
    // The flip applies to the mode in force when the value is decoded, not to the mode in which
    // the prefix was met. The prefix came in 32-bit mode, yet the value is wide, because 16-bit
    // mode was set in between.
    expect("B8 78 56 34 12", "mov     eax,12345678H", 5);
    expect("B8 34 12", "mov     eax,1234H", 3);
}

TEST_F(DecodeState, OtherPrefixesChangeNothing) {
    // 66 is missing from this list because it does change the next call. 67 is included: it is
    // decoded as an instruction of its own and leaves the width of displacements alone.
    for (const char *p : {"26", "2E", "36", "3E", "64", "65", "67", "F0", "F2", "F3"}) {
        const auto b = code(p);
        int32_t n = 0;
        VREXWORK(b.data(), &n, 0);
        EXPECT_EQ(n, 1) << p;
        // The first check would show a changed width of the immediate value, the second a changed
        // width of the displacement or other registers in the address.
        expect("B8 78 56 34 12", "mov     eax,12345678H", 5);
        expect("8B 04 8D 00 10 40 00", "mov     eax,00401000H[ecx]", 7);
    }
}

TEST_F(DecodeState, ResultBufferIsSharedAndOverwritten) {
    const auto a = code("55");
    const auto b = code("C3");
    int32_t n = 0;
    const char *first = VREXWORK(a.data(), &n, 0);
    const char *second = VREXWORK(b.data(), &n, 0);
    // Compares the two addresses, not the texts: both calls return the same buffer.
    EXPECT_EQ(first, second);
    // The pointer from the first call now reads the second call's text, so a caller that needs a
    // result for longer has to copy it before decoding again.
    EXPECT_STREQ(first, "ret     ");
    // VREXSINGLE's copy outlives the next call
    char rc[VREX_TEXT_SIZE];
    // The returned pointer is the caller's own buffer, which is why the call can stand directly
    // inside a comparison.
    EXPECT_EQ(VREXSINGLE(a.data(), &n, 0, rc), rc);
    VREXWORK(b.data(), &n, 0);
    EXPECT_STREQ(rc, "push    ebp");
}

TEST_F(DecodeState, PositionInBufferAndShownOffsetAreIndependent) {
    const auto b = code("90 90 90 E8 27 00 00 00 75 16");
    // foffs is the index of the instruction in the buffer: 3 is the call, 8 the jne and 0 a nop.
    // offs is the offset used for targets and need not match it, as the pairs with 1000H and -8
    // show.
    const struct { int32_t offs, foffs; } cases[] = {{5, 3}, {0x1000, 3}, {-8, 3}, {0x27, 8}, {0, 0}};
    for (const auto &c : cases) {
        int32_t n1 = -1, n2 = -1;
        // Both results are copied into strings before they are compared. A kept pointer could be
        // overwritten by the second call, and the comparison would then hold for the wrong reason.
        const std::string jmps = VREXJMPS(b.data(), &n1, c.offs, c.foffs);
        const std::string work = VREXWORK(b.data() + c.foffs, &n2, c.offs);
        EXPECT_EQ(jmps, work) << c.offs << " " << c.foffs;
        EXPECT_EQ(n1, n2);
    }
    int32_t n = 0;
    // The target follows from offs alone: 5 + 5 + 27H = 31H, although the call stands at index 3.
    // Likewise the jne on the next line gives 27H + 2 + 16H = 3fH and not a value based on index
    // 8.
    EXPECT_STREQ(VREXJMPS(b.data(), &n, 5, 3), "call    00000031H");
    EXPECT_STREQ(VREXJMPS(b.data(), &n, 0x27, 8), "jne     0000003fH");
}

// The call operand names the callee from the fixup of its displacement field.
class CallOperand : public DecodeState {
protected:
    // Indexed by the value that the fixup table holds for a displacement. The null entries at both
    // ends stand for callees without a name, so fixup values used in these tests must stay below
    // 5.
    const char *names[5] = {nullptr, "_exit", "DosWrite", "_printf", nullptr};
    // Indexed by shown offset. The highest element in use is 101H, for a call at 100H; a test with
    // larger offsets needs a larger table. Both arrays are members so that they stay alive while
    // the library's globals point at them.
    uint32_t fixups[0x200] = {};
};

TEST_F(CallOperand, NameFromFixupOfTheDisplacement) {
    // The call is shown at offset 5 and its displacement starts one byte later, so element 6
    // decides; its value 3 selects names[3], "_printf".
    fixups[6] = 3;
    EXTDEFS = names;
    FIXUPS = fixups;
    expect("E8 27 00 00 00", "call    _printf", 5, 5);
    // the element at the call's own offset plays no part
    fixups[5] = 1;
    // Had the element at the opcode's offset been used, the text would now name "_exit".
    expect("E8 27 00 00 00", "call    _printf", 5, 5);
    fixups[6] = 4;
    expect("E8 27 00 00 00", "call    ??nofix", 5, 5);
    fixups[6] = 0;
    expect("E8 27 00 00 00", "call    ??nofix", 5, 5);
    names[0] = "(local)";
    expect("E8 27 00 00 00", "call    (local)", 5, 5);
}

TEST_F(CallOperand, NumericWithoutExternalNames) {
    fixups[6] = 3;
    FIXUPS = fixups;
    // EXTDEFS decides between name and number: while it is unset the fixup is ignored and the
    // target is 5 + 5 + 27H = 31H.
    expect("E8 27 00 00 00", "call    00000031H", 5, 5);
    // other calls never show names
    EXTDEFS = names;
    expect("FF 15 00 10 40 00", "call    [00401000H]", 6, 5);
    // The offset field of this far call also starts at 6, exactly where the fixup lies, and the
    // call still shows its selector and offset.
    expect("9A 78 56 34 12 08 00", "call    0008H:12345678H", 7, 5);
}

TEST_F(CallOperand, NamesWithoutFixupTableAreNoFixup) {
    EXTDEFS = names;
    expect("E8 27 00 00 00", "call    ??nofix", 5, 5);
}

// The displacement field is as wide as the operand size, name or not.
TEST_F(CallOperand, NamedCallLengthFollowsOperandSize) {
    // The call is decoded at 100H and its displacement starts at 101H; the value 2 selects
    // "DosWrite".
    fixups[0x101] = 2;
    EXTDEFS = names;
    FIXUPS = fixups;
    VREX_CONFIG(opsize_16);
    expect("E8 10 00", "call    DosWrite", 3, 0x100);
    VREX_CONFIG(opsize_32);
    // The remaining calls are decoded at offset 0, so their displacement starts at 1. The prefix
    // does not move them, since the offset is whatever the caller passes.
    fixups[1] = 2;
    expect("66", "opsiz   ", 1);
    // The name hides the displacement in the text, so the length alone tells how much was read: 3
    // with the prefix pending, 5 on the next call.
    expect("E8 10 00", "call    DosWrite", 3, 0);
    expect("E8 10 00 00 00", "call    DosWrite", 5, 0);
}

TEST_F(CallOperand, LongNameIsCutToTheTextSize) {
    // The name has to be too long for the text: with eight columns for the mnemonic, 300
    // characters are cut as long as VREX_TEXT_SIZE is at most 308. A larger size needs a longer
    // name here.
    std::string longname(300, 'x');
    // The differing last letter would show up if the end of the name were kept and some other part
    // dropped.
    longname.back() = 'y';
    // names borrows the characters of longname, which must therefore stay unchanged until the
    // decoding below is done.
    names[1] = longname.c_str();
    fixups[1] = 1;
    EXTDEFS = names;
    FIXUPS = fixups;
    const auto b = code("E8 00 00 00 00");
    int32_t n = 0;
    // exactly the documented room; a sanitizer build catches any overrun
    std::vector<char> rc(VREX_TEXT_SIZE);
    VREXSINGLE(b.data(), &n, 0, rc.data());
    const std::string text = rc.data();
    EXPECT_EQ(n, 5);
    // One character of the size is left for the terminating zero.
    EXPECT_EQ(text.size(), std::size_t(VREX_TEXT_SIZE - 1));
    EXPECT_EQ(text, "call    " + std::string(VREX_TEXT_SIZE - 1 - 8, 'x'));
}

// Every first and second byte, with every third byte pattern that matters:
// the decoder always makes progress, stays within its reach and its text
// within the result size; memory operands bracket, registers do not.
TEST_F(DecodeState, EveryOpcodeHasABoundedLengthAndText) {
    // Behind 0F the third byte is a ModRM byte, and these values cover its forms: 00 a plain
    // register address, 24 a SIB byte, 25 a direct address, 44 and 84 a SIB byte with a short or
    // full displacement, FF a register. Behind a one-byte opcode whose ModRM asks for a SIB byte
    // they serve as that byte, where 25 has base 5.
    const unsigned char tails[] = {0x00, 0x24, 0x25, 0x44, 0x84, 0xFF};
    // The state is not reset between the 3 * 256 * 256 * 6 = 1179648 decodings, so a 66 also
    // affects the one after it; the bounds have to hold at either width. EXTDEFS is unset after
    // SetUp, which keeps the calls numeric.
    for (eopsize mode : {m32, m16, modd}) {
        VREX_CONFIG(mode);
        for (unsigned first = 0; first < 256; ++first) {
            for (unsigned second = 0; second < 256; ++second) {
                for (unsigned char tail : tails) {
                    // Must hold at least VREX_INPUT_REACH bytes, or the decoder could read past
                    // the end. Filling it with the tail first leaves no byte uninitialized.
                    unsigned char b[16];
                    std::memset(b, tail, sizeof b);
                    b[0] = static_cast<unsigned char>(first);
                    b[1] = static_cast<unsigned char>(second);
                    int32_t n = 0;
                    const char *text = VREXWORK(b, &n, 0x1000);
                    // A caller that steps through code by the returned length would stay in place
                    // forever on 0. The checks are fatal, so one bad case ends the test instead of
                    // flooding the output.
                    ASSERT_GE(n, 1);
                    ASSERT_LE(n, VREX_INPUT_REACH);
                    ASSERT_LT(std::strlen(text), std::size_t(VREX_TEXT_SIZE));
                    // The mnemonic column alone is eight characters wide; "ret     " reaches
                    // exactly that, and undefined 0F codes fill the column with blanks.
                    ASSERT_GE(std::strlen(text), 8u);
                }
            }
        }
    }
}

} // namespace
