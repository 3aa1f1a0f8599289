// appendFrom between N fields of one layout takes a shortcut for texts it
// has seen or that keep their text; every field must come out as the value
// read and stored again would, and a value too wide must still raise its
// error at its own record.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "table/structure.h"
#include "table/work_areas.h"
#include "table_test_support.h"

namespace cosimat {
namespace {

// The text the field gets when its value is read the general way and stored.
std::string storedAgain(const std::string& text, int length, int decimals) {
  ParsedNumber p = parseNumber(text.data(), text.size());
  Numeric v;
  if (decimals > 0) {
    v = fieldDouble(p.isDouble ? p.real : static_cast<double>(p.integer), length - decimals - 1,
                    decimals);
  } else {
    v = p.isDouble ? fieldDouble(p.real, length, 0) : fieldInteger(p.integer, length);
  }
  std::string out(static_cast<size_t>(length), ' ');
  if (!formatNumber(v, length, decimals, out.data())) out.assign(static_cast<size_t>(length), '*');
  return out;
}

class AppendRecodeTest : public test::TableTest {};

TEST_F(AppendRecodeTest, EveryTextAsReadAndStoredAgain) {
  std::vector<std::string> texts = {"     0", "     7", "    -7", "    00", "    -0", "      ",
                                    "  0012", "     +", "    1.", "   1.5", "  -2.5", "12  34",
                                    "999999", "-99999", "  1e3 ", " 0.001", "   -  ", "0     "};
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    char t[16];
    int kind = static_cast<int>(rng() % 3);
    if (kind == 0) snprintf(t, sizeof t, "%6d", static_cast<int>(rng() % 200000) - 100000);
    if (kind == 1) snprintf(t, sizeof t, "%6.2f", (static_cast<int>(rng() % 2000) - 1000) / 8.0);
    if (kind == 2) snprintf(t, sizeof t, "%6.1f", (static_cast<int>(rng() % 2000) - 1000) / 10.0);
    texts.push_back(std::string(t).substr(0, 6));
  }
  // Each text twice, so the second meets the remembered one.
  std::vector<std::string> records;
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& t : texts) records.push_back(" id" + t + t);
  test::writeBytes("source.dbf",
                   test::handDbf({{"ID", 'C', 2, 0}, {"A", 'N', 6, 0}, {"B", 'N', 6, 2}}, records));
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target",
                            {fieldSpec("A", "N", 6, 0), fieldSpec("B", "N", 6, 2)}, "", true));
  appendFrom("source");
  closeAll();

  std::string bytes = test::readBytes("target.dbf");
  const size_t header = 32 * 2 + 34, length = 13;
  ASSERT_EQ(bytes.size(), header + length * records.size() + 1);
  size_t expectedErrors = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const std::string& t = texts[r % texts.size()];
    const std::string a = storedAgain(t, 6, 0), b = storedAgain(t, 6, 2);
    expectedErrors += (a[0] == '*') + (b[0] == '*');
    EXPECT_EQ(bytes.substr(header + length * r + 1, 6), a) << "A of '" << t << "'";
    EXPECT_EQ(bytes.substr(header + length * r + 7, 6), b) << "B of '" << t << "'";
  }
  // Each value too wide raised the data width error, given up with Default.
  size_t widthErrors = 0;
  for (const Error& e : test::errorLog().errors)
    widthErrors += e.genCode == GenCode::kDataWidthError;
  EXPECT_GT(expectedErrors, 0u);
  EXPECT_EQ(widthErrors, expectedErrors);
}

// Several fields in a row, as matrix.dbf gives them to mtrxtmp.dbf: the
// target's fields are one span of the source record. Texts that look like a
// blank and a digit but are not are mixed in, in every field.
using test::HandField;

const std::vector<HandField> kSpanSource = {{"ID", 'C', 2, 0}, {"A", 'N', 6, 0}, {"B", 'N', 3, 0},
                                            {"C", 'N', 6, 2},  {"D", 'N', 1, 0}, {"E", 'N', 8, 0},
                                            {"F", 'N', 6, 0}};

