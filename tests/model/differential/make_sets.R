# Makes the random data sets of the differential test against R's exact
# conditional fit, and R's numbers for everything the report and the LR
# table print. Run once from this folder:
#   Rscript make_sets.R
# It writes sets.txt (each set's commands and its data as CSV) and
# reference.txt (R's numbers). The tests read both; they never run R.
library(survival)

set.seed(20261212)
setCount <- 800
tight <- coxph.control(eps = 1e-11, iter.max = 100)

# The quantile the program uses for its confidence limits (the Odeh and
# Evans rational approximation), so that a limit differs from R's only by
# what the fit makes it differ.
quantile <- function(p) {
  ps <- if (p > 0.5) 1 - p else p
  y <- sqrt(log(1 / (ps * ps)))
  r <- y + ((((y * -0.453642210148e-4 + -0.0204231210245) * y + -0.342242088547) * y + -1.0) * y +
              -0.322232431088) /
    ((((y * 0.38560700634e-2 + 0.103537752850) * y + 0.531103462366) * y + 0.588581570495) * y +
       0.0993484626060)
  if (p < 0.5) -r else r
}

# What a 4-byte .SYS file keeps of a value.
asFloat <- function(x) {
  kept <- !is.na(x)
  x[kept] <- readBin(writeBin(x[kept], raw(), size = 4), "double", size = 4, n = sum(kept))
  x
}

# The exact conditional log-likelihood from its definition: in each
# stratum, the observed set's linear predictor less the log of the sum of
# the exponentials of every set of the same size.
logLikelihood <- function(beta, x, stratum, case) {
  eta <- as.vector(x %*% beta)
  total <- 0
  for (s in unique(stratum)) {
    rows <- which(stratum == s)
    m <- sum(case[rows] == 1)
    if (m == 0 || m == length(rows)) next
    sums <- colSums(matrix(eta[rows][combn(length(rows), m)], nrow = m))
    top <- max(sums)
    total <- total + sum(eta[rows][case[rows] == 1]) - (top + log(sum(exp(sums - top))))
  }
  total
}

codePairs <- list(c(1, 0), c(1, -1), c(10, 20), c(2, 1), c(0, 1), c(-1, 1), c(1, 2), c(5, 7))

# One variable of a kind, with values on a random scale.
variable <- function(kind, n, stratum) {
  scale <- 10^sample(-3:3, 1)
  switch(kind,
    continuous = round(rnorm(n, sample(c(0, 0, 5, 100), 1), 1) * scale, sample(1:4, 1)) ,
    binary = rbinom(n, 1, runif(1, 0.2, 0.8)),
    count = rpois(n, sample(c(1, 3, 10), 1)),
    matching = round(rnorm(max(stratum))[stratum] * scale, 2),  # constant within each stratum
    skewed = round(exp(rnorm(n, 0, 1.5)) * scale, 3))
}

