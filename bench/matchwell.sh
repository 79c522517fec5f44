#!/usr/bin/env bash
# matchwell, called from Octave as users call it, against scipy's sparse assignment solver
# (min_weight_full_bipartite_matching) on the same problems in the same run: random sparse
# problems of 1000, 5000 and 20000 rows with 10 and 100 entries per row (the diagonal among
# them), integer costs 1 to 1000, a dense 2000 x 2000 problem, and 200000 rows of 3 entries (a
# random permutation among them) with real costs in [0.001, 1.001). Each problem is written once
# by lap_bench; both sides read it, then time only the solver call. Both must find the same
# least total cost. Prints ROW lines (see bench/run.sh); details go to standard error.
# Expects a build in $BUILD_DIR (default build/); without python3-scipy the floor reads "-".
# With --large (or MATCHWELL_LARGE=1) it also times the same kind of problems with 3 and 10
# entries per row, integer and real costs, at 200000 and 1000000 rows: each is solved once by
# scipy and once by matchwell, both at the same time, one process each (about 40 minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${MATCHWELL_RUNS:-15}         # small problems
big_runs=${MATCHWELL_BIG_RUNS:-7}  # problems of more than a million entries
budget=${MATCHWELL_BUDGET:-30}     # seconds of timed runs per problem and turn, at least one run
python=${MATCHWELL_PYTHON:-/usr/bin/python3}  # the Debian interpreter, which sees python3-scipy
large=${MATCHWELL_LARGE:-0}
[ "${1:-}" = "--large" ] && large=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/lap_bench" "$work" 3 >"$work/names"
mapfile -t names <"$work/names"
cells=$(printf "'%s'," "${names[@]}")
large_names=()
if ((large)); then
  for n in 200000 1000000; do
    for k in 3 10; do
      for c in int real; do
        [ "n${n}_k${k}_$c" = n200000_k3_real ] || large_names+=("n${n}_k${k}_$c")
      done
    done
  done
  "$build/bench/lap_bench" "$work" 0 "${large_names[@]}" >/dev/null
fi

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
      $(((big_runs + 1) / 2)) "$budget" "${names[@]}" >>"$work/scipy" || true
  fi
}

matchwell_turn() {  # cells runs big_runs budget
  octave-cli --no-gui --norc --quiet --path "$build/mex" --path "$root/bench" \
    --eval "matchwell_bench ('$work', {$1}, $2, $3, $4)" \
    2> >(grep -v "^error: ignoring const execution_exception" >&2) || true
}

scipy_turn
matchwell_turn "${cells%,}" "$runs" "$big_runs" "$budget" >"$work/matchwell"
scipy_turn
if ((large)); then
  # Minutes a call: one call each, scipy and matchwell on the same problem at the same time, so
  # that both meet the same load on the machine.
  for name in "${large_names[@]}"; do
    echo "matchwell: $name, side by side with scipy" >&2
    if ((have_scipy)); then
      "$python" "$root/bench/matchwell_scipy.py" "$work" 1 1 0 "$name" >>"$work/scipy" || true &
    fi
    matchwell_turn "'$name'" 1 1 0 >>"$work/matchwell"
    wait
  done
fi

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
    split(name, part, "_")  # nN, kK and the family, if any
    n = substr(part[1], 2); k = substr(part[2], 2)
    figure = n == k        ? sprintf("matchwell %sx%s dense (Octave)", n, n) \
           : part[3] != "" ? sprintf("matchwell n=%s, %s/row, %s costs (Octave)", n, k, part[3]) \
                           : sprintf("matchwell n=%s, %s/row (Octave)", n, k)
    if (ms == "NaN") { print "ROW", figure, "-", "ms", "scipy", "-", "-", "< 1", "MISSED"; next }
    if (!(name in scipyMs)) {
      print "ROW", figure, ms, "ms", "scipy", "-", "-", "< 1", "-"; next
    }
    # A speed bought with a wrong result is no speed: a total that differs misses both rows.
    # (Real costs summed in another order may differ in the last digits.)
    gap = total - scipyTotal[name]
    same = total != "NaN" && scipyTotal[name] != "NaN" && \
           (gap < 0 ? -gap : gap) <= 1e-12 * (total < 0 ? -total : total)
    ratio = ms / scipyMs[name]
    verdict = ratio < 1 && same ? "met" : "MISSED"
    print "ROW", figure, ms, "ms", "scipy", scipyMs[name], sprintf("%.3g", ratio), "< 1", verdict
    if (!same) {
      printf "matchwell: WARNING: %s: total cost %s, scipy %s\n", name, total, scipyTotal[name] > "/dev/stderr"
      print "ROW", figure " total cost", total, "cost", "scipy", scipyTotal[name], "-", "same", "MISSED"
    } else {
      printf "matchwell: %s: total cost %s, as scipy (%s)\n", name, total, scipyTotal[name] > "/dev/stderr"
    }
  }' "$work/scipy" "$work/matchwell"
