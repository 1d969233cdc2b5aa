#!/usr/bin/env python3
"""Writes a corpus of mangled symbols of the demangler's scheme, one per line.

The mix follows what the symbol tables of class-library programs hold: mostly
member functions of (often nested or template) classes with a few parameters,
plain functions, operators and conversions, constructors and destructors,
static data members, some virtual-table and initialisation symbols and a few
names that the compiler cut short. The output depends only on the seed.

    gen_corpus.py [--seed N] [--count N] [--out FILE]
"""

import argparse
import random
import sys

# Words that identifiers of an old class library are made of.
VERBS = ["get", "set", "is", "has", "add", "remove", "find", "create", "destroy",
         "open", "close", "read", "write", "draw", "paint", "show", "hide", "reset",
         "update", "insert", "append", "copy", "move", "resize", "handle", "dispatch",
         "notify", "attach", "detach", "enable", "disable", "query", "load", "save",
         "parse", "format", "convert", "compare", "lock", "unlock", "post", "send",
         "start", "stop", "init", "term", "select", "scroll", "print", "register"]
NOUNS = ["Window", "Frame", "Handle", "Buffer", "String", "Item", "List", "Entry",
         "Text", "Font", "Color", "Point", "Rect", "Size", "Event", "Message",
         "Menu", "Button", "Control", "Dialog", "Canvas", "Bitmap", "Cursor",
         "Thread", "Semaphore", "Queue", "Timer", "Resource", "Profile", "Key",
         "Value", "Node", "Tree", "Table", "Column", "Row", "Cell", "Record",
         "Stream", "File", "Path", "Drive", "Object", "Owner", "Parent", "Child",
         "Style", "State", "Mode", "Flag", "Limit", "Count", "Index", "Position",
         "Selection", "Notifier", "Observer", "Handler", "Exception", "Manager"]
PREFIXES = ["I", "I", "I", "C", "T", "O", "W", ""]
NAMESPACES = ["Std", "Gui", "Os", "Db", "Net", "Util", "Core", "Io"]
VARS = ["count", "instance", "defaultStyle", "classDefaultFont", "maxSize",
        "nullObject", "version", "traceLevel", "refCount", "empty", "npos",
        "currentThread", "root", "defaultHandler", "table", "initialized"]

# Operator codes of the scheme with the arity that fits them.
BINARY_OPS = ["pl", "mi", "ml", "dv", "md", "eq", "ne", "lt", "gt", "le", "ge",
              "as", "apl", "ami", "amu", "adv", "ls", "rs", "aa", "oo", "ad",
              "or", "er", "cm", "vc", "aor", "aad", "als", "ars"]
UNARY_OPS = ["nt", "co", "pp", "mm", "rf", "cl"]
ALLOC_OPS = ["nw", "dl", "vn", "vd"]

