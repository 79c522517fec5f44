#!/usr/bin/env bash
# Zero-region part of the benchmark suite: opens two sparse files in a temporary directory, a
# sound header followed by 1 GiB of zeros and 1 GiB of zeros alone (each must take under 1 s,
# beside reading the same bytes), and counts the system calls of one open of a small closed
# file under strace. Prints "ROW" lines (see bench/run.sh). Run after a build; BUILD_DIR as for
# the build scripts. The files are removed at the end; being sparse, they take no disk space.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mib=${ZEROS_MIB:-1024}
dir=$(mktemp -d "${TMPDIR:-/tmp}/zeros_bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
results=$dir/results
bench=$build/bench/zero_region_bench

echo "zeros: opening files of $mib MiB of zeros" >&2
"$bench" time "$dir" "$mib" 5 >>"$results"

# System calls of one open: those of a run with two opens less those of a run with one, so
# that the program's own start is not counted.
if bash "$root/scripts/setup.sh" strace >&2; then
  "$bench" write "$dir/closed.r4"
  for opens in 1 2; do
    strace -f -c -o "$dir/strace$opens" -e trace=lseek,read,pread64 \
      "$bench" open "$dir/closed.r4" "$opens"
  done
  for call in lseek read pread64; do
    n1=$(awk -v c="$call" '$NF == c { print $(NF - 1) }' "$dir/strace1")
    n2=$(awk -v c="$call" '$NF == c { print $(NF - 1) }' "$dir/strace2")
    echo "syscalls_$call $((${n2:-0} - ${n1:-0}))" >>"$results"
  done
  echo "closed_mb $(stat -c %s "$dir/closed.r4" | awk '{ printf "%.3g", $1 / 1e6 }')" >>"$results"
else
  echo "zeros: strace could not be installed; no system call counts" >&2
fi

cat "$results" >&2
awk '
  { v[$1] = $2 }
  function row(figure, median, unit, floor, value, ratio, target, verdict) {
    printf "ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", figure, median, unit, floor, value, ratio,
           target, verdict
  }
  function num(x) { return sprintf("%.4g", x) }
  # An open against reading the same sparse file; met when it takes under a second.
  function open_row(figure, key) {
    if (!((key "_open_s") in v)) return
    o = v[key "_open_s"]
    r = v[key "_read_s"]
    row(figure, num(o), "s", "read of the file", num(r), r > 0 ? sprintf("%.3f", o / r) : "-",
        "< 1", o < 1 ? "met" : "MISSED")
  }
  END {
    size = v["zero_mib"] == 1024 ? "1 GiB" : v["zero_mib"] " MiB"
    open_row("Open, header then " size " of zeros (C++)", "header_then_zeros")
    open_row("Open, " size " of zeros alone (C++)", "zeros_alone")
    split("lseek read pread64", calls, " ")
    for (i = 1; i <= 3; ++i) {
      k = "syscalls_" calls[i]
      if (k in v) {
        row(calls[i] " calls of one open of a closed " v["closed_mb"] " MB file", v[k], "calls",
            "-", "-", "-", "-", "-")
      }
    }
  }' "$results"
