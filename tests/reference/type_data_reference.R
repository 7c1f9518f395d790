# Reference data sets of statistics and reference posteriors for the TYPE= input tests
# (tests/proc/stat_readers_test.cpp, tests/proc/calib_readers_test.cpp,
# tests/e2e/type_data_e2e_test.cpp).
#
# Run from the repository root:   Rscript tests/reference/type_data_reference.R
#
# Two raw data sets: examples/iris.csv (one group), and a fixture with two BY groups of three
# unequal classes written here (bygroups.csv: BY variable g, class cls, variables u, v, w),
# whose first group has one covariance matrix for every class and whose second has very
# different ones. From them, built by hand in this script (class means, corrected SSCP,
# covariances with n_c - 1, pooled with N - c, correlations, uncorrected SSCP with the
# Intercept row), the data sets of statistics, each a CSV with its sidecar:
#   <data>_<type>.csv          class rows of TYPE COV, CORR, CSSCP or SSCP (lower case in the
#                              file name), with the total N and MEAN rows (no class value)
#                              that the readers ignore
#   <data>_<type>_pooled.csv   the same with the pooled rows (PCOV; PSTD and PCORR; PSSCP),
#                              which the readers must ignore as well
#   <data>_pcov.csv, <data>_pcorr.csv   pooled rows only: per class N and MEAN, then PCOV, or
#                              PSTD and PCORR
#   <data>_discal_<kind>.csv   DISCAL: a header row (PLEQ, PLPR, NOEQ, NOPR), per class a MEAN
#                              row (_PRIOR_: the prior, or 2 ln(prior) under PLPR and NOPR;
#                              _LNDET_: log determinant of the class covariance), a STD row
#                              and the rows of the inverse correlation matrix (RINV), and the
#                              pooled STD and RINV block: after the classes in plpr and
#                              pleq_after, before them in the others
# and the reference values:
#   <data>_posteriors.csv   method (lda: pooled covariance, qda: class covariances), priors
#                           (equal, proportional, list), obs (1-based row of the raw data),
#                           the posterior of each class, into. From MASS lda / qda fitted on
#                           each BY group and predicted on its own observations, checked
#                           against the normal-theory formula computed here (max difference
#                           below 1e-12). List priors: iris 0.5, 0.5, 0 (virginica never
#                           chosen); bygroups A 0.6, B 0, C 0.4.
#   <data>_discal_functions.csv   kind (pleq, plpr), g, class, const, the coefficients: the
#                           linear functions m'S^-1 x + const of the pooled DISCAL sets, with
#                           const = log prior (plpr only) - m'S^-1 m / 2.
#   <data>_matrices.csv     g, what (mean.<class>, pooled, between, total), i, j, value: the
#                           group's class means and corrected SSCP matrices in data units.
# Numbers are written with 17 significant digits.
suppressMessages(library(MASS))

out_dir <- file.path("tests", "reference", "type_data")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
num <- function(x) ifelse(is.na(x), "", sprintf("%.17g", x))

# ---- the raw data ----

set.seed(1)
sigma <- matrix(c(1, 0.3, 0.1, 0.3, 2, 0.4, 0.1, 0.4, 1.5), 3, 3)
draw <- function(g, cls, n, mu, s) {
  x <- round(mvrnorm(n, mu, s), 3)
  data.frame(g = g, cls = cls, u = x[, 1], v = x[, 2], w = x[, 3], stringsAsFactors = FALSE)
}
bygroups <- rbind(
  draw(1, "A", 7, c(1, 2, 0), sigma), draw(1, "B", 12, c(2.5, 1, 1), sigma), draw(1, "C", 20, c(0.5, 3, 2), sigma),
  draw(2, "A", 15, c(1, 2, 0), sigma), draw(2, "B", 6, c(3, 0, 1), 6 * sigma),
  draw(2, "C", 9, c(0, 3, 3), diag(c(0.2, 0.1, 0.3))))
