// The field codec: each field kind's bytes read as a Value, each Value
// stored as a field's bytes, and the errors of the kinds and widths refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "numeric/calendar.h"
#include "numeric/numeric.h"
#include "table/plain_number_field.h"
#include "table/table_file.h"
#include "support/field_defs.h"
#include "table_test_support.h"

namespace cosimat {
namespace {

using test::DbfField;
using test::ExpectedError;
using test::expectError;
using test::handDbf;
using test::num;
using test::readBytes;
using test::real;
using test::text;
using test::writeBytes;

// Serves the tests that work on table files on disk; the number texts further down are decoded
// from memory and need no fixture.
class FieldCodecTest : public test::TableTest {};

// Each case becomes a table of one field and one record, so the bytes go through the file and the
// header before decodeField sees them.
TEST_F(FieldCodecTest, DecodeFieldValues) {
  // One double carries the expected result of every kind but text: the number itself, 1 or 0 for a
  // logical, the day number for a date. The width and decimals are compared for numbers only.
  struct Case {
    DbfField field;
    std::string bytes;
    ValueKind kind;
    bool isDouble;
    double value;
    int width;
    int decimals;
    std::string textValue;
  };
  // A field with decimals always reads as a double, even from "7"; one without reads as an integer
  // unless the text has a point or passes 64 bits, as twenty 9s do. The width is what is left for
  // whole digits: N(10,6) gives 10 - 6 - 1 = 3. N(3,5) has no such room and gives 10. 29 February
  // 2023 does not exist, so it reads as the empty date, day 0.
  const Case cases[] = {
      {{"N", 'N', 6, 0}, "    12", ValueKind::kNumeric, false, 12, 6, 0, ""},
      {{"N", 'N', 6, 0}, "   -12", ValueKind::kNumeric, false, -12, 6, 0, ""},
      {{"N", 'N', 6, 0}, "  1.50", ValueKind::kNumeric, true, 1.5, 6, 0, ""},
      {{"N", 'N', 6, 0}, "      ", ValueKind::kNumeric, false, 0, 6, 0, ""},
      {{"N", 'N', 6, 0}, "******", ValueKind::kNumeric, false, 0, 6, 0, ""},
      {{"N", 'N', 10, 6}, "  0.707107", ValueKind::kNumeric, true, 0.707107, 3, 6, ""},
      {{"N", 'N', 10, 6}, "         7", ValueKind::kNumeric, true, 7, 3, 6, ""},
      {{"N", 'N', 10, 6}, "          ", ValueKind::kNumeric, true, 0, 3, 6, ""},
      {{"N", 'N', 3, 5}, "  1", ValueKind::kNumeric, true, 1, 10, 5, ""},
      {{"N", 'N', 25, 0}, "    99999999999999999999 ", ValueKind::kNumeric, true, 1e20, 25, 0, ""},
      {{"F", 'F', 10, 2}, "  1.5E+03 ", ValueKind::kNumeric, true, 1500, 7, 2, ""},
      {{"F", 'F', 8, 2}, "   -2.25", ValueKind::kNumeric, true, -2.25, 5, 2, ""},
      {{"C", 'C', 5, 0}, "ab   ", ValueKind::kString, false, 0, 0, 0, "ab   "},
      {{"L", 'L', 1, 0}, "T", ValueKind::kLogical, false, 1, 0, 0, ""},
      {{"L", 'L', 1, 0}, "y", ValueKind::kLogical, false, 1, 0, 0, ""},
      {{"L", 'L', 1, 0}, "F", ValueKind::kLogical, false, 0, 0, 0, ""},
      {{"L", 'L', 1, 0}, " ", ValueKind::kLogical, false, 0, 0, 0, ""},
      {{"L", 'L', 1, 0}, "?", ValueKind::kLogical, false, 0, 0, 0, ""},
      {{"D", 'D', 8, 0},
       "20240305",
       ValueKind::kDate,
       false,
       static_cast<double>(dayNumber(2024, 3, 5)),
       0,
       0,
       ""},
      {{"D", 'D', 8, 0}, "        ", ValueKind::kDate, false, 0, 0, 0, ""},
      {{"D", 'D', 8, 0}, "20230229", ValueKind::kDate, false, 0, 0, 0, ""},
      {{"D", 'D', 8, 0}, "2024 3 5", ValueKind::kDate, false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.field.type) + " '" + c.bytes + "'");
    // The leading blank is the record's deletion mark, so the field's own bytes start at offset 1.
    std::string rec = " " + c.bytes;
    writeBytes("dec.dbf", handDbf({c.field}, {rec}));
    TableFile t;
    ASSERT_TRUE(openTableFile(t, "dec", false, true));
    Value v = decodeField(t, 1);
    // A wrong kind ends the test here, since the switch below would compare members that mean
    // nothing for that kind.
    ASSERT_EQ(v.kind, c.kind);
    switch (c.kind) {
      case ValueKind::kNumeric:
        // Checked before the number itself, because it decides whether real or integer holds the
        // value.
        EXPECT_EQ(v.number.isDouble(), c.isDouble);
        if (c.isDouble)
          EXPECT_DOUBLE_EQ(v.number.real, c.value);
        else
          EXPECT_EQ(v.number.integer, static_cast<int64_t>(c.value));
        EXPECT_EQ(v.number.width, c.width);
        EXPECT_EQ(v.number.decimals, c.decimals);
        break;
      case ValueKind::kString:
        EXPECT_EQ(v.text, c.textValue);
        break;
      case ValueKind::kLogical:
        EXPECT_EQ(v.logical, c.value != 0);
        break;
      case ValueKind::kDate:
        EXPECT_EQ(v.day, static_cast<int64_t>(c.value));
        break;
      default:
        break;
    }
    closeTableFile(t);
  }
  // Asterisks, an impossible date and a "?" in a logical field are read as zero, empty or false,
  // without raising an error.
  EXPECT_TRUE(errors().empty());
}

TEST_F(FieldCodecTest, DecodingAnUnknownKindIsADataTypeError) {
  // The length 6 is given because the bytes contain zeros, at which a string built from a bare
  // literal would end: one deletion mark, one byte of ID and four of COUNT.
  writeBytes("bin.dbf",
             handDbf({{"ID", 'C', 1, 0}, {"COUNT", 'I', 4, 0}}, {std::string(" x\1\0\0\0", 6)}));
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "bin", false, true));
  // 1 + 1 + 4 bytes. A field of unknown kind hinders neither the opening nor the reading of its
  // neighbour; only decoding that field fails.
  EXPECT_EQ(t.recordLength, 6u);
  EXPECT_EQ(decodeField(t, 1).text, "x");
  EXPECT_THROW(decodeField(t, 2), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  // The last flag is false here, where the read ends the run, and true in the encoding test below,
  // where the store returns after Default.
  expectError(errors()[0], {"DBFNTX", 33, 1020, "", "COUNT", 0, false, false});
  resetRunState();
  closeTableFile(t);
}

