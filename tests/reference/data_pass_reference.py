# Reference values for the data passes (tests/proc): per-class means, corrected SSCP and
# covariance matrices, the pooled-within, between and total SSCP matrices of iris, plain and
# with FREQ, WEIGHT and BY groups; and covariance inverses with rank and log determinant from
# an eigen-decomposition. Computed with numpy in data units and written as CSV under
# tests/reference/data_pass/. Run from the repository root:
#   /usr/bin/python3 tests/reference/data_pass_reference.py   (Debian python3-numpy)
import csv
import math
import os

import numpy as np

OUT = os.path.join("tests", "reference", "data_pass")
VARS = ["SepalLength", "SepalWidth", "PetalLength", "PetalWidth"]


def g17(v):
    return "%.17g" % float(v)


# ---- the data set: iris with a BY variable, a frequency and a weight ----
with open(os.path.join("examples", "iris.csv")) as f:
    rows = list(csv.DictReader(f))
X = np.array([[float(r[v]) for v in VARS] for r in rows])
species = [r["Species"] for r in rows]
n_obs = len(rows)
g = np.array([1 if i < 75 else 2 for i in range(n_obs)])
# FREQ: 1.7, 2.7, 3.7 ... truncated to whole numbers by the procedure
freq = np.array([1 + (i % 3) + 0.7 * (i % 2) for i in range(n_obs)])
weight = np.array([0.5 + 0.25 * (i % 5) for i in range(n_obs)])
with open(os.path.join(OUT, "iris_fw.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(VARS + ["Species", "g", "f", "w"])
    for i in range(n_obs):
        w.writerow([rows[i][v] for v in VARS] + [species[i], g[i], repr(float(freq[i])), repr(float(weight[i]))])

# ---- SSCP references ----
VARIANTS = {  # name: (use FREQ, use WEIGHT, use BY)
    "plain": (False, False, False),
    "freq": (True, False, False),
    "weight": (False, True, False),
    "freqweight": (True, True, False),
    "by": (True, True, True),
}

out = []


def put(variant, group, cls, kind, i, j, value):
    out.append([variant, group, cls, kind, i, j, g17(value)])


def put_matrix(variant, group, cls, kind, m):
    for i in range(m.shape[0]):
        for j in range(i + 1):
            put(variant, group, cls, kind, i, j, m[i, j])


for name, (use_f, use_w, use_by) in VARIANTS.items():
    groups = [1, 2] if use_by else [0]
    for grp in groups:
        sel = np.array([(not use_by) or g[i] == grp for i in range(n_obs)])
        x = X[sel]
        f = np.trunc(freq[sel]) if use_f else np.ones(sel.sum())
        wt = (weight[sel] if use_w else np.ones(sel.sum())) * f
        cls = [s for s, k in zip(species, sel) if k]
        N, W = f.sum(), wt.sum()
        m = (wt[:, None] * x).sum(0) / W
        d = x - m
        total = (wt[:, None, None] * d[:, :, None] * d[:, None, :]).sum(0)
        std = np.sqrt(np.diag(total) / (N - 1))
        put(name, grp, "", "N", -1, -1, N)
        put(name, grp, "", "W", -1, -1, W)
        for i in range(4):
            put(name, grp, "", "mean", i, -1, m[i])
            put(name, grp, "", "std", i, -1, std[i])
        levels = sorted(set(cls))
        pooled = np.zeros((4, 4))
        between = np.zeros((4, 4))
        for c in levels:
            k = np.array([s == c for s in cls])
            nc, wc = f[k].sum(), wt[k].sum()
            mc = (wt[k][:, None] * x[k]).sum(0) / wc
            dc = x[k] - mc
            css = (wt[k][:, None, None] * dc[:, :, None] * dc[:, None, :]).sum(0)
            pooled += css
            between += wc * np.outer(mc - m, mc - m)
            put(name, grp, c, "N", -1, -1, nc)
            put(name, grp, c, "W", -1, -1, wc)
            for i in range(4):
                put(name, grp, c, "mean", i, -1, mc[i])
            put_matrix(name, grp, c, "cssp", css)
            put_matrix(name, grp, c, "cov", css / (nc - 1))
        nclass = len(levels)
        put_matrix(name, grp, "", "pooled", pooled)
        put_matrix(name, grp, "", "pooled_cov", pooled / (N - nclass))
        put_matrix(name, grp, "", "between", between)
        put_matrix(name, grp, "", "total", total)
        put_matrix(name, grp, "", "total_cov", total / (N - 1))
        if name == "plain":
            # The pooled covariance inverse and its log determinant in data units.
            pc = pooled / (N - nclass)
            put_matrix(name, grp, "", "pooled_cov_inverse", np.linalg.inv(pc))
            put(name, grp, "", "pooled_cov_logdet", -1, -1, np.linalg.slogdet(pc)[1])

with open(os.path.join(OUT, "sscp.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["variant", "group", "class", "kind", "i", "j", "value"])
    w.writerows(out)


# ---- covariance inverses ----
# The routine's rank is the number of Cholesky pivots above SINGULAR=; the cases are built
# so that the rejected pivots are the trailing ones, where that count equals the number of
# leading principal minors whose ratio d_k = det(A_k) / det(A_k-1) exceeds SINGULAR=. The
# singular result keeps the leading r eigenvalues and raises the others to the floor
# SINGULAR= x (mean of the accepted ones).
def reference_inverse(a, s):
    n = a.shape[0]
    rank = 0
    while rank < n and np.linalg.det(a[: rank + 1, : rank + 1]) / max(np.linalg.det(a[:rank, :rank]), 1e-300) > s:
        rank += 1
    # Every later pivot sees only the accepted rows: its residual is the Schur complement's.
    a11, a21 = a[:rank, :rank], a[rank:, :rank]
    schur = a[rank:, rank:] - (a21 @ np.linalg.solve(a11, a21.T) if rank > 0 else 0.0)
    assert all(d <= s for d in np.diag(schur)), "a rejected pivot must not be followed by an accepted one"
    if rank == n:
        return rank, np.linalg.slogdet(a)[1], np.linalg.inv(a), 0
    e, v = np.linalg.eigh(a)
    order = np.argsort(-e)
    e, v = e[order], v[:, order]
    fl = s * e[:rank].sum() / rank if rank >= 1 else s
    not_psd = int(any(e[j] < -fl for j in range(rank, n)))
    ef = np.concatenate([e[:rank], np.full(n - rank, fl)])
    return rank, float(np.log(ef).sum()), (v / ef) @ v.T, not_psd


rng = np.random.default_rng(20240611)
cases = []
cases.append(("diag41", np.diag([4.0, 1.0]), 1e-8))
cases.append(("diag10", np.diag([1.0, 0.0]), 1e-8))
cases.append(("diag1_04_singular05", np.diag([1.0, 0.4]), 0.5))
b = rng.normal(size=(5, 5))
cases.append(("spd5", b @ b.T + 0.5 * np.eye(5), 1e-8))
b = np.array([[2.0, 1.0], [1.0, 3.0], [0.0, 1.0], [1.0, 1.0]])
cases.append(("rank2of4", b @ b.T, 1e-8))
b = np.array([[1.0], [2.0], [3.0]])
cases.append(("rank1of3", b @ b.T, 1e-8))
# Leading pivots 4 and 11/4, then -34/11: an eigenvalue near -3, far below minus the floor.
cases.append(("indefinite", np.array([[4.0, 1.0, 2.0], [1.0, 3.0, 1.0], [2.0, 1.0, -2.0]]), 1e-8))

with open(os.path.join(OUT, "cov_inverse.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["case", "field", "index", "value"])
    for name, a, s in cases:
        a = (a + a.T) / 2
        n = a.shape[0]
        rank, logdet, inv, not_psd = reference_inverse(a, s)
        w.writerow([name, "n", 0, n])
        w.writerow([name, "singular", 0, g17(s)])
        w.writerow([name, "rank", 0, rank])
        w.writerow([name, "not_psd", 0, not_psd])
        w.writerow([name, "logdet", 0, g17(logdet)])
        k = 0
        for i in range(n):
            for j in range(i + 1):
                w.writerow([name, "matrix", k, g17(a[i, j])])
                w.writerow([name, "inverse", k, g17(inv[i, j])])
                k += 1
