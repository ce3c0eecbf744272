#!/usr/bin/env python3
"""Writes draws of random.Random(seed) that the PyRandom tests compare against (run from this folder)."""
import random
import sys

SEEDS = [0, 1, 42, 2710, 2**32 + 5, 18446744073709551557, 2**64 - 1]


def rows(seed):
    out = []

    def add(kind, arg, values):
        out.append("\t".join([str(seed), kind, str(arg), " ".join(values)]))

    r = random.Random(seed)
    add("u32", 0, [str(r.getrandbits(32)) for _ in range(5)])
    for _ in range(1000):
        r.getrandbits(32)
    add("u32_after_1005", 0, [str(r.getrandbits(32)) for _ in range(3)])
    r = random.Random(seed)
    add("random", 0, [repr(r.random()) for _ in range(5)])
    for k in (1, 7, 31, 32, 33, 53, 64):
        r = random.Random(seed)
        add("getrandbits", k, [str(r.getrandbits(k)) for _ in range(3)])
    for n in (1, 2, 3, 10, 1000, 2**31, 2**32 + 1, 2**63 - 1):
        r = random.Random(seed)
        add("randrange", n, [str(r.randrange(n)) for _ in range(5)])
    r = random.Random(seed)
    add("randrange_m50_50", 0, [str(r.randrange(-50, 50)) for _ in range(5)])
    r = random.Random(seed)
    v = list(range(20))
    r.shuffle(v)
    add("shuffle", 20, [str(x) for x in v])
    r = random.Random(seed)
    add("choices", 7, [str(x) for x in r.choices(range(7), k=10)])
    return out


if __name__ == "__main__":
    with open("text_random.tsv", "w", encoding="utf-8", newline="\n") as f:
        f.write("# Python %s: seed\tdraw\targument\tvalues\n" % sys.version.split()[0])
        for s in SEEDS:
            f.write("\n".join(rows(s)) + "\n")