// Every store goes to a freshly appended blank record, so a refused value shows as blanks left in
// place, while a number too wide shows as asterisks.
TEST_F(FieldCodecTest, EncodeFieldValues) {
  struct Case {
    FieldSpec field;
    Value value;
    std::string stored;  // the field's bytes afterwards
    int genCode;         // 0: no error
  };
  // -12345 fills its six bytes exactly and 1000000 is the first whole number too wide for them.
  // 2.675 must round to 2.68 although the nearest double lies slightly below it, so rounding the
  // binary value alone would give 2.67. Text too long is cut without an error, unlike a number.
  const Case cases[] = {
      {fieldSpec("N", "N", 6, 0), num(12), "    12", 0},
      {fieldSpec("N", "N", 6, 0), num(-12345), "-12345", 0},
      {fieldSpec("N", "N", 6, 0), num(1234567), "******", 34},
      {fieldSpec("N", "N", 6, 0), num(1000000), "******", 34},
      {fieldSpec("N", "N", 10, 6), real(0.7071067811865476), "  0.707107", 0},
      {fieldSpec("N", "N", 10, 6), num(3), "  3.000000", 0},
      {fieldSpec("N", "N", 5, 2), real(2.675, 3), " 2.68", 0},
      {fieldSpec("F", "F", 8, 2), real(-2.25, 2), "   -2.25", 0},
      {fieldSpec("N", "N", 6, 0), text("12"), "      ", 33},
      {fieldSpec("N", "N", 6, 0), Value(), "      ", 33},
      {fieldSpec("C", "C", 5, 0), text("abc"), "abc  ", 0},
      {fieldSpec("C", "C", 5, 0), text("abcdefgh"), "abcde", 0},
      {fieldSpec("C", "C", 5, 0), num(1), "     ", 33},
      {fieldSpec("L", "L", 1, 0), logicalValue(true), "T", 0},
      {fieldSpec("L", "L", 1, 0), logicalValue(false), "F", 0},
      {fieldSpec("L", "L", 1, 0), text("T"), " ", 33},
      {fieldSpec("D", "D", 8, 0), dateValue(dayNumber(1999, 12, 31)), "19991231", 0},
      {fieldSpec("D", "D", 8, 0), dateValue(0), "        ", 0},
      {fieldSpec("D", "D", 8, 0), num(20240305), "        ", 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field.name.text + " <- '" + c.stored + "'");
    // Errors pile up over the cases, and the check below wants exactly one from this case alone.
    clearErrors();
    TableFile t;
    ASSERT_TRUE(createTableFile(t, "enc", {c.field}));
    ASSERT_TRUE(appendBlankRecord(t));
    EXPECT_TRUE(encodeField(t, 1, c.value));  // after Default the store counts as done
    // Looks at the record in memory, past its deletion mark, before anything is known to be in the
    // file; the file is compared after the close.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t.record.data()) + 1, t.recordLength - 1),
              c.stored);
    if (c.genCode) {
      ASSERT_EQ(errors().size(), 1u);
      // A value of the wrong kind is 33 with subcode 1020, a number too wide is 34 with 1021.
      expectError(errors()[0], {"DBFNTX", c.genCode, c.genCode == 33 ? 1020 : 1021, "",
                                c.field.name.text, 0, false, true});
    } else {
      EXPECT_TRUE(errors().empty());
    }
    // The close has to succeed before the bytes are read back, as the changed record may still be
    // only in memory.
    ASSERT_TRUE(closeTableFile(t));
    EXPECT_EQ(readBytes("enc.dbf").substr(t.headerLength + 1, c.stored.size()), c.stored);
  }
}

