// Bytes to a decoded instruction: prefixes, the maps, ModRM/SIB and the
// fields. Every read is checked against the bytes the caller has and the
// architecture's fifteen-byte limit; an instruction that does not fit is
// undefined.
#include <array>
#include <cstddef>
#include <cstring>

#include "decoded.h"

namespace vrex::full {

namespace {

// Segment number of a segment-override prefix, or -1.
constexpr int8_t seg_of(uint8_t b) {
    switch (b) {
    case 0x26: return 0;
    case 0x2e: return 1;
    case 0x36: return 2;
    case 0x3e: return 3;
    case 0x64: return 4;
    case 0x65: return 5;
    default: return -1;
    }
}

// What the first byte of an instruction may be, by byte: 1 a prefix, 2
// fwait, 0 anything else.
constexpr auto first_byte_class = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        const auto u = static_cast<uint8_t>(b);
        t[b] = seg_of(u) >= 0 || u == 0x66 || u == 0x67 || u == 0xf0 || u == 0xf2 || u == 0xf3 ? 1 : u == 0x9b ? 2 : 0;
    }
    return t;
}();

constexpr std::string_view segment_word[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

constexpr bool is_prefix(uint8_t b) { return first_byte_class[b] == 1; }

// How the opcode byte is looked up: 0 the one-byte map, 1 the 0f map, 2 the
// x87 maps, 3 the one-byte map unless a VEX, EVEX or XOP prefix.
constexpr auto opcode_class = [] {
    std::array<uint8_t, 256> t{};
    t[0x0f] = 1;
    for (unsigned b = 0xd8; b <= 0xdf; ++b) {
        t[b] = 2;
    }
    t[0xc4] = t[0xc5] = t[0x62] = t[0x8f] = 3;
    return t;
}();


// Reads the instruction's bytes. Checked, every read is held against the
// bytes there are (at most fifteen); unchecked is for instructions without
// prefixes with more than fifteen bytes behind them, which no instruction
// of the maps can reach past.
template <bool Checked>
struct reader_t {
    const unsigned char *code;
    size_t limit; // readable bytes, at most VREX_MAX_LENGTH
    size_t pos;
    bool ok;

    bool need(size_t n) {
        if constexpr (Checked) {
            if (pos + n > limit) {
                ok = false;
            }
            return ok;
        } else {
            (void)n;
            return true;
        }
    }
    uint8_t u8() {
        if (!need(1)) {
            return 0;
        }
        return code[pos++];
    }
    uint32_t le(size_t n) {
        if (!need(n)) {
            return 0;
        }
        uint32_t v;
        if (n == 4) {
            std::memcpy(&v, code + pos, 4);
        } else if (n == 2) {
            uint16_t h;
            std::memcpy(&h, code + pos, 2);
            v = h;
        } else {
            v = code[pos];
        }
        pos += n;
        return v;
    }
};

using reader = reader_t<true>;

void make_bad(decoded &d) {
    d.kind = VREX_KIND_BAD;
    d.length = 1;
    d.nprefix = 0;
    d.op[0] = d.op[1] = d.op[2] = o_none;
    d.out->disp = d.out->imm = d.out->imm2 = vrex_field{0, 0};
}

// Reads the ModRM byte's memory part (SIB, displacement).
template <typename R>
[[gnu::always_inline]] inline void read_memory(R &r, decoded &d) {
    if (d.a16) {
        if ((d.mod == 0 && d.rm == 6) || d.mod == 2) {
            d.out->disp = vrex_field{static_cast<uint8_t>(r.pos), static_cast<uint8_t>(2)};
            const uint32_t v = r.le(2);
            d.disp = d.mod == 0 ? static_cast<int32_t>(v) : static_cast<int16_t>(v);
        } else if (d.mod == 1) {
            d.out->disp = vrex_field{static_cast<uint8_t>(r.pos), static_cast<uint8_t>(1)};
            d.disp = static_cast<int8_t>(r.u8());
        }
        return;
    }
    if (d.rm == 4) {
        const uint8_t sib = r.u8();
        d.has_sib = true;
        d.scale = static_cast<uint8_t>(sib >> 6);
        d.index = static_cast<uint8_t>((sib >> 3) & 7);
        d.base = static_cast<uint8_t>(sib & 7);
    }
    const bool direct = d.mod == 0 && (d.has_sib ? d.base == 5 : d.rm == 5);
    if (direct || d.mod == 2) {
        d.out->disp = vrex_field{static_cast<uint8_t>(r.pos), static_cast<uint8_t>(4)};
        d.disp = static_cast<int32_t>(r.le(4));
    } else if (d.mod == 1) {
        d.out->disp = vrex_field{static_cast<uint8_t>(r.pos), static_cast<uint8_t>(1)};
        d.disp = static_cast<int8_t>(r.u8());
    }
}

// Reads the immediate of kind k into the first free immediate slot.
template <typename R>
[[gnu::always_inline]] inline void read_imm(R &r, decoded &d, size_t n) {
    const auto pos = static_cast<uint8_t>(r.pos);
    const uint32_t v = r.le(n);
    if (d.out->imm.size == 0) {
        d.out->imm = vrex_field{pos, static_cast<uint8_t>(n)};
        d.imm = v;
    } else {
        d.out->imm2 = vrex_field{pos, static_cast<uint8_t>(n)};
        d.imm2 = v;
    }
}

bool any_lock(const decoded &d) {
    if (d.nprefix == 0) {
        return false;
    }
    for (unsigned i = 0; i < d.nprefix; ++i) {
        if (d.prefixes[i].byte == 0xf0) {
            return true;
        }
    }
    return false;
}

// VEX- and EVEX-coded instructions (c4/c5/62 with a register-form second
// byte, where les, lds and bound would be undefined) and XOP (8f with a
// nonzero reg field): outside the set; only their length is taken.
template <typename R>
void read_vex(R r, decoded &d, uint8_t c) {
    unsigned map = 1;
    bool known_map = true;
    if (c == 0x62) { // EVEX: three bytes, the map in the first
        map = r.u8() & 7u;
        r.le(2);
        known_map = map == 1 || map == 2 || map == 3 || map == 5 || map == 6;
    } else if (c == 0xc4 || c == 0x8f) {
        map = r.u8() & 0x1fu;
        r.u8();
        known_map = c == 0x8f ? map >= 8 && map <= 10 : map >= 1 && map <= 3;
    } else {
        r.u8();
    }
    const uint8_t op = r.u8();
    if (!r.ok || !known_map) {
        make_bad(d);
        return;
    }
    const form &f = twobyte_map[op];
    if (!(c != 0x8f && c != 0x62 && map == 1 && op == 0x77)) {
        const uint8_t m = r.u8();
        d.mod = static_cast<uint8_t>(m >> 6);
        d.rm = static_cast<uint8_t>(m & 7);
        if (d.mod != 3) {
            read_memory(r, d);
        }
    }
    if (map == 3 || map == 8 || (map == 1 && f.op[0] == o_Ib)) {
        r.u8();
    } else if (map == 10) {
        r.le(4);
    }
    if (!r.ok) {
        make_bad(d);
        return;
    }
    d.length = static_cast<uint8_t>(r.pos);
    d.kind = VREX_KIND_OTHER;
    d.op[0] = d.op[1] = d.op[2] = o_none;
    d.out->disp = d.out->imm = d.out->imm2 = vrex_field{0, 0};
}

} // namespace