std::vector<FieldSpec> spanTargetSpecs() {
  std::vector<FieldSpec> specs;
  for (size_t i = 1; i < kSpanSource.size(); ++i)
    specs.push_back(
        fieldSpec(kSpanSource[i].name, "N", kSpanSource[i].length, kSpanSource[i].decimals));
  return specs;
}

// A text of exactly n bytes: right-aligned, or cut to its first n bytes.
std::string fitted(const std::string& t, size_t n) {
  return t.size() >= n ? t.substr(0, n) : std::string(n - t.size(), ' ') + t;
}

TEST_F(AppendRecodeTest, ASpanOfFieldsAsReadAndStoredAgain) {
  const std::vector<std::string> texts = {"0",
                                          "7",
                                          "-7",
                                          "00",
                                          "07",
                                          "-0",
                                          "+5",
                                          " 5 ",
                                          "5 ",
                                          "",
                                          "1.",
                                          ".5",
                                          "-",
                                          "  -",
                                          "***",
                                          "*",
                                          std::string("\0"
                                                      "3",
                                                      2),
                                          std::string("3\0", 2),
                                          std::string(1, '\0'),
                                          "\t3",
                                          "3\t",
                                          "99999999",
                                          "-9999999",
                                          "1e3",
                                          "12 3",
                                          "0.",
                                          "-.5",
                                          "999999",
                                          "9999.99",
                                          "\x80",
                                          "10",
                                          "100000",
                                          "9:",
                                          ":",
                                          "/",
                                          "-    5",
                                          "0    5",
                                          "0 7",
                                          "1 5",
                                          "x 7",
                                          "0      5",
                                          "-      5"};
  std::vector<std::string> records;
  std::vector<std::vector<std::string>> fieldTexts;
  for (size_t r = 0; r < texts.size() * 3; ++r) {
    std::string record = r % 5 == 2 ? "*id" : " id";
    std::vector<std::string> used;
    for (size_t c = 1; c < kSpanSource.size(); ++c) {
      // Each field meets every text, beside ever different neighbours.
      const std::string t = fitted(texts[(r * (c + 1) + c) % texts.size()], kSpanSource[c].length);
      used.push_back(t);
      record += t;
    }
    records.push_back(record);
    fieldTexts.push_back(used);
  }
  test::writeBytes("source.dbf", test::handDbf(kSpanSource, records));
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target", spanTargetSpecs(), "", true));
  appendFrom("source");
  closeAll();

  std::string bytes = test::readBytes("target.dbf");
  const size_t fields = kSpanSource.size() - 1, header = 32 * fields + 34, length = 31;
  ASSERT_EQ(bytes.size(), header + length * records.size() + 1);
  size_t expectedErrors = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const size_t at = header + length * r;
    EXPECT_EQ(bytes[at], records[r][0]) << "deletion mark of record " << r + 1;
    size_t offset = 1;
    for (size_t c = 1; c <= fields; ++c) {
      const HandField& f = kSpanSource[c];
      const std::string& t = fieldTexts[r][c - 1];
      const std::string expected = storedAgain(t, f.length, f.decimals);
      expectedErrors += expected[0] == '*';
      EXPECT_EQ(bytes.substr(at + offset, f.length), expected)
          << f.name << " of record " << r + 1 << ", text '" << t << "'";
      offset += f.length;
    }
  }
  size_t widthErrors = 0;
  for (const Error& e : test::errorLog().errors)
    widthErrors += e.genCode == GenCode::kDataWidthError;
  EXPECT_GT(expectedErrors, 0u);
  EXPECT_EQ(widthErrors, expectedErrors);
}

