#include "sweep/record_reader.h"

#include "numeric/numeric.h"

namespace cosimat {

ZeroText ZeroText::forField(const FieldDef& f, const PlainNumberField& plain) {
  ZeroText z;
  if (f.length == 0 || f.length > 16) return z;
  char text[16];
  const Numeric zero = f.decimals > 0 ? makeDouble(0.0, 1, f.decimals) : makeInteger(0, 1);
  if (!formatNumber(zero, f.length, f.decimals, text)) return z;
  z.text = FixedTextField::forField(f, text);
  if (!z.text.usable) return z;
  z.reading = readField(f, plain, text);
  z.value = numberFieldValue(f, text);
  return z;
}

void ZeroWords::setUp(const TableFile& t, const std::vector<LoneDigitField>& loneDigits) {
  const size_t f = t.fields.size();
  words = t.recordLength / 8;
  image.assign(words, 0);
  mask.assign(words, 0);
  fieldOfByte.assign(words * 8, 0);
  always.assign((f + 63) / 64, 0);
  visit.assign(always.size(), 0);
  size_t lone = 0;
  for (size_t c = 0; c < f; ++c) {
    const FieldDef& fd = t.fields[c];
    const size_t end = size_t{fd.offset} + fd.length;
    if (!loneDigits[c].usable || end > words * 8) {
      always[c / 64] |= uint64_t{1} << (c % 64);
      continue;
    }
    ++lone;
    for (size_t at = fd.offset; at < end; ++at) {
      const uint64_t byte = at + 1 == end ? '0' : ' ';
      image[at / 8] |= byte << (8 * (at % 8));
      mask[at / 8] |= uint64_t{0xFF} << (8 * (at % 8));
      fieldOfByte[at] = static_cast<uint16_t>(c);
    }
  }
  // Among many fields of other kinds, which are read anyway, the words
  // would save little.
  usable = lone >= 16 && 4 * lone >= 3 * f;
}

RecordReader::RecordReader(const TableFile& t) {
  const size_t f = t.fields.size();
  loneDigits.resize(f);
  plain.resize(f);
  zeros.resize(f);
  ends.resize(f);
  for (size_t c = 0; c < f; ++c) {
    loneDigits[c] = LoneDigitField::forField(t.fields[c]);
    plain[c] = PlainNumberField::forField(t.fields[c]);
    if (!loneDigits[c].usable) zeros[c] = ZeroText::forField(t.fields[c], plain[c]);
    ends[c] = t.fields[c].offset + t.fields[c].length;
  }
  zeroWords.setUp(t, loneDigits);
}

}  // namespace cosimat
