# The nonparametric road against its peers, each row measured in one run: PROC TAXOMAP with
# METRIC=IDENTITY, PRIORS PROPORTIONAL, OUT= and NOPRINT on n observations of p = 5 variables
# in c = 3 classes, against
#   - K=5 resubstitution: scikit-learn's kd-tree KNeighborsClassifier (fit + predict_proba of
#     every observation, n_jobs = the cores) and scipy's cKDTree (build + a 5-nearest query of
#     every observation, workers = the cores) with a numpy vote;
#   - K=5 CROSSVALIDATE (OUTCROSS=): the same peers asking for 6 neighbours and leaving the
#     observation itself out (scikit-learn has no leave-one-out classifier of its own);
#   - K=5 with both OUT= and OUTCROSS=: cKDTree asking for 6 neighbours once and voting both
#     ways (the first 5, and the 6 but the observation itself); zol's time there holds writing
#     the second data set too;
#   - K=5 with the store and its kd-tree on a utility file (MEMSIZE=8M, and the debug option
#     "kddisktest") against the same step in memory;
#   - KERNEL=NORMAL R=0.5 (n = 10,000): scikit-learn's exact KernelDensity (gaussian, bandwidth
#     R, atol = rtol = 0) per class, the posteriors from the class densities and priors.
# zol's time holds reading the CSV and writing its outputs; a NOCLASSIFY step that only reads
# the data and writes OUT= is timed too and taken off, which leaves the classifier's own time.
# Every contender runs on the same cores (taskset, default 0-3, and THREADS / n_jobs / workers
# to match), in turn, round after round, each keeping the median of its wall-clock times; each
# row shows the load average (1 minute) when it was printed, for a shared machine. Not a test:
# it prints times and ratios (ours / peer) and fails only when the classifications disagree
# where the peer's vote has one winner.
#
#   /usr/bin/python3 bench/knn_bench.py [--build DIR] [--cores 0-3] [--n N] [--kernel-n N]
#                                       [--rounds 3] [--large]
#
# --build: the directory with zol (default build; scripts/zol builds it). --large adds the
# K=5 rows at n = 1,000,000. Debian python3-numpy, python3-scipy, python3-sklearn.
import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.spatial import cKDTree
from sklearn.neighbors import KernelDensity, KNeighborsClassifier

P, C, K, R = 5, 3, 5, 0.5

parser = argparse.ArgumentParser()
parser.add_argument("--build", default="build")
parser.add_argument("--cores", default="0-3")
parser.add_argument("--n", type=int, default=100000)
parser.add_argument("--kernel-n", type=int, default=10000)
parser.add_argument("--large", action="store_true")
parser.add_argument("--rounds", type=int, default=3)
args = parser.parse_args()
ROUNDS = args.rounds


def parse_cores(text):
    cores = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cores.update(range(int(lo), int(hi or lo) + 1))
    return cores


CORES = parse_cores(args.cores)
os.sched_setaffinity(0, CORES)  # the peers and every zol run below
JOBS = len(CORES)
zol = os.path.abspath(os.path.join(args.build, "zol"))
work = tempfile.mkdtemp(prefix="zol-knn-bench-")
VARS = " ".join("x%d" % (j + 1) for j in range(P))


