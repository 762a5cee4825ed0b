#!/usr/bin/env bash
# One ESTIMATE of 123 strata of 10 records (5 cases) and 3 terms, per fit:
# this build against the build of commit 6ecd889 (the set visit before it
# was made lean) and against R's exact conditional fit when Rscript with
# the survival package is present, side by side in one run. Each program
# runs a batch of one ESTIMATE and a batch of many; the difference, divided
# by the extra fits, takes start-up and reading the commands out. Times are
# CPU times (user + system), the minimum of several runs taken in turn, so
# that other work on the machine disturbs them little. The two builds must
# print the same bytes; a difference fails the run.
#
# usage: bench/estimate_speed.sh BUILD_DIR   (with pellucida and csv2sys built there)
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
baseline=6ecd889
fits=200
runs=${BENCH_RUNS:-7}

# The baseline is built once from the commit's own files (git archive, so
# that no worktree is registered and nothing of this checkout is touched)
# and kept beside this build; a fixed commit never moves, unlike a branch.
baseline_dir="$build/baseline-$baseline"
baseline_program="$baseline_dir/build/pellucida"
if [ ! -x "$baseline_program" ]; then
  if git -C "$source_dir" cat-file -e "$baseline^{commit}" 2>/dev/null; then
    rm -rf "$baseline_dir"
    mkdir -p "$baseline_dir/source"
    git -C "$source_dir" archive "$baseline" | tar -x -C "$baseline_dir/source"
    cmake -S "$baseline_dir/source" -B "$baseline_dir/build" -DCMAKE_BUILD_TYPE=Release -DPELLUCIDA_TESTS=OFF >/dev/null
    cmake --build "$baseline_dir/build" -j "$(nproc 2>/dev/null || echo 2)" --target pellucida >/dev/null
  else
    echo "commit $baseline is not in this checkout: no comparison with it" >&2
    baseline_program=""
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/bench/data/SETS123.csv" "$work/"
"$build/csv2sys" "$work/SETS123.csv" "$work/SETS123.SYS" >/dev/null
batch() {  # batch COUNT NAME: the commands of COUNT fits, results to NAME.DAT
  {
    echo "USE SETS123"
    echo "MODEL CASE = CONSTANT + X1 + X2 + X3"
    echo "STRATUM STRATUM"
    echo "OUTPUT $2"
    for _ in $(seq "$1"); do echo "ESTIMATE"; done
    echo "QUIT"
  } >"$work/$2.CMD"
}
batch 1 ONE
batch "$fits" MANY

# CPU seconds of one run of PROGRAM on batch NAME, its results kept as NAME-TAG.DAT.
cpu_seconds() {  # cpu_seconds PROGRAM NAME TAG
  local TIMEFORMAT='%3U %3S' times
  rm -f "$work/$2.DAT"
  times=$( { time (cd "$work" && "$1" <"$2.CMD" >/dev/null); } 2>&1 )
  mv "$work/$2.DAT" "$work/$2-$3.DAT"
  awk '{ printf "%.3f", $1 + $2 }' <<<"$times"
}

declare -A best
programs=(new)
[ -n "$baseline_program" ] && programs+=(old)
for _ in $(seq "$runs"); do
  for tag in "${programs[@]}"; do
    program="$build/pellucida"
    [ "$tag" = old ] && program="$baseline_program"
    for name in ONE MANY; do
      t=$(cpu_seconds "$program" "$name" "$tag")
      key="$tag-$name"
      if [ -z "${best[$key]:-}" ] || awk -v a="$t" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then
        best[$key]=$t
      fi
    done
  done
done
per_fit() { awk -v many="${best[$1-MANY]}" -v one="${best[$1-ONE]}" -v n="$fits" 'BEGIN { printf "%.3f", (many - one) / (n - 1) * 1000 }'; }
new_ms=$(per_fit new)

r_ms=""
if command -v Rscript >/dev/null && Rscript -e 'library(survival)' >/dev/null 2>&1; then
  r_ms=$(cd "$work" && Rscript -e '
    suppressMessages(library(survival))
    data <- read.csv("SETS123.csv")
    fit <- function() clogit(CASE ~ X1 + X2 + X3 + strata(STRATUM), data = data, method = "exact")
    invisible(fit())
    best <- Inf
    for (run in 1:7) {
      times <- system.time(for (i in 1:10) fit())
      best <- min(best, (times[["user.self"]] + times[["sys.self"]]) / 10)
    }
    cat(sprintf("%.3f", best * 1000))')
fi

echo
echo "One ESTIMATE of 123 strata of 10 records (5 cases), 3 terms, per fit"
echo "(CPU time, the least of $runs runs of $fits fits less one fit)"
printf "  %-26s %9s ms\n" "this build" "$new_ms"
if [ -n "$baseline_program" ]; then
  old_ms=$(per_fit old)
  printf "  %-26s %9s ms   this build is %s times as fast\n" "commit $baseline" "$old_ms" \
    "$(awk -v a="$old_ms" -v b="$new_ms" 'BEGIN { printf "%.2f", a / b }')"
fi
if [ -n "$r_ms" ]; then
  printf "  %-26s %9s ms   this build is %s times as fast\n" "R clogit(method = \"exact\")" "$r_ms" \
    "$(awk -v a="$r_ms" -v b="$new_ms" 'BEGIN { printf "%.2f", a / b }')"
else
  echo "  (no Rscript with the survival package: no comparison with R)"
fi
if [ -n "$baseline_program" ]; then
  for name in ONE MANY; do
    if ! cmp -s "$work/$name-new.DAT" "$work/$name-old.DAT"; then
      echo "  the printed results differ from those of commit $baseline ($name.DAT)" >&2
      exit 1
    fi
  done
  echo "  printed results: the same bytes as commit $baseline"
fi
