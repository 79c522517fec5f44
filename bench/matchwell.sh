#!/usr/bin/env bash
# matchwell, called from Octave as users call it, against scipy's sparse assignment solver
# (min_weight_full_bipartite_matching) on the same problems in the same run: random sparse
# problems of 1000, 5000 and 20000 rows with 10 and 100 entries per row (the diagonal among
# them), integer costs 1 to 1000, and a dense 2000 x 2000 problem. Each problem is written once
# by lap_bench; both sides read it, then time only the solver call. Both must find the same
# least total cost. Prints ROW lines (see bench/run.sh); details go to standard error.
# Expects a build in $BUILD_DIR (default build/); without python3-scipy the floor reads "-".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${MATCHWELL_RUNS:-15}         # small problems
big_runs=${MATCHWELL_BIG_RUNS:-7}  # problems of more than a million entries
python=${MATCHWELL_PYTHON:-/usr/bin/python3}  # the Debian interpreter, which sees python3-scipy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/lap_bench" "$work" 3 >"$work/names"
mapfile -t names <"$work/names"
cells=$(printf "'%s'," "${names[@]}")

# scipy runs in two turns, before and after Octave, and its median comes from both, so that a
# burst of load elsewhere on the machine falls on both sides.
have_scipy=0
if [ -x "$python" ] && "$python" -c "import scipy.sparse.csgraph" 2>/dev/null; then
  have_scipy=1
else
  echo "matchwell: python3-scipy is not installed ($python); no floor" >&2
fi
: >"$work/scipy"
scipy_turn() {
  if ((have_scipy)); then
    "$python" "$root/bench/matchwell_scipy.py" "$work" $(((runs + 1) / 2)) \
      $(((big_runs + 1) / 2)) "${names[@]}" >>"$work/scipy" || true
  fi
}

scipy_turn
octave-cli --no-gui --norc --quiet --path "$build/mex" --path "$root/bench" \
  --eval "matchwell_bench ('$work', {${cells%,}}, $runs, $big_runs)" >"$work/matchwell" \
  2> >(grep -v "^error: ignoring const execution_exception" >&2) || true
scipy_turn

awk -F'\t' -v OFS='\t' '
  function median(list,    v, n, i, j, x) {
    n = split(list, v, " ")
    for (i = 2; i <= n; ++i) {  # insertion sort: a few dozen values
      x = v[i] + 0
      for (j = i - 1; j >= 1 && v[j] + 0 > x; --j) v[j + 1] = v[j]
      v[j + 1] = x
    }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  FILENAME == ARGV[1] {
    # A total that differs between the turns is kept as NaN, which never matches.
    if (!($1 in scipyTotal)) scipyTotal[$1] = $2
    else if (scipyTotal[$1] != $2) scipyTotal[$1] = "NaN"
    for (i = 3; i <= NF; ++i) scipyTimes[$1] = scipyTimes[$1] " " $i
    next
  }
  FNR == 1 { for (name in scipyTimes) scipyMs[name] = sprintf("%.6g", median(scipyTimes[name])) }
  {
    name = $1; ms = $2; total = $3
    split(name, part, /[nk_]+/)
    figure = part[2] == part[3] ? sprintf("matchwell %sx%s dense (Octave)", part[2], part[2]) \
                                : sprintf("matchwell n=%s, %s/row (Octave)", part[2], part[3])
    if (ms == "NaN") { print "ROW", figure, "-", "ms", "scipy", "-", "-", "< 1", "MISSED"; next }
    if (!(name in scipyMs)) {
      print "ROW", figure, ms, "ms", "scipy", "-", "-", "< 1", "-"; next
    }
    # A speed bought with a wrong result is no speed: a total that differs misses both rows.
    same = total == scipyTotal[name] && total != "NaN"
    ratio = ms / scipyMs[name]
    verdict = ratio < 1 && same ? "met" : "MISSED"
    print "ROW", figure, ms, "ms", "scipy", scipyMs[name], sprintf("%.3g", ratio), "< 1", verdict
    if (!same) {
      printf "matchwell: WARNING: %s: total cost %s, scipy %s\n", name, total, scipyTotal[name] > "/dev/stderr"
      print "ROW", figure " total cost", total, "cost", "scipy", scipyTotal[name], "-", "same", "MISSED"
    } else {
      printf "matchwell: %s: total cost %s, as scipy\n", name, total > "/dev/stderr"
    }
  }' "$work/scipy" "$work/matchwell"