makeSet <- function(k) {
  strata <- sample(3:25, 1)
  sizes <- sample(2:10, strata, replace = TRUE, prob = c(6, 4, 3, 2, 2, 1, 1, 1, 1))
  cases <- vapply(sizes, function(s) if (runif(1) < 0.7) 1L else sample.int(s - 1, 1), integer(1))
  n <- sum(sizes)
  stratum <- rep(seq_len(strata), sizes)
  isCase <- unlist(lapply(seq_len(strata), function(i) c(rep(TRUE, cases[i]), rep(FALSE, sizes[i] - cases[i]))))
  controlsFirst <- runif(1) < 0.25
  if (controlsFirst) {
    isCase <- unlist(lapply(seq_len(strata), function(i) c(rep(FALSE, sizes[i] - cases[i]), rep(TRUE, cases[i]))))
  }
  variableCount <- sample(2:6, 1)
  kinds <- sample(c("continuous", "continuous", "binary", "count", "skewed", "matching"), variableCount,
                  replace = TRUE)
  data <- data.frame(row.names = seq_len(n))
  for (v in seq_len(variableCount)) data[[paste0("V", v)]] <- variable(kinds[v], n, stratum)
  # A risk that depends on the first variables, so that fits have
  # something to find; sometimes strong enough to separate.
  strength <- sample(c(0, 0.5, 1, 3), 1)
  risk <- strength * as.numeric(scale(data$V1))
  if (any(!is.finite(risk))) risk <- 0
  for (i in seq_len(strata)) {
    rows <- which(stratum == i)
    order <- rows[order(-(risk[rows] + rlogis(length(rows))))]
    # The highest risks become the cases: a stratum's values are permuted
    # so that its leading group holds them.
    leading <- if (controlsFirst) rev(order) else order
    data[rows, ] <- data[leading, ]
  }
  if (runif(1) < 0.2) data$V2 <- data$V1 * sample(c(2, -1, 0.5), 1)  # an aliased pair
  codes <- codePairs[[sample(length(codePairs), 1)]]
  data$Y <- ifelse(isCase, codes[1], codes[2])
  data$S <- stratum * sample(c(1, 3, 10), 1) + sample(c(0, 100), 1)
  names <- c(paste0("V", seq_len(variableCount)))
  if (runif(1) < 0.4) {
    for (column in c(names, "Y", "S")) {
      missing <- runif(n) < 0.03
      data[[column]][missing] <- NA
    }
  }
  fourByte <- runif(1) < 0.3
  if (fourByte) for (column in names(data)) data[[column]] <- asFloat(data[[column]])

  # Terms: single variables and products of two or three.
  termCount <- sample(1:8, 1)
  terms <- character(0)
  tries <- 0
  while (length(terms) < termCount && tries < 100) {
    tries <- tries + 1
    width <- sample(1:3, 1, prob = c(6, 3, 1))
    width <- min(width, variableCount)
    term <- paste(sample(names, width), collapse = "*")
    if (!(term %in% terms)) terms <- c(terms, term)
  }
  level <- sample(c(90, 95, 99, 95), 1)
  list(data = data, terms = terms, controlsFirst = controlsFirst, fourByte = fourByte, level = level,
       codes = codes)
}

# The shortest text that gives the value back: a 4-byte value is read as
# the float nearest to its text, so 9 digits always suffice.
shortest <- function(x, fourByte) {
  text <- sprintf(if (fourByte) "%.9g" else "%.15g", x)
  long <- !is.na(x) & as.numeric(text) != x & !fourByte
  text[long] <- sprintf("%.17g", x[long])
  text[is.na(x)] <- ""
  text
}

sets <- file("sets.txt", "w")
out <- file("reference.txt", "w")
writeLines(paste("# survival", packageVersion("survival"), "R", getRversion(), "seed 20261212"), out)
put <- function(set, key, values) {
  text <- if (is.numeric(values)) {
    ifelse(is.na(values), "NA", ifelse(is.infinite(values), ifelse(values > 0, "Inf", "-Inf"),
                                       sprintf("%.17g", values)))
  } else {
    values
  }
  writeLines(paste(c(paste0(set, ".", key), text), collapse = " "), out)
}

