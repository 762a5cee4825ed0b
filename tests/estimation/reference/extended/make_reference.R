# Makes the reference fits beyond the fixed limits: data sets of three
# shapes, smaller than the studies they stand for where that still takes
# the same path, fitted by the exact conditional likelihood of the survival
# package. Run once from this folder:
#   Rscript make_reference.R
# It writes one CSV per data set (STRATUM, CASE, then the terms; each
# stratum's cases first) and reference.txt, the values the tests read. The
# tests never run R.
library(survival)

tight <- coxph.control(eps = 1e-11, iter.max = 200)

# A fit to full convergence, once more from its own maximum so that the
# coefficients and their variance are those of the maximum itself.
fit_exact <- function(data, terms) {
  formula <- as.formula(paste("CASE ~", paste(terms, collapse = " + "), "+ strata(STRATUM)"))
  first <- clogit(formula, data = data, method = "exact", control = tight)
  again <- clogit(formula, data = data, method = "exact", init = coef(first), control = tight)
  stopifnot(first$iter < 200, again$iter < 200)
  # The log-likelihood at given coefficients, without a step.
  loglik_at <- function(beta) {
    clogit(formula, data = data, method = "exact", init = beta,
           control = coxph.control(iter.max = 0))$loglik[2]
  }
  maximum <- coef(again)
  lr_terms <- sapply(seq_along(maximum), function(k) {
    restricted <- maximum
    restricted[k] <- 0
    2 * (loglik_at(maximum) - loglik_at(restricted))
  })
  list(coefficients = maximum, se = sqrt(diag(again$var)), score = first$score,
       lr = 2 * (again$loglik[2] - first$loglik[1]), loglik_zero = first$loglik[1],
       loglik_max = again$loglik[2], lr_terms = lr_terms)
}

write_set <- function(data, file) {
  write.csv(data, file, row.names = FALSE, quote = FALSE)
  read.csv(file)  # what the tests read, to the digit
}

out <- file("reference.txt", "w")
writeLines(paste("# survival", packageVersion("survival"), "R", getRversion()), out)
record <- function(name, fit) {
  line <- function(key, values) {
    writeLines(paste(c(paste0(name, ".", key), formatC(values, digits = 17, format = "g")), collapse = " "), out)
  }
  line("coefficients", fit$coefficients)
  line("se", fit$se)
  line("score_statistic", fit$score)
  line("lr_statistic", fit$lr)
  line("loglik_zero", fit$loglik_zero)
  line("loglik_max", fit$loglik_max)
  line("lr_terms", fit$lr_terms)
  # What the report and LR print beside them, at the default 95% level.
  z <- fit$coefficients / fit$se
  multiplier <- qnorm(0.975)
  df <- length(fit$coefficients)
  line("coef_se", z)
  line("coef_p_values", 2 * pnorm(-abs(z)))
  line("lower", fit$coefficients - multiplier * fit$se)
  line("upper", fit$coefficients + multiplier * fit$se)
  line("score_p_value", pchisq(fit$score, df, lower.tail = FALSE))
  line("lr_p_value", pchisq(fit$lr, df, lower.tail = FALSE))
  line("lr_terms_p_values", pchisq(fit$lr_terms, 1, lower.tail = FALSE))
}

# Matched pairs beyond 500 strata: one binary and one continuous term.
set.seed(20240615)
pairs <- 5000
blocks <- lapply(seq_len(pairs), function(s) {
  x1 <- rbinom(2, 1, 0.35)
  x2 <- round(rnorm(2, mean = 50, sd = 10), 2)
  weight <- exp(0.9 * x1 + 0.03 * x2)
  case <- if (runif(1) < weight[1] / sum(weight)) c(1, 0) else c(0, 1)
  block <- data.frame(STRATUM = s, CASE = case, X1 = x1, X2 = x2)
  block[order(-block$CASE), ]
})
data <- write_set(do.call(rbind, blocks), "PAIRS.csv")
record("pairs", fit_exact(data, c("X1", "X2")))

# Risk sets of 40 records with 8 cases, beyond the enumeration's reach:
# C(40, 8) = 76,904,685 sets each.
set.seed(20240616)
sets <- 100
blocks <- lapply(seq_len(sets), function(s) {
  x1 <- round(rnorm(40), 3)
  x2 <- rbinom(40, 1, 0.5)
  x3 <- sample(0:6, 40, replace = TRUE)
  weight <- exp(0.6 * x1 - 0.4 * x2 + 0.15 * x3)
  chosen <- sample(seq_len(40), 8, prob = weight)
  block <- data.frame(STRATUM = s, CASE = as.integer(seq_len(40) %in% chosen), X1 = x1, X2 = x2, X3 = x3)
  block[order(-block$CASE), ]
})
data <- write_set(do.call(rbind, blocks), "RISKSETS.csv")
record("risksets", fit_exact(data, c("X1", "X2", "X3")))

# Strata of 6 with 2 cases and 25 terms, beyond 20 terms.
set.seed(20240617)
strata <- 160
terms <- sprintf("X%d", 1:25)
effects <- round(seq(-0.5, 0.5, length.out = 25), 2)
blocks <- lapply(seq_len(strata), function(s) {
  x <- matrix(round(rnorm(6 * 25), 3), nrow = 6)
  weight <- exp(as.vector(x %*% effects))
  chosen <- sample(seq_len(6), 2, prob = weight)
  block <- data.frame(STRATUM = s, CASE = as.integer(seq_len(6) %in% chosen), x)
  names(block) <- c("STRATUM", "CASE", terms)
  block[order(-block$CASE), ]
})
data <- write_set(do.call(rbind, blocks), "WIDE.csv")
record("wide", fit_exact(data, terms))

close(out)
