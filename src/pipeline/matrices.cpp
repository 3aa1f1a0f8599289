// The co-occurrence and cosine matrices from the sweep.
//
// The cells of a block of rows are computed and formatted by the sweep's
// threads, each row by one of them; formatting is a function of the value and
// the field alone, so the bytes do not depend on the threads. The calling
// thread then stores them row by row in the order the cells are taken and
// raises every error, so each fault is met at the same cell as when every cell
// is formatted where it is stored. The cosine totals are added by one helper
// thread, cell after cell in the same order, while the calling thread stores
// the rows after them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/keyboard_poll.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "sweep/column_sweep.h"
#include "pipeline/phases.h"
#include "sweep/row_workers.h"
#include "table/number_field_words.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Rows formatted together: enough for every thread to take several.
constexpr int kBlockRows = 32;

// The blocks of rows are made ahead: the threads make the next block while
// the calling thread stores the current one. Block b of rows starts at row
// 1 + b x kBlockRows and is made into buffer b % kBuffers; with three, the
// block before the current one stays as it is while its totals are added.
template <class Rows, int kBuffers>
struct BlocksAhead {
  Rows buffers[kBuffers];
  RowWorkers workers;  // last, so that they stop before the buffers go

  explicit BlocksAhead(size_t cellsPerRow) : workers(rowThreadsFor(kBlockRows, cellsPerRow)) {}

  // At the first row of a block: the block made (made at once for the first)
  // and the next one started. prepare(first, rows) readies the block at
  // first on the calling thread and gives the end of its units of work,
  // numbered from first; make(rows, u) makes unit u on a thread.
  template <class Prepare, class Make>
  Rows& take(int c1, int f, const Prepare& prepare, const Make& make) {
    const int block = (c1 - 1) / kBlockRows;
    if (block == 0) start(c1, buffers[0], prepare, make);
    workers.wait();
    const int after = c1 + kBlockRows;
    if (after <= f) start(after, buffers[(block + 1) % kBuffers], prepare, make);
    return buffers[block % kBuffers];
  }

  template <class Prepare, class Make>
  void start(int first, Rows& rows, const Prepare& prepare, const Make& make) {
    const int64_t end = prepare(first, rows);
    workers.start(first, end, [&make, &rows](int64_t r) { make(rows, static_cast<int>(r)); });
  }
};

// Whether every field is numeric with room for a digit, so that formatNumber
// makes what encodeField would store.
bool allNumberFields(const TableFile& t) {
  return std::all_of(t.fields.begin(), t.fields.end(), isNumberField);
}

// A block of rows, each laid out as a record of its table: row r's bytes at
// (r - first) x recordLength, and whether each cell fitted its field.
struct FormattedRows {
  int first = 0;
  size_t recordLength = 0;
  size_t fields = 0;
  std::vector<char> bytes;
  std::vector<uint8_t> fits;

  void reset(int firstRow, size_t length, size_t fieldCount) {
    first = firstRow;
    recordLength = length;
    fields = fieldCount;
    bytes.resize(static_cast<size_t>(kBlockRows) * length);
    fits.assign(static_cast<size_t>(kBlockRows) * fieldCount, 0);
  }
  char* row(int r) { return bytes.data() + static_cast<size_t>(r - first) * recordLength; }
  uint8_t* rowFits(int r) { return fits.data() + static_cast<size_t>(r - first) * fields; }
};

// Stores a row of cells into the current record of t, fields 1 to f but
// leftOut (0: none), as one at a time would, each followed by its workTick: a
// cell that fitted by storeFieldText from its place in row, one that did not
// by encode(c), which raises the error. Runs of cells that fitted are copied
// at once, each run ending where a tick could look at the clock, so that a
// cancel key is taken after the same cell.
template <class Encode>
void storeRow(TableFile& t, int f, int leftOut, const char* row, const uint8_t* fits,
              const Encode& encode) {
  int c = 1;
  while (c <= f) {
    if (c == leftOut) {
      ++c;
    } else if (!fits[c - 1]) {
      encode(c);
      workTick();
      ++c;
    } else {
      const int limit = std::min(f, c - 1 + static_cast<int>(ticksBeforeLook()));
      int last = c;
      while (last < limit && last + 1 != leftOut && fits[last]) ++last;
      storeFieldsText(t, c, last, row);
      workTicks(static_cast<uint32_t>(last - c + 1));
      c = last + 1;
    }
  }
}

