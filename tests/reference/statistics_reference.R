# Reference values for the statistics tests (tests/analysis): class counts, priors, SSCP and
# covariance matrices, standard deviations, R-squares, log determinants, the homogeneity test,
# squared distances between class means with their F values and probabilities, generalized
# distances, the linear functions and the quadratic calibration rows, computed with R from the
# iris data of examples/iris.csv.
#
# Run from the repository root:   Rscript tests/reference/statistics_reference.R
#
# Outputs, under tests/reference/statistics/:
#   iris_wf_data.csv     iris with a frequency (Freq) and a weight (Weight) column: the data
#                        set of the weighted variant (also an input of whole-program tests)
#   iris_singular_data.csv  iris with Sum = SepalLength + SepalWidth: a singular pooled matrix
#   <variant>.csv        name,i,j,value rows (0-based i, j; 17 significant digits) for the
#                        variants "iris" and "iris_wf"
#
# Conventions of the values (classes in ascending order of their formatted values):
#   dist.<S>[k, l]       (m_l - m_k)' S_k^-1 (m_l - m_k): from the mean of class l to class k;
#                        S "pooled" (the pooled covariance) or "within" (class k's own)
#   gendist.<S>.<P>      dist + log|S_k| (within only) - 2 log prior_k (unless P = "equal")
#   linear.<P>           coef[k, j] = (S^-1 m_k)_j, const[k] = -m_k' S^-1 m_k / 2 + log prior_k
#                        (no log prior for "equal")
#   quad.<P>.<k>         the QUAD rows of class k: matrix -S_k^-1 / 2, linear S_k^-1 m_k,
#                        const -log|S_k| / 2 - m_k' S_k^-1 m_k / 2 + log prior_k
# Priors P: "equal"; "prop" (frequency proportions); "list" (0.2, 0.3, 0.5 in class order).
#   iris_single.csv      iris with setosa reduced to its last observation: a class that has
#                        no covariance matrix, so the pooled criterion is forced; the pooled
#                        covariance, its log determinant and the linear functions (equal priors)

out_dir <- file.path("tests", "reference", "statistics")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
vars <- c("SepalLength", "SepalWidth", "PetalLength", "PetalWidth")

# The weighted variant: frequencies 1 to 3 and weights 0.5 to 1.25 cycling over the rows.
wf <- iris_data
idx <- seq_len(nrow(wf))
wf$Freq <- 1 + idx %% 3
wf$Weight <- 0.5 + 0.25 * (idx %% 4)
write.csv(wf, file.path(out_dir, "iris_wf_data.csv"), row.names = FALSE, quote = FALSE)

singular <- iris_data[, c(vars, "Species")]
singular$Sum <- singular$SepalLength + singular$SepalWidth
singular <- singular[, c(vars, "Sum", "Species")]
write.csv(singular, file.path(out_dir, "iris_singular_data.csv"), row.names = FALSE, quote = FALSE)

rows <- list()
put <- function(name, x) {
  x <- as.matrix(x)
  if (ncol(x) == 1 && nrow(x) > 1) x <- matrix(x, ncol = 1)
  g <- expand.grid(i = seq_len(nrow(x)) - 1, j = seq_len(ncol(x)) - 1)
  rows[[length(rows) + 1]] <<- data.frame(name = name, i = g$i, j = g$j, value = x[cbind(g$i + 1, g$j + 1)])
}
put_vec <- function(name, v) put(name, matrix(v, nrow = 1))

