# Reference table for the noncentral chi-square distribution (tests/prob): both log tails and
# the log density at 50 digits with mpmath, from the Poisson mixture of incomplete gamma
# functions summed until its terms are negligible, and the Bessel form of the density. R's
# pchisq, dchisq and qchisq with ncp (written by ncchisq_mixture_reference.R, run that first)
# are compared here with these values, and the table marks where R is accurate to 1e-11 (its
# noncentral algorithm loses the far upper tail and the far density). Run from the repository
# root:
#   Rscript tests/reference/ncchisq_mixture_reference.R
#   /usr/bin/python3 tests/reference/ncchisq_reference.py
import csv
import os

import mpmath as mp

mp.mp.dps = 50
OUT = os.path.join("tests", "reference", "prob")


def poisson_sum(x, k, lam, tail):
    """sum_j pi_j P(k/2 + j, x/2) (tail 'lower') or Q (tail 'upper')."""
    m = lam / 2
    total, j, previous = mp.mpf(0), 0, mp.mpf(0)
    while True:
        w = mp.exp(-m + (j * mp.log(m) if j else 0) - mp.loggamma(j + 1))
        g = mp.gammainc(k / 2 + j, 0, x / 2, regularized=True) if tail == "lower" else \
            mp.gammainc(k / 2 + j, x / 2, mp.inf, regularized=True)
        term = w * g
        total += term
        if j > m and term < total * mp.mpf(10) ** -55 and term <= previous:
            return total
        previous = term
        j += 1


def tails(x, k, lam):
    if lam == 0:
        return mp.gammainc(k / 2, 0, x / 2, regularized=True), mp.gammainc(k / 2, x / 2, mp.inf, regularized=True)
    return poisson_sum(x, k, lam, "lower"), poisson_sum(x, k, lam, "upper")


def log_density(x, k, lam):
    if lam == 0:
        return (k / 2 - 1) * mp.log(x / 2) - x / 2 - mp.loggamma(k / 2) - mp.log(2)
    nu = k / 2 - 1
    return -mp.log(2) - (x + lam) / 2 + nu / 2 * mp.log(x / lam) + mp.log(mp.besseli(nu, mp.sqrt(lam * x)))


def rel(a, b):
    return abs(a - b) / abs(b) if b != 0 else abs(a)


rows = []
with open(os.path.join(OUT, "ncchisq_r.csv")) as f:
    for r in csv.DictReader(f):
        x, k, lam = mp.mpf(r["x"]), mp.mpf(r["df"]), mp.mpf(r["ncp"])
        lo, up = tails(x, k, lam)
        if lo < mp.mpf(10) ** -300 or up < mp.mpf(10) ** -300:
            continue
        ll, lu, ld = mp.log(lo), mp.log(up), log_density(x, k, lam)
        r_ok = (rel(mp.mpf(r["log_lower"]), ll) < 1e-11 and rel(mp.mpf(r["log_upper"]), lu) < 1e-11
                and rel(mp.mpf(r["log_density"]), ld) < 1e-11)
        rows.append([r["ncp"], r["df"], r["x"], "%.17g" % float(ll), "%.17g" % float(lu), "%.17g" % float(ld),
                     r["log_lower"], r["log_upper"], r["log_density"], "1" if r_ok else "0"])
        print(rows[-1], flush=True)

with open(os.path.join(OUT, "ncchisq.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["ncp", "df", "x", "log_lower", "log_upper", "log_density", "r_log_lower", "r_log_upper",
                "r_log_density", "r_ok"])
    w.writerows(rows)
