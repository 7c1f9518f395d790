# Reference posterior-probability error tables (AvePosteriors and PosteriorErrors) for the
# POSTERR tests (tests/classify/posterr_test.cpp), computed with R from the definitions:
#
#   n(j,i)  frequency of the observations of actual row j put in class i
#   s(j,i)  their sum of frequency x posterior probability of class i
#   T(j)    the row's total frequency (Other included); q(j) the row's prior (0 for a value no
#           class has, and for the missing class); pi(i) the class priors
#   stratified    e(i) = 1 - P(i) / pi(i),  P(i) = sum_j q(j) s(j,i) / T(j) / sum_j q(j)
#                 (pi(i) = 0: 1 when P(i) = 0, else missing); total sum_i pi(i) e(i) / sum pi
#   unstratified  u(i) = 1 - sum_j s(j,i) / (N pi(i)), N the frequency of the observations put in
#                 a class (missing when pi(i) = 0); total over the classes that have one
#   average posterior of a cell s(j,i) / n(j,i) (missing when n is 0); of a class column
#                 sum_j s(j,i) / sum_j n(j,i)
#
# The posteriors are those of the committed references: the normal-theory ones of
# classify_reference.R (MASS lda / qda) and the k-nearest-neighbour ones of
# npar_reference.py (vote shares checked with class::knn). A class with prior 0 takes the
# pooled equal-prior posteriors reweighted by the priors (Bayes' rule). Observations go to the
# class of the largest posterior; with THRESHOLD=0.9 one whose largest posterior is not above
# 0.9 goes to Other.
#
# Run from the repository root, after classify_reference.R and npar_reference.py:
#   Rscript tests/reference/posterr_reference.R
#
# Outputs, under tests/reference/classify/:
#   posterr_cells.csv      variant,pass,row,class,count,avepost   (row "Total": the class
#                          column over all rows; "" the missing class; avepost NA when missing)
#   posterr_estimates.csv  variant,pass,estimate,class,value      (estimate Stratified or
#                          Unstratified; class Total for the total; NA when missing)

ref_dir <- file.path("tests", "reference", "classify")
iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
test_data <- read.csv(file.path("examples", "iris_test.csv"), stringsAsFactors = FALSE)
wf <- read.csv(file.path("tests", "reference", "statistics", "iris_wf_data.csv"), stringsAsFactors = FALSE)
classes <- sort(unique(iris_data$Species))
nc <- length(classes)

reference <- function(name) {
  read.csv(file.path(ref_dir, paste0(name, ".csv")), stringsAsFactors = FALSE, na.strings = "NA")
}
posteriors <- function(ref) as.matrix(ref[, paste0("post.", classes)])

# The chosen class of each observation: NA where an analysis value is missing (not
# classified), "Other" where the largest posterior is not above the threshold.
chosen <- function(post, threshold = 0) {
  missing <- apply(is.na(post), 1, any)
  into <- rep(NA_character_, nrow(post))
  into[!missing] <- classes[apply(post[!missing, , drop = FALSE], 1, which.max)]
  into[!missing & apply(post, 1, max) <= threshold] <- "Other"
  into
}

cells_out <- list()
estimates_out <- list()

