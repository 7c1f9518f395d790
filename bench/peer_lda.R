# The peer of a default classification step with cross-validation: linear (POOL=YES) or
# quadratic (POOL=NO) normal-theory classification of the calibration data, resubstitution and
# leave-one-out, from the same CSV file.
#
#     Rscript bench/peer_lda.R DATA.csv lda|qda [OUT_DIR]
# With OUT_DIR, writes the posteriors of both passes as CSV files (the peer of OUT= and
# OUTCROSS=); without it, prints the two error counts (the peer of the listing).
suppressPackageStartupMessages(library(MASS))
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
fit_fun <- if (args[2] == "qda") qda else lda
y <- factor(d$g)
x <- as.matrix(d[, -1])
fit <- fit_fun(x, y)
resub <- predict(fit, x)
cv <- fit_fun(x, y, CV = TRUE)
if (length(args) >= 3) {
  write.csv(data.frame(d, resub$posterior, into = resub$class),
            file.path(args[3], "peer_out.csv"), row.names = FALSE)
  write.csv(data.frame(d, cv$posterior, into = cv$class),
            file.path(args[3], "peer_outcross.csv"), row.names = FALSE)
} else {
  print(table(y, resub$class))
  print(table(y, cv$class))
}
