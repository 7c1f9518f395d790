#!/usr/bin/python3
# Reference digits for the shortest round-trip text (tests/zol/shortest_reference_test.cpp), from
# Python's repr(), which gives the shortest decimal that reads back as the double (the nearest
# of them, the even last digit on a tie), and int(), which gives an integer's exact digits.
# Writes tests/reference/shortest/repr_digits.csv, one double a row:
#   bits      the double's 64 bits in hexadecimal
#   digits    repr's significant digits, without the point and trailing zeros
#   point     the power of ten of the first digit
#   integer   the exact digits of |x| when x is a whole number below 10^22, else empty
# The doubles: random bit patterns of every exponent, posterior-like fractions, short decimals,
# powers of two and ten with their neighbours, the subnormals and the ends of the range,
# integers around 2^53 and 10^15 to 10^22, and ties (an exact value of 18 digits ending in 5,
# half-way between two 17-digit decimals). Run from the repository root:
#   /usr/bin/python3 tests/reference/shortest_reference.py
import csv
import math
import os
import random
import struct
from decimal import Decimal

OUT = os.path.join("tests", "reference", "shortest", "repr_digits.csv")
rng = random.Random(20261216)


def bits_of(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def of_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def neighbours(x, n=2):
    b = bits_of(abs(x))
    return [of_bits(b + d) for d in range(-n, n + 1) if 0 <= b + d < 0x7FF0000000000000]


def digits_and_point(x):
    """repr's significant digits and the power of ten of the first one."""
    text = repr(abs(x))
    mantissa, _, exponent = text.partition("e")
    whole, _, fraction = mantissa.partition(".")
    point = int(exponent or 0) + len(whole) - 1
    digits = (whole + fraction).lstrip("0")
    point -= len(whole + fraction) - len((whole + fraction).lstrip("0"))
    digits = digits.rstrip("0") or "0"
    return digits, point if digits != "0" else 0


def is_tie(x):
    exact = Decimal(x).normalize()
    significant = exact.as_tuple().digits
    return len(significant) == 18 and significant[-1] == 5 and len(digits_and_point(x)[0]) == 17


values = []
values += [of_bits(rng.getrandbits(64) & 0x7FEFFFFFFFFFFFFF) for _ in range(1500)]
values += [rng.random() for _ in range(400)]
values += [round(rng.gauss(0, 1), 6) for _ in range(200)]
values += [rng.randrange(1, 10 ** d) * 10.0 ** e for d in range(1, 16) for e in range(-12, 8, 3)]
for e in range(-1074, 1024, 7):
    values += neighbours(math.ldexp(1.0, e), 1)
for e in range(-323, 309, 2):
    values += neighbours(float("1e%d" % e), 1)
values += [of_bits(b) for b in range(1, 40)]
values += neighbours(of_bits(0x000FFFFFFFFFFFFF), 3) + neighbours(of_bits(0x0010000000000000), 3)
values += neighbours(of_bits(0x7FEFFFFFFFFFFFFF), 3)
values += neighbours(2.0 ** 53, 3) + [float(10 ** e) for e in range(15, 24)]
values += [float(rng.randrange(10 ** (d - 1), 10 ** d)) for d in range(15, 23) for _ in range(20)]
values += [math.ldexp(float(rng.getrandbits(53) | 1 << 52), e) for e in range(0, 75, 3)]
values += [0.1 + 0.2, 1e23, 5e-324, 2.2250738585072014e-308, 9007199254740993.0, 0.3, 2.0 / 3.0]
ties = []
while len(ties) < 150:
    # k / 2^j with k odd has j decimals, the last a 5: with 18 - j digits before the point it
    # has 18 digits (k stays below 2^53 for j >= 3).
    j = rng.randrange(3, 18)
    x = math.ldexp(float(rng.randrange(10 ** (17 - j), 10 ** (18 - j)) << j | 1), -j)
    if is_tie(x):
        ties.append(x)
values += ties
values += [0.0, -0.0, -5e-324]

os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["bits", "digits", "point", "integer"])
    seen = set()
    for magnitude in values:
        for x in (magnitude, -magnitude) if rng.random() < 0.2 else (magnitude,):
            b = bits_of(x)
            if b in seen or not math.isfinite(x):
                continue
            seen.add(b)
            digits, point = digits_and_point(x)
            integer = str(int(abs(x))) if x == math.floor(x) and abs(x) < 1e22 else ""
            w.writerow(["%016x" % b, digits, point, integer])
