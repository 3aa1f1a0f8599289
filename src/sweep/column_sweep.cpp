#include "sweep/column_sweep.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/keyboard_poll.h"
#include "sweep/cross_product.h"
#include "sweep/exact_pass.h"
#include "sweep/record_order_pass.h"
#include "sweep/record_reader.h"
#include "sweep/record_ticks.h"
#include "sweep/scaled_value.h"
#include "table/dbf_format.h"
#include "table/number_field_words.h"

namespace cosimat {

Numeric ColumnSweep::pair(int i, int j) const {
  if (i > j) std::swap(i, j);
  const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
  const size_t at = rowStart[a] + (b - a - 1);
  if (kinds[a] == SweptKind::kGeneral || kinds[b] == SweptKind::kGeneral) return generalPairs[at];
  const uint16_t pairDecimals = static_cast<uint16_t>(decimals[a] + decimals[b]);
  if (kinds[a] == SweptKind::kReal || kinds[b] == SweptKind::kReal) {
    const double v = realPairs[at];
    return makeDouble(v, wideDefaultWidth(v), pairDecimals);
  }
  const int64_t m = static_cast<int64_t>(exactPairs[at]);  // an integer below 2^53
  if (!doubles[a] && !doubles[b]) return makeInteger(m, wideDefaultWidth(m));
  const int scale = (doubles[a] ? kDoubleScale : 0) + (doubles[b] ? kDoubleScale : 0);
  const double v = std::ldexp(static_cast<double>(m), -scale);
  return makeDouble(v, wideDefaultWidth(v), pairDecimals);
}

bool integerPairsOnly(const ColumnSweep& s) {
  for (size_t c = 0; c < s.kinds.size(); ++c)
    if (s.kinds[c] != SweptKind::kExact || s.doubles[c]) return false;
  return true;
}

bool sweepable(const TableFile& t) {
  if (t.fields.empty() || t.fields.size() > dbf::kMaxFields) return false;
  // The phases look fields up by the name fieldName reports.
  if (!t.ownFieldNames) return false;
  return std::all_of(t.fields.begin(), t.fields.end(), isNumberField);
}

namespace {

// Takes the first pass made ahead, when the table stands as the copy left
// it. Invariant: the table, its errors and the ticks stand as after the
// pass over the records one by one.
// - The first move is made: it writes the changed record it leaves.
// - The ticks of records 2 to n are counted, then the last record is read
//   and its tick counted.
// - A last record unlike the one written means the file is not what the
//   copy left: the pass is dropped and made from the file.
// False when a record could not be read.
bool takeAheadPass(TableFile& t, int64_t cases, SweepAhead& ahead,
                   std::unique_ptr<FirstPass>& pass) {
  std::vector<uint8_t> lastRecord;
  pass = takeAhead(ahead, t, cases, lastRecord);
  if (!pass) return true;
  if (!moveToRecord(t, 1)) return false;
  tickRecords(cases - 1);
  if (!moveToRecord(t, cases) || !loadRecord(t)) return false;
  workTick();
  if (t.record == lastRecord) {
    countSweepTakenAhead();
  } else {
    pass.reset();
  }
  return true;
}

}  // namespace

bool sweepColumns(TableFile& t, int64_t cases, ColumnSweep& out, SweepAhead* ahead) {
  out = ColumnSweep{};
  const size_t f = t.fields.size();
  out.cases = cases;
  out.rowStart = pairRowStarts(f);
  out.decimals.resize(f);
  for (size_t c = 0; c < f; ++c) out.decimals[c] = t.fields[c].decimals;

  std::unique_ptr<FirstPass> pass;
  if (ahead && cases >= 1 && !takeAheadPass(t, cases, *ahead, pass)) return false;
  if (!pass) {
    pass = std::make_unique<FirstPass>(t, makeCrossProduct(t.fields.size()));
    for (int64_t k = 1; k <= cases; ++k) {
      if (!moveToRecord(t, k) || !loadRecord(t)) return false;
      pass->add(t);
      workTick();
    }
  }
  if (finishExactSums(t, *pass, out)) return sumInRecordOrder(t, pass->reader, out);
  return true;
}

}  // namespace cosimat
