#include "assignment/lap.h"

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

// DBL_MAX is an ordinary finite number here: DBL_MAX - DBL_MAX is 0, and a cost added to it or
// subtracted from it leaves it unchanged.
constexpr double kInfinity = DBL_MAX;
// Below this gap between a row's two best reduced costs (for costs of magnitude 1 and above) a
// row that outbids another for a column lets the displaced row wait for the next pass instead of
// bidding back at once. Only exactly equal costs tie: every gap, however small, moves the price.
constexpr double kTolerance = FLT_EPSILON;
static_assert(kTolerance == 1.0 / (1 << 23), "row reduction tolerance is 2^-23");

// Duals are checked again when the solution was rounded anywhere; an entry whose reduced cost is
// below -kMendShare (|cost| + |rowDual| + |columnDual|) has its column's dual lowered. Far above
// the rounding of a few operations (2^-52 each), far below what callers are promised (1e-9).
constexpr double kMendShare = 0x1p-40;
// The mending stops after this many entries scanned per row and entry of the problem: enough to
// mend the rounding of any solution that is optimal, an end for one that rounding left not quite
// optimal (whose duals cannot all be mended).
constexpr int64_t kMendScansPerElement = 16;

constexpr double kNotSolved = std::numeric_limits<double>::quiet_NaN();

// A search looks for its next least path cost by sweeping the columns it touched until the
// sweeps have visited this many columns per path cost lowered (each of which a queue would have
// taken in); then it keeps a queue instead. Integer costs tie often and need few sweeps; real
// costs need one after almost every row scanned.
constexpr int64_t kSweepShare = 64;

// In rows longer than this most entries lower no path cost (a dense row meets the same columns
// scan after scan), so the scan tests whether a column is reached only for entries that would
// lower its path cost; in shorter rows the test comes first and spares reading the column.
constexpr int32_t kLongRow = 16;

// Rows up to this many entries are prefetched; longer ones the hardware follows as a stream.
constexpr int32_t kPrefetchedRow = 128;

// Each pass of the row reduction lets displaced rows take a column back this many times per row
// and entry of the problem (plus a few for tiny problems), then leaves them to the searches: room
// for the reductions of ordinary problems, and an end for rows that would outbid each other
// practically forever.
constexpr int64_t kTurnsPerElement = 4;
constexpr int64_t kExtraTurns = 16;

// The first position of row i, searching upwards, that holds column j, or -1 if the row has none.
int32_t PositionOf(const int32_t* entryColumns, const int32_t* rowStarts, int32_t i, int32_t j) {
  for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
    if (entryColumns[t] == j) return t;
  }
  return -1;
}

// Sets of column numbers, one bit each: a search tests and sets them at every entry it scans.
bool HasBit(const uint64_t* bits, int32_t j) { return (bits[j >> 6] >> (j & 63)) & 1; }
void SetBit(uint64_t* bits, int32_t j) { bits[j >> 6] |= uint64_t{1} << (j & 63); }

int LowestBit(uint64_t word) {
#if defined(__GNUC__)
  return __builtin_ctzll(word);
#else
  int b = 0;
  while ((word & 1) == 0) {
    word >>= 1;
    ++b;
  }
  return b;
#endif
}

// A column with a path cost it has had in the current search.
struct Candidate {
  double cost;
  int32_t column;
};

// The search's columns by path cost: Settle() and Top() give the lowest of the entries that are
// still current, and of equal costs the lowest column first, so that the columns of the least
// cost come out in the order a sweep over all columns would meet them. Costs are never NaN.
// Most columns a search touches are reached at the least cost or left when it ends, so only the
// entries up to a bound are kept in order (a heap); the rest wait unordered in a pool until the
// heap runs out, and then the lowest part of them moves over.
class CandidateQueue {
 public:
  void Clear() {
    heap_.clear();
    pool_.clear();
    bound_ = -std::numeric_limits<double>::infinity();
  }
  void Push(double cost, int32_t column) {
    if (cost <= bound_) {
      heap_.push_back({cost, column});
      std::push_heap(heap_.begin(), heap_.end(), Later());
    } else {
      pool_.push_back({cost, column});
    }
  }
  // Drops the entries for which current(entry) is false from the top; returns false if none
  // that is current is left.
  template <typename Current>
  bool Settle(Current&& current) {
    for (;;) {
      while (!heap_.empty() && !current(heap_.front())) Pop();
      if (!heap_.empty()) return true;
      if (!Refill(current)) return false;
    }
  }
  // Valid after Settle() has returned true, until the next Push() or Pop().
  const Candidate& Top() const { return heap_.front(); }
  bool Empty() const { return heap_.empty(); }  // of the heap only: call Settle() first
  void Pop() {
    std::pop_heap(heap_.begin(), heap_.end(), Later());
    heap_.pop_back();
  }

