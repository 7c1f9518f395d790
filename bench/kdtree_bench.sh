#!/usr/bin/env bash
# The nonparametric road against its peers, in build-bench/ (Release, the product's -O3):
#   1. bench/kdtree_bench.cpp: the kd-tree's build and K = 5 search against nanoflann and scipy's
#      cKDTree, and the out-of-core build against the in-memory one, as ratios from one run;
#   2. bench/knn_bench.py: PROC TAXOMAP's K=5 (resubstitution, cross-validation, the store on
#      disk) and KERNEL=NORMAL steps against scikit-learn and cKDTree + a vote.
# Installs what the peers need (libnanoflann-dev, python3-scipy, python3-sklearn for
# /usr/bin/python3) when it is missing. Not part of scripts/test.
#
#   bench/kdtree_bench.sh [knn_bench.py options, e.g. --cores 0-3 --large]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup"
missing=()
for p in libnanoflann-dev python3-scipy python3-sklearn; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
build="$root/build-bench"
# The flags of the product build (scripts/zol): -O3 with assertions.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3" \
  -DZOL_BENCH=ON -DZOL_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_kdtree_bench zol zoltaxom
"$build/bench_kdtree_bench" "$root"
/usr/bin/python3 "$root/bench/knn_bench.py" --build "$build" "$@"
