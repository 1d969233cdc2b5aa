#!/usr/bin/env python3
"""Writes full_forms.inc, the golden table of the full decoder, from objdump.

Every opcode of the one-byte and the 0f map, every ModRM reg field (groups),
every x87 escape with every reg field and every register form, a register and
a memory form of each, then the same with the prefixes that change a length
(66, 67 and both, in 32-bit and in 16-bit code), the addressing forms, and
the fwait pairs. objdump (binutils, `-M intel`) decodes each; one case is kept
per form (the same mnemonic and operand shape). The text and length in the
table are objdump's. Instructions outside the decoder's set are kept as
placeholder cases, which expect objdump's length and the text "(other)"; the
library named on the command line tells which they are.

    make_full_forms.py LIBVREX.so > full_forms.inc
"""
import ctypes, random, re, subprocess, sys, tempfile, os

STRIDE = 32
PREFIXES = {0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2, 0xf3}
TAIL = bytes([0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44, 0x55])


class Field(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint8), ("size", ctypes.c_uint8)]


class Insn(ctypes.Structure):
    _fields_ = [("address", ctypes.c_uint32), ("target", ctypes.c_uint32), ("length", ctypes.c_uint8),
                ("kind", ctypes.c_uint8), ("relative", ctypes.c_uint8), ("mnemonic_length", ctypes.c_uint8),
                ("prefix_count", ctypes.c_uint8), ("disp", Field), ("imm", Field), ("imm2", Field),
                ("text_length", ctypes.c_uint16), ("text", ctypes.c_char * 576)]


class Options(ctypes.Structure):
    _fields_ = [("mode", ctypes.c_int), ("symbolizer", ctypes.c_void_p), ("context", ctypes.c_void_p)]


lib = ctypes.CDLL(sys.argv[1])


def kind_of(b, mode16):
    o = Options(1 if mode16 else 0, None, None)
    i = Insn()
    buf = (ctypes.c_ubyte * len(b)).from_buffer_copy(b)
    lib.vrex_decode(buf, ctypes.c_size_t(len(b)), ctypes.c_uint32(0), ctypes.byref(o), ctypes.byref(i))
    return i.kind


def objdump(cands, mode16):
    blob = bytearray()
    for c in cands:
        blob += c[:15].ljust(STRIDE, b"\x90")
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(blob)
        path = f.name
    try:
        out = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i8086" if mode16 else "i386", "-M", "intel",
                              "--insn-width=16", path], capture_output=True, text=True, check=True).stdout
    finally:
        os.unlink(path)
    res = {}
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$", line)
        if m and int(m.group(1), 16) % STRIDE == 0:
            res[int(m.group(1), 16) // STRIDE] = (len(m.group(2).split()), m.group(3).rstrip())
    return [(c[:res[i][0]], res[i][0], res[i][1], i * STRIDE) for i, c in enumerate(cands)]


REG = r"\b(e?[abcd]x|e?[sd]i|e?[sb]p|[abcd][lh]|[c-gs]s|cr\d|dr\d|tr\d|st\(\d\)|eiz|[xy]?mm\d)\b"


def shape(text):
    t = re.sub(r"0x[0-9a-f]+", "N", text)
    t = re.sub(REG, lambda m: "r%d" % len(m.group(1)), t)
    return t


def opcode_cases(pfx):
    out = []
    for op in range(256):
        if op in PREFIXES or op == 0x0f:
            continue
        for reg in range(8):
            out.append(pfx + bytes([op, 0xc1 | reg << 3]) + TAIL)
            out.append(pfx + bytes([op, 0x44 | reg << 3, 0x8e, 0xf8]) + TAIL)
        if 0xd8 <= op <= 0xdf:
            for m in range(0xc0, 0x100):
                out.append(pfx + bytes([op, m]) + TAIL)
    for op in range(256):
        for reg in range(8):
            out.append(pfx + bytes([0x0f, op, 0xc1 | reg << 3]) + TAIL)
            out.append(pfx + bytes([0x0f, op, 0x44 | reg << 3, 0x8e, 0xf8]) + TAIL)
    return out


def addressing_cases(mode16):
    out = []
    for mod in range(3):
        for rm in range(8):
            if rm == 4 and not mode16:
                for sib in (0x24, 0x8e, 0x25, 0x65, 0x20, 0xe5, 0x4d, 0x0d):
                    out.append(bytes([0x8b, mod << 6 | 0x08 | rm, sib, 0x80, 0xff, 0xff, 0xff]) + TAIL)
            else:
                out.append(bytes([0x8b, mod << 6 | 0x08 | rm, 0x80, 0xff, 0xff, 0xff]) + TAIL)
                out.append(bytes([0x8b, mod << 6 | 0x08 | rm, 0x10, 0x00, 0x00, 0x00]) + TAIL)
    return out


def main():
    rows = []
    seen = set()

    def keep(mode16, found, tag):
        for b, n, text, address in found:
            if "(bad)" in text or not text:
                continue
            other = kind_of(b, mode16) == 1
            # one placeholder per mnemonic and length, one in-set case per shape
            k2 = (mode16, text.split()[0] if other else shape(text), n, tag)
            if k2 in seen:
                continue
            seen.add(k2)
            rows.append((mode16, address, b.hex(" "), n, "(other)" if other else text, text))

    for mode16 in (False, True):
        base = objdump(opcode_cases(b""), mode16)
        keep(mode16, base, "")
        # Prefixes that change a length: kept where they do.
        for pfx in (b"\x66", b"\x67", b"\x66\x67"):
            found = objdump(opcode_cases(pfx), mode16)
            changed = [f for f, g in zip(found, base)
                       if f[1] != g[1] + len(pfx) or f[2].split()[:1] != g[2].split()[:1]]
            keep(mode16, changed, pfx.hex())
        keep(mode16, objdump(addressing_cases(mode16), mode16), "ea")
        keep(mode16, objdump([b"\x67" + c for c in addressing_cases(not mode16)], mode16), "ea67")
    fw = [bytes.fromhex(h) + TAIL for h in ("9bdfe0", "9bdbe2", "9bdbe3", "9bd938", "9bd930", "9bdd30", "9bdd38",
                                            "9bd900", "9b90", "669bd938", "9bf09bdb00", "9b9bd900",
                                            # repeats, lock and the words objdump gives f2/f3 by instruction
                                            "f390", "f3a5", "f3a4", "f2ae", "f3a6", "f36c", "f0ff00", "f00fb10a",
                                            "f20fc70e", "f3860e", "f3890e", "f2c3", "f2e800000000", "3eff10",
                                            "f3c3", "2e7400", "3e7400", "26aa", "26a4", "268d00", "640fb600")]
    keep(False, objdump(fw, False), "fwait")
    print("// Generated by golden/make_full_forms.py from objdump (binutils %s, -M intel):"
          % subprocess.run(["objdump", "--version"], capture_output=True, text=True).stdout.splitlines()[0].split()[-1])
    print("// mode, address, bytes, length, text.")
    print("// Placeholders (instructions outside the set) expect objdump's length and \"(other)\";")
    print("// objdump's own text follows them in a comment.")
    for mode16, address, hexs, n, text, od in rows:
        comment = "  // " + od if text == "(other)" else ""
        print('{%d, 0x%x, "%s", %d, "%s"},%s' % (16 if mode16 else 32, address, hexs, n, text.replace('"', '\\"'),
                                                comment))


main()
