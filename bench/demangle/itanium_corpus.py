#!/usr/bin/env python3
"""Writes a corpus of Itanium-mangled names (_Z...) taken from the shared
libraries of this machine, one per line, for the peers c++filt and llvm-cxxfilt.

The names are chosen so that their mean length matches a given value (the mean
of the project's own corpus, read from --match), so that both sides demangle
names of the same average size. The choice is deterministic for a given set of
libraries and seed.

    itanium_corpus.py --match KERV_CORPUS [--count N] [--seed N] [--out FILE]
                      [--libdir DIR ...]
"""

import argparse
import glob
import os
import random
import shutil
import subprocess
import sys


def library_names(dirs):
    nm = shutil.which("nm")
    if nm is None:
        print("itanium_corpus: nm not found (binutils); the corpus stays empty", file=sys.stderr)
        return []
    names = set()
    for d in dirs:
        for path in sorted(glob.glob(os.path.join(d, "*.so*"))):
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            res = subprocess.run([nm, "-D", "--defined-only", path],
                                 capture_output=True, text=True, errors="replace")
            for line in res.stdout.splitlines():
                sym = line.rsplit(" ", 1)[-1]
                # Versioned symbols carry "@VERSION"; the peers see the bare name.
                sym = sym.split("@", 1)[0]
                if sym.startswith("_Z") and sym.isascii() and sym.isprintable():
                    names.add(sym)
    return sorted(names)


def choose(pool, count, target, rnd):
    """Picks count names (a name may come more than once) whose mean length is
    target: the running total of lengths stays within one longest name of
    count * target, so the mean is off by at most that over the count.

    A bound on the mean itself cannot hold for the first few names, whose
    whole lengths move it in steps of a character or more: such a bound left
    the choice with no name to take after a handful of them."""
    if not pool:
        return []
    slack = max(len(name) for name in pool)
    chosen = []
    total = 0
    order = pool[:]
    while len(chosen) < count:
        rnd.shuffle(order)
        before = len(chosen)
        for name in order:
            off = total + len(name) - target * (len(chosen) + 1)
            if abs(off) <= slack or abs(off) < abs(total - target * len(chosen)):
                chosen.append(name)
                total += len(name)
                if len(chosen) == count:
                    break
        if len(chosen) == before:
            # Every name is too short or too long for the target.
            break
    return chosen


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--match", required=True, help="corpus whose mean length to match")
    ap.add_argument("--count", type=int, default=0, help="names to write (default: as many as --match has)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", default="-")
    ap.add_argument("--libdir", action="append",
                    help="folder of shared libraries (default: the usual system ones)")
    args = ap.parse_args()

    with open(args.match, encoding="latin-1") as f:
        lengths = [len(line.rstrip("\n")) for line in f if line.strip()]
    if not lengths:
        sys.exit(f"itanium_corpus: {args.match} holds no names")
    target = sum(lengths) / len(lengths)
    count = args.count or len(lengths)

    dirs = args.libdir or ["/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"]
    pool = library_names(dirs)
    if not pool:
        # An empty corpus: the benchmark then skips the peers' cases instead
        # of the build failing.
        print("itanium_corpus: no _Z names found in " + ", ".join(dirs), file=sys.stderr)
    chosen = choose(pool, count, target, random.Random(args.seed)) if pool else []

    text = "".join(name + "\n" for name in chosen)
    if args.out == "-":
        sys.stdout.write(text)
    else:
        with open(args.out, "w", encoding="ascii") as out:
            out.write(text)
    mean = sum(map(len, chosen)) / max(len(chosen), 1)
    print(f"itanium_corpus: {len(chosen)} names ({len(pool)} distinct in the libraries), "
          f"mean length {mean:.2f} (target {target:.2f})", file=sys.stderr)
    if pool and len(chosen) < count:
        sys.exit(f"itanium_corpus: only {len(chosen)} of {count} names: the libraries' names cannot "
                 f"make the mean length {target:.1f}")


if __name__ == "__main__":
    main()
