#include "numeric/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace cosimat {
namespace {

// The bytes written (with a guard byte past the field, '?' where nothing
// was written) and the result.
struct Written {
  std::string bytes;
  bool fits;
};

template <class Format>
Written written(const Format& format, int size) {
  Written w{std::string(static_cast<size_t>(std::max(size, 0)) + 1, '?'), false};
  w.fits = format(w.bytes.data());
  return w;
}

// formatCountText<size>, for the size given.
bool countText(int64_t v, int size, char* out) {
  switch (size) {
    case 1:
      return formatCountText<1>(v, out);
    case 2:
      return formatCountText<2>(v, out);
    case 3:
      return formatCountText<3>(v, out);
    case 4:
      return formatCountText<4>(v, out);
    case 5:
      return formatCountText<5>(v, out);
    case 6:
      return formatCountText<6>(v, out);
    case 7:
      return formatCountText<7>(v, out);
    default:
      return formatCountText<8>(v, out);
  }
}

// formatIntegerText on v, and formatCountText where it applies (sizes 1 to
// 8, no decimals), against formatNumber, for every width an integer Numeric
// may carry.
void expectAsFormatNumber(int64_t v, int size, int decimals) {
  const Written general =
      written([&](char* out) { return formatIntegerText(v, size, decimals, out); }, size);
  const bool counts = size >= 1 && size <= 8 && decimals <= 0;
  const Written count =
      counts ? written([&](char* out) { return countText(v, size, out); }, size) : general;
  for (uint16_t width : {uint16_t{10}, uint16_t{20}, wideDefaultWidth(v)}) {
    const Written plain = written(
        [&](char* out) { return formatNumber(makeInteger(v, width), size, decimals, out); }, size);
    ASSERT_EQ(general.bytes, plain.bytes) << v << " in N(" << size << "," << decimals << ")";
    ASSERT_EQ(general.fits, plain.fits) << v << " in N(" << size << "," << decimals << ")";
    ASSERT_EQ(count.bytes, plain.bytes) << v << " in N(" << size << ") as a count";
    ASSERT_EQ(count.fits, plain.fits) << v << " in N(" << size << ") as a count";
  }
}

TEST(IntegerText, EveryCountOfACoOccurrenceField) {
  // N(6,0) holds the counts, and N(w,0) and N(w,d) hold counts elsewhere:
  // every value up to a digit past the field either way, in fields too
  // narrow, just wide enough and wider.
  for (int64_t v = -120000; v <= 1200000; ++v) expectAsFormatNumber(v, 6, 0);
  for (int size : {1, 2, 3, 4, 5, 7, 8, 9})
    for (int decimals : {0, 2})
      for (int64_t v = -120000; v <= 120000; ++v) expectAsFormatNumber(v, size, decimals);
}

TEST(IntegerText, DigitCountsAndLayoutsToTheEndsOfTheRange) {
  std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::max(),
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::min() + 1};
  // Each side of every power of ten, and random values of every length.
  std::mt19937_64 random(21);
  for (int e = 0; e <= 18; ++e) {
    int64_t p = 1;
    for (int k = 0; k < e; ++k) p *= 10;
    for (int64_t v : {p - 1, p, p + 1}) {
      values.push_back(v);
      values.push_back(-v);
    }
    for (int i = 0; i < 20; ++i) {
      const int64_t v = p + static_cast<int64_t>(random() % static_cast<uint64_t>(p));
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (int64_t v : values)
    for (int size = -1; size <= 24; ++size)
      for (int decimals = -2; decimals <= 22; ++decimals) expectAsFormatNumber(v, size, decimals);
}

// formatCountTexts, with the vector lanes and without, against formatNumber
// cell by cell: runs of every length up to two vectors and more, so that a
// count meets every lane and the cells left after the last vector, with
// counts that fit, counts past the field and negative ones side by side.
// The fields lie apart, with bytes between them that must stay as they are.
TEST(IntegerText, RunsOfCountsAsFormatNumberMakesEachCell) {
  using Texts = void (*)(int, const double*, size_t, char*, size_t, uint8_t*, size_t);
  const struct {
    const char* name;
    Texts texts;
  } routes[] = {{"lanes", formatCountTexts}, {"plain", formatCountTextsPlain}};
  std::mt19937_64 random(2045);
  for (int size = 1; size <= 8; ++size) {
    // Each side of every power of ten to one past the field, 0, negatives,
    // and random counts that fit.
    std::vector<double> values = {0.0, -0.0, -1, -9, 1e9, 4294967296.0, 2147483648.0};
    int64_t p = 1;
    for (int e = 0; e <= size + 1; ++e, p *= 10)
      for (int64_t v : {p - 1, p, p + 1, -p}) values.push_back(static_cast<double>(v));
    const uint64_t fieldEnd = static_cast<uint64_t>(integer_text::kPowersOfTen[size]);
    for (int k = 0; k < 400; ++k) values.push_back(static_cast<double>(random() % fieldEnd));
    for (size_t n = 0; n <= 11; ++n) {
      for (size_t start = 0; start + n <= values.size(); start += n + 1) {
        const double* counts = values.data() + start;
        const size_t stride = static_cast<size_t>(size) + 3, fitsStride = 2;
        for (const auto& route : routes) {
          std::string out(n * stride + 1, '?');
          std::vector<uint8_t> fits(n * fitsStride + 1, 7);
          route.texts(size, counts, n, out.data(), stride, fits.data(), fitsStride);
          for (size_t i = 0; i < n; ++i) {
            std::string expected(static_cast<size_t>(size), '?');
            const bool fit = formatNumber(makeInteger(static_cast<int64_t>(counts[i]), 10), size, 0,
                                          expected.data());
            const std::string where = std::string(route.name) + ": " + std::to_string(counts[i]) +
                                      " in N(" + std::to_string(size) + ",0), lane " +
                                      std::to_string(i);
            ASSERT_EQ(out.substr(i * stride, static_cast<size_t>(size)), expected) << where;
            ASSERT_EQ(out.substr(i * stride + static_cast<size_t>(size), 3), "???") << where;
            ASSERT_EQ(fits[i * fitsStride], fit ? 1 : 0) << where;
            ASSERT_EQ(fits[i * fitsStride + 1], 7) << where;
          }
          ASSERT_EQ(out.back(), '?') << route.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace cosimat