 private:
  struct Later {
    bool operator()(const Candidate& a, const Candidate& b) const {
      return b.cost < a.cost || (!(a.cost < b.cost) && b.column < a.column);
    }
  };

  // Moves the lowest eighth of the current pool entries, with every entry of the same cost as the
  // highest of them, into the empty heap.
  template <typename Current>
  bool Refill(Current&& current) {
    pool_.erase(
        std::remove_if(pool_.begin(), pool_.end(), [&](const Candidate& c) { return !current(c); }),
        pool_.end());
    if (pool_.empty()) return false;
    const size_t k = pool_.size() / 8;
    std::nth_element(pool_.begin(), pool_.begin() + static_cast<std::ptrdiff_t>(k), pool_.end(),
                     [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });
    bound_ = pool_[k].cost;
    const auto low = std::partition(pool_.begin(), pool_.end(),
                                    [&](const Candidate& c) { return !(c.cost <= bound_); });
    heap_.assign(low, pool_.end());
    pool_.erase(low, pool_.end());
    std::make_heap(heap_.begin(), heap_.end(), Later());
    return true;
  }

  std::vector<Candidate> heap_;  // costs up to bound_
  std::vector<Candidate> pool_;  // costs above bound_
  double bound_ = -std::numeric_limits<double>::infinity();
};

// Asks the processor for a row the search will likely scan next while it scans the current
// one: the rows of sparse problems lie scattered over memory, each too short for the hardware
// to notice a stream. Longer rows are left to the hardware.
void PrefetchRow(const double* costs, const int32_t* entryColumns, int32_t begin, int32_t end) {
#if defined(__GNUC__)
  if (end <= begin || end - begin > kPrefetchedRow) return;
  // Offsets, not positions, so that a row ending at the last position does not step past it.
  const int32_t length = end - begin;
  for (int32_t d = 0; d < length; d += 8) __builtin_prefetch(costs + begin + d);
  for (int32_t d = 0; d < length; d += 16) __builtin_prefetch(entryColumns + begin + d);
#else
  (void)costs, (void)entryColumns, (void)begin, (void)end;
#endif
}

// What a search reads of a column at every entry it scans, side by side, with where to find the
// row that holds it (to scan that row, or to prefetch it when the column joins the search list):
// the columns of sparse problems are met in no useful order.
struct Column {
  double dual;               // price
  double pathCost;           // of the current search; infinity unless the column was touched in it
  int32_t rowBegin, rowEnd;  // the positions of the row holding the column
};

// The phases of one solution. Rows and columns are numbered 1 to n; rowAssignment and
// columnAssignment are the caller's arrays, used as work space until the end.
class Solver {
 public:
  Solver(int32_t n, const double* costs, const int32_t* entryColumns, const int32_t* rowStarts,
         int32_t* rowAssignment, int32_t* columnAssignment)
      : n_(n),
        costs_(costs),
        entryColumns_(entryColumns),
        rowStarts_(rowStarts),
        rowAssignment_(rowAssignment),
        columnAssignment_(columnAssignment),
        columns_(new Column[static_cast<size_t>(n) + 1]),
        heldCosts_(new double[static_cast<size_t>(n) + 1]),
        predecessorRow_(new int32_t[static_cast<size_t>(n) + 1]),
        freeRows_(new int32_t[static_cast<size_t>(n) + 2]) {}

  // Returns the total cost, or NaN if some row could not be given a column.
  double Solve(double* rowDuals, double* columnDuals);

 private:
  void ReduceColumns();
  void TransferReductions();
  void ReduceRows();
  bool Augment();
  bool Search(int32_t f, int32_t* searchList);
  int32_t TakeLeastQueued(int32_t* searchList, double* minimum);
  int32_t TakeLeastSwept(int32_t* searchList, double* minimum, int64_t* sweepWork);
  void QueueTouched();
  bool FlipPath(int32_t f, int32_t endColumn);
  template <bool kLong>
  int32_t ScanRow(int32_t i, const Column& held, double offset, double minimum, int32_t* searchList,
                  int32_t* pendingCount, int32_t* loweredCount);
  void MendDuals();
  double Finish(double* rowDuals, double* columnDuals) const;
  // Gives column j to row i, which holds it by an entry of cost `cost`.
  void Hold(int32_t j, int32_t i, double cost) {
    columnAssignment_[j] = i;
    heldCosts_[j] = cost;
    columns_[j].rowBegin = rowStarts_[i];
    columns_[j].rowEnd = rowStarts_[i + 1];
  }