// Whether the plain decode of text agrees with numberFieldValue bit for bit;
// counts the texts it took. The text is the field's bytes.
testing::AssertionResult samePlainDecode(const FieldDef& f, const std::string& text,
                                           int64_t& taken) {
  const PlainNumberField plain = PlainNumberField::forField(f);
  if (!plain.usable) return testing::AssertionFailure() << "not usable";
  PlainNumber read;
  // A text the plain read declines counts as agreement, since there is nothing to compare. Callers
  // must therefore check taken as well, or a read that declined everything would pass.
  if (!plain.read(text.data(), read)) return testing::AssertionSuccess();
  ++taken;
  const Numeric fast = plain.value(read);
  const double fastReal = plain.real(read);  // what the sweep's second pass adds
  const Numeric general = numberFieldValue(f, text.data());
  // The general value may be an integer, while plain.real gives a double either way, so it is
  // converted before the two are compared.
  const double generalReal =
      general.isInteger() ? static_cast<double>(general.integer) : general.real;
  // The doubles are compared as bytes because == takes 0.0 and -0.0 for equal. Both the integer
  // and the real are compared whatever the kind, so the member not in use must match too.
  if (fast.kind == general.kind && fast.integer == general.integer &&
      std::memcmp(&fast.real, &general.real, sizeof(double)) == 0 &&
      std::memcmp(&fastReal, &generalReal, sizeof(double)) == 0 && fast.width == general.width &&
      fast.decimals == general.decimals)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << f.type << "(" << f.length << "," << f.decimals << ") '" << text << "': plain "
         << (fast.isDouble() ? "double " : "integer ") << fast.integer << " " << fast.real
         << " width " << fast.width << " decimals " << fast.decimals << ", general "
         << (general.isDouble() ? "double " : "integer ") << general.integer << " " << general.real
         << " width " << general.width << " decimals " << general.decimals;
}

