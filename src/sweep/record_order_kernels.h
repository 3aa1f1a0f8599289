// The record-order pass's kernels: the terms of a panel of records added
// into the pair sums and the sums of the real variables. No threads and no
// table: a kernel adds the part of a panel it is given, and the pass hands
// each part to one thread at a time.
//
// Invariant: each sum is equal bit for bit to add(sum, multiply(a, b)) (or
// add(sum, power(x, 2)) for a square) over the records in order, from 0,
// when the parts of a panel are added one thread at a time and the panels
// one after the other (record_order_kernels.cpp says why).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "numeric/numeric.h"
#include "sweep/column_sweep.h"
#include "sweep/work_planners.h"

namespace cosimat {

// The product a * b as multiply() forms it for doubles: in the evaluation
// format, stored as a double.
inline double productOf(WideReal a, double b) {
  return static_cast<double>(a * static_cast<WideReal>(b));
}

// sum + a * b as add(sum, multiply(a, b)) gives it for doubles.
inline void addProduct(double& sum, WideReal a, double b) { sum = wideSum(sum, productOf(a, b)); }

// The few distinct values of a table of decimals, each numbered by a code of
// one byte, and the product of every two as productOf forms it: a dense
// panel whose values all have a code adds its products from the table, which
// holds the same bits.
//
// Invariant: at most kCodes of the kSlots slots are used. So find always
// meets a free slot and ends, within a few probes at a load of a quarter.
struct ValueCodes {
  static constexpr size_t kCodes = 32;
  static constexpr size_t kSlots = 128;  // of the lookup by the double's bits
  static_assert(kCodes < kSlots);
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
    [[maybe_unused]] size_t probes = 0;
    for (size_t s = slotOf(bits);; s = (s + 1) % kSlots) {
      assert(++probes <= kCodes + 1);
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
        products[a * kCodes + b] = productOf(static_cast<WideReal>(value[a]), value[b]);
  }
};

// The squares of real values, as powerOf gives them, kept by the double's
// bits. pow is a pure function, and a column of decimals holds few distinct
// values, so most squares are found here instead of made again.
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

// An array of n values that are written before they are read. Not cleared
// when made: the threads that fill a panel's slots first touch their pages,
// and making the panels costs nothing.
template <class T>
struct Slots {
  std::unique_ptr<T[]> values;
  explicit Slots(size_t n) : values(new T[n]) {}
  T* data() { return values.get(); }
  const T* data() const { return values.get(); }
  T& operator[](size_t k) { return values[k]; }
  const T& operator[](size_t k) const { return values[k]; }
};

// Records of the record-order pass whose terms with a real variable are
// still to be added. The records' bytes are read straight into the panel and
// decoded into its slots, in one of three forms:
// - sparse: record r's slot of values holds, in field order, the non-zero
//   values of the variables that are not general, and its slot of real
//   values those of the real variables (count[r] and realCount[r] of each);
// - dense, of a table whose variables are all real: record r's slot of
//   values holds every value in field order, zeros too, and count[r] how
//   many are not zero;
// - coded: dense, and code holds each value's code in codes as well.
// Either form gives the same sums, as zero terms leave them as they are.
struct RealPanel {
  size_t variables = 0, capacity = 0, recordLength = 0;
  size_t records = 0;
  const ValueCodes* codes = nullptr;   // of a dense panel decoded with codes
  bool coded = false;                  // every value had a code
  bool decoded = false;                // the slots are filled; else the bytes are to be decoded
  bool dense = false;                  // every value in field order
  Slots<uint8_t> bytes;                // record r's at r * recordLength
  Slots<uint32_t> column, realColumn;  // record r's slots at r * variables
  Slots<double> value, realValue;
  Slots<uint32_t> count, realCount;  // the entries of record r's slots
  Slots<uint8_t> code;               // record r's at r * variables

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
};

// The sums the kernels add into.
struct RealTerms {
  const SweptKind* kinds = nullptr;  // per variable
  const size_t* rowStart = nullptr;  // pair (i, j), i < j, at rowStart[i] + j - i - 1
  double* pairs = nullptr;           // the pair sums with a real variable
  double* sums = nullptr;            // per variable: a real variable's sum
  double* squares = nullptr;         // and its sum of squares
  double two = 2.0;                  // the squares' exponent, which the caller keeps unfolded
};

// Adds a sparse panel's terms of the variables in [from, to), record by
// record: a real variable's sums and, for the pairs (i, j) with a real
// variable and no general one, for a real i every later non-zero value, for
// an exact i the later non-zero values of real variables.
void addRealRows(const RealPanel& p, size_t from, size_t to, RealTerms& s);

// Adds a dense panel's terms of the tile, each pair and each sum over the
// records in order, as addRealRows does.
void addDenseTile(const RealPanel& p, const DenseTile& tile, RealTerms& s);

}  // namespace cosimat
