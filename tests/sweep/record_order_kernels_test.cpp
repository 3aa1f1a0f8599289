// The record-order kernels against the literal loop: every record in order,
// every term of every pair with a real variable made and added with the
// Numeric operations, zero terms too. Sparse, dense and coded panels, tiles
// and units of uneven widths, and 1 to 15 threads taking the units in turn.
#include "sweep/record_order_kernels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "numeric/numeric.h"
#include "sweep/cross_product.h"
#include "sweep/work_planners.h"

namespace cosimat {
namespace {

enum class Form { kSparse, kDense, kCoded };

const char* nameOf(Form form) {
  return form == Form::kSparse ? "sparse" : form == Form::kDense ? "dense" : "coded";
}

struct Table {
  std::vector<SweptKind> kinds;
  std::vector<std::vector<double>> records;  // every value, zeros too
};

// f variables, each real (tenths of both signs) or, in sparse tables, exact
// (small integers) or general (never summed by the kernels); about `zeros` of
// the values 0. A coded table holds at most 31 distinct values besides 0.
Table randomTable(size_t f, size_t n, Form form, double zeros, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  Table t;
  t.kinds.resize(f, SweptKind::kReal);
  if (form == Form::kSparse)
    for (SweptKind& k : t.kinds) k = static_cast<SweptKind>(random() % 3);
  const int spread = form == Form::kCoded ? 15 : 997;
  t.records.assign(n, std::vector<double>(f, 0.0));
  for (auto& record : t.records) {
    for (size_t c = 0; c < f; ++c) {
      if (share(random) < zeros) continue;
      const int k = static_cast<int>(random() % (2 * spread + 1)) - spread;
      record[c] = t.kinds[c] == SweptKind::kExact ? k % 7 : k / 10.0;
    }
  }
  return t;
}

// A panel of records [first, last) of the table, in the form asked for.
RealPanel panelOf(const Table& t, size_t first, size_t last, Form form, const ValueCodes& codes) {
  const size_t f = t.kinds.size();
  RealPanel p(f, 1, last - first);
  p.records = last - first;
  p.dense = form != Form::kSparse;
  p.coded = form == Form::kCoded;
  p.codes = p.coded ? &codes : nullptr;
  for (size_t r = 0; r < p.records; ++r) {
    const std::vector<double>& record = t.records[first + r];
    uint32_t n = 0, realN = 0;
    for (size_t c = 0; c < f; ++c) {
      const double x = record[c];
      if (p.dense) {
        p.value[r * f + c] = x;
        n += x != 0;
        if (p.coded) p.code[r * f + c] = static_cast<uint8_t>(codes.find(x));
        continue;
      }
      if (t.kinds[c] == SweptKind::kGeneral || x == 0) continue;
      if (t.kinds[c] == SweptKind::kReal) {
        p.realColumn[r * f + realN] = static_cast<uint32_t>(c);
        p.realValue[r * f + realN++] = x;
      }
      p.column[r * f + n] = static_cast<uint32_t>(c);
      p.value[r * f + n++] = x;
    }
    p.count[r] = n;
    p.realCount[r] = realN;
  }
  return p;
}

Numeric numericOf(SweptKind kind, double x) {
  return kind == SweptKind::kExact ? makeInteger(static_cast<int64_t>(x), 10)
                                   : makeDouble(x, 10, 1);
}

// The literal sums: add(sum, multiply(a, b)) and add(sum, power(x, 2)) over
// the records in order, from integer 0. Pairs without a real variable or with
// a general one stay 0, as the kernels leave them.
struct Literal {
  std::vector<double> pairs, sums, squares;
};

double realOf(const Numeric& v) { return v.isInteger() ? static_cast<double>(v.integer) : v.real; }

Literal literalSums(const Table& t) {
  const size_t f = t.kinds.size();
  std::vector<Numeric> pairs(f < 2 ? 0 : f * (f - 1) / 2, constant(0));
  std::vector<Numeric> sums(f, constant(0)), squares(f, constant(0));
  for (const auto& record : t.records) {
    size_t at = 0;
    for (size_t i = 0; i < f; ++i) {
      const Numeric a = numericOf(t.kinds[i], record[i]);
      if (t.kinds[i] == SweptKind::kReal) {
        sums[i] = add(sums[i], a);
        squares[i] = add(squares[i], power(a, constant(2)));
      }
      for (size_t j = i + 1; j < f; ++j, ++at) {
        const bool general = t.kinds[i] == SweptKind::kGeneral || t.kinds[j] == SweptKind::kGeneral;
        const bool real = t.kinds[i] == SweptKind::kReal || t.kinds[j] == SweptKind::kReal;
        if (general || !real) continue;
        pairs[at] = add(pairs[at], multiply(a, numericOf(t.kinds[j], record[j])));
      }
    }
  }
  Literal l;
  for (const Numeric& v : pairs) l.pairs.push_back(realOf(v));
  for (size_t c = 0; c < f; ++c) {
    l.sums.push_back(t.kinds[c] == SweptKind::kReal ? realOf(sums[c]) : 0.0);
    l.squares.push_back(t.kinds[c] == SweptKind::kReal ? realOf(squares[c]) : 0.0);
  }
  return l;
}

uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Bit for bit, each list.
void expectSameBits(const std::vector<double>& got, const std::vector<double>& expected,
                    const char* what) {
  ASSERT_EQ(got.size(), expected.size());
  size_t wrong = 0;
  for (size_t k = 0; k < got.size(); ++k)
    if (bitsOf(got[k]) != bitsOf(expected[k]) && ++wrong <= 5)
      ADD_FAILURE() << what << " " << k << ": " << got[k] << " instead of " << expected[k];
  EXPECT_EQ(wrong, 0u) << what;
}

// Sums the table panel by panel (uneven panel sizes), each panel's units
// taken in turn by `threads` threads, as the pass hands them out.
void checkTable(const Table& t, Form form, size_t threads, const std::vector<size_t>& panels) {
  const size_t f = t.kinds.size();
  ValueCodes codes;
  if (form == Form::kCoded) {
    ASSERT_TRUE(codes.add(0.0));
    for (const auto& record : t.records)
      for (double x : record) ASSERT_TRUE(codes.add(x));
    codes.makeProducts();
  }
  const std::vector<size_t> rowStart = pairRowStarts(f);
  std::vector<double> pairs(pairCount(f), 0.0), sums(f, 0.0), squares(f, 0.0);
  volatile double two = 2.0;
  RealTerms terms;
  terms.kinds = t.kinds.data();
  terms.rowStart = rowStart.data();
  terms.pairs = pairs.data();
  terms.sums = sums.data();
  terms.squares = squares.data();
  terms.two = two;
  const std::vector<size_t> bounds =
      realRowUnits(realRowWork(t.kinds), realRowUnitCount(threads, f));
  const std::vector<DenseTile> tiles = denseTiles(f, 4 * threads);
  size_t first = 0;
  for (size_t k = 0; first < t.records.size(); ++k) {
    const size_t last = std::min(t.records.size(), first + panels[k % panels.size()]);
    const RealPanel p = panelOf(t, first, last, form, codes);
    const size_t units = p.dense ? tiles.size() : bounds.size() - 1;
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t u = next++; u < units; u = next++) {
        if (p.dense) {
          addDenseTile(p, tiles[u], terms);
        } else {
          addRealRows(p, bounds[u], bounds[u + 1], terms);
        }
      }
    };
    std::vector<std::thread> helpers;
    for (size_t h = 1; h < threads; ++h) helpers.emplace_back(work);
    work();
    for (std::thread& h : helpers) h.join();
    first = last;
  }
  const Literal expected = literalSums(t);
  expectSameBits(pairs, expected.pairs, "pair");
  expectSameBits(sums, expected.sums, "sum");
  expectSameBits(squares, expected.squares, "square");
}