BUILTINS = ["i", "i", "i", "l", "l", "c", "s", "f", "d", "r", "w", "v"]


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        # A program's classes come from a limited set, so the same names recur.
        self.classes = [self.class_word() for _ in range(300)]
        self.templates = [self.class_word() for _ in range(40)]

    def pick(self, seq):
        return self.r.choice(seq)

    def chance(self, p):
        return self.r.random() < p

    def class_word(self):
        word = self.pick(PREFIXES) + self.pick(NOUNS)
        for _ in range(self.r.choice([1, 1, 1, 2, 2])):
            word += self.pick(NOUNS)
        return word

    def ident(self):
        word = self.pick(VERBS)
        for _ in range(self.r.choice([1, 2, 2, 2, 3, 3])):
            word += self.pick(NOUNS)
        return word

    @staticmethod
    def source(name):
        return f"{len(name)}{name}"

    # Template arguments: types, integers and now and then a function address.
    def template_args(self, depth):
        args = []
        for _ in range(self.r.choice([1, 1, 1, 2, 2, 3])):
            roll = self.r.random()
            if roll < 0.62:
                args.append("T" + self.type_code(depth + 1, allow_void=False))
            elif roll < 0.80:
                args.append(f"SP{self.r.randint(1, 512)}")
            elif roll < 0.86:
                args.append(f"SN{self.r.randint(1, 64)}")
            elif roll < 0.95:
                args.append(f"U{self.r.randint(1, 4096)}")
            else:
                target = self.ident() + "__F" + self.param_list(depth + 2, 2)
                args.append(f"A{len(target)}{target}")
        return "X" + "".join(args) + "_"

    def class_name(self, depth=0, template=None):
        if template is None:
            template = depth < 2 and self.chance(0.33)
        if template:
            return self.source(self.pick(self.templates)) + self.template_args(depth)
        return self.source(self.pick(self.classes))

    def qualifier(self, depth=0):
        roll = self.r.random()
        if roll < 0.40 or depth > 1:
            return self.class_name(depth)
        n = 2 if roll < 0.82 else 3
        parts = []
        if n == 3 or self.chance(0.5):
            parts.append(self.source(self.pick(NAMESPACES)))
        while len(parts) < n:
            parts.append(self.class_name(depth))
        return f"Q{n}_" + "".join(parts)

    def type_code(self, depth=0, allow_void=True):
        roll = self.r.random()
        if depth > 2:
            roll = min(roll, 0.3)
        if roll < 0.34:
            base = self.pick(BUILTINS)
            while base == "v" and not allow_void:
                base = self.pick(BUILTINS)
            if base in "csil" and self.chance(0.22):
                base = "U" + base
            return base
        if roll < 0.52:
            return "RC" + self.qualifier(depth + 1)
        if roll < 0.62:
            return "P" + self.qualifier(depth + 1)
        if roll < 0.70:
            return self.qualifier(depth + 1)
        if roll < 0.79:
            return self.pick(["Pc", "PCc", "PUc", "Pv", "PCv", "Pi", "PUl", "Rl", "Ri", "CPc"])
        if roll < 0.84:
            return "P" + self.pick(["", "C"]) + self.qualifier(depth + 1)
        if roll < 0.88:
            return "PP" + self.pick(["c", "v", self.qualifier(depth + 1)])
        if roll < 0.92:
            return f"A{self.r.randint(2, 64)}_" + self.pick(["c", "i", "Uc"])
        if roll < 0.96:
            params = self.param_list(depth + 2, 3)
            return "PF" + params + "_" + self.pick(["v", "i", "Ul", "Pv"])
        if roll < 0.98:
            params = self.param_list(depth + 2, 2)
            return "M" + self.class_name(depth + 2, False) + "F" + params + "_v"
        return "M" + self.class_name(depth + 2, False) + self.pick(["i", "l", "Pc"])

    def param_list(self, depth=0, most=5):
        n = self.r.choice([0, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 7])
        n = min(n, most)
        if n == 0:
            return "v"
        codes = []
        count = 0
        for _ in range(n):
            if count and self.chance(0.14):
                ref = self.r.randint(1, count)
                if self.chance(0.3) and ref <= 9:
                    r = self.r.randint(2, 3)
                    codes.append(f"N{r}{ref}")
                    count += r
                else:
                    codes.append(f"T{ref}" if ref <= 9 else f"T{ref}_")
                    count += 1
                continue
            code = self.type_code(depth, allow_void=False)
            codes.append(code)
            count += 1
        if self.chance(0.03):
            codes.append("e")
        return "".join(codes)

    def markers(self):
        roll = self.r.random()
        if roll < 0.22:
            return "C"
        if roll < 0.30:
            return "S"
        if roll < 0.31:
            return "V"
        if roll < 0.32:
            return "CV"
        return ""

    def member_function(self):
        return self.ident() + "__" + self.qualifier() + self.markers() + "F" + self.param_list()

    def function(self):
        return self.ident() + "__F" + self.param_list()

    def operator(self):
        roll = self.r.random()
        if roll < 0.75:
            code = self.pick(BINARY_OPS)
            params = self.type_code(1, allow_void=False)
        elif roll < 0.92:
            code = self.pick(UNARY_OPS)
            params = "v" if code != "cl" else self.param_list(1, 3)
        else:
            code = self.pick(ALLOC_OPS)
            params = "Ui" if code in ("nw", "vn") else "Pv"
        if self.chance(0.2):
            # A free operator takes its operand first; "v" would end the list.
            first = self.type_code(1, allow_void=False)
            return f"__{code}__F" + first + ("" if params == "v" else params)
        return f"__{code}__" + self.qualifier() + self.pick(["", "", "C"]) + "F" + params

    def conversion(self):
        target = self.pick(["Pc", "PCc", "i", "l", "Ul", "Pv", "c", "d"])
        if self.chance(0.3):
            target = self.class_name(1, False)
        return f"__op{target}__" + self.qualifier() + self.pick(["", "C"]) + "Fv"

    def structor(self):
        qual = self.qualifier()
        if self.chance(0.3):
            return "__dt__" + qual + "Fv"
        return "__ct__" + qual + "F" + self.param_list(0, 4)

    def static_member(self):
        return self.pick(VARS) + "__" + self.qualifier()

    def special(self):
        roll = self.r.random()
        if roll < 0.55:
            return "__vft" + self.qualifier()
        if roll < 0.70:
            return "__vft" + self.class_name() + "_" + self.class_name()
        if roll < 0.80:
            return "__vbase" + self.class_name()
        if roll < 0.90:
            return "__sinit" + self.ident().lower() + "_cpp"
        return "__sterm" + self.ident().lower() + "_cpp"

    def template_function(self):
        # The prefix holds the template arguments; its length comes first, so
        # it must not begin with a digit.
        inner = self.function()
        prefix = self.template_args(1)
        return f"__tf{len(prefix)}{prefix}{inner}"

    def long_name(self):
        # The compiler cuts a name that grows too long and adds a checksum.
        name = self.member_function()
        while len(name) < 90:
            name += self.type_code(1, allow_void=False)
        return name[:self.r.randint(70, 110)] + f"__{self.r.randint(0, 999):03d}"

    def name(self):
        roll = self.r.random()
        for limit, make in ((0.52, self.member_function), (0.64, self.function),
                            (0.73, self.operator), (0.75, self.conversion),
                            (0.85, self.structor), (0.91, self.static_member),
                            (0.96, self.special), (0.98, self.template_function)):
            if roll < limit:
                return make()
        return self.long_name()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=150000)
    ap.add_argument("--out", default="-")
    args = ap.parse_args()
    gen = Gen(random.Random(args.seed))
    lines = [gen.name() for _ in range(args.count)]
    text = "\n".join(lines) + "\n"
    if args.out == "-":
        sys.stdout.write(text)
    else:
        with open(args.out, "w", encoding="ascii") as out:
            out.write(text)
    mean = sum(map(len, lines)) / len(lines)
    print(f"gen_corpus: {len(lines)} names, mean length {mean:.1f}", file=sys.stderr)


if __name__ == "__main__":
    main()
