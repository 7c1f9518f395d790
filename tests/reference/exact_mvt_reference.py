# Reference tables for the exact distributions of Wilks' lambda, the Hotelling-Lawley trace and
# Roy's greatest root (tests/prob), each computed by a method other than the module's ODE
# integration, and each checked against a Monte Carlo run whose estimate and standard error
# are stored beside it. Run from the repository root (about ten minutes):
#   /usr/bin/python3 tests/reference/exact_mvt_reference.py [roy] [hl] [wilks] [mstat]
#
# Methods, for p variables, q hypothesis and v error degrees of freedom:
# - Wilks: lambda is the product of independent Beta((v + 1 - i)/2, q/2), i = 1..p. Its CDF is
#   inverted from the characteristic function of -log(lambda) (Gil-Pelaez), in mpmath.
# - Roots: with s = min(p, q), m = (|p - q| - 1)/2, n = (v - p - 1)/2 the ordered roots theta of
#   H(H + E)^-1 have the density K prod theta^m (1 - theta)^n prod_{i<j} (theta_i - theta_j),
#   with K from Selberg's integral.
# - Hotelling-Lawley: P(sum l_i <= U), l = theta/(1 - theta), by integrating that density over
#   the ordered simplex: the largest root in closed form (incomplete beta functions), the
#   others numerically (mpmath for s = 2, scipy's nquad for s = 3 and 4).
# - Roy: P(theta_1 <= x) by de Bruijn's Pfaffian of the matrix of double integrals
#   a_ij = int int sgn(y - u) u^(i-1) y^(j-1) w(u) w(y), w(u) = u^m (1 - u)^n, each reduced to
#   one integral of an incomplete beta function (a bordered matrix for odd s), in mpmath.
# - Monte Carlo: H = X'X, E = Y'Y from standard normal X (q x p) and Y (v x p); the Wilks
#   product of betas directly.
# The points are the Part's examples plus quantiles of the Monte Carlo sample, rounded. Last, a
# small data set with the exact p-values of its multivariate tests, for a whole program.
import csv
import os
import sys

import mpmath as mp
import numpy as np
from scipy import integrate, special

OUT = os.path.join("tests", "reference", "prob")
PROBS = (0.001, 0.02, 0.2, 0.5, 0.8, 0.95, 0.99, 0.999)


def g17(v):
    return "%.17g" % float(v)


