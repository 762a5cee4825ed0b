#!/usr/bin/env bash
# Firth's penalised fit against the plain fit, in-process (bench_firth), on
# the studies of bench/extended_speed.sh: 50,000 matched pairs (one binary
# and one continuous term) and 300 risk sets of 40 records with 8 cases
# (three terms, beyond the enumeration); and against brglm2's bias-reduced
# logistic fit of the 50,000 pairs' differences without intercept (the same
# estimates), timed inside R, when Rscript with brglm2 is present. One run
# of each; prints the times and the ratios.
#
# usage: bench/firth_speed.sh BUILD_DIR   (a -DPELLUCIDA_BENCH=ON build with bench_firth)
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The data of bench/extended_speed.sh.
"$source_dir/bench/make_studies.sh" "$work"

PELLUCIDA_BENCH_DATA="$work" "$build/bench_firth" --benchmark_format=json 2>/dev/null >"$work/bench.json"
read -r plainPairs firthPairs plainRisk firthRisk < <(python3 -c '
import json, sys
scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}
t = {b["name"]: b["cpu_time"] * scale[b["time_unit"]] for b in json.load(open(sys.argv[1]))["benchmarks"]}
print(t["BM_PlainFitOfPairs"], t["BM_FirthFitOfPairs"], t["BM_PlainFitOfRiskSets"], t["BM_FirthFitOfRiskSets"])' "$work/bench.json")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-46s %12s %12s %8s\n' "measure (CPU seconds, one run)" "Firth" "other" "ratio"
printf '%-46s %12.4f %12.4f %8s\n' "50,000 pairs: Firth / plain fit" "$firthPairs" "$plainPairs" "$(ratio "$firthPairs" "$plainPairs")"
printf '%-46s %12.4f %12.4f %8s\n' "300 sets of 40 (8 cases): Firth / plain fit" "$firthRisk" "$plainRisk" "$(ratio "$firthRisk" "$plainRisk")"

if command -v Rscript >/dev/null && Rscript -e 'quit(status = !requireNamespace("brglm2", quietly = TRUE))' 2>/dev/null; then
  brglm=$(Rscript -e '
d <- read.csv(commandArgs(TRUE)[1])
cases <- d[d$CASE == 1, ]; controls <- d[d$CASE == 0, ]
diffs <- data.frame(D1 = cases$X1 - controls$X1, D2 = cases$X2 - controls$X2, Y = 1)
t <- system.time(glm(Y ~ D1 + D2 - 1, family = binomial("logit"), data = diffs,
                     method = brglm2::brglmFit, type = "AS_mean"))
cat(t[["user.self"]] + t[["sys.self"]])' "$work/PAIRS.csv")
  printf '%-46s %12.4f %12.4f %8s\n' "50,000 pairs: Firth / brglm2 on differences" "$firthPairs" "$brglm" \
    "$(ratio "$firthPairs" "$brglm")"
else
  echo "brglm2 is not there: no comparison with R"
fi
