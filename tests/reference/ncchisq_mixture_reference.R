# Reference tables for the noncentral chi-square and normal-mixture families (tests/prob),
# computed with R's stats functions and written as CSV under tests/reference/prob/.
# Run from the repository root:  Rscript tests/reference/ncchisq_mixture_reference.R
# (then /usr/bin/python3 tests/reference/ncchisq_reference.py, which checks the noncentral
# values against a 50-digit computation). Every number is printed with 17 significant digits.

out_dir <- file.path("tests", "reference", "prob")
write_table <- function(df, name) {
  fmt <- as.data.frame(lapply(df, function(col) sprintf("%.17g", col)))
  write.table(fmt, file.path(out_dir, name), sep = ",", quote = FALSE, row.names = FALSE)
}

# ---- noncentral chi-square -------------------------------------------------------------------
# Noncentrality 0, moderate and 600 (which the engine integrates), one and more degrees of
# freedom; points from deep in the lower tail to deep in the upper tail.
rows <- NULL
for (ncp in c(0, 5, 50, 600)) for (df in c(1, 3, 10)) {
  mu <- df + ncp
  sigma <- sqrt(2 * (df + 2 * ncp))
  x <- c(1e-100, 1e-20, 1e-6, 0.01, 0.1, 0.5, 1, 2, 5,
         mu + sigma * c(-12, -8, -5, -3, -2, -1, -0.5, 0, 0.5, 1, 2, 3, 5, 8, 12, 20, 30, 50))
  x <- sort(unique(x[x > 0]))
  rows <- rbind(rows, data.frame(ncp = ncp, df = df, x = x,
                                 log_lower = pchisq(x, df, ncp, log.p = TRUE),
                                 log_upper = pchisq(x, df, ncp, lower.tail = FALSE, log.p = TRUE),
                                 log_density = dchisq(x, df, ncp, log = TRUE)))
}
write_table(rows, "ncchisq_r.csv")

# The quantile, on both tails.
q <- NULL
for (ncp in c(0, 5, 50, 600)) for (df in c(1, 3, 10)) {
  p <- c(1e-12, 1e-6, 0.001, 0.05, 0.3, 0.5, 0.7, 0.95, 0.999, 1 - 1e-6)
  q <- rbind(q, data.frame(ncp = ncp, df = df, p = p, x = qchisq(p, df, ncp)))
}
write_table(q, "qncchisq.csv")

# ---- normal mixture ----------------------------------------------------------------------------
# Log tails and log density by log-sum-exp over the components' pnorm and dnorm in logs.
lse <- function(v) { m <- max(v); if (!is.finite(m)) return(m); m + log(sum(exp(v - m))) }
mix_logs <- function(x, w, mu, s) {
  z <- (x - mu) / s
  c(lse(log(w) + pnorm(z, log.p = TRUE)), lse(log(w) + pnorm(z, lower.tail = FALSE, log.p = TRUE)),
    lse(log(w) + dnorm(x, mu, s, log = TRUE)))
}
mixtures <- list(
  list(id = 1, w = c(0.3, 0.5, 0.2), mu = c(-2, 0.5, 3), s = c(1, 0.5, 2)),
  list(id = 2, w = c(0.5, 0.5), mu = c(1, 1), s = c(1, 3)),
  list(id = 3, w = c(0.1, 0.6, 0.25, 0.05), mu = c(10, -5, 0, 40), s = c(0.2, 4, 1, 10)))
cdf <- NULL
qt <- NULL
for (m in mixtures) {
  for (x in c(-60, -30, -12, -6, -3, -2, -1, -0.3, 0, 0.4, 1, 2, 3, 4.5, 8, 12, 25, 45, 80, 140)) {
    v <- mix_logs(x, m$w, m$mu, m$s)
    cdf <- rbind(cdf, data.frame(id = m$id, x = x, log_lower = v[1], log_upper = v[2], log_density = v[3]))
  }
  # Quantiles below F at the smallest mean, between the means and above F at the largest, each
  # found on the tail that keeps its digits.
  for (p in c(1e-200, 1e-50, 1e-10, 1e-3, 0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.97, 0.999, 1 - 1e-10)) {
    f <- if (p < 0.5) function(x) mix_logs(x, m$w, m$mu, m$s)[1] - log(p) else
      function(x) log1p(-p) - mix_logs(x, m$w, m$mu, m$s)[2]
    r <- uniroot(f, c(-10, 10), extendInt = "upX", tol = 1e-15, maxiter = 2000)$root
    qt <- rbind(qt, data.frame(id = m$id, p = p, x = r))
  }
}
write_table(cdf, "nmix.csv")
write_table(qt, "qnmix.csv")

# ---- the chi-square median -------------------------------------------------------------------
# p = 0.5 (and 0.5 +- 1e-10) for every df from 1 to 1000: there Patnaik's start is the exact
# median for the central case, so the first secant step lands on the root. Noncentralities 0
# and tiny ones (1e-6, 1e-9) behave alike.
med <- NULL
for (ncp in c(0, 1e-6, 1e-9)) for (p in c(0.5 - 1e-10, 0.5, 0.5 + 1e-10)) {
  df <- 1:1000
  med <- rbind(med, data.frame(ncp = ncp, df = df, p = p, x = sapply(df, function(k) qchisq(p, k, ncp))))
}
write_table(med, "qchisq_median.csv")