statistics <- function(d, freq, weight) {
  rows <<- list()
  x <- as.matrix(d[, vars])
  cls <- sort(unique(d$Species))
  p <- length(vars); nc <- length(cls)
  w <- freq * weight                      # the weight of an observation in every sum
  N <- sum(freq); W <- sum(w)
  put("N", N); put("W", W); put("p", p); put("c", nc)
  put("total_df", N - 1); put("pooled_df", N - nc); put("between_df", nc - 1)

  mean_t <- colSums(w * x) / W
  put_vec("mean.total", mean_t)
  sscp_k <- list(); cov_k <- list(); mean_k <- list()
  n_k <- numeric(nc); w_k <- numeric(nc)
  for (k in seq_len(nc)) {
    sel <- d$Species == cls[k]
    xk <- x[sel, , drop = FALSE]; wk <- w[sel]
    n_k[k] <- sum(freq[sel]); w_k[k] <- sum(wk)
    mean_k[[k]] <- colSums(wk * xk) / w_k[k]
    ck <- sweep(xk, 2, mean_k[[k]])
    sscp_k[[k]] <- crossprod(ck * sqrt(wk))
    cov_k[[k]] <- sscp_k[[k]] / (n_k[k] - 1)
    put_vec(paste0("mean.", k - 1), mean_k[[k]])
    put(paste0("sscp.", k - 1), sscp_k[[k]])
    put(paste0("cov.", k - 1), cov_k[[k]])
    put_vec(paste0("std.", k - 1), sqrt(diag(cov_k[[k]])))
  }
  put_vec("freq", n_k); put_vec("weight", w_k); put_vec("prop", n_k / N)

  sscp_p <- Reduce(`+`, sscp_k)
  sscp_b <- Reduce(`+`, lapply(seq_len(nc), function(k) w_k[k] * tcrossprod(mean_k[[k]] - mean_t)))
  ct <- sweep(x, 2, mean_t)
  sscp_t <- crossprod(ct * sqrt(w))
  cov_p <- sscp_p / (N - nc)
  cov_b <- sscp_b * nc / (N * (nc - 1))
  cov_t <- sscp_t / (N - 1)
  put("sscp.pooled", sscp_p); put("sscp.between", sscp_b); put("sscp.total", sscp_t)
  put("cov.pooled", cov_p); put("cov.between", cov_b); put("cov.total", cov_t)
  put_vec("std.pooled", sqrt(diag(cov_p)))
  put_vec("std.between", sqrt(diag(cov_b)))
  put_vec("std.total", sqrt(diag(cov_t)))
  put_vec("rsquare", diag(sscp_b) / diag(sscp_t))

  logdet <- function(m) as.numeric(determinant(m, logarithm = TRUE)$modulus)
  ld_k <- sapply(cov_k, logdet); ld_p <- logdet(cov_p)
  put_vec("logdet", ld_k); put("logdet.pooled", ld_p)

  # Homogeneity of the class covariance matrices (chi-square with Box's correction).
  nu <- N - nc
  s1 <- sum(1 / (n_k - 1)); s2 <- sum((n_k - 1) * ld_k)
  rho <- (s1 - 1 / nu) * (2 * p^2 + 3 * p - 1) / (6 * (p + 1) * (nc - 1))
  v <- max(0, (1 - rho) * (nu * ld_p - s2))
  df <- (nc - 1) * p * (p + 1) / 2
  put("chisq", v); put("chisq.df", df); put("chisq.prob", pchisq(v, df, lower.tail = FALSE))

  priors <- list(equal = rep(1 / nc, nc), prop = n_k / N, list = c(0.2, 0.3, 0.5))
  for (pn in names(priors)) put_vec(paste0("prior.", pn), priors[[pn]])

  inv_p <- solve(cov_p); inv_k <- lapply(cov_k, solve)
  dist <- function(inv_of) {
    m <- matrix(0, nc, nc)
    for (k in seq_len(nc)) for (l in seq_len(nc)) {
      dd <- mean_k[[l]] - mean_k[[k]]
      m[k, l] <- as.numeric(t(dd) %*% inv_of(k) %*% dd)
    }
    m
  }
  d_p <- dist(function(k) inv_p)
  d_w <- dist(function(k) inv_k[[k]])
  put("dist.pooled", d_p); put("dist.within", d_w)
  ddf <- N + 1 - p - nc
  f <- matrix(0, nc, nc)
  for (k in seq_len(nc)) for (l in seq_len(nc))
    f[k, l] <- ddf / (p * (N - nc)) * w_k[k] * w_k[l] / (w_k[k] + w_k[l]) * d_p[k, l]
  put("fvalue.pooled", f); put("fvalue.ddf", ddf)
  put("prob.pooled", pf(f, p, ddf, lower.tail = FALSE))

  for (pn in names(priors)) {
    pr <- priors[[pn]]
    g <- if (pn == "equal") rep(0, nc) else -2 * log(pr)
    put(paste0("gendist.pooled.", pn), d_p + matrix(g, nc, nc))
    put(paste0("gendist.within.", pn), d_w + matrix(ld_k + g, nc, nc))

    coef <- t(sapply(seq_len(nc), function(k) inv_p %*% mean_k[[k]]))
    const <- sapply(seq_len(nc), function(k) -0.5 * sum(mean_k[[k]] * coef[k, ]))
    if (pn != "equal") const <- const + log(pr)
    put(paste0("linear.", pn, ".coef"), coef)
    put_vec(paste0("linear.", pn, ".const"), const)

    for (k in seq_len(nc)) {
      lin <- inv_k[[k]] %*% mean_k[[k]]
      const_k <- -0.5 * ld_k[k] - 0.5 * sum(mean_k[[k]] * lin)
      if (pn != "equal") const_k <- const_k + log(pr[k])
      put(paste0("quad.", pn, ".", k - 1, ".matrix"), -0.5 * inv_k[[k]])
      put_vec(paste0("quad.", pn, ".", k - 1, ".linear"), lin)
      put(paste0("quad.", pn, ".", k - 1, ".const"), const_k)
    }
  }
  all <- do.call(rbind, rows)
  all$value <- sprintf("%.17g", all$value)
  all
}

write_variant <- function(tab, name) {
  write.table(tab, file.path(out_dir, paste0(name, ".csv")), sep = ",", quote = FALSE, row.names = FALSE)
}
write_variant(statistics(iris_data, rep(1, nrow(iris_data)), rep(1, nrow(iris_data))), "iris")
write_variant(statistics(wf, wf$Freq, wf$Weight), "iris_wf")

# A single setosa observation: its class matrix is zero and enters the pooled matrix as such.
single <- iris_data[iris_data$Species != "setosa" | seq_len(nrow(iris_data)) == max(which(iris_data$Species == "setosa")), ]
rows <- list()
x <- as.matrix(single[, vars]); cls <- sort(unique(single$Species))
sscp_p <- Reduce(`+`, lapply(cls, function(k) { xk <- x[single$Species == k, , drop = FALSE]; crossprod(sweep(xk, 2, colMeans(xk))) }))
cov_p <- sscp_p / (nrow(x) - length(cls))
inv_p <- solve(cov_p)
means <- t(sapply(cls, function(k) colMeans(x[single$Species == k, , drop = FALSE])))
coef <- means %*% inv_p
put("cov.pooled", cov_p)
put("logdet.pooled", as.numeric(determinant(cov_p, logarithm = TRUE)$modulus))
put("linear.equal.coef", coef)
put_vec("linear.equal.const", -0.5 * rowSums(means * coef))
single_tab <- do.call(rbind, rows)
single_tab$value <- sprintf("%.17g", single_tab$value)
write_variant(single_tab, "iris_single")