bygroups <- bygroups[order(bygroups$g, bygroups$cls), ]
write.csv(bygroups, file.path(out_dir, "bygroups.csv"), row.names = FALSE, quote = FALSE)

iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
iris_data$g <- 1

sets <- list(
  iris = list(data = iris_data, class = "Species", vars = c("SepalLength", "SepalWidth", "PetalLength", "PetalWidth"),
              by = FALSE, list_priors = c(0.5, 0.5, 0)),
  bygroups = list(data = read.csv(file.path(out_dir, "bygroups.csv"), stringsAsFactors = FALSE), class = "cls",
                  vars = c("u", "v", "w"), by = TRUE, list_priors = c(0.6, 0, 0.4)))

# ---- the statistics of one group, by hand ----

group_stats <- function(x, cls) {
  classes <- sort(unique(cls))
  st <- list(classes = classes, n = c(), mean = list(), csscp = list(), sscp = list(), sums = list())
  p <- ncol(x)
  st$psscp <- matrix(0, p, p)
  for (k in classes) {
    xk <- x[cls == k, , drop = FALSE]
    st$n[k] <- nrow(xk)
    st$mean[[k]] <- colMeans(xk)
    dev <- sweep(xk, 2, st$mean[[k]])
    st$csscp[[k]] <- crossprod(dev)
    st$sscp[[k]] <- crossprod(xk)
    st$sums[[k]] <- colSums(xk)
    st$psscp <- st$psscp + st$csscp[[k]]
  }
  N <- sum(st$n)
  st$N <- N
  st$total_mean <- colMeans(x)
  st$pcov <- st$psscp / (N - length(classes))
  st$between <- matrix(0, p, p)
  for (k in classes) {
    d <- st$mean[[k]] - st$total_mean
    st$between <- st$between + st$n[k] * outer(d, d)
  }
  st$total <- crossprod(sweep(x, 2, st$total_mean))
  st
}
class_cov <- function(st, k) st$csscp[[k]] / (st$n[k] - 1)

# ---- the data sets of statistics ----

write_set <- function(name, type, set, rows, intercept = FALSE, discal = FALSE) {
  vars <- set$vars
  cols <- c(if (set$by) "g", set$class, "_TYPE_", if (!discal) "_NAME_", if (intercept) "Intercept",
            if (discal) c("_PRIOR_", "_LNDET_"), vars)
  lines <- c(paste(cols, collapse = ","), vapply(rows, function(r) paste(r, collapse = ","), ""))
  writeLines(lines, file.path(out_dir, paste0(name, ".csv")))
  column <- function(c) {
    character <- c %in% c(set$class, "_TYPE_", "_NAME_")
    sprintf('{"name": "%s", "datatype": "%s"}', c, if (character) "string" else "number")
  }
  meta <- sprintf('{"zol:type": "%s", "tableSchema": {"columns": [%s]}}', type,
                  paste(vapply(cols, column, ""), collapse = ", "))
  writeLines(meta, file.path(out_dir, paste0(name, ".csv-metadata.json")))
}

# One row: BY value, class value ("" for none), _TYPE_, _NAME_, then the values.
stat_row <- function(set, g, cls, type, name, values, extra = NULL) {
  c(if (set$by) g, cls, type, name, extra, num(values))
}

