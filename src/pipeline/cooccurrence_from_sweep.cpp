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

// The cells of formatCooccurrenceUnit for a sweep of integerPairsOnly,
// put(c1, c, count) making each from its count, taken straight from the
// pair sums.
template <class Put>
void formatIntegerUnit(const ColumnSweep& sweep, int fields, int unit, int rowsEnd,
                       FormattedRows& out, const Put& put) {
  const double* pairs = sweep.exactPairs.data();
  const size_t* rowStart = sweep.rowStart.data();
  const int first = out.first;
  // Pair (c, i), c < i, lies at rowStart[c] + (i - c - 1).
  const int left = leftUnits(first);
  if (unit < left) {
    const int to = std::min(first - 1, (unit + 1) * kLeftColumns);
    for (int c = unit * kLeftColumns; c < to; ++c) {
      const double* column = pairs + rowStart[c] + static_cast<size_t>(first - 2 - c);
      for (int c1 = first; c1 < rowsEnd; ++c1) put(c1, c, column[c1 - first]);
    }
    return;
  }
  const int c1 = first + (unit - left);
  const int i = c1 - 1;
  for (int c = first - 1; c < i; ++c)
    put(c1, c, pairs[rowStart[c] + static_cast<size_t>(i - c - 1)]);
  const double* row = pairs + rowStart[i];
  for (int c = i + 1; c < fields; ++c) put(c1, c, row[c - i - 1]);
}

// Whether the fields are all N(size,0), size 1 to 8, side by side from the
// first one's offset: where formatCountText<size> makes their texts.
int countFieldSize(const std::vector<FieldDef>& fields) {
  if (fields.empty() || !fieldsInStep(fields)) return 0;
  const int size = fields[0].length;
  return fields[0].decimals == 0 && size >= 1 && size <= 8 ? size : 0;
}

// formatCooccurrenceUnit for fields of countFieldSize kSize: the same cells,
// each by formatCountText from its count. formatNumber reads an integer's
// value alone, so these are the bytes and the fits it makes of pair().
template <int kSize>
void formatCountCells(const ColumnSweep& sweep, const std::vector<FieldDef>& fields, int unit,
                      int rowsEnd, FormattedRows& out) {
  const size_t offset = fields[0].offset;
  formatIntegerUnit(
      sweep, static_cast<int>(fields.size()), unit, rowsEnd, out, [&](int c1, int c, double count) {
        out.rowFits(c1)[c] = formatCountText<kSize>(
            static_cast<int64_t>(count), out.row(c1) + offset + static_cast<size_t>(c) * kSize);
      });
}

using CellsOfUnit = void (*)(const ColumnSweep&, const std::vector<FieldDef>&, int, int,
                             FormattedRows&);

// How the cells of a unit are made.
CellsOfUnit cellsOfUnit(const ColumnSweep& sweep, const std::vector<FieldDef>& fields) {
  if (!integerPairsOnly(sweep)) return formatCooccurrenceUnit;
  switch (countFieldSize(fields)) {
    case 1:
      return formatCountCells<1>;
    case 2:
      return formatCountCells<2>;
    case 3:
      return formatCountCells<3>;
    case 4:
      return formatCountCells<4>;
    case 5:
      return formatCountCells<5>;
    case 6:
      return formatCountCells<6>;
    case 7:
      return formatCountCells<7>;
    case 8:
      return formatCountCells<8>;
    default:
      return formatCooccurrenceUnit;
  }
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
