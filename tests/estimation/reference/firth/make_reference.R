# Data and reference numbers for the tests of Firth's penalised conditional
# fit (penalised_fit_test.cpp); run with Rscript in this folder. Needs the
# survival and brglm2 packages. Every data set is written as NAME.csv
# (S, CASE, X1, X2, X3; each stratum's cases first) and its numbers go to
# reference.txt, one key and its numbers a line.
suppressMessages({ library(survival); library(brglm2) })
out <- file("reference.txt", "w")
put <- function(key, values) writeLines(paste(key, paste(formatC(values, digits = 17, format = "g"), collapse = " ")), out)

# Strata of the given shapes (cases, controls), the cases drawn by the
# weights exp(beta . x) one at a time; X1 binary, X2 and X3 continuous.
draw <- function(shapes, beta, seed) {
  set.seed(seed)
  rows <- list()
  for (s in seq_along(shapes)) {
    n <- sum(shapes[[s]]); m <- shapes[[s]][1]
    x <- cbind(rbinom(n, 1, 0.4), round(rnorm(n), 2), round(rnorm(n), 2))
    chosen <- integer(0)
    for (k in seq_len(m)) {
      w <- exp(x %*% beta); w[chosen] <- 0
      chosen <- c(chosen, sample.int(n, 1, prob = w))
    }
    order <- c(chosen, setdiff(seq_len(n), chosen))
    rows[[s]] <- data.frame(S = s, CASE = c(rep(1, m), rep(0, n - m)), X1 = x[order, 1], X2 = x[order, 2], X3 = x[order, 3])
  }
  do.call(rbind, rows)
}
save <- function(d, name) write.csv(d, paste0(name, ".csv"), row.names = FALSE, quote = FALSE)

# The exact conditional log-likelihood and information at beta, from
# clogit without iterations.
at <- function(d, terms, beta) {
  f <- clogit(as.formula(paste("CASE ~", paste(terms, collapse = " + "), "+ strata(S)")), data = d,
              method = "exact", init = beta, control = coxph.control(iter.max = 0))
  list(loglik = f$loglik[1], information = solve(f$var))
}
penalised <- function(d, terms, beta) {
  a <- at(d, terms, beta)
  a$loglik + 0.5 * as.numeric(determinant(a$information, logarithm = TRUE)$modulus)
}
# The penalised maximum by another optimiser: BFGS, then Nelder-Mead from
# there, with R's numerical gradients.
firthByOptim <- function(d, terms) {
  f <- function(b) -penalised(d, terms, b)
  o <- optim(rep(0, length(terms)), f, method = "BFGS", control = list(reltol = 1e-15, maxit = 2000))
  o <- optim(o$par, f, method = "Nelder-Mead", control = list(reltol = 1e-15, maxit = 20000))
  o <- optim(o$par, f, method = "BFGS", control = list(reltol = 1e-15, maxit = 2000))
  list(beta = o$par, value = -o$value)
}
optimReference <- function(d, name, terms) {
  o <- firthByOptim(d, terms)
  put(paste0(name, ".optim_coefficients"), o$beta)
  put(paste0(name, ".optim_penalised"), o$value)
}

# 1:1 pairs: Firth's conditional fit is brglm2's logistic fit of the
# within-pair differences without intercept, every response 1.
pairsReference <- function(d, name, terms) {
  cases <- d[d$CASE == 1, ]; controls <- d[d$CASE == 0, ]
  diffs <- as.data.frame(as.matrix(cases[, terms]) - as.matrix(controls[, terms]))
  diffs$Y <- 1
  g <- glm(as.formula(paste("Y ~", paste(terms, collapse = " + "), "- 1")), family = binomial("logit"),
           data = diffs, method = "brglmFit", type = "AS_mean", epsilon = 1e-12, maxit = 500)
  put(paste0(name, ".brglm2_coefficients"), coef(g))
  put(paste0(name, ".brglm2_se"), sqrt(diag(vcov(g))))
}