stat_rows <- function(set, type, pooled_rows, pooled_only = FALSE) {
  rows <- list()
  add <- function(r) rows[[length(rows) + 1]] <<- r
  d <- set$data
  vars <- set$vars
  p <- length(vars)
  intercept <- type == "SSCP"
  for (g in unique(d$g)) {
    sel <- d$g == g
    st <- group_stats(as.matrix(d[sel, vars]), d[[set$class]][sel])
    add(stat_row(set, g, "", "N", "", rep(st$N, p), if (intercept) ""))
    add(stat_row(set, g, "", "MEAN", "", st$total_mean, if (intercept) ""))
    for (k in st$classes) {
      add(stat_row(set, g, k, "N", "", rep(st$n[k], p), if (intercept) ""))
      if (type != "SSCP") add(stat_row(set, g, k, "MEAN", "", st$mean[[k]]))
      if (pooled_only) next
      cv <- class_cov(st, k)
      m <- switch(type, COV = cv, CORR = cov2cor(cv), CSSCP = st$csscp[[k]], SSCP = st$sscp[[k]])
      if (type == "CORR") add(stat_row(set, g, k, "STD", "", sqrt(diag(cv))))
      if (intercept) add(stat_row(set, g, k, "SSCP", "Intercept", st$sums[[k]], num(st$n[k])))
      for (i in seq_len(p)) add(stat_row(set, g, k, type, vars[i], m[i, ], if (intercept) num(st$sums[[k]][i])))
    }
    if (pooled_rows) {
      if (type == "CORR") add(stat_row(set, g, "", "PSTD", "", sqrt(diag(st$pcov))))
      pm <- switch(type, COV = st$pcov, CORR = cov2cor(st$pcov), CSSCP = st$psscp)
      ptype <- switch(type, COV = "PCOV", CORR = "PCORR", CSSCP = "PSSCP")
      for (i in seq_len(p)) add(stat_row(set, g, "", ptype, vars[i], pm[i, ]))
    }
  }
  rows
}

discal_rows <- function(set, kind) {
  rows <- list()
  add <- function(r) rows[[length(rows) + 1]] <<- r
  d <- set$data
  vars <- set$vars
  p <- length(vars)
  proportional <- kind %in% c("plpr", "nopr")
  pooled_last <- kind %in% c("plpr", "pleq_after")
  blank <- rep("", p)
  drow <- function(g, cls, type, prior, lndet, values) c(if (set$by) g, cls, type, num(prior), num(lndet), values)
  for (g in unique(d$g)) {
    sel <- d$g == g
    st <- group_stats(as.matrix(d[sel, vars]), d[[set$class]][sel])
    header <- toupper(sub("_after", "", kind))
    add(drow(g, "", header, NA, length(st$classes), blank))
    pooled_block <- function() {
      add(drow(g, "", "STD", NA, NA, num(sqrt(diag(st$pcov)))))
      rinv <- solve(cov2cor(st$pcov))
      for (i in seq_len(p)) add(drow(g, "", "RINV", NA, NA, num(rinv[i, ])))
    }
    if (!pooled_last) pooled_block()
    for (k in st$classes) {
      prior <- if (proportional) 2 * log(st$n[k] / st$N) else 1 / length(st$classes)
      cv <- class_cov(st, k)
      add(drow(g, k, "MEAN", prior, log(det(cv)), num(st$mean[[k]])))
      add(drow(g, k, "STD", NA, NA, num(sqrt(diag(cv)))))
      rinv <- solve(cov2cor(cv))
      for (i in seq_len(p)) add(drow(g, k, "RINV", NA, NA, num(rinv[i, ])))
    }
    if (pooled_last) pooled_block()
  }
  rows
}

for (data_name in names(sets)) {
  set <- sets[[data_name]]
  for (type in c("COV", "CORR", "CSSCP", "SSCP")) {
    base <- paste0(data_name, "_", tolower(type))
    write_set(base, type, set, stat_rows(set, type, FALSE), intercept = type == "SSCP")
    if (type != "SSCP") write_set(paste0(base, "_pooled"), type, set, stat_rows(set, type, TRUE))
  }
  write_set(paste0(data_name, "_pcov"), "COV", set, stat_rows(set, "COV", TRUE, pooled_only = TRUE))
  write_set(paste0(data_name, "_pcorr"), "CORR", set, stat_rows(set, "CORR", TRUE, pooled_only = TRUE))
  for (kind in c("pleq", "plpr", "noeq", "nopr", "pleq_after")) {
    write_set(paste0(data_name, "_discal_", kind), "DISCAL", set, discal_rows(set, kind), discal = TRUE)
  }
}

