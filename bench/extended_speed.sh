#!/usr/bin/env bash
# Studies beyond the fixed limits under --extended, the whole process (start,
# reading the .SYS file twice, the data summary, the fit, the report) against
# R's exact conditional fit alone, in-process, on the same data, side by side
# in one run and as ratios:
#   - 50,000 matched pairs, one binary and one continuous term;
#   - 300 risk sets of 40 records with 8 cases, three terms;
# and the peak heap of the 50,000-pair run (valgrind's massif) against three
# times the size of its analysis rows plus what the process holds before
# ESTIMATE (the file buffer and the program's fixed tables), measured the
# same way.
#
# The data sets are made here from a fixed seed (awk), never kept. Times are
# CPU seconds (user + system), the minimum of several runs, so that other
# work on a shared machine disturbs them little; R's are those of its fit
# alone, measured the same way inside R. R is asked only when Rscript with
# the survival package is present.
#
# usage: bench/extended_speed.sh BUILD_DIR   (with pellucida and csv2sys built there)
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
runs=${BENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 50,000 pairs: STRATUM, CASE, X1 (binary), X2 (continuous); the case of
# each pair drawn with weights exp(0.9 X1 + 0.03 X2).
awk -v seed=20240615 -v pairs=50000 'BEGIN {
  srand(seed); print "STRATUM,CASE,X1,X2"
  for (s = 1; s <= pairs; ++s) {
    for (r = 1; r <= 2; ++r) {
      x1[r] = rand() < 0.35 ? 1 : 0
      u = rand(); v = rand(); if (u < 1e-12) u = 1e-12
      x2[r] = sprintf("%.2f", 50 + 10 * sqrt(-2 * log(u)) * cos(6.283185307179586 * v))
      w[r] = exp(0.9 * x1[r] + 0.03 * x2[r])
    }
    first = rand() < w[1] / (w[1] + w[2]) ? 1 : 2
    second = 3 - first
    printf "%d,1,%d,%s\n%d,0,%d,%s\n", s, x1[first], x2[first], s, x1[second], x2[second]
  }
}' >"$work/PAIRS.csv"

# 300 risk sets of 40 with 8 cases: X1 continuous, X2 binary, X3 a count of
# 0 to 6; the cases drawn one by one with weights exp(0.6 X1 - 0.4 X2 + 0.15 X3).
awk -v seed=20240616 'BEGIN {
  srand(seed); print "STRATUM,CASE,X1,X2,X3"
  for (s = 1; s <= 300; ++s) {
    total = 0
    for (r = 1; r <= 40; ++r) {
      u = rand(); v = rand(); if (u < 1e-12) u = 1e-12
      x1[r] = sprintf("%.3f", sqrt(-2 * log(u)) * cos(6.283185307179586 * v))
      x2[r] = rand() < 0.5 ? 1 : 0
      x3[r] = int(rand() * 7)
      w[r] = exp(0.6 * x1[r] - 0.4 * x2[r] + 0.15 * x3[r]); chosen[r] = 0
    }
    for (c = 1; c <= 8; ++c) {
      total = 0
      for (r = 1; r <= 40; ++r) if (!chosen[r]) total += w[r]
      pick = rand() * total
      for (r = 1; r <= 40; ++r) if (!chosen[r]) { pick -= w[r]; if (pick <= 0) break }
      if (r > 40) for (r = 40; chosen[r]; --r) {}
      chosen[r] = 1
    }
    for (r = 1; r <= 40; ++r) if (chosen[r]) printf "%d,1,%s,%d,%d\n", s, x1[r], x2[r], x3[r]
    for (r = 1; r <= 40; ++r) if (!chosen[r]) printf "%d,0,%s,%d,%d\n", s, x1[r], x2[r], x3[r]
  }
}' >"$work/RISKSETS.csv"

"$build/csv2sys" "$work/PAIRS.csv" "$work/PAIRS.SYS" >/dev/null
"$build/csv2sys" "$work/RISKSETS.csv" "$work/RISKSETS.SYS" >/dev/null
printf 'USE PAIRS\nMODEL CASE = CONSTANT + X1 + X2\nSTRATUM STRATUM\nESTIMATE\nQUIT\n' >"$work/pairs.txt"
printf 'USE RISKSETS\nMODEL CASE = CONSTANT + X1 + X2 + X3\nSTRATUM STRATUM\nESTIMATE\nQUIT\n' >"$work/risksets.txt"
printf 'USE PAIRS\nMODEL CASE = CONSTANT + X1 + X2\nSTRATUM STRATUM\nQUIT\n' >"$work/pairs-open.txt"