pairs <- draw(rep(list(c(1, 1)), 60), c(0.8, 0.5, 0), 20240801)
save(pairs, "pairs")
pairsReference(pairs, "pairs", c("X1", "X2"))

# Pairs in which X1 separates completely: every case 1, every control 0.
separatedPairs <- draw(rep(list(c(1, 1)), 25), c(0, 0.5, 0), 20240802)
separatedPairs$X1 <- ifelse(separatedPairs$CASE == 1, 1, 0)
save(separatedPairs, "separated_pairs")
pairsReference(separatedPairs, "separated_pairs", c("X1", "X2"))

# Sets of 1:3, 2:3, 3:5 and 2:8 records (the enumeration), and of 4:8 and
# 3:9 (12 records: the recursion, under --extended).
sets <- draw(rep(list(c(1, 3), c(2, 3), c(3, 5), c(2, 8)), 8), c(0.7, -0.4, 0.3), 20240803)
save(sets, "sets")
optimReference(sets, "sets", c("X1", "X2", "X3"))
sets12 <- draw(rep(list(c(1, 1), c(4, 8), c(3, 9), c(2, 3)), 6), c(0.7, -0.4, 0.3), 20240804)
save(sets12, "sets12")
optimReference(sets12, "sets12", c("X1", "X2", "X3"))

# Separation in sets of several cases: complete (every case's X1 above
# every control's), quasi-complete (ties in some strata), only in X1 + X2
# together (X1 + X2 is 2 in every case and at most 1.5 in every control),
# and in a sparse term X3, 1 in the cases of every fourth stratum and 0
# elsewhere (as a product of rare exposures).
complete <- draw(rep(list(c(1, 2), c(2, 3)), 8), c(0, 0.5, 0), 20240805)
complete$X1 <- ifelse(complete$CASE == 1, 1, 0)
save(complete, "complete")
optimReference(complete, "complete", c("X1", "X2"))
quasi <- complete
quasi$X1[quasi$S %% 3 == 0] <- 1
save(quasi, "quasi")
optimReference(quasi, "quasi", c("X1", "X2"))
combined <- draw(rep(list(c(1, 2), c(2, 2)), 8), c(0, 0, 0), 20240806)
combined$X1 <- round(runif(nrow(combined)), 2)
combined$X2 <- ifelse(combined$CASE == 1, 2 - combined$X1, 1.5 - combined$X1 - round(runif(nrow(combined)), 2))
save(combined, "combined")
optimReference(combined, "combined", c("X1", "X2"))
sparse <- draw(rep(list(c(1, 3), c(2, 3)), 8), c(0.3, 0.3, 0), 20240807)
sparse$X3 <- ifelse(sparse$CASE == 1 & sparse$S %% 4 == 0, 1, 0)
save(sparse, "sparse")
optimReference(sparse, "sparse", c("X1", "X2", "X3"))

# DROP without a penalty: R's anova of two exact fits, the model without
# each term against the full one, and a one-term model against the empty.
lrOf <- function(d, full, reduced) {
  fit <- function(terms) clogit(as.formula(paste("CASE ~", paste(terms, collapse = " + "), "+ strata(S)")),
                                data = d, method = "exact", control = coxph.control(iter.max = 100, eps = 1e-11))
  f <- fit(full)
  if (length(reduced) == 0) return(2 * (f$loglik[2] - f$loglik[1]))
  a <- anova(fit(reduced), f)
  a[2, "Chisq"]
}
terms <- c("X1", "X2", "X3")
put("sets.drop", sapply(seq_along(terms), function(k) lrOf(sets, terms, terms[-k])))
put("sets.one_term_drop", lrOf(sets, "X2", character(0)))
fit <- clogit(CASE ~ X1 + X2 + X3 + strata(S), data = sets, method = "exact", control = coxph.control(eps = 1e-11))
put("sets.ml_coefficients", coef(fit))
put("sets.ml_loglik", fit$loglik)
close(out)
