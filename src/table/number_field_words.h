// Which fields hold numbers, and the commonest texts of an N field tested a
// word at a time. The one home of these tests for every reader of many
// records: the record copy and the sweep take them from here.
// Contract:
// - Each test gives, for every text, what a byte-by-byte predicate gives
//   (tests/table/number_field_words_test.cpp: every byte value in every lane).
// - A test loads the word or words that end with the field. forField makes
//   it usable only where those bytes lie inside the record.
// - A text a test takes is one storedNumberStart accepts, without a minus:
//   stored again, its value gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "table/table_file.h"

namespace cosimat {

// A field that holds a number: N or F, with room for a digit.
inline bool isNumberField(const FieldDef& f) {
  return (f.type == 'N' || f.type == 'F') && f.length > 0;
}

// Byte lanes of a 64-bit word: each byte's high bit tells of that byte.
// For y = x ^ pattern, y's byte is small just when x's byte is as wanted.
// Adding 0x7F (or 0x76) to y's low seven bits reaches the high bit just when
// they are above 0 (or 9). The sum never carries into the next byte.
// y's own high bit is taken besides.
namespace lanes {

constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// The high bit of each byte of x that is c.
inline uint64_t bytesEqual(uint64_t x, uint8_t c) {
  const uint64_t y = x ^ (uint64_t{c} * 0x0101010101010101ull);
  return ~(((y & kLow7) + kLow7) | y) & kHigh;
}

// The high bit of each byte of x that is a digit.
inline uint64_t digitBytes(uint64_t x) {
  const uint64_t y = x ^ 0x3030303030303030ull;
  return ~(((y & kLow7) + 0x7676767676767676ull) | y) & kHigh;
}

}  // namespace lanes

// What each of eight bytes must be: one byte exactly (' ', '.'), a digit
// (shape '0'), or anything (a byte the shape does not set).
struct WordShape {
  uint64_t expect = 0, add = 0, high = 0;

  void set(unsigned byte, char shape) {
    const unsigned shift = 8 * byte;
    expect |= uint64_t{static_cast<uint8_t>(shape)} << shift;
    add |= uint64_t{shape == '0' ? 0x76u : 0x7Fu} << shift;
    high |= uint64_t{0x80} << shift;
  }
};

// Not 0 when the eight bytes x are not as the shape (expect, add, high) says.
inline uint64_t unlikeTheShape(uint64_t x, uint64_t expect, uint64_t add, uint64_t high) {
  const uint64_t y = x ^ expect;
  return (((y & lanes::kLow7) + add) | y) & high;
}

// The shape of an N field's commonest text, a byte of the field each: blanks
// and one digit, then the point and the decimals when the field has any.
// ' ' and '.' stand for themselves, '0' for any digit. Empty when the field
// cannot hold such a text, or when storedNumberStart would refuse it.
inline std::string loneDigitShape(const FieldDef& f) {
  const size_t length = f.length, decimals = f.decimals;
  if (f.type != 'N' || length == 0) return {};
  if (decimals == 0) return std::string(length - 1, ' ') + '0';
  if (length < decimals + 2 || decimals + 1 > 15) return {};
  return std::string(length - decimals - 2, ' ') + "0." + std::string(decimals, '0');
}

// An N field without decimals holding blanks and one digit.
// Invariant: digit() is the digit the text reads as, or -1 for every other
// text. Conditions:
// - the field is N(1..8, 0);
// - it ends 8 bytes or more into the record.
struct LoneDigitField {
  uint64_t blankMask = 0;  // the field's bytes before its last one
  bool usable = false;

  static LoneDigitField forField(const FieldDef& f) {
    LoneDigitField d;
    if (f.type != 'N' || f.decimals != 0 || f.length == 0 || f.length > 8 ||
        f.offset + f.length < 8)
      return d;
    d.usable = true;
    for (int b = 8 - f.length; b < 7; ++b) d.blankMask |= uint64_t{0xFF} << (8 * b);
    return d;
  }

  // end: one past the field's last byte.
  int digit(const uint8_t* end) const {
    uint64_t w;
    std::memcpy(&w, end - 8, 8);
    const unsigned d = static_cast<unsigned>(w >> 56) - '0';
    const bool blanks = (w & blankMask) == (0x2020202020202020ull & blankMask);
    return blanks && d <= 9 ? static_cast<int>(d) : -1;
  }
};

// An N field of at most 8 bytes holding a number as encodeField writes one
// without a minus: blanks, digits with no leading zero but a lone 0, then
// the point and exactly the field's decimals when it has any.
// Invariant: holds() is true just when storedNumberStart accepts the text
// and the text has no minus. Conditions:
// - the field is N, 1 to 8 bytes, with room for a digit before its point;
// - it ends 8 bytes or more into the record.
struct PlainDigitsField {
  bool usable = false;
  // In the 8 bytes that end with the field, the high bits of its whole
  // part's bytes, of that part's last byte, of its decimals and of its point.
  uint64_t whole = 0, last = 0, decimals = 0, point = 0;
  size_t end = 0;  // one past the field's last byte, in the record

  static PlainDigitsField forField(const FieldDef& f) {
    PlainDigitsField d;
    d.end = f.offset + f.length;
    const unsigned length = f.length, places = f.decimals;
    if (f.type != 'N' || length == 0 || length > 8 || f.offset + length < 8 ||
        (places > 0 && length < places + 2))
      return d;
    d.usable = true;
    const unsigned wholeEnd = places > 0 ? length - places - 1 : length;
    for (unsigned b = 0; b < length; ++b) {
      const uint64_t bit = uint64_t{0x80} << (8 * (8 - length + b));
      if (b < wholeEnd) d.whole |= bit;
      if (b + 1 == wholeEnd) d.last = bit;
      if (places > 0 && b == wholeEnd) d.point = bit;
      if (places > 0 && b > wholeEnd) d.decimals |= bit;
    }
    return d;
  }

