#include "pipeline/column_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

#include "base/helper_thread.h"
#include "base/work_poll.h"
#include "numeric/numeric.h"
#include "pipeline/cross_product.h"
#include "table/dbf_format.h"

namespace cosimat {

namespace {

constexpr int kDoubleScale = 10;           // doubles are held as m / 2^10
constexpr int64_t kLargestM = 2147483647;  // products stay on the int32 path
constexpr unsigned __int128 kExactLimit = static_cast<unsigned __int128>(1) << 53;

// The evaluation format of the Numeric operations: a 64-bit significand where
// the machine has one.
using Wide =
    std::conditional_t<std::numeric_limits<long double>::digits == 64, long double, double>;

struct Reading {
  Numeric value;
  int64_t m = 0;
  bool fits = true;  // value = m / 2^scale with |m| <= kLargestM
};

// The value of the field and its integer form.
inline void readField(const FieldDef& f, const PlainNumberField& plain, const char* text,
                      Reading& r) {
  if (!plain.decode(text, r.value)) r.value = numberFieldValue(f, text);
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

bool sweepable(const TableFile& t) {
  if (t.fields.empty() || t.fields.size() > dbf::kMaxFields) return false;
  // The phases look fields up by the name fieldName reports.
  if (!t.ownFieldNames) return false;
  for (const FieldDef& f : t.fields)
    if ((f.type != 'N' && f.type != 'F') || f.length == 0) return false;
  return true;
}

namespace {

// What the exact pass keeps per variable while it reads the records.
struct ExactTotals {
  std::vector<uint64_t> sumM, squareM;
  std::vector<int64_t> largest;
  std::vector<uint8_t> kinds;      // 1: integers seen, 2: doubles seen
  std::vector<uint8_t> outside;    // a value that is not m / 2^scale with |m| <= kLargestM
  std::vector<uint8_t> nonFinite;  // an infinite or NaN value seen
  std::vector<int64_t> generalReads;

  explicit ExactTotals(size_t f)
      : sumM(f, 0),
        squareM(f, 0),
        largest(f, 0),
        kinds(f, 0),
        outside(f, 0),
        nonFinite(f, 0),
        generalReads(f, 0) {}
};

// How the exact pass reads each field, and its list of the non-zero values of
// the record at hand.
struct RecordReader {
  std::vector<LoneDigitField> loneDigits;  // the check of a field read with one load
  std::vector<PlainNumberField> plain;     // the read of the other texts of most fields
  std::vector<uint32_t> ends;              // where the field's text ends
  // Fields whose further values cannot change what the pass decides: N fields
  // with decimals hold finite doubles only, so once one is outside it stays
  // real, whatever else it holds.
  std::vector<uint8_t> settled;
  std::vector<int> nonZeroColumn;
  std::vector<int64_t> nonZeroM;
  size_t nonZero = 0;
  Reading reading;

  explicit RecordReader(const TableFile& t) {
    const size_t f = t.fields.size();
    loneDigits.resize(f);
    plain.resize(f);
    ends.resize(f);
    settled.assign(f, 0);
    nonZeroColumn.resize(f);
    nonZeroM.resize(f);
    for (size_t c = 0; c < f; ++c) {
      loneDigits[c] = LoneDigitField::forField(t.fields[c]);
      plain[c] = PlainNumberField::forField(t.fields[c]);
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
    if (in.settled[c]) {
      ++totals.generalReads[c];
      continue;
    }
    const FieldDef& fd = t.fields[c];
    Reading& r = in.reading;
    readField(fd, in.plain[c], reinterpret_cast<const char*>(record) + fd.offset, r);
    ++totals.generalReads[c];
    const bool isInteger = r.value.isInteger();
    totals.kinds[c] |= isInteger ? 1 : 2;
    if (!isInteger && !std::isfinite(r.value.real)) totals.nonFinite[c] = 1;
    if (!r.fits) {
      totals.outside[c] = 1;
      in.settled[c] = fd.type == 'N' && fd.decimals > 0;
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

// Decides per variable how it is summed and turns the sums of the exact
// ones into the Numerics the pass of its own would give. True when a
// variable needs the second pass.
bool finishExactSums(const TableFile& t, const ExactTotals& totals, ColumnSweep& out) {
  const size_t f = t.fields.size();
  const int64_t cases = out.cases;
  out.kinds.resize(f);
  out.doubles.resize(f);
  out.sums.resize(f);
  out.squares.resize(f);
  bool anyOther = false;
  const uint16_t squareDecimals = powerDecimals();
  for (size_t c = 0; c < f; ++c) {
    // The fields read as blanks and one digit held integers.
    const uint8_t kinds = totals.kinds[c] | (totals.generalReads[c] < cases ? 1 : 0);
    out.doubles[c] = kinds == 2 || (kinds == 0 && t.fields[c].decimals > 0);
    const unsigned __int128 l = static_cast<unsigned __int128>(totals.largest[c]);
    const bool exact = kinds != 3 && !totals.outside[c] &&
                       static_cast<unsigned __int128>(cases) * l * l < kExactLimit;
    if (exact) {
      out.kinds[c] = SweptKind::kExact;
    } else if (kinds == 2 && !totals.nonFinite[c]) {
      out.kinds[c] = SweptKind::kReal;
    } else {
      out.kinds[c] = SweptKind::kGeneral;
    }
    anyOther = anyOther || !exact;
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
  return anyOther;
}

// sum + term as add(sum, multiply(a, b)) gives it for doubles: the product in
// the evaluation format, stored as a double, then the sum likewise.
inline void addProduct(double& sum, Wide a, double b) {
  const double term = static_cast<double>(a * static_cast<Wide>(b));
  sum = static_cast<double>(static_cast<Wide>(sum) + static_cast<Wide>(term));
}

// What the second pass keeps: the running sums of the real and general
// variables and the values of the record at hand.
struct RecordOrderSums {
  std::vector<double> realSum, realSquare;
  std::vector<Numeric> values;  // every field's value, when a variable is general
  bool anyReal = false, anyGeneral = false;
  Numeric two = constant(2);

  RecordOrderSums(const ColumnSweep& out, size_t f) : realSum(f, 0.0), realSquare(f, 0.0) {
    for (SweptKind k : out.kinds) {
      anyReal = anyReal || k == SweptKind::kReal;
      anyGeneral = anyGeneral || k == SweptKind::kGeneral;
    }
    if (anyGeneral) values.resize(f);
  }
};

// Records of the second pass whose products with a real variable are still
// to be added: per record the non-zero values of the variables that are not
// general, and of the real ones among them, in field order. Each value is a
// double exactly: the integers of exact variables stay below 2^31.
struct RealPanel {
  static constexpr size_t kRecords = 256;
  std::vector<uint32_t> column, realColumn;
  std::vector<double> value, realValue;
  std::vector<size_t> start{0}, realStart{0};  // record r's from start[r] to start[r + 1]
  uint64_t work = 0;                           // the products the records give at most

  size_t records() const { return start.size() - 1; }
  void clear() {
    column.clear();
    realColumn.clear();
    value.clear();
    realValue.clear();
    start.assign(1, 0);
    realStart.assign(1, 0);
    work = 0;
  }
};

// Reads the loaded record into the panel, and adds each real variable's value
// and its square to its sums.
void readRecordOrder(const TableFile& t, const RecordReader& in, const ColumnSweep& out,
                     RecordOrderSums& s, RealPanel& p) {
  const uint8_t* record = t.record.data();
  const size_t f = t.fields.size();
  for (size_t c = 0; c < f; ++c) {
    const FieldDef& fd = t.fields[c];
    Numeric v;
    const int digit = in.loneDigits[c].usable ? in.loneDigits[c].digit(record + in.ends[c]) : -1;
    if (digit >= 0) {
      v = fieldInteger(digit, fd.length);
    } else {
      const char* text = reinterpret_cast<const char*>(record) + fd.offset;
      if (!in.plain[c].decode(text, v)) v = numberFieldValue(fd, text);
    }
    if (s.anyGeneral) s.values[c] = v;
    if (out.kinds[c] == SweptKind::kGeneral) continue;
    const double x = v.isInteger() ? static_cast<double>(v.integer) : v.real;
    if (x == 0) continue;
    if (out.kinds[c] == SweptKind::kReal) {
      s.realSum[c] = static_cast<double>(static_cast<Wide>(s.realSum[c]) + static_cast<Wide>(x));
      // power() itself, so that its pow is called as the pass of its own calls it
      // (the compiler would make pow(x, 2.0) x * x, which pow need not match).
      const double square = power(v, s.two).real;
      s.realSquare[c] = static_cast<double>(static_cast<Wide>(s.realSquare[c]) + square);
      p.realColumn.push_back(static_cast<uint32_t>(c));
      p.realValue.push_back(x);
    }
    p.column.push_back(static_cast<uint32_t>(c));
    p.value.push_back(x);
  }
  const uint64_t count = p.column.size() - p.start.back();
  p.work += count * (count > 0 ? count - 1 : 0) / 2;
  p.start.push_back(p.column.size());
  p.realStart.push_back(p.realColumn.size());
}

// Adds the panel's products to the pairs (i, j) with a real variable and no
// general one whose i lies in [from, to), record by record: for a real
// variable every later non-zero value, for an exact one the later non-zero
// values of real variables.
void addRealRows(const RealPanel& p, size_t from, size_t to, ColumnSweep& out) {
  double* pairs = out.realPairs.data();
  for (size_t k = 0; k < p.records(); ++k) {
    const uint32_t* column = p.column.data() + p.start[k];
    const double* value = p.value.data() + p.start[k];
    const size_t count = p.start[k + 1] - p.start[k];
    const uint32_t* realColumn = p.realColumn.data() + p.realStart[k];
    const double* realValue = p.realValue.data() + p.realStart[k];
    const size_t realCount = p.realStart[k + 1] - p.realStart[k];
    size_t r = 0;  // the first real value after the one at hand
    for (size_t a = 0; a < count; ++a) {
      const size_t i = column[a];
      if (i < from) continue;
      if (i >= to) break;
      const Wide x = value[a];                          // exact
      double* row = pairs + (out.rowStart[i] - i - 1);  // wraps for i = 0; row + j does not
      if (out.kinds[i] == SweptKind::kReal) {
        for (size_t b = a + 1; b < count; ++b) addProduct(row[column[b]], x, value[b]);
      } else {
        while (r < realCount && realColumn[r] <= i) ++r;
        for (size_t b = r; b < realCount; ++b) addProduct(row[realColumn[b]], x, realValue[b]);
      }
    }
  }
}

// Adds the panel's products, the rows of the triangle shared over the
// machine's threads by equal numbers of pairs. Each pair is added by one
// thread, record by record, so the sums do not depend on the threads.
void addRealPanel(const RealPanel& p, ColumnSweep& out) {
  constexpr uint64_t kWorkPerThread = uint64_t{1} << 20;
  const size_t f = out.kinds.size();
  uint64_t threads = std::min<uint64_t>(crossProductThreads(), p.work / kWorkPerThread);
  threads = std::min<uint64_t>(threads, f / 2);
  if (threads <= 1) return addRealRows(p, 0, f, out);
  std::vector<size_t> bounds{0};
  const size_t pairs = pairCount(f);
  for (uint64_t t = 1; t < threads; ++t) {
    size_t i = bounds.back();
    while (i < f && out.rowStart[i] < pairs * t / threads) ++i;
    bounds.push_back(i);
  }
  bounds.push_back(f);
  std::vector<std::thread> helpers;
  for (size_t t = 1; t + 1 < bounds.size(); ++t)
    helpers.push_back(
        startHelperThread(addRealRows, std::cref(p), bounds[t], bounds[t + 1], std::ref(out)));
  addRealRows(p, bounds[0], bounds[1], out);
  for (std::thread& h : helpers) h.join();
}

// Adds the record's terms to each general variable and every pair it is in,
// every term with the Numeric operations.
void addGeneralTerms(const RecordOrderSums& s, ColumnSweep& out) {
  const Numeric two = constant(2);
  const std::vector<Numeric>& values = s.values;
  const size_t f = values.size();
  for (size_t c = 0; c < f; ++c) {
    if (out.kinds[c] != SweptKind::kGeneral) continue;
    out.sums[c] = add(out.sums[c], values[c]);
    out.squares[c] = add(out.squares[c], power(values[c], two));
  }
  for (size_t i = 0; i < f; ++i) {
    Numeric* row = out.generalPairs.data() + out.rowStart[i];
    const bool general = out.kinds[i] == SweptKind::kGeneral;
    for (size_t j = i + 1; j < f; ++j)
      if (general || out.kinds[j] == SweptKind::kGeneral)
        row[j - i - 1] = add(row[j - i - 1], multiply(values[i], values[j]));
  }
}

// The second pass: the real and general variables, each pair that has one in
// record order.
bool sumInRecordOrder(TableFile& t, const RecordReader& in, ColumnSweep& out) {
  const size_t f = t.fields.size();
  RecordOrderSums s(out, f);
  if (s.anyReal) out.realPairs.assign(pairCount(f), 0.0);
  if (s.anyGeneral) out.generalPairs.assign(pairCount(f), constant(0));
  RealPanel panel;
  for (int64_t k = 1; k <= out.cases; ++k) {
    if (!moveToRecord(t, k) || !loadRecord(t)) return false;
    readRecordOrder(t, in, out, s, panel);
    if (s.anyGeneral) addGeneralTerms(s, out);
    // Without a real variable the panel is only emptied, so that it stays
    // as small as with one.
    if (panel.records() == RealPanel::kRecords) {
      if (s.anyReal) addRealPanel(panel, out);
      panel.clear();
    }
    workTick();
  }
  if (s.anyReal) addRealPanel(panel, out);
  // A real variable's sums are doubles from the first record on.
  const uint16_t squareDecimals = powerDecimals();
  for (size_t c = 0; c < f; ++c) {
    if (out.kinds[c] != SweptKind::kReal) continue;
    out.sums[c] = makeDouble(s.realSum[c], wideDefaultWidth(s.realSum[c]), out.decimals[c]);
    out.squares[c] = makeDouble(s.realSquare[c], wideDefaultWidth(s.realSquare[c]), squareDecimals);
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
  if (finishExactSums(t, totals, out)) return sumInRecordOrder(t, reader, out);
  return true;
}

}  // namespace cosimat
