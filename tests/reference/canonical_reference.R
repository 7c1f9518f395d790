# Reference values for the multivariate tests, the canonical analysis and the univariate
# ANOVA (tests/prob/mvt_test.cpp, tests/analysis/canonical_test.cpp), computed with base R and
# MASS.
#
# Run from the repository root:   Rscript tests/reference/canonical_reference.R
#
# Outputs, under tests/reference/canonical/ (name,i,j,value rows, 0-based i and j, 17
# significant digits):
#   mvt.csv         F approximations of single statistics and the canonical-correlation rows
#                   of given eigenvalue sets:
#                     f.<case>.{F,NumDF,DenDF,ProbF}   one statistic (cases below)
#                     canon.<set>.<column>[i]          row i of the canonical-correlation table
#                     multstat.<set>.<stat>.{value,F,NumDF,DenDF,ProbF}
#   iris.csv        iris (examples/iris.csv) with Species as the classes: the MANOVA tests,
#                   the canonical correlations, structures, coefficients and class means, the
#                   canonical scores of every observation and the one-way ANOVA of each variable
#   by4_data.csv    iris twice, as BY groups g=1 and g=2, with four classes in each (virginica
#                   split in halves by row order in group 1, versicolor in group 2)
#   by4.csv         the canonical results of each BY group, names prefixed "g1." and "g2."
#
# Conventions. Canonical coefficients are given up to the sign of each canonical variable: the
# raw coefficients are MASS::lda's scaling (unit pooled within-class variance); the tests fix
# one sign per canonical variable from them and apply it to every signed output. R's
# summary.manova takes the eigenvalues of E^-1 H with p = their number, so all p of them are
# passed (zeros included). The Hotelling-Lawley F is McKeon's, coded here from its formula;
# summary.manova's Hotelling-Lawley F (Pillai-Samson form) is stored as hl.pillai_samson.*.

library(MASS)

out_dir <- file.path("tests", "reference", "canonical")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

rows <- list()
put <- function(name, x) {
  x <- as.matrix(x)
  g <- expand.grid(i = seq_len(nrow(x)) - 1, j = seq_len(ncol(x)) - 1)
  rows[[length(rows) + 1]] <<- data.frame(name = name, i = g$i, j = g$j, value = x[cbind(g$i + 1, g$j + 1)])
}
put_vec <- function(name, v) put(name, matrix(v, ncol = 1))
flush_rows <- function(file) {
  all <- do.call(rbind, rows)
  all$value <- sprintf("%.17g", all$value)
  write.table(all, file.path(out_dir, file), sep = ",", quote = FALSE, row.names = FALSE)
  rows <<- list()
}

# ---- F approximations, coded from their formulas ----

# Rao's F for Wilks' lambda.
rao <- function(lambda, p, q, v) {
  t <- if (p^2 + q^2 - 5 > 0) sqrt((p^2 * q^2 - 4) / (p^2 + q^2 - 5)) else 1
  df1 <- p * q
  df2 <- t * (v - (p - q + 1) / 2) - (p * q - 2) / 2
  y <- lambda^(1 / t)
  f <- (1 - y) / y * df2 / df1
  c(F = f, NumDF = df1, DenDF = df2, ProbF = pf(f, df1, df2, lower.tail = FALSE))
}

# McKeon's F for the Hotelling-Lawley trace U.
mckeon <- function(u_trace, p, q, v) {
  u <- v - p
  B <- (v - 1) * (v + q - p - 1) / ((u - 3) * u) - 1
  b <- 4 + (p * q + 2) / B
  cc <- (b - 2) / (u - 1)
  f <- u_trace / cc * b / (p * q)
  c(F = f, NumDF = p * q, DenDF = b, ProbF = pf(f, p * q, b, lower.tail = FALSE))
}

# Pillai's F on moment-adjusted degrees of freedom.
pillai_adjusted <- function(V, p, q, v) {
  s <- min(p, q)
  d0 <- s * (v - p + s)
  g <- ((v + q - 1) * (v - p + s) * s * (v + q + 2) / ((v + q - p) * v) - 2) / ((v + q) * s)
  f <- d0 / (p * q) * V / (s - V)
  c(F = f, NumDF = p * q * g, DenDF = g * d0, ProbF = pf(f, p * q * g, g * d0, lower.tail = FALSE))
}

# summary.manova's statistics (stats:::Wilks, ...) return (statistic, F, df1, df2).
from_r <- function(r) c(F = r[2], NumDF = r[3], DenDF = r[4], ProbF = pf(r[2], r[3], r[4], lower.tail = FALSE))
put_f <- function(name, v) for (k in names(v)) put(paste0("f.", name, ".", sub("\\..*", "", k)), v[[k]])

