#!/usr/bin/env bash
# How the cost of a step grows with its number of class levels: DATA= with L levels of two
# observations each (one analysis variable), its statistics and linear functions written to
# OUTSTAT= (a step with nothing to print or write ends before it reads the data), run at
# L = 4,000 and L = 40,000 through the Release zol (scripts/build builds it when needed). Prints both times, best of three runs each
# (wall clock, so a loaded machine moves them), and their ratio: a cost that grows in
# proportion to L gives about 10, the square of L about 100. The target is at most 10.
# Not part of scripts/test.
#
#     bench/class_levels.sh [SMALL LARGE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
small=${1:-4000}
large=${2:-40000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/scripts/build"  # the Release zol, built before the timing

# DATA= of `levels` classes L1, L2, ... with x = i mod 10 and one more in class i.
make_data() {
    awk -v n="$1" 'BEGIN { print "c,x"; for (i = 1; i <= n; ++i) { print "L" i "," i % 10; print "L" i "," i % 10 + 1 } }' \
        >"$work/levels$1.csv"
}

# Best of three wall-clock times, in seconds, of the step on `levels` levels.
time_step() {
    local levels=$1 best="" start end t
    printf 'proc taxomap data=levels%s noprint outstat=st; class c; var x; run;\n' "$levels" >"$work/step$levels.zol"
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        (cd "$work" && ZOL_MESSAGES_PATH="$root/messages" "$root/build/zol" --log "$work/log$levels" \
            "step$levels.zol" >/dev/null) || { cat "$work/log$levels" >&2; exit 1; }
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

make_data "$small"
make_data "$large"
t_small=$(time_step "$small")
t_large=$(time_step "$large")
awk -v s="$small" -v l="$large" -v ts="$t_small" -v tl="$t_large" 'BEGIN {
    printf "class levels: %d levels %.3f s, %d levels %.3f s, ratio %.1f (target at most %.0f)\n",
           s, ts, l, tl, tl / ts, l / s
}'
