# Makes the reference values that exact conditional inference is checked
# against, on the 63 matched pairs of endometrial cancer cases and controls
# of Breslow and Day (1980), data set `bdendo11` of R's Epi package (Debian:
# r-cran-epi). Run once from this folder:
#   Rscript make_exact_reference.R
# It writes bdendo11.csv (SET, CASE, GALL, HYP: gall-bladder disease and
# hypertension coded 0 no, 1 yes; each pair's case first) and
# bdendo11_exact.txt (the values the tests read). The tests never run R.
#
# Gall-bladder disease alone: McNemar's exact test and Clopper-Pearson
# limits of binom.test on the discordant pairs, turned into the logit scale.
# Adjusted for hypertension: the distribution of the number of cases with
# gall-bladder disease among the pairs, given the number with hypertension,
# counted by the types of pairs, and the tests, the estimate and the limits
# computed from it by their definitions.
library(Epi)
data(bdendo11)
yes <- function(factor) as.integer(factor == "Yes")
pairs <- data.frame(SET = bdendo11$set, CASE = bdendo11$d, GALL = yes(bdendo11$gall), HYP = yes(bdendo11$hyp))
pairs <- pairs[order(pairs$SET, -pairs$CASE), ]
stopifnot(nrow(pairs) == 126, all(table(pairs$SET) == 2), all(pairs$CASE == rep(c(1, 0), 63)))
write.csv(pairs, "bdendo11.csv", row.names = FALSE, quote = FALSE)
pairs <- read.csv("bdendo11.csv")
case <- pairs[pairs$CASE == 1, ]
control <- pairs[pairs$CASE == 0, ]

out <- file("bdendo11_exact.txt", "w")
line <- function(key, values) {
  writeLines(paste(c(key, formatC(values, digits = 17, format = "g")), collapse = " "), out)
}
writeLines(paste("# Epi", packageVersion("Epi"), "R", getRversion()), out)
logit <- function(p) log(p / (1 - p))

# Gall-bladder disease alone.
n10 <- sum(case$GALL == 1 & control$GALL == 0)
n01 <- sum(case$GALL == 0 & control$GALL == 1)
stopifnot(n10 == 13, n01 == 5)
n <- n10 + n01
mcnemar95 <- binom.test(n10, n, conf.level = 0.95)
mcnemar90 <- binom.test(n10, n, conf.level = 0.90)
density <- dbinom(0:n, n, 0.5)
observed <- density[n10 + 1]
tied <- abs(density - observed) <= 1e-7 * observed
line("gall_statistic", sum(case$GALL))
line("gall_range", c(sum(case$GALL & control$GALL), sum(case$GALL & control$GALL) + n))
line("gall_p", mcnemar95$p.value)
line("gall_mid_p", sum(density[density < observed * (1 - 1e-7)]) + sum(density[tied]) / 2)
line("gall_estimate", log(n10 / n01))
line("gall_limits_95", logit(mcnemar95$conf.int))
line("gall_limits_90", logit(mcnemar90$conf.int))

# Adjusted for hypertension: the pairs by type, a type being the two
# (gall, hyp) vectors of a pair, whichever is the case's. A type of n pairs
# whose vectors differ gives each number i of cases with the first vector
# in choose(n, i) ways.
vector_of <- function(frame) paste(frame$GALL, frame$HYP)
first <- pmin(vector_of(case), vector_of(control))
second <- pmax(vector_of(case), vector_of(control))
types <- unique(data.frame(first, second)[first != second, ])
sizes <- mapply(function(a, b) sum(first == a & second == b), types$first, types$second)
values_of <- function(v) as.integer(strsplit(v, " ")[[1]])
fixed <- colSums(t(sapply(first[first == second], values_of)))  # concordant pairs: gall, hyp
counts <- list()
grid <- expand.grid(lapply(sizes, function(n) 0:n))
for (row in seq_len(nrow(grid))) {
  i <- unlist(grid[row, ])
  sums <- fixed
  for (k in seq_along(sizes)) {
    sums <- sums + i[k] * values_of(types$first[k]) + (sizes[k] - i[k]) * values_of(types$second[k])
  }
  if (sums[2] != sum(case$HYP)) next
  key <- as.character(sums[1])
  counts[[key]] <- (if (is.null(counts[[key]])) 0 else counts[[key]]) + prod(choose(sizes, i))
}
u <- as.numeric(names(counts))
count <- unlist(counts)
count <- count[order(u)]
u <- sort(u)
t <- sum(case$GALL)
line("adjusted_values", u)
line("adjusted_counts", count)

f <- count / sum(count)
ft <- f[u == t]
mu <- sum(u * f)
d2 <- (u - mu)^2
dt <- (t - mu)^2
band <- function(x, at) x >= at * (1 - 1e-7) & x <= at * (1 + 1e-7)
line("adjusted_probability_test", c(sum(f[f <= ft * (1 + 1e-7)]), sum(f[f < ft * (1 - 1e-7)]) + sum(f[band(f, ft)]) / 2))
line("adjusted_score_test", c(sum(f[d2 >= dt * (1 - 1e-7)]), sum(f[d2 > dt * (1 + 1e-7)]) + sum(f[band(d2, dt)]) / 2))
weights <- function(beta) {
  a <- log(count) + beta * (u - t)
  exp(a - max(a))
}
tail_at_least <- function(beta) { w <- weights(beta); sum(w[u >= t]) / sum(w) }
tail_at_most <- function(beta) { w <- weights(beta); sum(w[u <= t]) / sum(w) }
mean_less_t <- function(beta) { w <- weights(beta); sum(w * (u - t)) / sum(w) }
root <- function(f) uniroot(f, c(-30, 30), tol = 1e-14)$root
line("adjusted_estimate", root(mean_less_t))
for (level in c(95, 90)) {
  half <- (100 - level) / 200
  line(paste0("adjusted_limits_", level),
       c(root(function(b) tail_at_least(b) - half), root(function(b) tail_at_most(b) - half)))
}
close(out)
