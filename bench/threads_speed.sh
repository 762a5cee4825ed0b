#!/usr/bin/env bash
# The whole process under --extended (start, reading the .SYS file, the
# data summary, the fit, the report) with one thread and with all the
# processors the process may use, their ratio, and R's exact conditional
# fit alone, in-process, on the same data:
#   (a) 500,000 matched pairs (1,000,000 records), one binary and one
#       continuous term;
#   (b) 10,000 risk sets of 40 records with 8 cases, five continuous terms.
# The two runs of the program must print the same bytes after the banner
# (which follows the clock); the script fails when they do not.
#
# The data sets are made here from a fixed seed (awk), never kept. Times are
# elapsed (wall-clock) seconds, since threads shorten that and not the CPU
# time, the minimum of BENCH_RUNS runs (default 7: a run takes about a tenth
# of a second); on a machine shared with other work they are noisy. R's
# are those of clogit(method = "exact") alone, measured inside R; a fit of
# R that takes more than R_SECONDS (default 300) is stopped and timed
# instead on the first 1,000 sets (the table says so). R is asked only when Rscript with the survival package
# is present.
#
# usage: bench/threads_speed.sh BUILD_DIR   (with pellucida and csv2sys built there)
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-7}
r_limit=${R_SECONDS:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)

# (a) The pairs of bench/extended_speed.sh (one binary, one continuous
# term), ten times as many.
sed -n '/^awk -v seed=20240615/,/PAIRS.csv"$/p' "$source_dir/bench/extended_speed.sh" |
  sed 's/-v pairs=50000/-v pairs=500000/' >"$work/pairs.sh"
work="$work" bash "$work/pairs.sh"

# (b) X1..X5 continuous; the 8 cases drawn without replacement with weights
# exp(0.5 X1 - 0.3 X2 + 0.2 X3 + 0.1 X4 - 0.4 X5), as the records of the 8
# smallest -log(U) / weight.
awk -v seed=20261214 'BEGIN {
  srand(seed); print "STRATUM,CASE,X1,X2,X3,X4,X5"
  split("0.5 -0.3 0.2 0.1 -0.4", beta, " ")
  for (s = 1; s <= 10000; ++s) {
    for (r = 1; r <= 40; ++r) {
      eta = 0
      for (j = 1; j <= 5; ++j) {
        u = rand(); v = rand(); if (u < 1e-12) u = 1e-12
        x[r, j] = sprintf("%.3f", sqrt(-2 * log(u)) * cos(6.283185307179586 * v))
        eta += beta[j] * x[r, j]
      }
      u = rand(); if (u < 1e-300) u = 1e-300
      key[r] = -log(u) / exp(eta); chosen[r] = 0
    }
    # The 8 smallest keys: a draw without replacement by the weights.
    for (c = 1; c <= 8; ++c) {
      best = 0
      for (r = 1; r <= 40; ++r) if (!chosen[r] && (best == 0 || key[r] < key[best])) best = r
      chosen[best] = 1
    }
    for (pass = 1; pass >= 0; --pass)
      for (r = 1; r <= 40; ++r) if (chosen[r] == pass)
        printf "%d,%d,%s,%s,%s,%s,%s\n", s, pass, x[r, 1], x[r, 2], x[r, 3], x[r, 4], x[r, 5]
  }
}' >"$work/SETS.csv"

"$build/csv2sys" "$work/PAIRS.csv" "$work/PAIRS.SYS" >/dev/null
"$build/csv2sys" "$work/SETS.csv" "$work/SETS.SYS" >/dev/null
printf 'USE PAIRS\nMODEL CASE = CONSTANT + X1 + X2\nSTRATUM STRATUM\nESTIMATE\nQUIT\n' >"$work/pairs.txt"
printf 'USE SETS\nMODEL CASE = CONSTANT + X1 + X2 + X3 + X4 + X5\nSTRATUM STRATUM\nESTIMATE\nQUIT\n' >"$work/sets.txt"

# Elapsed seconds of the whole process with THREADS threads, the best of
# $runs; its screen kept beside the typed lines.
program_seconds() {  # program_seconds TYPED THREADS
  local best="" t TIMEFORMAT='%3R'
  for _ in $(seq "$runs"); do
    t=$( { time (cd "$work" && "$build/pellucida" --extended --threads "$2" <"$1" >"$1.$2.screen"); } 2>&1 )
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  grep -q "Dependent Variable" "$work/$1.$2.screen" || { echo "the program did not report on $1" >&2; exit 1; }
  echo "$best"
}

# Elapsed seconds of R's exact fit alone, the best of $runs, in one R
# process stopped after LIMIT seconds; only the first SETS sets when SETS
# is not 0.
r_fit() {  # r_fit CSV TERMS SETS LIMIT
  timeout "$4" Rscript - "$work/$1" "$2" "$runs" "$3" <<'EOF' 2>/dev/null
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(survival))
data <- read.csv(args[1])
sets <- as.integer(args[4])
if (sets > 0) data <- data[data$STRATUM <= sets, ]
formula <- as.formula(paste("CASE ~", args[2], "+ strata(STRATUM)"))
best <- Inf
for (k in seq_len(as.integer(args[3]))) {
  times <- system.time(clogit(formula, data = data, method = "exact"))
  best <- min(best, times[["elapsed"]])
}
cat(sprintf("%.3f\n", best))
EOF
}
# "-" without R; a note when only the first 1,000 sets could be fitted.
r_seconds() {  # r_seconds CSV TERMS
  command -v Rscript >/dev/null 2>&1 || { echo "-"; return; }
  Rscript -e 'suppressMessages(library(survival))' >/dev/null 2>&1 || { echo "-"; return; }
  local t
  if t=$(r_fit "$1" "$2" 0 $((r_limit * runs))); then
    echo "$t"
  else
    echo "$(r_fit "$1" "$2" 1000 $((r_limit * runs))) (1,000 sets)"
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b <= 0) print "-"; else printf "%.2f", a / b }'; }

pairs_one=$(program_seconds pairs.txt 1)
pairs_all=$(program_seconds pairs.txt "$all")
sets_one=$(program_seconds sets.txt 1)
sets_all=$(program_seconds sets.txt "$all")
# From the limitations on: the banner above them follows the clock's
# seconds.
after_banner() { sed -n '/^    Limitations:/,$p' "$1"; }
for t in pairs sets; do
  if ! diff <(after_banner "$work/$t.txt.1.screen") <(after_banner "$work/$t.txt.$all.screen") >"$work/$t.diff"; then
    echo "$t: 1 and $all threads printed different screens:" >&2
    head -20 "$work/$t.diff" >&2
    exit 1
  fi
done
pairs_r=$(r_seconds PAIRS.csv "X1 + X2")
sets_r=$(r_seconds SETS.csv "X1 + X2 + X3 + X4 + X5")

echo
echo "Threads beyond the fixed limits (pellucida --extended, whole process, elapsed s; R: clogit exact, fit alone)"
printf '%-44s %10s %10s %8s %22s\n' "data" "1 thread" "$all threads" "ratio" "R fit (s)"
printf '%-44s %10s %10s %8s %22s\n' "(a) 500,000 pairs, 2 terms" "$pairs_one" "$pairs_all" \
  "$(ratio "$pairs_one" "$pairs_all")" "$pairs_r"
printf '%-44s %10s %10s %8s %22s\n' "(b) 10,000 sets of 40 with 8 cases, 5 terms" "$sets_one" "$sets_all" \
  "$(ratio "$sets_one" "$sets_all")" "$sets_r"
echo "The screens of 1 and $all threads are the same bytes after the banner."
