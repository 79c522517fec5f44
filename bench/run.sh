#!/usr/bin/env bash
# Builds, then runs every part of the benchmark suite and prints one table. Each part prints
# its figures as tab-separated lines "ROW figure median unit floor floor-value ratio target
# verdict" on standard output (progress goes to standard error); a figure is only ever read
# against a floor measured in the same run, so the ratios hold on a noisy machine.
# Never fails on a figure: the exit status only tells whether the parts ran.
# --large adds the matchwell part's problems of a million rows (about 40 minutes more).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--large" ]; then
  export MATCHWELL_LARGE=1
elif [ $# -gt 0 ]; then
  echo "usage: bash bench/run.sh [--large]" >&2
  exit 2
fi
export BUILD_DIR=${BUILD_DIR:-$root/build}
# scipy gives the matchwell and spanweave parts their floors; without it they print none.
bash "$root/scripts/setup.sh" python3-scipy >&2 ||
  echo "bench: python3-scipy could not be installed; no scipy floors" >&2
# h5py with the Blosc filter gives the storage part its HDF5 peer; without it there is none.
bash "$root/scripts/setup.sh" python3-h5py python3-hdf5plugin hdf5-filter-plugin-blosc-serial >&2 ||
  echo "bench: h5py or the Blosc filter could not be installed; no HDF5 peer" >&2
bash "$root/scripts/build.sh" >&2
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for part in storage zeros matchwell spanweave; do
  script="$root/bench/$part.sh"
  [ -x "$script" ] || continue
  echo "bench: $part" >&2
  "$script" | grep $'^ROW\t' >>"$rows"
done
awk -F'\t' '
  { for (i = 2; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    split("figure median unit floor floor-value ratio target verdict", head, " ")
    for (i = 2; i <= 9; ++i) if (length(head[i - 1]) > w[i]) w[i] = length(head[i - 1])
    line = ""
    for (i = 2; i <= 9; ++i) line = line sprintf("%-*s  ", w[i], head[i - 1])
    print line
    for (r = 1; r <= NR; ++r) {
      line = ""
      for (i = 2; i <= 9; ++i) line = line sprintf("%-*s  ", w[i], cell[r, i])
      print line
    }
  }' "$rows"