// Ended at a value too wide: the fields before it are stored, it holds
// asterisks, and the fields after it are still blank when the record is
// written at the close.
TEST_F(AppendRecodeTest, QuitInTheMiddleOfASpan) {
  test::writeBytes(
      "source.dbf",
      test::handDbf(
          kSpanSource,
          {std::string(" id") + "     4" + " 12" + "  1.50" + "3" + "00000012" + "     5",
           std::string(" id") + "     3" + "  2" + "  0.25" + "1" + "       7" + "     6",
           std::string(" id") + "     8" + "  9" + "999999" + "1" + "    5678" + "     7"}));
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target", spanTargetSpecs(), "", true));
  test::answer(test::Answer::kQuit);
  EXPECT_THROW(appendFrom("source"), RunEnding);
  ASSERT_EQ(test::errorLog().errors.size(), 1u);
  EXPECT_EQ(test::errorLog().errors[0].genCode, GenCode::kDataWidthError);
  EXPECT_EQ(test::errorLog().errors[0].operation, "C");
  closeAll();
  std::string bytes = test::readBytes("target.dbf");
  const size_t header = 32 * 6 + 34;
  ASSERT_EQ(bytes.size(), header + 31 * 3 + 1);
  EXPECT_EQ(bytes.substr(header, 31),
            std::string(" ") + "     4" + " 12" + "  1.50" + "3" + "      12" + "     5");
  EXPECT_EQ(bytes.substr(header + 31, 31),
            std::string(" ") + "     3" + "  2" + "  0.25" + "1" + "       7" + "     6");
  EXPECT_EQ(bytes.substr(header + 62, 31),
            std::string(" ") + "     8" + "  9" + "******" + " " + "        " + "      ");
}

// F fields, and N and F fields of one layout taken for each other: every
// field must come out as the value read by name and stored by name again,
// one record at a time, leaves it, and every value too wide must raise its
// width error.
// Appends the records of source into a table of target's fields, and the
// same records by name, one value at a time, into another; every record must
// come out the same and each way must raise the same errors. Returns the
// errors of the append.
size_t expectAppendAsOneValueAtATime(const std::vector<HandField>& source,
                                     const std::vector<FieldSpec>& target,
                                     const std::vector<std::string>& records) {
  test::writeBytes("source.dbf", test::handDbf(source, records));
  selectArea(1);
  EXPECT_TRUE(createTableIn(AreaChoice::kCurrent, "target", target, "", true));
  appendFrom("source");
  closeAll();
  size_t appendErrors = test::errorLog().errors.size();

  selectArea(2);
  EXPECT_TRUE(createTableIn(AreaChoice::kCurrent, "oracle", target, "", true));
  selectArea(1);
  EXPECT_TRUE(useTable("source"));
  while (!eof()) {
    std::vector<Value> values;
    for (const HandField& f : source) values.push_back(getField(f.name));
    const bool wasDeleted = loadRecord(*currentTable()) && currentTable()->deletedMark;
    selectArea(2);
    appendBlank();
    for (size_t c = 0; c < source.size(); ++c)
      if (findField(*currentTable(), source[c].name) >= 0) putField(source[c].name, values[c]);
    if (wasDeleted) deleteRecord();
    selectArea(1);
    skip(1);
  }
  closeAll();
  const std::string got = test::readBytes("target.dbf"), expected = test::readBytes("oracle.dbf");
  if (got.size() < 32) {
    ADD_FAILURE() << "no target table";
    return appendErrors;
  }
  auto word = [&got](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(got[at]) | static_cast<uint8_t>(got[at + 1])
                                                                   << 8);
  };
  const size_t header = word(8), length = word(10);
  EXPECT_EQ(got.size(), header + length * records.size() + 1);
  EXPECT_EQ(expected.size(), got.size());
  size_t differ = 0;
  for (size_t r = 0; r < records.size() && differ < 20; ++r) {
    const bool same =
        got.substr(header + length * r, length) == expected.substr(header + length * r, length);
    differ += !same;
    EXPECT_TRUE(same) << "record " << r + 1 << " from '" << records[r] << "': '"
                      << got.substr(header + length * r, length) << "' not '"
                      << expected.substr(header + length * r, length) << "'";
  }
  EXPECT_EQ(test::errorLog().errors.size(), 2 * appendErrors);
  return appendErrors;
}

