#include "pipeline/cosine_rows.h"

#include "numeric/number_text.h"
#include "pipeline/cosine_rule.h"
#include "pipeline/pair_sums.h"

namespace cosimat {

bool fieldsAlike(const std::vector<FieldDef>& fields) {
  for (const FieldDef& f : fields)
    if (f.type != fields[0].type) return false;
  return fieldsInStep(fields);
}

void cosineCellsOf(const std::vector<FieldDef>& cooccFields, bool alike, const char* record,
                   const CosineSquares& squares, int c1, uint16_t decimals, Numeric* cells) {
  const size_t f = squares.numbers.size();
  auto pairSum = [&](size_t c) {
    const FieldDef& xf = cooccFields[c];
    return numberFieldValue(xf, record + xf.offset);
  };
  if (!rowInDoubles(squares, c1)) {
    cosineCellsFromSums(squares, c1, 0, f, nullptr, pairSum, decimals, cells);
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
      for (size_t i = 0; i < n; ++i) {
        const size_t c = from + i;
        const char* text = record + first.offset + c * stride;
        sums[i] =
            c >= wordFrom ? reader.sum(text) : PairSumField::forField(cooccFields[c]).sum(text);
      }
      cosineCellsFromSums(squares, c1, from, n, sums, pairSum, decimals, cells + from);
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
    cosineCellsFromSums(squares, c1, from, n, sums, pairSum, decimals, cells + from);
  }
}

void computeCosineRow(const CosineInputs& in, int c1, CosineRows& out) {
  const Numeric zero = constant(0);
  char* cosineText = out.cosine.row(c1);
  uint8_t* fits = out.cosine.rowFits(c1);
  Numeric* cells = out.rowCells(c1);
  const size_t f = in.squares.numbers.size();
  cosineCellsOf(in.cooccFields, in.cooccAlike, reinterpret_cast<const char*>(out.record(c1)),
                in.squares, c1, in.decimals, cells);
  const size_t diagonal = static_cast<size_t>(c1 - 1);
  if (!in.fieldsInStep || diagonal >= f) {
    for (size_t c = 0; c < f; ++c) {
      const FieldDef& kf = in.cosineFields[c];
      fits[c] = formatNumber(c == diagonal ? zero : cells[c], kf.length, kf.decimals,
                             cosineText + kf.offset);
    }
    return;
  }
  // The cells before the diagonal and after it each as one run.
  const FieldDef& kf = in.cosineFields[0];
  char* first = cosineText + kf.offset;
  const size_t length = kf.length;
  formatNumbers(cells, diagonal, kf.length, kf.decimals, first, length, fits);
  fits[diagonal] = formatNumber(zero, kf.length, kf.decimals, first + diagonal * length);
  const size_t next = diagonal + 1;
  formatNumbers(cells + next, f - next, kf.length, kf.decimals, first + next * length, length,
                fits + next);
}

}  // namespace cosimat
