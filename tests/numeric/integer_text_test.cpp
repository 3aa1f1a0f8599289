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

}  // namespace
}  // namespace cosimat
