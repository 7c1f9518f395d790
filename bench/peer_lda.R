# The peer of a default classification step with cross-validation: linear (POOL=YES) or
# quadratic (POOL=NO) normal-theory classification of the calibration data, resubstitution and
# leave-one-out, from the same CSV file.
#
#     Rscript bench/peer_lda.R DATA.csv lda|qda [OUT_DIR [fread]]
# With OUT_DIR, writes the posteriors of both passes as CSV files (the peer of OUT= and
# OUTCROSS=); without it, prints the two error counts (the peer of the listing). With fread,
# reads and writes the files with data.table's fread and fwrite instead of read.csv and
# write.csv.
suppressPackageStartupMessages(library(MASS))
args <- commandArgs(trailingOnly = TRUE)
fast <- length(args) >= 4 && args[4] == "fread"
if (fast) suppressPackageStartupMessages(library(data.table))
d <- if (fast) as.data.frame(fread(args[1])) else read.csv(args[1])
write_out <- function(frame, path) {
  if (fast) fwrite(frame, path) else write.csv(frame, path, row.names = FALSE)
}
fit_fun <- if (args[2] == "qda") qda else lda
y <- factor(d$g)
x <- as.matrix(d[, -1])
fit <- fit_fun(x, y)
resub <- predict(fit, x)
cv <- fit_fun(x, y, CV = TRUE)
if (length(args) >= 3) {
  write_out(data.frame(d, resub$posterior, into = resub$class), file.path(args[3], "peer_out.csv"))
  write_out(data.frame(d, cv$posterior, into = cv$class), file.path(args[3], "peer_outcross.csv"))
} else {
  print(table(y, resub$class))
  print(table(y, cv$class))
}
