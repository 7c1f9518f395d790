# Reference classification summaries for the summary-table tests (tests/classify): the counts
# of observations by actual class and chosen class, and the error rates, tabulated with R from
# the reference classifications of classify_reference.R (MASS lda / qda, CV=TRUE for
# cross-validation) and the data sets.
#
# Run from the repository root, after classify_reference.R:
#   Rscript tests/reference/classify_summary_reference.R
#
# Variants: pooled_equal, within_equal, pooled_list, within_list (priors 0.2, 0.3, 0.5) with
# passes resub, cv and test; pooled_wf, within_wf (FREQ Freq, WEIGHT Weight) with resub and cv,
# counted with the frequencies; pooled_threshold: pooled_equal with THRESHOLD=0.9, where an
# observation whose largest posterior is not above 0.9 goes to Other.
# Test data rows are the test-class values met (observations with a missing analysis value are
# not counted), the missing class as "" and "unknown", a value no class has, with prior 0.
#
# Outputs, under tests/reference/classify/:
#   summary_counts.csv  variant,pass,actual,setosa,versicolor,virginica,Other
#   summary_rates.csv   variant,pass,class,rate   (class Total: the prior-weighted rate over the
#                       rows that have a rate; NA where a row has no rate)

ref_dir <- file.path("tests", "reference", "classify")
iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
test_data <- read.csv(file.path("examples", "iris_test.csv"), stringsAsFactors = FALSE)
wf <- read.csv(file.path("tests", "reference", "statistics", "iris_wf_data.csv"), stringsAsFactors = FALSE)
classes <- sort(unique(iris_data$Species))
columns <- c(classes, "Other")

reference <- function(variant, pass) {
  read.csv(file.path(ref_dir, paste0(variant, "_", pass, ".csv")), stringsAsFactors = FALSE, na.strings = "NA")
}

# Counts by actual row and chosen column; rows in byte order of the values (the missing value
# "" first), weighted by the frequencies.
summary_counts <- function(actual, into, freq) {
  rows <- sort(unique(actual), method = "radix")
  counts <- t(sapply(rows, function(a) sapply(columns, function(k) sum(freq[actual == a & into == k]))))
  list(rows = rows, counts = matrix(counts, nrow = length(rows), dimnames = list(rows, columns)))
}

error_rates <- function(s, priors) {
  rate <- sapply(seq_along(s$rows), function(i) {
    a <- s$rows[i]
    total <- sum(s$counts[i, ])
    if (!(a %in% classes) || total == 0) return(NA)
    1 - s$counts[i, a] / total
  })
  prior <- ifelse(s$rows %in% classes, priors[match(s$rows, classes)], 0)
  ok <- !is.na(rate)
  c(setNames(rate, s$rows), Total = if (any(ok)) sum(prior[ok] * rate[ok]) / sum(prior[ok]) else NA)
}

counts_out <- list()
rates_out <- list()
add <- function(variant, pass, actual, into, freq, priors) {
  keep <- !is.na(into)
  into <- ifelse(into == "" | is.na(into), "Other", into)
  s <- summary_counts(actual[keep], into[keep], freq[keep])
  counts_out[[length(counts_out) + 1]] <<- data.frame(variant = variant, pass = pass, actual = s$rows, s$counts,
                                                      check.names = FALSE, row.names = NULL)
  r <- error_rates(s, priors)
  rates_out[[length(rates_out) + 1]] <<- data.frame(variant = variant, pass = pass, class = names(r), rate = r,
                                                    row.names = NULL)
}

# The reference files leave `into` empty only where an analysis value is missing.
chosen <- function(ref) {
  post <- as.matrix(ref[, paste0("post.", classes)])
  ifelse(apply(is.na(post), 1, any), NA, ref$into)
}

priors <- list(equal = rep(1 / 3, 3), list = c(0.2, 0.3, 0.5))
test_actual <- ifelse(is.na(test_data$Species), "", test_data$Species)
for (pn in names(priors)) {
  for (cov in c("pooled", "within")) {
    variant <- paste0(cov, "_", pn)
    add(variant, "resub", iris_data$Species, chosen(reference(variant, "resub")), rep(1, 150), priors[[pn]])
    add(variant, "cv", iris_data$Species, chosen(reference(variant, "cv")), rep(1, 150), priors[[pn]])
    add(variant, "test", test_actual, chosen(reference(variant, "test")), rep(1, nrow(test_data)), priors[[pn]])
  }
}
for (cov in c("pooled", "within")) {
  variant <- paste0(cov, "_wf")
  add(variant, "resub", wf$Species, chosen(reference(variant, "resub")), wf$Freq, priors$equal)
  add(variant, "cv", wf$Species, chosen(reference(variant, "cv")), wf$Freq, priors$equal)
}

# THRESHOLD=0.9: the largest posterior must be above it.
thresholded <- function(ref) {
  post <- as.matrix(ref[, paste0("post.", classes)])
  into <- chosen(ref)
  ifelse(!is.na(into) & apply(post, 1, max) <= 0.9, "Other", into)
}
for (pass in c("resub", "cv", "test")) {
  actual <- if (pass == "test") test_actual else iris_data$Species
  ref <- reference("pooled_equal", pass)
  add("pooled_threshold", pass, actual, thresholded(ref), rep(1, nrow(ref)), priors$equal)
}

write.csv(do.call(rbind, counts_out), file.path(ref_dir, "summary_counts.csv"), row.names = FALSE, quote = FALSE)
rates <- do.call(rbind, rates_out)
rates$rate <- ifelse(is.na(rates$rate), "NA", sprintf("%.17g", rates$rate))
write.csv(rates, file.path(ref_dir, "summary_rates.csv"), row.names = FALSE, quote = FALSE)

resub <- do.call(rbind, counts_out)
pe <- resub[resub$variant == "pooled_equal" & resub$pass == "resub", ]
stopifnot(sum(pe[, classes]) - sum(diag(as.matrix(pe[, classes]))) == 3)