// parseFieldText's shortcut for blanks and digits gives what parseNumber
// gives: every text of up to five bytes over the bytes that matter, and runs
// of digits on either side of the 18 the shortcut takes, after blanks.
TEST(ParseFieldTextTest, EveryTextReadsAsParseNumber) {
  auto same = [](const std::string& text) {
    const ParsedNumber fast = parseFieldText(text.data(), text.size());
    const ParsedNumber general = parseNumber(text.data(), text.size());
    return fast.isDouble == general.isDouble && fast.integer == general.integer &&
           std::memcmp(&fast.real, &general.real, sizeof(double)) == 0;
  };
  const std::string alphabet = " -+.09\tx";
  for (size_t length = 0; length <= 5; ++length) {
    // Eight characters give 8^length texts, 32768 at length five; length 0 gives one text, the
    // empty one.
    size_t texts = 1;
    for (size_t k = 0; k < length; ++k) texts *= alphabet.size();
    std::string text(length, ' ');
    for (size_t code = 0; code < texts; ++code) {
      // The code is read as a number in base 8, lowest digit first. At length 2, code 10 is 2 + 1
      // * 8 and gives "+-".
      size_t rest = code;
      for (size_t k = 0; k < length; ++k, rest /= alphabet.size())
        text[k] = alphabet[rest % alphabet.size()];
      ASSERT_TRUE(same(text)) << "'" << text << "'";
    }
  }
  for (size_t blanks : {0, 1, 3}) {
    for (size_t digits = 15; digits <= 21; ++digits) {
      // Nineteen 1s still fit a 64-bit integer and nineteen 9s do not, so the two digits fall on
      // either side of that limit at the same length.
      for (char d : {'1', '9'}) {
        const std::string text = std::string(blanks, ' ') + std::string(digits, d);
        ASSERT_TRUE(same(text)) << "'" << text << "'";
      }
    }
  }
}

// Every text of four and five bytes over the bytes that matter to a number
// (blanks, signs, the point, digits, and bytes that end or spoil one), in
// fields of every decimals those lengths allow and more.
TEST(PlainNumberFieldTest, EveryShortTextDecodesAsTheGeneralRead) {
  const std::string alphabet = " -+.0159*\tE";
  for (int length : {4, 5}) {
    // Eleven characters make 14641 texts of four bytes and 161051 of five, each tried in twelve
    // fields.
    int64_t texts = 1;
    for (int k = 0; k < length; ++k) texts *= static_cast<int64_t>(alphabet.size());
    for (char type : {'N', 'F'}) {
      for (int decimals : {0, 1, 2, 3, length, length + 2}) {
        const FieldDef f = numberField(type, length, decimals);
        // Counted afresh for each field, so a field whose texts are all declined cannot hide
        // behind the others.
        int64_t taken = 0;
        std::string text(static_cast<size_t>(length), ' ');
        for (int64_t code = 0; code < texts; ++code) {
          int64_t rest = code;
          for (int k = 0; k < length; ++k) {
            text[static_cast<size_t>(k)] = alphabet[static_cast<size_t>(rest % alphabet.size())];
            rest /= static_cast<int64_t>(alphabet.size());
          }
          ASSERT_TRUE(samePlainDecode(f, text, taken));
        }
        // Hundreds of them are plain: blanks, a sign, digits, a point.
        EXPECT_GT(taken, 500) << type << length << "," << decimals;
      }
    }
  }
}