struct Case {
  Form form;
  size_t variables, records;
  double zeros;
};

// Widths around the narrowest tile and uneven ones, panels of one record to
// more than a tile's block of 32, values mostly zero to all non-zero.
const Case kCases[] = {
    {Form::kSparse, 1, 20, 0.5},   {Form::kSparse, 2, 33, 0.0},   {Form::kSparse, 37, 90, 0.9},
    {Form::kSparse, 61, 120, 0.3},  {Form::kDense, 1, 20, 0.0},    {Form::kDense, 3, 40, 0.3},
    {Form::kDense, 17, 70, 0.1},   {Form::kDense, 50, 130, 0.0},   {Form::kDense, 83, 45, 0.5},
    {Form::kCoded, 2, 35, 0.0},    {Form::kCoded, 33, 70, 0.2},   {Form::kCoded, 67, 120, 0.0},
    {Form::kCoded, 101, 40, 0.6},
};

TEST(RecordOrderKernels, EverySumAsTheLiteralLoopOnEveryThreadCount) {
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    const Table t = randomTable(c.variables, c.records, c.form, c.zeros, seed++);
    for (size_t threads = 1; threads <= 15; ++threads) {
      SCOPED_TRACE(testing::Message() << nameOf(c.form) << " " << c.variables << " x "
                                      << c.records << ", " << threads << " threads");
      checkTable(t, c.form, threads, {33, 1, 70, 7});
    }
  }
}