# The worked row p = 4, q = 3, v = 40; each statistic made from eigenvalues of E^-1 H.
put_f("W", from_r(stats:::Wilks(c(1 / 0.3 - 1, 0, 0, 0), 3, 40)))
put_f("W.rao", rao(0.3, 4, 3, 40))
put_f("P", from_r(stats:::Pillai(c(9, 0, 0, 0), 3, 40)))
put_f("H", mckeon(1.2, 4, 3, 40))
put_f("R", from_r(stats:::Roy(c(0.8, 0, 0, 0), 3, 40)))
put_f("2", pillai_adjusted(0.9, 4, 3, 40))
# v - p = 1: McKeon's c has no value and the Pillai-Samson form stands in.
put_f("H.fallback", from_r(stats:::HL(c(1.2, 0, 0, 0), 3, 5)))
# v - p = 3: four denominator degrees of freedom.
put_f("H.four", c(F = 1.2 * 4 / 12, NumDF = 12, DenDF = 4, ProbF = pf(1.2 * 4 / 12, 12, 4, lower.tail = FALSE)))
# s = 1: Roy's F is exact, the Hotelling-Lawley F.
put_f("R.s1", from_r(stats:::Roy(c(0.8, 0, 0, 0), 1, 40)))
put_f("H.s1", from_r(stats:::HL(c(0.8, 0, 0, 0), 1, 40)))

# ---- canonical-correlation rows, coded from their formulas ----

# Lawley's bias correction of canonical correlation i, with the rules that leave it missing
# (small or close squared correlations, a negative correction, a value above an earlier one).
canon_rows <- function(lambda, p, q, v) {
  n <- min(p, q); L <- v + q + 1
  lambda <- lambda[seq_len(n)]
  ev <- ifelse(1 - lambda > 1.110223024625157e-13, lambda / (1 - lambda), Inf)
  total <- sum(ev[is.finite(ev)])
  out <- data.frame(CanCorr = sqrt(lambda), AdjCanCorr = NA, StdErr = (1 - lambda) / sqrt(L - 1),
                    SquCanCorr = lambda, Eigenvalue = ev, Difference = NA, Proportion = ev / total,
                    Cumulative = cumsum(ev) / total, LikelihoodRatio = NA, FValue = NA, NumDF = NA,
                    DenDF = NA, ProbF = NA)
  bound <- 1
  for (i in seq_len(n)) {
    l <- lambda[i]; r <- sqrt(l); others <- lambda[-i]
    if (l >= 0.0001 && all(abs(l - others) >= 0.02)) {
      corr <- (1 - l) / (2 * (L - 1) * r) * (p + q - 2 - l + 2 * (1 - l) * sum(others / (l - others)))
      a <- r - corr
      if (corr >= 0 && a <= bound) { out$AdjCanCorr[i] <- a; bound <- a }
    }
    if (i < n) out$Difference[i] <- ev[i] - ev[i + 1]
    lr <- prod(1 - lambda[i:n])
    out$LikelihoodRatio[i] <- lr
    f <- rao(lr, p - i + 1, q - i + 1, v)
    out$FValue[i] <- f[["F"]]; out$NumDF[i] <- f[["NumDF"]]; out$DenDF[i] <- f[["DenDF"]]; out$ProbF[i] <- f[["ProbF"]]
  }
  out
}
put_canon <- function(prefix, tab) for (col in names(tab)) put_vec(paste0(prefix, col), tab[[col]])

# The four statistics of squared canonical correlations `lambda` with their F values.
multstat <- function(prefix, lambda, p, q, v) {
  theta <- c(lambda / (1 - lambda), rep(0, p - length(lambda)))
  stats <- list(Wilks = stats:::Wilks(theta, q, v), Pillai = stats:::Pillai(theta, q, v),
                Roy = stats:::Roy(theta, q, v))
  for (s in names(stats)) {
    r <- stats[[s]]
    put(paste0(prefix, s, ".value"), r[1])
    for (k in c("F", "NumDF", "DenDF", "ProbF")) put(paste0(prefix, s, ".", k), from_r(r)[[k]])
  }
  u <- sum(theta)
  put(paste0(prefix, "Hotelling.value"), u)
  m <- mckeon(u, p, q, v)
  for (k in names(m)) put(paste0(prefix, "Hotelling.", k), m[[k]])
}

put_canon("canon.set1.", canon_rows(c(0.6, 0.3, 0.1), 4, 3, 40))
put_canon("canon.set2.", canon_rows(c(0.6, 0.59, 0.1), 4, 3, 40))
put_canon("canon.small.", canon_rows(5e-5, 2, 1, 40))
multstat("multstat.set1.", c(0.6, 0.3, 0.1), 4, 3, 40)
flush_rows("mvt.csv")

# ---- canonical analysis of a data set ----

vars <- c("SepalLength", "SepalWidth", "PetalLength", "PetalWidth")