// Random texts of wider fields: numbers of every length with and without a
// point and a sign, blanks around them, the digits on either side of the
// 18 the plain read takes and of the 64-bit integer, and stray bytes.
TEST(PlainNumberFieldTest, RandomTextsOfWideFieldsDecodeAsTheGeneralRead) {
  // A fixed seed makes every run try the same texts, so a failure can be repeated.
  std::mt19937_64 random(20261220);
  // A number from 0 to n - 1; n must not be 0, which each call below ensures.
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const FieldDef fields[] = {
      numberField('N', 6, 0),  numberField('N', 9, 2),   numberField('N', 8, 2),
      numberField('N', 10, 6), numberField('N', 19, 4),  numberField('N', 20, 0),
      numberField('N', 24, 0), numberField('N', 30, 15), numberField('N', 40, 17),
      numberField('N', 3, 5),  numberField('N', 120, 3), numberField('N', 120, 0),
      numberField('F', 6, 0),  numberField('F', 10, 3),  numberField('F', 20, 2),
      numberField('F', 1, 0),  numberField('F', 101, 1),
  };
  const std::string strays = "*\t\r\nE e,x";
  for (const FieldDef& f : fields) {
    const size_t length = f.length;
    int64_t taken = 0;
    for (int round = 0; round < 40000; ++round) {
      std::string number;
      const size_t sign = below(8);
      if (sign == 0) number += '-';
      if (sign == 1) number += '+';
      const size_t digits = below(std::min<size_t>(length + 1, 24));
      // With three digits, point 0 gives ".123", 3 gives "123." and 4 gives "123".
      const size_t point = below(digits + 2);  // digits + 1: no point
      for (size_t k = 0; k < digits; ++k) {
        if (k == point) number += '.';
        // Runs of 9s near the 64-bit limit, zeros, anything.
        const size_t kind = below(4);
        number += kind == 0 ? '9' : kind == 1 ? '0' : static_cast<char>('0' + below(10));
      }
      if (point == digits) number += '.';
      std::string text(length, ' ');
      // A sign and a point can make the number longer than the field. It must be cut before the
      // next two lines, whose unsigned subtractions would otherwise wrap around.
      if (number.size() > length) number.resize(length);
      const size_t trailing = below(6) == 0 ? below(length - number.size() + 1) : 0;
      // Right-aligned but for the trailing blanks: "12" in six bytes with one trailing blank
      // starts at 6 - 2 - 1 = 3.
      text.replace(length - number.size() - trailing, number.size(), number);
      // One text in ten gets a stray byte at any place, be it in the blanks or inside the number.
      if (below(10) == 0) text[below(length)] = strays[below(strays.size())];
      ASSERT_TRUE(samePlainDecode(f, text, taken));
    }
    // At least a tenth of the 40000 texts must really have been compared.
    EXPECT_GT(taken, 4000) << f.type << f.length << "," << f.decimals;
  }
}

