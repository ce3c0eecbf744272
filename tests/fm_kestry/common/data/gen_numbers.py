#!/usr/bin/env python3
"""Writes the number-formatting vectors: repr, round(x, n), %-formats and thousands separators,
exactly as this Python prints them. Run from this folder; the output is deterministic."""
import math
import random
import struct

rng = random.Random(2710)


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def floats():
    out = [0.0, -0.0, float("nan"), float("inf"), float("-inf"), 5e-324, -5e-324,
           2.2250738585072014e-308, 2.225073858507201e-308, 1.7976931348623157e308,
           0.1, 0.2, 0.3, 1 / 3, 2 / 3, 0.0001, 0.00001, 9.999999999999999e-05, 0.00011,
           1e15, 1e16, 1e17, 9999999999999998.0, 1.5e16, 123456789012345678.0, 1e22, 1e23,
           2.675, 1.005, 0.125, 0.375, 2.5, 3.5, -2.5, 0.5, 1.5, -0.5, 25.0, 35.0, 15.0, 150.0,
           250.0, 12345.5, 0.045, 1.45, 99.995, 2.0 ** 53, 2.0 ** 53 + 2, 2.0 ** 63, 2.0 ** 64,
           999999.5, 9999995.0, 0.000123456, 1234567.891, 5e-5, 95.0, 949.99, 1e-4 + 5e-21]
    # Any bit pattern: huge, tiny and subnormal values alike.
    while len(out) < 900:
        x = from_bits(rng.getrandbits(64))
        if not math.isnan(x):
            out.append(x)
    # Subnormals.
    for _ in range(100):
        out.append(from_bits(rng.getrandbits(52)) * rng.choice((1, -1)))
    # Varied magnitudes of ordinary values.
    for _ in range(1000):
        out.append(rng.random() * 10.0 ** rng.randint(-12, 20) * rng.choice((1, -1)))
    # Short decimals: ties of the decimal text (2.675) and near ties.
    for _ in range(500):
        d = rng.randint(0, 4)
        out.append((rng.randint(0, 10 ** 6) * 10 + 5) / 10 ** (d + 1) * rng.choice((1, -1)))
    # Exact binary halves and quarters.
    for _ in range(250):
        out.append(rng.randint(-10 ** 6, 10 ** 6) / 2 ** rng.randint(1, 6))
    # Integers held as floats.
    for _ in range(250):
        out.append(float(rng.randint(-2 ** 60, 2 ** 60) // 10 ** rng.randint(0, 17)))
    return out


ROUND_DIGITS = (0, 1, 2, 3, 4, -1, -2, -3)

with open("numbers_round.txt", "w", encoding="ascii", newline="\n") as f:
    f.write("# bits repr round(x,n) for n in " + " ".join(map(str, ROUND_DIGITS)) + "\n")
    for x in floats():
        f.write("%016x %r %s\n" % (bits(x), x, " ".join(repr(round(x, n)) for n in ROUND_DIGITS)))

FORMATS = ("%g", "%.3g", "%.1g", "%.10g", "%.17g", "%.2f", "%.0f", "%.5f", "{:,.2f}", "{:,.0f}", "{:,.1f}")
with open("numbers_format.txt", "w", encoding="ascii", newline="\n") as f:
    f.write("# bits " + " ".join(FORMATS) + "\n")
    # Huge values print hundreds of digits in fixed form: a couple of them is enough.
    chosen = [x for x in floats()[::2] if not abs(x) >= 1e30] + [1e300, -1.7976931348623157e308]
    for x in chosen:
        cells = [(fmt % x) if fmt.startswith("%") else fmt.format(x) for fmt in FORMATS]
        f.write("%016x %s\n" % (bits(x), " ".join(cells)))

with open("numbers_thousands_int.txt", "w", encoding="ascii", newline="\n") as f:
    f.write("# n {:,}\n")
    ints = [0, 1, -1, 999, 1000, -1000, 999999, 1000000, 2 ** 63 - 1, -2 ** 63]
    ints += [rng.randint(-10 ** rng.randint(1, 18), 10 ** rng.randint(1, 18)) for _ in range(200)]
    for n in ints:
        f.write("%d %s\n" % (n, "{:,}".format(n)))