TEST_F(AppendRecodeTest, FFieldsAsReadAndStoredAgain) {
  const std::vector<HandField> source = {
      {"F", 'F', 6, 0}, {"G", 'F', 7, 2}, {"N", 'N', 6, 0}, {"M", 'F', 6, 0}};
  const std::vector<FieldSpec> target = {fieldSpec("F", "F", 6, 0), fieldSpec("G", "F", 7, 2),
                                         fieldSpec("N", "F", 6, 0), fieldSpec("M", "N", 6, 0)};
  const std::vector<std::string> texts = {
      "0",      "7",    "-7",   "00",     "07",     "-0",     "+5",      " 5 ",
      "",       "1.",   ".5",   "-",      "***",    "1.5E+2", "2e-1",    "1e30",
      "-1.5e3", "3.75", "1E",   "1e+",    "999999", "-99999", "9999.99", "12 3",
      "0.",     "-.5",  "\x80", "10",     "1.005",  "2.675",  "  1e2 ",  "5e-3",
      "1.5e",   "e5",   "E",    "123456", "0.125",  "-0.005"};
  std::vector<std::string> records;
  for (size_t r = 0; r < texts.size() * 3; ++r) {
    std::string record = r % 5 == 2 ? "*" : " ";
    for (size_t c = 0; c < source.size(); ++c)
      record += fitted(texts[(r * (c + 2) + c) % texts.size()], source[c].length);
    records.push_back(record);
  }
  EXPECT_GT(expectAppendAsOneValueAtATime(source, target, records), 0u);
}

