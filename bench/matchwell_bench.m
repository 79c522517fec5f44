% Times matchwell as users call it, on problem files written by lap_bench, and checks each
% result: prints "name median_ms total_cost runs" per problem on standard output (total_cost
% NaN when the result is not a complete assignment or the call fails). A warm-up call comes
% first; it also gives the result that is checked. Run after a build:
%   octave-cli --no-gui --norc --quiet --path build/mex --path bench \
%     --eval "matchwell_bench ('DIR', {'n1000_k10'}, 15)"
% Problems whose entries number more than a million are timed `bigRuns` times (default 5),
% those of at most 200000 entries 3 * `runs` times; the runs of one problem stop once they have
% taken `budget` seconds (default 60), after at least one. A warm-up call of more than 5 s
% counts as the first run.
function matchwell_bench (dir, names, runs, bigRuns, budget)
  if (nargin < 4) bigRuns = 5; end
  if (nargin < 5) budget = 60; end
  for k = 1:numel (names)
    [n, costs, entryColumns, rowStarts] = read_problem (fullfile (dir, [names{k} ".lap"]));
    repeats = runs;
    if (numel (costs) > 1e6) repeats = bigRuns; end
    if (numel (costs) <= 2e5) repeats = 3 * runs; end  % milliseconds each: more runs are cheap
    try
      tic;
      [r, c, u, v] = matchwell (n, [], costs, entryColumns, rowStarts);
      first = toc * 1e3;
      total = total_cost (n, costs, entryColumns, rowStarts, r, c);
      ms = [];
      if (first > 5e3) ms = first; end  % a call that long has nothing left to warm up
      while (numel (ms) < repeats && (isempty (ms) || sum (ms) < budget * 1e3))
        tic;
        [r, c, u, v] = matchwell (n, [], costs, entryColumns, rowStarts);
        ms(end + 1) = toc * 1e3;
      end
      printf ("%s\t%.6g\t%.17g\t%d\n", names{k}, median (ms), total, numel (ms));
    catch err
      fprintf (stderr, "matchwell_bench: %s: %s\n", names{k}, err.message);
      printf ("%s\tNaN\tNaN\t0\n", names{k});
    end
    fflush (stdout);
  end
end

function [n, costs, entryColumns, rowStarts] = read_problem (path)
  f = fopen (path, "r", "ieee-le");
  if (f < 0) error ("cannot open %s", path); end
  n = double (fread (f, 1, "int32=>int32"));
  m = fread (f, 1, "int64=>double");
  rowStarts = fread (f, n + 2, "int32=>int32");
  entryColumns = fread (f, m, "int32=>int32");
  costs = fread (f, m, "double=>double");
  fclose (f);
end

% The sum of the assigned entries' costs, or NaN unless the two assignments are one
% permutation made of stored entries.
function total = total_cost (n, costs, entryColumns, rowStarts, r, c)
  total = NaN;
  columnOfRow = double (r(2:end));
  if (any (columnOfRow < 1 | columnOfRow > n)) return; end
  if (! isequal (double (c(columnOfRow + 1)), (1:n).')) return; end
  first = double (rowStarts(2:end - 1)) + 1;
  last = double (rowStarts(3:end));
  rowOfEntry = repelem ((1:n).', last - first + 1);
  entries = first(1):last(end);
  assigned = entryColumns(entries) == r(rowOfEntry + 1);
  if (nnz (assigned) != n) return; end
  total = sum (costs(entries(assigned)));
end
