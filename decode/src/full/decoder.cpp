// Bytes to a decoded instruction: prefixes, the maps, ModRM/SIB and the
// fields. Every read is checked against the bytes the caller has and the
// architecture's fifteen-byte limit; an instruction that does not fit is
// undefined.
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

constexpr std::string_view segment_word[6] = {"es", "cs", "ss", "ds", "fs", "gs"};

constexpr bool is_prefix(uint8_t b) {
    return seg_of(b) >= 0 || b == 0x66 || b == 0x67 || b == 0xf0 || b == 0xf2 || b == 0xf3;
}

constexpr bool is_modrm_kind(opnd k) { return k >= o_Eb && k <= o_Td; }
constexpr bool is_mem_only(opnd k) { return k >= o_M && k <= o_Ma; }
// operands whose meaning depends on the operand size whatever the ModRM form
// (o_Evw only in its register form)
constexpr bool is_v_other(opnd k) {
    return k == o_Ev || k == o_Gv || k == o_Iv || k == o_Ibs || k == o_Jv || k == o_Ap || k == o_Mp || k == o_Ma ||
           k == o_eAX || k == o_Zv || k == o_Xv || k == o_Yv;
}

struct reader {
    const unsigned char *code;
    size_t limit; // readable bytes, at most VREX_MAX_LENGTH
    size_t pos;
    bool ok;

    bool need(size_t n) {
        if (pos + n > limit) {
            ok = false;
        }
        return ok;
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
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v |= static_cast<uint32_t>(code[pos + i]) << (8 * i);
        }
        pos += n;
        return v;
    }
};

void make_bad(decoded &d) {
    d.kind = VREX_KIND_BAD;
    d.length = 1;
    d.nprefix = 0;
    d.op[0] = d.op[1] = d.op[2] = o_none;
    d.disp_size = d.imm_size = d.imm2_size = 0;
}

