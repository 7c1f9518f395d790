#!/usr/bin/env bash
# Runs outputs/outputs.zol (every kind of output data set, from data with missing values) and
# reads its data sets back with R's read.csv and pandas' read_csv; their results are stored as
# outputs/r_read.csv and outputs/pandas_read.csv for the round-trip test (which needs neither).
# Needs r-base-core and python3-pandas. ZOL names the zol executable (default: build/zol,
# built by scripts/zol), PYTHON the Python with pandas (default: python3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
zol=${ZOL:-}
if [ -z "$zol" ]; then
  "$root/scripts/zol" --help > /dev/null
  zol="$root/build/zol"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$zol" --work "$work" --lib ref="$here/outputs" --log "$work/log.txt" "$here/outputs/outputs.zol" > /dev/null || status=$?
if [ "$status" -gt 1 ]; then
  cat "$work/log.txt" >&2
  exit 1
fi
rm "$work/log.txt"
Rscript "$here/outputs_reference.R" "$work" "$here/outputs/r_read.csv"
"${PYTHON:-python3}" "$here/outputs_reference.py" "$work" "$here/outputs/pandas_read.csv"