for (k in seq_len(setCount)) {
  s <- makeSet(k)
  data <- s$data
  # Commands, with the model over continuation lines of at most 60 characters.
  parts <- c("MODEL Y = CONSTANT", paste("+", s$terms))
  lines <- character(0)
  current <- ""
  for (part in parts) {
    candidate <- if (current == "") part else paste(current, part)
    if (nchar(candidate) > 60) {
      lines <- c(lines, paste0(current, ","))
      current <- part
    } else {
      current <- candidate
    }
  }
  lines <- c(lines, current)
  commands <- c(paste0("USE D", k), lines, "STRATUM S", "TOL 1E-10", paste("LEVEL", s$level),
                if (s$controlsFirst) "CONTROLS" else "CASES", "ESTIMATE", "LR")
  writeLines(c(paste("# set", k, if (s$fourByte) "float" else "double"), commands, "# data"), sets)
  csv <- data
  for (column in names(csv)) csv[[column]] <- shortest(csv[[column]], s$fourByte)
  writeLines(c(paste(names(csv), collapse = ","), do.call(paste, c(csv, sep = ","))), sets)
  writeLines("# end", sets)

  set <- paste0("set", k)
  variables <- unique(c("Y", "S", unlist(strsplit(s$terms, "*", fixed = TRUE))))
  complete <- complete.cases(data[, variables])
  kept <- data[complete, ]
  put(set, "records_read", nrow(data))
  put(set, "complete", sum(complete))
  put(set, "cases", sum(kept$Y == s$codes[1]))
  put(set, "controls", sum(kept$Y == s$codes[2]))
  put(set, "terms", s$terms)
  kept$CASE <- as.numeric(kept$Y == s$codes[1])
  formula <- as.formula(paste("CASE ~", paste(paste0("I(", s$terms, ")"), collapse = " + "), "+ strata(S)"))
  warnings <- character(0)
  fit <- withCallingHandlers(
    tryCatch(clogit(formula, data = kept, method = "exact", control = tight), error = function(e) e),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (inherits(fit, "error")) {
    put(set, "status", "error")
    next
  }
  again <- withCallingHandlers(
    tryCatch(clogit(formula, data = kept, method = "exact", init = ifelse(is.na(coef(fit)), 0, coef(fit)),
                    control = tight), error = function(e) e),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (inherits(again, "error")) {
    put(set, "status", "error")
    next
  }
  # A fit that reaches a log-likelihood of 0 predicts every set perfectly:
  # separated data, whose coefficients are infinite whatever R says.
  infinite <- any(grepl("infinite", warnings)) || again$loglik[2] > -1e-6
  if (all(is.na(coef(again)))) {
    put(set, "status", "error")
    next
  }
  converged <- fit$iter < tight$iter.max && again$iter < tight$iter.max &&
    all(is.finite(again$loglik)) && !any(grepl("converge", warnings))
  put(set, "status", if (infinite) "infinite" else if (converged) "converged" else "not_converged")
  b <- coef(again)
  p <- length(b)
  se <- suppressWarnings(sqrt(diag(again$var)))
  se[is.na(b)] <- NA
  put(set, "coefficients", unname(b))
  put(set, "standard_errors", unname(se))
  z <- b / se
  put(set, "coef_se", unname(z))
  put(set, "coef_p_values", unname(2 * pnorm(-abs(z))))
  put(set, "score_statistic", fit$score)
  put(set, "score_p_value", pchisq(fit$score, p, lower.tail = FALSE))
  lr <- 2 * (again$loglik[2] - fit$loglik[1])
  put(set, "lr_statistic", lr)
  put(set, "lr_p_value", pchisq(lr, p, lower.tail = FALSE))
  c <- -quantile((1 - s$level / 100) / 2)
  put(set, "lower", unname(b - c * se))
  put(set, "upper", unname(b + c * se))
  # How close each term comes to being a combination of the others: the
  # share of its information that the others leave it. The program counts
  # a share below 1e-6 as none, and carries the term at 0.
  information <- tryCatch(solve(again$var[!is.na(b), !is.na(b), drop = FALSE]), error = function(e) NULL)
  share <- rep(NA_real_, p)
  if (!is.null(information)) share[!is.na(b)] <- 1 / (diag(information) * diag(again$var)[!is.na(b)])
  put(set, "information_share", share)
  # How much each term varies within the strata that count, relative to its
  # size: a term that does not vary has no information, and R's estimate of
  # it comes from the rounding of its centred values alone.
  terms <- model.matrix(update(formula, . ~ . - strata(S)), kept)[, -1, drop = FALSE]
  mixed <- ave(kept$CASE, kept$S, FUN = function(v) length(unique(v))) > 1
  spread <- vapply(seq_len(p), function(j) {
    v <- terms[mixed, j]
    size <- max(abs(v))
    if (size == 0) return(0)
    max(tapply(v, kept$S[mixed], function(w) max(w) - min(w))) / size
  }, numeric(1))
  put(set, "within_spread", spread)
  # LR's statistic of coefficient k: twice the log-likelihood at the fit
  # less that at the fit with coefficient k alone set to 0, both from the
  # definition in log space, where no exponential can overflow.
  start <- ifelse(is.na(b), 0, b)
  x <- model.matrix(update(formula, . ~ . - strata(S)), kept)[, -1, drop = FALSE]
  maximum <- logLikelihood(start, x, kept$S, kept$CASE)
  single <- vapply(seq_len(p), function(j) {
    if (is.na(b[j])) return(NA_real_)
    beta <- start
    beta[j] <- 0
    2 * (maximum - logLikelihood(beta, x, kept$S, kept$CASE))
  }, numeric(1))
  put(set, "single_lr", single)
  put(set, "single_lr_p_values", pchisq(single, 1, lower.tail = FALSE))
}
close(sets)
close(out)
