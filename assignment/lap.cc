#include "assignment/lap.h"

#include <algorithm>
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
// Below this gap between a row's two best reduced costs the row reduction treats them as a tie.
constexpr double kTolerance = FLT_EPSILON;
static_assert(kTolerance == 1.0 / (1 << 23), "row reduction tolerance is 2^-23");

constexpr double kNotSolved = std::numeric_limits<double>::quiet_NaN();

// The first position of row i, searching upwards, that holds column j, or -1 if the row has none.
int32_t PositionOf(const int32_t* entryColumns, const int32_t* rowStarts, int32_t i, int32_t j) {
  for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
    if (entryColumns[t] == j) return t;
  }
  return -1;
}

// Sets of column numbers, one bit each: a search tests and sets them at every entry it scans,
// and the full rescan skips 64 columns of no interest with one word.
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

// Calls f(j) for each column j of `bits` (which has `words` words) in increasing order.
template <typename F>
void ForEachBit(const uint64_t* bits, size_t words, F&& f) {
  for (size_t w = 0; w < words; ++w) {
    for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
      f(static_cast<int32_t>(w * 64) + LowestBit(word));
    }
  }
}

// Asks the processor for a row the search will likely scan next while it scans the current
// one: the rows of sparse problems lie scattered over memory, each too short for the hardware
// to notice a stream. Longer rows are left to the hardware.
void PrefetchRow(const double* costs, const int32_t* entryColumns, int32_t begin, int32_t end) {
#if defined(__GNUC__)
  if (end <= begin || end - begin > 128) return;
  for (int32_t t = begin; t < end; t += 8) __builtin_prefetch(costs + t);
  for (int32_t t = begin; t < end; t += 16) __builtin_prefetch(entryColumns + t);
#else
  (void)costs, (void)entryColumns, (void)begin, (void)end;
#endif
}

}  // namespace

