# Reads every output data set in a directory (written by outputs_reference.sh) with R's
# read.csv: once with its defaults, and once with the null tokens that the sidecars declare.
# Writes one row per data set, column and reading: the class R gives the column, its missing
# cells, and the sum of the others (numeric columns).
#   Rscript outputs_reference.R DIR RESULT.csv
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
result <- args[2]
null_tokens <- c("", ".", paste0(".", LETTERS), "._")
rows <- list()
for (file in sort(list.files(dir, pattern = "\\.csv$"))) {
  member <- sub("\\.csv$", "", file)
  for (reading in c("default", "nulls")) {
    path <- file.path(dir, file)
    d <- if (reading == "default") {
      read.csv(path, check.names = FALSE)
    } else {
      read.csv(path, check.names = FALSE, na.strings = null_tokens)
    }
    for (name in names(d)) {
      x <- d[[name]]
      numeric <- is.numeric(x)
      rows[[length(rows) + 1]] <- data.frame(
        member = member, column = name, reading = reading, class = class(x)[1],
        missing = sum(is.na(x)),
        sum = if (numeric) sprintf("%.17g", sum(x, na.rm = TRUE)) else "")
    }
  }
}
write.csv(do.call(rbind, rows), result, row.names = FALSE, quote = FALSE)
