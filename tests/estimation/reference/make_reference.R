# Makes the reference values that the fit is checked against: a matched
# data set with several cases in many strata and strata of up to 10
# records, fitted by the exact conditional likelihood of the survival
# package. Run once from this folder:
#   Rscript make_reference.R
# It writes matched_sets.csv (the data, each stratum's cases first) and
# matched_sets_fit.txt (the values the tests read). The tests never run R.
library(survival)

set.seed(20240611)
stratum_count <- 48
sizes <- sample(2:10, stratum_count, replace = TRUE)
sizes[1:3] <- c(10, 10, 2)  # a 5-of-10 stratum, a 1-of-10 one and a pair
rows <- list()
for (s in seq_len(stratum_count)) {
  n <- sizes[s]
  m <- if (s == 1) 5 else if (s == 2 || n == 2) 1 else sample(1:(n - 1), 1)
  x1 <- round(rnorm(n), 6)                 # continuous
  x2 <- rbinom(n, 1, 0.4)                  # binary
  x3 <- sample(0:4, n, replace = TRUE)     # small counts
  weight <- exp(0.8 * x1 - 0.6 * x2 + 0.3 * x3)
  chosen <- sample(seq_len(n), m, prob = weight)
  case <- as.integer(seq_len(n) %in% chosen)
  block <- data.frame(stratum = s, case = case, x1 = x1, x2 = x2, x3 = x3)
  rows[[s]] <- block[order(-block$case), ]
}
data <- do.call(rbind, rows)
write.csv(data, "matched_sets.csv", row.names = FALSE, quote = FALSE)

# Read back what was written, so that the fit sees exactly the file's values.
data <- read.csv("matched_sets.csv")
tight <- coxph.control(eps = 1e-11, iter.max = 100)
fit <- clogit(case ~ x1 + x2 + x3 + strata(stratum), data = data,
              method = "exact", control = tight)
# Once more from the maximum, so that the coefficients and their variance
# are those of a fully converged fit.
again <- clogit(case ~ x1 + x2 + x3 + strata(stratum), data = data,
                method = "exact", init = coef(fit), control = tight)

out <- file("matched_sets_fit.txt", "w")
line <- function(key, values) {
  writeLines(paste(c(key, formatC(values, digits = 17, format = "g")), collapse = " "), out)
}
writeLines(paste("# survival", packageVersion("survival"), "R", getRversion()), out)
stopifnot(fit$iter < 100, again$iter < 100)
line("coefficients", coef(again))
line("variance", as.vector(again$var))  # by columns; it is symmetric
line("loglik_zero", fit$loglik[1])
line("loglik_max", again$loglik[2])
line("score_statistic", fit$score)
line("lr_statistic", 2 * (again$loglik[2] - fit$loglik[1]))
close(out)
