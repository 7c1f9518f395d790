# The k-nearest-neighbour vote shares of R's class package (knn, knn.cv with use.all = TRUE:
# every record tied with the K-th nearest votes) for the k-nearest-neighbour tests
# (tests/classify/npar_reference_test.cpp). With equal class sizes and equal priors, or with
# proportional priors, the posterior of the chosen class is the vote share of the winner.
# METRIC=FULL is Euclidean distance on data whitened with the pooled within-class covariance
# (divisor N - c); METRIC=IDENTITY on the raw data.
#
# class::knn breaks vote ties at random; the test compares only the observations whose vote
# has one winner.
#
# Run from the repository root, after npar_reference.py has written the generated data:
#   Rscript tests/reference/npar_knn_reference.R
#
# Output: tests/reference/classify/npar/knn_peer.csv  case,pass,obs,winner,prob
suppressMessages(library(class))

dir <- file.path("tests", "reference", "classify", "npar")
iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
iris_test <- read.csv(file.path("examples", "iris_test.csv"), stringsAsFactors = FALSE)
gen <- read.csv(file.path(dir, "npar_gen.csv"), stringsAsFactors = FALSE)
gen_test <- read.csv(file.path(dir, "npar_gen_test.csv"), stringsAsFactors = FALSE)

whitener <- function(x, cls) {
  classes <- sort(unique(cls))
  sscp <- Reduce(`+`, lapply(classes, function(k) {
    d <- sweep(x[cls == k, , drop = FALSE], 2, colMeans(x[cls == k, , drop = FALSE]))
    crossprod(d)
  }))
  pooled <- sscp / (nrow(x) - length(classes))
  solve(chol(pooled))  # x %*% W has identity pooled covariance
}

rows <- list()
add <- function(case, pass, obs, fit) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, pass = pass, obs = obs, winner = as.character(fit),
                                          prob = sprintf("%.17g", attr(fit, "prob")))
}

# One BY group (or all of iris): resubstitution, cross-validation, test data.
peer <- function(case, x, cls, xt, k, obs, obs_test) {
  set.seed(1)
  add(case, "resub", obs, knn(x, x, cls, k = k, prob = TRUE, use.all = TRUE))
  add(case, "cv", obs, knn.cv(x, cls, k = k, prob = TRUE, use.all = TRUE))
  ok <- !apply(is.na(xt), 1, any)
  add(case, "test", obs_test[ok], knn(x, xt[ok, , drop = FALSE], cls, k = k, prob = TRUE, use.all = TRUE))
}

iv <- c("SepalLength", "SepalWidth", "PetalLength", "PetalWidth")
xi <- as.matrix(iris_data[, iv])
W <- whitener(xi, iris_data$Species)
peer("iris_k5", xi %*% W, iris_data$Species, as.matrix(iris_test[, iv]) %*% W, 5, seq_len(nrow(xi)),
     seq_len(nrow(iris_test)))

# The generated data without FREQ and WEIGHT, by group; the observation with a missing value
# is not a training record (nor classified).
gv <- c("x1", "x2", "x3")
for (g in unique(gen$g)) {
  sel <- which(gen$g == g & !apply(is.na(gen[, gv]), 1, any))
  tsel <- which(gen_test$g == g)
  peer("gen_k3_identity_prop", as.matrix(gen[sel, gv]), gen$cls[sel], as.matrix(gen_test[tsel, gv]), 3, sel, tsel)
}

write.csv(do.call(rbind, rows), file.path(dir, "knn_peer.csv"), row.names = FALSE, quote = FALSE)
