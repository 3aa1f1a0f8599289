#include "pipeline/cosine_rows.h"

#include <bit>
#include <cmath>

#include "numeric/number_text.h"
#include "numeric/small_double_text.h"
#include "pipeline/cosine_rule.h"
#include "pipeline/pair_sums.h"

namespace cosimat {

bool fieldsAlike(const std::vector<FieldDef>& fields) {
  for (const FieldDef& f : fields)
    if (f.type != fields[0].type) return false;
  return fieldsInStep(fields);
}

void cosineCellsOf(const std::vector<FieldDef>& cooccFields, bool alike, const char* record,
                   const CosineSquares& squares, int c1, CosineCellRow& row) {
  const size_t f = squares.numbers.size();
  auto pairSum = [&](size_t c) {
    const FieldDef& xf = cooccFields[c];
    return numberFieldValue(xf, record + xf.offset);
  };
  if (!rowInDoubles(squares, c1)) {
    cosineCellsFromSums(squares, c1, 0, f, nullptr, pairSum, row);
    return;
  }
  constexpr size_t kChunk = 256;
  double sums[kChunk];
  if (alike) {
    // One reader for every field from the first that ends 8 bytes or more
    // into the record, each field found by the first's offset and length:
    // the fields' definitions are not read again for every row.
    const FieldDef& first = cooccFields[0];
    const size_t stride = first.length;
    size_t wordFrom = 0;
    while (wordFrom < f && first.offset + (wordFrom + 1) * stride < 8) ++wordFrom;
    const PairSumField reader = PairSumField::forField(cooccFields[wordFrom < f ? wordFrom : 0]);
    for (size_t from = 0; from < f; from += kChunk) {
      const size_t n = f - from < kChunk ? f - from : kChunk;
      const char* texts = record + first.offset + from * stride;
      size_t i = 0;
      for (; i < n && from + i < wordFrom; ++i)
        sums[i] = PairSumField::forField(cooccFields[from + i]).sum(texts + i * stride);
      readPairSums(reader, texts + i * stride, stride, n - i, sums + i);
      cosineCellsFromSums(squares, c1, from, n, sums, pairSum, row);
    }
    return;
  }
  // Otherwise fields alike in turn share one reader.
  PairSumField reader = PairSumField::forField(cooccFields[0]);
  for (size_t from = 0; from < f; from += kChunk) {
    const size_t n = f - from < kChunk ? f - from : kChunk;
    for (size_t i = 0; i < n; ++i) {
      const FieldDef& xf = cooccFields[from + i];
      if (!reader.readsAs(xf)) reader = PairSumField::forField(xf);
      sums[i] = reader.sum(record + xf.offset);
    }
    cosineCellsFromSums(squares, c1, from, n, sums, pairSum, row);
  }
}

namespace {

// The texts of cells [from, to) of row, each in its field of size bytes
// with `decimals`, field c at out + (c - from) x stride, fits[c - from] its
// result: formatNumber of each cell.
//   - A plain cell below 10 in magnitude is formatted with the others of
//     its stretch side by side (formatSmallDoubles); one that is not is
//     formatted as plainCell, afterwards.
//   - The others are formatted last, over whatever their 0 value gave.
void formatCells(const CosineCellRow& row, size_t from, size_t to, int size, int decimals,
                 char* out, size_t stride, uint8_t* fits) {
  auto one = [&](size_t c, const Numeric& k) {
    fits[c - from] = formatNumber(k, size, decimals, out + (c - from) * stride);
  };
  if (!isSmallDoubleField(size, decimals)) {
    for (size_t c = from; c < to; ++c) one(c, plainCell(row.values[c], row.decimals));
  } else {
    constexpr size_t kStretch = 64;
    double x[kStretch];
    for (size_t start = from; start < to; start += kStretch) {
      const size_t length = to - start < kStretch ? to - start : kStretch;
      const double* v = row.values + start;
      uint64_t wide = 0;
      for (size_t i = 0; i < length; ++i) {
        const bool small = std::fabs(v[i]) < 10;
        x[i] = small ? v[i] : 0.0;
        wide |= static_cast<uint64_t>(!small) << i;
      }
      formatSmallDoubles(x, length, size, decimals, out + (start - from) * stride, stride,
                         fits + (start - from));
      for (; wide != 0; wide &= wide - 1) {
        const size_t c = start + static_cast<size_t>(std::countr_zero(wide));
        one(c, plainCell(row.values[c], row.decimals));
      }
    }
  }
  for (const auto& [c, k] : *row.others)
    if (c >= from && c < to) one(c, k);
}

}  // namespace

void computeCosineRow(const CosineInputs& in, int c1, CosineRows& out) {
  const Numeric zero = constant(0);
  char* cosineText = out.cosine.row(c1);
  uint8_t* fits = out.cosine.rowFits(c1);
  CosineCellRow cells = out.rowCells(c1);
  cells.others->clear();
  const size_t f = in.squares.numbers.size();
  cosineCellsOf(in.cooccFields, in.cooccAlike, reinterpret_cast<const char*>(out.record(c1)),
                in.squares, c1, cells);
  const size_t diagonal = static_cast<size_t>(c1 - 1);
  if (!in.fieldsInStep || diagonal >= f) {
    for (size_t c = 0; c < f; ++c) {
      const FieldDef& kf = in.cosineFields[c];
      fits[c] = formatNumber(c == diagonal ? zero : cells.cell(c), kf.length, kf.decimals,
                             cosineText + kf.offset);
    }
    return;
  }
  // The cells before the diagonal and after it each as one run.
  const FieldDef& kf = in.cosineFields[0];
  char* first = cosineText + kf.offset;
  const size_t length = kf.length;
  formatCells(cells, 0, diagonal, kf.length, kf.decimals, first, length, fits);
  fits[diagonal] = formatNumber(zero, kf.length, kf.decimals, first + diagonal * length);
  const size_t next = diagonal + 1;
  formatCells(cells, next, f, kf.length, kf.decimals, first + next * length, length, fits + next);
}

}  // namespace cosimat
