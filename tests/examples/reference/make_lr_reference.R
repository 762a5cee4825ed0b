# R's numbers for the LR tables of the example data: for each coefficient,
# twice the log-likelihood at the fit less that at the fit with this
# coefficient alone set to 0. Run once from this folder:
#   Rscript make_lr_reference.R > lr_reference.txt
# The tests read lr_reference.txt; they never run R.
library(survival)

tight <- coxph.control(eps = 1e-11, iter.max = 200)
table <- function(name, formula, data) {
  fit <- clogit(formula, data = data, method = "exact", control = tight)
  fit <- clogit(formula, data = data, method = "exact", init = coef(fit), control = tight)
  b <- coef(fit)
  at <- function(beta) {
    clogit(formula, data = data, method = "exact", init = beta,
           control = coxph.control(iter.max = 0))$loglik[1]
  }
  single <- vapply(seq_along(b), function(k) { s <- b; s[k] <- 0; 2 * (at(b) - at(s)) }, numeric(1))
  cat(name, sprintf("%.17g", single), "\n")
  cat(paste0(name, "_p"), sprintf("%.17g", pchisq(single, 1, lower.tail = FALSE)), "\n")
}

cat("# survival", format(packageVersion("survival")), "R", format(getRversion()), "\n")
infert <- read.csv("../../../examples/INFERT.csv")
bdendo <- read.csv("../../../examples/BDENDO.csv")
table("infert", CASE ~ SPONT + INDUCED + strata(STRATUM), infert)
table("infert_demo", CASE ~ SPONT + INDUCED + I(SPONT * INDUCED) + strata(STRATUM), infert)
table("bdendo_gall_est", D ~ GALL + EST + I(GALL * EST) + strata(SET), bdendo)
table("bdendo_guide", D ~ GALL + HYP + OB + EST + I(GALL * EST) + strata(SET),
      bdendo[complete.cases(bdendo[, c("GALL", "HYP", "OB", "EST")]), ])
