// The pair sums read a word at a time against the general read of each text.
#include "pipeline/pair_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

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

}  // namespace
}  // namespace cosimat
