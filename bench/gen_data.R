# Generates the benchmark's data sets with a fixed seed: c classes of n/c observations each,
# p normal variables whose class means differ a little (so the classes overlap and the
# posteriors are not all 0 or 1), and a class variable "g" with values A, B, C, ...
#
#     Rscript bench/gen_data.R OUT.csv N P C
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
n <- as.integer(args[2]); p <- as.integer(args[3]); k <- as.integer(args[4])
set.seed(20261215)
g <- rep(LETTERS[seq_len(k)], length.out = n)
shift <- matrix(rnorm(k * p, sd = 0.7), k, p)
x <- matrix(rnorm(n * p), n, p) + shift[match(g, LETTERS), ]
d <- data.frame(g = g, round(x, 6))
names(d) <- c("g", paste0("x", seq_len(p)))
write.csv(d, out, row.names = FALSE, quote = FALSE)