  const int32_t n_;
  const double* const costs_;
  const int32_t* const entryColumns_;
  const int32_t* const rowStarts_;
  int32_t* const rowAssignment_;
  int32_t* const columnAssignment_;  // the row holding each column, or 0
  std::unique_ptr<Column[]> columns_;
  // Of the entry by which its row holds column j, valid while it is held.
  std::unique_ptr<double[]> heldCosts_;
  // In the current search; 0 marks a column that no row scanned in it has an entry for.
  std::unique_ptr<int32_t[]> predecessorRow_;
  std::unique_ptr<int32_t[]> freeRows_;  // at positions 1 to freeCount_
  int32_t freeCount_ = 0;
  // Below this gap between a row's two best reduced costs a displaced row waits for the next
  // pass of the row reduction; ReduceColumns() scales it down for costs below 1.
  double tolerance_ = kTolerance;

  // Work space of the searches, set up by Augment(). Column sets of `words_` words.
  size_t words_ = 0;
  std::unique_ptr<uint64_t[]> reached_;  // put on the search list in this search
  std::unique_ptr<uint64_t[]> touched_;  // with a predecessor row in this search
  CandidateQueue candidates_;
  std::unique_ptr<int32_t[]> lowered_;  // the columns one row scan gave a lower path cost
};

double Solver::Solve(double* rowDuals, double* columnDuals) {
  // The solution is exact unless an operation rounded (which the processor records): integer
  // costs, the most common, need no second look at their duals. The caller's record is kept.
  std::fexcept_t callerFlags;
  std::fegetexceptflag(&callerFlags, FE_INEXACT);
  std::feclearexcept(FE_INEXACT);
  ReduceColumns();
  TransferReductions();
  ReduceRows();
  const bool solved = Augment();
  const bool rounded = std::fetestexcept(FE_INEXACT) != 0;
  std::fesetexceptflag(&callerFlags, FE_INEXACT);
  if (!solved) return kNotSolved;
  if (rounded) MendDuals();
  return Finish(rowDuals, columnDuals);
}

// Column reduction: each column's dual becomes its smallest cost, held by the lowest-numbered
// row of that cost; a row holding several keeps the highest-numbered, marked negative.
void Solver::ReduceColumns() {
  const int32_t n = n_;
  Column* const columns = columns_.get();
  int32_t* const columnAssignment = columnAssignment_;
  for (int32_t j = 1; j <= n; ++j) {
    columns[j].dual = kInfinity;
    columnAssignment[j] = 0;  // stays so for a column without entries
  }
  double largest = 0;
  for (int32_t i = 1; i <= n; ++i) {
    rowAssignment_[i] = 0;
    for (int32_t t = rowStarts_[i]; t < rowStarts_[i + 1]; ++t) {
      const int32_t j = entryColumns_[t];
      const double cost = costs_[t];
      largest = std::max(largest, std::fabs(cost));
      if (cost < columns[j].dual) {
        columns[j].dual = cost;
        columnAssignment[j] = i;
      }
    }
  }
  for (int32_t j = n; j >= 1; --j) {
    const int32_t i = columnAssignment[j];
    if (i == 0) continue;
    if (rowAssignment_[i] == 0) {
      rowAssignment_[i] = j;
      Hold(j, i, columns[j].dual);
    } else {
      columnAssignment[j] = 0;
      rowAssignment_[i] = -std::abs(rowAssignment_[i]);
    }
  }
  // Costs of a small scale keep gaps of the same relative size apart; from 1 up the tolerance
  // is absolute. (Multiplying by a power of two is exact.)
  if (largest < 1) tolerance_ = kTolerance * largest;
}

// Reduction transfer: a row that holds exactly one column passes its second-best reduced cost
// on to that column's price.
void Solver::TransferReductions() {
  Column* const columns = columns_.get();
  int32_t freeCount = 0;
  for (int32_t i = 1; i <= n_; ++i) {
    if (rowAssignment_[i] < 0) {
      rowAssignment_[i] = -rowAssignment_[i];
    } else if (rowAssignment_[i] == 0) {
      freeRows_[++freeCount] = i;
    } else {
      const int32_t j1 = rowAssignment_[i];
      double lowest = kInfinity;
      for (int32_t t = rowStarts_[i]; t < rowStarts_[i + 1]; ++t) {
        const int32_t j = entryColumns_[t];
        if (j == j1) continue;
        const double h = costs_[t] - columns[j].dual;
        if (h < lowest) lowest = h;
      }
      columns[j1].dual = heldCosts_[j1] - lowest;
    }
  }
  freeCount_ = freeCount;
}

