#!/usr/bin/python3
# Reference values of e^x for the exponential of our own (exp_nonpositive,
# tests/classify/exp_reference_test.cpp), from mpmath at 60 significant digits, for arguments at
# most 0: those of the posteriors' terms (from 0 down to -709.78, the log of the largest double),
# the kernel sums' down to the subnormal results (to -745.2), and the points where the
# argument reduction changes its integer (the multiples of ln 2 / 2 and their neighbours).
# Writes tests/reference/exp/exp_nonpositive.csv, one argument a row:
#   bits      the argument's 64 bits in hexadecimal
#   exp       e^x to 25 significant digits
# Run from the repository root:
#   /usr/bin/python3 tests/reference/exp_reference.py
import csv
import math
import os
import random
import struct

import mpmath

OUT = os.path.join("tests", "reference", "exp", "exp_nonpositive.csv")
rng = random.Random(20261218)
mpmath.mp.dps = 60


def bits_of(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def arguments():
    xs = [0.0, -0.0, -5e-324, -1e-300, -1e-17, -2.0**-53, -1e-9, -0.5, -1.0, -709.782712893384]
    xs += [-rng.uniform(0.0, 1.0) for _ in range(500)]
    xs += [-rng.uniform(0.0, 40.0) for _ in range(1500)]
    xs += [-rng.uniform(0.0, 709.782712893384) for _ in range(1500)]
    xs += [-math.ldexp(1.0, -rng.randrange(1, 60)) * rng.uniform(1.0, 2.0) for _ in range(300)]
    xs += [-rng.uniform(708.0, 745.1) for _ in range(200)]
    for k in range(1, 2150, 7):
        at = -k * math.log(2.0) / 2
        if at > -745.1:
            xs += [math.nextafter(at, 0.0), at, math.nextafter(at, -1.0)]
    return xs


def main():
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["bits", "exp"])
        for x in arguments():
            w.writerow(["%016x" % bits_of(x), mpmath.nstr(mpmath.exp(mpmath.mpf(x)), 25, strip_zeros=False)])


if __name__ == "__main__":
    main()