// What formatNumber stores, the texts the sweep meets most, all take the
// plain read.
TEST(PlainNumberFieldTest, StoredNumbersTakeThePlainRead) {
  std::mt19937_64 random(7);
  const FieldDef fields[] = {numberField('N', 6, 0),  numberField('N', 9, 2),
                             numberField('N', 6, 2),  numberField('N', 8, 1),
                             numberField('N', 10, 6), numberField('N', 19, 4),
                             numberField('F', 10, 3)};
  for (const FieldDef& f : fields) {
    int64_t taken = 0, stored = 0;
    for (int round = 0; round < 20000; ++round) {
      // Scales run from 2^-10 to 2^29, so values go from tiny fractions up to about 537 million,
      // some too wide for the narrower fields.
      const double scale = std::ldexp(1.0, static_cast<int>(random() % 40) - 10);
      const double x = (static_cast<double>(random() % 2000001) - 1000000.0) / 1e6 * scale;
      // Every third value is an integer, cut towards zero, and is stored into fields with decimals
      // as well.
      const Numeric value =
          round % 3 == 0 ? makeInteger(static_cast<int64_t>(x), 10) : makeDouble(x, 10, f.decimals);
      std::string text(f.length, ' ');
      // Values that do not fit are left out of stored, so the two counts are about the same texts.
      if (!formatNumber(value, f.length, f.decimals, text.data())) continue;
      ++stored;
      ASSERT_TRUE(samePlainDecode(f, text, taken));
    }
    // Equality is needed here: samePlainDecode passes a declined text silently, and only the count
    // shows that one was declined.
    EXPECT_EQ(taken, stored) << f.type << f.length << "," << f.decimals;
  }
}

// storeFieldsText is storeFieldText of each field in turn: on a record not
// yet loaded, on one being changed already, and on the phantom record, where
// nothing is stored.
TEST_F(FieldCodecTest, FieldsStoredAtOnceAreStoredAsOneAtATime) {
  const std::vector<DbfField> fields = {
      {"A", 'N', 3, 0}, {"B", 'N', 4, 1}, {"C", 'N', 3, 0}, {"D", 'N', 2, 0}};
  const std::string file = handDbf(fields, {"   1 2.5  3 4", "   5 6.5  7 8"});
  // The mark is "*" while both records have a blank, so copying it along with the fields would
  // show in the comparison.
  const char row[] = "*  9 8.5  7 6";  // laid out as a record; its deletion mark is not a field
  struct Case {
    int record, first, last;
    bool changedBefore;
  };
  // The file has two records, so record 3 is the phantom one. In both cases changed before, the
  // range leaves out field 1, whose 42 must survive the store.
  const Case cases[] = {
      {1, 1, 4, false}, {2, 2, 3, false}, {2, 4, 4, true}, {1, 2, 4, true}, {3, 1, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.record << ", fields " << c.first << " to "
                                      << c.last << (c.changedBefore ? ", changed before" : ""));
    // Both tables start again from the same bytes, as the case before has changed them.
    writeBytes("one.dbf", file);
    writeBytes("all.dbf", file);
    TableFile one, all;
    ASSERT_TRUE(openTableFile(one, "one", false, false));
    ASSERT_TRUE(openTableFile(all, "all", false, false));
    for (TableFile* t : {&one, &all}) {
      // This only moves; the store itself has to load the record unless the encodeField below has
      // done so.
      moveToRecord(*t, c.record);
      if (c.changedBefore) encodeField(*t, 1, num(42));
    }
    bool each = true;
    for (int k = c.first; k <= c.last; ++k) {
      const FieldDef& f = one.fields[static_cast<size_t>(k - 1)];
      // The call stands to the left of && so that it runs even after an earlier field has failed;
      // the other way round, the remaining fields would be skipped. The offset counts the deletion
      // mark, so it applies to row directly.
      each = storeFieldText(one, k, row + f.offset) && each;
    }
    EXPECT_EQ(storeFieldsText(all, c.first, c.last, row), each);
    EXPECT_EQ(all.record, one.record);
    // Both ways must agree on whether the record still has to be written, also for the phantom
    // record.
    EXPECT_EQ(all.recordChanged, one.recordChanged);
    ASSERT_TRUE(closeTableFile(one));
    ASSERT_TRUE(closeTableFile(all));
    // Compared only after both closes, and as whole files, so a stray change to the header or the
    // other record would show too.
    EXPECT_EQ(readBytes("all.dbf"), readBytes("one.dbf"));
    EXPECT_TRUE(errors().empty());
  }
}

}  // namespace
}  // namespace cosimat