// Augmenting row reduction, two passes. Rows that keep outbidding each other for the same few
// columns lower their prices by the gap between their two best costs at each turn: with costs
// far apart from prices pushed to infinity, or with gaps far below the costs, the turns would go
// on practically forever. The reduction only speeds the augmentation up, so after a bounded
// number of turns, or a turn won by less than the tolerance, the displaced row is left to the
// next pass and then to the augmentation. A row's reduced costs stay at least its assigned one,
// exactly but for rounding, so that the searches start from feasible duals.
void Solver::ReduceRows() {
  const int32_t n = n_;
  const double* const costs = costs_;
  const int32_t* const entryColumns = entryColumns_;
  const int32_t* const rowStarts = rowStarts_;
  int32_t* const freeRows = freeRows_.get();
  Column* const columns = columns_.get();
  const double tolerance = tolerance_;
  const int64_t turnBudget =
      kTurnsPerElement * (static_cast<int64_t>(n) + (rowStarts[n + 1] - rowStarts[1])) +
      kExtraTurns;
  int32_t freeCount = freeCount_;
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t previousCount = freeCount;
    freeCount = 0;
    int32_t k = 1;
    int64_t turns = 0;
    while (k <= previousCount) {
      const int32_t i = freeRows[k++];
      double lowest = kInfinity;
      double second = kInfinity;
      int32_t bestColumn = 0;
      int32_t secondColumn = 0;
      double bestCost = 0;
      double secondCost = 0;
      for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
        const int32_t j = entryColumns[t];
        const double h = costs[t] - columns[j].dual;
        if (h < second) {
          if (h >= lowest) {
            second = h;
            secondColumn = j;
            secondCost = costs[t];
          } else {
            second = lowest;
            lowest = h;
            secondColumn = bestColumn;
            secondCost = bestCost;
            bestColumn = j;
            bestCost = costs[t];
          }
        }
      }
      // Every entry of the row is priced at infinity: the shortest-path search settles the row.
      if (bestColumn == 0) {
        freeRows[++freeCount] = i;
        continue;
      }
      int32_t i0 = columnAssignment_[bestColumn];
      const double gap = second - lowest;
      bool priceLowered = gap > 0;
      if (priceLowered) {
        const double price = (columns[bestColumn].dual - second) + lowest;
        // A price that rounding leaves where it was would hand the column back and forth between
        // row i and row i0 forever; such a row is treated as if its two best were tied.
        if (i0 > 0 && !(price < columns[bestColumn].dual)) {
          priceLowered = false;
        } else {
          columns[bestColumn].dual = price;
        }
      }
      if (!priceLowered && i0 > 0) {
        if (secondColumn == 0) {  // only reachable through overflowed prices
          freeRows[++freeCount] = i;
          continue;
        }
        bestColumn = secondColumn;
        bestCost = secondCost;
        i0 = columnAssignment_[bestColumn];
      }
      rowAssignment_[i] = bestColumn;
      Hold(bestColumn, i, bestCost);
      if (i0 > 0) {
        if (priceLowered && gap > tolerance && ++turns <= turnBudget) {
          freeRows[--k] = i0;
        } else {
          freeRows[++freeCount] = i0;
        }
      }
    }
  }
  freeCount_ = freeCount;
}

// Augmentation: a shortest alternating path from each free row to a free column. Between
// searches only the columns a search touched need setting back.
bool Solver::Augment() {
  const size_t count = static_cast<size_t>(n_) + 2;
  words_ = count / 64 + 1;
  reached_.reset(new uint64_t[words_]);
  touched_.reset(new uint64_t[words_]);
  std::fill(reached_.get(), reached_.get() + words_, 0);
  std::fill(touched_.get(), touched_.get() + words_, 0);
  // Columns waiting to be scanned at positions 1 up, scanned columns from position n down.
  std::unique_ptr<int32_t[]> searchList(new int32_t[count]);
  lowered_.reset(new int32_t[count]);
  Column* const columns = columns_.get();
  int32_t* const predecessorRow = predecessorRow_.get();
  for (int32_t j = 1; j <= n_; ++j) {
    columns[j].pathCost = kInfinity;
    predecessorRow[j] = 0;
  }
  for (int32_t l = 1; l <= freeCount_; ++l) {
    // Only the columns a search touched need setting back; it reached none other.
    for (size_t w = 0; w < words_; ++w) {
      if (touched_[w] == 0) continue;
      for (uint64_t word = touched_[w]; word != 0; word &= word - 1) {
        const int32_t j = static_cast<int32_t>(w * 64) + LowestBit(word);
        columns[j].pathCost = kInfinity;
        predecessorRow[j] = 0;
      }
      touched_[w] = 0;
      reached_[w] = 0;
    }
    candidates_.Clear();
    if (!Search(freeRows_[l], searchList.get())) return false;
  }
  return true;
}