analysis <- function(prefix, x, cls) {
  cls <- factor(cls, levels = sort(unique(cls)))
  N <- nrow(x); p <- ncol(x); nc <- nlevels(cls)
  mean_t <- colMeans(x)
  means <- t(sapply(levels(cls), function(k) colMeans(x[cls == k, , drop = FALSE])))
  E <- Reduce(`+`, lapply(levels(cls), function(k) {
    xk <- x[cls == k, , drop = FALSE]; crossprod(sweep(xk, 2, colMeans(xk)))
  }))
  Tt <- crossprod(sweep(x, 2, mean_t))
  B <- Tt - E
  put(paste0(prefix, "N"), N)

  fit <- manova(x ~ cls)
  for (test in c("Wilks", "Pillai", "Roy", "Hotelling-Lawley")) {
    st <- summary(fit, test = test)$stats[1, ]
    key <- if (test == "Hotelling-Lawley") "hl.pillai_samson" else test
    put(paste0(prefix, key, ".value"), st[2])
    put(paste0(prefix, key, ".F"), st[3]); put(paste0(prefix, key, ".NumDF"), st[4])
    put(paste0(prefix, key, ".DenDF"), st[5]); put(paste0(prefix, key, ".ProbF"), st[6])
  }
  q <- nc - 1; v <- N - nc
  rho <- cancor(x, model.matrix(~cls)[, -1, drop = FALSE])$cor
  lambda <- rho^2
  put_vec(paste0(prefix, "cancorr"), rho)
  multstat(paste0(prefix, "multstat."), lambda, p, q, v)
  put_canon(paste0(prefix, "canon."), canon_rows(lambda, p, q, v))

  k <- min(p, q)
  raw <- lda(x, cls)$scaling[, seq_len(k), drop = FALSE]  # unit pooled within-class variance
  put(paste0(prefix, "rcoef"), raw)
  sd_t <- sqrt(diag(Tt) / (N - 1)); sd_p <- sqrt(diag(E) / v)
  put(paste0(prefix, "tcoef"), raw * sd_t)
  put(paste0(prefix, "pcoef"), raw * sd_p)
  structure <- function(S) (S %*% raw) / outer(sqrt(diag(S)), sqrt(diag(t(raw) %*% S %*% raw)))
  put(paste0(prefix, "tstruc"), structure(Tt))
  put(paste0(prefix, "bstruc"), structure(B))
  put(paste0(prefix, "pstruc"), structure(E))
  put(paste0(prefix, "canmeans"), sweep(means, 2, mean_t) %*% raw)
  put(paste0(prefix, "scores"), sweep(x, 2, mean_t) %*% raw)

  for (j in seq_len(p)) {
    y <- x[, j]
    a <- anova(lm(y ~ cls))
    put(paste0(prefix, "anova.F.", j - 1), a[1, "F value"])
    put(paste0(prefix, "anova.ProbF.", j - 1), a[1, "Pr(>F)"])
    put(paste0(prefix, "anova.DF.", j - 1), a[1, "Df"])
    put(paste0(prefix, "anova.ErrorDF.", j - 1), a[2, "Df"])
    put(paste0(prefix, "anova.PooledStdDev.", j - 1), sqrt(a[2, "Mean Sq"]))
    put(paste0(prefix, "anova.RSquare.", j - 1), summary(lm(y ~ cls))$r.squared)
  }
  r2 <- sapply(seq_len(p), function(j) summary(lm(x[, j] ~ cls))$r.squared)
  put_vec(paste0(prefix, "anova.TotalStdDev"), sd_t)
  put_vec(paste0(prefix, "anova.BetweenStdDev"), sqrt(diag(B) * nc / (N * (nc - 1))))
  put_vec(paste0(prefix, "anova.RSquareRatio"), r2 / (1 - r2))
  put(paste0(prefix, "anova.average"), mean(r2))
  put(paste0(prefix, "anova.weighted"), sum(r2 * sd_t^2) / sum(sd_t^2))
}

iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
analysis("", as.matrix(iris_data[, vars]), iris_data$Species)
flush_rows("iris.csv")

# Two BY groups of four classes each.
split_class <- function(species, which) {
  cls <- species
  at <- which(species == which)
  cls[at[seq_len(length(at) / 2)]] <- paste0(which, "_a")
  cls[at[-seq_len(length(at) / 2)]] <- paste0(which, "_b")
  cls
}
g1 <- data.frame(g = 1, iris_data[, vars], Class = split_class(iris_data$Species, "virginica"))
g2 <- data.frame(g = 2, iris_data[, vars], Class = split_class(iris_data$Species, "versicolor"))
by4 <- rbind(g1, g2)
write.csv(by4, file.path(out_dir, "by4_data.csv"), row.names = FALSE, quote = FALSE)
analysis("g1.", as.matrix(g1[, vars]), g1$Class)
analysis("g2.", as.matrix(g2[, vars]), g2$Class)
flush_rows("by4.csv")
