# Writes the data set of the per-fit timing: 123 matched sets of 10
# records, 5 cases each, and three terms (continuous, binary, small count),
# each set's cases first. Run once from this folder:
#   Rscript make_bench_data.R
set.seed(20240613)
sets <- 123
rows <- list()
for (s in seq_len(sets)) {
  x1 <- round(rnorm(10), 4)
  x2 <- rbinom(10, 1, 0.4)
  x3 <- sample(0:4, 10, replace = TRUE)
  weight <- exp(0.7 * x1 - 0.5 * x2 + 0.25 * x3)
  chosen <- sample(1:10, 5, prob = weight)
  case <- as.integer(1:10 %in% chosen)
  block <- data.frame(STRATUM = s, CASE = case, X1 = x1, X2 = x2, X3 = x3)
  rows[[s]] <- block[order(-block$CASE), ]
}
write.csv(do.call(rbind, rows), "SETS123.csv", row.names = FALSE, quote = FALSE)
