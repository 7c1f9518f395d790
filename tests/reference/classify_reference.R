# Reference posteriors, classes and densities for the classification tests (tests/classify,
# tests/e2e), computed with R from examples/iris.csv (calibration), examples/iris_test.csv
# (test data) and tests/reference/statistics/iris_wf_data.csv (iris with Freq and Weight).
#
# Run from the repository root:   Rscript tests/reference/classify_reference.R
#
# Every model is built here from the data (weighted means, corrected SSCP, covariances with
# the frequency degrees of freedom N - c and n_c - 1), and every posterior is checked against
# MASS lda / qda (CV=TRUE for cross-validation) wherever those apply: unit frequencies and
# weights. Cross-validation of the weighted variant leaves one unit of the observation's
# frequency out and rebuilds the model from the data, so it checks the downdate formulas
# independently of them.
#
# Outputs, under tests/reference/classify/, one file per variant and pass:
#   <variant>_<pass>.csv   obs,post.<class>...,into[,dens.<class>...]
#     variant: pooled_equal, within_equal, pooled_list, within_list (priors 0.2, 0.3, 0.5),
#              pooled_wf, within_wf (FREQ Freq, WEIGHT Weight, equal priors)
#     pass:    resub (DATA= again), cv (cross-validation), test (TESTDATA=, not for _wf)
#   Posteriors and densities with 17 significant digits; NA where an analysis value is
#   missing; into is the class of the largest posterior (empty when NA). Densities are the
#   normal densities of the class models in the data's units.
suppressMessages(library(MASS))

out_dir <- file.path("tests", "reference", "classify")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

vars <- c("SepalLength", "SepalWidth", "PetalLength", "PetalWidth")
iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
test_data <- read.csv(file.path("examples", "iris_test.csv"), stringsAsFactors = FALSE)
wf <- read.csv(file.path("tests", "reference", "statistics", "iris_wf_data.csv"), stringsAsFactors = FALSE)
classes <- sort(unique(iris_data$Species))
nc <- length(classes)
p <- length(vars)

# The model of the calibration data: means, covariances and log determinants.
model <- function(x, cls, freq, weight) {
  w <- freq * weight
  N <- sum(freq)
  m <- list(mean = list(), cov = list(), n = numeric(nc))
  sscp_p <- matrix(0, p, p)
  for (k in seq_len(nc)) {
    sel <- cls == classes[k]
    wk <- w[sel]
    m$n[k] <- sum(freq[sel])
    m$mean[[k]] <- colSums(wk * x[sel, , drop = FALSE]) / sum(wk)
    dev <- sweep(x[sel, , drop = FALSE], 2, m$mean[[k]])
    sscp <- crossprod(dev * sqrt(wk))
    m$cov[[k]] <- sscp / (m$n[k] - 1)
    sscp_p <- sscp_p + sscp
  }
  m$pooled <- sscp_p / (N - nc)
  m
}

logdet <- function(s) as.numeric(determinant(s, logarithm = TRUE)$modulus)

# Log of prior x normal density of observation xi under each class.
log_terms <- function(m, xi, prior, pooled) {
  sapply(seq_len(nc), function(k) {
    s <- if (pooled) m$pooled else m$cov[[k]]
    d <- xi - m$mean[[k]]
    log(prior[k]) - 0.5 * (p * log(2 * pi) + logdet(s) + sum(d * solve(s, d)))
  })
}

posterior <- function(t) {
  e <- exp(t - max(t))
  e / sum(e)
}

densities <- function(m, xi, pooled) exp(log_terms(m, xi, rep(1, nc), pooled))

