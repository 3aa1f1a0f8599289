// The pair sums of a record of coocc.dbf as the doubles of plainSum, for the
// cosine cells.
// Invariant: sum() is plainSum(numberFieldValue(field, text)) bit for bit
// for every text PlainNumberField reads, and a NaN for the others.
//   - A text PlainDigitsField holds is read a word at a time: blanks and
//     digits, no minus, at most 8 bytes. Its digits, the point left out, are
//     the digits PlainNumberField reads, and PlainNumberField makes the
//     value from them.
//   - Any other plain text is read by PlainNumberField, whose value is
//     numberFieldValue's.
//   - A text that is not plain gives a NaN: its cell goes to the rule, which
//     reads it with numberFieldValue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pipeline/cosine_cells.h"
#include "table/number_field_words.h"
#include "table/plain_number_field.h"
#include "table/table_file.h"

namespace cosimat {

// Plain data only, so that a loop keeps it in registers.
struct PairSumField {
  uint64_t shape = 0;  // shapeOf the field
  uint16_t length = 0, decimals = 0;
  PlainNumberField plain;
  PlainDigitsField digits;
  uint64_t digitBytes = 0;  // the field's digit bytes in the word that ends it
  uint64_t wholeBytes = 0;  // of those, the whole part's
  bool integers = false;    // a text without a point gives an integer

  static PairSumField forField(const FieldDef& f) {
    PairSumField s;
    s.shape = shapeOf(f);
    s.length = f.length;
    s.decimals = f.decimals;
    s.plain = PlainNumberField::forField(f);
    s.digits = PlainDigitsField::forField(f);
    s.integers = s.plain.integers && s.plain.length <= 99;
    auto bytes = [](uint64_t highBits) { return (highBits >> 7) * 0xFF; };
    s.digitBytes = bytes(s.digits.whole | s.digits.decimals);
    s.wholeBytes = bytes(s.digits.whole);
    return s;
  }

  // What a field is read by: its type, length and decimals, and whether it
  // ends as far into the record as the word tests need. One word, so that
  // a loop compares it at once.
  static uint64_t shapeOf(const FieldDef& f) {
    return uint64_t{static_cast<uint8_t>(f.type)} | uint64_t{f.length} << 8 |
           uint64_t{f.decimals} << 24 | uint64_t{f.offset + f.length >= 8u} << 40;
  }
  // Whether f reads as this field does.
  bool readsAs(const FieldDef& f) const { return shapeOf(f) == shape; }

  // The value of digit bytes 0 to 9, the first the most significant, blanks
  // and other fields' bytes already 0.
  static uint64_t eightDigits(uint64_t v) {
    v = (v * 2561) >> 8;                                // 10 x 256 + 1: pairs of digits
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;  // 100 x 65536 + 1
    return ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;  // 10000 x 2^32 + 1
  }

  // text: the field's bytes in a record, which holds at least 8 bytes up to
  // the field's end when digits is usable.
  // Inlined: it is the loop body of every row.
  [[gnu::always_inline]] double sum(const char* text) const {
    if (digits.usable && digits.holds(reinterpret_cast<const uint8_t*>(text) + length)) {
      uint64_t x;
      std::memcpy(&x, text + length - 8, 8);
      uint64_t v = x & 0x0F0F0F0F0F0F0F0Full & digitBytes;  // a blank's low half is 0
      // The whole part moved up over the point.
      if (digits.point) v = ((v & wholeBytes) << 8) | (v & ~wholeBytes);
      const uint64_t n = eightDigits(v);
      if (integers) return static_cast<double>(n);
      PlainNumber p;
      p.digits = n;
      p.decimals = decimals;
      p.point = decimals > 0;
      return plainSum(plain.value(p));
    }
    PlainNumber p;
    return plain.usable && plain.read(text, p) ? plainSum(plain.value(p)) : __builtin_nan("");
  }
};

// sums[i] = reader.sum(first + i x stride) for i below n: the pair sums of a
// run of fields alike, stride bytes apart. Where the fields hold integers of
// up to 8 digits and AVX2 runs, four texts are read at a time in vector
// lanes (pair_sums_avx2.cpp).
// Requires: every text as reader.sum requires it.
void readPairSums(const PairSumField& reader, const char* first, size_t stride, size_t n,
                  double* sums);

// Whether readPairSums takes the reader's texts in vector lanes: N fields
// of integers, 8 bytes at most, read a word at a time.
inline bool countLanesRead(const PairSumField& reader) {
  return reader.digits.usable && reader.integers && reader.decimals == 0 &&
         reader.digits.point == 0;
}

}  // namespace cosimat
