#!/usr/bin/python3
# scipy's cKDTree on the points of bench/kdtree_bench.cpp: create + build + a K-neighbour query
# of every point, in one thread. Prints its CPU seconds; the benchmark calls it once per round.
#   /usr/bin/python3 bench/kdtree_bench_scipy.py POINTS.bin N D K
import sys
import time

import numpy as np
from scipy.spatial import cKDTree

path, n, d, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
x = np.fromfile(path, dtype=np.float64).reshape(n, d)
start = time.thread_time()
tree = cKDTree(x)
tree.query(x, k=k, workers=1)
print("%.6f" % (time.thread_time() - start))
