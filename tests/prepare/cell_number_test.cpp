/*
 * Checks how the text of a table cell becomes a sign, an integer of digits and a count of
 * decimals, and how that value is rounded and written to a fixed width. The first tests settle
 * which texts are read and which are refused, then hold the quick reading against the step-by-step
 * one. The later tests take values on through roundToDecimals and formatCell, and compare the
 * bytes with those of the table's own number routines. As digits and decimals are integers, the
 * checks ask for equality with no tolerance.
 */
#include "prepare/cell_number.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "prepare/table_writer.h"
#include "table/table_file.h"

namespace cosimat {
namespace {

// Zeros at the end of the decimals are dropped and zero carries no sign: 007.10 gives digits 71
// with 1 decimal, and -0.000 gives 0 with 0. The last two rows sit on the limits of 15 digits and
// 15 decimals.
TEST(CellNumber, ReadsIntegersAndDecimalsExactly) {
  struct Case {
    const char* text;
    char mark;
    bool negative;
    uint64_t digits;
    int decimals;
  };
  const Case cases[] = {
      {"12", '.', false, 12, 0},       {"  -3 ", '.', true, 3, 0},
      {"0.50", '.', false, 5, 1},      {"1,25", ',', false, 125, 2},
      {"-0", '.', false, 0, 0},        {"-0.000", '.', false, 0, 0},
      {"007.10", '.', false, 71, 1},   {".5", '.', false, 5, 1},
      {"5.", '.', false, 5, 0},        {"999999999999999", '.', false, 999999999999999, 0},
      {"0.000000000000001", '.', false, 1, 15},
  };
  for (const Case& c : cases) {
    CellNumber v;
    ASSERT_EQ(readCellNumber(c.text, c.mark, v), CellKind::kNumber) << c.text;
    EXPECT_EQ(v.negative, c.negative) << c.text;
    EXPECT_EQ(v.digits, c.digits) << c.text;
    EXPECT_EQ(v.decimals, c.decimals) << c.text;
  }
}

TEST(CellNumber, TellsBlanksFromTextsThatAreNoNumber) {
  const std::pair<const char*, CellKind> cases[] = {
      {"", CellKind::kBlank},
      {"   ", CellKind::kBlank},
      {"NA", CellKind::kNotNumber},
      {"1e5", CellKind::kNotNumber},
      {"1.2.3", CellKind::kNotNumber},
      {"--1", CellKind::kNotNumber},
      {"+1", CellKind::kNotNumber},
      {"-", CellKind::kNotNumber},
      {".", CellKind::kNotNumber},
      {"1 000", CellKind::kNotNumber},
      {"1,5", CellKind::kNotNumber},  // with a decimal point
      {"1000000000000000", CellKind::kTooManyDigits},
      {"0.0000000000000001", CellKind::kTooManyDigits},
      {"123456789012345678901234", CellKind::kTooManyDigits},
  };
  for (const auto& [text, kind] : cases) {
    CellNumber v;
    EXPECT_EQ(readCellNumber(text, '.', v), kind) << text;
  }
}

// Every text of one byte, and every text of two and three bytes from the
// bytes that matter to a number, reads as the step-by-step reading reads it,
// at both decimal marks.
TEST(CellNumber, TheShortcutReadsAsTheStepByStepReading) {
  // 256 single bytes, 100 pairs and 1000 triples make 1356 texts, each read at both marks.
  std::vector<std::string> texts;
  for (int b = 0; b < 256; ++b) texts.emplace_back(1, static_cast<char>(b));
  const std::string bytes = "0159 -.,a\t";
  for (char x : bytes) {
    for (char y : bytes) {
      texts.push_back({x, y});
      for (char z : bytes) texts.push_back({x, y, z});
    }
  }
  size_t numbers = 0;
  for (const char mark : {'.', ','}) {
    for (const std::string& text : texts) {
      CellNumber fast{true, 77, 3}, reference{true, 77, 3};  // left as they are unless a number
      const CellKind kind = readCellNumber(text, mark, fast);
      ASSERT_EQ(kind, readCellNumberStepByStep(text, mark, reference)) << "\"" << text << "\"";
      EXPECT_EQ(fast.negative, reference.negative) << "\"" << text << "\"";
      EXPECT_EQ(fast.digits, reference.digits) << "\"" << text << "\"";
      EXPECT_EQ(fast.decimals, reference.decimals) << "\"" << text << "\"";
      numbers += kind == CellKind::kNumber;
    }
  }
  // Without this floor the comparison could pass on texts that are nearly all refused.
  EXPECT_GT(numbers, 200u);
}

// 2.675 is held as digits 2675 with 3 decimals, so its half is exact and goes up to 2.68; the
// nearest double lies just below and would give 2.67. 2.4999 is rounded in one step, since going
// digit by digit would reach 2.5 and then 3. -0.004 becomes a zero and loses its sign.
TEST(CellNumber, RoundsHalfAwayFromZero) {
  struct Case {
    const char* text;
    int decimals;
    const char* expected;  // as the field of N(8, decimals) holds it
  };
  const Case cases[] = {
      {"2.675", 2, "    2.68"}, {"0.125", 2, "    0.13"}, {"-2.5", 0, "      -3"},
      {"2.4999", 0, "       2"}, {"-0.004", 2, "    0.00"}, {"9.995", 2, "   10.00"},
      {"1.5", 3, "   1.500"}, {"0.05", 1, "     0.1"},
  };
  for (const Case& c : cases) {
    CellNumber v;
    ASSERT_EQ(readCellNumber(c.text, '.', v), CellKind::kNumber);
    const CellNumber r = roundToDecimals(v, c.decimals);
    char out[8];
    formatCell(r, 8, c.decimals, out);
    EXPECT_EQ(std::string(out, 8), c.expected) << c.text << " to " << c.decimals;
  }
}

// What is written is what the run's field store would write for the value,
// and the run reads it back as runValue: the sums of squares made from
// runValue are the run's own.
TEST(CellNumber, TheWrittenTextIsTheRunsAndReadsBackAsRunValue) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    CellNumber v;
    v.decimals = static_cast<int>(random() % 5);
    const int digits = 1 + static_cast<int>(random() % 9);
    v.digits = random() % powerOfTen(digits);
    // A zero must stay unsigned here too, as the reader never yields a negative zero.
    v.negative = v.digits != 0 && random() % 3 == 0;
    const CellNumber r = roundToDecimals(v, v.decimals);  // drops trailing zeros
    const int d = r.decimals + static_cast<int>(random() % 3);
    // The width leaves no spare byte: -1.25 at d = 3 needs 1 digit, 4 bytes for the point and
    // decimals and 1 for the sign, so 6 for -1.250.
    const int width = integerDigits(r) + (d > 0 ? d + 1 : 0) + (r.negative ? 1 : 0);
    std::string text(static_cast<size_t>(width), '?');
    formatCell(r, width, d, text.data());

    FieldDef f;
    f.type = 'N';
    f.length = static_cast<uint16_t>(width);
    f.decimals = static_cast<uint16_t>(d);
    f.offset = 0;
    const Numeric read = numberFieldValue(f, text.data());
    const double x = read.isInteger() ? static_cast<double>(read.integer) : read.real;
    ASSERT_EQ(x, runValue(r)) << text;
    // The filler is a byte no number contains, so a position left unwritten fails the comparison.
    std::string stored(static_cast<size_t>(width), '?');
    ASSERT_TRUE(formatNumber(read, width, d, stored.data())) << text;
    ASSERT_EQ(stored, text);
  }
}

}  // namespace
}  // namespace cosimat