# The tables of one pass. by_row: the actual classes are known (calibration data, or test data
# with TESTCLASS).
add <- function(variant, pass, post, into, actual, freq, priors, by_row = TRUE) {
  keep <- !is.na(into)
  post <- post[keep, , drop = FALSE]; into <- into[keep]; freq <- freq[keep]
  actual <- if (by_row) actual[keep] else rep("Total", sum(keep))
  rows <- sort(unique(actual), method = "radix")
  n <- s <- matrix(0, length(rows), nc)
  total <- q <- numeric(length(rows))
  for (j in seq_along(rows)) {
    sel <- actual == rows[j]
    total[j] <- sum(freq[sel])
    q[j] <- if (rows[j] %in% classes) priors[match(rows[j], classes)] else 0
    for (i in seq_len(nc)) {
      into_i <- sel & into == classes[i]
      n[j, i] <- sum(freq[into_i])
      s[j, i] <- sum(freq[into_i] * post[into_i, i])
    }
  }
  counts <- colSums(n)
  sums <- colSums(s)
  ave <- function(a, b) ifelse(b > 0, a / b, NA)
  cell_rows <- if (by_row) seq_along(rows) else integer(0)
  for (j in cell_rows) {
    cells_out[[length(cells_out) + 1]] <<- data.frame(variant = variant, pass = pass, row = rows[j],
                                                      class = classes, count = n[j, ], avepost = ave(s[j, ], n[j, ]))
  }
  cells_out[[length(cells_out) + 1]] <<- data.frame(variant = variant, pass = pass, row = "Total",
                                                    class = classes, count = counts, avepost = ave(sums, counts))

  N <- sum(counts)
  unstrat <- ifelse(N * priors > 0, 1 - sums / (N * priors), NA)
  unstrat_total <- sum(priors[!is.na(unstrat)] * unstrat[!is.na(unstrat)]) / sum(priors)
  if (by_row) {
    P <- colSums(q * s / total) / sum(q)
    strat <- ifelse(priors > 0, 1 - P / priors, ifelse(P == 0, 1, NA))
    strat_total <- sum(priors * strat) / sum(priors)
  } else {
    strat <- rep(NA, nc)
    strat_total <- NA
  }
  estimates_out[[length(estimates_out) + 1]] <<- data.frame(
    variant = variant, pass = pass, estimate = rep(c("Stratified", "Unstratified"), each = nc + 1),
    class = rep(c(classes, "Total"), 2), value = c(strat, strat_total, unstrat, unstrat_total))
}

equal <- rep(1 / nc, nc)
listed <- c(0.2, 0.3, 0.5)
test_actual <- ifelse(is.na(test_data$Species), "", test_data$Species)
ones <- function(n) rep(1, n)

# Normal theory: pooled, equal and listed priors; within-class with FREQ and WEIGHT; THRESHOLD.
for (variant in c("pooled_equal", "pooled_list")) {
  pr <- if (variant == "pooled_equal") equal else listed
  for (pass in c("resub", "cv")) {
    post <- posteriors(reference(paste0(variant, "_", pass)))
    add(variant, pass, post, chosen(post), iris_data$Species, ones(150), pr)
  }
  post <- posteriors(reference(paste0(variant, "_test")))
  add(variant, "test", post, chosen(post), test_actual, ones(nrow(test_data)), pr)
  add(variant, "test_unlabelled", post, chosen(post), test_actual, ones(nrow(test_data)), pr, by_row = FALSE)
}
for (pass in c("resub", "cv")) {
  post <- posteriors(reference(paste0("within_wf_", pass)))
  add("within_wf", pass, post, chosen(post), wf$Species, wf$Freq, equal)
}
post <- posteriors(reference("pooled_equal_resub"))
add("pooled_threshold", "resub", post, chosen(post, 0.9), iris_data$Species, ones(150), equal)

# A class with prior 0: Bayes' rule on the equal-prior posteriors.
zero <- c(0.5, 0.5, 0)
for (pass in c("resub", "test")) {
  post <- posteriors(reference(paste0("pooled_equal_", pass)))
  post <- sweep(post, 2, zero, "*")
  post <- post / rowSums(post)
  actual <- if (pass == "test") test_actual else iris_data$Species
  add("pooled_zero", pass, post, chosen(post), actual, ones(nrow(post)), zero)
}

# k nearest neighbours (K=5, METRIC=FULL, equal priors), the brute-force references of
# npar_reference.py; an observation whose vote ties goes to Other.
for (pass in c("resub", "cv", "test")) {
  ref <- read.csv(file.path(ref_dir, "npar", paste0("iris_k5_", pass, ".csv")), stringsAsFactors = FALSE,
                  na.strings = "NA")
  post <- posteriors(ref)
  into <- ifelse(is.na(ref$into) | ref$into == "", "Other", ref$into)
  into[apply(is.na(post), 1, any)] <- NA
  actual <- if (pass == "test") test_actual else iris_data$Species
  add("knn_k5", pass, post, into, actual, ones(nrow(post)), equal)
}

fmt <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
cells <- do.call(rbind, cells_out)
cells$count <- fmt(cells$count)
cells$avepost <- fmt(cells$avepost)
write.csv(cells, file.path(ref_dir, "posterr_cells.csv"), row.names = FALSE, quote = FALSE)
estimates <- do.call(rbind, estimates_out)
estimates$value <- fmt(estimates$value)
write.csv(estimates, file.path(ref_dir, "posterr_estimates.csv"), row.names = FALSE, quote = FALSE)