// Decimal texts as they are stored keep their bytes; every N(6,2) text from
// -99.99 to 999.99, texts of wider fields up to and past 15 digits, and texts
// that look stored but are not ("-0.00", "00.50", " .50").
TEST_F(AppendRecodeTest, DecimalTextsAsReadAndStoredAgain) {
  // The first field, as in matrix.dbf, keeps the records from being copied
  // byte for byte.
  const std::vector<HandField> source = {
      {"ID", 'C', 2, 0}, {"A", 'N', 6, 2}, {"B", 'N', 8, 3}, {"C", 'N', 19, 4}, {"D", 'N', 17, 1}};
  std::vector<FieldSpec> target;
  for (size_t c = 1; c < source.size(); ++c)
    target.push_back(fieldSpec(source[c].name, "N", source[c].length, source[c].decimals));
  const std::vector<std::string> odd = {
      " -0.00", " 00.50", "   .50", "  0.5 ", "-.05",   "  1.2.",   "  -0.0",  "    0.",
      " - 1.0", "1e1.00", "-99.99", "  0.00", "-0.000", "0000.000", "   -0.0", "  12.30"};
  std::mt19937_64 rng(11);
  auto digits = [&rng](int n) {
    std::string d;
    for (int k = 0; k < n; ++k) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  std::vector<std::string> records;
  for (int k = -9999; k <= 99999; ++k) {
    char a[16];
    snprintf(a, sizeof a, "%6.2f", k / 100.0);
    std::string record = k % 7 == 0 ? "*id" : " id";
    record += k % 13 == 0 ? fitted(odd[static_cast<size_t>(k + 9999) % odd.size()], 6) : a;
    // B: up to 4 whole digits; C: 11 to 14 whole digits, so 15 and more digits in all;
    // D: up to 15 whole digits, a leading zero now and then.
    const std::string b = (rng() % 2 ? "-" : "") + std::to_string(rng() % 10000) + "." + digits(3);
    const std::string c =
        std::to_string(1 + rng() % 9) + digits(10 + static_cast<int>(rng() % 4)) + "." + digits(4);
    std::string d = digits(1 + static_cast<int>(rng() % 15)) + "." + digits(1);
    if (d[0] == '0' && d.size() > 3 && rng() % 2) d = d.substr(1);
    record += fitted(rng() % 17 == 0 ? odd[rng() % odd.size()] : b, 8);
    record += fitted(c, 19) + fitted(d, 17);
    records.push_back(record);
  }
  expectAppendAsOneValueAtATime(source, target, records);
}

// N fields of every width from 1 to 20, with no decimals, one, two, and all
// but the two bytes a lone digit and its point need, side by side so that
// they lie across the eight-byte words every way. Most texts are blanks, one
// digit and the decimals, which keep their bytes; mixed in are the texts just
// beside that form, each of which must be recoded as its value gives: blanks
// alone, a minus, minus zero, leading zeros, more whole digits, more than 15
// digits, decimals one too few or too many, the point elsewhere or missing,
// blanks after or between the digits, and bytes just below and above the digits, the
// blank and the point, high bit set.
TEST_F(AppendRecodeTest, TextsBesideTheLoneDigitFormOfEveryWidth) {
  std::vector<HandField> source = {{"ID", 'C', 1, 0}};
  for (int w = 1; w <= 20; ++w)
    for (int d : std::set<int>{0, 1, 2, w - 2})
      if (d == 0 || (d > 0 && d <= w - 2))
        source.push_back({"W" + std::to_string(w) + "D" + std::to_string(d), 'N', w, d});
  std::vector<FieldSpec> target;
  for (size_t c = 1; c < source.size(); ++c)
    target.push_back(fieldSpec(source[c].name, "N", source[c].length, source[c].decimals));

  std::mt19937 rng(23);
  auto digits = [&rng](int n, bool lead) {
    std::string t;
    for (int k = 0; k < n; ++k)
      t += static_cast<char>('0' + (k == 0 && lead ? 1 + rng() % 9 : rng() % 10));
    return t;
  };
  // The text of field f of kind k, as long as the field (cut or padded).
  auto text = [&](const HandField& f, int kind) {
    const int w = f.length, d = f.decimals;
    const std::string decimals = d > 0 ? "." + digits(d, false) : "";
    const int whole = std::max(w - d - (d > 0) - 1, 1);  // whole digits beside a minus
    if (kind >= 17) {
      // One byte of the lone-digit form changed to a byte just beside what it must be.
      const char odd[] = {'/', ':', '\x1f', '!', '-', '/', '\xb0', '\xa0', '\xae', '\0', 'x'};
      std::string t = std::string(static_cast<size_t>(std::max(w - d - (d > 0) - 1, 0)), ' ') +
                      digits(1, false) + decimals;
      t[rng() % t.size()] = odd[rng() % sizeof odd];
      return fitted(t, static_cast<size_t>(w));
    }
    const std::string kinds[] = {
        digits(1, false) + decimals,
        "",
        "-" + digits(1, true) + decimals,
        "-0" + (d > 0 ? "." + std::string(static_cast<size_t>(d), '0') : ""),
        "0" + digits(1, false) + decimals,
        "00" + decimals,
        digits(whole, true) + decimals,
        digits(whole + 1, true) + decimals,
        "-" + digits(whole, true) + decimals,
        digits(1, false) + (d > 0 ? "." + digits(d - 1, false) + " " : ".0"),
        digits(1, false) + (d > 0 ? decimals + "0" : "."),
        digits(2, false) + "." + digits(std::max(d - 1, 0), false),
        digits(1 + d, false),
        "." + digits(d > 0 ? d : 1, false),
        digits(1, false) + decimals + " ",
        "+" + digits(1, false) + decimals,
        digits(1, true) + " " + digits(1, false) + decimals};
    return fitted(kinds[kind], static_cast<size_t>(w));
  };
  std::vector<std::string> records;
  for (int r = 0; r < 800; ++r) {
    std::string record = r % 9 == 4 ? "*" : " ";
    record += static_cast<char>('a' + r % 26);
    for (size_t c = 1; c < source.size(); ++c) {
      // Two fields in three hold the lone-digit form; every field meets every
      // other kind. A value too wide sends its record the general way, so
      // they are kept to one record in forty.
      const HandField& f = source[c];
      std::string t;
      int kind = rng() % 3 ? 0 : 1 + static_cast<int>((r + c) % 18);
      for (int tries = 0; tries < 18; ++tries, kind = (kind + 1) % 18) {
        t = text(f, kind);
        if (r % 40 == 7 || storedAgain(t, f.length, f.decimals)[0] != '*') break;
      }
      record += t;
    }
    records.push_back(record);
  }
  EXPECT_GT(expectAppendAsOneValueAtATime(source, target, records), 0u);
}

}  // namespace
}  // namespace cosimat
