#!/usr/bin/env bash
# Two builds side by side, in one sitting: the likelihood benchmarks of
# bench_estimation and whole ESTIMATE runs (the fixed limits' 123 strata of
# 10, 200 fits in one batch; and under --extended 50,000 pairs and 300 sets
# of 40), each measured in turn, BEFORE then AFTER, for RUNS rounds. Prints
# the median CPU time (user + system) of each and the ratio AFTER / BEFORE,
# and fails when the two builds print different bytes. The data are made
# as bench/extended_speed.sh makes them, from fixed seeds.
#
# usage: bench/compare_builds.sh BEFORE_BUILD AFTER_BUILD [RUNS]
#   (each a build folder with pellucida, csv2sys and bench_estimation)
set -euo pipefail
before=$(cd "${1:?usage: $0 BEFORE_BUILD AFTER_BUILD [RUNS]}" && pwd)
after=$(cd "${2:?usage: $0 BEFORE_BUILD AFTER_BUILD [RUNS]}" && pwd)
runs=${3:-5}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The data of bench/extended_speed.sh.
"$source_dir/bench/make_studies.sh" "$work"
cp "$source_dir/bench/data/SETS123.csv" "$work/"
for name in PAIRS RISKSETS SETS123; do "$after/csv2sys" "$work/$name.csv" "$work/$name.SYS" >/dev/null; done
printf 'USE PAIRS\nMODEL CASE = CONSTANT + X1 + X2\nSTRATUM STRATUM\nESTIMATE\nLR\nQUIT\n' >"$work/pairs.txt"
printf 'USE RISKSETS\nMODEL CASE = CONSTANT + X1 + X2 + X3\nSTRATUM STRATUM\nESTIMATE\nLR\nQUIT\n' >"$work/risksets.txt"
{
  echo "USE SETS123"; echo "MODEL CASE = CONSTANT + X1 + X2 + X3"; echo "STRATUM STRATUM"
  for _ in $(seq 200); do echo "ESTIMATE"; done
  echo "QUIT"
} >"$work/sets123.txt"

# cpu TAG PROGRAM-AND-ARGUMENTS...: one run's CPU seconds, appended to TAG's list.
declare -A times
cpu() {
  local tag=$1 TIMEFORMAT='%3U %3S' t
  shift
  t=$( { time "$@" >"$work/$tag.out" 2>/dev/null; } 2>&1 )
  times[$tag]+="$(awk '{ printf "%.3f", $1 + $2 }' <<<"$t") "
}
whole() {  # whole BUILD TYPED [OPTION]
  (cd "$work" && "$1/pellucida" ${3:-} <"$work/$2")
}
for round in $(seq "$runs"); do
  for side in before after; do
    build=$before; [ "$side" = after ] && build=$after
    cpu "$side-sets123" whole "$build" sets123.txt
    cpu "$side-pairs" whole "$build" pairs.txt --extended
    cpu "$side-risksets" whole "$build" risksets.txt --extended
    "$build/bench_estimation" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
scale = {"ms": 1e3, "us": 1.0, "ns": 1e-3, "s": 1e6}
for b in json.load(sys.stdin)["benchmarks"]:
    print(b["name"], b["cpu_time"] * scale[b["time_unit"]])' >"$work/$side-micro.$round"
    while read -r name micro; do times[$side-$name]+="$micro "; done <"$work/$side-micro.$round"
  done
  for name in sets123 pairs risksets; do
    # From the first prompt on: the banner shows the time of day, and now and then more.
    cmp -s <(sed -n '/>/,$p' "$work/before-$name.out") <(sed -n '/>/,$p' "$work/after-$name.out") ||
      { echo "the two builds print different bytes for $name" >&2; exit 1; }
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
printf '%-44s %14s %14s %8s\n' "measure (median of $runs)" "before" "after" "ratio"
for key in $(printf '%s\n' "${!times[@]}" | sed -n 's/^before-//p' | sort); do
  b=$(median <<<"${times[before-$key]}")
  a=$(median <<<"${times[after-$key]:-}")
  unit="s (CPU)"; case $key in BM_*) unit="us (CPU)";; esac
  printf '%-44s %14s %14s %8s\n' "$key [$unit]" "$b" "$a" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')"
done