// Scans row i, which holds column `held`, at path cost offset + reduced cost: a column whose
// path cost it lowers to the minimum joins the search list (after *pendingCount), any other it
// lowers is listed in lowered_ (*loweredCount of them). Returns a free column reached at the
// minimum, where the scan stops, or 0.
template <bool kLong>
int32_t Solver::ScanRow(int32_t i, const Column& held, double offset, double minimum,
                        int32_t* searchList, int32_t* pendingCount, int32_t* loweredCount) {
  const double* const costs = costs_;
  const int32_t* const entryColumns = entryColumns_;
  Column* const columns = columns_.get();
  const int32_t* const columnAssignment = columnAssignment_;
  int32_t* const predecessorRow = predecessorRow_.get();
  uint64_t* const reached = reached_.get();
  uint64_t* const touched = touched_.get();
  int32_t* const lowered = lowered_.get();
  int32_t pending = *pendingCount;
  int32_t count = 0;
  int32_t endColumn = 0;
  const int32_t rowEnd = held.rowEnd;  // read once: the scan writes to columns
  for (int32_t t = held.rowBegin; t < rowEnd; ++t) {
    const int32_t j = entryColumns[t];
    if (!kLong && HasBit(reached, j)) continue;
    Column& c = columns[j];
    const double h = (costs[t] - c.dual) - offset;
    if (h < c.pathCost) {
      if (kLong && HasBit(reached, j)) continue;
      SetBit(touched, j);
      c.pathCost = h;
      predecessorRow[j] = i;
      if (h == minimum) {
        if (columnAssignment[j] == 0) {
          endColumn = j;
          break;
        }
        searchList[++pending] = j;
        SetBit(reached, j);
        PrefetchRow(costs, entryColumns, c.rowBegin, c.rowEnd);
      } else {
        lowered[count++] = j;
      }
    } else if (!(h < kInfinity) && predecessorRow[j] == 0) {
      // Reached at an infinite path cost: still a way to this column. (A column without a
      // predecessor still has an infinite path cost, so h below it was taken above; a reached
      // column always has a predecessor.)
      predecessorRow[j] = i;
      SetBit(touched, j);
      lowered[count++] = j;
    }
  }
  *pendingCount = pending;
  *loweredCount = count;
  return endColumn;
}

// Puts the unreached columns of the least path cost on the search list (positions 1 up), taken
// from the queue of candidates, and sets *minimum to their cost. Returns their number, 0 if no
// column is left to reach.
int32_t Solver::TakeLeastQueued(int32_t* searchList, double* minimum) {
  const Column* const columns = columns_.get();
  const uint64_t* const reached = reached_.get();
  // Each column has an entry for every path cost it has had; only the one of its current cost
  // counts, and none once it is reached.
  auto current = [&](const Candidate& c) {
    return !HasBit(reached, c.column) && columns[c.column].pathCost == c.cost;
  };
  if (!candidates_.Settle(current)) return 0;
  const double least = candidates_.Top().cost;
  int32_t count = 0;
  while (candidates_.Settle(current) && !(least < candidates_.Top().cost)) {
    searchList[++count] = candidates_.Top().column;
    candidates_.Pop();
  }
  *minimum = least;
  return count;
}

// The same, found by sweeping every touched column, in increasing column order; adds the columns
// and words visited to *sweepWork.
int32_t Solver::TakeLeastSwept(int32_t* searchList, double* minimum, int64_t* sweepWork) {
  const Column* const columns = columns_.get();
  const uint64_t* const reached = reached_.get();
  const uint64_t* const touched = touched_.get();
  double least = kInfinity;
  int32_t count = 0;
  int64_t visited = 0;
  for (size_t w = 0; w < words_; ++w) {
    for (uint64_t word = touched[w] & ~reached[w]; word != 0; word &= word - 1) {
      const int32_t j = static_cast<int32_t>(w * 64) + LowestBit(word);
      ++visited;
      // Neither NaN nor overflowed: the first row's costs are taken as they come.
      if (!(columns[j].pathCost <= least)) continue;
      if (columns[j].pathCost < least) {
        least = columns[j].pathCost;
        count = 0;
      }
      searchList[++count] = j;
    }
  }
  *sweepWork += visited + static_cast<int64_t>(words_);
  *minimum = least;
  return count;
}