namespace {

// Positions of the last prefix of each kind, -1 for none.
struct last_prefixes {
    int seg = -1, data = -1, addr = -1, f2 = -1, f3 = -1;
    bool fwait = false;               // fwait taken as the prefix of an x87 instruction
    bool fwait_with_prefixes = false; // fwait, prefixes, fwait: the first with the prefixes
};

// Reads the prefixes. fwait in front of an x87 instruction is taken as its
// prefix, as objdump takes it (the waiting forms fstsw, finit ... are such
// pairs); otherwise fwait is an instruction of its own, with the prefixes
// before it.
// Takes the reader by value and gives it back, so that the caller's stays in registers.
reader read_prefixes(reader r, decoded &d, last_prefixes &lp) {
    const unsigned char *code = r.code;
    auto x87 = [&](size_t at) { return at < r.limit && code[at] >= 0xd8 && code[at] <= 0xdf; };
    while (r.need(1)) {
        const uint8_t b = code[r.pos];
        if (b == 0x9b) {
            if (d.nprefix == 0 && !lp.fwait && !lp.fwait_with_prefixes) {
                // Leading fwait: merged with the x87 instruction behind it,
                // its prefixes, or one more fwait; else alone, or with the
                // prefixes up to a second fwait, as objdump groups them.
                size_t q = r.pos + 1;
                while (q < r.limit && code[q] == 0x9b) {
                    ++q;
                }
                if (q > r.pos + 1) {
                    if (q != r.pos + 2 || !x87(q)) {
                        return r; // objdump pairs two fwaits with an x87 instruction, no more
                    }
                    lp.fwait = true;
                    r.pos = q;
                    continue;
                }
                while (q < r.limit && is_prefix(code[q])) {
                    ++q;
                }
                if (x87(q) || (q > r.pos + 1 && q < r.limit && code[q] == 0x9b && x87(q + 1))) {
                    lp.fwait = true;
                    ++r.pos;
                    continue;
                }
                if (q > r.pos + 1 && q < r.limit && code[q] == 0x9b) {
                    lp.fwait_with_prefixes = true;
                    ++r.pos;
                    continue;
                }
                return r;
            }
            if (lp.fwait) {
                ++r.pos;
                continue;
            }
            if (d.nprefix > 0 && !lp.fwait_with_prefixes && x87(r.pos + 1)) {
                // fwait after prefixes: merged with an x87 instruction right behind
                lp.fwait = true;
                ++r.pos;
                continue;
            }
            return r;
        }
        if (!is_prefix(b)) {
            return r;
        }
        if (seg_of(b) >= 0) {
            lp.seg = d.nprefix;
        } else if (b == 0x66) {
            lp.data = d.nprefix;
        } else if (b == 0x67) {
            lp.addr = d.nprefix;
        } else if (b == 0xf2) {
            lp.f2 = d.nprefix;
        } else if (b == 0xf3) {
            lp.f3 = d.nprefix;
        }
        d.prefixes[d.nprefix++] = prefix{b, 0, nullptr};
        ++r.pos;
    }
    return r;
}

// Fields after the ModRM part, in the order of the operands.
template <typename R>
[[gnu::always_inline]] inline void read_fields(R &r, decoded &d, unsigned fields) {
    do {
        switch (fields & 15) {
        case fk_b:
            read_imm(r, d, 1);
            break;
        case fk_w:
            read_imm(r, d, 2);
            break;
        case fk_v:
            read_imm(r, d, d.o16 ? 2 : 4);
            break;
        case fk_ptr:
            read_imm(r, d, d.o16 ? 2 : 4);
            read_imm(r, d, 2);
            break;
        case fk_moffs:
            {
                const size_t n = d.a16 ? 2 : 4;
                d.out->disp = vrex_field{static_cast<uint8_t>(r.pos), static_cast<uint8_t>(n)};
                d.disp = static_cast<int32_t>(r.le(n));
            }
            break;
        default:
            break;
        }
        fields >>= 4;
    } while (fields != 0);
}

constexpr name k_nop("nop");
constexpr name k_pause("pause");

// The words of the prefixes the instruction did not consume; an f2 or f3
// that counts may mean more than repeating.
void prefix_words(decoded &d, const last_prefixes &lp, bool memory, bool uses_size, bool uses_seg,
                  bool uses_addr) {
    bool locked = false, has_ds = false;
    for (unsigned i = 0; i < d.nprefix; ++i) {
        locked = locked || d.prefixes[i].byte == 0xf0;
        has_ds = has_ds || d.prefixes[i].byte == 0x3e;
    }
    const bool hle = (d.flags & f_lockable) && memory && (locked || *d.mn == "xchg");
    if (lp.seg >= 0 && !uses_seg) {
        d.seg = -1;
    }
    for (unsigned i = 0; i < d.nprefix; ++i) {
        const int at = static_cast<int>(i);
        std::string_view w;
        switch (d.prefixes[i].byte) {
        case 0x66:
            w = at == lp.data && uses_size ? std::string_view() : d.mode16 ? "data32" : "data16";
            break;
        case 0x67:
            w = at == lp.addr && uses_addr ? std::string_view() : d.mode16 ? "addr32" : "addr16";
            break;
        case 0xf0:
            w = "lock";
            break;
        case 0xf2:
            w = (d.flags & f_bnd) && at == lp.f2 ? "bnd"
                : at == lp.f2 && hle           ? "xacquire"
                                               : "repnz";
            break;
        case 0xf3:
            if (at != lp.f3) {
                w = "repz";
            } else if (d.mn == &k_pause) {
                w = {};
            } else if (d.flags & f_rep) {
                w = "rep";
            } else if (hle || (lp.f3 > lp.f2 && (d.flags & f_hle_mov) && memory)) {
                w = "xrelease";
            } else {
                w = "repz";
            }
            break;
        default: // segment
            if (at == lp.seg && has_ds && (d.flags & f_bnd) && d.has_modrm) {
                w = "notrack"; // indirect branch without an end-branch mark
                d.seg = -1;
                break;
            }
            w = at == lp.seg && uses_seg ? std::string_view() : segment_word[seg_of(d.prefixes[i].byte)];
            break;
        }
        d.prefixes[i].set(w);
    }
}

constexpr uint32_t k_derived = f_modrm | f_fields | f_vsize | f_evw | f_string_src | f_string_dst | f_moffs |
                               f_memonly | f_rd | f_sreg;

// Flags that need more than the common path.
constexpr uint32_t k_special = f_sreg | f_f3_other | f_lock_other | f_other | f_alt_op32 | f_alt_ad32 |
                               f_sfx_always | f_sfx_nondef | f_nop | f_nowait;

// Placeholders, mnemonic variants and suffixes; false when the instruction
// turned out to be a placeholder (d is then complete).
bool special_form(decoded &d, const form &f, uint32_t &flags, const last_prefixes &lp) {
    // No such segment register; and encodings that later processors gave to
    // prefixed forms: tzcnt and lzcnt (f3 bsf, bsr), the cr8 moves (lock mov cr0).
    if (((flags & f_sreg) && d.reg > 5) || ((flags & f_f3_other) && lp.f3 >= 0) ||
        ((flags & f_lock_other) && any_lock(d))) {
        flags |= f_other;
    }
    if (flags & f_other) {
        d.kind = VREX_KIND_OTHER;
        d.op[0] = d.op[1] = d.op[2] = o_none;
        d.out->disp = d.out->imm = d.out->imm2 = vrex_field{0, 0};
        d.flags = flags;
        return false;
    }
    if (((flags & f_alt_op32) && !d.o16) || ((flags & f_alt_ad32) && !d.a16)) {
        d.mn = &f.mn2;
    }
    if ((flags & f_sfx_always) || ((flags & f_sfx_nondef) && d.o16 != d.mode16)) {
        d.suffix = d.o16 ? 'w' : 'd';
    }
    if (flags & f_nop) {
        if (lp.f3 > lp.f2) {
            d.op[0] = d.op[1] = o_none;
            d.mn = &k_pause; // rep nop: the spin-wait hint
            flags = 0;
        } else if (lp.data < 0) {
            d.op[0] = d.op[1] = o_none;
            d.mn = &k_nop;
        }
    }
    if (lp.fwait && (flags & f_nowait)) {
        d.mn_skip_n = true; // the waiting form of fnstsw, fninit ...
    }
    return true;
}

} // namespace