double lap(int32_t problemSize, const double* costs, const int32_t* entryColumns,
           const int32_t* rowStarts, int32_t* rowAssignment, int32_t* columnAssignment,
           double* rowDuals, double* columnDuals) {
  const int32_t n = problemSize;
  if (n < 0) return kNotSolved;
  const size_t count = static_cast<size_t>(n) + 2;
  const size_t words = count / 64 + 1;
  // reached: columns put on the search list in this search; touched: columns with a
  // predecessor row in it, the only ones whose path cost differs from infinity.
  std::unique_ptr<uint64_t[]> reached(new uint64_t[words]);
  std::unique_ptr<uint64_t[]> touched(new uint64_t[words]);
  std::unique_ptr<int32_t[]> predecessorRow(new int32_t[count]);
  std::unique_ptr<int32_t[]> freeRows(new int32_t[count]);
  std::unique_ptr<int32_t[]> searchList(new int32_t[count]);
  // The position of each row's column, kept with rowAssignment so that the search finds the
  // cost of a row's column without searching the row.
  std::unique_ptr<int32_t[]> assignedPosition(new int32_t[count]);
  std::unique_ptr<double[]> pathCost(new double[count]);
  if (n == 0) return 0;
  // Until the search, predecessorRow holds the position of each column's smallest cost.
  int32_t* const minimumPosition = predecessorRow.get();

  // Column reduction: each column's dual becomes its smallest cost, held by the lowest-numbered
  // row of that cost; a row holding several keeps the highest-numbered, marked negative.
  for (int32_t j = 1; j <= n; ++j) {
    columnDuals[j] = kInfinity;
    columnAssignment[j] = 0;  // stays so for a column without entries
  }
  for (int32_t i = 1; i <= n; ++i) {
    rowAssignment[i] = 0;
    rowDuals[i] = 0;
    for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
      const int32_t j = entryColumns[t];
      if (costs[t] < columnDuals[j]) {
        columnDuals[j] = costs[t];
        columnAssignment[j] = i;
        minimumPosition[j] = t;
      }
    }
  }
  for (int32_t j = n; j >= 1; --j) {
    const int32_t i = columnAssignment[j];
    if (i == 0) continue;
    if (rowAssignment[i] == 0) {
      rowAssignment[i] = j;
      assignedPosition[i] = minimumPosition[j];
    } else {
      columnAssignment[j] = 0;
      rowAssignment[i] = -std::abs(rowAssignment[i]);
    }
  }

  // Reduction transfer: a row that holds exactly one column passes its second-best reduced cost
  // on to that column's price.
  int32_t freeCount = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (rowAssignment[i] < 0) {
      rowAssignment[i] = -rowAssignment[i];
    } else if (rowAssignment[i] == 0) {
      freeRows[++freeCount] = i;
    } else {
      const int32_t j1 = rowAssignment[i];
      double lowest = kInfinity;
      for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
        const int32_t j = entryColumns[t];
        if (j == j1) continue;
        const double h = costs[t] - columnDuals[j];
        if (h < lowest) lowest = h;
      }
      rowDuals[i] = lowest;
      columnDuals[j1] = costs[assignedPosition[i]] - lowest;
    }
  }

  // Augmenting row reduction, two passes. Rows that keep outbidding each other for the same few
  // columns lower their prices by the gap between their two best costs at each turn: with costs
  // far apart from prices pushed to infinity, the turns would go on practically forever. The
  // reduction only speeds the augmentation up, so after a bounded number of turns the displaced
  // rows are left to it.
  const int64_t turnBudget = 4 * (static_cast<int64_t>(n) + (rowStarts[n + 1] - rowStarts[1])) + 16;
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
      int32_t bestPosition = -1;
      int32_t secondPosition = -1;
      for (int32_t t = rowStarts[i]; t < rowStarts[i + 1]; ++t) {
        const int32_t j = entryColumns[t];
        const double h = costs[t] - columnDuals[j];
        if (h < second) {
          if (h >= lowest) {
            second = h;
            secondColumn = j;
            secondPosition = t;
          } else {
            second = lowest;
            lowest = h;
            secondColumn = bestColumn;
            secondPosition = bestPosition;
            bestColumn = j;
            bestPosition = t;
          }
        }
      }
      // Every entry of the row is priced at infinity: the shortest-path search settles the row.
      if (bestColumn == 0) {
        freeRows[++freeCount] = i;
        continue;
      }
      int32_t i0 = columnAssignment[bestColumn];
      rowDuals[i] = second;
      bool priceLowered = second - lowest > kTolerance;
      if (priceLowered) {
        const double price = (columnDuals[bestColumn] - second) + lowest;
        // A price that rounding leaves where it was would hand the column back and forth between
        // row i and row i0 forever; such a row is treated as if its two best were tied.
        if (i0 > 0 && !(price < columnDuals[bestColumn])) {
          priceLowered = false;
        } else {
          columnDuals[bestColumn] = price;
        }
      }
      if (!priceLowered && i0 > 0) {
        if (secondColumn == 0) {  // only reachable through overflowed prices
          freeRows[++freeCount] = i;
          continue;
        }
        bestColumn = secondColumn;
        bestPosition = secondPosition;
        i0 = columnAssignment[bestColumn];
      }
      rowAssignment[i] = bestColumn;
      assignedPosition[i] = bestPosition;
      columnAssignment[bestColumn] = i;
      if (i0 > 0) {
        if (priceLowered && ++turns <= turnBudget) {
          freeRows[--k] = i0;
        } else {
          freeRows[++freeCount] = i0;
        }
      }
    }
  }

  // Augmentation: a shortest alternating path from each free row to a free column. Columns on
  // the path keep the predecessor row they were reached from; predecessorRow 0 marks a column
  // that no row scanned in this search has an entry for. Between searches only the columns
  // a search touched need setting back.
  for (int32_t j = 1; j <= n; ++j) {
    pathCost[j] = kInfinity;
    predecessorRow[j] = 0;
  }
  std::fill(touched.get(), touched.get() + words, 0);
  for (int32_t l = 1; l <= freeCount; ++l) {
    const int32_t f = freeRows[l];
    ForEachBit(touched.get(), words, [&](int32_t j) {
      pathCost[j] = kInfinity;
      predecessorRow[j] = 0;
    });
    std::fill(touched.get(), touched.get() + words, 0);
    std::fill(reached.get(), reached.get() + words, 0);
    double minimum = kInfinity;
    int32_t pendingCount = 0;
    for (int32_t t = rowStarts[f]; t < rowStarts[f + 1]; ++t) {
      const int32_t j = entryColumns[t];
      pathCost[j] = costs[t] - columnDuals[j];
      predecessorRow[j] = f;
      SetBit(touched.get(), j);
      if (pathCost[j] < minimum) {
        minimum = pathCost[j];
        pendingCount = 0;
        searchList[++pendingCount] = j;
      } else if (pathCost[j] == minimum) {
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
        SetBit(reached.get(), j);
      }
    }

    int32_t scannedPosition = n;
    int32_t scannedStart = n + 1;
    while (endColumn == 0) {
      if (pendingCount == 0) return kNotSolved;  // a row without entries
      // Columns already at the minimum are scanned last-in first-out.
      const int32_t j0 = searchList[pendingCount--];
      const int32_t i = columnAssignment[j0];
      searchList[scannedPosition] = j0;
      const double offset = (costs[assignedPosition[i]] - columnDuals[j0]) - minimum;
      const int32_t rowEnd = rowStarts[i + 1];
      // The last pending column comes next unless this scan appends columns.
      if (pendingCount > 0) {
        const int32_t next = columnAssignment[searchList[pendingCount]];
        PrefetchRow(costs, entryColumns, rowStarts[next], rowStarts[next + 1]);
      }
      for (int32_t t = rowStarts[i]; t < rowEnd; ++t) {
        const int32_t j = entryColumns[t];
        if (HasBit(reached.get(), j)) continue;
        const double h = (costs[t] - columnDuals[j]) - offset;
        if (h < pathCost[j]) {
          pathCost[j] = h;
          predecessorRow[j] = i;
          SetBit(touched.get(), j);
          if (h == minimum) {
            if (columnAssignment[j] == 0) {
              endColumn = j;
              updatePrices = true;
              break;
            }
            searchList[++pendingCount] = j;
            SetBit(reached.get(), j);
          }
        } else if (!(h < kInfinity) && predecessorRow[j] == 0) {
          // Reached at an infinite path cost: still a way to this column. (A column without a
          // predecessor still has an infinite path cost, so h below it was taken above.)
          predecessorRow[j] = i;
          SetBit(touched.get(), j);
        }
      }
      if (endColumn != 0) break;

      if (pendingCount == 0) {
        // Rescan the unreached columns for the new minimum.
        scannedStart = scannedPosition;
        minimum = kInfinity;
        for (size_t w = 0; w < words; ++w) {
          for (uint64_t word = touched[w] & ~reached[w]; word != 0; word &= word - 1) {
            const int32_t j = static_cast<int32_t>(w * 64) + LowestBit(word);
            if (!(pathCost[j] <= minimum)) continue;
            if (pathCost[j] < minimum) {
              minimum = pathCost[j];
              pendingCount = 0;
            }
            searchList[++pendingCount] = j;
          }
        }
        // No column left to reach: row f cannot be given a column.
        if (pendingCount == 0) return kNotSolved;
        for (int32_t p = 1; p <= pendingCount; ++p) {
          const int32_t j = searchList[p];
          if (columnAssignment[j] == 0) {
            endColumn = j;
            updatePrices = true;
            break;
          }
          SetBit(reached.get(), j);
        }
      }
      --scannedPosition;
    }

    if (updatePrices) {
      for (int32_t e = scannedStart; e <= n; ++e) {
        const int32_t j = searchList[e];
        columnDuals[j] = (pathCost[j] - minimum) + columnDuals[j];
      }
    }

    // Flip the path back to row f. Each column on it was reached in this search, so the walk
    // takes at most n steps; the bound guards against a path broken by overflowed prices.
    int32_t j = endColumn;
    int32_t i = 0;
    for (int32_t steps = 0; i != f; ++steps) {
      i = predecessorRow[j];
      if (i == 0 || steps == n) return kNotSolved;
      columnAssignment[j] = i;
      const int32_t held = rowAssignment[i];
      rowAssignment[i] = j;
      assignedPosition[i] = PositionOf(entryColumns, rowStarts, i, j);
      j = held;
    }
  }

  // Final duals and the total, in row order.
  double total = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t j = rowAssignment[i];
    if (j < 1 || j > n) return kNotSolved;
    const int32_t t = assignedPosition[i];
    rowDuals[i] = costs[t] - columnDuals[j];
    total += costs[t];
  }
  return total;
}

const char* CheckLapInput(int32_t problemSize, const double* costs, size_t costCount,
                          const int32_t* entryColumns, size_t columnCount, const int32_t* rowStarts,
                          size_t rowStartCount) {
  const int32_t n = problemSize;
  if (n < 0 || n > std::numeric_limits<int32_t>::max() - 2) {
    return "problemSize must be from 0 to 2147483645.";
  }
  if (rowStartCount != static_cast<size_t>(n) + 2) {
    return "rowStarts must have problemSize + 2 elements.";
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

  // A complete assignment exists exactly when a maximum matching of rows to columns over the
  // stored entries is perfect (Hopcroft-Karp: shortest augmenting paths in phases).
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
    if (!freeColumnFound) return "the stored entries admit no complete assignment.";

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
  return nullptr;
}
