"""scipy's cdist (euclidean) on the points of the spanweave benchmark.

Usage: /usr/bin/python3 spanweave_cdist.py FILE N M DIM RUNS
Prints "cdist" and the times in ms of RUNS calls after one warm-up; exits 3 when scipy is
missing. The points are passed as the C-ordered N x DIM and M x DIM arrays cdist wants; each call
allocates its result, which is dropped outside the timed region (as the C++ kernel's fresh output
is).
"""
import sys
import time

import numpy as np

try:
    from scipy.spatial.distance import cdist
except ImportError:
    sys.exit(3)

path, n, m, dim, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
points = np.fromfile(path, dtype=np.float64)
first = np.ascontiguousarray(points[:3 * n].reshape(3, n)[:dim].T)
second = np.ascontiguousarray(points[3 * n:].reshape(3, m)[:dim].T)
times = []
for r in range(runs + 1):  # run 0 warms up
    start = time.perf_counter()
    d = cdist(first, second)
    stop = time.perf_counter()
    if r > 0:
        times.append((stop - start) * 1e3)
    del d
print("cdist " + " ".join("%.4g" % t for t in times))
