# Reference values for the correlation, simple-statistics and standardized-mean tests
# (tests/analysis/corr_stdmean_test.cpp), computed with R from the iris data of
# examples/iris.csv and the weighted iris of tests/reference/statistics/iris_wf_data.csv.
#
# Run from the repository root:   Rscript tests/reference/corr_stdmean_reference.R
#
# Outputs, under tests/reference/statistics/, name,i,j,value rows (0-based i, j; 17
# significant digits), classes in ascending order:
#   corr_stdmean_<variant>.csv   variants "iris" and "iris_wf"
#     corr.<k>, corr.pooled, corr.between, corr.total   correlation matrices
#     pval.<k>, pval.pooled, pval.between, pval.total   P(|t| > ...) of H0: r = 0, off the
#                      diagonal only; t has df - 1 degrees of freedom (df: that of the matrix)
#     simple.<k>, simple.total   row i = variable i; columns N, Sum, Mean, Variance, StdDev
#     tstdmean, pstdmean         [i, k] = (mean_k - mean)_i / total sd_i (or pooled sd_i)
# For the unweighted iris the class and total p-values come from cor.test.

out_dir <- file.path("tests", "reference", "statistics")
iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
wf <- read.csv(file.path(out_dir, "iris_wf_data.csv"), stringsAsFactors = FALSE)
vars <- c("SepalLength", "SepalWidth", "PetalLength", "PetalWidth")

reference <- function(d, freq, weight, use_cor_test) {
  rows <- list()
  put <- function(name, x) {
    x <- as.matrix(x)
    g <- expand.grid(i = seq_len(nrow(x)) - 1, j = seq_len(ncol(x)) - 1)
    rows[[length(rows) + 1]] <<- data.frame(name = name, i = g$i, j = g$j, value = x[cbind(g$i + 1, g$j + 1)])
  }
  x <- as.matrix(d[, vars])
  cls <- sort(unique(d$Species))
  p <- length(vars); nc <- length(cls)
  w <- freq * weight
  N <- sum(freq); W <- sum(w)
  mean_t <- colSums(w * x) / W
  pvalues <- function(r, df) {
    nu <- floor(df - 1)
    f <- r^2 * (df - 1) / (1 - r^2)
    pv <- pf(f, 1, nu, lower.tail = FALSE)
    diag(pv) <- NA
    pv
  }
  sscp_k <- list(); mean_k <- list(); n_k <- numeric(nc); w_k <- numeric(nc)
  for (k in seq_len(nc)) {
    sel <- d$Species == cls[k]
    xk <- x[sel, , drop = FALSE]; wk <- w[sel]
    n_k[k] <- sum(freq[sel]); w_k[k] <- sum(wk)
    mean_k[[k]] <- colSums(wk * xk) / w_k[k]
    sscp_k[[k]] <- crossprod(sweep(xk, 2, mean_k[[k]]) * sqrt(wk))
    r <- cov2cor(sscp_k[[k]])
    put(paste0("corr.", k - 1), r)
    pv <- pvalues(r, n_k[k] - 1)
    if (use_cor_test) {
      for (i in 1:p) for (j in 1:p) if (i != j) pv[i, j] <- cor.test(xk[, i], xk[, j])$p.value
    }
    put(paste0("pval.", k - 1), pv)
    v <- diag(sscp_k[[k]]) / (n_k[k] - 1)
    put(paste0("simple.", k - 1), cbind(n_k[k], w_k[k] * mean_k[[k]], mean_k[[k]], v, sqrt(v)))
  }
  sscp_p <- Reduce(`+`, sscp_k)
  sscp_b <- Reduce(`+`, lapply(seq_len(nc), function(k) w_k[k] * tcrossprod(mean_k[[k]] - mean_t)))
  sscp_t <- crossprod(sweep(x, 2, mean_t) * sqrt(w))
  for (m in list(list("pooled", sscp_p, N - nc), list("between", sscp_b, nc - 1), list("total", sscp_t, N - 1))) {
    r <- cov2cor(m[[2]])
    put(paste0("corr.", m[[1]]), r)
    pv <- pvalues(r, m[[3]])
    if (use_cor_test && m[[1]] == "total") {
      for (i in 1:p) for (j in 1:p) if (i != j) pv[i, j] <- cor.test(x[, i], x[, j])$p.value
    }
    put(paste0("pval.", m[[1]]), pv)
  }
  v_t <- diag(sscp_t) / (N - 1)
  put("simple.total", cbind(N, W * mean_t, mean_t, v_t, sqrt(v_t)))
  sd_p <- sqrt(diag(sscp_p) / (N - nc))
  diffs <- sapply(seq_len(nc), function(k) mean_k[[k]] - mean_t)
  put("tstdmean", diffs / sqrt(v_t))
  put("pstdmean", diffs / sd_p)
  do.call(rbind, rows)
}

write_variant <- function(rows, variant) {
  missing <- is.na(rows$value)
  rows$value <- trimws(formatC(rows$value, digits = 17, format = "g"))
  rows$value[missing] <- "nan"
  write.csv(rows, file.path(out_dir, paste0("corr_stdmean_", variant, ".csv")), row.names = FALSE, quote = FALSE)
}

write_variant(reference(iris_data, rep(1, nrow(iris_data)), rep(1, nrow(iris_data)), TRUE), "iris")
write_variant(reference(wf, wf$Freq, wf$Weight, FALSE), "iris_wf")
