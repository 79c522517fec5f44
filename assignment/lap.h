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
// Ties between equal reduced costs go to the entry stored first.
//
// Gaps between reduced costs below 2^-23 times the largest cost magnitude, or below 2^-23 when
// that is 1 or more, may be taken for ties.
//
// `rowStarts` holds at least n + 2 elements (only those are read); the input must pass
// CheckLapInput(). Returns NaN if the search meets a free row from which no free column can be
// reached (possible only when the input was not checked, or when the costs are so far apart that
// the arithmetic breaks down); the results are then incomplete. Keeps no state; any thread may
// call.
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
