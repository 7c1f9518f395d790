# The exact normal kernel against a direct NumPy summation, whole processes side by side: PROC
# TAXOMAP with KERNEL=NORMAL R=0.5 METRIC=IDENTITY PRIORS PROPORTIONAL OUT= (and POOL=NO with
# METRIC=DIAGONAL, a store per class) on n observations of p = 5 variables in c = 3 classes, from the CSV file to the
# written OUT=, against a Python process that reads the same file with pandas, sums
# exp(-d^2 / (2 R^2)) over every record per class for blocks of observations (the squared
# distances through BLAS, |x|^2 + |y|^2 - 2 x.y), takes the posteriors as each class's sum over
# their total (with proportional priors the kernel's constant and the class sizes cancel) and
# writes them with pandas. Both run on the same cores (taskset, THREADS and the BLAS's threads
# to match), in turn, round after round; the medians are printed with their ratio and the load
# average. The same step at n and 2n gives the time per (observation, record) pair of the
# larger over the smaller (1: linear in the pairs). Not a test: it fails only when the
# classifications disagree where the peer's posteriors have one clear winner.
#
#   /usr/bin/python3 bench/kernel_bench.py [--build DIR] [--cores 0-3] [--n 10000] [--rounds 3]
#   /usr/bin/python3 bench/kernel_bench.py --peer DATA.csv OUT.csv     (the peer itself)
#
# Debian python3-numpy and python3-pandas.
import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

P, C, R = 5, 3, 0.5
BLOCK = 1000  # observations of the peer's blocks

parser = argparse.ArgumentParser()
parser.add_argument("--build", default="build")
parser.add_argument("--cores", default="0-3")
parser.add_argument("--n", type=int, default=10000)
parser.add_argument("--rounds", type=int, default=3)
parser.add_argument("--peer", nargs=2, metavar=("DATA", "OUT"))
args = parser.parse_args()


def peer(data, out):
    import numpy as np
    import pandas as pd
    d = pd.read_csv(data)
    x = d.drop(columns="cls").to_numpy()
    classes, label = np.unique(d["cls"].to_numpy(), return_inverse=True)
    onehot = np.zeros((len(x), len(classes)))
    onehot[np.arange(len(x)), label] = 1
    sq = (x * x).sum(axis=1)
    sums = np.empty((len(x), len(classes)))
    for i in range(0, len(x), BLOCK):
        d2 = sq[i:i + BLOCK, None] + sq[None, :] - 2.0 * (x[i:i + BLOCK] @ x.T)
        np.maximum(d2, 0, out=d2)
        sums[i:i + BLOCK] = np.exp(d2 * (-0.5 / R**2)) @ onehot
    post = sums / sums.sum(axis=1, keepdims=True)
    res = pd.concat([d, pd.DataFrame(post, columns=[str(k) for k in classes])], axis=1)
    res["_INTO_"] = classes[post.argmax(axis=1)]
    res.to_csv(out, index=False)


if args.peer:
    peer(*args.peer)
    sys.exit(0)

import numpy as np  # noqa: E402 (the peer's process imports its own)

ncores = 0
for part in args.cores.split(","):
    lo, _, hi = part.partition("-")
    ncores += int(hi or lo) - int(lo) + 1
zol = os.path.abspath(os.path.join(args.build, "zol"))
work = tempfile.mkdtemp(prefix="zol-kernel-bench-")
env = dict(os.environ, OPENBLAS_NUM_THREADS=str(ncores), OMP_NUM_THREADS=str(ncores))


def make_data(n):
    rng = np.random.default_rng(4099 + n)
    labels = rng.integers(0, C, n)
    x = rng.normal(size=(n, P)) + labels[:, None] * 0.8
    path = os.path.join(work, "k%d.csv" % n)
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["cls"] + ["x%d" % (j + 1) for j in range(P)])
        for k, row in zip(labels, x):
            w.writerow(["abc"[k]] + ["%.6f" % v for v in row])
    return path


def timed(command):
    t0 = time.perf_counter()
    subprocess.run(["taskset", "-c", args.cores] + command, check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def ours(n, pool):
    prog = os.path.join(work, "k%d_%s.zol" % (n, pool))
    # Every class in its own store takes a metric of its own (POOL=NO with METRIC=IDENTITY is
    # the pooled form).
    metric = "identity" if pool == "yes" else "diagonal pool=no"
    with open(prog, "w") as f:
        f.write("proc taxomap data=k%d method=npar kernel=normal r=%g metric=%s noprint out=o%d%s;"
                " class cls; var x1-x%d; priors proportional; run;\n" % (n, R, metric, n, pool, P))
    return [zol, "--work", work, "--set", "THREADS=%d" % ncores, prog]


def theirs(n):
    return [sys.executable, os.path.abspath(__file__), "--peer", os.path.join(work, "k%d.csv" % n),
            os.path.join(work, "peer%d.csv" % n)]


def interleaved(commands):
    times = [[] for _ in commands]
    for _ in range(args.rounds):
        for i, c in enumerate(commands):
            times[i].append(timed(c))
    return [statistics.median(t) for t in times]


def agreement(n):
    def read(name):
        with open(os.path.join(work, name)) as f:
            return list(csv.DictReader(f))
    a, b = read("o%dyes.csv" % n), read("peer%d.csv" % n)
    same = clear = 0
    for x, y in zip(a, b):
        post = sorted((float(y[k]) for k in "abc"), reverse=True)
        if post[0] - post[1] > 1e-9:
            clear += 1
            same += x["_INTO_"] == y["_INTO_"]
    return same / max(clear, 1)


n, n2 = args.n, 2 * args.n
for m in (n, n2):
    make_data(m)
t_pool, t_class, t_peer, t_pool2 = interleaved([ours(n, "yes"), ours(n, "no"), theirs(n), ours(n2, "yes")])
load = os.getloadavg()[0]
print("KERNEL=NORMAL R=%g n=%d p=%d c=%d on cores %s (load %.2f)" % (R, n, P, C, args.cores, load))
print("%-40s ours %7.3f s  peer %7.3f s  ratio %.3f  target 0.3" % ("POOL=YES vs NumPy direct sum", t_pool, t_peer,
                                                                   t_pool / t_peer))
print("%-40s ours %7.3f s  peer %7.3f s  ratio %.3f" % ("POOL=NO METRIC=DIAGONAL vs the same peer", t_class, t_peer,
                                                       t_class / t_peer))
print("%-40s n=%d %7.3f s  n=%d %7.3f s  per pair %.2f  target 1" % ("POOL=YES time per pair, 2n over n", n, t_pool,
                                                                    n2, t_pool2, (t_pool2 / 4) / t_pool))
a = agreement(n)
print("same class as the peer where its posteriors have one winner: %.4f" % a)
if a < 0.999:
    sys.exit("the classifications disagree")
