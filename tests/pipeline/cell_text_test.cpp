// The exported text of a cell taken from its bytes against the value decoded
// and formatted again, on every text the shortcut takes.
#include "pipeline/cell_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "numeric/number_text.h"
#include "numeric/numeric.h"

namespace cosimat {
namespace {

FieldDef numberField(int length, int decimals) {
  FieldDef f;
  f.name = "V1";
  f.type = 'N';
  f.length = static_cast<uint16_t>(length);
  f.decimals = static_cast<uint16_t>(decimals);
  return f;
}

// The field's bytes: the text right-aligned, as a table stores a number.
std::string fieldBytes(const FieldDef& f, const std::string& text) {
  return std::string(f.length - text.size(), ' ') + text;
}

std::string decodedText(const FieldDef& f, const std::string& bytes) {
  return ltrim(trim(str(numberFieldValue(f, bytes.data()))));
}

// Whether the shortcut takes the text; when it does, what it appends must be
// the decoded value's text.
bool takes(const FieldDef& f, const std::string& text) {
  const std::string bytes = fieldBytes(f, text);
  std::string line = "x ";
  if (!appendCanonicalNumber(f, bytes.data(), line)) {
    EXPECT_EQ(line, "x ") << "a refused text changed the line";
    return false;
  }
  EXPECT_EQ(line, "x " + decodedText(f, bytes))
      << "N(" << f.length << "," << int(f.decimals) << ") holding \"" << text << "\"";
  return true;
}

std::string fixed(double x, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, x);
  return text;
}

TEST(CellText, EveryCosineOfSixDecimalsIsTakenAndReadsTheSame) {
  const FieldDef f = numberField(10, 6);
#if defined(__SANITIZE_ADDRESS__)
  const int step = 13;  // a sample under the sanitizers, every last digit among them
#else
  const int step = 1;
#endif
  for (int m = -1000000; m <= 1000000; m += step) {
    if (m == 0) continue;
    const std::string text = (m < 0 ? "-" : "") + fixed(std::abs(m) / 1e6, 6);
    ASSERT_TRUE(takes(f, text)) << text;
  }
  EXPECT_TRUE(takes(f, "0.000000"));
}

TEST(CellText, CountsAndWideDecimalsAreTakenAndReadTheSame) {
  std::mt19937_64 rng(7);
  const std::vector<FieldDef> layouts = {numberField(6, 0), numberField(12, 3), numberField(20, 6),
                                         numberField(18, 0), numberField(4, 2)};
  for (const FieldDef& f : layouts) {
    for (int k = 0; k < 200000; ++k) {
      // Up to 15 digits, in the field with its minus sign.
      const int room =
          std::min<int>(15, f.length - (f.decimals ? f.decimals + 1 : 0) - 1 + f.decimals);
      const int digits = 1 + static_cast<int>(rng() % static_cast<uint64_t>(room));
      uint64_t scale = 1;
      for (int d = 0; d < digits; ++d) scale *= 10;
      const int64_t m = static_cast<int64_t>(rng() % scale);
      std::string text = std::to_string(m);
      if (f.decimals) {
        while (text.size() <= f.decimals) text = "0" + text;
        text.insert(text.size() - f.decimals, ".");
      }
      if (m != 0 && rng() % 2) text = "-" + text;
      if (text.size() > f.length) continue;
      ASSERT_TRUE(takes(f, text)) << text;
    }
  }
}

TEST(CellText, OtherTextsAreLeftToTheDecode) {
  const FieldDef counts = numberField(6, 0), cosines = numberField(10, 6);
  const std::vector<std::pair<FieldDef, std::string>> refused = {
      {counts, "******"},
      {counts, "-0"},
      {counts, "007"},
      {counts, "1.5"},
      {counts, ""},
      {counts, "-"},
      {counts, "+3"},
      {counts, "3 "},
      {cosines, "-0.000000"},
      {cosines, "0.50000"},
      {cosines, ".500000"},
      {cosines, "**********"},
      {cosines, "00.500000"},
      {cosines, "0.5000000"},
      {cosines, "1"},
      {cosines, "0,500000"},
      {numberField(20, 0), "1234567890123456"},
      {numberField(20, 6), "1234567890.123456"}};
  for (const auto& [f, text] : refused) EXPECT_FALSE(takes(f, text)) << text;
  // An F field is always decoded: its width does not fit every text.
  FieldDef floats = counts;
  floats.type = 'F';
  EXPECT_FALSE(takes(floats, "123456"));
}

// A text for a field of the layout: mostly numbers as a table stores them,
// of every width, and now and then blanks, a minus, leading zeros,
// asterisks, wrong decimals or other bytes.
std::string randomFieldText(const FieldDef& f, std::mt19937_64& rng) {
  const size_t length = f.length;
  std::string text(length, ' ');
  const unsigned kind = static_cast<unsigned>(rng() % 10);
  if (kind < 6) {
    const size_t wholeEnd = f.decimals > 0 ? length - f.decimals - 1 : length;
    const size_t blanks = rng() % std::max<size_t>(1, wholeEnd);
    for (size_t i = blanks; i < length; ++i) text[i] = static_cast<char>('0' + rng() % 10);
    if (f.decimals > 0) text[wholeEnd] = '.';
    if (blanks + 1 < wholeEnd && rng() % 2) text[blanks] = static_cast<char>('1' + rng() % 9);
    if (blanks > 0 && rng() % 5 == 0) text[blanks - 1] = '-';
  } else if (kind == 6) {
    text.assign(length, '*');
  } else {
    const std::string alphabet = " -0123456789.*+eE,";
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    if (kind == 7) std::sort(text.begin(), text.end(), [](char x, char y) {
      return (x == ' ') > (y == ' ');
    });
  }
  return text;
}

// The record line by the shapes against appendRowLine, field by field, on
// records of several layouts side by side: fields too near the record's
// start for the words, an F field, one too long for shapes, and the last
// fields, too near the end for the wide copy.
TEST(CellText, RowLineByWordsIsTheRowLine) {
  const std::vector<std::pair<int, int>> layouts = {{6, 0}, {10, 6}, {8, 2}, {6, 0}, {3, 0},
                                                    {10, 6}, {20, 6}, {16, 0}, {1, 0}, {6, 0}};
  std::vector<FieldDef> fields;
  uint16_t offset = 1;
  std::mt19937_64 rng(11);
  for (int k = 0; k < 60; ++k) {
    const auto [length, decimals] = layouts[rng() % layouts.size()];
    FieldDef f = numberField(length, decimals);
    f.name = "V" + std::to_string(k);
    if (k == 30) f.type = 'F';
    f.offset = offset;
    offset = static_cast<uint16_t>(offset + length);
    fields.push_back(f);
  }
  const size_t recordLength = offset;
  const RowLineFields row = rowLineFields(fields, recordLength);
  std::string record(recordLength, ' ');
  for (int r = 0; r < 20000; ++r) {
    for (const FieldDef& f : fields) {
      const std::string text = randomFieldText(f, rng);
      record.replace(f.offset, f.length, text);
    }
    std::string expected = "x ", got = "x ";
    appendRowLine(fields, record.data(), expected);
    appendRowLineByWords(row, record.data(), got);
    ASSERT_EQ(got, expected) << "record '" << record << "'";
  }
}

}  // namespace
}  // namespace cosimat
