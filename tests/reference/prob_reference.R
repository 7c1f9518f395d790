# Reference tables for the distribution library (tests/prob), computed with R's stats
# functions and written as CSV under tests/reference/prob/, so the tests need no R.
# Run from the repository root:  Rscript tests/reference/prob_reference.R
# Every number is printed with 17 significant digits (exact round trip of a double).

out_dir <- file.path("tests", "reference", "prob")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

write_table <- function(df, name) {
  fmt <- as.data.frame(lapply(df, function(col) sprintf("%.17g", col)))
  write.table(fmt, file.path(out_dir, name), sep = ",", quote = FALSE, row.names = FALSE)
}

big <- 2^31 - 2

# ---- special functions ------------------------------------------------------------------
# log gamma: a log-spaced sweep plus the range boundaries of the approximation (reduction to
# [1, 2], the split at 1.5, Stirling's series from 15) and the half-integer path.
x <- c(10^seq(-300, 300, by = 7.5), 10^seq(-3, 2.5, length.out = 160),
       1 + c(-1e-8, 1e-8, 1e-4, -1e-4), 2 + c(-1e-8, 1e-8, 1e-4, -1e-4),
       1.4999999, 1.5, 1.5000001, 0.5, 2.5, 7.5, 14.5, 14.999999, 15, 15.000001,
       3, 4, 10, 0.1, 0.9, 1.1, 1.9, 2.1)
x <- sort(unique(x))
write_table(data.frame(x = x, lgamma = lgamma(x)), "lgamma.csv")

# log beta: pairs around the switch to the Stirling form at max(a, b) = 15.
ab <- c(1e-10, 1e-3, 0.1, 0.5, 1, 1.5, 3, 7.5, 14.9, 15, 15.1, 40, 300, 5000, 1e5, 1e6, big / 2)
g <- expand.grid(a = ab, b = ab)
write_table(data.frame(a = g$a, b = g$b, lbeta = lbeta(g$a, g$b)), "lbeta.csv")

# log(1 + x): both sides of the switch at |x| = 1/32, tiny and near -1.
x <- c(-0.999999, -0.9, -0.5, -0.1, -0.03125001, -0.03125, -0.03124999, -0.01, -1e-5, -1e-12, -1e-300,
       1e-300, 1e-12, 1e-5, 0.01, 0.03124999, 0.03125, 0.03125001, 0.1, 0.5, 1, 10, 1e10, 1e300,
       seq(-0.05, 0.05, length.out = 101))
x <- sort(unique(x))
write_table(data.frame(x = x, log1p = log1p(x)), "log1p.csv")

# ---- normal distribution -------------------------------------------------------------------
# pnorm both tails, plain and log, from deep in the lower tail (results above the smallest
# normal double) to the top; includes the erf range boundaries (x / sqrt 2 = 0.46875 and 4)
# and the Mills-ratio switch of the log tails at |x| = 5.
x <- c(seq(-37.5, 8.5, by = 0.125), seq(-6, 6, by = 0.0137),
       0.46875 * sqrt(2) + c(-1e-9, 0, 1e-9), 4 * sqrt(2) + c(-1e-9, 0, 1e-9), 4.999, 5, 5.001,
       -4.999, -5, -5.001, 1e-10, -1e-10, 20, 30, 38.4, 1e3, -1e3)
x <- sort(unique(c(x, -x)))
write_table(data.frame(x = x, lower = pnorm(x), upper = pnorm(x, lower.tail = FALSE),
                       log_lower = pnorm(x, log.p = TRUE), log_upper = pnorm(x, lower.tail = FALSE, log.p = TRUE)),
            "pnorm.csv")

# qnorm over both tails: the switch between the two rational forms at q = 0.01, the
# Newton tail below p = 1e-16, and p near 1.
p <- c(10^-seq(300, 1, by = -0.25), 0.01 + c(-1e-12, 0, 1e-12), 1e-16 * c(0.999, 1, 1.001),
       seq(0.005, 0.995, by = 0.005), 1 - 10^-seq(1, 15.5, by = 0.25), 5e-324, 2.2250738585072014e-308)
p <- sort(unique(p))
write_table(data.frame(p = p, q = qnorm(p)), "qnorm.csv")

# Inverse Gaussian with mean 1 and shape lambda: F(x) = Phi(sqrt(l/x)(x - 1)) +
# e^(2 l) Phi(-sqrt(l/x)(x + 1)), the second term formed in logs so it cannot overflow.
g <- expand.grid(x = c(0.01, 0.1, 0.3, 0.7, 1, 1.5, 3, 10, 40), lambda = c(0.05, 0.5, 1, 4, 30, 300))
s <- sqrt(g$lambda / g$x)
ig <- pnorm(s * (g$x - 1)) + exp(2 * g$lambda + pnorm(-s * (g$x + 1), log.p = TRUE))
write_table(data.frame(x = g$x, lambda = g$lambda, cdf = ig), "invgauss.csv")

