# The peer of a default classification step with OUT= in Python: pandas reads the CSV file,
# scikit-learn's LinearDiscriminantAnalysis fits the classes and gives the posteriors of the
# calibration data, and pandas writes them with the data (the peer of OUT=). The library has
# no leave-one-out of its own, so OUTCROSS= has no peer here: the ratio is of a run that does
# more against one that does less.
#
#     /usr/bin/python3 bench/peer_lda_sklearn.py DATA.csv OUT_DIR
import os
import sys

import pandas as pd
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis

data, out_dir = sys.argv[1], sys.argv[2]
d = pd.read_csv(data)
x = d.drop(columns="g").to_numpy()
fit = LinearDiscriminantAnalysis(solver="lsqr").fit(x, d["g"])
post = pd.DataFrame(fit.predict_proba(x), columns=[str(c) for c in fit.classes_])
out = pd.concat([d, post], axis=1)
out["into"] = fit.classes_[post.to_numpy().argmax(axis=1)]
out.to_csv(os.path.join(out_dir, "peer_sklearn_out.csv"), index=False)
