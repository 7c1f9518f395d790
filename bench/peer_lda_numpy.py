# The peer of a default classification step with OUT= in Python: pandas reads the CSV file,
# NumPy fits the pooled-covariance linear classifier (class means, the pooled within-class
# covariance, linear scores with equal priors, as the step's default) and gives the posteriors of the
# calibration data, and pandas writes them with the data (the peer of OUT=). There is no
# leave-one-out here, so OUTCROSS= has no peer: the ratio is of a run that does more against
# one that does less.
#
#     /usr/bin/python3 bench/peer_lda_numpy.py DATA.csv OUT_DIR
import os
import sys

import numpy as np
import pandas as pd

data, out_dir = sys.argv[1], sys.argv[2]
d = pd.read_csv(data)
x = d.drop(columns="g").to_numpy()
classes, index = np.unique(d["g"].to_numpy(), return_inverse=True)
means = np.stack([x[index == k].mean(axis=0) for k in range(len(classes))])
centred = x - means[index]
pooled = centred.T @ centred / (len(x) - len(classes))
coef = np.linalg.solve(pooled, means.T)  # p x c
scores = x @ coef - 0.5 * np.sum(means.T * coef, axis=0)
scores -= scores.max(axis=1, keepdims=True)
post = np.exp(scores)
post /= post.sum(axis=1, keepdims=True)
out = pd.concat([d, pd.DataFrame(post, columns=[str(c) for c in classes])], axis=1)
out["into"] = classes[post.argmax(axis=1)]
out.to_csv(os.path.join(out_dir, "peer_numpy_out.csv"), index=False)