# CPU seconds of the whole process, the best of $runs.
program_seconds() {  # program_seconds TYPED
  local best="" t times TIMEFORMAT='%3U %3S'
  for _ in $(seq "$runs"); do
    times=$( { time (cd "$work" && "$build/pellucida" --extended <"$1" >"$1.screen"); } 2>&1 )
    t=$(awk '{ printf "%.3f", $1 + $2 }' <<<"$times")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  grep -q "Dependent Variable" "$work/$1.screen" || { echo "the program did not report on $1" >&2; exit 1; }
  echo "$best"
}

# CPU seconds of R's exact fit alone, the best of $runs, in one R process.
r_seconds() {  # r_seconds CSV TERMS
  command -v Rscript >/dev/null 2>&1 || { echo "-"; return; }
  Rscript -e 'suppressMessages(library(survival))' >/dev/null 2>&1 || { echo "-"; return; }
  Rscript - "$work/$1" "$2" "$runs" <<'EOF' 2>/dev/null || echo "-"
args <- commandArgs(trailingOnly = TRUE)
suppressMessages(library(survival))
data <- read.csv(args[1])
formula <- as.formula(paste("CASE ~", args[2], "+ strata(STRATUM)"))
best <- Inf
for (k in seq_len(as.integer(args[3]))) {
  times <- system.time(clogit(formula, data = data, method = "exact"))
  t <- times[["user.self"]] + times[["sys.self"]]
  best <- min(best, t)
}
cat(sprintf("%.3f\n", best))
EOF
}

ratio() { awk -v r="$1" -v p="$2" 'BEGIN { if (r == "-" || p <= 0) print "-"; else printf "%.1fx", r / p }'; }

pairs_program=$(program_seconds pairs.txt)
pairs_r=$(r_seconds PAIRS.csv "X1 + X2")
risk_program=$(program_seconds risksets.txt)
risk_r=$(r_seconds RISKSETS.csv "X1 + X2 + X3")

echo
echo "Studies beyond the fixed limits (pellucida --extended, whole process; R: clogit exact, fit alone)"
printf '%-40s %14s %12s %10s\n' "data" "pellucida (s)" "R fit (s)" "R / ours"
printf '%-40s %14s %12s %10s\n' "50,000 pairs, 2 terms" "$pairs_program" "$pairs_r" "$(ratio "$pairs_r" "$pairs_program")"
printf '%-40s %14s %12s %10s\n' "300 sets of 40 with 8 cases, 3 terms" "$risk_program" "$risk_r" "$(ratio "$risk_r" "$risk_program")"

# Peak heap, by massif: the 50,000-pair ESTIMATE, and the same session
# without it (the file opened, the program's own tables).
if command -v valgrind >/dev/null 2>&1; then
  peak_of() {  # peak_of TYPED
    (cd "$work" && valgrind --tool=massif --massif-out-file="$1.massif" "$build/pellucida" --extended <"$1" >/dev/null 2>&1)
    grep '^mem_heap_B=' "$work/$1.massif" | cut -d= -f2 | sort -n | tail -1
  }
  peak=$(peak_of pairs.txt)
  before=$(peak_of pairs-open.txt)
  rows=$((100000 * 2 * 8))
  limit=$((3 * rows + before))
  echo
  echo "Peak heap of the 50,000-pair run (massif)"
  printf '%-52s %12s\n' "analysis rows (100,000 records x 2 terms x 8 bytes)" "$rows"
  printf '%-52s %12s\n' "before ESTIMATE (file buffer, fixed tables)" "$before"
  printf '%-52s %12s\n' "peak of the run" "$peak"
  printf '%-52s %12s\n' "limit: 3 x rows + before ESTIMATE" "$limit"
  printf '%-52s %12s\n' "peak over rows, beyond before ESTIMATE" \
    "$(awk -v p="$peak" -v b="$before" -v r="$rows" 'BEGIN { printf "%.2fx", (p - b) / r }')"
  [ "$peak" -le "$limit" ] || { echo "the peak heap is over its limit" >&2; exit 1; }
else
  echo "valgrind is not installed: no peak heap measured"
fi
