// The co-occurrence and cosine matrices from the sweep.
//
// The cells of a block of rows are computed and formatted by the sweep's
// threads, each row by one of them; formatting is a function of the value and
// the field alone, so the bytes do not depend on the threads. The calling
// thread then stores them row by row in the order the cells are taken, adds
// the totals in that order and raises every error, so each fault is met at the
// same cell as when every cell is formatted where it is stored.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/helper_thread.h"
#include "base/work_poll.h"
#include "console/screen.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/column_sweep.h"
#include "pipeline/cross_product.h"
#include "pipeline/phases.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Rows formatted together: enough for every thread to take several.
constexpr int kBlockRows = 32;
// Cells below which a block is formatted by the calling thread alone.
constexpr size_t kCellsPerThread = 4096;

// Runs make(r) for every row r of [first, last), each by one thread.
template <class Make>
void forEachRowShared(int first, int last, size_t cellsPerRow, const Make& make) {
  const size_t rows = static_cast<size_t>(std::max(0, last - first));
  const size_t threads = std::min<size_t>(
      {crossProductThreads(), rows, std::max<size_t>(1, rows * cellsPerRow / kCellsPerThread)});
  if (threads <= 1) {
    for (int r = first; r < last; ++r) make(r);
    return;
  }
  std::atomic<int> next{first};
  auto work = [&] {
    for (int r = next++; r < last; r = next++) make(r);
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.push_back(startHelperThread(work));
  work();
  for (std::thread& h : helpers) h.join();
}

// The blocks of rows are made one ahead: the threads make the next block
// while the calling thread stores the current one. Block b of rows starts at
// row 1 + b x kBlockRows and is made into buffer b % 2.
template <class Rows>
struct BlocksAhead {
  Rows buffers[2];
  std::thread next;  // making the block after the current one
  // Joined before the buffers go, when an error ends the phase early too.
  ~BlocksAhead() { wait(); }
  void wait() {
    if (next.joinable()) next.join();
  }

  // At the first row of a block: the block made (made at once for the first)
  // and the next one started. start(first, rows) makes the block at first.
  template <class Start>
  Rows& take(int c1, int f, const Start& start) {
    const int block = (c1 - 1) / kBlockRows;
    if (block == 0) start(c1, buffers[0]);
    wait();
    const int after = c1 + kBlockRows;
    if (after <= f) {
      Rows& into = buffers[(block + 1) % 2];
      next = startHelperThread([&start, &into, after] { start(after, into); });
    }
    return buffers[block % 2];
  }
};

// Whether every field is numeric with room for a digit, so that formatNumber
// makes what encodeField would store.
bool allNumberFields(const TableFile& t) {
  return std::all_of(t.fields.begin(), t.fields.end(), [](const FieldDef& f) {
    return (f.type == 'N' || f.type == 'F') && f.length > 0;
  });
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

// Row c1's co-occurrence cells (1-based, the diagonal left out) formatted for
// the fields of coocc.dbf.
void formatCooccurrenceRow(const ColumnSweep& sweep, const std::vector<FieldDef>& fields, int c1,
                           FormattedRows& out) {
  char* row = out.row(c1);
  uint8_t* fits = out.rowFits(c1);
  for (size_t c = 0; c < fields.size(); ++c) {
    if (static_cast<int>(c) == c1 - 1) continue;
    const FieldDef& f = fields[c];
    fits[c] =
        formatNumber(sweep.pair(c1 - 1, static_cast<int>(c)), f.length, f.decimals, row + f.offset);
  }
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
  auto start = [&](int first, FormattedRows& rows) {
    rows.reset(first, recordLength, fields.size());
    forEachRowShared(first, std::min(f + 1, first + kBlockRows), fields.size(),
                     [&](int r) { formatCooccurrenceRow(sweep, fields, r, rows); });
  };
  BlocksAhead<FormattedRows> blocks;
  FormattedRows* current = nullptr;
  for (int c1 = 1; c1 <= f && f > 1; ++c1) {
    scope.at(__LINE__);
    if (formatted && (c1 - 1) % kBlockRows == 0) current = &blocks.take(c1, f, start);
    selectArea(2);
    goTo(c1);
    TableFile& coocc = *currentTable();
    for (int c2 = 1; c2 <= f; ++c2) {
      if (c1 == c2) continue;
      const size_t c = static_cast<size_t>(c2 - 1);
      if (formatted && current->rowFits(c1)[c]) {
        storeFieldText(coocc, c2, current->row(c1) + fields[c].offset);
      } else {
        encodeField(coocc, c2, numericValue(sweep.pair(c1 - 1, c2 - 1)));
      }
      workTick();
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
  const ColumnSweep& sweep;
  const std::vector<Numeric>& squares;
  std::vector<FieldDef> cooccFields, cosineFields;
  uint16_t decimals = 0;
};

// The cosine cells of a block of rows from the sweep's pair sums, each as it
// would come from the co-occurrence cell formatted for coocc.dbf; those cells
// are kept, to be checked against the records of coocc.dbf. The diagonal is
// left to the calling thread, which reads it from the record.
struct CosineRows {
  FormattedRows coocc;   // fits: the cell was formatted and its cosine made
  FormattedRows cosine;  // fits: the cosine fitted its field
  std::vector<Numeric> cells;

  Numeric* rowCells(int r) {
    return cells.data() + static_cast<size_t>(r - coocc.first) * coocc.fields;
  }
};

void computeCosineRow(const CosineInputs& in, int c1, CosineRows& out) {
  const Numeric zero = constant(0);
  char* cooccText = out.coocc.row(c1);
  uint8_t* made = out.coocc.rowFits(c1);
  char* cosineText = out.cosine.row(c1);
  uint8_t* fits = out.cosine.rowFits(c1);
  Numeric* cells = out.rowCells(c1);
  const Numeric& q1 = in.squares[static_cast<size_t>(c1 - 1)];
  const bool q1Positive = compare(q1, zero) == 1;
  for (size_t c = 0; c < in.squares.size(); ++c) {
    if (static_cast<int>(c) == c1 - 1) continue;
    const FieldDef& cf = in.cooccFields[c];
    char* x = cooccText + cf.offset;
    made[c] = formatNumber(in.sweep.pair(c1 - 1, static_cast<int>(c)), cf.length, cf.decimals, x);
    if (!made[c]) continue;
    const Numeric& q2 = in.squares[c];
    Numeric k = zero;
    if (q1Positive && compare(q2, zero) == 1)
      k = divideNonZero(numberFieldValue(cf, x), sqrt(multiply(q1, q2)), in.decimals);
    cells[c] = k;
    const FieldDef& kf = in.cosineFields[c];
    fits[c] = formatNumber(k, kf.length, kf.decimals, cosineText + kf.offset);
  }
}

// Whether the block's row c1 was made from the cells the record of coocc.dbf
// holds (its diagonal aside).
bool madeFromRecord(CosineRows& ready, int c1, const TableFile& coocc) {
  const char* record = reinterpret_cast<const char*>(coocc.record.data());
  const char* made = ready.coocc.row(c1);
  const uint8_t* formatted = ready.coocc.rowFits(c1);
  for (size_t c = 0; c < coocc.fields.size(); ++c) {
    if (static_cast<int>(c) == c1 - 1) continue;
    const FieldDef& f = coocc.fields[c];
    if (!formatted[c] || std::memcmp(record + f.offset, made + f.offset, f.length) != 0)
      return false;
  }
  return true;
}

// Row c1 by Numerics, straight from the record of coocc.dbf, taking the
// cells of the block ready when they were made from that record; false, with
// nothing done, when that record could not be read (the error is raised).
bool cosineRowByNumbers(int c1, const std::vector<Numeric>& squares, CosineTotals& sums,
                        CosineRows* ready) {
  const int f = static_cast<int>(squares.size());
  TableFile& coocc = *tableInArea(2);
  if (!loadRecord(coocc)) return false;
  if (ready && !madeFromRecord(*ready, c1, coocc)) ready = nullptr;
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
    const Numeric& q2 = squares[c];
    Numeric k = zero;
    if (ready && c1 != c2) {
      k = ready->rowCells(c1)[c];
    } else if (q1Positive && compare(q2, zero) == 1) {
      const FieldDef& field = coocc.fields[c];
      k = divideNonZero(numberFieldValue(field, record + field.offset), sqrt(multiply(q1, q2)),
                        decimals);
    }
    addTo(total, k);
    if (compare(k, zero) == 1) {
      addTo(positive, k);
      addTo(count, one);
    }
    if (ready && c1 != c2 && ready->cosine.rowFits(c1)[c]) {
      storeFieldText(cosine, c2, ready->cosine.row(c1) + cosine.fields[c].offset);
    } else {
      encodeField(cosine, c2, numericValue(c1 == c2 ? zero : k));
    }
    workTick();
  }
  sums.total = numericValue(total);
  sums.positive = numericValue(positive);
  sums.count = numericValue(count);
  return true;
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
  const TableFile* coocc = tableInArea(2);
  const TableFile* cosine = tableInArea(3);
  const size_t fields = static_cast<size_t>(f);
  const bool ahead = byNumbers && coocc && cosine && sweep.sums.size() == fields &&
                     coocc->fields.size() == fields && cosine->fields.size() == fields &&
                     allNumberFields(*coocc) && allNumberFields(*cosine);
  CosineInputs inputs{sweep, numbers, {}, {}, 0};
  const size_t cooccLength = ahead ? coocc->recordLength : 0;
  const size_t cosineLength = ahead ? cosine->recordLength : 0;
  if (ahead) {
    inputs.cooccFields = coocc->fields;
    inputs.cosineFields = cosine->fields;
    inputs.decimals = static_cast<uint16_t>(decimalsSetting().integer);
  }
  auto start = [&](int first, CosineRows& rows) {
    rows.coocc.reset(first, cooccLength, fields);
    rows.cosine.reset(first, cosineLength, fields);
    rows.cells.resize(static_cast<size_t>(kBlockRows) * fields);
    forEachRowShared(first, std::min(f + 1, first + kBlockRows), fields,
                     [&](int r) { computeCosineRow(inputs, r, rows); });
  };
  BlocksAhead<CosineRows> blocks;
  CosineRows* current = nullptr;

  CosineTotals sums;
  for (int c1 = 1; c1 <= f; ++c1) {
    scope.at(__LINE__);
    if (ahead && (c1 - 1) % kBlockRows == 0) current = &blocks.take(c1, f, start);
    selectArea(2);
    goTo(c1);
    // A record that could not be read is read again by each field's decode.
    if (!byNumbers) {
      cosineRowByValues(c1, 1, squares, sums);
    } else if (!cosineRowByNumbers(c1, numbers, sums, current)) {
      cosineRowByValues(c1, 2, squares, sums);
    }
  }
  selectArea(2);

  scope.at(__LINE__);
  Value fv = numericValue(fieldCount());
  run.meanCosine = divide(sums.total, multiply(fv, subtract(fv, one)));
  run.meanPositiveCosine = divide(sums.positive, sums.count);
}

}  // namespace cosimat
