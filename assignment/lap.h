// Sparse linear assignment (Jonker-Volgenant shortest augmenting paths) on plain arrays.
//
// The square cost matrix of n = `problemSize` rows and columns is stored by rows: row i's entries
// are the positions t from rowStarts[i] to rowStarts[i + 1] - 1, with column entryColumns[t]
// (1 to n) and cost costs[t]. Rows and columns are numbered from 1; element 0 of every per-row and
// per-column array is neither read nor written, and 0 in an assignment means "none".
// Positions that no row covers are never read.
#ifndef BRINDLECOVE_ASSIGNMENT_LAP_H_
#define BRINDLECOVE_ASSIGNMENT_LAP_H_

#include <cstddef>
#include <cstdint>

// Gives every row one column and every column one row, using stored entries only, at the least
// total cost, and returns that total (the sum of the assigned costs, in row order). Writes
// elements 1 to n of the four n + 1 element results: the column of each row, the row of each
// column, the row duals (assigned cost minus the column's dual) and the column duals (prices).
// Every stored entry has cost - rowDual - columnDual >= 0, with equality on the assigned ones,
// except in the rows described below.
//
// Costs are compared exactly, however small their differences. With integer costs (and sums
// below 2^53) all this holds exactly. With real costs sums are rounded to double precision: the
// reduced costs hold to within 1e-9 (|cost| + |rowDual| + |columnDual|), and the total is the
// least but for rounding at the scale of the duals. Duals are of the size of the costs unless
// much larger costs in the same rows and columns force larger ones: then assignments whose
// totals differ by less than about 1e-16 of those duals may be taken for equally good.
//
// A row left with a single usable column (a single stored entry, or every other entry in a
// column held by such a row) may get the row dual DBL_MAX and its column -DBL_MAX, which act as
// infinity; no other row gets DBL_MAX, and the rule above holds on every entry of the others.
//
// Storage order decides ties deterministically: the same stored problem always gives the same
// answer; another order may give another assignment of the same least total.
//
// `rowStarts` holds at least n + 2 elements (only those are read); the input must pass
// CheckLapInput(). Returns NaN if the search meets a free row from which no free column can be
// reached (possible only when the input was not checked, or when the costs are so far apart that
// the arithmetic breaks down); the results are then incomplete. Keeps no state and never clears
// the caller's floating-point exception flags; any thread may call.
double lap(int32_t problemSize, const double* costs, const int32_t* entryColumns,
           const int32_t* rowStarts, int32_t* rowAssignment, int32_t* columnAssignment,
           double* rowDuals, double* columnDuals);

// The largest cost magnitude accepted: far enough below DBL_MAX, which stands for infinity, that
// adding a cost to it or subtracting one from it leaves it unchanged and sums of costs and duals
// cannot overflow.
constexpr double kMaxAbsLapCost = 1e200;

// Returns null if lap() may be called on this input, otherwise a short message saying what is
// wrong: a negative size, `rowStarts` of fewer than n + 2 elements (more are ignored), rows
// that decrease or reach outside `costs` (`costCount` elements) or `entryColumns`
// (`columnCount` elements), column numbers outside 1 to n or repeated in a row, a cost that is
// not finite or above kMaxAbsLapCost in magnitude, or entries that admit no complete
// assignment. Reads each array only within its count.
const char* CheckLapInput(int32_t problemSize, const double* costs, size_t costCount,
                          const int32_t* entryColumns, size_t columnCount, const int32_t* rowStarts,
                          size_t rowStartCount);

#endif  // BRINDLECOVE_ASSIGNMENT_LAP_H_
