# The chi-square tails over the whole range of the chi-square tail's degrees of freedom (1 to
# 2^31 - 1) and from x = 0 to the mean plus 40 standard deviations, with the points just below
# and above the mean of large degrees of freedom that the series and continued fractions of
# the incomplete gamma cannot reach in their steps. Written as
# tests/reference/prob/chisq_sweep.csv (x, df, upper, lower at 17 digits).
#
# mpmath at 40 digits by two routes each: the lower tail from the confluent hypergeometric
# series P(a, x) = x^a e^-x / Gamma(a + 1) 1F1(1; a + 1; x) (positive terms) where x <= a, the
# upper tail from mpmath's upper incomplete gamma where x > a (Legendre's continued fraction,
# modified Lentz at the working precision, where mpmath's series give up), the other tail as
# 1 minus it.
# Within 5 standard deviations of the mean a second route is run as well (below the mean the
# integral of the density by tanh-sinh quadrature, above it the series), and beyond them above
# the mean the continued fraction; the two must agree to 1e-25.
# Run from the repository root:  python3 tests/reference/chisq_sweep_reference.py
import csv
import os

import mpmath as mp

mp.mp.dps = 40
OUT = os.path.join("tests", "reference", "prob", "chisq_sweep.csv")

DFS = [1, 2, 3, 7, 30, 200, 1000, 10000, 60000, 130000, 140000, 146790, 200000, 1000000, 3000000,
       10000000, 100000000, 500000000, 1000000000, 2000000000, 2147483647]
SDS = [-40, -30, -20, -12, -8, -5, -3, -2, -1, -0.5, -0.25, 0, 0.1, 0.25, 0.3, 0.4, 0.5, 0.75, 1, 1.5,
       2, 3, 5, 8, 12, 20, 30, 37, 40]
BELOW = [0.001, 0.005, 0.01, 0.0153, 0.016, 0.02, 0.05, 0.3, 0.7]  # fractions below the mean
SMALL = [1e-3, 0.5, 1.0, 2.0]
# A homogeneity test's chi-square of 700 classes in 20 variables, and points near it.
EXTRA = {146790: [146691.018, 146000.0], 200000: [199367.5]}


def points(df):
    sd = (2.0 * df) ** 0.5
    xs = {0.0}
    xs.update(df + z * sd for z in SDS)
    xs.update(df * (1 - f) for f in BELOW)
    xs.update(SMALL)
    xs.update(EXTRA.get(df, []))
    return sorted(x for x in xs if x >= 0)


def lower_series(a, x):
    h = mp.hyp1f1(1, a + 1, x, maxterms=10**8)
    return mp.exp(a * mp.log(x) - x - mp.loggamma(a + 1)) * h


def upper_incomplete(a, x):
    try:
        return mp.gammainc(a, x, mp.inf, regularized=True)
    except mp.libmp.NoConvergence:  # its series give up near the mean of large shapes
        return upper_fraction(a, x)


def upper_fraction(a, x):
    tiny = mp.mpf(10) ** -300
    b = x + 1 - a
    c, d = 1 / tiny, 1 / b
    h = d
    for i in range(1, 10**6):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = 1 / (d if d != 0 else tiny)
        c = b + an / c
        delta = c * d
        h *= delta
        if i > 50 and abs(delta - 1) < mp.mpf(10) ** -(mp.mp.dps - 2):
            break
    return mp.exp(a * mp.log(x) - x - mp.loggamma(a)) * h


def upper_quadrature(a, x):
    # The gamma density integrated from x, break points every standard deviation of the shape
    # up to 60 of them above the mean (used near the mean, where the density is smooth on that
    # scale).
    s = mp.sqrt(a)
    lg = mp.loggamma(a)
    breaks = [x] + [a + k * s for k in range(-10, 61) if a + k * s > x] + [mp.inf]
    return mp.quad(lambda t: mp.exp((a - 1) * mp.log(t) - t - lg), breaks)


def agree(got, want, what):
    assert abs(got - want) <= 1e-25 * abs(want), what


def tails(df, x):
    if x == 0:
        return mp.mpf(1), mp.mpf(0)
    a, h = mp.mpf(df) / 2, mp.mpf(x) / 2
    near = abs(h - a) <= 5 * mp.sqrt(a)
    if h <= a:
        lower = lower_series(a, h)
        upper = 1 - lower
        if near:
            agree(upper_quadrature(a, h), upper, (df, x))
    else:
        upper = upper_incomplete(a, h)
        lower = 1 - upper
        if near:
            agree(lower_series(a, h), lower, (df, x))
        else:
            agree(upper_fraction(a, h), upper, (df, x))
    return upper, lower


with open(OUT, "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["x", "df", "upper", "lower"])
    for df in DFS:
        for x in points(df):
            upper, lower = tails(df, x)
            w.writerow(["%.17g" % x, "%d" % df, "%.17g" % float(upper), "%.17g" % float(lower)])
