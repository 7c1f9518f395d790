# Reference tables for the error functions and the modified Bessel function I (tests/prob),
# computed with mpmath at 50 digits and written as CSV under tests/reference/prob/.
# R has no erf of its own (its pnorm would round x * sqrt 2 first), so this independent
# multiple-precision tool supplies them. Run from the repository root:
#   python3 tests/reference/prob_reference.py
import csv
import os

import mpmath as mp

mp.mp.dps = 50
OUT = os.path.join("tests", "reference", "prob")


def g17(v):
    return "%.17g" % float(v)


def write(name, header, rows):
    with open(os.path.join(OUT, name), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([g17(v) for v in r])


# erf and erfc: a sweep over [-27, 27] plus the range boundaries 0.46875 and 4, the small-argument
# guard 4.2e-16 and the tail up to the underflow guard near 26.64.
xs = set()
k = -27.0
while k <= 27.0:
    xs.add(round(k, 10))
    k += 0.03125 * 1.37
for b in (4.2e-16, 1e-16, 1e-10, 1e-3, 0.1, 0.46875, 0.46875 + 1e-9, 0.46875 - 1e-9, 4.0, 4.0 + 1e-9, 4.0 - 1e-9,
          5.5, 10.0, 20.0, 26.0, 26.5, 26.6):
    xs.add(b)
    xs.add(-b)
xs.add(0.0)
write("erf.csv", ["x", "erf", "erfc"], [(x, mp.erf(x), mp.erfc(x)) for x in sorted(xs)])

# I_nu(x) and e^-x I_nu(x): orders and arguments that reach every method (power series,
# backward recurrence from series or Debye starts, Debye's expansion, large argument).
rows = []
for nu in (0.0, 0.5, 1.0, 2.3, 7.0, 20.5, 35.0, 36.0, 50.0, 120.0, 400.0):
    for x in (1e-5, 0.5, 1.9, 3.0, 8.0, 11.5, 12.5, 16.0, 25.0, 60.0, 150.0, 700.0):
        v = mp.besseli(nu, x)
        rows.append((x, nu, mp.log(v), v * mp.exp(-x)))
write("besseli.csv", ["x", "nu", "log_i", "scaled"], rows)

# The gamma log density at the points of pgamma.csv (written by prob_reference.R, so run that
# first): R's dgamma loses up to 1e-10 for shapes in the millions, so the densities come from
# here.
with open(os.path.join(OUT, "pgamma.csv")) as f:
    points = [(float(r["x"]), float(r["shape"])) for r in csv.DictReader(f)]
write("gamma_density.csv", ["x", "shape", "log_density"],
      [(x, a, (mp.mpf(a) - 1) * mp.log(x) - x - mp.loggamma(a)) for x, a in points])

# The inverse Gaussian distribution function (mean 1, shape lambda) for large lambda near x = 1,
# where its second term e^(2 lambda) Phi(-sqrt(lambda/x) (x + 1)) multiplies a huge and a tiny
# factor: formed here as one exponential at 120 digits.
mp.mp.dps = 120
rows = []
for lam in (1e3, 1e8, 1e15, 1.78e20, 1.8e20, 1e25, 1e50):
    for x in (0.9, 0.999, 1 - 1e-6, 1 - 2.0 ** -40, 1.0, 1 + 2.0 ** -40, 1 + 1e-6, 1.001, 1.1):
        L, X = mp.mpf(lam), mp.mpf(x)
        s = mp.sqrt(L / X)
        second = mp.exp(2 * L + mp.log(mp.ncdf(-s * (X + 1))))
        rows.append((x, lam, mp.ncdf(s * (X - 1)) + second))
write("invgauss_large.csv", ["x", "lambda", "cdf"], rows)
