#!/usr/bin/env bash
# Writes the studies of bench/extended_speed.sh, PAIRS.csv (50,000 pairs)
# and RISKSETS.csv (300 risk sets of 40 with 8 cases), into FOLDER, by
# running its awk programs, from their fixed seeds.
#
# usage: bench/make_studies.sh FOLDER
set -euo pipefail
work=$(cd "${1:?usage: $0 FOLDER}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
script=$(mktemp)
trap 'rm -f "$script"' EXIT
sed -n '/^awk -v seed=20240615/,/PAIRS.csv"$/p' "$source_dir/bench/extended_speed.sh" >"$script"
sed -n '/^awk -v seed=20240616/,/RISKSETS.csv"$/p' "$source_dir/bench/extended_speed.sh" >>"$script"
work="$work" bash "$script"