// Moves every touched column not reached into the queue of candidates, for the rest of the search.
void Solver::QueueTouched() {
  const Column* const columns = columns_.get();
  const uint64_t* const reached = reached_.get();
  const uint64_t* const touched = touched_.get();
  for (size_t w = 0; w < words_; ++w) {
    for (uint64_t word = touched[w] & ~reached[w]; word != 0; word &= word - 1) {
      const int32_t j = static_cast<int32_t>(w * 64) + LowestBit(word);
      if (columns[j].pathCost <= kInfinity) candidates_.Push(columns[j].pathCost, j);
    }
  }
}

// One shortest-path search from free row f, then the price update and the augmentation along
// the path found. The columns of the least path cost are scanned last-in first-out; the next
// least cost is looked for among the touched columns not reached, which are taken in
// increasing column order. A search that looks often, compared to the entries it scans, moves
// those columns into a queue by path cost and keeps it from then on.
bool Solver::Search(int32_t f, int32_t* searchList) {
  const int32_t n = n_;
  const double* const costs = costs_;
  const int32_t* const entryColumns = entryColumns_;
  const int32_t* const rowStarts = rowStarts_;
  Column* const columns = columns_.get();
  const double* const heldCosts = heldCosts_.get();
  int32_t* const columnAssignment = columnAssignment_;
  int32_t* const predecessorRow = predecessorRow_.get();
  uint64_t* const reached = reached_.get();
  uint64_t* const touched = touched_.get();
  CandidateQueue& candidates = candidates_;
  const int32_t* const lowered = lowered_.get();
  bool queued = false;       // candidates holds every touched column not reached
  int64_t loweredTotal = 0;  // path costs lowered, each a push had the search kept a queue
  int64_t sweepWork = 0;

  double minimum = kInfinity;
  int32_t pendingCount = 0;
  for (int32_t t = rowStarts[f]; t < rowStarts[f + 1]; ++t) {
    const int32_t j = entryColumns[t];
    Column& c = columns[j];
    c.pathCost = costs[t] - c.dual;
    predecessorRow[j] = f;
    SetBit(touched, j);
    if (c.pathCost < minimum) {
      minimum = c.pathCost;
      pendingCount = 0;
      searchList[++pendingCount] = j;
    } else if (c.pathCost == minimum) {
      searchList[++pendingCount] = j;
    }
  }

  int32_t endColumn = 0;
  bool updatePrices = false;
  for (int32_t p = 1; p <= pendingCount && endColumn == 0; ++p) {
    const int32_t j = searchList[p];
    if (columnAssignment[j] == 0) {
      endColumn = j;
    } else {
      SetBit(reached, j);
    }
  }

  int32_t scannedPosition = n;
  int32_t scannedStart = n + 1;
  while (endColumn == 0) {
    if (pendingCount == 0) return false;  // a row without entries
    const int32_t j0 = searchList[pendingCount--];
    const Column& c0 = columns[j0];
    const int32_t i = columnAssignment[j0];
    searchList[scannedPosition] = j0;
    const double offset = (heldCosts[j0] - c0.dual) - minimum;
    // The last pending column comes next unless this scan appends columns.
    if (pendingCount > 0) {
      const Column& next = columns[searchList[pendingCount]];
      PrefetchRow(costs, entryColumns, next.rowBegin, next.rowEnd);
    }
    int32_t loweredCount = 0;
    endColumn =
        c0.rowEnd - c0.rowBegin > kLongRow
            ? ScanRow<true>(i, c0, offset, minimum, searchList, &pendingCount, &loweredCount)
            : ScanRow<false>(i, c0, offset, minimum, searchList, &pendingCount, &loweredCount);
    if (endColumn != 0) {
      updatePrices = true;
      break;
    }
    loweredTotal += loweredCount;
    if (queued) {
      for (int32_t k = 0; k < loweredCount; ++k) {
        candidates.Push(columns[lowered[k]].pathCost, lowered[k]);
      }
    }

    if (pendingCount == 0) {
      // The unreached columns of the least path cost, in increasing column order, come next.
      scannedStart = scannedPosition;
      pendingCount = queued ? TakeLeastQueued(searchList, &minimum)
                            : TakeLeastSwept(searchList, &minimum, &sweepWork);
      // No column left to reach: row f cannot be given a column.
      if (pendingCount == 0) return false;
      for (int32_t p = 1; p <= pendingCount; ++p) {
        const int32_t j = searchList[p];
        if (columnAssignment[j] == 0) {
          endColumn = j;
          updatePrices = true;
          break;
        }
        SetBit(reached, j);
      }
      if (!queued && endColumn == 0 && sweepWork > kSweepShare * loweredTotal) {
        queued = true;
        QueueTouched();
      }
    }
    --scannedPosition;
  }

  if (updatePrices) {
    for (int32_t e = scannedStart; e <= n; ++e) {
      Column& c = columns[searchList[e]];
      c.dual = (c.pathCost - minimum) + c.dual;
    }
  }

  return FlipPath(f, endColumn);
}