// Columns of one unit of a block's work left of the block.
constexpr int kLeftColumns = 64;

// The co-occurrence cells of a block of rows (1-based, the diagonal left
// out), formatted for the fields of coocc.dbf, in units of work: first the
// cells of the columns left of the block, kLeftColumns columns for all its
// rows at a time (the pairs of one such column with consecutive rows lie side
// by side in the sweep), then each row's cells from the block's first column
// on.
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

}  // namespace

void buildCooccurrence(const ColumnSweep& sweep) {
  CallScope scope("buildCooccurrence", __LINE__, "matrices.cpp");
  // The cells in the order the pairs are taken, row by row, so that a value
  // too wide for its field is met at the same cell; each row reaches the file
  // when the next one is made current. A cell that does not fit is stored by
  // encodeField, which raises the error.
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
  auto make = [&](FormattedRows& rows, int unit) {
    formatCooccurrenceUnit(sweep, fields, unit - rows.first,
                           std::min(f + 1, rows.first + kBlockRows), rows);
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

void reopenForCosine() {
  // Reopening writes back everything stored so far.
  selectArea(3);
  useTable("cosine");
  selectArea(2);
  useTable("coocc");
  goTop();
  selectArea(1);
  useTable("matrix2");
  goTo(numericValue(lastRec()));  // the sums-of-squares record, for the whole phase
}

namespace {

// The running sums of buildCosine: over every cell, over the cells above 0,
// and the count of those.
struct CosineTotals {
  Value total = integerConstant(0), positive = integerConstant(0), count = integerConstant(0);
};

// The cell k of row c1 from the pair sum x and the two sums of squares, as
// divide(x, sqrt(multiply(q1, q2))) gives it, added to the totals.
Value cosineCell(const Value& x, const Value& q1, bool q1Positive, const Value& q2,
                 CosineTotals& sums) {
  const Value zero = integerConstant(0);
  Value k = zero;
  if (q1Positive && greater(q2, zero)) k = divide(x, sqrt(multiply(q1, q2)));
  sums.total = add(sums.total, k);
  if (greater(k, zero)) {
    sums.positive = add(sums.positive, k);
    sums.count = add(sums.count, integerConstant(1));
  }
  return k;
}

// Row c1 through Values, each cell of coocc.dbf decoded on its own: for a
// row whose record could not be read (decoded from field `from` on) and for
// sums of squares the row by Numerics does not take.
void cosineRowByValues(int c1, int from, const std::vector<Value>& squares, CosineTotals& sums) {
  const int f = static_cast<int>(squares.size());
  TableFile& coocc = *tableInArea(2);
  TableFile& cosine = *tableInArea(3);
  std::vector<Value> row(static_cast<size_t>(f));
  for (int c2 = from; c2 <= f; ++c2) row[static_cast<size_t>(c2 - 1)] = decodeField(coocc, c2);
  selectArea(3);
  goTo(c1);
  const Value& q1 = squares[static_cast<size_t>(c1 - 1)];
  const bool q1Positive = greater(q1, integerConstant(0));
  for (int c2 = 1; c2 <= f; ++c2) {
    Value k = cosineCell(row[static_cast<size_t>(c2 - 1)], q1, q1Positive,
                         squares[static_cast<size_t>(c2 - 1)], sums);
    if (c1 == c2) k = integerConstant(0);
    encodeField(cosine, c2, k);
    workTick();
  }
}

// What the row by Numerics needs: every sum of squares a number, and none
// of the divisors sqrt(q1 x q2) zero, which holds when the product of the
// smallest positive sum of squares with itself is not 0 (a product of two
// positive doubles is never below it).
bool numbersWillDo(const std::vector<Value>& squares, std::vector<Numeric>& numbers) {
  numbers.resize(squares.size());
  const Numeric zero = constant(0);
  const Numeric* smallest = nullptr;
  for (size_t c = 0; c < squares.size(); ++c) {
    if (!squares[c].isNumeric()) return false;
    numbers[c] = squares[c].number;
    if (compare(numbers[c], zero) == 1 && (!smallest || compare(numbers[c], *smallest) == -1))
      smallest = &numbers[c];
  }
  return !smallest || compare(sqrt(multiply(*smallest, *smallest)), zero) == 1;
}

// What the cosine cells of a block of rows are made from.
struct CosineInputs {
  const std::vector<Numeric>& squares;
  std::vector<FieldDef> cooccFields, cosineFields;
  uint16_t decimals = 0;
  // Every field of cosine.dbf with the first one's length and decimals, each
  // right after the one before: four cells are formatted at once.
  bool fieldsInStep = false;
};

bool fieldsInStep(const std::vector<FieldDef>& fields) {
  for (size_t c = 0; c < fields.size(); ++c) {
    const FieldDef& f = fields[c];
    if (f.length != fields[0].length || f.decimals != fields[0].decimals ||
        f.offset != fields[0].offset + c * fields[0].length)
      return false;
  }
  return true;
}

// The cosine cells of a block of rows from the records of coocc.dbf, read
// ahead by the calling thread: what the row by Numerics makes of the same
// record, cell for cell, the diagonal included, with each cell formatted for
// cosine.dbf (the diagonal as the 0 stored there).
struct CosineRows {
  int first = 0;
  int64_t read = 0;  // the rows from first whose records came whole
  size_t cooccLength = 0;
  std::vector<uint8_t> coocc;
  FormattedRows cosine;  // fits: the cell fitted its field
  std::vector<Numeric> cells;

  const uint8_t* record(int r) const {
    return coocc.data() + static_cast<size_t>(r - first) * cooccLength;
  }
  Numeric* rowCells(int r) {
    return cells.data() + static_cast<size_t>(r - cosine.first) * cosine.fields;
  }
  // Whether row r was made from the record coocc.dbf holds now.
  bool madeFrom(int r, const TableFile& t) const {
    return r - first < read && t.record.size() == cooccLength &&
           std::memcmp(t.record.data(), record(r), cooccLength) == 0;
  }
};

// The cosine of a cell from its co-occurrence text in the record and the two
// sums of squares, as divide(x, sqrt(multiply(q1, q2))) gives it; 0 where a
// sum of squares is not above 0.
inline Numeric cosineOf(const FieldDef& cooccField, const char* record, const Numeric& q1,
                        bool q1Positive, const Numeric& q2, uint16_t decimals) {
  const Numeric zero = constant(0);
  if (!q1Positive || compare(q2, zero) != 1) return zero;
  return divideNonZero(numberFieldValue(cooccField, record + cooccField.offset),
                       sqrt(multiply(q1, q2)), decimals);
}

void computeCosineRow(const CosineInputs& in, int c1, CosineRows& out) {
  const Numeric zero = constant(0);
  const char* record = reinterpret_cast<const char*>(out.record(c1));
  char* cosineText = out.cosine.row(c1);
  uint8_t* fits = out.cosine.rowFits(c1);
  Numeric* cells = out.rowCells(c1);
  const Numeric& q1 = in.squares[static_cast<size_t>(c1 - 1)];
  const bool q1Positive = compare(q1, zero) == 1;
  const size_t f = in.squares.size();
  for (size_t c = 0; c < f; ++c)
    cells[c] = cosineOf(in.cooccFields[c], record, q1, q1Positive, in.squares[c], in.decimals);
  // The diagonal is stored as 0, whatever its cosine.
  const size_t diagonal = static_cast<size_t>(c1 - 1);
  auto formatEach = [&](size_t from, size_t to) {
    for (size_t c = from; c < to; ++c) {
      const FieldDef& kf = in.cosineFields[c];
      fits[c] = formatNumber(c == diagonal ? zero : cells[c], kf.length, kf.decimals,
                             cosineText + kf.offset);
    }
  };
  size_t c = 0;
  if (in.fieldsInStep) {
    const FieldDef& kf = in.cosineFields[0];
    for (; c + 4 <= f; c += 4) {
      if (c <= diagonal && diagonal < c + 4) {
        formatEach(c, c + 4);
      } else {
        formatFourNumbers(cells + c, kf.length, kf.decimals, cosineText + in.cosineFields[c].offset,
                          kf.length, fits + c);
      }
    }
  }
  formatEach(c, f);
}

// The cells of a row, in their order, added to the total over every cell.
void addRowToTotal(CosineTotals& sums, const Numeric* cells, int f) {
  Numeric total = sums.total.number;
  for (int c = 0; c < f; ++c) addTo(total, cells[c]);
  sums.total = numericValue(total);
}

// The cells above 0 of a row, in their order, added to their total and count.
void addRowToPositive(CosineTotals& sums, const Numeric* cells, int f) {
  const Numeric zero = constant(0), one = constant(1);
  Numeric positive = sums.positive.number, count = sums.count.number;
  for (int c = 0; c < f; ++c) {
    if (compare(cells[c], zero) == 1) {
      addTo(positive, cells[c]);
      addTo(count, one);
    }
  }
  sums.positive = numericValue(positive);
  sums.count = numericValue(count);
}

// The totals in row order: the rows taken from a block are added by two
// helper threads, a run of them at a time, while the calling thread stores
// the rows after them; one thread makes the total over every cell, the other
// the total and the count of the cells above 0, each in the order of the
// cells (the two sums never meet). Before a row the calling thread adds
// itself, everything taken before it is added.
struct OrderedTotals {
  CosineTotals& sums;
  int f;
  CosineRows* rows = nullptr;  // rows [from, to) of this block, taken and not yet handed over
  int from = 0, to = 0;
  RowWorkers addingAll, addingPositive;  // one thread each: the rows in their order

  OrderedTotals(CosineTotals& totals, int fields, bool onThreads)
      : sums(totals),
        f(fields),
        addingAll(onThreads ? 1 : 0, RowWorkers::Caller::kWaits),
        addingPositive(onThreads ? 1 : 0, RowWorkers::Caller::kWaits) {}

  // Row c1 of the block taken: its cells are to be added.
  void taken(CosineRows& block, int c1) {
    if (rows != &block || to != c1) handOver();
    if (!rows) {
      rows = &block;
      from = c1;
    }
    to = c1 + 1;
  }
  void handOver() {
    if (rows && from < to) {
      addingAll.start(from, to, [this, r = rows](int64_t c1) {
        addRowToTotal(sums, r->rowCells(static_cast<int>(c1)), f);
      });
      addingPositive.start(from, to, [this, r = rows](int64_t c1) {
        addRowToPositive(sums, r->rowCells(static_cast<int>(c1)), f);
      });
    }
    rows = nullptr;
  }
  // Everything taken is added.
  void now() {
    handOver();
    addingAll.wait();
    addingPositive.wait();
  }
};

// Row c1 from the block, made from the record of coocc.dbf now loaded.
void cosineRowFromBlock(int c1, int f, CosineRows& ready, OrderedTotals& totals) {
  selectArea(3);
  goTo(c1);
  TableFile& cosine = *tableInArea(3);
  const Numeric zero = constant(0);
  const Numeric* cells = ready.rowCells(c1);
  totals.taken(ready, c1);
  storeRow(cosine, f, 0, ready.cosine.row(c1), ready.cosine.rowFits(c1),
           [&](int c2) { encodeField(cosine, c2, numericValue(c2 == c1 ? zero : cells[c2 - 1])); });
}

// Row c1 by Numerics, straight from the record of coocc.dbf, which is loaded.
void cosineRowByNumbers(int c1, const std::vector<Numeric>& squares, CosineTotals& sums) {
  const int f = static_cast<int>(squares.size());
  const TableFile& coocc = *tableInArea(2);
  selectArea(3);
  goTo(c1);
  TableFile& cosine = *tableInArea(3);
  const Numeric zero = constant(0), one = constant(1);
  const uint16_t decimals = static_cast<uint16_t>(decimalsSetting().integer);
  Numeric total = sums.total.number, positive = sums.positive.number, count = sums.count.number;
  const Numeric& q1 = squares[static_cast<size_t>(c1 - 1)];
  const bool q1Positive = compare(q1, zero) == 1;
  const char* record = reinterpret_cast<const char*>(coocc.record.data());
  for (int c2 = 1; c2 <= f; ++c2) {
    const size_t c = static_cast<size_t>(c2 - 1);
    const Numeric k = cosineOf(coocc.fields[c], record, q1, q1Positive, squares[c], decimals);
    addTo(total, k);
    if (compare(k, zero) == 1) {
      addTo(positive, k);
      addTo(count, one);
    }
    encodeField(cosine, c2, numericValue(c1 == c2 ? zero : k));
    workTick();
  }
  sums.total = numericValue(total);
  sums.positive = numericValue(positive);
  sums.count = numericValue(count);
}

}  // namespace

void buildCosine(RunNumbers& run, const ColumnSweep& sweep) {
  CallScope scope("buildCosine", __LINE__, "matrices.cpp");
  const Value one = integerConstant(1);

  reopenForCosine();
  const int f = static_cast<int>(currentTable()->fields.size());
  std::vector<Value> squares(static_cast<size_t>(f));
  TableFile& sumsRecord = *currentTable();
  for (int c = 1; c <= f; ++c) squares[static_cast<size_t>(c - 1)] = decodeField(sumsRecord, c);
  std::vector<Numeric> numbers;
  const bool byNumbers = numbersWillDo(squares, numbers);

  // The blocks of cells ahead, where both tables have the sweep's variables
  // in number fields.
  TableFile* coocc = tableInArea(2);
  const TableFile* cosine = tableInArea(3);
  const size_t fields = static_cast<size_t>(f);
  const bool ahead = byNumbers && coocc && cosine && sweep.sums.size() == fields &&
                     coocc->fields.size() == fields && cosine->fields.size() == fields &&
                     allNumberFields(*coocc) && allNumberFields(*cosine);
  CosineInputs inputs{numbers, {}, {}, 0};
  const size_t cooccLength = ahead ? coocc->recordLength : 0;
  const size_t cosineLength = ahead ? cosine->recordLength : 0;
  if (ahead) {
    inputs.cooccFields = coocc->fields;
    inputs.cosineFields = cosine->fields;
    inputs.decimals = static_cast<uint16_t>(decimalsSetting().integer);
    inputs.fieldsInStep = fieldsInStep(inputs.cosineFields);
  }
  // The records of the block are read here, on the calling thread, without
  // raising: a row whose record did not come is made by the rows below.
  auto prepare = [&](int first, CosineRows& rows) {
    rows.first = first;
    rows.cooccLength = cooccLength;
    rows.coocc.resize(static_cast<size_t>(kBlockRows) * cooccLength);
    rows.read = peekRecords(*coocc, first, std::min(kBlockRows, f + 1 - first), rows.coocc.data());
    rows.cosine.reset(first, cosineLength, fields);
    rows.cells.resize(static_cast<size_t>(kBlockRows) * fields);
    return first + rows.read;
  };
  auto make = [&](CosineRows& rows, int r) { computeCosineRow(inputs, r, rows); };
  CosineTotals sums;
  BlocksAhead<CosineRows, 3> blocks(ahead ? fields : 0);
  OrderedTotals totals(sums, f, ahead);
  CosineRows* current = nullptr;

  for (int c1 = 1; c1 <= f; ++c1) {
    scope.at(__LINE__);
    if (ahead && (c1 - 1) % kBlockRows == 0) {
      totals.handOver();
      current = &blocks.take(c1, f, prepare, make);
    }
    selectArea(2);
    goTo(c1);
    // A record that could not be read is read again by each field's decode.
    if (!byNumbers) {
      cosineRowByValues(c1, 1, squares, sums);
    } else if (!loadRecord(*tableInArea(2))) {
      totals.now();
      cosineRowByValues(c1, 2, squares, sums);
    } else if (current && current->madeFrom(c1, *tableInArea(2))) {
      cosineRowFromBlock(c1, f, *current, totals);
    } else {
      totals.now();
      cosineRowByNumbers(c1, numbers, sums);
    }
  }
  totals.now();
  selectArea(2);

  scope.at(__LINE__);
  Value fv = numericValue(fieldCount());
  run.meanCosine = divide(sums.total, multiply(fv, subtract(fv, one)));
  run.meanPositiveCosine = divide(sums.positive, sums.count);
}

}  // namespace cosimat
