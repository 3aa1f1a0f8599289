// Field values from record bytes, for both passes of the sweep. A field's
// text is read the cheapest way that gives the same value as
// numberFieldValue:
// - a lone digit after blanks, checked with one load (LoneDigitField);
// - the field's zero text, matched with two loads (ZeroText);
// - a plain text, read without the general parse (PlainNumberField);
// - any other text, the general way.
// ZeroWords passes over whole words of lone zeros in sparse records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/value.h"
#include "numeric/number_text.h"
#include "sweep/scaled_value.h"
#include "table/number_field_words.h"
#include "table/plain_number_field.h"
#include "table/table_file.h"

namespace cosimat {

// A field's value as the exact pass holds it: from its plain text without
// the double where that is shown the same, else from its Numeric.
inline ScaledValue readField(const FieldDef& f, const PlainNumberField& plain, const char* text) {
  PlainNumber p;
  ScaledValue r;
  if (plain.read(text, p)) {
    if (scaledPlainValue(plain, p, r)) return r;
    return scaledValue(plain.value(p));
  }
  return scaledValue(numberFieldValue(f, text));
}

// The zero text formatNumber stores in a field ("     0.00" in N(9,2)): the
// commonest text that LoneDigitField does not take.
// - It is matched with the two loads that end with the field (FixedTextField).
// - Equal bytes read the same, so its reading is made once, from the text.
struct ZeroText {
  FixedTextField text;  // usable for fields of 1 to 16 bytes, 16 or more into the record
  ScaledValue reading;  // as readField reads the text
  Numeric value;        // as numberFieldValue reads it

  static ZeroText forField(const FieldDef& f, const PlainNumberField& plain);
};

// The lone-digit fields that hold 0, passed over eight bytes at a time.
// Invariant: the fields marked to read hold every non-zero value of the
// record, and every field of another kind.
// - A word equal to the zero texts of its lone-digit fields (other bytes
//   masked) holds no field to read.
// - Of a word that differs, only the fields of the differing bytes are read.
// - A lone 0 adds nothing, so the values read are those of field by field.
// Where the machine has AVX2, eight words are compared at once, and each byte
// that differs marks its field: the same fields.
struct ZeroWords {
  bool usable = false;
  bool wide = false;                    // eight words at once
  size_t words = 0;                     // the record's whole words
  std::vector<uint64_t> image, mask;    // per word: the zero texts, and their bytes
  std::vector<uint16_t> fieldOfByte;    // the lone-digit field of each masked byte
  std::vector<uint64_t> always, visit;  // field bitsets: read every time, read now
  uint64_t visited = 0, fields = 0;     // fields read and fields in the records so far

  void setUp(const TableFile& t, const std::vector<LoneDigitField>& loneDigits);

  // Marks in visit the fields of the record to read.
  void mark(const uint8_t* record) {
    std::copy(always.begin(), always.end(), visit.begin());
    markWords(record, wide ? markEightWords(record) : 0);
  }

  // Marks the fields of the words from `first` on.
  void markWords(const uint8_t* record, size_t first) {
    for (size_t k = first; k < words; ++k) {
      uint64_t w;
      std::memcpy(&w, record + 8 * k, 8);
      uint64_t differ = (w ^ image[k]) & mask[k];
      while (differ != 0) {
        const int b = __builtin_ctzll(differ) / 8;
        const size_t c = fieldOfByte[8 * k + static_cast<size_t>(b)];
        visit[c / 64] |= uint64_t{1} << (c % 64);
        differ &= ~(uint64_t{0xFF} << (8 * b));
      }
    }
  }

  // Marks the fields of the whole groups of eight words; returns the first
  // word after them. Requires: the machine has AVX2.
  size_t markEightWords(const uint8_t* record);

  // Gives the words up for the rest of the pass once they read more than a
  // third of the fields (dense counts): field by field is faster there.
  void count(size_t read, size_t f) {
    visited += read;
    fields += f;
    if (fields >= (uint64_t{1} << 16) && visited * 3 > fields) usable = false;
  }
};

// How each field of a table is read.
struct RecordReader {
  std::vector<LoneDigitField> loneDigits;  // the check of a field read with one load
  std::vector<PlainNumberField> plain;     // the read of the other texts of most fields
  std::vector<ZeroText> zeros;             // the check of zero in the fields of other texts
  std::vector<uint32_t> ends;              // where the field's text ends
  ZeroWords zeroWords;                     // for the exact pass

  explicit RecordReader(const TableFile& t);
};

// One field of a record as the record-order pass reads it: its value as a
// double at once, its Numeric only when a general variable needs them all.
struct FieldReading {
  int digit = -1;      // a lone digit, or -1
  bool zero = false;   // the field's zero text
  bool plain = false;  // a plain text, read into text
  PlainNumber text;
  Numeric general;  // the general read of any other text
  double x = 0;
};

// Reads field c of the record. Inlined into both loops of decodeRecord, where
// a call per field costs a sixth of the pass.
[[gnu::always_inline]] inline void readValue(const TableFile& t, const RecordReader& in,
                                             const uint8_t* record, size_t c, FieldReading& r) {
  r.digit = in.loneDigits[c].usable ? in.loneDigits[c].digit(record + in.ends[c]) : -1;
  if (r.digit >= 0) {
    r.x = r.digit;
    return;
  }
  r.zero = in.zeros[c].text.usable && in.zeros[c].text.matches(record + in.ends[c]);
  if (r.zero) {
    r.x = 0;
    return;
  }
  const FieldDef& fd = t.fields[c];
  const char* text = reinterpret_cast<const char*>(record) + fd.offset;
  r.plain = in.plain[c].read(text, r.text);
  if (r.plain) {
    r.x = in.plain[c].real(r.text);
    return;
  }
  r.general = numberFieldValue(fd, text);
  r.x = r.general.isInteger() ? static_cast<double>(r.general.integer) : r.general.real;
}

// The Numeric of the field readValue read.
inline Numeric numericOf(const TableFile& t, const RecordReader& in, size_t c,
                         const FieldReading& r) {
  if (r.digit >= 0) return fieldInteger(r.digit, t.fields[c].length);
  if (r.zero) return in.zeros[c].value;
  if (r.plain) return in.plain[c].value(r.text);
  return r.general;
}

}  // namespace cosimat
