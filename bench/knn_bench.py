# k nearest neighbours on n = 100000 observations, p = 5 variables, c = 3 classes: PROC TAXOMAP
# K=5 METRIC=IDENTITY, PRIORS PROPORTIONAL, with OUT= and NOPRINT (the training store, the kd-tree, one search per observation and
# the vote) against scipy's cKDTree (build, a 5-nearest query of every observation) and a numpy
# vote, both timed in the same run, best of three each. zol's time also holds reading the CSV
# and writing OUT=; a NOCLASSIFY step that only reads the data and writes OUT= is timed as well
# and taken off, which leaves the classifier's own time. The same with the debug option
# "kddisktest" (the store and the tree on a utility file). Not a test: it prints times and
# ratios and fails on nothing but a disagreement of the two classifications.
#
#   /usr/bin/python3 bench/knn_bench.py [build directory with zol, default build]
#
# (Release build: scripts/zol builds build/. Debian python3-numpy, python3-scipy.)
import csv
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.spatial import cKDTree

N, P, C, K = 100000, 5, 3, 5
build = sys.argv[1] if len(sys.argv) > 1 else "build"
zol = os.path.abspath(os.path.join(build, "zol"))
work = tempfile.mkdtemp(prefix="zol-knn-bench-")

rng = np.random.default_rng(20171)
labels = rng.integers(0, C, N)
X = rng.normal(size=(N, P)) + labels[:, None] * 0.8
names = ["abc"[k] for k in labels]
with open(os.path.join(work, "d.csv"), "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["cls"] + ["x%d" % (j + 1) for j in range(P)])
    for k, row in zip(names, X):
        w.writerow([k] + ["%.17g" % v for v in row])
VARS = " ".join("x%d" % (j + 1) for j in range(P))


def zol_seconds(options, debug=""):
    prog = os.path.join(work, "p.zol")
    with open(prog, "w") as f:
        if debug:
            f.write("options debugopt=%s;\n" % debug)
        f.write("proc taxomap data=d %s out=o noprint metric=identity; class cls; var %s; priors proportional; "
                "run;\n" % (options, VARS))
    best = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        subprocess.run([zol, "--work", work, prog], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - t0)
    return best


def peer_seconds():
    best, into, unique = float("inf"), None, None
    for _ in range(3):
        t0 = time.perf_counter()
        tree = cKDTree(X)
        _, idx = tree.query(X, k=K)
        votes = np.zeros((N, C))
        np.add.at(votes, (np.repeat(np.arange(N), K), labels[idx].ravel()), 1)
        into = votes.argmax(axis=1)
        best = min(best, time.perf_counter() - t0)
        unique = (votes == votes.max(axis=1)[:, None]).sum(axis=1) == 1
    return best, into, unique


def zol_into():
    with open(os.path.join(work, "o.csv")) as f:
        return [r["_INTO_"] for r in csv.DictReader(f)]


baseline = zol_seconds("noclassify")
total = zol_seconds("k=%d" % K)
into = zol_into()
disk = zol_seconds("k=%d" % K, "kddisktest")
peer, peer_into, unique = peer_seconds()
# With proportional priors the posteriors are the vote shares: where the vote has one winner
# both classify alike (a tied vote goes to Other in zol).
agree = np.mean([a == "abc"[b] for a, b, u in zip(into, peer_into, unique) if u])
print("n=%d p=%d c=%d K=%d" % (N, P, C, K))
print("zol step, data and OUT= only (NOCLASSIFY): %.3f s" % baseline)
print("zol step K=5:                              %.3f s  (classifier %.3f s)" % (total, total - baseline))
print("zol step K=5, kddisktest:                  %.3f s  (classifier %.3f s)" % (disk, disk - baseline))
print("cKDTree build + query + numpy vote:        %.3f s" % peer)
print("ratio zol classifier / peer:               %.2f" % ((total - baseline) / peer))
print("ratio zol kddisktest classifier / peer:    %.2f" % ((disk - baseline) / peer))
print("ratio whole zol step / peer:               %.2f" % (total / peer))
print("same class as the peer:                    %.4f of the observations with one winner" % agree)
if agree < 0.999:
    sys.exit("the two classifications disagree")
