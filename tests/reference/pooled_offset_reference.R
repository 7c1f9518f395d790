# Data far from zero for the pooled-covariance tests (tests/e2e/pooled_offset_e2e_test.cpp):
# iris and its test flowers with SepalLength moved by 1e5 and by 1e7, and the posteriors that
# MASS lda gives on the data as they are (equal priors). A move of every observation does not
# change the posteriors, so a classifier run on the moved data must give these.
#
# Run from the repository root:   Rscript tests/reference/pooled_offset_reference.R
#
# Outputs, under tests/reference/classify/:
#   iris_offset_<k>.csv, iris_test_offset_<k>.csv   the moved data sets, k = 1e5 or 1e7
#                                                   (values written with one decimal, as given)
#   pooled_offset_<pass>.csv   obs,post.<class>...,into for pass resub (DATA= again), cv
#                              (lda CV=TRUE) and test (TESTDATA=); NA rows where a value of the
#                              test flower is missing
suppressMessages(library(MASS))

out_dir <- file.path("tests", "reference", "classify")
vars <- c("SepalLength", "SepalWidth", "PetalLength", "PetalWidth")
iris_data <- read.csv(file.path("examples", "iris.csv"), stringsAsFactors = FALSE)
test_data <- read.csv(file.path("examples", "iris_test.csv"), stringsAsFactors = FALSE)
classes <- sort(unique(iris_data$Species))
prior <- rep(1 / length(classes), length(classes))

moved <- function(d, offset) {
  text <- d
  text$SepalLength <- ifelse(is.na(d$SepalLength), "", sprintf("%.1f", d$SepalLength + offset))
  text
}
for (k in c("1e5", "1e7")) {
  offset <- as.numeric(k)
  write.csv(moved(iris_data, offset), file.path(out_dir, paste0("iris_offset_", k, ".csv")),
            row.names = FALSE, quote = FALSE, na = "")
  write.csv(moved(test_data, offset), file.path(out_dir, paste0("iris_test_offset_", k, ".csv")),
            row.names = FALSE, quote = FALSE, na = "")
}

x <- as.matrix(iris_data[, vars])
xt <- as.matrix(test_data[, vars])
fit <- lda(x, iris_data$Species, prior = prior)
cv <- lda(x, iris_data$Species, prior = prior, CV = TRUE)
complete <- !apply(is.na(xt), 1, any)
test_post <- matrix(NA, nrow(xt), length(classes))
test_post[complete, ] <- predict(fit, xt[complete, ])$posterior

write_pass <- function(post, name) {
  into <- ifelse(apply(is.na(post), 1, any), "", classes[max.col(replace(post, is.na(post), 0), "first")])
  tab <- cbind(obs = seq_len(nrow(post)), apply(post, 2, function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))),
               into = into)
  colnames(tab) <- c("obs", paste0("post.", classes), "into")
  write.table(tab, file.path(out_dir, paste0("pooled_offset_", name, ".csv")), sep = ",", quote = FALSE,
              row.names = FALSE)
}
write_pass(predict(fit, x)$posterior, "resub")
write_pass(cv$posterior, "cv")
write_pass(test_post, "test")

# lda itself keeps its digits on the moved data: its posteriors there differ from these by less
# than the tolerances of the test.
for (k in c("1e5", "1e7")) {
  xm <- x
  xm[, "SepalLength"] <- as.numeric(sprintf("%.1f", x[, "SepalLength"] + as.numeric(k)))
  err <- max(abs(predict(lda(xm, iris_data$Species, prior = prior), xm)$posterior - predict(fit, x)$posterior))
  cat("lda on the data moved by", k, "differs by", err, "\n")
}
