// cosine.dbf from the records of coocc.dbf, on the sweep's route.
//
// Invariant: every cell, every total and every stored byte equals bit for bit
// what the literal route makes; the cosine rule is the one of cosine_rule.h.
//   - Each row goes the first of three ways that applies:
//       1. by Values, where the Numeric rule will not do or the record could
//          not be read;
//       2. from the block made ahead, where the row was made from the record
//          now loaded;
//       3. by Numerics, on the calling thread.
//   - The totals take every row's cells in row order. Two helper threads add
//     the rows from the blocks. The calling thread waits for them before it
//     adds a row itself.
#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/keyboard_poll.h"
#include "numeric/numeric.h"
#include "pipeline/cosine_rows.h"
#include "pipeline/cosine_rule.h"
#include "pipeline/formatted_rows.h"
#include "pipeline/sweep_phases.h"
#include "pipeline/working_tables.h"
#include "sweep/column_sweep.h"
#include "sweep/row_workers.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Row c1 by Values, each cell of coocc.dbf decoded on its own from field
// `from` on: for a row whose record could not be read, and for sums of
// squares the Numeric rule does not take.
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
                         squares[static_cast<size_t>(c2 - 1)]);
    addCell(sums, k);
    if (c1 == c2) k = integerConstant(0);
    encodeField(cosine, c2, k);
    workTick();
  }
}

// Row c1 by Numerics, straight from the record of coocc.dbf, which is loaded.
// The totals are added before the cells are stored: storing changes no cell.
void cosineRowByNumbers(int c1, const CosineSquares& squares, CosineTotals& sums) {
  const size_t f = squares.numbers.size();
  const TableFile& coocc = *tableInArea(2);
  selectArea(3);
  goTo(c1);
  TableFile& cosine = *tableInArea(3);
  const Numeric zero = constant(0);
  std::vector<double> values(f);
  std::vector<std::pair<size_t, Numeric>> others;
  CosineCellRow cells{values.data(), f, static_cast<uint16_t>(decimalsSetting().integer), &others};
  cosineCellsOf(coocc.fields, false, reinterpret_cast<const char*>(coocc.record.data()), squares,
                c1, cells);
  addRowToTotal(sums, cells);
  addRowToPositive(sums, cells);
  for (size_t c = 0; c < f; ++c) {
    const int c2 = static_cast<int>(c) + 1;
    encodeField(cosine, c2, numericValue(c1 == c2 ? zero : cells.cell(c)));
    workTick();
  }
}

// The totals of the rows taken from the blocks, added by two helper threads
// while the calling thread stores the rows after them.
//   - One thread adds the total over every cell, the other the total and
//     the count of the cells above 0; each takes the rows in their order.
//   - A run of consecutive rows of one block is handed over at once.
//   - now() waits until everything taken is added, before the calling
//     thread adds a row itself.
struct OrderedTotals {
  CosineTotals& sums;
  CosineRows* rows = nullptr;  // rows [from, to) of this block, taken and not yet handed over
  int from = 0, to = 0;
  RowWorkers addingAll, addingPositive;  // one thread each

  OrderedTotals(CosineTotals& totals, bool onThreads)
      : sums(totals),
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
        addRowToTotal(sums, r->rowCells(static_cast<int>(c1)));
      });
      addingPositive.start(from, to, [this, r = rows](int64_t c1) {
        addRowToPositive(sums, r->rowCells(static_cast<int>(c1)));
      });
    }
    rows = nullptr;
  }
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
  const CosineCellRow cells = ready.rowCells(c1);
  totals.taken(ready, c1);
  storeRow(cosine, f, 0, ready.cosine.row(c1), ready.cosine.rowFits(c1), [&](int c2) {
    encodeField(cosine, c2,
                numericValue(c2 == c1 ? zero : cells.cell(static_cast<size_t>(c2 - 1))));
  });
}

}  // namespace

void buildCosine(RunNumbers& run, const ColumnSweep& sweep) {
  CallScope scope("buildCosine", __LINE__, "cosine_from_sweep.cpp");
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
  const CosineSquares prepared = cosineSquares(numbers);
  CosineInputs inputs{prepared, {}, {}, 0};
  const size_t cooccLength = ahead ? coocc->recordLength : 0;
  const size_t cosineLength = ahead ? cosine->recordLength : 0;
  if (ahead) {
    inputs.cooccFields = coocc->fields;
    inputs.cosineFields = cosine->fields;
    inputs.decimals = static_cast<uint16_t>(decimalsSetting().integer);
    inputs.fieldsInStep = fieldsInStep(inputs.cosineFields);
    inputs.cooccAlike = fieldsAlike(inputs.cooccFields);
  }
  // The records of the block are read here, on the calling thread, without
  // raising: a row whose record did not come is made another way.
  auto prepare = [&](int first, CosineRows& rows) {
    rows.cooccLength = cooccLength;
    rows.coocc.resize(static_cast<size_t>(kBlockRows) * cooccLength);
    rows.read = peekRecords(*coocc, first, std::min(kBlockRows, f + 1 - first), rows.coocc.data());
    rows.cosine.reset(first, cosineLength, fields);
    rows.resetCells(inputs.decimals);
    return first + rows.read;
  };
  auto make = [&](CosineRows& rows, int r) { computeCosineRow(inputs, r, rows); };
  CosineTotals sums;
  BlocksAhead<CosineRows, 3> blocks(ahead ? fields : 0);
  OrderedTotals totals(sums, ahead);
  CosineRows* current = nullptr;

  for (int c1 = 1; c1 <= f; ++c1) {
    scope.at(__LINE__);
    if (ahead && (c1 - 1) % kBlockRows == 0) {
      totals.handOver();
      current = &blocks.take(c1, f, prepare, make);
    }
    selectArea(2);
    goTo(c1);
    // A record the block read ahead is not read again: coocc.dbf is only
    // read in this phase. One that could not be read is read again by each
    // field's decode.
    const bool peeked = current && c1 - current->cosine.first < current->read;
    if (!byNumbers) {
      cosineRowByValues(c1, 1, squares, sums);
    } else if (!(peeked ? loadPeekedRecord(*tableInArea(2), current->record(c1))
                        : loadRecord(*tableInArea(2)))) {
      totals.now();
      cosineRowByValues(c1, 2, squares, sums);
    } else if (current && current->madeFrom(c1, *tableInArea(2))) {
      cosineRowFromBlock(c1, f, *current, totals);
    } else {
      totals.now();
      cosineRowByNumbers(c1, prepared, sums);
    }
  }
  totals.now();
  selectArea(2);

  scope.at(__LINE__);
  setMeanCosines(run, sums, numericValue(fieldCount()));
}

}  // namespace cosimat