def make_data(n, member):
    rng = np.random.default_rng(20171 + n)
    labels = rng.integers(0, C, n)
    x = rng.normal(size=(n, P)) + labels[:, None] * 0.8
    with open(os.path.join(work, member + ".csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["cls"] + ["x%d" % (j + 1) for j in range(P)])
        for k, row in zip(labels, x):
            w.writerow(["abc"[k]] + ["%.17g" % v for v in row])
    return x, labels


def zol_step(member, options, settings=(), debug=""):
    """A contender: one zol step; its wall-clock seconds."""
    prog = os.path.join(work, "p_%d.zol" % abs(hash((member, options, settings, debug))))
    with open(prog, "w") as f:
        if debug:
            f.write("options debugopt=%s;\n" % debug)
        f.write("proc taxomap data=%s %s noprint metric=identity; class cls; var %s; priors proportional; run;\n"
                % (member, options, VARS))
    command = [zol, "--work", work, "--set", "THREADS=%d" % JOBS]
    for s in settings:
        command += ["--set", s]
    command.append(prog)

    def run():
        t0 = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - t0
    return run


def peer(work_fn, keep):
    """A contender in this process; `keep` receives its last result."""
    def run():
        t0 = time.perf_counter()
        keep.append(work_fn())
        return time.perf_counter() - t0
    return run


def interleaved(contenders):
    times = [[] for _ in contenders]
    for _ in range(ROUNDS):
        for i, c in enumerate(contenders):
            times[i].append(c())
    return [statistics.median(t) for t in times]


def vote(idx, labels, n):
    votes = np.zeros((n, C))
    np.add.at(votes, (np.repeat(np.arange(n), idx.shape[1]), labels[idx].ravel()), 1)
    return votes


def without_self(idx):
    """Each row's neighbours but the row itself (which is among the first two at distance 0)."""
    n = idx.shape[0]
    keep = idx != np.arange(n)[:, None]
    first = np.argmax(~keep, axis=1)  # where the row itself is; rows without it drop the last
    drop = np.where(keep.all(axis=1), idx.shape[1] - 1, first)
    mask = np.ones(idx.shape, bool)
    mask[np.arange(n), drop] = False
    return idx[mask].reshape(n, idx.shape[1] - 1)


def ckdtree_vote(x, labels, cross):
    _, idx = cKDTree(x).query(x, k=K + cross, workers=JOBS)
    return vote(without_self(idx) if cross else idx, labels, len(x))


def ckdtree_both(x, labels):
    _, idx = cKDTree(x).query(x, k=K + 1, workers=JOBS)
    return vote(idx[:, :K], labels, len(x)), vote(without_self(idx), labels, len(x))


def sklearn_vote(x, labels, cross):
    model = KNeighborsClassifier(n_neighbors=K, algorithm="kd_tree", n_jobs=JOBS).fit(x, labels)
    if not cross:
        return model.predict_proba(x) * K
    idx = model.kneighbors(x, n_neighbors=K + 1, return_distance=False)
    return vote(without_self(idx), labels, len(x))


def sklearn_kernel(x, labels):
    dens = np.zeros((len(x), C))
    for k in range(C):
        kde = KernelDensity(kernel="gaussian", bandwidth=R, algorithm="kd_tree", atol=0, rtol=0)
        kde.fit(x[labels == k])
        dens[:, k] = np.exp(kde.score_samples(x)) * np.mean(labels == k)
    return dens


def zol_into(member):
    with open(os.path.join(work, member + ".csv")) as f:
        return [r["_INTO_"] for r in csv.DictReader(f)]


def agreement(into, scores):
    top = scores.max(axis=1)
    unique = (scores >= top[:, None] * (1 - 1e-9)).sum(axis=1) == 1
    best = scores.argmax(axis=1)
    same = [a == "abc"[b] for a, b, u in zip(into, best, unique) if u]
    return np.mean(same)


rows = []


def row(name, ours, peer_name, theirs):
    rows.append((name, ours, peer_name, theirs))
    print("%-44s ours %8.3f s  %-28s %8.3f s  ratio %6.2f  load %5.2f"
          % (name, ours, peer_name, theirs, ours / theirs, os.getloadavg()[0]), flush=True)


def knn_rows(n):
    member = "d%d" % n
    x, labels = make_data(n, member)
    ck_r, ck_x, ck_b, sk_r, sk_x = [], [], [], [], []
    contenders = [
        zol_step(member, "noclassify out=o"),
        zol_step(member, "k=%d out=o" % K),
        zol_step(member, "k=%d crossvalidate outcross=x" % K),
        zol_step(member, "k=%d out=o outcross=x" % K),
        peer(lambda: ckdtree_vote(x, labels, 0), ck_r),
        peer(lambda: ckdtree_vote(x, labels, 1), ck_x),
        peer(lambda: ckdtree_both(x, labels), ck_b),
        peer(lambda: sklearn_vote(x, labels, 0), sk_r),
        peer(lambda: sklearn_vote(x, labels, 1), sk_x),
    ]
    base, resub, cross, both, t_ck_r, t_ck_x, t_ck_b, t_sk_r, t_sk_x = interleaved(contenders)
    print("n=%d p=%d c=%d K=%d on cores %s: zol data and OUT= only %.3f s" % (n, P, C, K, args.cores, base))
    row("K=%d n=%d resubstitution" % (K, n), resub - base, "cKDTree + vote", t_ck_r)
    row("K=%d n=%d resubstitution" % (K, n), resub - base, "scikit-learn kd-tree", t_sk_r)
    row("K=%d n=%d CROSSVALIDATE" % (K, n), cross - base, "cKDTree + vote", t_ck_x)
    row("K=%d n=%d CROSSVALIDATE" % (K, n), cross - base, "scikit-learn kd-tree", t_sk_x)
    row("K=%d n=%d OUT= and OUTCROSS=" % (K, n), both - base, "cKDTree + both votes", t_ck_b)
    zol_step(member, "k=%d out=o" % K)()
    a = agreement(zol_into("o"), ck_r[-1])
    zol_step(member, "k=%d crossvalidate outcross=x" % K)()
    b = agreement(zol_into("x"), ck_x[-1])
    print("same class as cKDTree + vote where its vote has one winner: resubstitution %.4f, "
          "cross-validation %.4f" % (a, b))
    return member, base, min(a, b)


def disk_rows(member, base):
    memory, disk, forced = interleaved([
        zol_step(member, "k=%d out=o" % K),
        zol_step(member, "k=%d out=o" % K, settings=("MEMSIZE=8M",)),
        zol_step(member, "k=%d out=o" % K, debug="kddisktest"),
    ])
    row("K=%d store on disk (MEMSIZE=8M)" % K, disk - base, "the same in memory", memory - base)
    row("K=%d store on disk (kddisktest)" % K, forced - base, "the same in memory", memory - base)


def kernel_rows(n):
    member = "k%d" % n
    x, labels = make_data(n, member)
    dens = []
    base, resub, t_sk = interleaved([
        zol_step(member, "noclassify out=o"),
        zol_step(member, "r=%g kernel=normal out=o" % R),
        peer(lambda: sklearn_kernel(x, labels), dens),
    ])
    row("KERNEL=NORMAL R=%g n=%d resubstitution" % (R, n), resub - base, "scikit-learn KernelDensity", t_sk)
    a = agreement(zol_into("o"), dens[-1])
    print("same class as scikit-learn's densities: %.4f" % a)
    return a


member, base, agree = knn_rows(args.n)
disk_rows(member, base)
agree = min(agree, kernel_rows(args.kernel_n))
if args.large:
    agree = min(agree, knn_rows(1000000)[2])
if agree < 0.999:
    sys.exit("the classifications disagree")
