#!/usr/bin/env bash
# The distance module's part of the benchmark suite (run by bench/run.sh after the build, or
# alone once build/ is built). For 5000 x 5000 and 20000 x 2000 points in 2-D and 3-D it times
#   - the kernels alone (build/bench/distmat_bench) against scipy's cdist on the same points,
#   - spanweave through Octave against the vectorised expression and the host's floor,
# and prints the suite's ROW lines. The points are written once, with a fixed seed, to a file
# that all three programs read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=5             # timed runs after one warm-up, in Octave
expression_runs=3  # the vectorised expression takes seconds
rounds=2           # the kernels and cdist run in turns, kernel_runs each turn
kernel_runs=3
python=/usr/bin/python3  # the Debian interpreter, which sees python3-scipy
shapes=("5000 5000" "20000 2000")

bench=$build/bench/distmat_bench
[ -x "$bench" ] || { echo "spanweave: $bench is missing; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A t  # t[n m what] = median ms; the kernels' and cdist's times gather in all[] first
declare -A all
have_cdist=1
for shape in "${shapes[@]}"; do
  read -r n m <<<"$shape"
  points=$work/points_${n}_$m.f64
  "$bench" points "$points" "$n" "$m"
  for dim in 2 3; do
    echo "spanweave: kernels and cdist ${dim}-D $n x $m" >&2
    # Turns, so that a burst of load elsewhere on the machine falls on both sides.
    for ((round = 0; round < rounds; ++round)); do
      while read -r what times; do all["$n $m $what$dim"]+=" $times"; done \
        < <("$bench" time "$points" "$n" "$m" "$dim" "$kernel_runs")
      if ((have_cdist)) && [ -x "$python" ] && out=$("$python" "$root/bench/spanweave_cdist.py" \
          "$points" "$n" "$m" "$dim" "$kernel_runs"); then
        read -r what times <<<"$out"
        all["$n $m $what$dim"]+=" $times"
      elif ((have_cdist)); then
        have_cdist=0
        echo "spanweave: scipy's cdist not available ($python with python3-scipy)" >&2
      fi
    done
  done
done
for k in "${!all[@]}"; do
  t[$k]=$(tr ' ' '\n' <<<"${all[$k]}" | sort -g | awk 'NF { v[++n] = $1 }
    END { printf "%.4g", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }')
done

echo "spanweave: Octave" >&2
eval_args=""
for shape in "${shapes[@]}"; do
  read -r n m <<<"$shape"
  eval_args+="spanweave_bench ('$work/points_${n}_$m.f64', $n, $m, $runs, $expression_runs); "
done
while read -r n m what ms; do t["$n $m $what"]=$ms; done < <(
  octave-cli --no-gui --norc --quiet --path "$build/mex" --path "$build/bench/mex" \
    --path "$root/bench" --eval "$eval_args" 2> >(grep -v "ignoring const execution_exception" >&2))

# row FIGURE VALUE UNIT FLOOR FLOOR-VALUE TARGET: ratio VALUE / FLOOR-VALUE; TARGET is "<= x" or
# "-"; a missing value or floor gives "-".
row() {
  awk -v fig="$1" -v v="$2" -v unit="$3" -v floor="$4" -v fv="$5" -v target="$6" 'BEGIN {
    ratio = "-"; verdict = "-"
    if (v != "" && fv != "" && fv + 0 > 0) {
      ratio = sprintf("%.3g", v / fv)
      if (target ~ /^<= /) verdict = (v / fv <= substr(target, 4) + 0) ? "met" : "MISSED"
    }
    if (v == "") v = "-"
    if (fv == "") fv = "-"
    printf "ROW\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", fig, v, unit, floor, fv, ratio, target, verdict
  }'
}

for shape in "${shapes[@]}"; do
  read -r n m <<<"$shape"
  for dim in 2 3; do
    k="$n $m"
    case="${dim}-D $n x $m"
    row "spanweave kernel $case, fresh output as numpy's (C++)" "${t[$k fresh_numpy$dim]:-}" ms \
      "scipy cdist" "${t[$k cdist$dim]:-}" "<= 1"
    row "spanweave kernel $case, fresh output, plain malloc (C++)" "${t[$k fresh_plain$dim]:-}" \
      ms "scipy cdist" "${t[$k cdist$dim]:-}" "-"
    row "spanweave kernel $case, reused output (C++)" "${t[$k reused$dim]:-}" ms \
      "fill reused output" "${t[$k fill$dim]:-}" "-"
    row "spanweave $case (Octave)" "${t[$k module$dim]:-}" ms "vectorised expression" \
      "${t[$k expression$dim]:-}" "<= 0.333"
    row "spanweave $case (Octave)" "${t[$k module$dim]:-}" ms "host_floor double" \
      "${t[$k host]:-}" "<= 1.25"
  done
done