// Each thread's scratch tile is reused across panels and tiles of other
// shapes: a panel summed after a wider one on the same thread is unchanged.
TEST(RecordOrderKernels, ATileAfterAWiderOneOnTheSameThread) {
  const Table wide = randomTable(90, 40, Form::kDense, 0.1, 41);
  const Table narrow = randomTable(20, 40, Form::kDense, 0.1, 42);
  checkTable(wide, Form::kDense, 1, {40});
  checkTable(narrow, Form::kDense, 1, {40});
  checkTable(wide, Form::kDense, 1, {3});
}

// The codes: every value added finds its own code, a value not added none,
// and no 33rd value gets one.
TEST(ValueCodes, EachValueFindsItsCodeAndNoMoreThanTheCodesFit) {
  ValueCodes codes;
  for (size_t k = 0; k < ValueCodes::kCodes; ++k) ASSERT_TRUE(codes.add(k * 0.1 - 1.0));
  EXPECT_TRUE(codes.add(0.1 - 1.0));  // already there
  EXPECT_FALSE(codes.add(42.0));
  EXPECT_EQ(codes.count, ValueCodes::kCodes);
  for (size_t k = 0; k < ValueCodes::kCodes; ++k)
    EXPECT_EQ(codes.value[codes.find(k * 0.1 - 1.0)], k * 0.1 - 1.0);
  EXPECT_EQ(codes.find(42.0), -1);
  EXPECT_EQ(codes.find(-0.0), -1) << "-0 is not 0 by its bits";
  codes.makeProducts();
  for (size_t a = 0; a < codes.count; ++a)
    for (size_t b = 0; b < codes.count; ++b) {
      const Numeric p = multiply(makeDouble(codes.value[a], 10, 1), makeDouble(codes.value[b], 10, 1));
      EXPECT_EQ(bitsOf(codes.products[a * ValueCodes::kCodes + b]), bitsOf(p.real));
    }
}

// The memo gives power()'s square of each value, whichever values share a
// slot.
TEST(SquareMemo, GivesPowersSquareOfEveryValue) {
  SquareMemo memo;
  volatile double two = 2.0;
  std::mt19937 random(3);
  for (int k = 0; k < 5000; ++k) {
    const double x = static_cast<int>(random() % 20001 - 10000) / 100.0;
    const Numeric square = power(makeDouble(x, 10, 2), constant(2));
    ASSERT_EQ(bitsOf(memo.of(x, two)), bitsOf(square.real)) << x;
  }
}

}  // namespace
}  // namespace cosimat
