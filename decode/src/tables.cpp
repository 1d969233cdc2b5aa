// The decoder's constant tables. The texts are the ones this disassembler has
// always shown, odd spacing included: callers compare and align on them.
#include "tables.h"

#include <initializer_list>

// The tables keep one row of the opcode map a line.
// clang-format off
namespace vrex {

// Mnemonic of every first byte. Entries with fixed operands carry them in the
// text; their register names do not follow the configured mode.
extern constinit const mnem mnemonics[256] = {
    // 00-07
    M("add"), M("add"), M("add"), M("add"), M("add     al,"), M("add     eax,"), M("push    es"), M("pop     es"),
    // 08-0F
    M("or"), M("or"), M("or"), M("or"), M("or      al,"), M("or     eax,"), M("push    cs"), M("ESC2"),
    // 10-17
    M("adc"), M("adc"), M("adc"), M("adc"), M("adc     al,"), M("adc     eax,"), M("push    ss"), M("pop     ss"),
    // 18-1F
    M("sbb"), M("sbb"), M("sbb"), M("sbb"), M("sbb     al,"), M("sbb     eax,"), M("push    ds"), M("pop     ds"),
    // 20-27
    M("and"), M("and"), M("and"), M("and"), M("and     al,"), M("and     eax,"), M("es:"), M("daa"),
    // 28-2F
    M("sub"), M("sub"), M("sub"), M("sub"), M("sub     al,"), M("sub     eax,"), M("cs:"), M("das"),
    // 30-37
    M("xor"), M("xor"), M("xor"), M("xor"), M("xor     al,"), M("xor     eax,"), M("ss:"), M("aaa"),
    // 38-3F
    M("cmp"), M("cmp"), M("cmp"), M("cmp"), M("cmp     al,"), M("cmp     eax,"), M("ds:"), M("aas"),
    // 40-47
    M("inc     eax"), M("inc     ecx"), M("inc     edx"), M("inc     ebx"), M("inc     esp"), M("inc     ebp"), M("inc     esi"), M("inc     edi"),
    // 48-4F
    M("dec     eax"), M("dec     ecx"), M("dec     edx"), M("dec     ebx"), M("dec     esp"), M("dec     ebp"), M("dec     esi"), M("dec     edi"),
    // 50-57
    M("push    eax"), M("push    ecx"), M("push    edx"), M("push    ebx"), M("push    esp"), M("push    ebp"), M("push    esi"), M("push    edi"),
    // 58-5F
    M("pop     eax"), M("pop     ecx"), M("pop     edx"), M("pop     ebx"), M("pop     esp"), M("pop     ebp"), M("pop     esi"), M("pop     edi"),
    // 60-67
    M("pusha"), M("popa"), M("bound"), M("arpl"), M("fs:"), M("gs:"), M("opsiz"), M("adsiz"),
    // 68-6F
    M("push"), M("imul"), M("push"), M("imul"), M("insb"), M("insw"), M("outsb"), M("outsw"),
    // 70-77
    M("jo  "), M("jno "), M("jb  "), M("jae "), M("je  "), M("jne "), M("jbe "), M("jnbe"),
    // 78-7F
    M("js  "), M("jns "), M("jp  "), M("jnp "), M("jl  "), M("jnl "), M("jle "), M("jnle"),
    // 80-87
    M("gr1"), M("gr1"), M("   "), M("gr1"), M("test"), M("test"), M("xchg"), M("xchg"),
    // 88-8F
    M("mov"), M("mov"), M("mov"), M("mov"), M("mov"), M("lea"), M("mov"), M("pop"),
    // 90-97
    M("nop"), M("xchg      eax,ecx"), M("xchg      eax,edx"), M("xchg      eax,ebx"), M("xchg      eax,esp"), M("xchg      eax,ebp"), M("xchg      eax,esi"), M("xchg      eax,edi"),
    // 98-9F
    M("cbw"), M("cwd"), M("call"), M("wait"), M("pushf"), M("popf"), M("sahf"), M("lahf"),
    // A0-A7
    M("mov"), M("mov"), M("mov"), M("mov"), M("movsb"), M("movsw"), M("cmpsb"), M("cmpsw"),
    // A8-AF
    M("test     al"), M("test     eax,"), M("stosb"), M("stosw"), M("lodsb"), M("lodsw"), M("scasb"), M("scasw"),
    // B0-B7
    M("mov     al,"), M("mov     cl,"), M("mov     dl,"), M("mov     bl,"), M("mov     ah,"), M("mov     ch,"), M("mov     dh,"), M("mov     bh,"),
    // B8-BF
    M("mov     eax,"), M("mov     ecx,"), M("mov     edx,"), M("mov     ebx,"), M("mov     esp,"), M("mov     ebp,"), M("mov     esi,"), M("mov     edi,"),
    // C0-C7
    M("gr2"), M("gr2"), M("ret"), M("ret"), M("les"), M("lds"), M("mov"), M("mov"),
    // C8-CF
    M("enter"), M("leave"), M("retf"), M("retf"), M("int 3"), M("int"), M("into"), M("iret"),
    // D0-D7
    M("gr2"), M("gr2"), M("gr2"), M("gr2"), M("aam"), M("aad"), M("???"), M("xlat"),
    // D8-DF
    M("es0"), M("es1"), M("es2"), M("es3"), M("es4"), M("es5"), M("es6"), M("es7"),
    // E0-E7
    M("loopn"), M("loope"), M("loop"), M("jcxz"), M("in      al"), M("in     eax"), M("out"), M("out"),
    // E8-EF
    M("call"), M("jmp"), M("jmp far"), M("jmp"), M("in      al,dx"), M("in      eax,dx"), M("out     dx,al"), M("out     dx,eax"),
    // F0-F7
    M("lock"), M("   "), M("repne"), M("rep"), M("hlt"), M("cmc"), M("gr3"), M("gr3"),
    // F8-FF
    M("clc"), M("stc"), M("cli"), M("sti"), M("cld"), M("std"), M("gr4"), M("gr5"),
};

namespace {

constexpr std::array<rule, 256> make_rules() {
    std::array<rule, 256> r{}; // every byte not named below has no operand (r_none)
    auto set = [&r](std::initializer_list<int> ops, rule x) {
        for (int op : ops) {
            r[static_cast<std::size_t>(op)] = x;
        }
    };
    auto range = [&r](int first, int last, rule x) {
        for (int op = first; op <= last; ++op) {
            r[static_cast<std::size_t>(op)] = x;
        }
    };
    set({0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38, 0x84, 0x86, 0x88}, r_ea_r8);
    set({0x01, 0x09, 0x11, 0x19, 0x21, 0x29, 0x31, 0x39, 0x85, 0x87, 0x89}, r_ea_r);
    set({0x02, 0x0A, 0x12, 0x1A, 0x22, 0x2A, 0x32, 0x3A, 0x63, 0x8A}, r_r8_ea);
    set({0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x3B, 0x62, 0x8B, 0x8D, 0xC4, 0xC5}, r_r_ea);
    set({0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x34, 0x3C, 0x6A, 0xA8, 0xCD}, r_sbyte);
    range(0xB0, 0xB7, r_sbyte);
    range(0xE0, 0xE5, r_sbyte);
    range(0x70, 0x7F, r_short);
    set({0xEB}, r_short);
    set({0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x35, 0x3D, 0x68, 0xA9}, r_imm);
    range(0xB8, 0xBF, r_imm);
    set({0xE9}, r_near);
    set({0xE8}, r_call);
    set({0x69}, r_imul3);
    set({0x6B}, r_imul_ib);
    set({0x80, 0x83, 0xC0, 0xC1}, r_ea_ib);
    set({0x81}, r_ea_iv);
    set({0xF6}, r_grp3b);
    set({0xF7}, r_grp3v);
    set({0xC6}, r_mov_ib);
    set({0xC7}, r_mov_iv);
    set({0x8C}, r_from_sreg);
    set({0x8E}, r_to_sreg);
    set({0x8F, 0xFE, 0xFF}, r_ea);
    set({0xD0, 0xD1}, r_shift1);
    set({0xD2, 0xD3}, r_shiftcl);
    set({0x9A, 0xEA}, r_far);
    set({0xA0}, r_load_al);
    set({0xA1}, r_load_eax);
    set({0xA2}, r_store_al);
    set({0xA3}, r_store_eax);
    set({0xC2, 0xCA}, r_iw);
    set({0xC8}, r_enter);
    set({0xE6}, r_out_al);
    set({0xE7}, r_out_eax);
    set({0x66}, r_opsize);
    set({0x0F}, r_twobyte);
    range(0xD8, 0xDF, r_esc);
    set({0x82, 0xD6, 0xF1}, r_undef);
    set({0xD4, 0xD5}, r_adjust);
    return r;
}

constexpr std::array<int8_t, 256> make_group_rows() {
    std::array<int8_t, 256> g{};
    for (auto &row : g) {
        row = no_group;
    }
    for (int op : {0x80, 0x81, 0x83}) {
        g[static_cast<std::size_t>(op)] = 0;
    }
    for (int op : {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}) {
        g[static_cast<std::size_t>(op)] = 1;
    }
    g[0xF6] = 2;
    g[0xF7] = 2;
    g[0xFE] = 3;
    g[0xFF] = 4;
    return g;
}

} // namespace

extern constinit const std::array<rule, 256> rules = make_rules();
extern constinit const std::array<int8_t, 256> group_row = make_group_rows();

// Group mnemonics by the nnn field; the "?r" texts name encodings that the
// group does not define and are shown as they are.
extern constinit const mnem groups[5][8] = {
    {M("add "), M("or  "), M("adc "), M("sbb "), M("and "), M("sub "), M("xor "), M("cmp ")},
    {M("rol "), M("ror "), M("rcl "), M("rcr "), M("shl "), M("shr "), M("?r26"), M("sar ")},
    {M("test"), M("?r31"), M("not "), M("neg "), M("mul "), M("imul"), M("div "), M("idiv")},
    {M("inc "), M("dec "), M("?r42"), M("?r43"), M("?r44"), M("?r45"), M("?r46"), M("?r47")},
    {M("inc "), M("dec "), M("call"), M("callf"), M("jmp "), M("jmp "), M("push"), M("?r57")},
};

namespace {

constexpr mnem none{}; // a form without a name of its own

// The near conditional jumps 0F 80-8F; the short jumps 70-7F of the
// mnemonics table are the same sixteen texts.
constexpr std::array<mnem, 16> jumps = {
    M("jo  "), M("jno "), M("jb  "), M("jae "), M("je  "), M("jne "), M("jbe "), M("jnbe"),
    M("js  "), M("jns "), M("jp  "), M("jnp "), M("jl  "), M("jnl "), M("jle "), M("jnle"),
};

// Set byte on condition, 0F 90-9F.
constexpr std::array<mnem, 16> seto_arr = {
    M("seto  "), M("setno "), M("setb  "), M("setnb "), M("setz  "), M("setnz "), M("setbe "), M("setnbe"),
    M("sets  "), M("setns "), M("setp  "), M("setnp "), M("setl  "), M("setnl "), M("setle "), M("setnle"),
};

} // namespace

// The shifts by one and by cl are shown in upper case; nnn 6 keeps the
// group's own "?r26", so its entry is not used.
extern constinit const mnem shift_names[8] = {
    M("ROL"), M("ROR"), M("RCL"), M("RCR"), M("SHL"), M("SHR"), M("?r26"), M("SAR"),
};

namespace {

constexpr std::array<mnem, 256> make_twobyte_names() {
    std::array<mnem, 256> t{};
    for (auto &m : t) {
        m = M("");
    }
    for (std::size_t i = 0; i < 16; ++i) {
        t[0x80 + i] = jumps[i];
        t[0x90 + i] = seto_arr[i];
    }
    for (std::size_t i = 0xC8; i <= 0xCF; ++i) {
        t[i] = M("bswap");
    }
    t[0x06] = M("clts");
    t[0x08] = M("invd");
    t[0x09] = M("wbinvd");
    t[0xA0] = M("push    fs");
    t[0xA1] = M("pop     fs");
    t[0xA8] = M("push    gs");
    t[0xA9] = M("pop     gs");
    t[0xAF] = M("imul");
    t[0xB2] = M("lss");
    t[0xB4] = M("lfs");
    t[0xB5] = M("lgs");
    t[0xB6] = M("movzx");
    t[0xB7] = M("movzx");
    t[0xBE] = M("movsxbe");
    t[0xBF] = M("movsxbf");
    return t;
}

constexpr std::array<rule2, 256> make_twobyte_rules() {
    std::array<rule2, 256> r{}; // t_undef
    for (std::size_t i = 0; i < 16; ++i) {
        r[0x80 + i] = t_jcc;
        r[0x90 + i] = t_setcc;
    }
    for (std::size_t i = 0xC8; i <= 0xCF; ++i) {
        r[i] = t_bswap;
    }
    for (std::size_t i : {0x06, 0x08, 0x09, 0xA0, 0xA1, 0xA8, 0xA9}) {
        r[i] = t_none;
    }
    for (std::size_t i : {0xAF, 0xB2, 0xB4, 0xB5, 0xB6, 0xB7, 0xBE, 0xBF}) {
        r[i] = t_r_ea;
    }
    return r;
}

} // namespace

extern constinit const std::array<mnem, 256> twobyte_names = make_twobyte_names();
extern constinit const std::array<rule2, 256> twobyte_rules = make_twobyte_rules();

// D9 with a second byte from D0 on; the forms not named take the escape
// placeholder.
extern constinit const mnem fpu_d9[48] = {
    // D0-DF
    M("fnop  "), none, none, none, none, none, none, none,
    none, none, none, none, none, none, none, none,
    // E0-EF
    M("fchs  "), M("fabs  "), none, none, M("ftst  "), M("fxam  "), none, none,
    M("fld1  "), M("fldl2t"), M("fldl2e"), M("fldpi "), M("ldllg2"), M("fldln2"), M("fldz  "), none,
    // F0-FF
    M("f2xm1 "), M("fyl2x "), M("fptan "), M("fpatan"), M("ffxtra"), M("fprem1"), M("fdecst"), M("fincst"),
    M("fprem "), M("fyl2xp"), M("fsqrt "), M("fsinco"), M("frndin"), M("fscale"), M("fsin  "), M("fcos  "),
};

// DB with a memory form, by nnn; 1, 4 and 6 keep the table's "es3".
extern constinit const mnem fpu_db[8] = {
    M("fild"), none, M("fist"), M("fistp"), none, M("fld"), none, M("fstp"),
};

extern constinit const mnem fclex_text = M("fclex");
extern constinit const mnem finit_text = M("finit");
extern constinit const mnem esc_text = M("ESC");
extern constinit const mnem undef_text = M("??");

} // namespace vrex
// clang-format on
