// Why the exact pass's sums equal those of the pass of each over the records.
// - A value is an integer m with value = m / 2^s: s = 0 for integers, 10 for
//   doubles (scaled_value.h).
// - A variable is exact when every |m| stays within 2^31 - 1 and n times the
//   largest m squared stays below 2^53.
// - Then every partial sum of its own pass is exact in its kind: an int64,
//   or a double rounded from the wider sum that holds it exactly.
// - Exact sums do not depend on their order, and a zero term adds nothing.
// So the records' non-zero values alone are summed, in any order and on any
// number of threads (cross_product.h), and the sums are scaled back at the
// end. Every other variable goes to the record-order pass.
#include "sweep/exact_pass.h"

#include <cmath>

#include "base/value.h"
#include "numeric/numeric.h"
#include "sweep/scaled_value.h"

namespace cosimat {

namespace {

constexpr unsigned __int128 kExactLimit = static_cast<unsigned __int128>(1) << 53;

// Reads field c of the record into the list of non-zero values. Inlined into
// both loops of readNonZeros: a call per field would cost as much as the
// lone-digit check itself.
[[gnu::always_inline]] inline void readNonZero(const TableFile& t, const RecordReader& in,
                                               ExactTotals& totals, NonZeroValues& out,
                                               const uint8_t* record, size_t c, size_t& nonZero) {
  int* nonZeroColumn = out.column.data();
  int64_t* nonZeroM = out.m.data();
  const uint32_t* ends = in.ends.data();
  if (in.loneDigits[c].usable) {
    const int digit = in.loneDigits[c].digit(record + ends[c]);
    if (digit >= 0) {
      // Blanks and one digit: the integer of that digit.
      nonZeroColumn[nonZero] = static_cast<int>(c);
      nonZeroM[nonZero] = digit;
      nonZero += digit != 0;
      return;
    }
  }
  if (totals.settled[c]) {
    ++totals.generalReads[c];
    return;
  }
  const FieldDef& fd = t.fields[c];
  const ScaledValue r =
      in.zeros[c].text.usable && in.zeros[c].text.matches(record + ends[c])
          ? in.zeros[c].reading
          : readField(fd, in.plain[c], reinterpret_cast<const char*>(record) + fd.offset);
  ++totals.generalReads[c];
  totals.kinds[c] |= r.isInteger ? 1 : 2;
  if (!r.finite) totals.nonFinite[c] = 1;
  if (!r.fits) {
    totals.outside[c] = 1;
    totals.settled[c] = fd.type == 'N' && fd.decimals > 0;
    return;
  }
  if (r.m == 0) return;
  nonZeroColumn[nonZero] = static_cast<int>(c);
  nonZeroM[nonZero] = r.m;
  ++nonZero;
}

// Reads a record of t's layout into the list of non-zero values, in field
// order.
void readNonZeros(const TableFile& t, const uint8_t* record, RecordReader& in, ExactTotals& totals,
                  NonZeroValues& out) {
  const size_t f = t.fields.size();
  // A local, so that the count stays in a register: the stores to the lists
  // could alias the lists' own members.
  size_t nonZero = 0;
  ZeroWords& z = in.zeroWords;
  if (!z.usable) {
    for (size_t c = 0; c < f; ++c) readNonZero(t, in, totals, out, record, c, nonZero);
    out.count = nonZero;
    return;
  }
  z.mark(record);
  size_t read = 0;
  for (size_t k = 0; k < z.visit.size(); ++k) {
    for (uint64_t bits = z.visit[k]; bits != 0; bits &= bits - 1) {
      const size_t c = 64 * k + static_cast<size_t>(__builtin_ctzll(bits));
      readNonZero(t, in, totals, out, record, c, nonZero);
      ++read;
    }
  }
  z.count(read, f);
  out.count = nonZero;
}

// Adds the non-zero values of one record to the column totals, and to the
// cross product that forms the exact pair sums.
void addExactTerms(const NonZeroValues& in, ExactTotals& totals, CrossProduct& products) {
  beginRecord(products.panel);
  for (size_t a = 0; a < in.count; ++a) {
    const size_t i = static_cast<size_t>(in.column[a]);
    const int64_t ma = in.m[a];
    const int64_t magnitude = ma < 0 ? -ma : ma;
    if (magnitude > totals.largest[i]) totals.largest[i] = magnitude;
    totals.sumM[i] += static_cast<uint64_t>(ma);
    totals.squareM[i] += static_cast<uint64_t>(ma * ma);
    setValue(products.panel, i, static_cast<double>(ma));
  }
  endRecord(products);
}

}  // namespace

void FirstPass::add(const TableFile& t) { add(t, t.record.data()); }

void FirstPass::add(const TableFile& t, const uint8_t* record) {
  readNonZeros(t, record, reader, totals, nonZeros);
  addExactTerms(nonZeros, totals, products);
}

bool finishExactSums(const TableFile& t, FirstPass& pass, ColumnSweep& out) {
  CrossProduct& products = pass.products;
  addPanel(products);
  out.exactPairs = std::move(products.triangle.sums);
  products = CrossProduct{};  // its panels and threads, which the second pass does not use

  const ExactTotals& totals = pass.totals;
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

}  // namespace cosimat
