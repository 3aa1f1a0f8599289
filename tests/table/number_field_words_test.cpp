// The word-at-a-time tests of a number field's texts against byte-by-byte
// predicates: from texts that pass and texts that nearly do, every byte
// value is put in every lane of the words a test loads, the field's own
// bytes and the other fields' bytes beside them.
#include "table/number_field_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "table/table_file.h"

namespace cosimat {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A record of 40 bytes whose field ends at byte 32, other bytes random.
constexpr size_t kRecord = 40, kFieldEnd = 32;

FieldDef fieldEndingAt(char type, int length, int decimals, size_t end = kFieldEnd) {
  FieldDef f;
  f.name = "X";
  f.type = type;
  f.length = static_cast<uint16_t>(length);
  f.decimals = static_cast<uint16_t>(decimals);
  f.offset = static_cast<uint16_t>(end - static_cast<size_t>(length));
  return f;
}

std::string describe(const FieldDef& f, std::string_view text) {
  return std::string(1, f.type) + "(" + std::to_string(f.length) + "," +
         std::to_string(f.decimals) + ") '" + std::string(text) + "'";
}

// Texts of the field to start from: every text of blanks and digits (a
// leading 0, 1 or 9, then 5s) with the point where the field's decimals put
// it, each with a minus too, and random texts over the bytes that matter.
std::vector<std::string> startingTexts(const FieldDef& f, std::mt19937_64& random) {
  const size_t length = f.length, places = f.decimals;
  std::vector<std::string> texts;
  const size_t wholeEnd = places > 0 && places < length ? length - places - 1 : length;
  for (size_t blanks = 0; blanks <= wholeEnd; ++blanks) {
    for (char lead : {'0', '1', '9'}) {
      std::string t(length, '5');
      for (size_t i = 0; i < blanks; ++i) t[i] = ' ';
      if (blanks < wholeEnd) t[blanks] = lead;
      if (places > 0 && wholeEnd < length) t[wholeEnd] = '.';
      texts.push_back(t);
      if (blanks > 0) {
        std::string minus = t;
        minus[blanks - 1] = '-';
        texts.push_back(minus);
      }
    }
  }
  const std::string alphabet = " 0159.-+*";
  for (int k = 0; k < 40; ++k) {
    std::string t(length, ' ');
    for (char& c : t) c = alphabet[random() % alphabet.size()];
    texts.push_back(t);
  }
  return texts;
}

// Calls check(record, text) for every starting text, and the extra ones, with
// every byte value in every lane from `from` to the field's end, the rest of
// the record random.
template <class Check>
void everyByteInEveryLane(const FieldDef& f, size_t from, const Check& check,
                          const std::vector<std::string>& extra = {}) {
  std::mt19937_64 random(f.length * 131 + f.decimals);
  std::vector<std::string> starts = startingTexts(f, random);
  starts.insert(starts.end(), extra.begin(), extra.end());
  for (const std::string& start : starts) {
    uint8_t record[kRecord];
    for (uint8_t& b : record) b = static_cast<uint8_t>(random());
    std::memcpy(record + f.offset, start.data(), f.length);
    for (size_t lane = from; lane < size_t{f.offset} + f.length; ++lane) {
      const uint8_t kept = record[lane];
      for (int v = 0; v < 256; ++v) {
        record[lane] = static_cast<uint8_t>(v);
        check(record, std::string_view(reinterpret_cast<const char*>(record) + f.offset, f.length));
        if (testing::Test::HasFatalFailure()) return;
      }
      record[lane] = kept;
    }
  }
}

TEST(NumberFieldWordsTest, LanesTellEachByteApart) {
  std::mt19937_64 random(3);
  for (int round = 0; round < 64; ++round) {
    const uint64_t background = random();
    for (unsigned lane = 0; lane < 8; ++lane) {
      for (int v = 0; v < 256; ++v) {
        uint64_t x = background & ~(uint64_t{0xFF} << (8 * lane));
        x |= uint64_t(v) << (8 * lane);
        uint64_t digits = 0, blanks = 0;
        for (unsigned b = 0; b < 8; ++b) {
          const char c = static_cast<char>(x >> (8 * b));
          if (isDigit(c)) digits |= uint64_t{0x80} << (8 * b);
          if (c == ' ') blanks |= uint64_t{0x80} << (8 * b);
        }
        ASSERT_EQ(lanes::digitBytes(x), digits) << std::hex << x;
        ASSERT_EQ(lanes::bytesEqual(x, ' '), blanks) << std::hex << x;
      }
    }
  }
}

TEST(NumberFieldWordsTest, NumberFieldsAreNAndFWithRoomForADigit) {
  for (char type : {'C', 'N', 'F', 'D', 'L', 'M', 'B'}) {
    for (int length : {0, 1, 8, 20}) {
      FieldDef f = fieldEndingAt(type, length, 0);
      EXPECT_EQ(isNumberField(f), (type == 'N' || type == 'F') && length > 0) << type << length;
    }
  }
}

// Blanks and one digit: that digit, as numberFieldValue reads it and as
// storing it again writes it.
TEST(NumberFieldWordsTest, LoneDigitAsTheBytesSay) {
  for (int length = 1; length <= 8; ++length) {
    const FieldDef f = fieldEndingAt('N', length, 0);
    const LoneDigitField d = LoneDigitField::forField(f);
    ASSERT_TRUE(d.usable) << length;
    int64_t taken = 0;
    everyByteInEveryLane(f, kFieldEnd - 8, [&](const uint8_t* record, std::string_view text) {
      bool blanks = true;
      for (int i = 0; i + 1 < length; ++i) blanks = blanks && text[i] == ' ';
      const int expected = blanks && isDigit(text.back()) ? text.back() - '0' : -1;
      ASSERT_EQ(d.digit(record + kFieldEnd), expected) << describe(f, text);
      if (expected < 0) return;
      ++taken;
      const Numeric n = numberFieldValue(f, text.data());
      ASSERT_TRUE(n.isInteger() && n.integer == expected) << describe(f, text);
      ASSERT_NE(storedNumberStart(f, text.data()), kNotStoredNumber) << describe(f, text);
    });
    EXPECT_GT(taken, 0) << length;
  }
  // Not usable: decimals, F, more than 8 bytes, fewer than 8 bytes to its end.
  EXPECT_FALSE(LoneDigitField::forField(fieldEndingAt('N', 4, 1)).usable);
  EXPECT_FALSE(LoneDigitField::forField(fieldEndingAt('F', 4, 0)).usable);
  EXPECT_FALSE(LoneDigitField::forField(fieldEndingAt('N', 9, 0)).usable);
  EXPECT_FALSE(LoneDigitField::forField(fieldEndingAt('N', 4, 0, 7)).usable);
  EXPECT_TRUE(LoneDigitField::forField(fieldEndingAt('N', 4, 0, 8)).usable);
}

// A number as encodeField writes one, without a minus: what storedNumberStart
// accepts.
TEST(NumberFieldWordsTest, PlainDigitsAsStoredNumberStartSays) {
  for (int length = 1; length <= 8; ++length) {
    for (int decimals = 0; decimals <= length; ++decimals) {
      const FieldDef f = fieldEndingAt('N', length, decimals);
      const PlainDigitsField d = PlainDigitsField::forField(f);
      ASSERT_EQ(d.usable, decimals == 0 || length >= decimals + 2) << describe(f, "");
      if (!d.usable) continue;
      ASSERT_EQ(d.end, kFieldEnd);
      int64_t taken = 0;
      everyByteInEveryLane(f, kFieldEnd - 8, [&](const uint8_t* record, std::string_view text) {
        const bool expected = storedNumberStart(f, text.data()) != kNotStoredNumber &&
                              text.find('-') == std::string_view::npos;
        ASSERT_EQ(d.holds(record + d.end), expected) << describe(f, text);
        taken += expected;
      });
      EXPECT_GT(taken, 0) << describe(f, "");
    }
  }
  EXPECT_FALSE(PlainDigitsField::forField(fieldEndingAt('F', 4, 0)).usable);
  EXPECT_FALSE(PlainDigitsField::forField(fieldEndingAt('N', 9, 0)).usable);
  EXPECT_FALSE(PlainDigitsField::forField(fieldEndingAt('N', 4, 0, 7)).usable);
}

// The shape of the lone-digit text, set in the words that cover the field as
// the record copy sets them: unlike the shape just when a byte is not as the
// shape says; a text like it is one storedNumberStart accepts.
TEST(NumberFieldWordsTest, LoneDigitShapeAsTheBytesSay) {
  for (int length = 1; length <= 20; ++length) {
    // The fewest and the most decimals the field can hold, and one more.
    for (int decimals : std::set<int>{0, 1, 2, 3, length - 2, length - 1, length}) {
      if (decimals < 0 || decimals > length) continue;
      const FieldDef f = fieldEndingAt('N', length, decimals);
      const std::string shape = loneDigitShape(f);
      const bool holds = decimals == 0 || (length >= decimals + 2 && decimals <= 14);
      ASSERT_EQ(!shape.empty(), holds) << describe(f, "");
      if (!holds) continue;
      ASSERT_EQ(shape.size(), size_t{f.length});
      // The words of the record from byte 8 on, the last ending at the field's end.
      std::vector<size_t> words = {kFieldEnd - 8, kFieldEnd - 16, kFieldEnd - 24};
      std::vector<WordShape> shapes(words.size());
      for (size_t w = 0; w < words.size(); ++w)
        for (size_t b = 0; b < 8; ++b) {
          const size_t at = words[w] + b;
          if (at >= f.offset && at < kFieldEnd)
            shapes[w].set(static_cast<unsigned>(b), shape[at - f.offset]);
        }
      int64_t taken = 0;
      everyByteInEveryLane(f, kFieldEnd - 24, [&](const uint8_t* record, std::string_view text) {
        bool expected = true;
        for (size_t i = 0; i < text.size(); ++i)
          expected = expected && (shape[i] == '0' ? isDigit(text[i]) : text[i] == shape[i]);
        uint64_t unlike = 0;
        for (size_t w = 0; w < words.size(); ++w) {
          uint64_t x;
          std::memcpy(&x, record + words[w], 8);
          unlike |= unlikeTheShape(x, shapes[w].expect, shapes[w].add, shapes[w].high);
        }
        ASSERT_EQ(unlike == 0, expected) << describe(f, text);
        if (!expected) return;
        ++taken;
        ASSERT_NE(storedNumberStart(f, text.data()), kNotStoredNumber) << describe(f, text);
      });
      EXPECT_GT(taken, 0) << describe(f, "");
    }
  }
  EXPECT_TRUE(loneDigitShape(fieldEndingAt('F', 4, 0)).empty());
}

// Every text of N fields of 1 to 16 bytes against each count of blanks:
// taken just when storedNumberStart starts the text there without a minus.
TEST(NumberFieldWordsTest, BlankCountShapesAsStoredNumberStartSays) {
  const std::vector<std::string> extra = {"-0", "-0.0", "-00", "007", "*", "**********", "- 5",
                                          "--5", "5-", " 5 ", "-.5", "0.-5", "1e5", "+5", "0.5"};
  for (int length = 1; length <= 16; ++length) {
    // The fewest and the most decimals the field can hold, and one more.
    for (int decimals : std::set<int>{0, 1, 2, 6, length - 2, length - 1, length}) {
      if (decimals < 0 || decimals > length) continue;
      const FieldDef f = fieldEndingAt('N', length, decimals);
      const BlankCountShapes shapes = BlankCountShapes::forField(f);
      ASSERT_EQ(shapes.usable, decimals == 0 || length >= decimals + 2) << describe(f, "");
      if (!shapes.usable) continue;
      std::vector<std::string> fitted;
      for (const std::string& e : extra)
        if (e.size() <= size_t{f.length}) fitted.push_back(std::string(f.length - e.size(), ' ') + e);
      int64_t taken = 0;
      // The field's bytes and two of the bytes before it in the words.
      everyByteInEveryLane(
          f, std::max<size_t>(kFieldEnd - 16, f.offset - 2u),
          [&](const uint8_t* record, std::string_view text) {
            const size_t start = storedNumberStart(f, text.data());
            for (unsigned b = 0; b <= f.length; ++b) {
              const bool expected = start == b && text[b] != '-';
              ASSERT_EQ(shapes.holds(b, record + kFieldEnd), expected) << describe(f, text) << b;
              taken += expected;
            }
          },
          fitted);
      EXPECT_GT(taken, 0) << describe(f, "");
    }
  }
  EXPECT_FALSE(BlankCountShapes::forField(fieldEndingAt('F', 4, 0)).usable);
  EXPECT_FALSE(BlankCountShapes::forField(fieldEndingAt('N', 17, 0)).usable);
  EXPECT_FALSE(BlankCountShapes::forField(fieldEndingAt('N', 4, 0, 15)).usable);
  EXPECT_TRUE(BlankCountShapes::forField(fieldEndingAt('N', 4, 0, 16)).usable);
}

// One text, here zero as formatNumber stores it, in fields of 1 to 16 bytes.
TEST(NumberFieldWordsTest, FixedTextAsTheBytesSay) {
  for (int length = 1; length <= 16; ++length) {
    for (int decimals : {0, 1, 2, 6}) {
      if (decimals > 0 && length < decimals + 2) continue;
      const FieldDef f = fieldEndingAt('N', length, decimals);
      std::string zero(f.length, ' ');
      const Numeric n = decimals > 0 ? makeDouble(0.0, 1, f.decimals) : makeInteger(0, 1);
      ASSERT_TRUE(formatNumber(n, f.length, f.decimals, zero.data()));
      const FixedTextField z = FixedTextField::forField(f, zero.data());
      ASSERT_TRUE(z.usable) << describe(f, zero);
      int64_t taken = 0;
      everyByteInEveryLane(f, kFieldEnd - 16,
                           [&](const uint8_t* record, std::string_view text) {
                             ASSERT_EQ(z.matches(record + kFieldEnd), text == zero)
                                 << describe(f, text);
                             taken += text == zero;
                           },
                           {zero});
      EXPECT_GT(taken, 0) << describe(f, zero);
    }
  }
  const char text[17] = "                ";
  EXPECT_FALSE(FixedTextField::forField(fieldEndingAt('N', 17, 0), text).usable);
  EXPECT_FALSE(FixedTextField::forField(fieldEndingAt('N', 4, 0, 15), text).usable);
  EXPECT_TRUE(FixedTextField::forField(fieldEndingAt('N', 4, 0, 16), text).usable);
}

}  // namespace
}  // namespace cosimat
