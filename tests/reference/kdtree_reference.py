#!/usr/bin/python3
# Reference neighbours for the kd-tree tests (tests/classify/kdtree_reference_test.cpp), from
# scipy's cKDTree: for every query the 20 smallest distances (query with k = 20), and for
# K = 1, 5 and 20 the tie-inclusive set of records within r = d_K (1 + 1e-11)
# (query_ball_point). Points and queries are integers over a scale, so the text is exact and
# the squared distances of the grid cases are exact too; the lattice has many equal distances.
# Written under tests/reference/kdtree/. Run from the repository root:
#   /usr/bin/python3 tests/reference/kdtree_reference.py   (installs python3-scipy when missing)
import csv
import os
import subprocess

try:
    import numpy as np
    from scipy.spatial import cKDTree
except ImportError:
    subprocess.run(["apt-get", "install", "-y", "python3-numpy", "python3-scipy"], check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    import numpy as np
    from scipy.spatial import cKDTree

OUT = os.path.join("tests", "reference", "kdtree")
K_MAX = 20
BALL_K = (1, 5, 20)


def case(name, points, queries, scale):
    """points, queries: integer arrays; coordinates are value / scale."""
    x = points / scale
    q = queries / scale
    tree = cKDTree(x)
    distances, _ = tree.query(q, k=K_MAX)
    with open(os.path.join(OUT, name + "_points.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["scale", scale])
        w.writerows(points.tolist())
    with open(os.path.join(OUT, name + "_queries.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["scale", scale])
        w.writerows(queries.tolist())
    with open(os.path.join(OUT, name + "_knn.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["query"] + ["d%d" % (k + 1) for k in range(K_MAX)])
        for i, row in enumerate(distances):
            w.writerow([i] + ["%.17g" % v for v in row])
    with open(os.path.join(OUT, name + "_ball.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["query", "K", "radius", "count", "indices"])
        for i in range(len(q)):
            for k in BALL_K:
                radius = distances[i][k - 1] * (1 + 1e-11)
                inside = sorted(tree.query_ball_point(q[i], radius))
                w.writerow([i, k, "%.17g" % radius, len(inside)] + inside)


os.makedirs(OUT, exist_ok=True)
rng = np.random.default_rng(20240516)


def random_case(name, n, d, scale, nq):
    points = rng.integers(0, scale, size=(n, d))
    others = rng.integers(-scale // 5, scale + scale // 5, size=(nq - nq // 2, d))
    queries = np.vstack([points[rng.integers(0, n, size=nq // 2)], others])
    case(name, points, queries, scale)


random_case("random_n1000_d3", 1000, 3, 65536, 40)
random_case("random_n5000_d5", 5000, 5, 4096, 30)
random_case("random_n300_d10", 300, 10, 1024, 20)
# A lattice of 0 .. 7 per coordinate, queried on and between its points (scale 2).
lattice = rng.integers(0, 8, size=(2000, 2)) * 2
lattice_queries = rng.integers(-1, 17, size=(30, 2))
case("lattice_n2000_d2", lattice, lattice_queries, 2)