namespace {

template <bool Checked>
void decode_body(const unsigned char *code, size_t size, uint32_t address, bool mode16, decoded &d, vrex_insn &out) {
    d.out = &out;
    out.disp = out.imm = out.imm2 = vrex_field{0, 0};
    d.code = code;
    d.address = address;
    d.kind = VREX_KIND_INSN;
    d.mode16 = mode16;
    d.fwait_merged = false;
    d.mn_skip_n = false;
    d.nprefix = 0;
    d.seg = -1;
    d.suffix = 0;
    std::memset(&d.has_modrm, 0, sizeof(decoded) - offsetof(decoded, has_modrm));

    reader_t<Checked> r{code, size < VREX_MAX_LENGTH ? size : VREX_MAX_LENGTH, 0, true};
    last_prefixes lp;
    if constexpr (Checked) {
        if (size != 0 && first_byte_class[code[0]] != 0) {
            r = read_prefixes(r, d, lp);
            d.fwait_merged = lp.fwait;
            if (lp.seg >= 0) {
                d.seg = seg_of(d.prefixes[lp.seg].byte);
            }
        }
    }
    d.o16 = mode16 != (lp.data >= 0);
    d.a16 = mode16 != (lp.addr >= 0);

    // The maps.
    const form *f = nullptr;
    uint8_t c = lp.fwait_with_prefixes ? 0x9b : r.u8();
    if (!r.ok) {
        make_bad(d);
        return;
    }
    const uint8_t cls = opcode_class[c];
    if (cls == 0) {
        f = &onebyte_map[c];
    } else if (cls == 1) {
        c = r.u8();
        f = &twobyte_map[c];
        if (f->flags & f_esc3) {
            c = r.u8();
        }
    } else if (cls == 2) {
        if (!r.need(1)) {
            make_bad(d);
            return;
        }
        const uint8_t m = code[r.pos];
        const unsigned esc = c - 0xd8u, reg = (m >> 3) & 7u, rm = m & 7u;
        if (m < 0xc0) {
            f = &x87_mem_map[esc][reg];
        } else if (const uint8_t row = x87_single_row[esc][reg]; row != 0) {
            f = &x87_single_map[row][rm];
        } else {
            f = &x87_reg_map[esc][reg];
        }
        d.has_modrm = true;
    } else if (((c == 0xc4 || c == 0xc5 || c == 0x62) && r.need(1) && code[r.pos] >= 0xc0) ||
               (c == 0x8f && r.need(1) && (code[r.pos] & 0x38) != 0)) {
        read_vex(r, d, c);
        return;
    } else {
        f = &onebyte_map[c];
    }
    d.opcode = c;
    if (!r.ok) {
        make_bad(d);
        return;
    }

    uint32_t flags = f->flags;
    if (d.has_modrm || (flags & (f_group | f_modrm))) {
        const uint8_t m = r.u8();
        if (!r.ok) {
            make_bad(d);
            return;
        }
        d.has_modrm = true;
        d.mod = static_cast<uint8_t>(m >> 6);
        d.reg = static_cast<uint8_t>((m >> 3) & 7);
        d.rm = static_cast<uint8_t>(m & 7);
    }
    const form *ops = f;
    if (flags & f_group) {
        const unsigned g = f->group + ((flags & f_split) && d.mod == 3 ? 1u : 0u);
        const form *member = &group_map[g][d.reg];
        if (member->op[0] != o_none) {
            ops = member;
            flags &= ~k_derived;
        }
        flags = (flags & ~(f_group | f_split)) | member->flags;
        f = member;
    }
    d.op[0] = ops->op[0];
    d.op[1] = ops->op[1];
    d.op[2] = ops->op[2];
    d.flags = flags;
    if (f->mn.empty() && !(flags & f_other)) {
        make_bad(d);
        return;
    }

    // Memory part of the ModRM byte. Control, debug and test register moves
    // take the r/m field as a register whatever the mod field says.
    const bool memory = d.has_modrm && d.mod != 3 && !(flags & f_rd);
    if (memory) {
        read_memory(r, d);
    } else if (flags & f_memonly) {
        make_bad(d);
        return;
    }
    if (ops->fields != 0) {
        read_fields(r, d, ops->fields);
    }
    if ((flags & f_two_imm) && (lp.f2 >= 0 || lp.data >= 0)) {
        r.le(2); // extrq, insertq: two byte immediates
    }
    if (!r.ok) {
        make_bad(d);
        return;
    }
    d.length = static_cast<uint8_t>(r.pos);
    d.mn = &f->mn;
    if ((flags & k_special) && !special_form(d, *f, flags, lp)) {
        return;
    }
    d.flags = flags;
    if (d.nprefix == 0) {
        return;
    }

    // Which prefixes the instruction consumed.
    const bool uses_size =
        (flags & (f_vsize | f_sfx_always | f_sfx_nondef | f_alt_op32)) || ((flags & f_evw) && !memory);
    const bool uses_seg = memory || (flags & (f_moffs | f_string_src));
    // A direct address (a0..a3) takes its size from the address size, but
    // objdump still shows a 67 in front of it as unused; so do we. In 16-bit
    // code it also shows one before a 32-bit direct address.
    const bool direct32_in16 =
        mode16 && !d.a16 && memory && d.mod == 0 && (d.has_sib ? d.base == 5 && d.index == 4 : d.rm == 5);
    const bool uses_addr =
        (memory && !direct32_in16) || (flags & (f_alt_ad32 | f_string_src | f_string_dst));
    prefix_words(d, lp, memory || (flags & f_moffs), uses_size, uses_seg, uses_addr);
}

} // namespace

void decode_one(const unsigned char *code, size_t size, uint32_t address, bool mode16, decoded &d, vrex_insn &out) {
    if (size > VREX_MAX_LENGTH && first_byte_class[code[0]] == 0) {
        decode_body<false>(code, size, address, mode16, d, out);
    } else {
        decode_body<true>(code, size, address, mode16, d, out);
    }
}

} // namespace vrex::full