# ---- posteriors ----

# The normal-theory posteriors, computed from the class models directly.
formula_posteriors <- function(x, st, method, prior) {
  classes <- st$classes
  score <- sapply(seq_along(classes), function(i) {
    k <- classes[i]
    s <- if (method == "lda") st$pcov else class_cov(st, k)
    d <- sweep(x, 2, st$mean[[k]])
    q <- rowSums((d %*% solve(s)) * d)
    log(prior[i]) - 0.5 * q - (if (method == "qda") 0.5 * log(det(s)) else 0)
  })
  score <- matrix(score, nrow = nrow(x))
  e <- exp(score - apply(score, 1, max))
  e / rowSums(e)
}

for (data_name in names(sets)) {
  set <- sets[[data_name]]
  d <- set$data
  classes <- sort(unique(d[[set$class]]))
  out <- NULL
  for (method in c("lda", "qda")) {
    for (priors in c("equal", "proportional", "list")) {
      for (g in unique(d$g)) {
        sel <- which(d$g == g)
        x <- as.matrix(d[sel, set$vars])
        cls <- d[[set$class]][sel]
        st <- group_stats(x, cls)
        prior <- switch(priors, equal = rep(1 / length(classes), length(classes)), proportional = st$n / st$N,
                        list = set$list_priors)
        fit <- if (method == "lda") lda(x, cls, prior = prior) else qda(x, cls, prior = prior)
        post <- predict(fit, x)$posterior[, classes, drop = FALSE]
        check <- formula_posteriors(x, st, method, prior)
        stopifnot(max(abs(post - check)) < 1e-12)
        into <- classes[max.col(post, ties.method = "first")]
        block <- data.frame(method = method, priors = priors, obs = sel, stringsAsFactors = FALSE)
        for (k in seq_along(classes)) block[[paste0("post.", classes[k])]] <- num(post[, k])
        block$into <- into
        out <- rbind(out, block)
      }
    }
  }
  write.csv(out, file.path(out_dir, paste0(data_name, "_posteriors.csv")), row.names = FALSE, quote = FALSE)

  # The pooled DISCAL functions and the group matrices.
  fun <- NULL
  mat <- NULL
  for (g in unique(d$g)) {
    sel <- d$g == g
    st <- group_stats(as.matrix(d[sel, set$vars]), d[[set$class]][sel])
    s_inv <- solve(st$pcov)
    for (kind in c("pleq", "plpr")) {
      for (k in st$classes) {
        m <- st$mean[[k]]
        b <- as.vector(s_inv %*% m)
        const <- -0.5 * sum(m * b) + (if (kind == "plpr") log(st$n[k] / st$N) else 0)
        fun <- rbind(fun, c(kind, g, k, num(const), num(b)))
      }
    }
    add_matrix <- function(what, a) {
      p <- nrow(a)
      for (i in seq_len(p)) for (j in seq_len(i)) mat <<- rbind(mat, c(g, what, i - 1, j - 1, num(a[i, j])))
    }
    for (k in st$classes) {
      for (i in seq_along(set$vars)) mat <- rbind(mat, c(g, paste0("mean.", k), i - 1, 0, num(st$mean[[k]][i])))
    }
    add_matrix("pooled", st$psscp)
    add_matrix("between", st$between)
    add_matrix("total", st$total)
  }
  colnames(fun) <- c("kind", "g", "class", "const", paste0("coef.", set$vars))
  write.csv(fun, file.path(out_dir, paste0(data_name, "_discal_functions.csv")), row.names = FALSE, quote = FALSE)
  colnames(mat) <- c("g", "what", "i", "j", "value")
  write.csv(mat, file.path(out_dir, paste0(data_name, "_matrices.csv")), row.names = FALSE, quote = FALSE)
}
