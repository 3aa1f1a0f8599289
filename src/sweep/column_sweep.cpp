#include "sweep/column_sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/helper_thread.h"
#include "base/keyboard_poll.h"
#include "base/worker_pool.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "sweep/cross_product.h"
#include "sweep/scaled_value.h"
#include "table/dbf_format.h"
#include "table/plain_number_field.h"

namespace cosimat {

namespace {

constexpr unsigned __int128 kExactLimit = static_cast<unsigned __int128>(1) << 53;

using Wide = WideReal;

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

// The commonest text of a field that the lone-digit check does not take,
// zero as formatNumber stores it ("     0.00" in N(9,2)), tested with the
// loads of the 16 bytes that end with the field: the same bytes read the
// same, so its reading is made once, from the text itself. Usable for fields
// of at most 16 bytes that end 16 bytes or more into the record.
struct ZeroText {
  uint64_t low = 0, high = 0;  // the text in the two words, 0 outside the field
  uint64_t lowMask = 0;        // the field's bytes in the lower word
  uint64_t highMask = 0;       // and in the higher one
  bool usable = false;
  ScaledValue reading;  // as readField reads the text
  Numeric value;        // as numberFieldValue reads it

  static ZeroText forField(const FieldDef& f, const PlainNumberField& plain) {
    ZeroText z;
    if (f.length == 0 || f.length > 16 || f.offset + f.length < 16) return z;
    char text[16];
    const Numeric zero = f.decimals > 0 ? makeDouble(0.0, 1, f.decimals) : makeInteger(0, 1);
    if (!formatNumber(zero, f.length, f.decimals, text)) return z;
    z.usable = true;
    z.reading = readField(f, plain, text);
    z.value = numberFieldValue(f, text);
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

namespace {

// A field the sweep can read: numeric, with room for a digit.
bool sweepableField(const FieldDef& f) { return (f.type == 'N' || f.type == 'F') && f.length > 0; }

}  // namespace

bool sweepable(const TableFile& t) {
  if (t.fields.empty() || t.fields.size() > dbf::kMaxFields) return false;
  // The phases look fields up by the name fieldName reports.
  if (!t.ownFieldNames) return false;
  return std::all_of(t.fields.begin(), t.fields.end(), sweepableField);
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

// The lone-digit fields that hold 0, the commonest of all texts in sparse
// counts, passed over eight bytes at a time: a word of the record that
// equals the zero texts of the lone-digit fields in it (their other bytes
// masked) holds nothing to read, and only the fields of the bytes that
// differ, and the fields of other kinds, are read. Reading a lone 0 adds
// nothing, so the values read are the same as field by field.
struct ZeroWords {
  bool usable = false;
  size_t words = 0;                     // the record's whole words
  std::vector<uint64_t> image, mask;    // per word: the zero texts, and their bytes
  std::vector<uint16_t> fieldOfByte;    // the lone-digit field of each masked byte
  std::vector<uint64_t> always, visit;  // field bitsets: read every time, read now
  uint64_t visited = 0, fields = 0;     // fields read and fields in the records so far

  void setUp(const TableFile& t, const std::vector<LoneDigitField>& loneDigits) {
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

  // Marks in visit the fields of the record to read.
  void mark(const uint8_t* record) {
    std::copy(always.begin(), always.end(), visit.begin());
    for (size_t k = 0; k < words; ++k) {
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

  // Gives the words up for the rest of the pass once they read more than a
  // third of the fields (dense counts), where field by field is faster.
  void count(size_t read, size_t f) {
    visited += read;
    fields += f;
    if (fields >= (uint64_t{1} << 16) && visited * 3 > fields) usable = false;
  }
};

// How the exact pass reads each field, and its list of the non-zero values of
// the record at hand.
struct RecordReader {
  std::vector<LoneDigitField> loneDigits;  // the check of a field read with one load
  std::vector<PlainNumberField> plain;     // the read of the other texts of most fields
  std::vector<ZeroText> zeros;             // the check of zero in the fields of other texts
  std::vector<uint32_t> ends;              // where the field's text ends
  // Fields whose further values cannot change what the pass decides: N fields
  // with decimals hold finite doubles only, so once one is outside it stays
  // real, whatever else it holds.
  std::vector<uint8_t> settled;
  std::vector<int> nonZeroColumn;
  std::vector<int64_t> nonZeroM;
  size_t nonZero = 0;
  ZeroWords zeroWords;  // for the exact pass

  explicit RecordReader(const TableFile& t) {
    const size_t f = t.fields.size();
    loneDigits.resize(f);
    plain.resize(f);
    zeros.resize(f);
    ends.resize(f);
    settled.assign(f, 0);
    nonZeroColumn.resize(f);
    nonZeroM.resize(f);
    for (size_t c = 0; c < f; ++c) {
      loneDigits[c] = LoneDigitField::forField(t.fields[c]);
      plain[c] = PlainNumberField::forField(t.fields[c]);
      if (!loneDigits[c].usable) zeros[c] = ZeroText::forField(t.fields[c], plain[c]);
      ends[c] = t.fields[c].offset + t.fields[c].length;
    }
    zeroWords.setUp(t, loneDigits);
  }
};

// Reads field c of the loaded record into the reader's list of non-zero
// values. Inlined into both loops of readNonZeros, where a call per field
// would cost as much as the lone-digit check itself.
[[gnu::always_inline]] inline void readNonZero(const TableFile& t, RecordReader& in,
                                               ExactTotals& totals, const uint8_t* record, size_t c,
                                               size_t& nonZero) {
  int* nonZeroColumn = in.nonZeroColumn.data();
  int64_t* nonZeroM = in.nonZeroM.data();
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
  if (in.settled[c]) {
    ++totals.generalReads[c];
    return;
  }
  const FieldDef& fd = t.fields[c];
  const ScaledValue r =
      in.zeros[c].usable && in.zeros[c].matches(record + ends[c])
          ? in.zeros[c].reading
          : readField(fd, in.plain[c], reinterpret_cast<const char*>(record) + fd.offset);
  ++totals.generalReads[c];
  totals.kinds[c] |= r.isInteger ? 1 : 2;
  if (!r.finite) totals.nonFinite[c] = 1;
  if (!r.fits) {
    totals.outside[c] = 1;
    in.settled[c] = fd.type == 'N' && fd.decimals > 0;
    return;
  }
  if (r.m == 0) return;
  nonZeroColumn[nonZero] = static_cast<int>(c);
  nonZeroM[nonZero] = r.m;
  ++nonZero;
}

// Reads the loaded record of t into the reader's list of non-zero values, in
// field order.
void readNonZeros(const TableFile& t, RecordReader& in, ExactTotals& totals) {
  const uint8_t* record = t.record.data();
  const size_t f = t.fields.size();
  // A local, so that the count stays in a register: the stores to the lists
  // could alias the reader's members.
  size_t nonZero = 0;
  ZeroWords& z = in.zeroWords;
  if (!z.usable) {
    for (size_t c = 0; c < f; ++c) readNonZero(t, in, totals, record, c, nonZero);
    in.nonZero = nonZero;
    return;
  }
  z.mark(record);
  size_t read = 0;
  for (size_t k = 0; k < z.visit.size(); ++k) {
    for (uint64_t bits = z.visit[k]; bits != 0; bits &= bits - 1) {
      const size_t c = 64 * k + static_cast<size_t>(__builtin_ctzll(bits));
      readNonZero(t, in, totals, record, c, nonZero);
      ++read;
    }
  }
  z.count(read, f);
  in.nonZero = nonZero;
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
inline double productOf(Wide a, double b) { return static_cast<double>(a * static_cast<Wide>(b)); }

inline void addProduct(double& sum, Wide a, double b) { sum = wideSum(sum, productOf(a, b)); }

// What the second pass keeps: the running sums of the real and general
// variables and the values of the record at hand. A real variable's sums are
// added by the thread that adds its row of pairs.
struct RecordOrderSums {
  std::vector<double> realSum, realSquare;
  std::vector<Numeric> values;  // every field's value, when a variable is general
  bool anyReal = false, anyGeneral = false;
  double two = 2.0;  // the exponent of the squares, a value the compiler does not fold

  RecordOrderSums(const ColumnSweep& out, size_t f) : realSum(f, 0.0), realSquare(f, 0.0) {
    for (SweptKind k : out.kinds) {
      anyReal = anyReal || k == SweptKind::kReal;
      anyGeneral = anyGeneral || k == SweptKind::kGeneral;
    }
    if (anyGeneral) values.resize(f);
  }
};

// A panel holds at most this many values and this many bytes of records: the
// three panels, the one being read, the one being decoded and the one being
// summed, stay within about 15 MiB whatever the number of variables, while
// one holds enough products (some 650 records of 200 variables) that waking
// the threads costs little beside them.
constexpr size_t kPanelValues = size_t{1} << 17;
constexpr size_t kPanelBytes = size_t{1} << 21;
size_t g_panelRecordsForTesting = 0;
int64_t g_densePanels = 0, g_codedPanels = 0;

// The few distinct values of a table of decimals, each numbered by a code
// of one byte, and the product of every two as addProduct forms it: a
// dense panel whose values all have a code holds the codes too, and its
// tiles add the products from the table, which holds the same bits.
struct ValueCodes {
  static constexpr size_t kCodes = 32;
  static constexpr size_t kSlots = 128;  // of the lookup by the double's bits
  size_t count = 0;
  double value[kCodes];
  uint64_t key[kSlots];
  uint8_t code[kSlots];
  bool used[kSlots] = {};
  std::vector<double> products;  // of codes a and b at a * kCodes + b

  static uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  }
  static size_t slotOf(uint64_t bits) {
    return static_cast<size_t>((bits * 0x9e3779b97f4a7c15ULL) >> 57);
  }

  // The code of x, or -1.
  int find(double x) const {
    const uint64_t bits = bitsOf(x);
    for (size_t s = slotOf(bits);; s = (s + 1) % kSlots) {
      if (!used[s]) return -1;
      if (key[s] == bits) return code[s];
    }
  }

  // Gives x a code; false when every code is taken.
  bool add(double x) {
    if (find(x) >= 0) return true;
    if (count == kCodes) return false;
    const uint64_t bits = bitsOf(x);
    size_t s = slotOf(bits);
    while (used[s]) s = (s + 1) % kSlots;
    used[s] = true;
    key[s] = bits;
    code[s] = static_cast<uint8_t>(count);
    value[count++] = x;
    return true;
  }

  void makeProducts() {
    products.assign(kCodes * kCodes, 0.0);
    for (size_t a = 0; a < count; ++a)
      for (size_t b = 0; b < count; ++b)
        products[a * kCodes + b] = productOf(static_cast<Wide>(value[a]), value[b]);
  }
};

// An array of n values that are written before they are read: not cleared
// when made, so that the threads that fill a panel's slots first touch their
// pages, and making the panels costs nothing.
template <class T>
struct Slots {
  std::unique_ptr<T[]> values;
  explicit Slots(size_t n) : values(new T[n]) {}
  T* data() { return values.get(); }
  const T* data() const { return values.get(); }
  T& operator[](size_t k) { return values[k]; }
  const T& operator[](size_t k) const { return values[k]; }
};

// Records of the second pass whose terms with a real variable are still to
// be added. Each record has a slot of one entry per variable for the
// non-zero values of the variables that are not general, and another for
// those of the real variables, in field order. Each value is a double
// exactly: the integers of exact variables stay below 2^31. The records'
// bytes are read straight into the panel; when no variable is general the
// threads decode them into the slots, else the reading thread does.
//
// A dense panel, of a table whose variables are all real, holds instead in
// record r's slot of values every value in field order, zeros too, and in
// count[r] how many are not zero: its pairs are then added in tiles, each of
// which reads the values of its two blocks of variables only. A zero term
// leaves a sum as it is (a sum from 0 on is never -0), so either form gives
// the same sums.
struct RealPanel {
  size_t variables = 0, capacity = 0, recordLength = 0;
  size_t records = 0;
  // A dense panel decoded with codes holds each value's code too, in code
  // (record r's at r * variables); coded tells that every value had one.
  const ValueCodes* codes = nullptr;
  bool coded = false;
  bool decoded = false;                // the slots are filled; else the bytes are to be decoded
  bool dense = false;                  // every value in field order
  Slots<uint8_t> bytes;                // record r's at r * recordLength
  Slots<uint32_t> column, realColumn;  // record r's slots at r * variables
  Slots<double> value, realValue;
  Slots<uint32_t> count, realCount;  // the entries of record r's slots
  Slots<uint8_t> code;

  RealPanel(size_t f, size_t length, size_t records)
      : variables(f),
        capacity(records),
        recordLength(length),
        bytes(records * length),
        column(records * f),
        realColumn(records * f),
        value(records * f),
        realValue(records * f),
        count(records),
        realCount(records),
        code(records * f) {}
  bool full() const { return records == capacity; }
};

// The records a panel holds for f variables in records of `length` bytes.
size_t panelRecords(size_t f, size_t length) {
  if (g_panelRecordsForTesting > 0) return g_panelRecordsForTesting;
  return std::max<size_t>(1, std::min(kPanelValues / std::max<size_t>(f, 1),
                                      kPanelBytes / std::max<size_t>(length, 1)));
}

// One field of a record as the second pass reads it: its value as a
// double at once, its Numeric only when a general variable needs them all.
struct FieldReading {
  int digit = -1;      // a lone digit, or -1
  bool zero = false;   // the field's zero text
  bool plain = false;  // a plain text, read into text
  PlainNumber text;
  Numeric general;  // the general read of any other text
  double x = 0;
};

inline void readValue(const TableFile& t, const RecordReader& in, const uint8_t* record, size_t c,
                      FieldReading& r) {
  r.digit = in.loneDigits[c].usable ? in.loneDigits[c].digit(record + in.ends[c]) : -1;
  if (r.digit >= 0) {
    r.x = r.digit;
    return;
  }
  r.zero = in.zeros[c].usable && in.zeros[c].matches(record + in.ends[c]);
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

inline Numeric numericOf(const TableFile& t, const RecordReader& in, size_t c,
                         const FieldReading& r) {
  if (r.digit >= 0) return fieldInteger(r.digit, t.fields[c].length);
  if (r.zero) return in.zeros[c].value;
  if (r.plain) return in.plain[c].value(r.text);
  return r.general;
}

// Decodes a record: every field's value into `values` when it is given, and
// into record r's slots of the panel, when it is given, the values its
// products and the real variables' sums take.
bool decodeRecord(const TableFile& t, const RecordReader& in, const ColumnSweep& out,
                  const uint8_t* record, Numeric* values, RealPanel* p, size_t r) {
  const size_t f = t.fields.size();
  uint32_t* column = p ? p->column.data() + r * f : nullptr;
  uint32_t* realColumn = p ? p->realColumn.data() + r * f : nullptr;
  double* value = p ? p->value.data() + r * f : nullptr;
  double* realValue = p ? p->realValue.data() + r * f : nullptr;
  uint32_t n = 0, realN = 0;
  FieldReading reading;
  if (p && p->dense) {
    bool coded = true;
    uint8_t* code = p->code.data() + r * f;
    for (size_t c = 0; c < f; ++c) {
      readValue(t, in, record, c, reading);
      value[c] = reading.x;
      n += reading.x != 0;
      if (!p->codes) continue;
      const int k = p->codes->find(reading.x);
      code[c] = static_cast<uint8_t>(k < 0 ? 0 : k);
      coded = coded && k >= 0;
    }
    p->count[r] = n;
    return coded;
  }
  for (size_t c = 0; c < f; ++c) {
    readValue(t, in, record, c, reading);
    if (values) values[c] = numericOf(t, in, c, reading);
    if (!p || out.kinds[c] == SweptKind::kGeneral) continue;
    const double x = reading.x;
    if (x == 0) continue;
    if (out.kinds[c] == SweptKind::kReal) {
      realColumn[realN] = static_cast<uint32_t>(c);
      realValue[realN++] = x;
    }
    column[n] = static_cast<uint32_t>(c);
    value[n++] = x;
  }
  if (!p) return true;
  p->count[r] = n;
  p->realCount[r] = realN;
  return true;
}

// The squares of a unit's real values, as powerOf gives them, kept by the
// double's bits: pow is a pure function, and a column of decimals holds few
// distinct values, so most squares are found here instead of made again.
struct SquareMemo {
  static constexpr size_t kSlots = 64;
  uint64_t bits[kSlots];
  double square[kSlots];

  // Starts with keys no real value has: a real variable's values are finite.
  SquareMemo() {
    const uint64_t nan = 0x7ff8dead0000beefULL;
    for (size_t k = 0; k < kSlots; ++k) {
      bits[k] = nan;
      square[k] = 0;
    }
  }

  double of(double x, double two) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    const size_t slot = static_cast<size_t>((b * 0x9e3779b97f4a7c15ULL) >> 58);
    if (bits[slot] != b) {
      bits[slot] = b;
      square[slot] = powerOf(x, two);
    }
    return square[slot];
  }
};

// Adds a real variable's value to its sum and its square, through power()'s
// own pow, to its sum of squares, each as add() does it.
inline void addRealValue(double& sum, double& square, double x, double two, SquareMemo& memo) {
  sum = wideSum(sum, x);
  square = wideSum(square, memo.of(x, two));
}

// Adds the panel's terms of the variables in [from, to), record by record: a
// real variable's sums and, for the pairs (i, j) with a real variable and no
// general one, for a real i every later non-zero value, for an exact i the
// later non-zero values of real variables.
void addRealRows(const RealPanel& p, size_t from, size_t to, ColumnSweep& out, RecordOrderSums& s) {
  double* pairs = out.realPairs.data();
  const SweptKind* kinds = out.kinds.data();
  const size_t* rowStart = out.rowStart.data();
  double* sums = s.realSum.data();
  double* squares = s.realSquare.data();
  const double two = s.two;
  const uint32_t lowest = static_cast<uint32_t>(from);
  const size_t f = p.variables;
  SquareMemo memo;
  for (size_t k = 0; k < p.records; ++k) {
    const uint32_t* column = p.column.data() + k * f;
    const double* value = p.value.data() + k * f;
    const size_t count = p.count[k];
    const uint32_t* realColumn = p.realColumn.data() + k * f;
    const double* realValue = p.realValue.data() + k * f;
    const size_t realCount = p.realCount[k];
    size_t a = static_cast<size_t>(std::lower_bound(column, column + count, lowest) - column);
    // The first real value from the one at hand on: every real value is
    // one of the record's values too.
    size_t r = static_cast<size_t>(std::lower_bound(realColumn, realColumn + realCount, lowest) -
                                   realColumn);
    for (; a < count && column[a] < to; ++a) {
      const size_t i = column[a];
      const double x = value[a];
      double* row = pairs + (rowStart[i] - i - 1);  // wraps for i = 0; row + j does not
      const Wide wx = x;                            // exact
      if (kinds[i] == SweptKind::kReal) {
        ++r;  // realColumn[r] was i
        addRealValue(sums[i], squares[i], x, two, memo);
        for (size_t b = a + 1; b < count; ++b) addProduct(row[column[b]], wx, value[b]);
      } else {
        for (size_t b = r; b < realCount; ++b) addProduct(row[realColumn[b]], wx, realValue[b]);
      }
    }
  }
}

// Records a tile takes one row at a time: while a row of pairs and a sum are
// added for every record of the block, no other thread writes next to them
// (the rows of neighbouring tiles share cache lines), and the block's values
// stay in the core's cache for the tile's next row.
constexpr size_t kTileBlockRecords = 32;

// A tile of a dense panel's pairs: the rows of the variables in [i0, i1)
// and, of each, the pairs with the later variables in [j0, j1). A tile on
// the diagonal (i0 == j0) adds its variables' sums too.
struct DenseTile {
  size_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
};

// A tile's pairs and sums while it adds a panel, copied from the triangle
// and back: the tiles of the same rows hold parts of the rows that lie side
// by side (a few cache lines each), which their threads would otherwise
// write at the same time.
struct TileScratch {
  std::vector<double> pairs, sums, squares;
};
thread_local TileScratch t_tileScratch;

// Adds a dense panel's terms of the tile, each pair and each sum over the
// records in order, as addRealRows does.
void addDenseTile(const RealPanel& p, const DenseTile& tile, ColumnSweep& out, RecordOrderSums& s) {
  const size_t* rowStart = out.rowStart.data();
  const double two = s.two;
  const size_t f = p.variables;
  const size_t w = tile.j1 - tile.j0, h = tile.i1 - tile.i0;
  const bool diagonal = tile.i0 == tile.j0;
  // Row i's pairs in the tile, (i, j) at i * w + j - j0 for j from first(i) on.
  auto first = [&](size_t i) { return std::max(tile.j0, i + 1); };
  TileScratch& local = t_tileScratch;
  local.pairs.resize(h * w);
  for (size_t i = tile.i0; i < tile.i1; ++i) {
    const size_t from = first(i);
    if (from >= tile.j1) continue;
    std::memcpy(local.pairs.data() + (i - tile.i0) * w + (from - tile.j0),
                out.realPairs.data() + rowStart[i] + (from - i - 1),
                (tile.j1 - from) * sizeof(double));
  }
  double* sums = nullptr;
  double* squares = nullptr;
  if (diagonal) {
    local.sums.assign(s.realSum.begin() + tile.i0, s.realSum.begin() + tile.i1);
    local.squares.assign(s.realSquare.begin() + tile.i0, s.realSquare.begin() + tile.i1);
    sums = local.sums.data();
    squares = local.squares.data();
  }
  SquareMemo memo;
  if (p.coded) {
    const double* values = p.codes->value;
    const double* products = p.codes->products.data();
    constexpr size_t kCodes = ValueCodes::kCodes;
    for (size_t k0 = 0; k0 < p.records; k0 += kTileBlockRecords) {
      const size_t k1 = std::min(p.records, k0 + kTileBlockRecords);
      // Two rows at a time, which share the loads of the later codes and
      // whose sums do not wait for each other. A zero value's products are
      // zeros, which leave the sums as they are.
      for (size_t i = tile.i0; i < tile.i1; i += 2) {
        const size_t r = i - tile.i0;
        const bool paired = i + 1 < tile.i1;
        double* row = local.pairs.data() + r * w;
        double* next = paired ? row + w : nullptr;
        const size_t from = first(i) - tile.j0;
        const size_t both = paired ? first(i + 1) - tile.j0 : w;
        for (size_t k = k0; k < k1; ++k) {
          const uint8_t* code = p.code.data() + k * f;
          const uint8_t* later = code + tile.j0;
          const double x = values[code[i]];
          const double y = paired ? values[code[i + 1]] : 0.0;
          if (x == 0 && y == 0) continue;
          if (diagonal && x != 0) addRealValue(sums[r], squares[r], x, two, memo);
          if (diagonal && y != 0) addRealValue(sums[r + 1], squares[r + 1], y, two, memo);
          // x and y times each later value, as addProduct forms them.
          const double* times = products + size_t{code[i]} * kCodes;
          for (size_t j = from; j < both; ++j) row[j] = wideSum(row[j], times[later[j]]);
          if (!paired) continue;
          const double* nextTimes = products + size_t{code[i + 1]} * kCodes;
          for (size_t j = both; j < w; ++j) {
            const uint8_t c = later[j];
            row[j] = wideSum(row[j], times[c]);
            next[j] = wideSum(next[j], nextTimes[c]);
          }
        }
      }
    }
  } else {
    for (size_t k0 = 0; k0 < p.records; k0 += kTileBlockRecords) {
      const size_t k1 = std::min(p.records, k0 + kTileBlockRecords);
      for (size_t i = tile.i0; i < tile.i1; ++i) {
        const size_t r = i - tile.i0;
        double* row = local.pairs.data() + r * w;
        const size_t from = first(i) - tile.j0;
        for (size_t k = k0; k < k1; ++k) {
          const double* value = p.value.data() + k * f;
          const double* later = value + tile.j0;
          const double x = value[i];
          if (x == 0) continue;
          if (diagonal) addRealValue(sums[r], squares[r], x, two, memo);
          const Wide wx = x;  // exact
          for (size_t j = from; j < w; ++j) addProduct(row[j], wx, later[j]);
        }
      }
    }
  }
  for (size_t i = tile.i0; i < tile.i1; ++i) {
    const size_t from = first(i);
    if (from >= tile.j1) continue;
    std::memcpy(out.realPairs.data() + rowStart[i] + (from - i - 1),
                local.pairs.data() + (i - tile.i0) * w + (from - tile.j0),
                (tile.j1 - from) * sizeof(double));
  }
  if (diagonal) {
    std::copy(local.sums.begin(), local.sums.end(), s.realSum.begin() + tile.i0);
    std::copy(local.squares.begin(), local.squares.end(), s.realSquare.begin() + tile.i0);
  }
}

// The tiles of a dense panel of f variables: blocks of variables of about
// equal width, so that there are about `wanted` tiles, none narrower than
// kTileWidth; the whole tiles first, then those on the diagonal, half as
// much work, so that the last ones taken end close together.
constexpr size_t kTileWidth = 16;

std::vector<DenseTile> denseTiles(size_t f, size_t wanted) {
  size_t blocks = 1;
  while ((blocks + 1) * (blocks + 2) / 2 <= wanted && (blocks + 1) * kTileWidth <= f) ++blocks;
  std::vector<size_t> bounds(blocks + 1);
  for (size_t b = 0; b <= blocks; ++b) bounds[b] = f * b / blocks;
  std::vector<DenseTile> tiles;
  for (size_t a = 0; a < blocks; ++a)
    for (size_t b = a + 1; b < blocks; ++b)
      tiles.push_back({bounds[a], bounds[a + 1], bounds[b], bounds[b + 1]});
  for (size_t a = 0; a < blocks; ++a)
    tiles.push_back({bounds[a], bounds[a + 1], bounds[a], bounds[a + 1]});
  return tiles;
}

// Relative costs, in products: decoding a field, and a real variable's two
// sums (a pow among them).
constexpr double kDecodeWork = 32.0;
constexpr double kSumsWork = 16.0;

// Each row's work when every value is non-zero: a real row's its later
// variables and its sums, an exact row's its later real variables.
std::vector<double> realRowWork(const ColumnSweep& out) {
  const size_t f = out.kinds.size();
  std::vector<double> work(f, 0.0);
  double later = 0, laterReal = 0;
  for (size_t i = f; i-- > 0;) {
    const SweptKind k = out.kinds[i];
    if (k == SweptKind::kReal) work[i] = later + kSumsWork;
    if (k == SweptKind::kExact) work[i] = laterReal;
    later += k != SweptKind::kGeneral;
    laterReal += k == SweptKind::kReal;
  }
  return work;
}

// The rows in `units` runs of about equal work, as bounds: unit u takes the
// variables from bounds[u] to bounds[u + 1].
std::vector<size_t> realRowUnits(const std::vector<double>& work, size_t units) {
  const size_t f = work.size();
  double total = 0;
  for (double w : work) total += w;
  std::vector<size_t> bounds{0};
  double done = 0;
  for (size_t i = 0; i < f; ++i) {
    done += work[i];
    if (bounds.size() < units && work[i] > 0 &&
        done >= total * static_cast<double>(bounds.size()) / static_cast<double>(units))
      bounds.push_back(i + 1);
  }
  if (bounds.back() != f) bounds.push_back(f);
  return bounds;
}

// The work the threads take in turn by units while the calling thread reads
// the next panel: the terms of a panel decoded before, by rows or by tiles,
// and then the records of the panel read last, decoded a few records at a
// time. The two do not touch the same panel, so no thread waits for another
// within a job.
struct RealJob {
  const TableFile* table = nullptr;
  const RecordReader* reader = nullptr;
  ColumnSweep* out = nullptr;
  RecordOrderSums* sums = nullptr;
  std::vector<size_t> rowBounds;
  std::vector<DenseTile> tiles;  // of a dense panel
  size_t recordsPerUnit = 1;
  RealPanel* summed = nullptr;   // or none
  RealPanel* decoded = nullptr;  // or none
  size_t decodeUnits = 0;
  std::atomic<size_t> nextDecode{0}, nextRows{0};
  std::atomic<bool> uncoded{false};  // a value of the panel decoded had no code

  // Requires: no thread works on the job.
  void begin(RealPanel* sum, RealPanel* decode) {
    summed = sum;
    decoded = decode;
    decodeUnits =
        decode && !decode->decoded ? (decode->records + recordsPerUnit - 1) / recordsPerUnit : 0;
    nextDecode.store(0, std::memory_order_relaxed);
    nextRows.store(0, std::memory_order_relaxed);
    uncoded.store(false, std::memory_order_relaxed);
  }
};

void runRealJob(RealJob& job) {
  if (RealPanel* p = job.summed) {
    for (;;) {
      const size_t u = job.nextRows.fetch_add(1, std::memory_order_relaxed);
      if (p->dense) {
        if (u >= job.tiles.size()) break;
        addDenseTile(*p, job.tiles[u], *job.out, *job.sums);
        continue;
      }
      if (u + 1 >= job.rowBounds.size()) break;
      addRealRows(*p, job.rowBounds[u], job.rowBounds[u + 1], *job.out, *job.sums);
    }
  }
  for (;;) {
    const size_t u = job.nextDecode.fetch_add(1, std::memory_order_relaxed);
    if (u >= job.decodeUnits) return;
    RealPanel& p = *job.decoded;
    const size_t end = std::min(p.records, (u + 1) * job.recordsPerUnit);
    bool coded = true;
    for (size_t r = u * job.recordsPerUnit; r < end; ++r)
      coded &= decodeRecord(*job.table, *job.reader, *job.out, p.bytes.data() + r * p.recordLength,
                            nullptr, &p, r);
    if (!coded) job.uncoded.store(true, std::memory_order_relaxed);
  }
}

// Helper threads, kept for the pass: each job's units are taken by them and
// by the calling thread once it has read the next panel. A unit is done by
// one thread and the panels are summed one after the other, so each pair and
// each sum is added by one thread at a time, in record order.
struct RealWorkers {
  RealJob& job;
  WorkerPool pool;  // last: stops before the job goes

  RealWorkers(size_t helpers, RealJob& j) : job(j), pool(helpers) {}

  // Requires: no job in flight.
  void start(RealPanel* sum, RealPanel* decode) {
    pool.wait();
    job.begin(sum, decode);
    pool.start([this] { runRealJob(job); });
  }

  // Takes the units left of the job in flight and waits for the helpers'.
  void finish() {
    runRealJob(job);
    pool.wait();
  }
};

// Each thread takes at least this much work of a panel, in products, so that
// waking them costs less than it saves.
constexpr double kRealWorkPerThread = 1 << 20;

// The panels of the second pass: one being read, one being decoded by the
// threads meanwhile and one, decoded before, being summed by them.
struct RealPass {
  RealJob job;
  RealPanel reading, decoding, summing;
  double recordWork = 0;  // the work of a record at most
  bool inFlight = false;
  bool held = false;       // decoding holds a panel still to be summed
  bool allReal = true;     // dense panels may be taken
  bool denseNext = false;  // the panel read next is dense: the last one decoded was
  ValueCodes codes;        // taken from the first panel decoded, when it has few values
  bool codesTried = false, codesReady = false;
  // Last, so that the helpers have stopped before the panels go.
  std::unique_ptr<RealWorkers> workers;  // none while one thread does it all

  RealPass(const TableFile& t, const RecordReader& in, ColumnSweep& out, RecordOrderSums& s,
           size_t records)
      : reading(t.fields.size(), t.recordLength, records),
        decoding(t.fields.size(), t.recordLength, records),
        summing(t.fields.size(), t.recordLength, records) {
    job.table = &t;
    job.reader = &in;
    job.out = &out;
    job.sums = &s;
    job.recordsPerUnit = std::max<size_t>(1, 4096 / std::max<size_t>(t.fields.size(), 1));
    job.rowBounds = {0, t.fields.size()};
    job.tiles = denseTiles(t.fields.size(), 1);
    for (double w : realRowWork(out)) recordWork += w + kDecodeWork;
    for (SweptKind k : out.kinds) allReal = allReal && k == SweptKind::kReal;
  }

  // Takes the form of the next panels from a panel decoded: dense when two
  // thirds of its values or more are not zero.
  void learnFrom(const RealPanel& p) {
    if (!allReal || p.records == 0) return;
    uint64_t nonZero = 0;
    for (size_t r = 0; r < p.records; ++r) nonZero += p.count[r];
    denseNext = 3 * nonZero >= 2 * static_cast<uint64_t>(p.records) * p.variables;
    if (!codesTried) learnCodes(p);
  }

  // Numbers the values of the first panel decoded, when they are few.
  void learnCodes(const RealPanel& p) {
    codesTried = true;
    bool few = codes.add(0.0);
    const size_t f = p.variables;
    for (size_t r = 0; r < p.records && few; ++r) {
      const double* value = p.value.data() + r * f;
      const size_t n = p.dense ? f : p.count[r];
      for (size_t a = 0; a < n && few; ++a) few = codes.add(value[a]);
    }
    if (!few) return;
    codes.makeProducts();
    codesReady = true;
  }

  // The panel's form, before it is decoded.
  void giveForm(RealPanel& p) {
    p.dense = denseNext && !p.decoded;
    p.codes = p.dense && codesReady ? &codes : nullptr;
    p.coded = false;
    g_densePanels += p.dense;
  }

  // Once the job that decoded p is done.
  void decodedNow(RealPanel& p) {
    p.coded = p.codes && !job.uncoded.load(std::memory_order_relaxed);
    g_codedPanels += p.coded;
    learnFrom(p);
  }
};

// Hands the panel read to the threads, once a panel holds enough work for
// them (tests that shrink the panels share every one), and empties it: they
// decode it while they sum the panel handed before, which the next call or
// the end of the pass hands them to sum. On one thread it is decoded and
// summed at once.
void addRealPanel(RealPass& pass) {
  const size_t threads = crossProductThreads();
  if (!pass.workers && threads > 1 &&
      (static_cast<double>(pass.reading.records) * pass.recordWork >= 2 * kRealWorkPerThread ||
       g_panelRecordsForTesting > 0)) {
    // Up to four units per thread, so that a thread slowed down by other work
    // leaves its share to the others; but each unit reads every record of
    // the panel, about 24 / f bytes per product, so on few variables no more
    // units than about f / 12, which keeps that near 2 bytes. A dense panel
    // is cut in about four tiles per thread, each of which reads the values
    // of its two blocks of variables only.
    const size_t f = pass.job.out->kinds.size();
    const size_t units = std::min(4 * threads, std::max(threads, f / 12));
    pass.job.rowBounds = realRowUnits(realRowWork(*pass.job.out), units);
    pass.job.tiles = denseTiles(f, 4 * threads);
    pass.workers = std::make_unique<RealWorkers>(threads - 1, pass.job);
  }
  if (pass.inFlight) {
    pass.workers->finish();
    pass.inFlight = false;
  }
  if (pass.held) pass.decodedNow(pass.decoding);
  RealPanel& read = pass.reading;
  pass.giveForm(read);
  if (!pass.workers) {
    pass.job.begin(nullptr, &read);
    runRealJob(pass.job);
    pass.decodedNow(read);
    pass.job.begin(&read, nullptr);
    runRealJob(pass.job);
    read.records = 0;
    return;
  }
  std::swap(pass.summing, pass.decoding);
  std::swap(pass.decoding, pass.reading);
  pass.reading.records = 0;  // the panel summed last
  pass.workers->start(pass.held ? &pass.summing : nullptr, &pass.decoding);
  pass.held = true;
  pass.inFlight = true;
}

// Sums the panel handed last, once the threads have decoded it.
void finishRealPanels(RealPass& pass) {
  if (pass.inFlight) pass.workers->finish();
  pass.inFlight = false;
  if (!pass.held) return;
  pass.decodedNow(pass.decoding);
  std::swap(pass.summing, pass.decoding);
  pass.workers->start(&pass.summing, nullptr);
  pass.workers->finish();
  pass.held = false;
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

// Reads records 1 to cases into the panels and hands each full one to the
// threads, as the pass over the records one by one would (its ticks, a
// changed record written back by the first move, the last record current and
// loaded at the end, a failed read raised), but each panel's records read
// straight into it at once. False when a record could not be read.
bool readRealPanels(TableFile& t, const RecordReader& in, ColumnSweep& out, RecordOrderSums& s,
                    RealPass& pass) {
  const int64_t cases = out.cases;
  if (cases < 1) return true;
  if (!moveToRecord(t, 1)) return false;
  for (int64_t k = 1; k <= cases;) {
    RealPanel& p = pass.reading;
    uint8_t* at = p.bytes.data() + p.records * p.recordLength;
    const int64_t room =
        std::min<int64_t>(static_cast<int64_t>(p.capacity - p.records), cases - k + 1);
    int64_t got = peekRecords(t, k, room, at);
    if (got == 0) {
      // Read the usual way, which meets a failure and raises it.
      if (!moveToRecord(t, k) || !loadRecord(t)) return false;
      std::memcpy(at, t.record.data(), p.recordLength);
      got = 1;
    }
    for (int64_t q = 0; q < got; ++q, ++p.records) {
      if (!s.anyGeneral) continue;
      // The values are needed here, for the general terms.
      decodeRecord(t, in, out, p.bytes.data() + p.records * p.recordLength, s.values.data(), &p,
                   p.records);
      p.decoded = true;
      addGeneralTerms(s, out);
    }
    for (int64_t left = got; left > 0;) {
      const uint32_t n =
          static_cast<uint32_t>(std::min<int64_t>(left, std::max<uint32_t>(ticksBeforeLook(), 1)));
      workTicks(n);
      left -= n;
    }
    k += got;
    if (p.records == p.capacity) addRealPanel(pass);
  }
  if (pass.reading.records > 0) addRealPanel(pass);
  finishRealPanels(pass);
  return moveToRecord(t, cases) && loadRecord(t);
}

// The second pass: the real and general variables, each pair that has one in
// record order.
bool sumInRecordOrder(TableFile& t, const RecordReader& in, ColumnSweep& out) {
  const size_t f = t.fields.size();
  RecordOrderSums s(out, f);
  if (s.anyReal) out.realPairs.assign(pairCount(f), 0.0);
  if (s.anyGeneral) out.generalPairs.assign(pairCount(f), constant(0));
  RealPass pass(t, in, out, s, s.anyReal ? panelRecords(f, t.recordLength) : 0);
  if (!s.anyReal) {
    for (int64_t k = 1; k <= out.cases; ++k) {
      if (!moveToRecord(t, k) || !loadRecord(t)) return false;
      decodeRecord(t, in, out, t.record.data(), s.values.data(), nullptr, 0);
      addGeneralTerms(s, out);
      workTick();
    }
  } else if (!readRealPanels(t, in, out, s, pass)) {
    return false;
  }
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

void setRecordOrderPanelForTesting(size_t records) { g_panelRecordsForTesting = records; }

int64_t densePanelsForTesting() { return g_densePanels; }

int64_t codedPanelsForTesting() { return g_codedPanels; }

namespace {

// The first pass over records taken in record order, each from the record
// loaded in its table.
struct FirstPass {
  ExactTotals totals;
  RecordReader reader;
  CrossProduct products;

  FirstPass(const TableFile& t, CrossProduct&& made)
      : totals(t.fields.size()), reader(t), products(std::move(made)) {}

  void add(const TableFile& t) {
    readNonZeros(t, reader, totals);
    addExactTerms(reader, totals, products);
  }
};

int64_t g_sweepsTakenAhead = 0;

// Records queued to the helper, at most: the copy waits while they are more.
constexpr size_t kAheadQueueBytes = size_t{3} << 20;
size_t g_aheadQueueBytes = kAheadQueueBytes;

}  // namespace

struct FirstPassAhead {
  std::mutex lock;
  std::condition_variable changed;
  struct Batch {
    int64_t count = 0;
    std::vector<uint8_t> bytes;
  };
  std::deque<Batch> queue;
  std::vector<std::vector<uint8_t>> spare;
  size_t queuedBytes = 0;
  bool closed = false;   // no more records come: the helper ends with the queue
  bool dropped = false;  // the results are not wanted: the helper ends at once
  bool failed = false;   // the helper could not go on
  // The copying thread's side.
  bool started = false;
  bool broken = false;  // a gap, a raise or a failure: the results will be dropped
  int64_t next = 1;     // the record the copy should show next
  uint64_t raises = 0;  // raisesSoFar() when the watch was made
  // The helper's side once started: the target's layout, its record the one
  // at hand, and the pass.
  TableFile shape;
  std::unique_ptr<FirstPass> pass;
  std::thread thread;
  // The cross product, made on a thread of its own while the working tables
  // are made: at 2045 variables its triangle and panels are some 37 MB,
  // whose first touch would hold up the copy.
  std::thread making;
  std::unique_ptr<CrossProduct> made;
  size_t madeFor = 0;
};

namespace {

// The cross product made ahead for f variables, else a new one.
CrossProduct takeMade(FirstPassAhead& a, size_t f) {
  if (a.making.joinable()) a.making.join();
  std::unique_ptr<CrossProduct> made = std::move(a.made);
  if (made && a.madeFor == f) return std::move(*made);
  return makeCrossProduct(f);
}

void runAhead(FirstPassAhead& a) {
  try {
    a.pass = std::make_unique<FirstPass>(a.shape, takeMade(a, a.shape.fields.size()));
    const size_t length = a.shape.recordLength;
    for (;;) {
      FirstPassAhead::Batch b;
      {
        std::unique_lock<std::mutex> hold(a.lock);
        a.changed.wait(hold, [&] { return a.dropped || a.closed || !a.queue.empty(); });
        if (a.dropped || a.queue.empty()) return;
        b = std::move(a.queue.front());
        a.queue.pop_front();
      }
      for (int64_t k = 0; k < b.count; ++k) {
        std::memcpy(a.shape.record.data(), b.bytes.data() + static_cast<size_t>(k) * length,
                    length);
        a.pass->add(a.shape);
      }
      {
        std::lock_guard<std::mutex> hold(a.lock);
        a.queuedBytes -= b.bytes.size();
        a.spare.push_back(std::move(b.bytes));
      }
      a.changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(a.lock);
      a.failed = true;
    }
    a.changed.notify_all();
  }
}

// Ends the helper, at once when dropping, else once it has taken the queue.
void stopAhead(FirstPassAhead& a, bool drop) {
  {
    std::lock_guard<std::mutex> hold(a.lock);
    a.closed = true;
    if (drop) a.dropped = true;
  }
  a.changed.notify_all();
  if (a.thread.joinable()) a.thread.join();
  if (a.making.joinable()) a.making.join();
}

void breakAhead(FirstPassAhead& a) {
  a.broken = true;
  stopAhead(a, true);
}

void watchRecords(void* context, const TableFile& target, int64_t first, const uint8_t* records,
                  int64_t count) {
  FirstPassAhead& a = *static_cast<FirstPassAhead*>(context);
  if (a.broken) return;
  if (first != a.next || raisesSoFar() != a.raises || target.recordLength == 0) {
    breakAhead(a);
    return;
  }
  const size_t n = static_cast<size_t>(count) * target.recordLength;
  try {
    if (!a.started) {
      a.shape.fields = target.fields;
      a.shape.recordLength = target.recordLength;
      a.shape.record.assign(target.recordLength, 0);
      a.started = true;
      a.thread = startHelperThread(runAhead, std::ref(a));
    }
    std::unique_lock<std::mutex> hold(a.lock);
    a.changed.wait(hold, [&] {
      return a.failed || a.queuedBytes == 0 || a.queuedBytes + n <= g_aheadQueueBytes;
    });
    if (a.failed) {
      hold.unlock();
      breakAhead(a);
      return;
    }
    FirstPassAhead::Batch b;
    b.count = count;
    if (!a.spare.empty()) {
      b.bytes = std::move(a.spare.back());
      a.spare.pop_back();
    }
    b.bytes.assign(records, records + n);
    a.queuedBytes += n;
    a.queue.push_back(std::move(b));
  } catch (...) {
    breakAhead(a);
    return;
  }
  a.next = first + count;
  a.changed.notify_all();
}

bool sameLayout(const TableFile& a, const TableFile& b) {
  if (a.recordLength != b.recordLength || a.fields.size() != b.fields.size()) return false;
  for (size_t c = 0; c < a.fields.size(); ++c) {
    const FieldDef &x = a.fields[c], &y = b.fields[c];
    if (x.type != y.type || x.offset != y.offset || x.length != y.length ||
        x.decimals != y.decimals)
      return false;
  }
  return true;
}

// The pass made ahead over records 1 to cases of t, or none; the helper is
// joined either way.
std::unique_ptr<FirstPass> takeAhead(FirstPassAhead& a, const TableFile& t, int64_t cases,
                                     std::vector<uint8_t>& lastRecord) {
  if (a.broken || !a.started) {
    stopAhead(a, true);
    return nullptr;
  }
  const bool whole = a.next == cases + 1 && raisesSoFar() == a.raises && sameLayout(a.shape, t);
  stopAhead(a, !whole);
  if (!whole || a.failed || !a.pass) return nullptr;
  lastRecord = a.shape.record;
  return std::move(a.pass);
}

}  // namespace

SweepAhead::SweepAhead() : pass(std::make_unique<FirstPassAhead>()) {}

SweepAhead::~SweepAhead() {
  if (pass) stopAhead(*pass, true);
}

void prepareSweepAhead(SweepAhead& ahead, const TableFile& matrix) {
  FirstPassAhead& a = *ahead.pass;
  if (a.making.joinable() || a.started || matrix.fields.size() < 3 ||
      !std::all_of(matrix.fields.begin() + 1, matrix.fields.end(), sweepableField))
    return;
  a.madeFor = matrix.fields.size() - 1;
  try {
    a.making = startHelperThread([&a] {
      try {
        a.made = std::make_unique<CrossProduct>(makeCrossProduct(a.madeFor));
      } catch (...) {
        a.made.reset();  // the pass makes its own, and meets the failure there
      }
    });
  } catch (...) {
    a.madeFor = 0;
  }
}

CopyWatch sweepAheadWatch(SweepAhead& ahead) {
  ahead.pass->raises = raisesSoFar();
  return CopyWatch{ahead.pass.get(), watchRecords};
}

int64_t sweepsTakenAheadForTesting() { return g_sweepsTakenAhead; }

void setSweepAheadQueueForTesting(size_t bytes) {
  g_aheadQueueBytes = bytes ? bytes : kAheadQueueBytes;
}

bool sweepColumns(TableFile& t, int64_t cases, ColumnSweep& out, SweepAhead* ahead) {
  out = ColumnSweep{};
  const size_t f = t.fields.size();
  out.cases = cases;
  out.rowStart.resize(f);
  for (size_t i = 0; i < f; ++i) out.rowStart[i] = i == 0 ? 0 : out.rowStart[i - 1] + (f - i);
  out.decimals.resize(f);
  for (size_t c = 0; c < f; ++c) out.decimals[c] = t.fields[c].decimals;

  std::unique_ptr<FirstPass> pass;
  std::vector<uint8_t> lastRecord;
  if (ahead && ahead->pass && cases >= 1) pass = takeAhead(*ahead->pass, t, cases, lastRecord);
  if (pass) {
    // The records were read ahead from the bytes written. Of the pass's file
    // steps the first move (which writes the changed record it leaves) and
    // the last record's read are made, so that the table and its errors
    // stand as after the pass; the ticks are the pass's.
    if (!moveToRecord(t, 1)) return false;
    for (int64_t left = cases - 1; left > 0;) {
      const uint32_t n =
          static_cast<uint32_t>(std::min<int64_t>(left, std::max<uint32_t>(ticksBeforeLook(), 1)));
      workTicks(n);
      left -= n;
    }
    if (!moveToRecord(t, cases) || !loadRecord(t)) return false;
    workTick();
    // A last record unlike the one written: the file is not what the copy
    // left, and the pass is made from it.
    if (t.record == lastRecord) {
      ++g_sweepsTakenAhead;
    } else {
      pass.reset();
    }
  }
  if (!pass) {
    pass = std::make_unique<FirstPass>(t, makeCrossProduct(t.fields.size()));
    for (int64_t k = 1; k <= cases; ++k) {
      if (!moveToRecord(t, k) || !loadRecord(t)) return false;
      pass->add(t);
      workTick();
    }
  }
  ExactTotals& totals = pass->totals;
  RecordReader& reader = pass->reader;
  CrossProduct& products = pass->products;
  addPanel(products);
  out.exactPairs = std::move(products.triangle.sums);
  products = CrossProduct{};  // its panels and threads, which the second pass does not use
  if (finishExactSums(t, totals, out)) return sumInRecordOrder(t, reader, out);
  return true;
}

}  // namespace cosimat
