#include "pipeline/column_sweep.h"

#include <cmath>
#include <cstring>

#include "base/work_poll.h"
#include "numeric/numeric.h"
#include "pipeline/cross_product.h"
#include "table/dbf_format.h"

namespace cosimat {

namespace {

constexpr int kDoubleScale = 10;           // doubles are held as m / 2^10
constexpr int64_t kLargestM = 2147483647;  // products stay on the int32 path
constexpr unsigned __int128 kExactLimit = static_cast<unsigned __int128>(1) << 53;

struct Reading {
  Numeric value;
  int64_t m = 0;
  bool fits = true;  // value = m / 2^scale with |m| <= kLargestM
};

// The value of the field and its integer form.
inline void readField(const FieldDef& f, const char* text, Reading& r) {
  r.value = numericFieldValue(f, text);
  if (r.value.isInteger()) {
    r.m = r.value.integer;
    r.fits = r.m >= -kLargestM && r.m <= kLargestM;
  } else {
    double y = r.value.real * 1024.0;
    r.fits = std::isfinite(y) && y == std::trunc(y) && y >= -static_cast<double>(kLargestM) &&
             y <= static_cast<double>(kLargestM);
    r.m = r.fits ? static_cast<int64_t>(y) : 0;
  }
}

size_t pairCount(size_t f) { return f < 2 ? 0 : f * (f - 1) / 2; }

// Decimals that power() gives its result under the current setting.
uint16_t powerDecimals() { return power(constant(0), constant(2)).decimals; }

}  // namespace

Numeric ColumnSweep::pair(int i, int j) const {
  if (i > j) std::swap(i, j);
  const size_t at = rowStart[static_cast<size_t>(i)] + static_cast<size_t>(j - i - 1);
  if (!exact[static_cast<size_t>(i)] || !exact[static_cast<size_t>(j)]) return generalPairs[at];
  const int64_t m = static_cast<int64_t>(exactPairs[at]);  // an integer below 2^53
  const bool di = doubles[static_cast<size_t>(i)], dj = doubles[static_cast<size_t>(j)];
  if (!di && !dj) return makeInteger(m, wideDefaultWidth(m));
  const int scale = (di ? kDoubleScale : 0) + (dj ? kDoubleScale : 0);
  const double v = std::ldexp(static_cast<double>(m), -scale);
  return makeDouble(
      v, wideDefaultWidth(v),
      static_cast<uint16_t>(decimals[static_cast<size_t>(i)] + decimals[static_cast<size_t>(j)]));
}

bool sweepable(const TableFile& t) {
  if (t.fields.empty() || t.fields.size() > dbf::kMaxFields) return false;
  // The phases look fields up by the name fieldName reports.
  if (!t.ownFieldNames) return false;
  for (const FieldDef& f : t.fields)
    if (f.type != 'N' || f.length == 0) return false;
  return true;
}

namespace {

// What the exact pass keeps per variable while it reads the records.
struct ExactTotals {
  std::vector<uint64_t> sumM, squareM;
  std::vector<int64_t> largest;
  std::vector<uint8_t> kinds;    // 1: integers seen, 2: doubles seen
  std::vector<uint8_t> outside;  // a value that is not m / 2^scale with |m| <= kLargestM
  std::vector<int64_t> generalReads;

  explicit ExactTotals(size_t f)
      : sumM(f, 0), squareM(f, 0), largest(f, 0), kinds(f, 0), outside(f, 0), generalReads(f, 0) {}
};

// How the exact pass reads each field, and its list of the non-zero values of
// the record at hand.
struct RecordReader {
  std::vector<LoneDigitField> loneDigits;  // the check of a field read with one load
  std::vector<uint32_t> ends;              // where the field's text ends
  std::vector<int> nonZeroColumn;
  std::vector<int64_t> nonZeroM;
  size_t nonZero = 0;
  Reading reading;