# Rows of one output file; x has the observations to classify, fit(i) the model for row i.
result_rows <- function(x, fit, prior, pooled, with_density) {
  rows <- lapply(seq_len(nrow(x)), function(i) {
    xi <- x[i, ]
    if (any(is.na(xi))) {
      post <- rep(NA, nc); dens <- rep(NA, nc); into <- ""
    } else {
      m <- fit(i)
      post <- posterior(log_terms(m, xi, prior, pooled))
      dens <- densities(m, xi, pooled)
      into <- classes[which.max(post)]
    }
    r <- c(i, sprintf("%.17g", post), into)
    if (with_density) r <- c(r, sprintf("%.17g", dens))
    r
  })
  tab <- do.call(rbind, rows)
  names <- c("obs", paste0("post.", classes), "into")
  if (with_density) names <- c(names, paste0("dens.", classes))
  colnames(tab) <- names
  tab
}

write_result <- function(tab, name) {
  tab[tab == "NA"] <- "NA"
  write.table(tab, file.path(out_dir, paste0(name, ".csv")), sep = ",", quote = FALSE, row.names = FALSE)
}

check_close <- function(a, b, what) {
  a <- matrix(as.numeric(a), nrow = nrow(b))
  ok <- !is.na(a)
  err <- max(abs(a[ok] - b[ok]))
  if (err > 1e-12) stop(sprintf("%s: the model and MASS differ by %g", what, err))
}

xi <- as.matrix(iris_data[, vars])
xt <- as.matrix(test_data[, vars])
ones <- rep(1, nrow(xi))
full <- model(xi, iris_data$Species, ones, ones)
held_out <- function(i) model(xi[-i, , drop = FALSE], iris_data$Species[-i], ones[-i], ones[-i])
priors <- list(equal = rep(1 / nc, nc), list = c(0.2, 0.3, 0.5))

for (pn in names(priors)) {
  pr <- priors[[pn]]
  for (pooled in c(TRUE, FALSE)) {
    variant <- paste0(if (pooled) "pooled" else "within", "_", pn)
    fitter <- if (pooled) lda else qda
    fit <- fitter(xi, iris_data$Species, prior = pr)
    cv <- fitter(xi, iris_data$Species, prior = pr, CV = TRUE)

    resub <- result_rows(xi, function(i) full, pr, pooled, TRUE)
    check_close(resub[, 2:4], predict(fit, xi)$posterior, paste(variant, "resub"))
    stopifnot(all(resub[, "into"] == as.character(predict(fit, xi)$class)))

    cross <- result_rows(xi, held_out, pr, pooled, FALSE)
    check_close(cross[, 2:4], cv$posterior, paste(variant, "cv"))
    stopifnot(all(cross[, "into"] == as.character(cv$class)))

    test <- result_rows(xt, function(i) full, pr, pooled, TRUE)
    ok <- !apply(is.na(xt), 1, any)
    check_close(test[ok, 2:4], predict(fit, xt[ok, ])$posterior, paste(variant, "test"))

    write_result(resub, paste0(variant, "_resub"))
    write_result(cross, paste0(variant, "_cv"))
    write_result(test, paste0(variant, "_test"))
    if (variant == "pooled_equal") {
      wrong <- which(resub[, "into"] != iris_data$Species)
      cat("pooled resubstitution misclassifies observations", wrong, "\n")
      stopifnot(identical(as.integer(wrong), c(71L, 84L, 134L)))
    }
  }
}

# FREQ and WEIGHT: cross-validation holds out one unit of the observation's frequency.
xw <- as.matrix(wf[, vars])
full_wf <- model(xw, wf$Species, wf$Freq, wf$Weight)
held_out_wf <- function(i) {
  f <- wf$Freq
  f[i] <- f[i] - 1
  model(xw, wf$Species, f, wf$Weight)
}
for (pooled in c(TRUE, FALSE)) {
  variant <- paste0(if (pooled) "pooled" else "within", "_wf")
  write_result(result_rows(xw, function(i) full_wf, priors$equal, pooled, TRUE), paste0(variant, "_resub"))
  write_result(result_rows(xw, held_out_wf, priors$equal, pooled, FALSE), paste0(variant, "_cv"))
}