# ---- beta, F and t ------------------------------------------------------------------------------
# pbeta (both tails, plain and log) and the density over parameters from 0.05 to 1e6, at
# points spread over the mass of each distribution and far into both tails.
shapes <- c(0.05, 0.5, 1, 2.5, 10, 100, 6000, 1e5, 1e6)
rows <- list()
for (a in shapes) for (b in shapes) {
  m <- a / (a + b); s <- sqrt(a * b / ((a + b)^2 * (a + b + 1)))
  xs <- c(qbeta(c(1e-200, 1e-30, 1e-8, 1e-3, 0.05, 0.3, 0.5, 0.7, 0.95, 0.999), a, b),
          m + s * c(-3, -1, 0, 1, 3), 1e-300, 1e-10, 0.2, 0.5, 0.8, 1 - 1e-10)
  xs <- xs[xs > 0 & xs < 1]
  rows[[length(rows) + 1]] <- data.frame(x = xs, a = a, b = b)
}
g <- unique(do.call(rbind, rows))
write_table(data.frame(g, lower = pbeta(g$x, g$a, g$b), upper = pbeta(g$x, g$a, g$b, lower.tail = FALSE),
                       log_lower = pbeta(g$x, g$a, g$b, log.p = TRUE),
                       log_upper = pbeta(g$x, g$a, g$b, lower.tail = FALSE, log.p = TRUE),
                       density = dbeta(g$x, g$a, g$b)), "pbeta.csv")

# qbeta over both tails.
g <- expand.grid(p = c(1e-12, 1e-6, 0.001, 0.025, 0.1, 0.3, 0.5, 0.7, 0.9, 0.975, 0.999, 1 - 1e-6),
                 a = c(0.2, 0.5, 1, 2, 5, 30, 500, 1e4), b = c(0.2, 0.5, 1, 2, 5, 30, 500, 1e4))
write_table(data.frame(g, q = qbeta(g$p, g$a, g$b)), "qbeta.csv")

# F upper and lower tails, degrees of freedom from 1 to 2^31 - 2; the points are quantiles of
# each distribution from the far lower to the far upper tail, plus a few fixed values.
dfs <- c(1, 2, 3, 5, 10, 30, 100, 1000, 1e4, 1e6, big)
rows <- list()
for (n1 in dfs) for (n2 in dfs) {
  fs <- c(qf(c(1e-12, 1e-4, 0.01, 0.2, 0.5, 0.8, 0.99, 1 - 1e-4), n1, n2), qf(1e-12, n1, n2, lower.tail = FALSE),
          0.5, 1, 2)
  rows[[length(rows) + 1]] <- data.frame(f = fs, ndf = n1, ddf = n2)
}
g <- unique(do.call(rbind, rows))
write_table(data.frame(g, upper = pf(g$f, g$ndf, g$ddf, lower.tail = FALSE), lower = pf(g$f, g$ndf, g$ddf)),
            "pf.csv")

# Two-sided t probability P(|T| > t). R's pt switches to a normal approximation above 4e5
# degrees of freedom, so from there pf(t^2, 1, nu) is used: it passes the small beta argument
# t^2 / (nu + t^2) on, where nu / (nu + t^2) would round next to 1.
g <- expand.grid(t = c(0.01, 0.3, 1, 1.96, 3, 6, 12, 40, 300), nu = c(1, 2, 3, 7, 30, 200, 4e4, 1e6, big))
two_sided <- ifelse(g$nu <= 4e5, 2 * pt(-g$t, g$nu), pf(g$t^2, 1, g$nu, lower.tail = FALSE))
write_table(data.frame(g, p = two_sided), "pt.csv")

# ---- gamma and chi-square ---------------------------------------------------------------------
# pgamma (both tails, plain and log) and the log density, shapes from 0.01 to 2^30 - 1 and
# beyond 1e9 (the Wilson-Hilferty region); points are quantiles of each distribution.
shapes <- c(0.01, 0.5, 1, 2.5, 9.5, 10, 30, 500, 5e4, 5e5, 5e6, 1e8, big / 2, 2e9)
rows <- list()
for (a in shapes) {
  xs <- c(qgamma(c(1e-100, 1e-10, 1e-3, 0.05, 0.3, 0.5, 0.7, 0.95, 0.999), a),
          qgamma(c(1e-10, 1e-100), a, lower.tail = FALSE), a + sqrt(a) * c(-0.5, 0.5), a * c(0.69, 0.71, 1.29, 1.31),
          a * 1.1, a * 0.9, 1e-5, 1, 50)
  xs <- xs[xs > 0 & is.finite(xs)]
  rows[[length(rows) + 1]] <- data.frame(x = xs, shape = a)
}
g <- unique(do.call(rbind, rows))
write_table(data.frame(g, lower = pgamma(g$x, g$shape), upper = pgamma(g$x, g$shape, lower.tail = FALSE),
                       log_lower = pgamma(g$x, g$shape, log.p = TRUE),
                       log_upper = pgamma(g$x, g$shape, lower.tail = FALSE, log.p = TRUE),
                       log_density = dgamma(g$x, g$shape, log = TRUE)), "pgamma.csv")

# pchisq upper and lower tails, degrees of freedom up to 2^31 - 2.
dfs <- c(1, 2, 3, 5, 10, 30, 100, 1000, 1e4, 1e5, 1e6, big)
rows <- list()
for (k in dfs) {
  xs <- c(qchisq(c(1e-12, 1e-4, 0.01, 0.2, 0.5, 0.8, 0.99, 1 - 1e-4), k), qchisq(1e-12, k, lower.tail = FALSE),
          0.5, 1, 2, k)
  rows[[length(rows) + 1]] <- data.frame(x = xs, df = k)
}
g <- unique(do.call(rbind, rows))
write_table(data.frame(g, upper = pchisq(g$x, g$df, lower.tail = FALSE), lower = pchisq(g$x, g$df)), "pchisq.csv")

# qchisq.
g <- expand.grid(p = c(1e-10, 1e-4, 0.01, 0.05, 0.2, 0.5, 0.8, 0.95, 0.99, 0.9999, 0.999999999),
                 df = c(0.5, 1, 2, 3, 7, 20, 100, 1000, 1e4, 1e6, big))
write_table(data.frame(g, q = qchisq(g$p, g$df)), "qchisq.csv")
