"""Times scipy's sparse assignment solver on the problem files written by lap_bench, the floor
of the matchwell figures. Prints "name total_cost ms ms ..." per problem, one time per run
(total_cost nan when the result is not a complete assignment). The matrix is built once per
problem; only the solver call is timed, after one warm-up call whose result is checked.
Usage: /usr/bin/python3 matchwell_scipy.py DIR RUNS BIG_RUNS BUDGET NAME...
Problems whose entries number more than a million are timed BIG_RUNS times, those of at most
200000 entries 3 * RUNS times; the runs of one problem stop once they have taken BUDGET seconds
(the fourth argument, default 60). A warm-up call of more than 5 s counts as the first run."""
import os
import sys
import time

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import min_weight_full_bipartite_matching


def read_problem(path):
    with open(path, "rb") as f:
        n = int(np.fromfile(f, "<i4", 1)[0])
        m = int(np.fromfile(f, "<i8", 1)[0])
        row_starts = np.fromfile(f, "<i4", n + 2)
        columns = np.fromfile(f, "<i4", m)
        costs = np.fromfile(f, "<f8", m)
    indptr = row_starts[1:] - row_starts[1]
    entries = slice(row_starts[1], row_starts[-1])
    return csr_matrix((costs[entries], columns[entries] - 1, indptr), shape=(n, n))


def total_cost(matrix, rows, columns):
    n = matrix.shape[0]
    if len(rows) != n or not np.array_equal(np.sort(columns), np.arange(n)):
        return float("nan")
    return float(matrix[rows, columns].sum())


def main():
    directory, runs, big_runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    budget_ms = float(sys.argv[4]) * 1e3
    for name in sys.argv[5:]:
        matrix = read_problem(os.path.join(directory, name + ".lap"))
        repeats = big_runs if matrix.nnz > 1e6 else 3 * runs if matrix.nnz <= 2e5 else runs
        start = time.perf_counter()
        rows, columns = min_weight_full_bipartite_matching(matrix)
        first_ms = (time.perf_counter() - start) * 1e3
        total = total_cost(matrix, rows, columns)
        # A call that long has nothing left to warm up.
        times = [first_ms] if first_ms > 5e3 else []
        while len(times) < repeats and (not times or sum(times) < budget_ms):
            start = time.perf_counter()
            min_weight_full_bipartite_matching(matrix)
            times.append((time.perf_counter() - start) * 1e3)
        print("\t".join([name, f"{total:.17g}"] + [f"{t:.6g}" for t in times]), flush=True)


if __name__ == "__main__":
    main()