// Gives each row on the path found, from row f to the free column endColumn, the column it
// reaches. Each column on it was reached in this search, so the walk takes at most n steps; the
// bound guards against a path broken by overflowed prices.
bool Solver::FlipPath(int32_t f, int32_t endColumn) {
  const int32_t* const predecessorRow = predecessorRow_.get();
  int32_t j = endColumn;
  int32_t i = 0;
  for (int32_t steps = 0; i != f; ++steps) {
    i = predecessorRow[j];
    if (i == 0 || steps == n_) return false;
    const int32_t t = PositionOf(entryColumns_, rowStarts_, i, j);
    if (t < 0) return false;
    Hold(j, i, costs_[t]);
    const int32_t held = rowAssignment_[i];
    rowAssignment_[i] = j;
    j = held;
  }
  return true;
}

// Searches through large path costs round the prices of the columns they reach to the scale of
// those costs, which may leave a row whose costs are much smaller with an entry below its
// assigned one. Lowers the price of such an entry's column to make it feasible, which raises the
// dual of the row holding that column; that row is checked again, and so on (label correcting
// on the prices, with the assignment fixed). Rows whose column is priced at -infinity keep it.
void Solver::MendDuals() {
  Column* const columns = columns_.get();
  const double* const heldCosts = heldCosts_.get();
  std::vector<int32_t> queue;  // rows to check again
  std::vector<bool> queued;    // allocated at the first mend
  int64_t budget =
      kMendScansPerElement * (static_cast<int64_t>(n_) + (rowStarts_[n_ + 1] - rowStarts_[1]));
  auto check = [&](int32_t i) {
    const int32_t held = rowAssignment_[i];
    const double u = heldCosts[held] - columns[held].dual;
    if (!(u < kInfinity)) return;
    budget -= rowStarts_[i + 1] - rowStarts_[i] + 1;
    for (int32_t t = rowStarts_[i]; t < rowStarts_[i + 1]; ++t) {
      const int32_t j = entryColumns_[t];
      const double cost = costs_[t];
      const double v = columns[j].dual;
      const double reduced = (cost - u) - v;
      if (reduced < 0 && reduced < -kMendShare * (std::fabs(cost) + std::fabs(u) + std::fabs(v)) &&
          j != held) {
        columns[j].dual = cost - u;
        const int32_t k = columnAssignment_[j];
        if (queued.empty()) queued.assign(static_cast<size_t>(n_) + 1, false);
        if (!queued[k]) {
          queued[k] = true;
          queue.push_back(k);
        }
      }
    }
  };
  for (int32_t i = 1; i <= n_; ++i) check(i);
  for (size_t q = 0; q < queue.size() && budget > 0; ++q) {
    queued[queue[q]] = false;
    check(queue[q]);
  }
}

// Final duals and the total, in row order.
double Solver::Finish(double* rowDuals, double* columnDuals) const {
  const Column* const columns = columns_.get();
  double total = 0;
  for (int32_t i = 1; i <= n_; ++i) {
    const int32_t j = rowAssignment_[i];
    if (j < 1 || j > n_ || columnAssignment_[j] != i) return kNotSolved;
    rowDuals[i] = heldCosts_[j] - columns[j].dual;
    total += heldCosts_[j];
  }
  for (int32_t j = 1; j <= n_; ++j) columnDuals[j] = columns[j].dual;
  return total;
}

