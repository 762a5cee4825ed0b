# Writes the example CSV files from the data sets shipped with R:
#   INFERT.csv    from `infert` (package datasets)
#   BDENDO.csv    from `bdendo` (package Epi)
#   BDENDO11.csv  from `bdendo11` (package Epi), the same study in pairs
#   RATS.csv      from `rats` (package survival)
# Run from this folder:  Rscript make_examples.R
# then make the .SYS files with csv2sys (see README.md here).
#
# Variable names are upper case, at most 8 characters, letters, digits or _,
# so that they can be typed in commands. Factors become numeric codes (listed
# in README.md); a missing value is an empty cell. Within every matched set
# the case comes first, as the program's default order (CASES) requires.

library(Epi)

write_example <- function(frame, file) {
  write.csv(frame, file, row.names = FALSE, quote = FALSE, na = "")
}

yes_no <- function(factor) ifelse(is.na(factor), NA, as.integer(factor == "Yes"))
level_code <- function(factor, first = 1L) ifelse(is.na(factor), NA, as.integer(factor) - 1L + first)

# infert: 83 matched sets (`stratum`), one case and two controls each (one
# set has a single control). The rows come with all cases first; sort them
# by set, the case before its controls, keeping the original order otherwise.
data(infert, package = "datasets")
order_infert <- order(infert$stratum, -infert$case, seq_len(nrow(infert)))
inf <- infert[order_infert, ]
INFERT <- data.frame(
  STRATUM = inf$stratum,
  CASE    = inf$case,
  AGE     = inf$age,
  PARITY  = inf$parity,
  EDUC    = level_code(inf$education, first = 0L),  # 0: 0-5, 1: 6-11, 2: 12+ years
  SPONT   = inf$spontaneous,
  INDUCED = inf$induced
)
write_example(INFERT, "INFERT.csv")

# bdendo: 63 sets of one case and four controls, already case first.
data(bdendo, package = "Epi")
stopifnot(all(tapply(bdendo$d, bdendo$set, function(d) d[1] == 1 && all(d[-1] == 0))))
BDENDO <- data.frame(
  SET      = bdendo$set,
  D        = bdendo$d,
  GALL     = yes_no(bdendo$gall),
  HYP      = yes_no(bdendo$hyp),
  OB       = yes_no(bdendo$ob),
  EST      = yes_no(bdendo$est),
  DUR      = level_code(bdendo$dur, first = 0L),      # levels 0 to 4
  NON      = yes_no(bdendo$non),
  DURATION = bdendo$duration,
  AGE      = bdendo$age,
  CEST     = level_code(bdendo$cest, first = 0L),     # levels 0 to 3
  AGEGRP   = level_code(bdendo$agegrp),               # 1: 55-59 ... 6: 80-84
  AGE3     = level_code(bdendo$age3)                  # 1: <64, 2: 65-74, 3: 75+
)
write_example(BDENDO, "BDENDO.csv")

# bdendo11: the same study in 63 pairs of a case and one control, with the
# two exposures that the guide's exact inference uses.
data(bdendo11, package = "Epi")
BDENDO11 <- data.frame(
  SET  = bdendo11$set,
  CASE = bdendo11$d,
  GALL = yes_no(bdendo11$gall),
  HYP  = yes_no(bdendo11$hyp)
)
BDENDO11 <- BDENDO11[order(BDENDO11$SET, -BDENDO11$CASE), ]
stopifnot(nrow(BDENDO11) == 126, all(BDENDO11$CASE == rep(c(1, 0), 63)))
write_example(BDENDO11, "BDENDO11.csv")

# rats: survival's litter-matched tumour study, 100 litters of three rats,
# one treated and two controls; a rat with a tumour is a case. Sorted by
# litter, cases first, the original order otherwise. Treated males have no
# tumours: the data of the guide's section on thin data.
rats <- survival::rats
order_rats <- order(rats$litter, -rats$status, seq_len(nrow(rats)))
r <- rats[order_rats, ]
RATS <- data.frame(
  LITTER = r$litter,
  TUMOUR = r$status,                    # 1 tumour (case), 0 none (control)
  RX     = r$rx,                        # 1 treated, 0 not
  SEX    = as.integer(r$sex == "m"),    # 1 male, 0 female
  TIME   = r$time                       # weeks to tumour or censoring
)
write_example(RATS, "RATS.csv")
