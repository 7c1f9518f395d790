# Reference posteriors, classes and densities of the nonparametric classifiers (tests/classify
# npar_reference_test.cpp), computed by brute force from the definitions with numpy: every
# distance to every training record, no search tree. Peers where the definitions coincide with
# them: the k-nearest neighbour sets are asserted here to be scipy cKDTree's ball of the K-th
# distance; the uniform, Epanechnikov and normal kernel densities of sklearn's KernelDensity on
# the coordinates of the metric (whitened data) are written beside them (skl.*) for the test to
# compare (the normal kernel to its truncation); R's class::knn vote shares come from
# tests/reference/npar_knn_reference.R, run on the data this script writes.
#
# Run from the repository root (Debian python3-numpy, python3-scipy, python3-sklearn):
#   /usr/bin/python3 tests/reference/npar_reference.py
#
# The definitions (one BY group, c classes, p variables):
# - Training records: observations with no missing value, a class, a weight above 0 and (with
#   FREQ) a frequency of at least 1, truncated; n(j) the frequency sum of class j, N of all.
# - Class means and covariances with the weights frequency x weight, divisors n(j) - 1 and
#   N - c (pooled).
# - Metric: METRIC=FULL d2 = (x - y)' S^-1 (x - y), DIAGONAL sum (x - y)^2 / s^2 (zero
#   standard deviations leave their variable unscaled), IDENTITY sum (x - y)^2; S and s pooled,
#   or of the training record's class with POOL=NO. det(metric) is |S| or the product of s^2.
# - k nearest neighbours (pooled): the nearest records up to a total frequency of K, all ties
#   at the K-th distance (relative 1000 x 2^-53) included; in cross-validation the observation
#   takes one unit off its own record and K + 1 is asked for.
#   f(x|j) = m(j) / (n(j) V d_K^p) / sqrt(det), V the volume of the unit ball, d_K the
#   distance of the farthest counted neighbour (missing when it is 0).
# - Kernels with radius R: f(x|j) = (1 / n(j)) sum over the records y of j of K(d(x, y)) x
#   freq(y), K uniform 1 / (V R^p sqrt(det)), Epanechnikov, biweight and triweight (1 - d^2 /
#   R^2)^e C, normal exp(-d^2 / (2 R^2)) / ((2 pi)^(p/2) R^p sqrt(det)); a record counts when
#   d^2 <= R^2 (1 + 1000 x 2^-53); the normal kernel counts every record (the full sum). In
#   cross-validation the observation's own record loses one unit.
# - Posteriors prior(j) f(x|j) / sum; the chosen class the first with the largest posterior;
#   a posterior within 1000 x 2^-53 of the largest sends the observation to Other (a tie), as
#   does a sum of terms not above 2.2250738585072014e-304 (all posteriors missing).
# - Densities written to OUTD= and TESTOUTD= are divided by 10^f when the log normalising
#   constant could overflow: a = log(max(W, 148.41316) c) + max constant - 709.782712893384,
#   f = 3 trunc((trunc(a / ln 10 + 3.5)) / 3) when a > 0.
#
# Outputs under tests/reference/classify/npar/: <case>_<pass>.csv with
#   obs,post.<class>...,into,dens.<class>...[,skl.<class>...]
# (pass resub: OUT= and OUTD=; cv: OUTCROSS=; test: TESTOUT= and TESTOUTD=; "NA" missing;
# into "" for Other), the cases in cases.csv (the PROC options of each), and the generated
# data sets npar_gen.csv and npar_gen_test.csv.
import csv
import math
import os

import numpy as np
from scipy.spatial import cKDTree
from scipy.special import gammaln
from sklearn.neighbors import KernelDensity

OUT = os.path.join("tests", "reference", "classify", "npar")
os.makedirs(OUT, exist_ok=True)
T = 1.110223024625157e-13
LOG_MAX = 709.782712893384
NAN = float("nan")


def g17(v):
    return "NA" if v is None or (isinstance(v, float) and math.isnan(v)) else "%.17g" % v


def read(path):
    with open(path) as f:
        return list(csv.DictReader(f))


def num(text):
    return NAN if text in ("", ".") else float(text)


