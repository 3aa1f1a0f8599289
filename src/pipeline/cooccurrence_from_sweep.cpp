// coocc.dbf from the sweep's pair sums, the cells formatted ahead by the
// threads (see formatted_rows.h for why the bytes are those of one cell at a
// time).
#include <algorithm>
#include <vector>

#include "base/error.h"
#include "base/keyboard_poll.h"
#include "numeric/integer_text.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/formatted_rows.h"
#include "pipeline/sweep_phases.h"
#include "sweep/column_sweep.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Columns of one unit of a block's work left of the block.
constexpr int kLeftColumns = 64;

// The units of work of a block of rows (from 1, the diagonal left out):
//   - first, the cells of the columns left of the block, kLeftColumns
//     columns for all its rows at a time, since the pairs of one such column
//     with consecutive rows lie side by side in the sweep;
//   - then one unit per row, its cells from the block's first column on.
int leftUnits(int first) { return (first - 1 + kLeftColumns - 1) / kLeftColumns; }

void formatCell(const ColumnSweep& sweep, const FieldDef& f, int c1, int c, FormattedRows& out) {
  out.rowFits(c1)[c] =
      formatNumber(sweep.pair(c1 - 1, c), f.length, f.decimals, out.row(c1) + f.offset);
}

void formatCooccurrenceUnit(const ColumnSweep& sweep, const std::vector<FieldDef>& fields, int unit,
                            int rowsEnd, FormattedRows& out) {
  const int left = leftUnits(out.first);
  if (unit < left) {
    const int to = std::min(out.first - 1, (unit + 1) * kLeftColumns);
    for (int c = unit * kLeftColumns; c < to; ++c)
      for (int c1 = out.first; c1 < rowsEnd; ++c1)
        formatCell(sweep, fields[static_cast<size_t>(c)], c1, c, out);
    return;
  }
  const int c1 = out.first + (unit - left);
  for (int c = out.first - 1; c < static_cast<int>(fields.size()); ++c)
    if (c != c1 - 1) formatCell(sweep, fields[static_cast<size_t>(c)], c1, c, out);
}

// Whether the fields are all N(size,0), size 1 to 8, side by side from the
// first one's offset: where formatCountTexts makes their texts.
int countFieldSize(const std::vector<FieldDef>& fields) {
  if (fields.empty() || !fieldsInStep(fields)) return 0;
  const int size = fields[0].length;
  return fields[0].decimals == 0 && size >= 1 && size <= 8 ? size : 0;
}

// formatCooccurrenceUnit for a sweep of integerPairsOnly and fields of a
// countFieldSize: the same cells, each by formatCountTexts from its count,
// taken straight from the pair sums. formatNumber reads an integer's value
// alone, so these are the bytes and the fits it makes of pair().
void formatCountCells(const ColumnSweep& sweep, const std::vector<FieldDef>& fields, int unit,
                      int rowsEnd, FormattedRows& out) {
  const int size = fields[0].length;
  const size_t offset = fields[0].offset, width = static_cast<size_t>(size);
  const double* pairs = sweep.exactPairs.data();
  const size_t* rowStart = sweep.rowStart.data();
  const int first = out.first;
  // Pair (c, i), c < i, lies at rowStart[c] + (i - c - 1).
  const int left = leftUnits(first);
  if (unit < left) {
    // A column's pairs with the block's rows lie side by side; its cells go
    // one record apart.
    const int to = std::min(first - 1, (unit + 1) * kLeftColumns);
    auto column = [&](int c) { return pairs + rowStart[c] + static_cast<size_t>(first - 2 - c); };
    const size_t rows = static_cast<size_t>(rowsEnd - first);
    for (int c = unit * kLeftColumns; c < to; ++c) {
      // Each column's pairs lie apart from the last one's: the next is asked
      // for ahead.
      if (c + 1 < to)
        for (size_t k = 0; k < rows; k += 8) __builtin_prefetch(column(c + 1) + k);
      const size_t at = static_cast<size_t>(c);
      formatCountTexts(size, column(c), rows, out.row(first) + offset + at * width,
                       out.recordLength, out.rowFits(first) + at, out.fields);
    }
    return;
  }
  const int c1 = first + (unit - left);
  const int i = c1 - 1;
  char* text = out.row(c1) + offset;
  uint8_t* fits = out.rowFits(c1);
  // The columns of the block before the diagonal, one pair from each, then
  // the row's own pairs after it.
  double before[kBlockRows];
  const int from = first - 1;
  for (int c = from; c < i; ++c)
    before[c - from] = pairs[rowStart[c] + static_cast<size_t>(i - c - 1)];
  formatCountTexts(size, before, static_cast<size_t>(i - from),
                   text + static_cast<size_t>(from) * width, width, fits + from, 1);
  const size_t after = static_cast<size_t>(i) + 1;
  formatCountTexts(size, pairs + rowStart[i], fields.size() - after, text + after * width, width,
                   fits + after, 1);
}

// How the cells of a unit are made.
using CellsOfUnit = void (*)(const ColumnSweep&, const std::vector<FieldDef>&, int, int,
                             FormattedRows&);
CellsOfUnit cellsOfUnit(const ColumnSweep& sweep, const std::vector<FieldDef>& fields) {
  return integerPairsOnly(sweep) && countFieldSize(fields) > 0 ? formatCountCells
                                                               : formatCooccurrenceUnit;
}

}  // namespace

void buildCooccurrence(const ColumnSweep& sweep) {
  CallScope scope("buildCooccurrence", __LINE__, "cooccurrence_from_sweep.cpp");
  // The cells in the order the pairs are taken, row by row, so that a value
  // too wide for its field is met at the same cell. Each row reaches the
  // file when the next one is made current.
  const int f = static_cast<int>(sweep.sums.size());
  const TableFile* table = tableInArea(2);
  const bool formatted =
      table && allNumberFields(*table) && table->fields.size() == sweep.sums.size();
  const std::vector<FieldDef> fields = formatted ? table->fields : std::vector<FieldDef>();
  const size_t recordLength = formatted ? table->recordLength : 0;
  auto prepare = [&](int first, FormattedRows& rows) {
    rows.reset(first, recordLength, fields.size());
    return first + leftUnits(first) + (std::min(f + 1, first + kBlockRows) - first);
  };
  const CellsOfUnit cells = cellsOfUnit(sweep, fields);
  auto make = [&](FormattedRows& rows, int unit) {
    cells(sweep, fields, unit - rows.first, std::min(f + 1, rows.first + kBlockRows), rows);
  };
  BlocksAhead<FormattedRows, 2> blocks(formatted ? fields.size() : 0);
  FormattedRows* current = nullptr;
  for (int c1 = 1; c1 <= f && f > 1; ++c1) {
    scope.at(__LINE__);
    if (formatted && (c1 - 1) % kBlockRows == 0) current = &blocks.take(c1, f, prepare, make);
    selectArea(2);
    goTo(c1);
    TableFile& coocc = *currentTable();
    auto encode = [&](int c2) { encodeField(coocc, c2, numericValue(sweep.pair(c1 - 1, c2 - 1))); };
    if (formatted) {
      storeRow(coocc, f, c1, current->row(c1), current->rowFits(c1), encode);
    } else {
      for (int c2 = 1; c2 <= f; ++c2) {
        if (c1 == c2) continue;
        encode(c2);
        workTick();
      }
    }
    selectArea(1);
  }
}

}  // namespace cosimat
