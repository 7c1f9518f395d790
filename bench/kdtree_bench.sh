#!/usr/bin/env bash
# Builds and runs the kd-tree benchmark (bench/kdtree_bench.cpp) in build-bench/ (Release):
# ours against nanoflann and scipy's cKDTree, as ratios measured in one run. Installs what the
# peers need (libnanoflann-dev, python3-scipy for /usr/bin/python3) when it is missing. Not part
# of scripts/test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup"
missing=()
for p in libnanoflann-dev python3-scipy; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
build="$root/build-bench"
# The flags of the product build (scripts/zol): -O2 with assertions.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2" \
  -DZOL_BENCH=ON -DZOL_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_kdtree_bench
"$build/bench_kdtree_bench" "$root"