# ---- the generated data: two BY groups, unequal class sizes, FREQ and WEIGHT ----
def generate():
    rng = np.random.default_rng(20171)
    rows, test = [], []
    centres = {"a": (0.0, 0.0, 0.0), "b": (1.6, 0.8, -0.5), "c": (0.4, 2.0, 1.2)}
    spread = {"a": (1.0, 0.6, 0.8), "b": (0.7, 1.1, 0.9), "c": (1.2, 0.8, 0.5)}
    sizes = {1: {"a": 34, "b": 17, "c": 9}, 2: {"a": 12, "b": 26, "c": 20}}
    for g in (1, 2):
        for k, n in sizes[g].items():
            for _ in range(n):
                x = rng.normal(centres[k], spread[k]) + (0.3 if g == 2 else 0.0)
                rows.append({"g": g, "x1": x[0], "x2": x[1], "x3": x[2], "cls": k,
                             "f": int(rng.integers(1, 4)), "wt": float(rng.choice([0.5, 1.0, 1.5, 2.0]))})
        for k in ("a", "b", "c", "a", "b"):
            x = rng.normal(centres[k], spread[k]) + (0.3 if g == 2 else 0.0)
            test.append({"g": g, "x1": x[0], "x2": x[1], "x3": x[2], "cls": k})
    rows[5]["wt"] = 0.0   # not a training record
    rows[11]["f"] = 0.5   # not a training record
    rows[20]["x2"] = NAN  # missing value
    rows[40]["x1"] = rows[3]["x1"]  # a duplicate of a record of another class
    rows[40]["x2"] = rows[3]["x2"]
    rows[40]["x3"] = rows[3]["x3"]
    names = ["g", "x1", "x2", "x3", "cls", "f", "wt"]
    for name, data, cols in (("npar_gen.csv", rows, names), ("npar_gen_test.csv", test, names[:5])):
        with open(os.path.join(OUT, name), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(cols)
            for r in data:
                w.writerow(["" if isinstance(r[c], float) and math.isnan(r[c]) else
                            ("%.17g" % r[c] if isinstance(r[c], float) else r[c]) for c in cols])


generate()


class Data:
    def __init__(self, rows, vars, cls, by=None, freq=None, weight=None):
        self.X = np.array([[num(r[v]) for v in vars] for r in rows])
        self.cls = [r[cls] if r[cls] != "" else None for r in rows] if cls else [None] * len(rows)
        self.by = [r[by] for r in rows] if by else ["" for _ in rows]
        self.freq = np.array([num(r[freq]) for r in rows]) if freq else None
        self.weight = np.array([num(r[weight]) for r in rows]) if weight else None


def logdet(s):
    sign, value = np.linalg.slogdet(s)
    assert sign > 0
    return value


class Group:
    """The calibration of one BY group."""

    def __init__(self, d, idx, o):
        self.o = o
        X = d.X[idx]
        f = d.freq[idx] if d.freq is not None else np.ones(len(idx))
        w = d.weight[idx] if d.weight is not None else np.ones(len(idx))
        cls = [d.cls[i] for i in idx]
        use = ~np.isnan(X).any(axis=1) & np.array([c is not None for c in cls]) & (w > 0)
        if d.freq is not None:
            use &= f >= 1
        f = np.where(use, np.trunc(np.where(np.isnan(f), 0, f)), 0)
        self.X, self.f, self.cls = X[use], f[use], [c for c, u in zip(cls, use) if u]
        self.record_of = {i: k for k, i in enumerate(np.array(idx)[use])}  # data index -> record
        ww = (w * f)[use]
        self.classes = sorted(set(self.cls))
        c, p = len(self.classes), X.shape[1]
        self.p = p
        self.ci = np.array([self.classes.index(k) for k in self.cls])
        self.n = np.array([self.f[self.ci == j].sum() for j in range(c)])
        self.N = self.n.sum()
        self.W = ww.sum()
        S = np.zeros((p, p))
        self.cov = []
        for j in range(c):
            m = self.ci == j
            mu = (ww[m, None] * self.X[m]).sum(0) / ww[m].sum()
            dev = self.X[m] - mu
            sscp = (ww[m, None] * dev).T @ dev
            self.cov.append(sscp / (self.n[j] - 1))
            S += sscp
        self.pooled = S / (self.N - c)
        if o["priors"] == "prop":
            self.prior = self.n / self.N
        else:
            self.prior = np.full(c, 1.0 / c)
        pooled = o["pool"] == "yes" or o["method"] == "knn" or o["metric"] == "I"
        self.stores = [None] if pooled else list(range(c))  # None: the pooled store
        self.K = o.get("k")
        if o.get("kprop") is not None:
            self.K = max(1, int(math.floor(self.N * o["kprop"])))
        self.f10 = self.shift() * math.log(10)  # densities are written divided by 10^f

    # The log of a store's density factor: its log normalising constant less the shift.
    def log_factor(self, store):
        return self.log_constant(store) - self.f10

    # The metric of a store: a map to coordinates in which d2 is Euclidean, and log sqrt(det).
    def metric(self, store):
        m = self.o["metric"]
        S = self.pooled if store is None else self.cov[store]
        if m == "F":
            L = np.linalg.cholesky(S)
            return (lambda x: np.linalg.solve(L, np.atleast_2d(x).T).T), 0.5 * logdet(S)
        if m == "D":
            s = np.sqrt(np.diag(S))
            s = np.where(s > 0, s, 1.0)
            return (lambda x: np.atleast_2d(x) / s), np.log(s).sum()
        return (lambda x: np.atleast_2d(x)), 0.0

    def log_constant(self, store):
        o, p = self.o, self.p
        log_v = p / 2 * math.log(math.pi) - gammaln(p / 2 + 1)
        if o["method"] == "knn":
            term = log_v
        elif o["kernel"] == "N":
            term = p * math.log(o["r"]) + p * 0.9189385332046728
        else:
            term = p * math.log(o["r"]) + log_v
        extra = {"E": math.log(p / 2 + 1), "B": math.log((p / 2 + 1) * (p / 4 + 1)),
                 "T": math.log((p / 2 + 1) * (p / 4 + 1) * (p / 6 + 1))}.get(o.get("kernel"), 0.0)
        return -term + extra - self.metric(store)[1]

    def shift(self):
        consts = [self.log_constant(s) for s in self.stores]
        A = consts[0] if self.stores == [None] else max([0.0] + consts)
        a = math.log(max(self.W, 148.41316) * len(self.classes)) + A - LOG_MAX
        if not a > 0:
            return 0
        e = int(a / math.log(10) + 3.5)
        return 3 * (e // 3)

    def records(self, store):
        sel = np.ones(len(self.ci), bool) if store is None else self.ci == store
        tr, _ = self.metric(store)
        return tr(self.X[sel]), self.f[sel], self.ci[sel], np.nonzero(sel)[0]

    # ---- one observation ----
    def classify(self, x, own, cv, me):
        """Posteriors and densities of x; own: the observation's class index or -1; me: its
        training record (index into self.X) or -1."""
        o = self.o
        self.me = me if cv else -1
        if o["method"] == "knn":
            return self.knn(x, own, cv)
        if o["kernel"] == "N":
            return self.normal(x, own, cv)
        return self.kernel(x, own, cv)

    def knn(self, x, own, cv):
        c = len(self.classes)
        tr, _ = self.metric(None)
        Z, f, ci, tidx = self.records(None)
        q = tr(x)[0]
        d2 = ((Z - q) ** 2).sum(1)
        in_store = cv and self.me >= 0
        want = self.K + (1 if in_store else 0)
        order = np.argsort(d2, kind="stable")
        cum = np.cumsum(f[order])
        dk = d2[order][np.searchsorted(cum, want - 1e-9)] if cum[-1] >= want else d2[order][-1]
        kept = order[d2[order] <= dk + dk * T]
        # the same neighbours from scipy's tree
        tree = cKDTree(Z)
        ball = set(tree.query_ball_point(q, math.sqrt(dk) * (1 + 1e-9)))
        assert set(kept.tolist()) <= ball and all(d2[i] > dk * (1 + 1e-7) for i in ball - set(kept.tolist())), "cKDTree"
        count = np.zeros(c)
        weights = f[kept].astype(float).copy()
        own_found = -1
        if in_store:
            for pos in np.argsort(-d2[kept], kind="stable"):  # farthest first, as the heap gives them
                i = kept[pos]
                if tidx[i] == self.me:
                    weights[pos] -= 1
                    own_found = own
                    break
        farthest = None
        for pos in np.argsort(-d2[kept], kind="stable"):
            i = kept[pos]
            if weights[pos] > 0:
                if farthest is None:
                    farthest = d2[i]
                count[ci[i]] += weights[pos]
        n = self.n - (np.arange(c) == own_found)
        share = np.where(n != 0, count / np.where(n != 0, n, 1), 0.0)
        terms = share * self.prior
        if farthest is not None and farthest > 0:
            logf = self.log_factor(None) - self.p / 2 * math.log(farthest)
            dens = np.array([math.exp(logf + math.log(s)) if s > 0 else 0.0 for s in share])
        else:
            dens = np.full(c, NAN)
        return terms, dens, None

    def kernel(self, x, own, cv):
        o, c = self.o, len(self.classes)
        R2 = o["r"] ** 2
        sums = np.zeros(c)
        own_found = -1
        skl = np.full(c, NAN)
        for store in self.stores:
            tr, _ = self.metric(store)
            Z, f, ci, tidx = self.records(store)
            q = tr(x)[0]
            d2 = ((Z - q) ** 2).sum(1)
            inside = np.nonzero(d2 <= R2 * (1 + T))[0]
            for i in inside[np.argsort(-d2[inside], kind="stable")]:
                wgt = f[i]
                if tidx[i] == self.me:
                    wgt -= 1
                    own_found = own
                u = max(0.0, 1 - d2[i] / R2)
                k = {"U": 1.0, "E": u, "B": u * u, "T": u ** 3}[o["kernel"]]
                sums[ci[i]] += k * wgt
        n = self.n - (np.arange(c) == own_found)
        dens = np.array([self.scaled(j, sums[j], n[j]) for j in range(c)])
        if not cv and o["kernel"] in "UE":
            skl = self.sklearn(x)
        return np.nan_to_num(dens) * self.prior, dens, skl

    # (factor / n) x sum, in logarithms so that a large factor does not overflow.
    def scaled(self, j, total, n):
        if n == 0:
            return NAN
        if total <= 0:
            return 0.0
        return math.exp(self.log_factor(None if self.stores == [None] else j) + math.log(total / n))

    def sklearn(self, x):
        """Each class's density from sklearn on the coordinates of the store's metric."""
        o, c = self.o, len(self.classes)
        out = np.zeros(c)
        kernel = {"U": "tophat", "E": "epanechnikov", "N": "gaussian"}[o["kernel"]]
        for j in range(c):
            store = None if self.stores == [None] else j
            tr, half_logdet = self.metric(store)
            Z, f, ci, _ = self.records(store)
            kde = KernelDensity(kernel=kernel, bandwidth=o["r"], rtol=0, atol=0)
            kde.fit(Z[ci == j], sample_weight=f[ci == j])
            out[j] = math.exp(kde.score_samples(tr(x))[0] - half_logdet - self.f10)
        return out

    def normal(self, x, own, cv):
        """The full kernel sums, per class in logarithms (log-sum-exp) so that none underflows."""
        o, c = self.o, len(self.classes)
        R2 = o["r"] ** 2
        logsum = np.full(c, -np.inf)
        own_found = -1
        for store in self.stores:
            tr, _ = self.metric(store)
            Z, f, ci, tidx = self.records(store)
            q = tr(x)[0]
            e = -((Z - q) ** 2).sum(1) / (2 * R2)
            wgt = f.astype(float).copy()
            if self.me >= 0 and self.me in tidx:
                wgt[np.nonzero(tidx == self.me)[0][0]] -= 1
                own_found = own
            for j in range(c):
                m = (ci == j) & (wgt > 0)
                if m.any():
                    top = e[m].max()
                    logsum[j] = top + math.log(np.sum(np.exp(e[m] - top) * wgt[m]))
        n = self.n - (np.arange(c) == own_found)
        logd = np.array([self.log_factor(None if self.stores == [None] else j) + logsum[j] - math.log(n[j])
                         if n[j] != 0 and logsum[j] > -np.inf else -np.inf for j in range(c)])
        dens = np.array([NAN if n[j] == 0 else (math.exp(logd[j]) if logd[j] < LOG_MAX else NAN) for j in range(c)])
        logt = logd + np.log(self.prior)
        top = logt.max()
        terms = np.exp(logt - top) if top > -np.inf else np.zeros(c)
        skl = self.sklearn(x) if not cv else np.full(c, NAN)
        return terms, dens, skl


def decide(terms):
    s = terms.sum()
    c = len(terms)
    if not s > 2.2250738585072014e-304:
        return np.full(c, NAN), -1
    post = terms / s
    k, tie = 0, False
    for i in range(1, c):
        if post[i] > post[k] + T:
            k, tie = i, False
        elif abs(post[i] - post[k]) <= T:
            tie = True
    return post, (-1 if tie else k)


def run_case(name, data, test, o, levels):
    groups = sorted(set(data.by), key=lambda v: float(v) if v else 0)
    rows = {"resub": [], "cv": [], "test": []}
    for gval in groups:
        idx = [i for i, b in enumerate(data.by) if b == gval]
        G = Group(data, idx, o)
        level_of = [levels.index(k) for k in G.classes]
        passes = [("resub", data, idx, False), ("cv", data, idx, True)]
        if test is not None:
            passes.append(("test", test, [i for i, b in enumerate(test.by) if b == gval], False))
        for pname, d, ids, cv in passes:
            for i in ids:
                x = d.X[i]
                post = np.full(len(levels), NAN)
                dens = np.full(len(levels), NAN)
                skl = np.full(len(levels), NAN)
                into = ""
                if not np.isnan(x).any():
                    own = G.classes.index(d.cls[i]) if d.cls[i] in G.classes else -1
                    if pname == "test":
                        own = -1
                    # an observation outside the store is no neighbour of itself
                    me = G.record_of.get(i, -1) if pname != "test" else -1
                    terms, dn, sk = G.classify(x, own if me >= 0 else -1, cv, me)
                    p, k = decide(terms)
                    for j, lv in enumerate(level_of):
                        post[lv] = p[j]
                        dens[lv] = dn[j]
                        if sk is not None:
                            skl[lv] = sk[j]
                    into = G.classes[k] if k >= 0 else ""
                rows[pname].append((len(rows[pname]) + 1, post, into, dens, skl))
    for pname, rs in rows.items():
        if not rs:
            continue
        with open(os.path.join(OUT, "%s_%s.csv" % (name, pname)), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            head = ["obs"] + ["post." + k for k in levels] + ["into"]
            if pname != "cv":
                head += ["dens." + k for k in levels] + ["skl." + k for k in levels]
            w.writerow(head)
            for obs, post, into, dens, skl in rs:
                r = [obs] + [g17(v) for v in post] + [into]
                if pname != "cv":
                    r += [g17(v) for v in dens] + [g17(v) for v in skl]
                w.writerow(r)


IRIS_VARS = ["SepalLength", "SepalWidth", "PetalLength", "PetalWidth"]
iris = Data(read(os.path.join("examples", "iris.csv")), IRIS_VARS, "Species")
iris_test = Data(read(os.path.join("examples", "iris_test.csv")), IRIS_VARS, "Species")
GEN_VARS = ["x1", "x2", "x3"]
gen_rows = read(os.path.join(OUT, "npar_gen.csv"))
gen = Data(gen_rows, GEN_VARS, "cls", by="g", freq="f", weight="wt")
gen_plain = Data(gen_rows, GEN_VARS, "cls", by="g")
gen_test = Data(read(os.path.join(OUT, "npar_gen_test.csv")), GEN_VARS, "cls", by="g")

# name, data set, options of the case (and the PROC options the test gives), test data
CASES = [
    ("iris_k5", iris, iris_test, dict(method="knn", k=5, metric="F", pool="yes", priors="equal"), "k=5"),
    ("iris_k3_diag_prop", iris, iris_test, dict(method="knn", k=3, metric="D", pool="yes", priors="prop"),
     "k=3 metric=diagonal; priors proportional"),
    ("iris_k4_identity", iris, iris_test, dict(method="knn", k=4, metric="I", pool="yes", priors="equal"),
     "k=4 metric=identity"),
    ("iris_kprop", iris, iris_test, dict(method="knn", kprop=0.05, metric="F", pool="yes", priors="equal"),
     "kprop=0.05"),
    ("iris_uniform", iris, iris_test, dict(method="kernel", kernel="U", r=1.0, metric="F", pool="yes",
                                           priors="equal"), "r=1"),
    ("iris_epan_within", iris, iris_test, dict(method="kernel", kernel="E", r=2.0, metric="F", pool="no",
                                               priors="prop"), "r=2 kernel=epa pool=no; priors proportional"),
    ("iris_normal", iris, iris_test, dict(method="kernel", kernel="N", r=0.5, metric="F", pool="yes",
                                          priors="equal"), "r=0.5 kernel=normal"),
    ("iris_normal_within", iris, iris_test, dict(method="kernel", kernel="N", r=0.7, metric="F", pool="no",
                                                 priors="equal"), "r=0.7 kernel=normal pool=no"),
    ("iris_biweight_diag", iris, iris_test, dict(method="kernel", kernel="B", r=1.5, metric="D", pool="yes",
                                                 priors="equal"), "r=1.5 kernel=biweight metric=diagonal"),
    ("iris_triweight_within_diag", iris, iris_test,
     dict(method="kernel", kernel="T", r=2.5, metric="D", pool="no", priors="prop"),
     "r=2.5 kernel=triweight metric=diagonal pool=no; priors proportional"),
    ("iris_uniform_tiny", iris, iris_test, dict(method="kernel", kernel="U", r=1e-80, metric="I", pool="yes",
                                                priors="equal"), "r=1e-80 metric=identity"),
    ("gen_k5_fw", gen, gen_test, dict(method="knn", k=5, metric="F", pool="yes", priors="prop"),
     "k=5; priors proportional; freq f; weight wt"),
    ("gen_k3_identity_prop", gen_plain, gen_test, dict(method="knn", k=3, metric="I", pool="yes", priors="prop"),
     "k=3 metric=identity; priors proportional"),
    ("gen_uniform_within_fw", gen, gen_test, dict(method="kernel", kernel="U", r=2.0, metric="F", pool="no",
                                                  priors="equal"), "r=2 pool=no; freq f; weight wt"),
    ("gen_epan_fw", gen, gen_test, dict(method="kernel", kernel="E", r=1.5, metric="D", pool="yes",
                                        priors="prop"), "r=1.5 kernel=epa metric=diagonal; priors proportional; freq f; weight wt"),
    ("gen_normal_fw", gen, gen_test, dict(method="kernel", kernel="N", r=0.4, metric="F", pool="yes",
                                          priors="prop"), "r=0.4 kernel=normal; priors proportional; freq f; weight wt"),
    ("gen_normal_within_fw", gen, gen_test, dict(method="kernel", kernel="N", r=0.3, metric="D", pool="no",
                                                 priors="equal"), "r=0.3 kernel=normal metric=diagonal pool=no; freq f; weight wt"),
    ("gen_biweight_within", gen_plain, gen_test, dict(method="kernel", kernel="B", r=2.5, metric="F", pool="no",
                                                      priors="prop"), "r=2.5 kernel=biweight pool=no; priors proportional"),
    ("gen_triweight_identity_fw", gen, gen_test, dict(method="kernel", kernel="T", r=1.8, metric="I", pool="yes",
                                                      priors="equal"), "r=1.8 kernel=triweight metric=identity; freq f; weight wt"),
]

with open(os.path.join(OUT, "cases.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["case", "data", "test", "options", "statements"])
    for name, d, t, o, options in CASES:
        options, _, statements = options.partition(";")
        data_name = "iris" if d is iris else "npar_gen"
        run_case(name, d, t, o, ["setosa", "versicolor", "virginica"] if d is iris else ["a", "b", "c"])
        if d is not iris:
            statements += "; by g"
        statements = "".join(part.strip() + "; " for part in statements.split(";") if part.strip())
        w.writerow([name, data_name, "iris_test" if d is iris else "npar_gen_test", options.strip(),
                    statements.strip()])
        print("done", name)
