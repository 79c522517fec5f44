% Octave tests of the assignment modules matchwell and pairmate: worked examples, a random
% problem against a plain reference, and every refused input.

%!function [costs, cols, starts] = stored (C)
%!  % The entries of C that are not NaN, row by row in column order.
%!  n = rows (C);
%!  costs = []; cols = []; starts = zeros (n + 2, 1);
%!  for i = 1:n
%!    starts(i + 1) = numel (costs);
%!    j = find (! isnan (C(i, :)));
%!    costs = [costs; C(i, j).'];
%!    cols = [cols; j.'];
%!  end
%!  starts(n + 2) = numel (costs);
%!  cols = int32 (cols); starts = int32 (starts);
%!endfunction

%!function [r, c, u, v] = solve (f, C)
%!  [costs, cols, starts] = stored (C);
%!  [r, c, u, v] = f (rows (C), [], costs, cols, starts);
%!endfunction

%!function refused (text, f, varargin)
%!  % f(varargin{:}) with four outputs must fail with text after the "module: " prefix.
%!  try
%!    [a, b, c, d] = f (varargin{:});
%!  catch err
%!    assert (regexprep (err.message, '^\w+: ', ''), text);
%!    return;
%!  end
%!  error ('no error raised, expected "%s"', text);
%!endfunction

%!function total = brute_force (C)
%!  % The least total over all permutations; NaN entries are not allowed.
%!  n = rows (C);
%!  P = perms (1:n);
%!  totals = sum (C(sub2ind ([n n], repmat (1:n, rows (P), 1), P)), 2);
%!  total = min (totals(! isnan (totals)));
%!endfunction

%!shared modules
%! modules = {@matchwell, @pairmate};

%!test
%! x = NaN;
%! examples = {
%!   3, 1, 1, realmax, -realmax
%!   ones(2), [2 1], [2 1], [0 0], [1 1]
%!   [4 1 3; 2 0 5; 3 2 2], [2 1 3], [2 1 3], [2 1 1], [1 -1 1]
%!   [0 1 4; 3 3 1; 4 2 0], [1 2 3], [1 2 3], [0 2 1], [0 1 -1]
%!   [0 6 8 9 2; x 6 9 2 6; 8 1 8 7 1; 7 6 7 0 x; 9 8 9 3 6], [1 2 5 4 3], [1 2 5 4 3], ...
%!       [1 5 0 3 5], [-1 1 4 -3 1]};
%! for m = 1:numel (modules)
%!   for k = 1:rows (examples)
%!     [r, c, u, v] = solve (modules{m}, examples{k, 1});
%!     assert (r, int32 ([0; examples{k, 2}(:)]));
%!     assert (c, int32 ([0; examples{k, 3}(:)]));
%!     assert (u, [0; examples{k, 4}(:)]);
%!     assert (v, [0; examples{k, 5}(:)]);
%!   end
%! end

%!test
%! % problemSize 0: four 1 x 1 zeros; fractions are truncated toward zero.
%! for m = 1:numel (modules)
%!   for n = [0, -0.5, 0.9]
%!     [r, c, u, v] = modules{m} (n, {}, [], int32 ([]), int32 ([0 0]));
%!     assert (r, int32 (0)); assert (c, int32 (0));
%!     assert (u, 0); assert (v, 0);
%!   end
%!   [costs, cols, starts] = stored (ones (2));
%!   [r, c, u, v] = modules{m} (2.9, 'ignored', costs, cols, starts);
%!   assert (r, int32 ([0; 2; 1]));
%!   assert (v, [0; 1; 1]);
%! end

%!test
%! % Random sparse problems: the least total by exhaustive search, and duals that prove
%! % optimality on larger ones (feasible everywhere, tight on the assigned entries).
%! rand ('seed', 11);
%! for trial = 1:20
%!   n = 1 + mod (trial, 7);
%!   if (trial > 14)
%!     n = 80;
%!   end
%!   C = round (rand (n) * 20) - 5;
%!   C(rand (n) < 0.6) = NaN;
%!   p = randperm (n);
%!   C(sub2ind ([n n], 1:n, p)) = round (rand (1, n) * 20);
%!   [costs, cols, starts] = stored (C);
%!   [r, c, u, v] = matchwell (n, [], costs, cols, starts);
%!   [r2, c2, u2, v2] = pairmate (n, [], costs, cols, starts);
%!   assert ({r2, c2, u2, v2}, {r, c, u, v});
%!   r = double (r(2:end)); c = double (c(2:end)); u = u(2:end); v = v(2:end);
%!   assert (sort (r), (1:n).');
%!   assert (c(r), (1:n).');
%!   chosen = C(sub2ind ([n n], (1:n).', r));
%!   assert (all (! isnan (chosen)));
%!   if (n <= 7)
%!     assert (sum (chosen), brute_force (C));
%!   end
%!   % Integer costs: the rule holds exactly.
%!   slack = (C - u) - v.';
%!   assert (all (slack(! isnan (C)) >= 0));
%!   assert (slack(sub2ind ([n n], (1:n).', r)), zeros (n, 1));
%! end

%!test
%! % rowStarts may be longer than problemSize + 2; the rest is not read.
%! C = [0 1 4; 3 3 1; 4 2 0];
%! [costs, cols, starts] = stored (C);
%! for m = 1:numel (modules)
%!   [r, c, u, v] = modules{m} (3, [], costs, cols, [starts; int32([-7; 2^30; 0])]);
%!   assert ({r, c, u, v}, {int32([0; 1; 2; 3]), int32([0; 1; 2; 3]), [0; 0; 2; 1], [0; 0; 1; -1]});
%!   [r, c, u, v] = modules{m} (2, [], [5; 1; 2; 7], int32([1; 2; 1; 2]), int32([0 0 2 4 4 4]));
%!   assert (r, int32([0; 2; 1]));
%! end

%!test
%! % Costs of a small scale: gaps far below 2^-23 still count.
%! C = [6 1 9; 8 7 8; 1 7 2];
%! for scale = [1 1e-7 1e-12]
%!   [r, c, u, v] = solve (@matchwell, C * scale);
%!   assert (r, int32([0; 2; 3; 1]));
%!   slack = (C * scale - u(2:end)) - v(2:end).';
%!   assert (all (slack(:) >= -1e-9 * scale));
%! end

%!function check_real (C, r, u, v)
%!  % The least total (brute force) to within 1e-9 of the assigned costs' magnitudes, and
%!  % cost - rowDual - columnDual >= -1e-9 (|cost| + |rowDual| + |columnDual|) on every
%!  % entry, equal to 0 within that bound on the assigned ones.
%!  n = rows (C);
%!  r = double (r(2:end)); u = u(2:end); v = v(2:end);
%!  chosen = C(sub2ind ([n n], (1:n).', r));
%!  assert (abs (sum (chosen) - brute_force (C)) <= 1e-9 * sum (abs (chosen)));
%!  U = repmat (u, 1, n); V = repmat (v.', n, 1);
%!  slack = (C - U) - V;
%!  bound = 1e-9 * (abs (C) + abs (U) + abs (V));
%!  stored = ! isnan (C);
%!  assert (all (slack(stored) >= -bound(stored)));
%!  k = sub2ind ([n n], (1:n).', r);
%!  assert (all (abs (slack(k)) <= bound(k)));
%!endfunction

%!test
%! % Costs of very different magnitudes, or that differ far behind their leading digits:
%! % every gap counts, whatever the largest cost.
%! C = [6e-10 9.2e-9 1; 1.7e-9 6.1e-9 2.2e-9; 2.3e-9 4e-10 1.4e-9];
%! [r, c, u, v] = solve (@matchwell, C);
%! assert (r, int32 ([0; 1; 3; 2]));
%! check_real (C, r, u, v);
%! rand ('seed', 24);
%! families = {
%!   'below 1e-8, one entry 1',    @(n) 1e-8 * rand (n), 1
%!   'below 1e-8, one entry 1000', @(n) 1e-8 * rand (n), 1000
%!   '1 + 1e-8 u',                 @(n) 1 + 1e-8 * rand (n), 0
%!   '1e-9 (1 + 1e-6 u)',          @(n) 1e-9 * (1 + 1e-6 * rand (n)), 0};
%! for f = 1:rows (families)
%!   for trial = 1:12
%!     n = 3 + mod (trial, 5);
%!     C = families{f, 2} (n);
%!     p = randperm (n);
%!     keep = rand (n) < 0.5;
%!     keep(sub2ind ([n n], 1:n, p)) = true;
%!     if (families{f, 3} != 0)
%!       % One large entry beside the permutation's.
%!       [i, j] = find (! keep, 1);
%!       if (isempty (i)) [i, j] = deal (1, p(2)); end
%!       keep(i, j) = true;
%!       C(i, j) = families{f, 3};
%!     end
%!     C(! keep) = NaN;
%!     [r, c, u, v] = solve (@matchwell, C);
%!     check_real (C, r, u, v);
%!   end
%! end

%!test
%! % What the help promises beyond the worked examples, one call each.
%! C = [4 1 3; 2 0 5; 3 2 2];
%! [costs, cols, starts] = stored (C);
%! expected = {int32([0; 2; 1; 3]), int32([0; 2; 1; 3]), [0; 2; 1; 1], [0; 1; -1; 1]};
%! for m = 1:numel (modules)
%!   f = modules{m};
%!   % The arrays may have any shape and are read in column order; problemSize is the
%!   % first element of its argument.
%!   [r, c, u, v] = f ([3 7], sparse (2), reshape (costs, 3, 3), reshape (cols, 1, 1, 9), starts.');
%!   assert ({r, c, u, v}, expected);
%!   % The largest problemSize accepted, and the next one.
%!   refused ('Error: rowStarts must have at least problemSize + 2 elements.', ...
%!            f, 2147483645, [], costs, cols, starts);
%!   refused ('Error: problemSize must be a finite number from 0 to 2147483645.', ...
%!            f, 2147483646, [], costs, cols, starts);
%!   refused ('Error: problemSize must be a finite number from 0 to 2147483645.', ...
%!            f, -1, [], costs, cols, starts);
%! end
%! % Ties: every storage order of a problem full of ties gives the least total, the same
%! % order always the same answer, and some orders another assignment.
%! C = [0 0 0 1; 0 0 0 1; 1 0 0 0; 1 1 0 0];
%! [costs, cols, starts] = stored (C);
%! rand ('seed', 26);
%! seen = {};
%! for trial = 1:12
%!   order = [];
%!   for i = 1:4
%!     row = double (starts(i + 1)) + 1 : double (starts(i + 2));
%!     order = [order, row(randperm (numel (row)))];
%!   end
%!   [r, c, u, v] = matchwell (4, [], costs(order), cols(order), starts);
%!   [r2, c2, u2, v2] = matchwell (4, [], costs(order), cols(order), starts);
%!   [r3, c3, u3, v3] = pairmate (4, [], costs(order), cols(order), starts);
%!   assert ({r2, c2, u2, v2}, {r, c, u, v});
%!   assert ({r3, c3, u3, v3}, {r, c, u, v});
%!   assert (sum (C(sub2ind ([4 4], 1:4, double (r(2:end).')))), 0);
%!   seen{end + 1} = sprintf ('%d', r);
%! end
%! assert (numel (unique (seen)) > 1);

%!test
%! % Rows left with a single usable column: a single entry, or every other entry in a column
%! % held by such a row. Only they get realmax, with their column at -realmax; the rule holds
%! % exactly on every entry of the others (integer costs).
%! [r, c, u, v] = matchwell (2, [], [2; 0; 3], int32 ([1; 2; 2]), int32 ([0; 0; 2; 3]));
%! assert ({r, c, u, v}, {int32([0; 1; 2]), int32([0; 1; 2]), [0; realmax; realmax], ...
%!                        [0; -realmax; -realmax]});
%! rand ('seed', 6);
%! chains = 0;
%! for trial = 1:200
%!   n = 2 + mod (trial, 9);
%!   C = round (rand (n) * 12) - 3;
%!   C(rand (n) < 0.75) = NaN;
%!   p = randperm (n);
%!   C(sub2ind ([n n], 1:n, p)) = round (rand (1, n) * 9);
%!   [r, c, u, v] = solve (@matchwell, C);
%!   r = double (r(2:end)); u = u(2:end); v = v(2:end);
%!   stored = ! isnan (C);
%!   % The columns at -realmax are those of the rows at realmax, and hold every entry of them.
%!   top = u == realmax;
%!   assert (v(r(top)), -realmax (nnz (top), 1));
%!   assert (all (v(r(! top)) > -realmax));
%!   for i = find (top).'
%!     assert (all (v(stored(i, :)) == -realmax));
%!   end
%!   slack = (C(! top, :) - u(! top)) - v.';
%!   assert (all (slack(stored(! top, :)) >= 0));
%!   assert (slack(sub2ind (size (slack), (1:nnz (! top)).', r(! top))), zeros (nnz (! top), 1));
%!   chains += any (top & sum (stored, 2) > 1);
%! end
%! assert (chains > 5);

%!test
%! % Entries stored out of column order: ties may go elsewhere, the total stays least.
%! C = [1 1 2; 1 1 2; 2 2 1];
%! [costs, cols, starts] = stored (C);
%! order = [3 2 1 5 4 6 9 8 7];
%! [r, c, u, v] = matchwell (3, [], costs(order), cols(order), starts);
%! assert (sum (C(sub2ind ([3 3], 1:3, double (r(2:end).')))), 3);

%!test
%! [costs, cols, starts] = stored ([4 1 3; 2 0 5; 3 2 2]);
%! c3 = costs; c3(5) = NaN;
%! cinf = costs; cinf(1) = -Inf;
%! bad_cols = cols; bad_cols(2) = 4;
%! zero_col = cols; zero_col(9) = 0;
%! twice = cols; twice(2) = 1;
%! for m = 1:numel (modules)
%!   f = modules{m};
%!   refused ('Error: problemSize must be a real double.', f, int32 (3), [], costs, cols, starts);
%!   refused ('Error: problemSize must be a real double.', f, [], [], costs, cols, starts);
%!   refused ('Error: problemSize must be a real double.', f, {3}, [], costs, cols, starts);
%!   refused ('Error: problemSize must be a real double.', f, struct ('n', 3), [], costs, cols, starts);
%!   refused ('Error: problemSize must be a real double.', f, 3 + 1i, [], costs, cols, starts);
%!   refused ('Error: problemSize must be a real double.', f, '3', [], costs, cols, starts);
%!   refused ('Error: problemSize must be a real double.', f, sparse (3), [], costs, cols, starts);
%!   for n = [-1, NaN, Inf, -Inf, 2^31, 1e300]
%!     refused ('Error: problemSize must be a finite number from 0 to 2147483645.', ...
%!              f, n, [], costs, cols, starts);
%!   end
%!   refused ('Error: costs must be a real double array.', f, 3, [], single (costs), cols, starts);
%!   refused ('Error: costs must be a real double array.', f, 3, [], costs + 1i, cols, starts);
%!   refused ('Error: costs must be a real double array.', f, 3, [], sparse (costs), cols, starts);
%!   refused ('Error: costs must be a real double array.', f, 3, [], num2cell (costs), cols, starts);
%!   refused ('Error: entryColumns must be a real int32 array.', f, 3, [], costs, double (cols), starts);
%!   refused ('Error: entryColumns must be a real int32 array.', f, 3, [], costs, uint32 (cols), starts);
%!   refused ('Error: rowStarts must be a real int32 array.', f, 3, [], costs, cols, double (starts));
%!   refused ('Error: rowStarts must be a real int32 array.', f, 3, [], costs, cols, int64 (starts));
%!   refused ('Error: rowStarts must have at least problemSize + 2 elements.', f, 3, [], costs, cols, starts(1:4));
%!   refused ('Error: rowStarts must have at least problemSize + 2 elements.', f, 4, [], costs, cols, starts);
%!   refused ('Error: rowStarts must have at least problemSize + 2 elements.', f, 1e9, [], costs, cols, starts);
%!   % Two rows over the first six entries: column 3 is beyond problemSize.
%!   refused ('Error: column numbers must be from 1 to problemSize.', f, 2, [], costs, cols, starts);
%!   refused ('Error: rowStarts must not decrease.', f, 3, [], costs, cols, int32 ([0 0 6 3 9]));
%!   refused ('Error: rowStarts must point inside costs and entryColumns.', ...
%!            f, 3, [], costs, cols, int32 ([0 -1 3 6 9]));
%!   refused ('Error: rowStarts must point inside costs and entryColumns.', ...
%!            f, 3, [], costs, cols, int32 ([0 0 3 6 10]));
%!   refused ('Error: rowStarts must point inside costs and entryColumns.', ...
%!            f, 3, [], costs(1:8), cols, starts);
%!   refused ('Error: rowStarts must point inside costs and entryColumns.', ...
%!            f, 3, [], costs, cols(1:8), starts);
%!   refused ('Error: column numbers must be from 1 to problemSize.', f, 3, [], costs, bad_cols, starts);
%!   refused ('Error: column numbers must be from 1 to problemSize.', f, 3, [], costs, zero_col, starts);
%!   refused ('Error: a column appears twice in one row.', f, 3, [], costs, twice, starts);
%!   refused ('Error: costs must be finite and at most 1e200 in magnitude.', f, 3, [], c3, cols, starts);
%!   refused ('Error: costs must be finite and at most 1e200 in magnitude.', f, 3, [], cinf, cols, starts);
%!   [c2, k2, s2] = stored ([1 NaN NaN; 2 NaN NaN; 3 4 5]);
%!   refused ('Error: the stored entries admit no complete assignment.', f, 3, [], c2, k2, s2);
%!   [c2, k2, s2] = stored ([1 2 NaN; 2 1 NaN; 3 4 NaN]);
%!   refused ('Error: the stored entries admit no complete assignment.', f, 3, [], c2, k2, s2);
%!   [c2, k2, s2] = stored ([1 2 NaN NaN; 2 1 NaN NaN; 3 4 NaN NaN; 1 2 3 4]);
%!   refused ('Error: the stored entries admit no complete assignment.', f, 4, [], c2, k2, s2);
%! end

%!test
%! % The argument counts are checked first, inputs before outputs.
%! [costs, cols, starts] = stored (ones (2));
%! for m = 1:numel (modules)
%!   f = modules{m};
%!   try
%!     [a, b, c] = f (2, [], costs, cols, starts);
%!     error ('no error raised');
%!   catch err
%!     assert (regexprep (err.message, '^\w+: ', ''), 'Error: four output arguments are required.');
%!   end
%!   try
%!     [a, b, c] = f (2, [], costs, cols);
%!     error ('no error raised');
%!   catch err
%!     assert (regexprep (err.message, '^\w+: ', ''), 'Error: five input arguments are required.');
%!   end
%!   refused ('Error: five input arguments are required.', f, 2, [], costs, cols, starts, 1);
%!   refused ('Error: five input arguments are required.', f);
%! end

%!test
%! % The modules name themselves in their messages and answer help.
%! message = '';
%! try
%!   [a, b, c] = pairmate (1);
%! catch err
%!   message = err.message;
%! end
%! assert (message, 'pairmate: Error: five input arguments are required.');
%! assert (! isempty (strfind (help ('matchwell'), 'Sparse linear assignment')));
%! assert (! isempty (strfind (help ('pairmate'), 'pairmate(problemSize')));
