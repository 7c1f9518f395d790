"""Reads every output data set in a directory (written by outputs_reference.sh) with pandas'
read_csv: once with its defaults, and once with the null tokens that the sidecars declare.
Writes one row per data set, column and reading: the dtype pandas gives the column, its
missing cells, and the sum of the others (numeric columns).

    python3 outputs_reference.py DIR RESULT.csv
"""
import csv
import os
import string
import sys

import pandas as pd

NULL_TOKENS = ["", "."] + ["." + c for c in string.ascii_uppercase] + ["._"]


def main(directory, result):
    rows = []
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".csv"):
            continue
        member = name[: -len(".csv")]
        path = os.path.join(directory, name)
        for reading in ("default", "nulls"):
            if reading == "default":
                frame = pd.read_csv(path)
            else:
                frame = pd.read_csv(path, na_values=NULL_TOKENS, keep_default_na=True)
            for column in frame.columns:
                x = frame[column]
                numeric = x.dtype.kind in "fiu"
                rows.append([member, column, reading, str(x.dtype), int(x.isna().sum()),
                             repr(float(x.sum(skipna=True))) if numeric else ""])
    with open(result, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["member", "column", "reading", "dtype", "missing", "sum"])
        out.writerows(rows)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