  // fieldEnd: one past the field's last byte.
  bool holds(const uint8_t* fieldEnd) const {
    uint64_t x;
    std::memcpy(&x, fieldEnd - 8, 8);
    const uint64_t digits = lanes::digitBytes(x), wholeDigits = digits & whole;
    // The whole part: blanks, then digits up to its last byte.
    const uint64_t first = wholeDigits & (~wholeDigits + 1);
    const bool wholeOk = (wholeDigits & last) && wholeDigits == (whole & ~(first - 1)) &&
                         ((lanes::bytesEqual(x, ' ') | wholeDigits) & whole) == whole;
    const bool leadOk = first == last || !(lanes::bytesEqual(x, '0') & first);
    return wholeOk && leadOk && (digits & decimals) == decimals &&
           (lanes::bytesEqual(x, '.') & point) == point;
  }
};

// The texts of an N field of at most 16 bytes that start after a given
// count of blanks without a minus, one shape per count, each tested with
// the two words that end with the field.
// Invariant: holds(b, end) is true just when storedNumberStart gives b and
// the byte there is no minus.
// - Shape b: b blanks, then digits up to the field's end, but for the point
//   where the field's decimals put it.
// - The whole part holds one digit at least, and no more than 15 digits
//   stand in all: a shape that breaks either is not made.
// - A whole part of two digits or more must not start with 0: that one byte
//   is looked at besides.
// Conditions:
// - the field is N, 1 to 16 bytes, with room for a digit before its point;
// - it ends 16 bytes or more into the record.
struct BlankCountShapes {
  bool usable = false;
  unsigned length = 0;
  unsigned wholeEnd = 0;  // where the point stands, or the length
  // The words of shape b, the 16 bytes before the field's end; a shape not
  // made sets no byte.
  WordShape low[16], high[16];

  static BlankCountShapes forField(const FieldDef& f) {
    BlankCountShapes s;
    const unsigned length = f.length, places = f.decimals;
    if (f.type != 'N' || length == 0 || length > 16 || f.offset + length < 16 ||
        (places > 0 && length < places + 2))
      return s;
    s.usable = true;
    s.length = length;
    s.wholeEnd = places > 0 ? length - places - 1 : length;
    for (unsigned b = 0; b < s.wholeEnd; ++b) {
      if (s.wholeEnd - b + places > 15) continue;  // too many digits
      for (unsigned i = 0; i < length; ++i) {
        const char shape = i < b ? ' ' : (places > 0 && i == s.wholeEnd) ? '.' : '0';
        const unsigned lane = 16 - length + i;
        (lane < 8 ? s.low[b] : s.high[b]).set(lane % 8, shape);
      }
    }
    return s;
  }

  // Shape b alone, to be held in registers over a run of fields.
  struct Shape {
    WordShape low, high;
    bool made = false;  // no text has shape b when false
    bool lone = false;  // the whole part is one digit
    unsigned length = 0, blanks = 0;

    // fieldEnd: one past the field's last byte.
    bool holds(const uint8_t* fieldEnd) const {
      if (!made) return false;
      uint64_t l, h;
      std::memcpy(&l, fieldEnd - 16, 8);
      std::memcpy(&h, fieldEnd - 8, 8);
      if (unlikeTheShape(l, low.expect, low.add, low.high) |
          unlikeTheShape(h, high.expect, high.add, high.high))
        return false;
      return lone || fieldEnd[static_cast<std::ptrdiff_t>(blanks) - length] != '0';
    }
  };

  Shape shape(unsigned b) const {
    Shape s;
    if (b >= wholeEnd || high[b].high == 0) return s;
    s.low = low[b];
    s.high = high[b];
    s.made = true;
    s.lone = b + 1 == wholeEnd;
    s.length = length;
    s.blanks = b;
    return s;
  }

  // fieldEnd: one past the field's last byte.
  bool holds(unsigned b, const uint8_t* fieldEnd) const { return shape(b).holds(fieldEnd); }
};

// A field holding one given text, tested with the two loads of the 16 bytes
// that end with the field.
// Invariant: matches() is true just when the field's bytes are the text.
// Conditions:
// - the field is 1 to 16 bytes long;
// - it ends 16 bytes or more into the record.
struct FixedTextField {
  uint64_t low = 0, high = 0;  // the text in the two words, 0 outside the field
  uint64_t lowMask = 0;        // the field's bytes in the lower word
  uint64_t highMask = 0;       // and in the higher one
  bool usable = false;

  // text: the field's length of bytes.
  static FixedTextField forField(const FieldDef& f, const char* text) {
    FixedTextField z;
    if (f.length == 0 || f.length > 16 || f.offset + f.length < 16) return z;
    z.usable = true;
    char words[16];
    std::memset(words, 0, sizeof words);
    std::memcpy(words + 16 - f.length, text, f.length);
    std::memcpy(&z.low, words, 8);
    std::memcpy(&z.high, words + 8, 8);
    const int before = 16 - f.length;  // bytes of other fields in the two words
    z.lowMask = before >= 8 ? 0 : ~uint64_t{0} << (8 * before);
    z.highMask = before <= 8 ? ~uint64_t{0} : ~uint64_t{0} << (8 * (before - 8));
    return z;
  }

  // end: one past the field's last byte.
  bool matches(const uint8_t* end) const {
    uint64_t l, h;
    std::memcpy(&l, end - 16, 8);
    std::memcpy(&h, end - 8, 8);
    return ((l & lowMask) ^ low) == 0 && ((h & highMask) ^ high) == 0;
  }
};

}  // namespace cosimat