// Reads the ModRM byte's memory part (SIB, displacement).
void read_memory(reader &r, decoded &d) {
    if (d.a16) {
        if ((d.mod == 0 && d.rm == 6) || d.mod == 2) {
            d.disp_pos = static_cast<uint8_t>(r.pos);
            d.disp_size = 2;
            const uint32_t v = r.le(2);
            d.disp = d.mod == 0 ? static_cast<int32_t>(v) : static_cast<int16_t>(v);
        } else if (d.mod == 1) {
            d.disp_pos = static_cast<uint8_t>(r.pos);
            d.disp_size = 1;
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
        d.disp_pos = static_cast<uint8_t>(r.pos);
        d.disp_size = 4;
        d.disp = static_cast<int32_t>(r.le(4));
    } else if (d.mod == 1) {
        d.disp_pos = static_cast<uint8_t>(r.pos);
        d.disp_size = 1;
        d.disp = static_cast<int8_t>(r.u8());
    }
}

// Reads the immediate of kind k into the first free immediate slot.
void read_imm(reader &r, decoded &d, size_t n) {
    const auto pos = static_cast<uint8_t>(r.pos);
    const uint32_t v = r.le(n);
    if (d.imm_size == 0) {
        d.imm_pos = pos;
        d.imm_size = static_cast<uint8_t>(n);
        d.imm = v;
    } else {
        d.imm2_pos = pos;
        d.imm2_size = static_cast<uint8_t>(n);
        d.imm2 = v;
    }
}

bool any_lock(const decoded &d) {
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
void read_vex(reader &r, decoded &d, uint8_t c) {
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
    d.disp_size = d.imm_size = d.imm2_size = 0;
}

} // namespace

void decode_one(const unsigned char *code, size_t size, uint32_t address, bool mode16, decoded &d) {
    d.code = code;
    d.address = address;
    d.kind = VREX_KIND_INSN;
    d.mode16 = mode16;
    d.nprefix = 0;
    d.seg = -1;
    d.suffix = 0;
    d.mn_skip_n = false;
    d.has_modrm = false;
    d.has_sib = false;
    d.mod = d.reg = d.rm = 0;
    d.scale = d.index = d.base = 0;
    d.disp_pos = d.disp_size = 0;
    d.disp = 0;
    d.imm_pos = d.imm_size = d.imm2_pos = d.imm2_size = 0;
    d.imm = d.imm2 = 0;

    reader r{code, size < VREX_MAX_LENGTH ? size : VREX_MAX_LENGTH, 0, true};

    // Prefixes; of each kind the last one counts. fwait in front of an x87
    // instruction is taken as its prefix, as objdump takes it (the waiting
    // forms fstsw, finit ... are such pairs); otherwise fwait is an
    // instruction of its own, with the prefixes before it.
    int last_seg = -1, last_data = -1, last_addr = -1, last_f2 = -1, last_f3 = -1;
    bool fwait = false, fwait_with_prefixes = false;
    while (r.need(1)) {
        const uint8_t b = code[r.pos];
        if (b == 0x9b && d.nprefix == 0 && !fwait && !fwait_with_prefixes) {
            // Leading fwait: merged with the x87 instruction behind it, its
            // prefixes, or one more fwait; else alone, or with the prefixes
            // up to a second fwait, as objdump groups them.
            auto x87 = [&](size_t at) { return at < r.limit && code[at] >= 0xd8 && code[at] <= 0xdf; };
            size_t q = r.pos + 1;
            while (q < r.limit && code[q] == 0x9b) {
                ++q;
            }
            if (q > r.pos + 1) {
                if (q != r.pos + 2 || !x87(q)) {
                    break; // objdump pairs two fwaits with an x87 instruction, no more
                }
                fwait = true;
                r.pos = q;
                continue;
            }
            while (q < r.limit && is_prefix(code[q])) {
                ++q;
            }
            if (x87(q) || (q > r.pos + 1 && q < r.limit && code[q] == 0x9b && x87(q + 1))) {
                fwait = true;
                ++r.pos;
                continue;
            }
            if (q > r.pos + 1 && q < r.limit && code[q] == 0x9b) {
                fwait_with_prefixes = true;
                ++r.pos;
                continue;
            }
            break;
        }
        if (b == 0x9b && fwait) {
            ++r.pos;
            continue;
        }
        if (b == 0x9b && d.nprefix > 0 && !fwait_with_prefixes) {
            // fwait after prefixes: merged with an x87 instruction right behind
            if (r.pos + 1 < r.limit && code[r.pos + 1] >= 0xd8 && code[r.pos + 1] <= 0xdf) {
                fwait = true;
                ++r.pos;
                continue;
            }
            break;
        }
        if (b == 0x9b && fwait_with_prefixes) {
            break;
        }
        if (!is_prefix(b)) {
            break;
        }
        if (seg_of(b) >= 0) {
            last_seg = d.nprefix;
        } else if (b == 0x66) {
            last_data = d.nprefix;
        } else if (b == 0x67) {
            last_addr = d.nprefix;
        } else if (b == 0xf2) {
            last_f2 = d.nprefix;
        } else if (b == 0xf3) {
            last_f3 = d.nprefix;
        }
        d.prefixes[d.nprefix++] = prefix{b, {}};
        ++r.pos;
    }
    d.fwait_merged = fwait;
    const bool has_data = last_data >= 0;
    const bool has_addr = last_addr >= 0;
    d.o16 = mode16 != has_data;
    d.a16 = mode16 != has_addr;
    if (last_seg >= 0) {
        d.seg = seg_of(d.prefixes[last_seg].byte);
    }

    // The maps.
    const form *f = nullptr;
    const form *member = nullptr;
    uint8_t c = fwait_with_prefixes ? 0x9b : r.u8();
    if (!r.ok) {
        make_bad(d);
        return;
    }
    if (c == 0x0f) {
        c = r.u8();
        f = &twobyte_map[c];
        if (f->flags & f_esc3) {
            c = r.u8();
        }
    } else if (c >= 0xd8 && c <= 0xdf) {
        const uint8_t m = r.need(1) ? code[r.pos] : 0;
        if (!r.ok) {
            make_bad(d);
            return;
        }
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

    d.flags = f->flags;
    d.op[0] = f->op[0];
    d.op[1] = f->op[1];
    d.op[2] = f->op[2];
    bool need_modrm = d.has_modrm || (f->flags & (f_group | f_modrm)) != 0 || is_modrm_kind(d.op[0]) ||
                      is_modrm_kind(d.op[1]) || is_modrm_kind(d.op[2]);
    if (need_modrm) {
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
    if (f->flags & f_group) {
        const unsigned g = f->group + ((f->flags & f_split) && d.mod == 3 ? 1u : 0u);
        member = &group_map[g][d.reg];
        d.flags = (f->flags & ~(f_group | f_split)) | member->flags;
        if (member->op[0] != o_none) {
            d.op[0] = member->op[0];
            d.op[1] = member->op[1];
            d.op[2] = member->op[2];
        }
        f = member;
    }
    if (f->mn.empty() && !(d.flags & f_other)) {
        make_bad(d);
        return;
    }

    // Memory part of the ModRM byte. Control, debug and test register moves
    // take the r/m field as a register whatever the mod field says.
    bool memory = false;
    if (d.has_modrm && d.mod != 3) {
        const bool as_register = d.op[0] == o_Rd || d.op[1] == o_Rd;
        if (!as_register) {
            memory = true;
            read_memory(r, d);
        }
    }
    if (!memory) {
        for (opnd k : d.op) {
            if (is_mem_only(k)) {
                make_bad(d);
                return;
            }
        }
    }
    if ((d.op[0] == o_Sw || d.op[1] == o_Sw) && d.reg > 5) {
        d.flags |= f_other; // no such segment register; the length is known
    }

    // Fields after the ModRM part.
    for (opnd k : d.op) {
        switch (k) {
        case o_Ib:
        case o_Ibs:
        case o_Jb:
            read_imm(r, d, 1);
            break;
        case o_Iw:
            read_imm(r, d, 2);
            break;
        case o_Iv:
        case o_Jv:
            read_imm(r, d, d.o16 ? 2 : 4);
            break;
        case o_Ap:
            read_imm(r, d, d.o16 ? 2 : 4);
            read_imm(r, d, 2);
            break;
        case o_Ob:
        case o_Ov:
            memory = true;
            d.disp_pos = static_cast<uint8_t>(r.pos);
            d.disp_size = d.a16 ? 2 : 4;
            d.disp = static_cast<int32_t>(r.le(d.disp_size));
            break;
        default:
            break;
        }
    }
    if ((d.flags & f_two_imm) && (last_f2 >= 0 || last_data >= 0)) {
        r.le(2); // extrq, insertq: two byte immediates
    }
    if (!r.ok) {
        make_bad(d);
        return;
    }
    d.length = static_cast<uint8_t>(r.pos);

    // Encodings that later processors gave to prefixed forms: tzcnt and
    // lzcnt (f3 bsf, bsr), the cr8 moves (lock mov cr0).
    if (((d.flags & f_f3_other) && last_f3 >= 0) ||
        ((d.flags & f_lock_other) && d.nprefix > 0 && any_lock(d))) {
        d.flags |= f_other;
    }
    if (d.flags & f_other) {
        d.kind = VREX_KIND_OTHER;
        d.op[0] = d.op[1] = d.op[2] = o_none;
        d.disp_size = d.imm_size = d.imm2_size = 0;
        return;
    }

    // Mnemonic.
    d.mn = f->mn;
    if (((d.flags & f_alt_op32) && !d.o16) || ((d.flags & f_alt_ad32) && !d.a16)) {
        d.mn = f->mn2;
    }
    if ((d.flags & f_sfx_always) || ((d.flags & f_sfx_nondef) && d.o16 != mode16)) {
        d.suffix = d.o16 ? 'w' : 'd';
    }
    if (d.flags & f_nop) {
        if (last_f3 > last_f2) {
            d.op[0] = d.op[1] = o_none;
            d.mn = "pause"; // rep nop: the spin-wait hint
            d.flags = 0;
        } else if (!has_data) {
            d.op[0] = d.op[1] = o_none;
            d.mn = "nop";
        }
    }
    if (fwait && (d.flags & f_nowait)) {
        d.mn_skip_n = true; // the waiting form of fnstsw, fninit ...
    }

    // Which prefixes the instruction consumed.
    bool uses_size = (d.flags & (f_sfx_always | f_sfx_nondef | f_alt_op32)) != 0;
    bool uses_seg = false;
    for (opnd k : d.op) {
        if (is_v_other(k) || (k == o_Evw && !memory)) {
            uses_size = true;
        }
        if (k == o_Xb || k == o_Xv || k == o_XL) {
            uses_seg = true;
        }
    }
    if (memory) {
        uses_seg = true;
    }
    // A direct address (a0..a3) takes its size from the address size, but
    // objdump still shows a 67 in front of it as unused; so do we.
    const bool direct_moffs = d.op[0] == o_Ob || d.op[0] == o_Ov || d.op[1] == o_Ob || d.op[1] == o_Ov;
    // In 16-bit code objdump also shows a 67 before a 32-bit direct address.
    const bool direct32_in16 =
        mode16 && !d.a16 && d.has_modrm && d.mod == 0 && (d.has_sib ? d.base == 5 && d.index == 4 : d.rm == 5);
    bool uses_addr = (memory && !direct_moffs && !direct32_in16) || (d.flags & f_alt_ad32);
    for (opnd k : d.op) {
        if (k == o_Xb || k == o_Xv || k == o_Yb || k == o_Yv || k == o_XL) {
            uses_addr = true;
        }
    }
    // Words for the prefixes the instruction did not consume; an f2 or f3
    // that counts may mean more than repeating.
    bool locked = false, has_ds = false;
    for (unsigned i = 0; i < d.nprefix; ++i) {
        locked = locked || d.prefixes[i].byte == 0xf0;
        has_ds = has_ds || d.prefixes[i].byte == 0x3e;
    }
    const bool hle = (d.flags & f_lockable) && memory && (locked || d.mn == "xchg");
    if (last_seg >= 0 && !uses_seg) {
        d.seg = -1;
    }
    for (unsigned i = 0; i < d.nprefix; ++i) {
        const int at = static_cast<int>(i);
        std::string_view &w = d.prefixes[i].word;
        switch (d.prefixes[i].byte) {
        case 0x66:
            w = at == last_data && uses_size ? std::string_view() : mode16 ? "data32" : "data16";
            break;
        case 0x67:
            w = at == last_addr && uses_addr ? std::string_view() : mode16 ? "addr32" : "addr16";
            break;
        case 0xf0:
            w = "lock";
            break;
        case 0xf2:
            w = (d.flags & f_bnd) && at == last_f2 ? "bnd"
                : at == last_f2 && hle ? "xacquire"
                                       : "repnz";
            break;
        case 0xf3:
            if (at != last_f3) {
                w = "repz";
            } else if (d.mn == "pause") {
                w = {};
            } else if (d.flags & f_rep) {
                w = "rep";
            } else if (hle || (last_f3 > last_f2 && (d.flags & f_hle_mov) && memory)) {
                w = "xrelease";
            } else {
                w = "repz";
            }
            break;
        default: // segment
            if (at == last_seg && has_ds && (d.flags & f_bnd) && d.has_modrm) {
                w = "notrack"; // indirect branch without an end-branch mark
                d.seg = -1;
                break;
            }
            w = at == last_seg && uses_seg ? std::string_view() : segment_word[seg_of(d.prefixes[i].byte)];
            break;
        }
    }
}

} // namespace vrex::full