  explicit RecordReader(const TableFile& t) {
    const size_t f = t.fields.size();
    loneDigits.resize(f);
    ends.resize(f);
    nonZeroColumn.resize(f);
    nonZeroM.resize(f);
    for (size_t c = 0; c < f; ++c) {
      loneDigits[c] = LoneDigitField::forField(t.fields[c]);
      ends[c] = t.fields[c].offset + t.fields[c].length;
    }
  }
};

// Reads the loaded record of t into the reader's list of non-zero values.
void readNonZeros(const TableFile& t, RecordReader& in, ExactTotals& totals) {
  const uint8_t* record = t.record.data();
  const size_t f = t.fields.size();
  in.nonZero = 0;
  for (size_t c = 0; c < f; ++c) {
    if (in.loneDigits[c].usable) {
      const int digit = in.loneDigits[c].digit(record + in.ends[c]);
      if (digit >= 0) {
        // Blanks and one digit: the integer of that digit.
        in.nonZeroColumn[in.nonZero] = static_cast<int>(c);
        in.nonZeroM[in.nonZero] = digit;
        in.nonZero += digit != 0;
        continue;
      }
    }
    const FieldDef& fd = t.fields[c];
    Reading& r = in.reading;
    readField(fd, reinterpret_cast<const char*>(record) + fd.offset, r);
    ++totals.generalReads[c];
    totals.kinds[c] |= r.value.isInteger() ? 1 : 2;
    if (!r.fits) {
      totals.outside[c] = 1;
      continue;
    }
    if (r.m == 0) continue;
    in.nonZeroColumn[in.nonZero] = static_cast<int>(c);
    in.nonZeroM[in.nonZero] = r.m;
    ++in.nonZero;
  }
}

// Adds the non-zero values of one record to the column totals, and to the
// cross product that forms the exact pair sums.
void addExactTerms(const RecordReader& in, ExactTotals& totals, CrossProduct& products) {
  beginRecord(products.panel);
  for (size_t a = 0; a < in.nonZero; ++a) {
    const size_t i = static_cast<size_t>(in.nonZeroColumn[a]);
    const int64_t ma = in.nonZeroM[a];
    const int64_t magnitude = ma < 0 ? -ma : ma;
    if (magnitude > totals.largest[i]) totals.largest[i] = magnitude;
    totals.sumM[i] += static_cast<uint64_t>(ma);
    totals.squareM[i] += static_cast<uint64_t>(ma * ma);
    setValue(products.panel, i, static_cast<double>(ma));
  }
  endRecord(products);
}

// Decides per variable whether the exact sums hold and turns them into the
// Numerics the pass of its own would give. True when a variable is general.
bool finishExactSums(const TableFile& t, const ExactTotals& totals, ColumnSweep& out) {
  const size_t f = t.fields.size();
  const int64_t cases = out.cases;
  out.exact.resize(f);
  out.doubles.resize(f);
  out.sums.resize(f);
  out.squares.resize(f);
  bool anyGeneral = false;
  const uint16_t squareDecimals = powerDecimals();
  for (size_t c = 0; c < f; ++c) {
    // The fields read as blanks and one digit held integers.
    const uint8_t kinds = totals.kinds[c] | (totals.generalReads[c] < cases ? 1 : 0);
    out.doubles[c] = kinds == 2 || (kinds == 0 && t.fields[c].decimals > 0);
    const unsigned __int128 l = static_cast<unsigned __int128>(totals.largest[c]);
    const bool exact = kinds != 3 && !totals.outside[c] &&
                       static_cast<unsigned __int128>(cases) * l * l < kExactLimit;
    out.exact[c] = exact;
    anyGeneral = anyGeneral || !exact;
    if (!exact || cases == 0) {
      out.sums[c] = constant(0);
      out.squares[c] = constant(0);
      continue;
    }
    const int64_t s = static_cast<int64_t>(totals.sumM[c]);
    const int64_t q = static_cast<int64_t>(totals.squareM[c]);
    const int scale = out.doubles[c] ? kDoubleScale : 0;
    if (out.doubles[c]) {
      const double v = std::ldexp(static_cast<double>(s), -scale);
      out.sums[c] = makeDouble(v, wideDefaultWidth(v), out.decimals[c]);
    } else {
      out.sums[c] = makeInteger(s, wideDefaultWidth(s));
    }
    const double qv = std::ldexp(static_cast<double>(q), -2 * scale);
    out.squares[c] = makeDouble(qv, wideDefaultWidth(qv), squareDecimals);
  }
  return anyGeneral;
}

// The general variables again, every term in record order with the Numeric
// operations, for each of them and every pair it is in.
bool sumGeneralVariables(TableFile& t, ColumnSweep& out) {
  const size_t f = t.fields.size();
  out.generalPairs.assign(pairCount(f), constant(0));
  const Numeric two = constant(2);
  std::vector<Numeric> values(f);
  std::vector<size_t> general;
  for (size_t c = 0; c < f; ++c)
    if (!out.exact[c]) general.push_back(c);
  for (int64_t k = 1; k <= out.cases; ++k) {
    if (!moveToRecord(t, k) || !loadRecord(t)) return false;
    const char* record = reinterpret_cast<const char*>(t.record.data());
    for (size_t c = 0; c < f; ++c) {
      const FieldDef& fd = t.fields[c];
      values[c] = numericFieldValue(fd, record + fd.offset);
    }
    for (size_t c : general) {
      out.sums[c] = add(out.sums[c], values[c]);
      out.squares[c] = add(out.squares[c], power(values[c], two));
    }
    for (size_t i = 0; i < f; ++i) {
      Numeric* row = out.generalPairs.data() + out.rowStart[i];
      if (out.exact[i]) {
        for (size_t c : general)
          if (c > i) row[c - i - 1] = add(row[c - i - 1], multiply(values[i], values[c]));
      } else {
        for (size_t j = i + 1; j < f; ++j)
          row[j - i - 1] = add(row[j - i - 1], multiply(values[i], values[j]));
      }
    }
    workTick();
  }
  return true;
}

}  // namespace

bool sweepColumns(TableFile& t, int64_t cases, ColumnSweep& out) {
  out = ColumnSweep{};
  const size_t f = t.fields.size();
  out.cases = cases;
  out.rowStart.resize(f);
  for (size_t i = 0; i < f; ++i) out.rowStart[i] = i == 0 ? 0 : out.rowStart[i - 1] + (f - i);
  out.decimals.resize(f);
  for (size_t c = 0; c < f; ++c) out.decimals[c] = t.fields[c].decimals;

  ExactTotals totals(f);
  RecordReader reader(t);
  CrossProduct products = makeCrossProduct(f);
  for (int64_t k = 1; k <= cases; ++k) {
    if (!moveToRecord(t, k) || !loadRecord(t)) return false;
    readNonZeros(t, reader, totals);
    addExactTerms(reader, totals, products);
    workTick();
  }
  addPanel(products);
  out.exactPairs = std::move(products.triangle.sums);
  if (finishExactSums(t, totals, out)) return sumGeneralVariables(t, out);
  return true;
}

}  // namespace cosimat
