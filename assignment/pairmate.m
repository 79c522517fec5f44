% PAIRMATE  Sparse linear assignment: least-cost pairing of rows and columns.
%
%   [rowAssignment, columnAssignment, rowDuals, columnDuals] = ...
%       pairmate(problemSize, unused, costs, entryColumns, rowStarts)
%
%   Gives each of the n = problemSize rows of a square cost matrix exactly one column and
%   each column exactly one row, using only the entries that are stored, at the least total
%   cost (Jonker-Volgenant shortest augmenting paths). matchwell is the same function.
%
%   Inputs (all five are required):
%   problemSize   n, a real double (its first element); fractions are truncated toward
%                 zero (2.9 means 2, -0.5 means 0).
%   unused        any value; it is not read.
%   costs         real double array: costs(t+1) is the cost of the entry at position t.
%   entryColumns  int32 array: entryColumns(t+1) is the column (1 to n) of that entry.
%   rowStarts     int32 array of at least n+2 elements: rowStarts(i+1) is the position of
%                 row i's first entry and rowStarts(n+2) one past the last entry of row n,
%                 so row i's entries are at positions rowStarts(i+1) to rowStarts(i+2)-1.
%                 Positions count from 0; rowStarts(1) and any elements after the first
%                 n+2 are not used.
%   The three arrays may have any shape; they are read in column order, as costs(:).
%   Within a row the entries may stand in any column order, each column at most once.
%   Storage order decides ties deterministically: the same stored problem always gives the
%   same answer; another order may give another assignment of the same least total.
%
%   Outputs (all four are required), each an (n+1) x 1 array whose first element is 0;
%   element k+1 belongs to row or column k:
%   rowAssignment     int32, the column given to each row.
%   columnAssignment  int32, the row given to each column.
%   rowDuals          double, each row's assigned cost minus its column's dual.
%   columnDuals       double, the dual value (price) of each column.
%   For every stored entry, cost - rowDual - columnDual >= 0, with equality on the
%   assigned entries, except in the rows described next. Costs are compared exactly, however
%   small their differences; with integer costs (sums below 2^53) this holds exactly. With
%   real costs sums are rounded: both hold to within 1e-9*(|cost|+|rowDual|+|columnDual|),
%   and the total is the least but for rounding at the scale of the duals. Duals are of the
%   size of the costs unless much larger costs in the same rows and columns force larger
%   ones; then assignments whose totals differ by less than about 1e-16 of those duals may
%   be taken for equally good.
%   A row left with a single usable column (a single stored entry, or every other entry in
%   a column held by such a row) may get the dual realmax, and its column -realmax; they
%   act as infinity. No other row gets realmax, and the rule above holds on every entry of
%   the rows whose dual is below realmax.
%
%   Refused with an error: wrong classes, complex or sparse arrays, a problemSize that is
%   negative, not finite or above 2147483645, rowStarts shorter than n+2, decreasing or
%   pointing outside costs and entryColumns, column numbers outside 1 to n or repeated in a
%   row, costs that are not finite or above 1e200 in magnitude, and entries that admit no
%   complete assignment.
%
%   Example: the matrix [4 1 3; 2 0 5; 3 2 2], every entry stored, row by row:
%     C = [4 1 3; 2 0 5; 3 2 2];
%     costs = reshape(C.', [], 1);
%     entryColumns = int32(repmat((1:3).', 3, 1));
%     rowStarts = int32([0; 0; 3; 6; 9]);
%     [r, c, u, v] = pairmate(3, [], costs, entryColumns, rowStarts);
%     r(2:end).'                                    % ans = 2 1 3
%     sum(C(sub2ind(size(C), (1:3).', double(r(2:end)))))   % total cost 5

% The computation is done by the compiled module pairmate.mex; this file only holds its help.