// Whether rows 1 to n can each be given a column of their own among their entries: a maximum
// matching of rows to columns (Hopcroft-Karp: shortest augmenting paths in phases, O(m sqrt n))
// is perfect. The rows' entries must be valid column numbers, none twice in a row.
bool HasCompleteAssignment(int32_t n, const int32_t* entryColumns, const int32_t* rowStarts) {
  const size_t size = static_cast<size_t>(n) + 1;
  std::vector<int32_t> columnOfRow(size, 0), rowOfColumn(size, 0);
  std::vector<int32_t> level(size), queue(size), nextEntry(size), stack(size);
  int32_t matched = 0;
  for (int32_t i = 1; i <= n; ++i) {  // greedy start
    for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
      const int32_t j = entryColumns[t];
      if (rowOfColumn[j] == 0) {
        rowOfColumn[j] = i;
        columnOfRow[i] = j;
        ++matched;
        break;
      }
    }
  }
  constexpr int32_t kUnleveled = -1;
  while (matched < n) {
    // Breadth-first levels of rows from the free rows along alternating paths.
    int32_t head = 0, tail = 0;
    for (int32_t i = 1; i <= n; ++i) {
      if (columnOfRow[i] == 0) {
        level[i] = 0;
        queue[tail++] = i;
      } else {
        level[i] = kUnleveled;
      }
    }
    bool freeColumnFound = false;
    while (head < tail) {
      const int32_t i = queue[head++];
      for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
        const int32_t owner = rowOfColumn[entryColumns[t]];
        if (owner == 0) {
          freeColumnFound = true;
        } else if (level[owner] == kUnleveled) {
          level[owner] = level[i] + 1;
          queue[tail++] = owner;
        }
      }
    }
    if (!freeColumnFound) return false;

    // Depth-first augmentations along rising levels, without recursion.
    for (int32_t i = 1; i <= n; ++i) nextEntry[i] = rowStarts[i];
    for (int32_t root = 1; root <= n; ++root) {
      if (columnOfRow[root] != 0) continue;
      int32_t depth = 0;
      stack[depth] = root;
      while (depth >= 0) {
        const int32_t i = stack[depth];
        int32_t freeColumn = 0;
        bool descended = false;
        while (nextEntry[i] < rowStarts[i + 1]) {
          const int32_t j = entryColumns[nextEntry[i]];
          const int32_t owner = rowOfColumn[j];
          if (owner == 0) {
            freeColumn = j;
            break;
          }
          ++nextEntry[i];
          if (level[owner] == level[i] + 1) {
            stack[++depth] = owner;
            descended = true;
            break;
          }
        }
        if (freeColumn != 0) {
          // Flip the path root ... i: each row on the stack takes the column that the next
          // row on it holds, the last one the free column.
          for (int32_t d = depth; d >= 0; --d) {
            const int32_t row = stack[d];
            const int32_t held = columnOfRow[row];
            columnOfRow[row] = freeColumn;
            rowOfColumn[freeColumn] = row;
            freeColumn = held;
          }
          ++matched;
          break;
        }
        if (!descended) {
          level[i] = kUnleveled;  // dead end for this phase
          --depth;
        }
      }
    }
  }
  return true;
}

}  // namespace

double lap(int32_t problemSize, const double* costs, const int32_t* entryColumns,
           const int32_t* rowStarts, int32_t* rowAssignment, int32_t* columnAssignment,
           double* rowDuals, double* columnDuals) {
  if (problemSize < 0) return kNotSolved;
  if (problemSize == 0) return 0;
  Solver solver(problemSize, costs, entryColumns, rowStarts, rowAssignment, columnAssignment);
  return solver.Solve(rowDuals, columnDuals);
}

const char* CheckLapInput(int32_t problemSize, const double* costs, size_t costCount,
                          const int32_t* entryColumns, size_t columnCount, const int32_t* rowStarts,
                          size_t rowStartCount) {
  const int32_t n = problemSize;
  if (n < 0 || n > std::numeric_limits<int32_t>::max() - 2) {
    return "problemSize must be from 0 to 2147483645.";
  }
  if (rowStartCount < static_cast<size_t>(n) + 2) {
    return "rowStarts must have at least problemSize + 2 elements.";
  }
  if (n == 0) return nullptr;
  const size_t entryCount = costCount < columnCount ? costCount : columnCount;
  if (rowStarts[1] < 0 || static_cast<size_t>(rowStarts[n + 1]) > entryCount) {
    return "rowStarts must point inside costs and entryColumns.";
  }
  for (int32_t i = 1; i <= n; ++i) {
    if (rowStarts[i + 1] < rowStarts[i]) return "rowStarts must not decrease.";
  }

  // lastRow[j] is the last row seen with an entry in column j.
  std::vector<int32_t> lastRow(static_cast<size_t>(n) + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
      const int32_t j = entryColumns[t];
      if (j < 1 || j > n) return "column numbers must be from 1 to problemSize.";
      if (lastRow[j] == i) return "a column appears twice in one row.";
      lastRow[j] = i;
      if (!(std::fabs(costs[t]) <= kMaxAbsLapCost)) {
        return "costs must be finite and at most 1e200 in magnitude.";
      }
    }
  }

  if (!HasCompleteAssignment(n, entryColumns, rowStarts)) {
    return "the stored entries admit no complete assignment.";
  }
  return nullptr;
}
