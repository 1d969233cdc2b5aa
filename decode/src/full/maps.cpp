// The opcode maps of the full decoder, laid out as the processor manuals lay
// out theirs: one row of eight opcodes a line.
#include <utility>

#include "fast.h"
#include "forms.h"

namespace vrex::full {

namespace {

// Every other builder ends here, so flags and field nibbles are derived from the operands in one
// place and can't disagree with them. The operands are first gathered into an array because
// derived_flags takes a reference to exactly three. For imul with o_Gv, o_Ev, o_Iv (opcode 69) the
// derived flags include f_modrm, f_fields and f_vsize, and fields is 3: one fk_v in the low
// nibble.
constexpr form make(name mn, name mn2, opnd a, opnd b, opnd c, uint32_t fl, uint8_t g) {
    const opnd op[3] = {a, b, c};
    return form{mn, mn2, {a, b, c}, derived_flags(op, fl), g, fields_of(a, b, c)};
}
// The flags come last, so a form with flags but fewer than three operands has to spell out o_none
// for the unused places. Only flags that can't be read off the operands belong in fl; make adds
// the others.
constexpr form F(std::string_view mn, opnd a = o_none, opnd b = o_none, opnd c = o_none, uint32_t fl = 0) {
    return make(mn, {}, a, b, c, fl, 0);
}
// Form with flags and no operands.
constexpr form N(std::string_view mn, uint32_t fl) { return make(mn, {}, o_none, o_none, o_none, fl, 0); }
// Mnemonic pair by operand or address size.
constexpr form P(std::string_view mn16, std::string_view mn32, uint32_t fl, opnd a = o_none) {
    // The 16-bit name goes to mn and the 32-bit name to mn2; fl has to carry f_alt_op32 or
    // f_alt_ad32, since that flag is what tells a reader to look at mn2 at all.
    return make(mn16, mn32, a, o_none, o_none, fl, 0);
}
// Group: the ModRM reg field picks the member; these operands unless the member has its own.
constexpr form G(uint8_t g, opnd a = o_none, opnd b = o_none, opnd c = o_none, uint32_t fl = 0) {
    // The empty mnemonic marks undefined bytes in an ordinary form, so a reader has to test
    // f_group before it looks at mn. A group given no operands, such as G(g_6), gets no f_modrm
    // from make; the ModRM byte is then implied by f_group alone.
    return make({}, {}, a, b, c, f_group | fl, g);
}
// Outside the set: its length comes from a ModRM part and the operands given.
constexpr form X(opnd a = o_none, uint32_t fl = f_modrm) { return make({}, {}, a, o_none, o_none, f_other | fl, 0); }
// Outside the set, no ModRM.
constexpr form X0() { return make({}, {}, o_none, o_none, o_none, f_other, 0); }
// Undefined.
constexpr form U() { return form{}; }

// Short names keep eight opcodes to a row readable in the tables below.
constexpr uint32_t nd = f_sfx_nondef;
constexpr uint32_t lk = f_lockable;
// Group member that may take lock.
constexpr form L(std::string_view mn) { return N(mn, f_lockable); }

} // namespace

// Group numbers.
enum : uint8_t {
    // These numbers index group_map, so their order must match its rows. Each group used with
    // f_split must also be followed directly by its register-form group, because the lookup takes
    // group + 1: g_7 then g_7r, g_9 then g_9r, g_11b then g_11br, g_11v then g_11vr. Inserting a
    // number between such a pair would select the wrong members for mod 3.
    g_1, g_2, g_3b, g_3v, g_4, g_5, g_1a, g_11b, g_11br, g_11v, g_11vr,
    g_6, g_7, g_7r, g_8, g_9, g_9r,
};

// Prefix bytes (26 2e 36 3e 64 65 66 67 f0 f2 f3) are taken before the map is read;
// their entries are never used.
constexpr form onebyte_map[256] = {
    /* 00 */ F("add", o_Eb, o_Gb, o_none, lk), F("add", o_Ev, o_Gv, o_none, lk), F("add", o_Gb, o_Eb), F("add", o_Gv, o_Ev),
             F("add", o_AL, o_Ib), F("add", o_eAX, o_Iv), F("push", o_ES, o_none, o_none, nd), F("pop", o_ES, o_none, o_none, nd),
    /* 08 */ F("or", o_Eb, o_Gb, o_none, lk), F("or", o_Ev, o_Gv, o_none, lk), F("or", o_Gb, o_Eb), F("or", o_Gv, o_Ev),
             F("or", o_AL, o_Ib), F("or", o_eAX, o_Iv), F("push", o_CS, o_none, o_none, nd), U(),
    /* 10 */ F("adc", o_Eb, o_Gb, o_none, lk), F("adc", o_Ev, o_Gv, o_none, lk), F("adc", o_Gb, o_Eb), F("adc", o_Gv, o_Ev),
             F("adc", o_AL, o_Ib), F("adc", o_eAX, o_Iv), F("push", o_SS, o_none, o_none, nd), F("pop", o_SS, o_none, o_none, nd),
    /* 18 */ F("sbb", o_Eb, o_Gb, o_none, lk), F("sbb", o_Ev, o_Gv, o_none, lk), F("sbb", o_Gb, o_Eb), F("sbb", o_Gv, o_Ev),
             F("sbb", o_AL, o_Ib), F("sbb", o_eAX, o_Iv), F("push", o_DS, o_none, o_none, nd), F("pop", o_DS, o_none, o_none, nd),
    /* 20 */ F("and", o_Eb, o_Gb, o_none, lk), F("and", o_Ev, o_Gv, o_none, lk), F("and", o_Gb, o_Eb), F("and", o_Gv, o_Ev),
             F("and", o_AL, o_Ib), F("and", o_eAX, o_Iv), U(), F("daa"),
    /* 28 */ F("sub", o_Eb, o_Gb, o_none, lk), F("sub", o_Ev, o_Gv, o_none, lk), F("sub", o_Gb, o_Eb), F("sub", o_Gv, o_Ev),
             F("sub", o_AL, o_Ib), F("sub", o_eAX, o_Iv), U(), F("das"),
    /* 30 */ F("xor", o_Eb, o_Gb, o_none, lk), F("xor", o_Ev, o_Gv, o_none, lk), F("xor", o_Gb, o_Eb), F("xor", o_Gv, o_Ev),
             F("xor", o_AL, o_Ib), F("xor", o_eAX, o_Iv), U(), F("aaa"),
    /* 38 */ F("cmp", o_Eb, o_Gb), F("cmp", o_Ev, o_Gv), F("cmp", o_Gb, o_Eb), F("cmp", o_Gv, o_Ev),
             F("cmp", o_AL, o_Ib), F("cmp", o_eAX, o_Iv), U(), F("aas"),
    /* 40 */ F("inc", o_Zv), F("inc", o_Zv), F("inc", o_Zv), F("inc", o_Zv),
             F("inc", o_Zv), F("inc", o_Zv), F("inc", o_Zv), F("inc", o_Zv),
    /* 48 */ F("dec", o_Zv), F("dec", o_Zv), F("dec", o_Zv), F("dec", o_Zv),
             F("dec", o_Zv), F("dec", o_Zv), F("dec", o_Zv), F("dec", o_Zv),
    /* 50 */ F("push", o_Zv), F("push", o_Zv), F("push", o_Zv), F("push", o_Zv),
             F("push", o_Zv), F("push", o_Zv), F("push", o_Zv), F("push", o_Zv),
    /* 58 */ F("pop", o_Zv), F("pop", o_Zv), F("pop", o_Zv), F("pop", o_Zv),
             F("pop", o_Zv), F("pop", o_Zv), F("pop", o_Zv), F("pop", o_Zv),
    /* 60 */ N("pusha", nd), N("popa", nd), F("bound", o_Gv, o_Ma), F("arpl", o_Ew, o_Gw),
             U(), U(), U(), U(),
    /* 68 */ F("push", o_Iv, o_none, o_none, nd), F("imul", o_Gv, o_Ev, o_Iv),
             F("push", o_Ibs, o_none, o_none, nd), F("imul", o_Gv, o_Ev, o_Ibs),
             F("ins", o_Yb, o_DX, o_none, f_rep), F("ins", o_Yv, o_DX, o_none, f_rep),
             F("outs", o_DX, o_Xb, o_none, f_rep), F("outs", o_DX, o_Xv, o_none, f_rep),
    /* 70 */ F("jo", o_Jb, o_none, o_none, f_bnd), F("jno", o_Jb, o_none, o_none, f_bnd), F("jb", o_Jb, o_none, o_none, f_bnd), F("jae", o_Jb, o_none, o_none, f_bnd),
             F("je", o_Jb, o_none, o_none, f_bnd), F("jne", o_Jb, o_none, o_none, f_bnd), F("jbe", o_Jb, o_none, o_none, f_bnd), F("ja", o_Jb, o_none, o_none, f_bnd),
    /* 78 */ F("js", o_Jb, o_none, o_none, f_bnd), F("jns", o_Jb, o_none, o_none, f_bnd), F("jp", o_Jb, o_none, o_none, f_bnd), F("jnp", o_Jb, o_none, o_none, f_bnd),
             F("jl", o_Jb, o_none, o_none, f_bnd), F("jge", o_Jb, o_none, o_none, f_bnd), F("jle", o_Jb, o_none, o_none, f_bnd), F("jg", o_Jb, o_none, o_none, f_bnd),
    /* 80 */ G(g_1, o_Eb, o_Ib), G(g_1, o_Ev, o_Iv), G(g_1, o_Eb, o_Ib), G(g_1, o_Ev, o_Ibs),
             F("test", o_Eb, o_Gb), F("test", o_Ev, o_Gv), F("xchg", o_Eb, o_Gb, o_none, lk), F("xchg", o_Ev, o_Gv, o_none, lk),
    /* 88 */ F("mov", o_Eb, o_Gb, o_none, f_hle_mov), F("mov", o_Ev, o_Gv, o_none, f_hle_mov), F("mov", o_Gb, o_Eb), F("mov", o_Gv, o_Ev),
             F("mov", o_Evw, o_Sw), F("lea", o_Gv, o_M), F("mov", o_Sw, o_Evw), G(g_1a, o_Ev),
    /* 90 */ F("xchg", o_Zv, o_eAX, o_none, f_nop), F("xchg", o_Zv, o_eAX), F("xchg", o_Zv, o_eAX), F("xchg", o_Zv, o_eAX),
             F("xchg", o_Zv, o_eAX), F("xchg", o_Zv, o_eAX), F("xchg", o_Zv, o_eAX), F("xchg", o_Zv, o_eAX),
    /* 98 */ P("cbw", "cwde", f_alt_op32), P("cwd", "cdq", f_alt_op32), F("call", o_Ap), N("fwait", f_fwait),
             N("pushf", nd), N("popf", nd), F("sahf"), F("lahf"),
    /* a0 */ F("mov", o_AL, o_Ob), F("mov", o_eAX, o_Ov), F("mov", o_Ob, o_AL), F("mov", o_Ov, o_eAX),
             F("movs", o_Yb, o_Xb, o_none, f_rep), F("movs", o_Yv, o_Xv, o_none, f_rep),
             F("cmps", o_Xb, o_Yb), F("cmps", o_Xv, o_Yv),
    /* a8 */ F("test", o_AL, o_Ib), F("test", o_eAX, o_Iv),
             F("stos", o_Yb, o_AL, o_none, f_rep), F("stos", o_Yv, o_eAX, o_none, f_rep),
             F("lods", o_AL, o_Xb, o_none, f_rep), F("lods", o_eAX, o_Xv, o_none, f_rep),
             F("scas", o_AL, o_Yb), F("scas", o_eAX, o_Yv),
    /* b0 */ F("mov", o_Zb, o_Ib), F("mov", o_Zb, o_Ib), F("mov", o_Zb, o_Ib), F("mov", o_Zb, o_Ib),
             F("mov", o_Zb, o_Ib), F("mov", o_Zb, o_Ib), F("mov", o_Zb, o_Ib), F("mov", o_Zb, o_Ib),
    /* b8 */ F("mov", o_Zv, o_Iv), F("mov", o_Zv, o_Iv), F("mov", o_Zv, o_Iv), F("mov", o_Zv, o_Iv),
             F("mov", o_Zv, o_Iv), F("mov", o_Zv, o_Iv), F("mov", o_Zv, o_Iv), F("mov", o_Zv, o_Iv),
    /* c0 */ G(g_2, o_Eb, o_Ib), G(g_2, o_Ev, o_Ib), F("ret", o_Iw, o_none, o_none, nd | f_bnd), N("ret", nd | f_bnd),
             F("les", o_Gv, o_Mp), F("lds", o_Gv, o_Mp), G(g_11b, o_Eb, o_Ib, o_none, f_split), G(g_11v, o_Ev, o_Iv, o_none, f_split),
    /* c8 */ F("enter", o_Iw, o_Ib, o_none, nd), N("leave", nd), F("retf", o_Iw, o_none, o_none, nd), N("retf", nd),
             F("int3"), F("int", o_Ib), F("into"), N("iret", nd),
    /* d0 */ G(g_2, o_Eb, o_1), G(g_2, o_Ev, o_1), G(g_2, o_Eb, o_CL), G(g_2, o_Ev, o_CL),
             F("aam", o_Ib), F("aad", o_Ib), U(), F("xlat", o_XL),
    // d8..df: the x87 maps
    /* d8 */ U(), U(), U(), U(), U(), U(), U(), U(),
    /* e0 */ F("loopne", o_Jb), F("loope", o_Jb), F("loop", o_Jb), P("jcxz", "jecxz", f_alt_ad32, o_Jb),
             F("in", o_AL, o_Ib), F("in", o_eAX, o_Ib), F("out", o_Ib, o_AL), F("out", o_Ib, o_eAX),
    /* e8 */ F("call", o_Jv, o_none, o_none, nd | f_bnd), F("jmp", o_Jv, o_none, o_none, nd | f_bnd), F("jmp", o_Ap),
             F("jmp", o_Jb, o_none, o_none, f_bnd),
             F("in", o_AL, o_DX), F("in", o_eAX, o_DX), F("out", o_DX, o_AL), F("out", o_DX, o_eAX),
    /* f0 */ U(), F("int1"), U(), U(), F("hlt"), F("cmc"), G(g_3b, o_Eb), G(g_3v, o_Ev),
    /* f8 */ F("clc"), F("stc"), F("cli"), F("sti"), F("cld"), F("std"), G(g_4, o_Eb), G(g_5, o_Ev),
};

// After 0f.
constexpr form twobyte_map[256] = {
    /* 00 */ G(g_6), G(g_7, o_none, o_none, o_none, f_split), F("lar", o_Gv, o_Evw), F("lsl", o_Gv, o_Evw),
             U(), X0(), F("clts"), X0(),
    /* 08 */ F("invd"), F("wbinvd", o_none, o_none, o_none, f_f3_other), U(), F("ud2"), U(), X(), X0(), X(o_Ib),
    /* 10 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* 18 */ X(), X(), X(), X(), X(), X(), X(), F("nop", o_Ev),
    /* 20 */ F("mov", o_Rd, o_Cd, o_none, f_lock_other), F("mov", o_Rd, o_Dd),
             F("mov", o_Cd, o_Rd, o_none, f_lock_other), F("mov", o_Dd, o_Rd),
             F("mov", o_Rd, o_Td), U(), F("mov", o_Td, o_Rd), U(),
    /* 28 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* 30 */ F("wrmsr"), F("rdtsc"), F("rdmsr"), F("rdpmc"), F("sysenter"), F("sysexit"), U(), X0(),
    /* 38 */ N({}, f_other | f_esc3 | f_modrm), U(), X(o_Ib, f_esc3 | f_modrm), U(), U(), U(), U(), U(),
    /* 40 */ F("cmovo", o_Gv, o_Ev), F("cmovno", o_Gv, o_Ev), F("cmovb", o_Gv, o_Ev), F("cmovae", o_Gv, o_Ev),
             F("cmove", o_Gv, o_Ev), F("cmovne", o_Gv, o_Ev), F("cmovbe", o_Gv, o_Ev), F("cmova", o_Gv, o_Ev),
    /* 48 */ F("cmovs", o_Gv, o_Ev), F("cmovns", o_Gv, o_Ev), F("cmovp", o_Gv, o_Ev), F("cmovnp", o_Gv, o_Ev),
             F("cmovl", o_Gv, o_Ev), F("cmovge", o_Gv, o_Ev), F("cmovle", o_Gv, o_Ev), F("cmovg", o_Gv, o_Ev),
    /* 50 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* 58 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* 60 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* 68 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* 70 */ X(o_Ib), X(o_Ib), X(o_Ib), X(o_Ib), X(), X(), X(), X0(),
    /* 78 */ X(o_none, f_modrm | f_two_imm), X(), U(), U(), X(), X(), X(), X(),
    /* 80 */ F("jo", o_Jv, o_none, o_none, f_bnd), F("jno", o_Jv, o_none, o_none, f_bnd), F("jb", o_Jv, o_none, o_none, f_bnd), F("jae", o_Jv, o_none, o_none, f_bnd),
             F("je", o_Jv, o_none, o_none, f_bnd), F("jne", o_Jv, o_none, o_none, f_bnd), F("jbe", o_Jv, o_none, o_none, f_bnd), F("ja", o_Jv, o_none, o_none, f_bnd),
    /* 88 */ F("js", o_Jv, o_none, o_none, f_bnd), F("jns", o_Jv, o_none, o_none, f_bnd), F("jp", o_Jv, o_none, o_none, f_bnd), F("jnp", o_Jv, o_none, o_none, f_bnd),
             F("jl", o_Jv, o_none, o_none, f_bnd), F("jge", o_Jv, o_none, o_none, f_bnd), F("jle", o_Jv, o_none, o_none, f_bnd), F("jg", o_Jv, o_none, o_none, f_bnd),
    /* 90 */ F("seto", o_Eb), F("setno", o_Eb), F("setb", o_Eb), F("setae", o_Eb),
             F("sete", o_Eb), F("setne", o_Eb), F("setbe", o_Eb), F("seta", o_Eb),
    /* 98 */ F("sets", o_Eb), F("setns", o_Eb), F("setp", o_Eb), F("setnp", o_Eb),
             F("setl", o_Eb), F("setge", o_Eb), F("setle", o_Eb), F("setg", o_Eb),
    /* a0 */ F("push", o_FS, o_none, o_none, nd), F("pop", o_FS, o_none, o_none, nd), F("cpuid"), F("bt", o_Ev, o_Gv),
             F("shld", o_Ev, o_Gv, o_Ib), F("shld", o_Ev, o_Gv, o_CL), X(), X(),
    /* a8 */ F("push", o_GS, o_none, o_none, nd), F("pop", o_GS, o_none, o_none, nd), F("rsm"), F("bts", o_Ev, o_Gv, o_none, lk),
             F("shrd", o_Ev, o_Gv, o_Ib), F("shrd", o_Ev, o_Gv, o_CL), X(), F("imul", o_Gv, o_Ev),
    /* b0 */ F("cmpxchg", o_Eb, o_Gb, o_none, lk), F("cmpxchg", o_Ev, o_Gv, o_none, lk), F("lss", o_Gv, o_Mp), F("btr", o_Ev, o_Gv, o_none, lk),
             F("lfs", o_Gv, o_Mp), F("lgs", o_Gv, o_Mp), F("movzx", o_Gv, o_Eb), F("movzx", o_Gv, o_Ew),
    /* b8 */ X(), X(), G(g_8, o_Ev, o_Ib), F("btc", o_Ev, o_Gv, o_none, lk),
             F("bsf", o_Gv, o_Ev, o_none, f_f3_other), F("bsr", o_Gv, o_Ev, o_none, f_f3_other), F("movsx", o_Gv, o_Eb), F("movsx", o_Gv, o_Ew),
    /* c0 */ F("xadd", o_Eb, o_Gb, o_none, lk), F("xadd", o_Ev, o_Gv, o_none, lk), X(o_Ib), X(), X(o_Ib), X(o_Ib), X(o_Ib), G(g_9, o_none, o_none, o_none, f_split),
    /* c8 */ F("bswap", o_Zv), F("bswap", o_Zv), F("bswap", o_Zv), F("bswap", o_Zv),
             F("bswap", o_Zv), F("bswap", o_Zv), F("bswap", o_Zv), F("bswap", o_Zv),
    /* d0 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* d8 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* e0 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* e8 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* f0 */ X(), X(), X(), X(), X(), X(), X(), X(),
    /* f8 */ X(), X(), X(), X(), X(), X(), X(), X(),
};

// Members by ModRM reg field. A member without operands takes those of its
// opcode's form.
constexpr form group_map[][8] = {
    /* g_1 */   {L("add"), L("or"), L("adc"), L("sbb"), L("and"), L("sub"), L("xor"), F("cmp")},
    /* g_2 */   {F("rol"), F("ror"), F("rcl"), F("rcr"), F("shl"), F("shr"), F("shl"), F("sar")},
    /* g_3b */  {F("test", o_Eb, o_Ib), F("test", o_Eb, o_Ib), L("not"), L("neg"),
                 F("mul"), F("imul"), F("div"), F("idiv")},
    /* g_3v */  {F("test", o_Ev, o_Iv), F("test", o_Ev, o_Iv), L("not"), L("neg"),
                 F("mul"), F("imul"), F("div"), F("idiv")},
    /* g_4 */   {L("inc"), L("dec"), U(), U(), U(), U(), U(), U()},
    /* g_5 */   {L("inc"), L("dec"), N("call", f_bnd), F("call", o_Mp), N("jmp", f_bnd), F("jmp", o_Mp), F("push"), U()},
    /* g_1a */  {F("pop"), U(), U(), U(), U(), U(), U(), U()},
    /* g_11b */ {N("mov", f_hle_mov), U(), U(), U(), U(), U(), U(), U()},
    /* g_11br */ {F("mov"), U(), U(), U(), U(), U(), U(), X(o_Ib, 0)},
    /* g_11v */ {N("mov", f_hle_mov), U(), U(), U(), U(), U(), U(), U()},
    /* g_11vr */ {F("mov"), U(), U(), U(), U(), U(), U(), X(o_Jv, 0)},
    /* g_6 */   {F("sldt", o_Evw), F("str", o_Evw), F("lldt", o_Ew), F("ltr", o_Ew),
                 F("verr", o_Ew), F("verw", o_Ew), U(), U()},
    /* g_7 */   {F("sgdt", o_M, o_none, o_none, f_sfx_always), F("sidt", o_M, o_none, o_none, f_sfx_always),
                 F("lgdt", o_M, o_none, o_none, f_sfx_always), F("lidt", o_M, o_none, o_none, f_sfx_always),
                 F("smsw", o_Evw), X0(), F("lmsw", o_Ew), F("invlpg", o_Mb)},
    // 0f 01 with a register operand: the later system instructions
    /* g_7r */  {X0(), X0(), X0(), X0(), F("smsw", o_Evw), X0(), F("lmsw", o_Ew), X0()},
    /* g_8 */   {U(), U(), U(), U(), F("bt"), L("bts"), L("btr"), L("btc")},
    /* g_9 */   {X0(), F("cmpxchg8b", o_Mq, o_none, o_none, lk), U(), X0(), X0(), X0(), X0(), X0()},
    /* g_9r */  {U(), U(), U(), U(), U(), U(), X0(), X0()},
};

// x87 memory forms, by escape and reg field.
constinit const form x87_mem_map[8][8] = {
    /* d8 */ {F("fadd", o_Md), F("fmul", o_Md), F("fcom", o_Md), F("fcomp", o_Md),
              F("fsub", o_Md), F("fsubr", o_Md), F("fdiv", o_Md), F("fdivr", o_Md)},
    /* d9 */ {F("fld", o_Md), U(), F("fst", o_Md), F("fstp", o_Md),
              F("fldenv", o_M, o_none, o_none, nd), F("fldcw", o_Mw), F("fnstenv", o_M, o_none, o_none, nd | f_nowait), F("fnstcw", o_Mw, o_none, o_none, f_nowait)},
    /* da */ {F("fiadd", o_Md), F("fimul", o_Md), F("ficom", o_Md), F("ficomp", o_Md),
              F("fisub", o_Md), F("fisubr", o_Md), F("fidiv", o_Md), F("fidivr", o_Md)},
    /* db */ {F("fild", o_Md), X0(), F("fist", o_Md), F("fistp", o_Md),
              U(), F("fld", o_Mt), U(), F("fstp", o_Mt)},
    /* dc */ {F("fadd", o_Mq), F("fmul", o_Mq), F("fcom", o_Mq), F("fcomp", o_Mq),
              F("fsub", o_Mq), F("fsubr", o_Mq), F("fdiv", o_Mq), F("fdivr", o_Mq)},
    /* dd */ {F("fld", o_Mq), X0(), F("fst", o_Mq), F("fstp", o_Mq),
              F("frstor", o_M, o_none, o_none, nd), U(), F("fnsave", o_M, o_none, o_none, nd | f_nowait), F("fnstsw", o_Mw, o_none, o_none, f_nowait)},
    /* de */ {F("fiadd", o_Mw), F("fimul", o_Mw), F("ficom", o_Mw), F("ficomp", o_Mw),
              F("fisub", o_Mw), F("fisubr", o_Mw), F("fidiv", o_Mw), F("fidivr", o_Mw)},
    /* df */ {F("fild", o_Mw), X0(), F("fist", o_Mw), F("fistp", o_Mw),
              F("fbld", o_Mt), F("fild", o_Mq), F("fbstp", o_Mt), F("fistp", o_Mq)},
};

// x87 register forms, by escape and reg field; the r/m field is the stack
// register. Rows of x87_single_row pick one instruction per r/m value instead.
constinit const form x87_reg_map[8][8] = {
    /* d8 */ {F("fadd", o_ST0, o_STi), F("fmul", o_ST0, o_STi), F("fcom", o_STi), F("fcomp", o_STi),
              F("fsub", o_ST0, o_STi), F("fsubr", o_ST0, o_STi), F("fdiv", o_ST0, o_STi), F("fdivr", o_ST0, o_STi)},
    /* d9 */ {F("fld", o_STi), F("fxch", o_STi), U(), U(), U(), U(), U(), U()},
    /* da */ {F("fcmovb", o_ST0, o_STi), F("fcmove", o_ST0, o_STi), F("fcmovbe", o_ST0, o_STi), F("fcmovu", o_ST0, o_STi),
              U(), U(), U(), U()},
    /* db */ {F("fcmovnb", o_ST0, o_STi), F("fcmovne", o_ST0, o_STi), F("fcmovnbe", o_ST0, o_STi), F("fcmovnu", o_ST0, o_STi),
              U(), F("fucomi", o_ST0, o_STi), F("fcomi", o_ST0, o_STi), U()},
    /* dc */ {F("fadd", o_STi, o_ST0), F("fmul", o_STi, o_ST0), U(), U(),
              F("fsubr", o_STi, o_ST0), F("fsub", o_STi, o_ST0), F("fdivr", o_STi, o_ST0), F("fdiv", o_STi, o_ST0)},
    /* dd */ {F("ffree", o_STi), U(), F("fst", o_STi), F("fstp", o_STi), F("fucom", o_STi), F("fucomp", o_STi), U(), U()},
    /* de */ {F("faddp", o_STi, o_ST0), F("fmulp", o_STi, o_ST0), U(), U(),
              F("fsubrp", o_STi, o_ST0), F("fsubp", o_STi, o_ST0), F("fdivrp", o_STi, o_ST0), F("fdivp", o_STi, o_ST0)},
    /* df */ {F("ffreep", o_STi), U(), U(), U(), U(), F("fucomip", o_ST0, o_STi), F("fcomip", o_ST0, o_STi), U()},
};

// Trace of d9 e0: the ModRM byte e0 is mod 3, reg 4, r/m 0. Row d9, column 4 holds 2, and
// x87_single_map[2][0] is fchs. A 0 leaves the choice to x87_reg_map, so a nonzero entry here must
// sit where that map has U(), or its form there would be hidden.
constinit const uint8_t x87_single_row[8][8] = {
    /* d8 */ {0, 0, 0, 0, 0, 0, 0, 0},
    /* d9 */ {0, 0, 1, 0, 2, 3, 4, 5},
    /* da */ {0, 0, 0, 0, 0, 6, 0, 0},
    /* db */ {0, 0, 0, 0, 7, 0, 0, 0},
    /* dc */ {0, 0, 0, 0, 0, 0, 0, 0},
    /* dd */ {0, 0, 0, 0, 0, 0, 0, 0},
    /* de */ {0, 0, 0, 8, 0, 0, 0, 0},
    /* df */ {0, 0, 0, 0, 9, 0, 0, 0},
};

// The row order is fixed by the indexes in x87_single_row; a new row goes at the end unless those
// are renumbered. Row 0 is a filler of undefined forms, which frees index 0 to mean that no row
// applies. The row labels give the ModRM byte for r/m 0, and the column adds to it: d9 e8 plus 5
// is d9 ed, fldln2.
constinit const form x87_single_map[][8] = {
    /* 0, none */ {U(), U(), U(), U(), U(), U(), U(), U()},
    /* d9 d0 */ {F("fnop"), U(), U(), U(), U(), U(), U(), U()},
    /* d9 e0 */ {F("fchs"), F("fabs"), U(), U(), F("ftst"), F("fxam"), U(), U()},
    /* d9 e8 */ {F("fld1"), F("fldl2t"), F("fldl2e"), F("fldpi"), F("fldlg2"), F("fldln2"), F("fldz"), U()},
    /* d9 f0 */ {F("f2xm1"), F("fyl2x"), F("fptan"), F("fpatan"), F("fxtract"), F("fprem1"), F("fdecstp"), F("fincstp")},
    /* d9 f8 */ {F("fprem"), F("fyl2xp1"), F("fsqrt"), F("fsincos"), F("frndint"), F("fscale"), F("fsin"), F("fcos")},
    /* da e8 */ {U(), F("fucompp"), U(), U(), U(), U(), U(), U()},
    /* db e0 */ {X0(), X0(), N("fnclex", f_nowait), N("fninit", f_nowait), X0(), X0(), U(), U()},
    /* de d8 */ {U(), F("fcompp"), U(), U(), U(), U(), U(), U()},
    /* df e0 */ {F("fnstsw", o_AX, o_none, o_none, f_nowait), U(), U(), U(), U(), U(), U(), U()},
};

namespace {

// The fast path's templates, worked out from the maps above for code without
// prefixes in 32-bit code: operand size and address size 32 bits, no
// segment, no suffix.

constexpr std::string_view reg8_name[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
// Ordered by the processor's register number, so the low three bits of an opcode index it
// directly: 53 is push with 53 & 7 = 3, which gives ebx.
constexpr std::string_view reg32_name[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
// The order must follow o_ES to o_GS in the operand enum, because fixed_text indexes by the
// distance from o_ES.
constexpr std::string_view sreg_name[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

// Text of an operand that does not depend on the bytes after the opcode.
constexpr std::string_view fixed_text(opnd k, uint8_t opcode) {
    // An empty result is a signal, not an error: fast_of takes it to mean that the operand depends
    // on later bytes and turns to variable_of. A new fixed operand kind missing here would end up
    // there as fv_none and send its form to the general decoder.
    switch (k) {
    case o_1: return "1";
    case o_AL: return "al";
    case o_CL: return "cl";
    case o_DX: return "dx";
    case o_AX: return "ax";
    // The general name depends on operand size, but these templates are for 32-bit operands only,
    // so the full register name can be written in advance.
    case o_eAX: return "eax";
    case o_ES: case o_CS: case o_SS: case o_DS: case o_FS: case o_GS: return sreg_name[k - o_ES];
    case o_Zb: return reg8_name[opcode & 7];
    case o_Zv: return reg32_name[opcode & 7];
    default: return {};
    }
}

// Operand-size kinds collapse into their 32-bit variants here. Kinds without a fast counterpart,
// such as o_Mp, o_Ma, o_Ap and the x87 stack registers, give fv_none, which makes fast_of leave
// the whole form to the general decoder.
constexpr fast_operand variable_of(opnd k) {
    switch (k) {
    case o_Eb: return fv_Eb;
    case o_Ew: return fv_Ew;
    case o_Ed: case o_Ev: return fv_Ed;
    case o_M: return fv_M;
    case o_Mb: return fv_Mb;
    case o_Mw: return fv_Mw;
    case o_Md: return fv_Md;
    case o_Mq: return fv_Mq;
    case o_Mt: return fv_Mt;
    case o_Gb: return fv_Gb;
    case o_Gw: return fv_Gw;
    case o_Gv: return fv_Gd;
    case o_Ib: return fv_Ib;
    case o_Iw: return fv_Iw;
    case o_Iv: return fv_Id;
    case o_Ibs: return fv_Ibs;
    case o_Jb: return fv_Jb;
    case o_Jv: return fv_Jd;
    // Both direct-address kinds share one variant: the address is 32 bits wide in either case, and
    // the data width already shows in the al or eax written as the other operand.
    case o_Ob: case o_Ov: return fv_O;
    default: return fv_none;
    }
}

// Forms the general decoder keeps: placeholders, segment registers (a seventh
// is a placeholder), fwait, three-byte maps, control registers, strings, the
// sizes of Evw, undefined register forms and suffixes even in 32-bit code.
constexpr uint32_t k_fast_slow = f_other | f_sreg | f_fwait | f_esc3 | f_two_imm | f_rd | f_string_src |
                                 f_string_dst | f_evw | f_regonly | f_sfx_always | f_group;

// Register tables and size words of the fast operands (writer.h's order).
constexpr uint8_t regs_of(fast_operand v) {
    // 0 selects the byte registers, 1 the word and 2 the doubleword registers. Memory-only kinds
    // also fall through to 2; fast_of marks those with memonly.
    return v == fv_Eb || v == fv_Gb ? 0 : v == fv_Ew || v == fv_Gw ? 1 : 2;
}
// 0 stands for no size word, which is what lea's fv_M needs. The register and memory forms of one
// width share a number, so an r/m operand gets its word from the same table either way.
constexpr uint8_t size_word_of(fast_operand v) {
    switch (v) {
    case fv_Eb: case fv_Mb: return 1;
    case fv_Ew: case fv_Mw: return 2;
    case fv_Ed: case fv_Md: return 3;
    case fv_Mq: return 4;
    case fv_Mt: return 5;
    default: return 0;
    }
}

// Builds the ready-made text and layout for one opcode. The constant text is cut into a head and
// tails at each operand that has to be read from the bytes, and the letters of those operands
// select the shape. Operands and flags are passed apart from f because a group member may take
// them from its opcode's form. The kind stays fk_slow until a shape matches, so each early return
// hands the form to the general decoder.
constexpr fast_form fast_of(const form &f, const opnd (&op_in)[3], uint32_t flags, uint8_t opcode) {
    fast_form r{};
    r.kind = fk_slow;
    // A value above 15 means the second nibble is in use. For enter, o_Iw and o_Ib pack to 2 | 1
    // << 4 = 18, more than the single immediate a fast_form can describe. A far pointer packs to 4
    // and passes this test; it is turned away further down, when variable_of returns fv_none for
    // o_Ap.
    if (f.mn.empty() || (flags & k_fast_slow) || fields_of(op_in[0], op_in[1], op_in[2]) > 15) {
        return r; // undefined, not for the fast path, or two fields (enter, far pointers)
    }
    // With 32-bit operands and addresses assumed, a pair always resolves to its second name: 98
    // becomes cwde, 99 cdq and e3 jecxz. A prefix that changes either size must therefore keep an
    // instruction away from these templates.
    const name nop("nop");
    const name &mn = (flags & f_nop) ? nop : (flags & (f_alt_op32 | f_alt_ad32)) ? f.mn2 : f.mn;
    opnd op[3] = {op_in[0], op_in[1], op_in[2]};
    // Opcode 90 is listed as xchg of o_Zv and o_eAX, which would come out as an exchange of eax
    // with itself. Dropping both operands leaves an empty pattern, so it becomes plain text.
    if (flags & f_nop) {
        op[0] = op[1] = o_none; // 90 without prefixes
    }
    // Scratch space for the piece being built. Nothing checks n while writing, but the tables are
    // computed at compile time, where a write past the end is a compile error.
    char piece[24] = {};
    std::size_t n = 0;
    for (std::size_t i = 0; i < mn.n; ++i) {
        piece[n++] = mn.s[i];
    }
    // Taken before the padding below, so it counts the letters of the mnemonic only.
    r.mnemonic_length = mn.n;
    // Operands start in column 7 for mnemonics of up to six letters: add becomes three letters and
    // four spaces. A longer one such as cmpxchg skips the loop and gets just the single space.
    // Without operands no padding is added, so the head ends with the mnemonic.
    if (op[0] != o_none) {
        while (n < 6) {
            piece[n++] = ' ';
        }
        piece[n++] = ' ';
    }
    // The pieces: the head, then behind each operand of the bytes its tail.
    unsigned pieces = 0;
    // Stores the current piece as the head on the first call and as the next tail on later ones,
    // then starts an empty piece. When the text doesn't fit it returns false before changing
    // anything, and the caller must give up on the template.
    auto close = [&]() {
        char *to = pieces == 0 ? r.head : r.tail[pieces - 1];
        const std::size_t room = pieces == 0 ? sizeof r.head : sizeof r.tail[0];
        if (n > room) {
            return false;
        }
        // The whole room is filled, with spaces after the text, so its contents are defined beyond
        // the recorded length.
        for (std::size_t i = 0; i < room; ++i) {
            to[i] = i < n ? piece[i] : ' ';
        }
        (pieces == 0 ? r.head_length : r.tail_length[pieces - 1]) = static_cast<uint8_t>(n);
        // The old characters stay in piece; resetting n is enough, since only the first n are ever
        // copied out.
        n = 0;
        ++pieces;
        return true;
    };
    // Room for one letter per operand and a terminating zero. The zeros set here keep the string
    // terminated after each letter added.
    char pattern[4] = {};
    // The first o_none ends the list, so a form's operands must fill the array from the front
    // without gaps.
    for (std::size_t i = 0; i < 3 && op[i] != o_none; ++i) {
        // The comma joins whichever piece is open: the head if only fixed operands came before,
        // otherwise the tail of the last variable operand. Opcode 05 gives the head "add    eax,"
        // with an immediate after it, while 01 gives the head "add    ", then a tail "," between
        // its two operands.
        if (i != 0) {
            piece[n++] = ',';
        }
        // Fixed text is merged into the open piece and adds no letter to the pattern. So d3 /4,
        // shl with o_Ev and o_CL, has the pattern "E" and the tail ",cl", and needs no shape of
        // its own.
        if (const std::string_view t = fixed_text(op[i], opcode); !t.empty()) {
            for (char c : t) {
                piece[n++] = c;
            }
            continue;
        }
        const fast_operand v = variable_of(op[i]);
        // The test for fv_none comes first so that an unsupported operand doesn't close a piece.
        // On return r may already hold a head and other fields, but its kind is still fk_slow, and
        // that is what counts.
        if (v == fv_none || !close()) {
            return r;
        }
        char letter = 0;
        // These range tests rely on the order of fast_operand: the r/m kinds run from fv_Eb to
        // fv_Mt with the memory-only ones from fv_M on, and the reg kinds from fv_Gb to fv_Gd. A
        // new value has to be placed inside its own range.
        if (v >= fv_Eb && v <= fv_Mt) {
            letter = 'E';
            r.rm_regs = regs_of(v);
            r.rm_word = size_word_of(v);
            r.memonly = v >= fv_M ? 1 : 0;
        } else if (v >= fv_Gb && v <= fv_Gd) {
            letter = 'G';
            r.g_regs = regs_of(v);
        } else if (v == fv_O) {
            letter = 'O';
        } else {
            // Only immediates and branches remain at this point. They get different letters,
            // although both are read as trailing bytes, because they select different shapes.
            letter = v == fv_Jb || v == fv_Jd ? 'J' : 'I';
            // One byte for fv_Ib, fv_Ibs and fv_Jb, two for fv_Iw; what is left is fv_Id and fv_Jd
            // with four. There is one such size per form, which is why forms with two fields were
            // refused at the top.
            r.imm_size = v == fv_Ib || v == fv_Ibs || v == fv_Jb ? 1 : v == fv_Iw ? 2 : 4;
            // Branch distances are signed at either size; among the immediates only the
            // sign-extended byte is.
            r.imm_signed = v == fv_Ibs || v == fv_Jb || v == fv_Jd ? 1 : 0;
        }
        // The length of the string so far is the index of the next free place: with "E" already
        // stored, the size is 1 and 'G' goes to pattern[1].
        pattern[std::string_view(pattern).size()] = letter;
    }
    // Closes what is still open: the head if no operand was variable, otherwise the tail behind
    // the last one, which may be empty. Skipping it would lose text such as the ",cl" of shld.
    if (!close()) {
        return fast_form{};
    }
    // Each operand sequence the fast path can write. The letters follow the order in which
    // operands are printed, so "EG" and "GE" are separate shapes. A pattern not listed here falls
    // through to the general decoder, which makes it possible to add forms to the maps without
    // touching this list.
    constexpr std::pair<std::string_view, fast_shape> shapes[] = {
        {"", fs_text}, {"I", fs_I}, {"J", fs_J}, {"O", fs_O}, {"E", fs_E}, {"EI", fs_EI},
        {"EG", fs_EG}, {"EGI", fs_EGI}, {"GE", fs_GE}, {"GEI", fs_GEI},
    };
    for (const auto &[p, shape] : shapes) {
        if (p == std::string_view(pattern)) {
            r.shape = shape;
            r.modrm = (flags & f_modrm) ? 1 : 0;
            // Set last, once all other fields are final; this is the only place where a template
            // becomes usable.
            r.kind = fk_form;
            return r;
        }
    }
    // A value-initialized form stands for the general way here, as it does for the entries cleared
    // in build_fast_maps.
    return fast_form{};
}

// The template of a group member: its own operands, or its opcode's.
constexpr fast_form fast_member(const form &parent, const form &member, uint8_t opcode) {
    // Must list the same flags that derived_flags can set. One missing here would leak from the
    // opcode's form into members with other operands.
    constexpr uint32_t derived = f_modrm | f_fields | f_vsize | f_evw | f_string_src | f_string_dst | f_moffs |
                                 f_memonly | f_rd | f_sreg;
    // The first operand decides for all three: a member either replaces the whole list or inherits
    // all of it. For f7, reg 0 is test with its own o_Ev and o_Iv, while reg 2 is not, which takes
    // the single o_Ev of the opcode.
    const bool own = member.op[0] != o_none;
    // f_group has to go because it is part of k_fast_slow; left in, it would send each member to
    // the general decoder. The remaining flags of the opcode carry over to the member.
    uint32_t flags = parent.flags & ~(f_group | f_split);
    if (own) {
        flags &= ~derived;
    }
    // The member's flags already hold what follows from its own operands, which replaces the
    // derived flags removed above. f_modrm is added in any case, because the member was picked by
    // a ModRM byte and that byte has to be counted.
    flags |= member.flags | f_modrm;
    return fast_of(member, own ? member.op : parent.op, flags, opcode);
}

// Runs during compilation and turns the two opcode maps into tables of templates. Ordinary opcodes
// get one template in place; a group opcode gets a pointer to rows of templates indexed by the
// ModRM reg field. The entries that need different treatment are overwritten at the end.
constexpr fast_maps build_fast_maps() {
    fast_maps t{};
    // The next free row of t.groups, shared by both calls of fill so that groups of the second map
    // continue after those of the first.
    std::size_t rows = 0;
    auto fill = [&](const form (&map)[256], fast_form (&out)[256]) {
        for (unsigned c = 0; c < 256; ++c) {
            const form &f = map[c];
            const auto opcode = static_cast<uint8_t>(c);
            if (!(f.flags & f_group)) {
                out[c] = fast_of(f, f.op, f.flags, opcode);
                continue;
            }
            // Reached during constant evaluation, a throw stops the build, so a table that is too
            // small can't go unnoticed. The maps hold 21 group opcodes, 17 in the first and 4 in
            // the second, which take 42 rows.
            if (rows + 2 > k_fast_group_rows) {
                throw "fast_maps: too many group rows";
            }
            // Rows are kept per opcode and not per group, because the operands and the text
            // differ: d0 and d2 both use g_2, yet one ends in ",1" and the other in ",cl".
            for (unsigned reg = 0; reg < 8; ++reg) {
                t.groups[rows][reg] = fast_member(f, group_map[f.group][reg], opcode);
                // The first row of the pair serves memory operands and the second register
                // operands (mod 3). Without f_split both come from the same group; for c7 the
                // second comes from g_11v + 1, which is g_11vr.
                const unsigned g_reg = f.group + ((f.flags & f_split) ? 1u : 0u);
                t.groups[rows + 1][reg] = fast_member(f, group_map[g_reg][reg], opcode);
            }
            out[c] = fast_form{};
            out[c].kind = fk_group;
            out[c].modrm = 1;
            // Index of the memory row; the register row is the next one. The field is a byte, so
            // k_fast_group_rows must not grow past 256.
            out[c].group = static_cast<uint8_t>(rows);
            rows += 2;
        }
    };
    // Both fills must come before the assignments below, as they write all 256 entries and would
    // undo them.
    fill(onebyte_map, t.onebyte);
    fill(twobyte_map, t.twobyte);
    // Prefixes, fwait, the x87 escapes and the bytes that may begin a VEX,
    // EVEX or XOP instruction go the general way.
    for (unsigned c : {0x26u, 0x2eu, 0x36u, 0x3eu, 0x64u, 0x65u, 0x66u, 0x67u, 0xf0u, 0xf2u, 0xf3u, 0x9bu, 0xc4u,
                       0xc5u, 0x62u, 0x8fu}) {
        // For 8f this changes the outcome: fill has made it a group for pop, and that has to be
        // withdrawn. The others are slow already, through an empty mnemonic, f_fwait, or o_Mp and
        // o_Ma; clearing them keeps that true if their map entries change. The two rows filled for
        // 8f stay in t.groups without an entry that points to them.
        t.onebyte[c] = fast_form{};
    }
    // onebyte_map has only undefined forms here, since the x87 maps are indexed by escape and reg
    // field; no template is built from those maps.
    for (unsigned c = 0xd8; c <= 0xdf; ++c) {
        t.onebyte[c] = fast_form{};
    }
    // The map entry for 0f is undefined, so it starts from an empty form. The kind then says that
    // the next byte is to be looked up in t.twobyte.
    t.onebyte[0x0f] = fast_form{};
    t.onebyte[0x0f].kind = fk_escape;
    return t;
}

} // namespace

// Computed by the compiler, so it is ready before any code runs and no start-up order matters.
// That needs onebyte_map, twobyte_map and group_map to be constexpr and defined above; the x87
// maps aren't read here and can do with constinit const.
constinit const fast_maps fast_tables = build_fast_maps();

} // namespace vrex::full