def write(name, header, rows):
    with open(os.path.join(OUT, name), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for r in rows:
            w.writerow([g17(v) for v in r])


def round4(x):
    return float("%.4g" % x)


def points(sample, extra):
    return sorted(set(list(extra) + [round4(np.quantile(sample, pr)) for pr in PROBS]))


def mc_cdf(sample, x):
    f = np.mean(sample <= x)
    return f, np.sqrt(max(f * (1 - f), 1.0 / sample.size) / sample.size)


def roy_params(p, q, v):
    return min(p, q), (abs(p - q) - 1) / 2, (v - p - 1) / 2


# ---- Monte Carlo of the roots ---------------------------------------------------------------
def mc_roots(rng, p, q, v, count, chunk=20000):
    """The eigenvalues l of E^-1 H, one row per replicate (ascending)."""
    out = []
    for start in range(0, count, chunk):
        k = min(chunk, count - start)
        X = rng.standard_normal((k, q, p))
        Y = rng.standard_normal((k, v, p))
        H = np.einsum("kai,kaj->kij", X, X)
        E = np.einsum("kai,kaj->kij", Y, Y)
        L = np.linalg.cholesky(E)
        A = np.linalg.solve(L, H)                    # L^-1 H
        S = np.linalg.solve(L, np.swapaxes(A, 1, 2))  # L^-1 H L^-T
        out.append(np.linalg.eigvalsh((S + np.swapaxes(S, 1, 2)) / 2))
    return np.concatenate(out)


# ---- Wilks ------------------------------------------------------------------------------------
def wilks_cdf(p, q, v, x):
    mp.mp.dps = 18
    a = [mp.mpf(v + 1 - i) / 2 for i in range(1, p + 1)]
    b = mp.mpf(q) / 2
    y = -mp.log(x)
    c = sum(mp.loggamma(ai + b) - mp.loggamma(ai) for ai in a)

    def f(t):
        s = c - 1j * t * y
        for ai in a:
            s += mp.loggamma(ai - 1j * t) - mp.loggamma(ai + b - 1j * t)
        return mp.im(mp.exp(s)) / t

    return mp.mpf(1) / 2 + mp.quadosc(f, [0, mp.inf], omega=y) / mp.pi


WILKS = [
    ((2, 2, 10), [0.5]),
    ((4, 3, 40), [0.75, 0.05, 0.697918]),
    ((3, 5, 12), [0.4]),
    ((4, 3, 200), [0.93]),   # the asymptotic branch
    ((1, 3, 40), [0.3]),     # s = 1: a beta
    ((3, 1, 20), []),        # s = 1 with p > q
    ((5, 3, 30), [0.3]),     # p > q; the same law as (3, 5, 28)
    ((3, 5, 28), [0.3]),
    ((4, 6, 30), []),        # s = 4
    ((6, 4, 28), []),        # s = 4, p > q
    ((6, 3, 150), []),       # the asymptotic branch with p > q
    ((2, 60, 150), []),      # a large m: the integration
]


def wilks_table():
    rng = np.random.default_rng(20240519)
    rows = []
    for (p, q, v), extra in WILKS:
        sample = np.ones(2_000_000)
        for i in range(1, p + 1):
            sample *= rng.beta((v + 1 - i) / 2, q / 2, sample.size)
        for x in points(sample, extra):
            ref = wilks_cdf(p, q, v, x)
            f, se = mc_cdf(sample, x)
            rows.append((p, q, v, x, ref, f, se))
            print("wilks", p, q, v, x, mp.nstr(ref, 12), f, se, flush=True)
    write("wilks_exact.csv", ["p", "q", "v", "x", "cdf", "mc", "mc_se"], rows)


# ---- the roots' density -------------------------------------------------------------------------
def selberg_ordered(s, m, n):
    """The integral of prod theta^m (1 - theta)^n prod_{i<j} (theta_i - theta_j) over ordered roots."""
    al, be, g = m + 1, n + 1, 0.5
    r = 0.0
    for j in range(s):
        r += (special.gammaln(al + j * g) + special.gammaln(be + j * g) + special.gammaln(1 + (j + 1) * g)
              - special.gammaln(al + be + (s + j - 1) * g) - special.gammaln(1 + g))
    return np.exp(r) / special.factorial(s)


def hl_cdf(p, q, v, U):
    """P(sum l_i <= U): the largest root in closed form, the others by nquad in w = sqrt(l),
    which takes the factor l^m (m may be -1/2) off the lower end."""
    s, m, n = roy_params(p, q, v)
    a = m + n + s + 1  # the density of one l: l^m (1 + l)^-a

    def partial(k, lo, hi):  # the integral of l^(m+k) (1 + l)^-a over [lo, hi]
        b1, b2 = m + k + 1, a - m - k - 1
        return special.beta(b1, b2) * (special.betainc(b1, b2, hi / (1 + hi)) - special.betainc(b1, b2, lo / (1 + lo)))

    def integrand(*ws):  # ws = (w_2, ..., w_s), descending; l_j = w_j^2
        rest = [w * w for w in ws]
        lo, hi = rest[0], U - sum(rest)
        if hi <= lo:
            return 0.0
        c = np.poly(rest)[::-1]  # prod (l - l_j), ascending powers
        inner = sum(c[k] * partial(k, lo, hi) for k in range(len(c)))
        f = 1.0
        for i, (w, li) in enumerate(zip(ws, rest)):
            f *= 2 * w ** (2 * m + 1) * (1 + li) ** (-a)
            for lj in rest[i + 1:]:
                f *= li - lj
        return f * inner

    def bounds(idx):
        def rng(*later):
            return [later[0] if later else 0.0, np.sqrt((U - sum(w * w for w in later)) / (idx + 2))]
        return rng

    value, _ = integrate.nquad(integrand, [bounds(i) for i in range(s - 1)],
                               opts={"epsabs": 1e-15, "epsrel": 1e-12, "limit": 200})
    return value / selberg_ordered(s, m, n)


def hl2_cdf_mp(p, q, v, U):
    """The s = 2 case again in mpmath, as a check of the nquad form."""
    mp.mp.dps = 25
    s, m, n = roy_params(p, q, v)
    m, n, U = mp.mpf(m), mp.mpf(n), mp.mpf(U)
    a = m + n + 3

    def partial(k, hi):
        return mp.betainc(m + k + 1, a - m - k - 1, 0, hi / (1 + hi))

    def outer(l1):
        up = min(l1, U - l1)
        return l1 ** m * (1 + l1) ** (-a) * (l1 * partial(0, up) - partial(1, up))

    return mp.quad(outer, [0, U / 2, U]) / mp.mpf(selberg_ordered(2, float(m), float(n)))


HLT = [
    ((2, 3, 20), [0.2, 0.5, 1.0]),
    ((3, 2, 20), []),     # p > q
    ((2, 2, 10), []),
    ((2, 3, 150), []),
    ((3, 3, 30), []),     # s = 3
    ((5, 3, 40), []),     # s = 3, p > q
    ((4, 4, 40), []),     # s = 4
]


def hl_table():
    rng = np.random.default_rng(20240520)
    rows = []
    for (p, q, v), extra in HLT:
        l = mc_roots(rng, p, q, v, 400_000)
        sample = l.sum(axis=1)
        for U in points(sample, extra):
            ref = hl_cdf(p, q, v, U)
            if min(p, q) == 2:
                check = float(hl2_cdf_mp(p, q, v, U))
                assert abs(check - ref) < 1e-11, (p, q, v, U, ref, check)
            f, se = mc_cdf(sample, U)
            rows.append((p, q, v, U, ref, f, se))
            print("hl", p, q, v, U, ref, f, se, flush=True)
    write("hltrace_exact.csv", ["p", "q", "v", "u", "cdf", "mc", "mc_se"], rows)


# ---- Roy ----------------------------------------------------------------------------------------
def pfaffian(A):
    size = len(A)
    if size == 0:
        return mp.mpf(1)
    total = mp.mpf(0)
    for j in range(1, size):
        keep = [k for k in range(size) if k not in (0, j)]
        total += (-1) ** (j + 1) * A[0][j] * pfaffian([[A[r][c] for c in keep] for r in keep])
    return total


def roy_pfaffian(s, m, n, x):
    mp.mp.dps = 25 if m < 10 else 80  # a large m cancels many digits
    m, n, x = mp.mpf(m), mp.mpf(n), mp.mpf(x)
    size = s + s % 2
    A = [[mp.mpf(0)] * size for _ in range(size)]

    def G(i, y):
        return mp.betainc(m + i, n + 1, 0, y)

    for i in range(1, s + 1):
        for j in range(i + 1, s + 1):
            a = 2 * mp.quad(lambda y: y ** (j - 1) * y ** m * (1 - y) ** n * G(i, y), [0, x]) - G(i, x) * G(j, x)
            A[i - 1][j - 1], A[j - 1][i - 1] = a, -a
        if s % 2:
            A[i - 1][s], A[s][i - 1] = G(i, x), -G(i, x)
    return pfaffian(A)


def roy_cdf(s, m, n, x):
    if s == 1:
        mp.mp.dps = 25
        return mp.betainc(m + 1, n + 1, 0, x, regularized=True)
    whole = roy_pfaffian(s, m, n, 1)
    assert abs(whole / mp.mpf(selberg_ordered(s, m, n)) - 1) < 1e-10, (s, m, n)
    return roy_pfaffian(s, m, n, x) / whole


ROY = [
    ((2, 0.5, 10), [0.3, 0.5]),
    ((3, 1, 7), [0.7]),
    ((4, 0, 5.5), [0.8]),
    ((1, 1, 7), []),         # s = 1: a beta
    ((3, -0.5, 10), []),     # m = -1/2
    ((2, -0.5, 3), []),
    ((4, 1.5, 12), []),
    ((5, 0.5, 15), []),      # s = 5: a bordered 6 x 6 Pfaffian
    ((2, 50, 20), []),       # a large m: the first steps see a negligible weight function
    ((2, 200, 1), []),
]


def roy_table():
    rng = np.random.default_rng(20240521)
    rows = []
    for (s, m, n), extra in ROY:
        p, q, v = s, int(s + 2 * m + 1), int(2 * n + s + 1)
        l = mc_roots(rng, p, q, v, 400_000)
        sample = l[:, -1] / (1 + l[:, -1])
        for x in points(sample, extra):
            ref = roy_cdf(s, m, n, x)
            f, se = mc_cdf(sample, x)
            rows.append((s, m, n, x, ref, f, se))
            print("roy", s, m, n, x, mp.nstr(ref, 12), f, se, flush=True)
    write("roy_exact.csv", ["s", "m", "n", "theta", "cdf", "mc", "mc_se"], rows)


# ---- a whole program with MSTAT=EXACT --------------------------------------------------------------
def mstat_table():
    """A small, weakly separated data set (three classes of eight, three variables) and the
    exact p-values of its multivariate tests: p = 3, q = 2, v = 21, s = 2."""
    rng = np.random.default_rng(20240522)
    classes, per_class, shift = ("A", "B", "C"), 8, (0.0, 1.2, 2.0)
    data = []
    for c, d in zip(classes, shift):
        for _ in range(per_class):
            data.append((c, *np.round(rng.standard_normal(3) + d * np.array([1.0, 0.5, -0.5]), 3)))
    with open(os.path.join(OUT, "mstat_data.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["Group", "x1", "x2", "x3"])
        w.writerows([(r[0], "%.3f" % r[1], "%.3f" % r[2], "%.3f" % r[3]) for r in data])
    x = np.array([r[1:] for r in data])
    labels = [r[0] for r in data]
    mean = x.mean(axis=0)
    E = np.zeros((3, 3))
    H = np.zeros((3, 3))
    for c in classes:
        xc = x[[i for i, l in enumerate(labels) if l == c]]
        dc = xc - xc.mean(axis=0)
        E += dc.T @ dc
        H += len(xc) * np.outer(xc.mean(axis=0) - mean, xc.mean(axis=0) - mean)
    lam = np.sort(np.linalg.eigvals(np.linalg.solve(E, H)).real)[::-1][:2]  # eigenvalues of E^-1 H
    p, q, v = 3, 2, len(data) - len(classes)
    s, m, n = roy_params(p, q, v)
    wilks = float(np.prod(1 / (1 + lam)))
    trace = float(lam.sum())
    theta = float(lam[0] / (1 + lam[0]))
    pillai = float((lam / (1 + lam)).sum())
    # The moment-adjusted Pillai F, coded from its formula.
    d0 = s * (v - p + s)
    g = ((v + q - 1) * (v - p + s) * s * (v + q + 2) / ((v + q - p) * v) - 2) / ((v + q) * s)
    f = d0 / (p * q) * pillai / (s - pillai)
    pillai_p = special.fdtrc(p * q * g, g * d0, f)
    rows = [(0, wilks, float(wilks_cdf(p, q, v, wilks))),
            (1, pillai, pillai_p),
            (2, trace, 1 - float(hl2_cdf_mp(p, q, v, trace))),
            (3, float(lam[0]), 1 - float(roy_cdf(s, m, n, theta)))]
    write("mstat_exact.csv", ["row", "value", "p_value"], rows)
    print("mstat", rows, flush=True)


if __name__ == "__main__":
    for table in sys.argv[1:] or ("roy", "hl", "wilks", "mstat"):
        {"roy": roy_table, "hl": hl_table, "wilks": wilks_table, "mstat": mstat_table}[table]()
