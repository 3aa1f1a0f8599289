// The pair sums read a word at a time against the general read of each text.
#include "pipeline/pair_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace cosimat {
namespace {

FieldDef numberField(char type, int length, int decimals, size_t offset) {
  FieldDef f;
  f.name = "V";
  f.type = type;
  f.length = static_cast<uint16_t>(length);
  f.decimals = static_cast<uint16_t>(decimals);
  f.offset = static_cast<uint16_t>(offset);
  return f;
}

// A text for the field: mostly as formatNumber writes them, now and then
// with a leading zero, a sign, a blank inside or after, a stray byte.
std::string randomText(std::mt19937& random, const FieldDef& f) {
  const std::string digits = std::to_string(random() % 100000000);
  std::string number = digits.substr(0, 1 + random() % digits.size());
  if (f.decimals > 0) {
    while (number.size() <= f.decimals) number = "0" + number;
    number.insert(number.size() - f.decimals, ".");
  }
  switch (random() % 12) {
    case 0:
      number = "0" + number;
      break;
    case 1:
      number = "-" + number;
      break;
    case 2:
      number = "+" + number;
      break;
    case 3:
      number += " ";
      break;
    case 4:
      number[random() % number.size()] = " .-*e,\t9"[random() % 8];
      break;
    default:
      break;
  }
  if (number.size() > f.length) number = number.substr(number.size() - f.length);
  return std::string(f.length - number.size(), ' ') + number;
}

TEST(PairSums, EveryTextAsTheGeneralRead) {
  std::mt19937 random(17);
  int byWords = 0;
  for (char type : {'N', 'F'}) {
    for (int length = 1; length <= 10; ++length) {
      for (int decimals : {0, 1, 2, 4}) {
        if (decimals > 0 && length < decimals + 2) continue;
        for (size_t offset : {size_t{1}, size_t{2}, size_t{20}}) {
          const FieldDef f = numberField(type, length, decimals, offset);
          const PairSumField reader = PairSumField::forField(f);
          SCOPED_TRACE(std::string(1, type) + "(" + std::to_string(length) + "," +
                       std::to_string(decimals) + ") at " + std::to_string(offset));
          std::string record(offset + length + 8, '7');
          for (int i = 0; i < 3000; ++i) {
            const std::string text = randomText(random, f);
            record.replace(offset, length, text);
            const char* field = record.data() + offset;
            PlainNumber p;
            const bool plain = reader.plain.read(field, p);
            const double expected = plain ? plainSum(numberFieldValue(f, field)) : std::nan("");
            const double got = reader.sum(field);
            byWords += reader.digits.usable &&
                       reader.digits.holds(reinterpret_cast<const uint8_t*>(field) + length);
            ASSERT_TRUE(std::memcmp(&got, &expected, sizeof got) == 0 ||
                        (std::isnan(got) && std::isnan(expected)))
                << "'" << text << "': " << got << " instead of " << expected;
          }
        }
      }
    }
  }
  EXPECT_GT(byWords, 10000);
}

// A run of fields side by side, read by readPairSums, against the general
// read of each text: every count field size, runs of every length up to
// three vectors and more, so that each kind of text meets every lane and
// the texts left after the last vector.
TEST(PairSums, RunsOfCountFieldsAsTheGeneralReadOfEach) {
  std::mt19937 random(2045);
  for (int length = 1; length <= 8; ++length) {
    const size_t width = static_cast<size_t>(length);
    // The first field ends 8 bytes or more into the record, as readPairSums
    // is handed them.
    const size_t offset = 8;
    const PairSumField reader = PairSumField::forField(numberField('N', length, 0, offset));
    ASSERT_TRUE(countLanesRead(reader)) << length;
    for (size_t n = 0; n <= 13; ++n) {
      for (int round = 0; round < 300; ++round) {
        std::string record(offset + n * width + 1, '7');
        for (size_t i = 0; i < n; ++i)
          record.replace(offset + i * width, width,
                         randomText(random, numberField('N', length, 0, offset + i * width)));
        std::vector<double> sums(n + 1, -1.0);
        readPairSums(reader, record.data() + offset, width, n, sums.data());
        for (size_t i = 0; i < n; ++i) {
          const FieldDef f = numberField('N', length, 0, offset + i * width);
          const char* text = record.data() + f.offset;
          PlainNumber p;
          const double expected =
              reader.plain.read(text, p) ? plainSum(numberFieldValue(f, text)) : std::nan("");
          ASSERT_TRUE(std::memcmp(&sums[i], &expected, sizeof expected) == 0 ||
                      (std::isnan(sums[i]) && std::isnan(expected)))
              << "'" << std::string(text, width) << "' in N(" << length << ",0), lane " << i
              << " of " << n << ": " << sums[i] << " instead of " << expected;
        }
        ASSERT_EQ(sums[n], -1.0);
      }
    }
  }
}

}  // namespace
}  // namespace cosimat
