// The DBF file level: byte layouts, open checks, damaged files, field
// conversions, the write-back moments and the errors of each.
#include "table/table_file.h"

#include <gtest/gtest.h>

#include "numeric/number_text.h"
#include "table/blank_records.h"
#include "table/dbf_format.h"
#include "table/test_knobs.h"
#include "table_test_support.h"

namespace cosimat {
namespace {

using test::Answer;
using test::answer;
using test::byteAt;
using test::DbfField;
using test::ExpectedError;
using test::expectError;
using test::FaultyFileSystem;
using test::handDbf;
using test::num;
using test::readBytes;
using test::real;
using test::text;
using test::u16At;
using test::u32At;
using test::writeBytes;

class TableFileTest : public test::TableTest {
 protected:
  void TearDown() override {
    setRecordBatchesForTesting(true);
    TableTest::TearDown();
  }
};

// Three records of ID C(3), V N(5,2): "  1", "1.50"; " 2", blank; "3", "-2.25".
std::string threeRecords(bool endByte = true, int64_t claimed = -1) {
  return handDbf({{"ID", 'C', 3, 0}, {"V", 'N', 5, 2}}, {"   1 1.50", "*  2     ", "   3-2.25"},
                 endByte, 0x03, claimed);
}

// Compares the whole file, so that a stray byte anywhere shows. The size is 32 for the header, 32
// for one descriptor, 2 for the terminator bytes and 1 for the end byte.
TEST_F(TableFileTest, SingleCharacterFieldTableIsSixtySevenBytes) {
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "one", {fieldSpec("a", "C", 10, 0)}));
  ASSERT_TRUE(closeTableFile(t));
  std::string b = readBytes("one.dbf");
  std::string expected(67, '\0');
  expected[0] = 0x03;
  // The date of the last update as year since 1900, month and day; the fixture's clock gives the
  // same day in the other tests.
  expected[1] = 124;
  expected[2] = 3;
  expected[3] = 5;
  // The header length, 66, and below it the record length, 11: the deletion mark and ten
  // characters.
  expected[8] = 66;
  expected[10] = 11;
  expected[32] = 'A';
  expected[43] = 'C';
  expected[48] = 10;
  expected[64] = 0x0D;
  expected[65] = 0x00;
  expected[66] = 0x1A;
  EXPECT_EQ(b, expected);
  EXPECT_TRUE(errors().empty());
}

TEST_F(TableFileTest, WordsTableClosedWithSevenRecords) {
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "words",
                              {fieldSpec("word", "c", 25, 0), fieldSpec("varlbl", "c", 10, 0)}));
  EXPECT_EQ(t.headerLength, 98u);
  EXPECT_EQ(t.recordLength, 36u);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(appendBlankRecord(t));
    ASSERT_TRUE(encodeField(t, 1, text("W" + std::to_string(i))));
  }
  ASSERT_TRUE(closeTableFile(t));
  std::string b = readBytes("words.dbf");
  ASSERT_EQ(b.size(), 351u);
  EXPECT_EQ(u32At(b, 4), 7u);
  EXPECT_EQ(u16At(b, 8), 98u);
  EXPECT_EQ(u16At(b, 10), 36u);
  EXPECT_EQ(b.substr(32, 11), std::string("WORD\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(b[43], 'C');
  EXPECT_EQ(b.substr(44, 4), std::string(4, '\0'));
  EXPECT_EQ(byteAt(b, 48), 25);
  EXPECT_EQ(byteAt(b, 49), 0);
  EXPECT_EQ(b.substr(64, 11), std::string("VARLBL\0\0\0\0\0", 11));
  EXPECT_EQ(byteAt(b, 80), 10);
  EXPECT_EQ(byteAt(b, 96), 0x0D);
  EXPECT_EQ(byteAt(b, 97), 0x00);
  EXPECT_EQ(b.substr(98, 36), " W0" + std::string(23, ' ') + std::string(10, ' '));
  EXPECT_EQ(byteAt(b, 350), 0x1A);
}

struct NormalisationCase {
  FieldSpec field;
  std::string name;    // in memory
  std::string stored;  // the 10 descriptor name bytes, NUL-padded
  char type;
  // The length in memory, which can exceed 255 for a character field; byte16 and byte17 then hold
  // its low and high part, as in 300 = 1 * 256 + 44.
  int length;
  int decimals;
  uint8_t byte16, byte17;
};

TEST_F(TableFileTest, StructureEntriesAreNormalised) {
  const NormalisationCase cases[] = {
      {fieldSpec("word", "c", 25, 0), "WORD", "WORD", 'C', 25, 0, 25, 0},
      {fieldSpec(" \t\r\nx y  ", "n", 10, 2), "X Y", "X Y", 'N', 10, 2, 10, 2},
      {{text("real"), text("N"), real(10.9), real(3.7)}, "REAL", "REAL", 'N', 10, 3, 10, 3},
      {fieldSpec("wide", "C", 300, 5), "WIDE", "WIDE", 'C', 300, 0, 44, 1},
      {fieldSpec("neg", "N", -3, -1), "NEG", "NEG", 'N', 0, 0, 0, 0},
      {fieldSpec("wrap", "N", 65536 + 6, 0), "WRAP", "WRAP", 'N', 6, 0, 6, 0},
      {fieldSpec("flag", "L", 9, 3), "FLAG", "FLAG", 'L', 1, 0, 1, 0},
      {fieldSpec("day", "D", 5, 0), "DAY", "DAY", 'D', 8, 0, 8, 0},
      {fieldSpec("day3", "d", 3, 0), "DAY3", "DAY3", 'D', 3, 0, 3, 0},
      {fieldSpec("memo", "M", 7, 0), "MEMO", "MEMO", 'M', 10, 0, 10, 0},
      {fieldSpec("memo4", "m", 4, 0), "MEMO4", "MEMO4", 'M', 4, 0, 4, 0},
      {fieldSpec("int", "I", 4, 0), "INT", "INT", 'I', 4, 0, 4, 0},
      {fieldSpec("float", "f", 12, 4), "FLOAT", "FLOAT", 'F', 12, 4, 12, 4},
      {fieldSpec("a_very_long_field_name", "C", 1, 0), "A_VERY_LONG_FIELD_NAME", "A_VERY_LON", 'C',
       1, 0, 1, 0},
      {fieldSpec("äbc", "Character", 2, 0),
       "\xC3\xA4"
       "BC",
       "\xC3\xA4"
       "BC",
       'C', 2, 0, 2, 0},
  };
  for (const NormalisationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TableFile t;
    ASSERT_TRUE(createTableFile(t, "norm", {c.field}));
    ASSERT_EQ(t.fields.size(), 1u);
    EXPECT_EQ(t.fields[0].name, c.name);
    EXPECT_EQ(t.fields[0].type, c.type);
    EXPECT_EQ(t.fields[0].length, c.length);
    EXPECT_EQ(t.fields[0].decimals, c.decimals);
    EXPECT_EQ(t.recordLength, 1u + c.length);
    ASSERT_TRUE(closeTableFile(t));
    std::string b = readBytes("norm.dbf");
    std::string name = c.stored + std::string(11 - c.stored.size(), '\0');
    EXPECT_EQ(b.substr(32, 11), name);
    EXPECT_EQ(b[43], c.type);
    EXPECT_EQ(byteAt(b, 48), c.byte16);
    EXPECT_EQ(byteAt(b, 49), c.byte17);
    EXPECT_EQ(b.substr(50, 14), std::string(14, '\0'));
    // Read back with the same layout.
    TableFile back;
    ASSERT_TRUE(openTableFile(back, "norm", false, true));
    EXPECT_EQ(back.fields[0].length, c.length);
    EXPECT_EQ(back.fields[0].type, c.type);
    closeTableFile(back);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(TableFileTest, RefusedStructureDescriptionsCreateNothing) {
  struct Case {
    const char* what;
    std::vector<FieldSpec> specs;
    bool argumentError;
  };
  std::vector<FieldSpec> tooLong = {fieldSpec("a", "C", 65000, 0), fieldSpec("b", "C", 535, 0)};
  const Case cases[] = {
      {"unknown type letter", {fieldSpec("a", "X", 1, 0)}, true},
      {"empty type", {fieldSpec("a", "", 1, 0)}, true},
      {"numeric longer than 255", {fieldSpec("a", "N", 256, 0)}, true},
      {"name not a text", {{num(1), text("C"), num(1), num(0)}}, true},
      {"type not a text", {{text("a"), num(1), num(1), num(0)}}, true},
      {"length not a number", {{text("a"), text("C"), text("1"), num(0)}}, true},
      {"decimals missing", {{text("a"), text("C"), num(1), Value()}}, true},
      {"empty name", {fieldSpec("ok", "C", 1, 0), fieldSpec("  ", "C", 1, 0)}, false},
      {"record longer than 65535", tooLong, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrors();
    TableFile t;
    bool created = true;
    if (c.argumentError) {
      EXPECT_THROW(created = createTableFile(t, "bad", c.specs, "CREATE FROM"), RunEnding);
      ASSERT_EQ(errors().size(), 1u);
      expectError(errors()[0], {"DBCMD", 1, 1014, "", "CREATE FROM", 0, false, false});
      resetRunState();
    } else {
      created = createTableFile(t, "bad", c.specs);
      EXPECT_FALSE(created);
      EXPECT_TRUE(errors().empty());
    }
    EXPECT_FALSE(t.open);
    EXPECT_FALSE(test::fileExists("bad.dbf"));
  }
}

TEST_F(TableFileTest, MoreThan2046FieldsIsACreateError) {
  std::vector<FieldSpec> specs;
  for (int i = 0; i < 2047; ++i) specs.push_back(fieldSpec("F" + std::to_string(i), "C", 1, 0));
  TableFile t;
  EXPECT_THROW(createTableFile(t, "many", specs), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 20, 1021, "many", "", 0, false, false});
  EXPECT_FALSE(test::fileExists("many.dbf"));
  resetRunState();
  specs.pop_back();
  clearErrors();
  ASSERT_TRUE(createTableFile(t, "many", specs));
  EXPECT_EQ(t.headerLength, 65506u);
  closeTableFile(t);
  EXPECT_EQ(readBytes("many.dbf").size(), 65507u);
}

// The one Retry leads to a second attempt, which fails the same way; the default answer to that
// error makes the call return false. The tries count tells the two reports apart.
TEST_F(TableFileTest, CreateErrorRetriesThenGivesUp) {
  answer(Answer::kRetry);
  TableFile t;
  EXPECT_FALSE(createTableFile(t, "missing/dir", {fieldSpec("a", "C", 1, 0)}));
  ASSERT_EQ(errors().size(), 2u);
  expectError(errors()[0], {"DBFNTX", 20, 1004, "missing/dir.dbf", "", 3, true, true});
  EXPECT_EQ(errors()[0].tries, 1);
  EXPECT_EQ(errors()[1].tries, 2);
  EXPECT_FALSE(t.open);
}

TEST_F(TableFileTest, CreationEmptiesAnExistingFile) {
  writeBytes("old.dbf", std::string(1000, 'x'));
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "old", {fieldSpec("a", "N", 4, 1)}));
  EXPECT_EQ(t.recordCount, 0);
  EXPECT_FALSE(t.positioned);
  closeTableFile(t);
  // The size is that of a new table, 66 + 1, so nothing of the 1000 old bytes remains.
  EXPECT_EQ(readBytes("old.dbf").size(), 67u);
}

// A disk that fills at any byte of a creation, or a cut of the file that
// fails: the write error is raised and the half-made file is deleted, so the
// folder holds a sound table or none, never a header without its fields.
TEST_F(TableFileTest, AFailedWriteDuringACreationLeavesNoHalfMadeTable) {
  const std::vector<FieldSpec> specs = {fieldSpec("a", "N", 4, 1), fieldSpec("b", "C", 3, 0)};
  const size_t whole = 32 + 2 * 32 + 3;
  // The creation writes more bytes than the file keeps (the end-of-file byte
  // goes after the header first): 3 * whole is enough for every one.
  const int64_t enough = 3 * static_cast<int64_t>(whole);
  for (int64_t budget = -1; budget <= enough; ++budget) {
    // -1: every write goes through, and the cut of the file fails.
    SCOPED_TRACE(budget < 0 ? "the cut fails" : "disk full after " + std::to_string(budget));
    writeBytes("half.dbf", std::string(1000, 'x'));
    clearErrors();
    resetRunState();
    FaultyFileSystem fs;
    fs.writeBudget = budget;
    if (budget < 0) fs.truncateCode = 31;
    setFileSystem(&fs);
    TableFile t;
    bool created = false;
    try {
      created = createTableFile(t, "half", specs);
    } catch (const RunEnding&) {
    }
    if (created) closeTableFile(t);
    setFileSystem(nullptr);
    if (budget == enough) {
      EXPECT_TRUE(created);
    }
    if (created) {
      EXPECT_TRUE(errors().empty());
      EXPECT_EQ(readBytes("half.dbf").size(), whole);
      continue;
    }
    EXPECT_FALSE(created);
    EXPECT_FALSE(t.open);
    ASSERT_EQ(errors().size(), 1u);
    expectError(errors()[0],
                {"DBFNTX", 24, 1011, "half.dbf", "", budget < 0 ? 31 : kOsDiskFull, false, false});
    EXPECT_FALSE(std::filesystem::exists("half.dbf"));
  }
}

// Without fields a record is just its mark byte, so the end byte behind the 34-byte header counts
// as a record: (35 - 34) / 1 = 1. In tables with fields the lone end byte is shorter than a record
// and gives 0.
TEST_F(TableFileTest, TableWithoutFieldsCountsOneRecord) {
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "nofields", {}));
  EXPECT_EQ(t.headerLength, 34u);
  EXPECT_EQ(t.recordLength, 1u);
  EXPECT_EQ(t.recordCount, 1);
  EXPECT_TRUE(t.positioned);
  closeTableFile(t);
  std::string b = readBytes("nofields.dbf");
  ASSERT_EQ(b.size(), 35u);
  EXPECT_EQ(byteAt(b, 32), 0x0D);
  EXPECT_EQ(byteAt(b, 34), 0x1A);
}

TEST_F(TableFileTest, DefaultExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"matrix", "matrix.dbf"},
      {"matrix.dbf", "matrix.dbf"},
      {"a.b.c", "a.b.c"},
      {".hidden", ".hidden.dbf"},
      {"dir.d/name", "dir.d/name.dbf"},
      {"c:x", "c:x.dbf"},
      {"MiXeD", "MiXeD.dbf"},
      {"x.", "x."},
  };
  for (auto [name, file] : cases) EXPECT_EQ(tableFileName(name), file) << name;
  settings().defaultExtensions = false;
  EXPECT_EQ(tableFileName("matrix"), "matrix");
}

TEST_F(TableFileTest, OpenReadsValuesAndPositionsOnRecordOne) {
  writeBytes("three.dbf", threeRecords());
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "three", false, false));
  EXPECT_EQ(t.recordCount, 3);
  EXPECT_EQ(t.currentRecord, 1);
  EXPECT_TRUE(t.positioned);
  EXPECT_FALSE(t.bufferValid);  // nothing is read before a value is needed
  EXPECT_FALSE(t.atEof);
  // This is the first call that needs the record, so it loads the buffer.
  Value v = decodeField(t, 2);
  ASSERT_TRUE(v.isNumeric());
  EXPECT_TRUE(v.number.isDouble());
  EXPECT_DOUBLE_EQ(v.number.real, 1.5);
  // The width is that of the integer part: 5 places less 2 decimals and the point leave 2.
  EXPECT_EQ(v.number.width, 2);
  EXPECT_EQ(v.number.decimals, 2);
  EXPECT_EQ(decodeField(t, 1).text, "  1");
  ASSERT_TRUE(moveToRecord(t, 2));
  EXPECT_TRUE(loadRecord(t));
  EXPECT_TRUE(t.deletedMark);
  // A blank numeric field reads as zero.
  EXPECT_DOUBLE_EQ(decodeField(t, 2).number.real, 0.0);
  ASSERT_TRUE(moveToRecord(t, 3));
  EXPECT_DOUBLE_EQ(decodeField(t, 2).number.real, -2.25);
  closeTableFile(t);
}

// The header claims 5 records, but the count is the number of whole records after the header: (131
// - 98) / 9 gives 3 with a six-byte fragment at the end. Whatever follows the last whole record is
// ignored.
TEST_F(TableFileTest, RecordCountComesFromTheFileSize) {
  std::string full = threeRecords(false, 5);
  const std::pair<std::string, const char*> cases[] = {
      {full, "no end byte"},
      {full + "\x1A", "end byte"},
      {full + "   4 9", "partial record"},
      {full + "\x1A" + "   4 9", "end byte and partial record"},
  };
  for (const auto& [bytes, what] : cases) {
    SCOPED_TRACE(what);
    writeBytes("claims.dbf", bytes);
    TableFile t;
    ASSERT_TRUE(openTableFile(t, "claims", false, false));
    EXPECT_EQ(t.recordCount, 3);
    closeTableFile(t);
    // The wrong count in the header is not corrected either, since nothing made a header write
    // due.
    EXPECT_EQ(readBytes("claims.dbf"), bytes);  // opening and closing writes nothing
  }
}

TEST_F(TableFileTest, OpeningAndClosingWritesNothing) {
  writeBytes("matrix.dbf", threeRecords());
  FaultyFileSystem fs;
  setFileSystem(&fs);
  for (bool readOnly : {false, true}) {
    TableFile t;
    ASSERT_TRUE(openTableFile(t, "matrix", false, readOnly));
    // Goes one past the last record, so that reading the blank record there is covered as well.
    for (int n = 1; n <= 4; ++n) {
      moveToRecord(t, n);
      decodeField(t, 1);
      decodeField(t, 2);
    }
    ASSERT_TRUE(closeTableFile(t));
  }
  EXPECT_EQ(fs.changes(), 0);
  EXPECT_EQ(fs.commits, 0);
  EXPECT_EQ(readBytes("matrix.dbf"), threeRecords());
}

// The table opens normally without the end byte. The append makes the header due, and the end byte
// is written along with it at the close.
TEST_F(TableFileTest, MissingEndByteIsAddedAtTheNextHeaderWrite) {
  writeBytes("noend.dbf", threeRecords(false));
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "noend", false, false));
  EXPECT_EQ(t.recordCount, 3);
  ASSERT_TRUE(appendBlankRecord(t));
  ASSERT_TRUE(closeTableFile(t));
  std::string b = readBytes("noend.dbf");
  ASSERT_EQ(b.size(), 98u + 4 * 9 + 1);
  EXPECT_EQ(byteAt(b, b.size() - 1), 0x1A);
  EXPECT_EQ(u32At(b, 4), 4u);
  // The new record follows the three old ones directly, and its mark byte is a space like its
  // fields.
  EXPECT_EQ(b.substr(98 + 27, 9), std::string(9, ' '));
}

// Appended records wait behind with the records changed in place and go to
// the file together: at a flush, a read of their bytes, or the close. Until
// then the file stays as it was, its header too; a waiting record loads
// without a read.
TEST_F(TableFileTest, AppendedRecordsWaitAndReachTheFileTogether) {
  FaultyFileSystem fs;
  setFileSystem(&fs);
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "grow", {fieldSpec("n", "N", 6, 0)}));
  const size_t h = 66;
  const std::string created = readBytes("grow.dbf");
  ASSERT_EQ(created.size(), h + 1);
  int writes = fs.writes;
  for (int64_t k = 1; k <= 30; ++k) {
    ASSERT_TRUE(appendBlankRecord(t));
    ASSERT_TRUE(encodeField(t, 1, num(k)));
  }
  ASSERT_TRUE(moveToRecord(t, 5));  // record 30 written back
  EXPECT_EQ(fs.writes, writes);
  EXPECT_EQ(readBytes("grow.dbf"), created);
  EXPECT_TRUE(t.headerDue);
  fs.readBudget = 0;
  fs.readFailCode = 31;
  const int reads = fs.reads;
  for (int64_t k : {5, 1, 30}) {
    ASSERT_TRUE(moveToRecord(t, k));
    EXPECT_EQ(decodeField(t, 1).number.integer, k);
  }
  EXPECT_EQ(fs.reads, reads);
  EXPECT_TRUE(errors().empty());
  fs.readBudget = -1;

  ASSERT_TRUE(flushTable(t));
  EXPECT_EQ(fs.writes, writes + 3);  // the records, the end byte, the header
  std::string b = readBytes("grow.dbf");
  ASSERT_EQ(b.size(), h + 30 * 7 + 1);
  EXPECT_EQ(u32At(b, 4), 30u);
  EXPECT_EQ(b.substr(h + 29 * 7, 7), "     30");

  // Changed in place, then appended after them: one batch, written when a
  // read reaches it.
  for (int64_t k : {29, 30}) {
    ASSERT_TRUE(moveToRecord(t, k));
    ASSERT_TRUE(encodeField(t, 1, num(-k)));
  }
  for (int64_t k : {31, 32}) {
    ASSERT_TRUE(appendBlankRecord(t));
    ASSERT_TRUE(encodeField(t, 1, num(k)));
  }
  ASSERT_TRUE(appendBlankRecord(t));  // record 33 stays blank and pending
  writes = fs.writes;
  EXPECT_EQ(readBytes("grow.dbf"), b);
  std::vector<uint8_t> peeked(5 * t.recordLength);
  ASSERT_EQ(peekRecords(t, 28, 5, peeked.data()), 5);
  EXPECT_EQ(fs.writes, writes + 1);
  EXPECT_EQ(std::string(peeked.begin(), peeked.end()), "     28    -29    -30     31     32");
  ASSERT_TRUE(closeTableFile(t));
  EXPECT_EQ(fs.writes, writes + 4);  // record 33, the end byte, the header
  setFileSystem(nullptr);
  b = readBytes("grow.dbf");
  ASSERT_EQ(b.size(), h + 33 * 7 + 1);
  EXPECT_EQ(u32At(b, 4), 33u);
  EXPECT_EQ(b.substr(h + 27 * 7, 6 * 7), std::string(peeked.begin(), peeked.end()) + "       ");
  EXPECT_EQ(byteAt(b, b.size() - 1), 0x1A);
  EXPECT_EQ(b[1], 124);
}

// A batch of appends that cannot be written fails where it goes to the
// file, when the next record does not fit, not before; the records wait on,
// and the close writes them.
TEST_F(TableFileTest, AFailedBatchOfAppendsIsRaisedWhereItGoesAndWrittenAtTheClose) {
  FaultyFileSystem fs;
  setFileSystem(&fs);
  setRecordBatchesForTesting(true, 3 * 7);
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "full", {fieldSpec("n", "N", 6, 0)}));
  fs.writeBudget = 10;  // a record and a half
  for (int64_t k = 1; k <= 4; ++k) {
    ASSERT_TRUE(appendBlankRecord(t));  // records 1 to 3 wait
    ASSERT_TRUE(encodeField(t, 1, num(k)));
  }
  EXPECT_TRUE(errors().empty());
  EXPECT_THROW(appendBlankRecord(t), RunEnding);  // record 4 does not fit
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 24, 1011, "full.dbf", "", 112, false, false});
  EXPECT_EQ(t.behindCount, 3);
  EXPECT_TRUE(t.recordChanged);
  EXPECT_EQ(t.recordCount, 4);
  resetRunState();
  clearErrors();
  fs.writeBudget = -1;
  ASSERT_TRUE(closeTableFile(t));
  EXPECT_TRUE(errors().empty());
  setRecordBatchesForTesting(true);
  setFileSystem(nullptr);
  const std::string b = readBytes("full.dbf");
  ASSERT_EQ(b.size(), 66u + 4 * 7 + 1);
  EXPECT_EQ(u32At(b, 4), 4u);
  EXPECT_EQ(b.substr(66, 4 * 7), "      1      2      3      4");
}

// Compacting a table whose appended records still wait takes them from
// memory and leaves the file as if they had been written first.
TEST_F(TableFileTest, CompactWithAppendedRecordsWaiting) {
  FaultyFileSystem fs;
  setFileSystem(&fs);
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "pack", {fieldSpec("n", "N", 6, 0)}));
  for (int64_t k = 1; k <= 6; ++k) {
    ASSERT_TRUE(appendBlankRecord(t));
    ASSERT_TRUE(encodeField(t, 1, num(k)));
    if (k == 2 || k == 5) {
      ASSERT_TRUE(markDeleted(t));
    }
  }
  fs.readBudget = 0;
  fs.readFailCode = 31;
  ASSERT_TRUE(compactTable(t));
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(t.recordCount, 4);
  fs.readBudget = -1;
  ASSERT_TRUE(closeTableFile(t));
  setFileSystem(nullptr);
  const std::string b = readBytes("pack.dbf");
  ASSERT_EQ(b.size(), 66u + 4 * 7 + 1);
  EXPECT_EQ(u32At(b, 4), 4u);
  EXPECT_EQ(b.substr(66, 4 * 7), "      1      3      4      6");
}

// Changing a field or the deletion mark rewrites the record in place and makes no header write
// due, so even the date stays old. An append does make one due.
TEST_F(TableFileTest, ChangingRecordsLeavesTheHeaderAlone) {
  std::string original = threeRecords();
  original[12] = 0x11;  // reserved bytes are kept on a rewrite
  original[28] = 0x05;  // index flag set, with other bits
  original[29] = 0x57;
  original[31] = 0x22;
  writeBytes("edit.dbf", original);
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "edit", false, false));
  ASSERT_TRUE(moveToRecord(t, 2));
  ASSERT_TRUE(encodeField(t, 2, real(7.5)));
  ASSERT_TRUE(markDeleted(t));
  ASSERT_TRUE(closeTableFile(t));
  std::string b = readBytes("edit.dbf");
  ASSERT_EQ(b.size(), original.size());
  EXPECT_EQ(b.substr(0, 98), original.substr(0, 98));  // old date, old header
  // Record 2 was marked before, so markDeleted leaves its asterisk as it is.
  EXPECT_EQ(b.substr(98 + 9, 9), "*  2 7.50");

  // Appending makes the header due: the date, count and flags are rewritten,
  // the reserved bytes kept.
  ASSERT_TRUE(openTableFile(t, "edit", false, false));
  ASSERT_TRUE(appendBlankRecord(t));
  ASSERT_TRUE(closeTableFile(t));
  b = readBytes("edit.dbf");
  EXPECT_EQ(byteAt(b, 0), 0x03);
  EXPECT_EQ(byteAt(b, 1), 124);
  EXPECT_EQ(byteAt(b, 2), 3);
  EXPECT_EQ(byteAt(b, 3), 5);
  EXPECT_EQ(u32At(b, 4), 4u);
  EXPECT_EQ(byteAt(b, 12), 0x11);
  // Bit 0 of 0x05 survives and the other set bit is dropped, which gives 1. Bytes 12, 29 and 31
  // come through unchanged.
  EXPECT_EQ(byteAt(b, 28), 1);
  EXPECT_EQ(byteAt(b, 29), 0x57);
  EXPECT_EQ(byteAt(b, 31), 0x22);
}

// The version byte is replaced when the header is rewritten, which takes a change such as this
// append.
TEST_F(TableFileTest, VersionSevenIsRewrittenAsThree) {
  writeBytes("v7.dbf", handDbf({{"A", 'C', 1, 0}}, {" x"}, true, 0x07));
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "v7", false, false));
  ASSERT_TRUE(appendBlankRecord(t));
  ASSERT_TRUE(closeTableFile(t));
  EXPECT_EQ(byteAt(readBytes("v7.dbf"), 0), 0x03);
}

TEST_F(TableFileTest, OpenErrors) {
  TableFile t;
  answer(Answer::kRetry);
  EXPECT_FALSE(openTableFile(t, "matrix", false, false));
  ASSERT_EQ(errors().size(), 2u);
  expectError(errors()[0], {"DBFNTX", 21, 1001, "matrix.dbf", "", 2, true, true});
  EXPECT_EQ(errors()[1].tries, 2);
  EXPECT_FALSE(t.open);

  clearErrors();
  EXPECT_FALSE(openTableFile(t, "nodir/matrix", false, false));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].osCode, 3);

  // Held exclusively elsewhere: the file is in use.
  writeBytes("held.dbf", threeRecords());
  TableFile holder;
  ASSERT_TRUE(openTableFile(holder, "held", false, false));
  clearErrors();
  EXPECT_FALSE(openTableFile(t, "held", true, true));
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 21, 1001, "held.dbf", "", 32, true, true});
  closeTableFile(holder);

  // Retry succeeds once the file is there.
  clearErrors();
  struct Creator {
    static Value handler(Error& e) {
      test::errorLog().errors.push_back(e);
      test::writeBytes("late.dbf", threeRecords());
      return logicalValue(true);
    }
  };
  setErrorHandler(Creator::handler);
  EXPECT_TRUE(openTableFile(t, "late", false, false));
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(t.recordCount, 3);
  closeTableFile(t);
}

// Only another program's hold reads as the file in use (which the handler
// passes over); a refused access keeps its own code, so that the box shows it.
TEST_F(TableFileTest, AFailedOpenReportsTheSystemsOwnCode) {
  writeBytes("locked.dbf", threeRecords());
  for (int code : {kOsAccessDenied, kOsSharingViolation, kOsTooManyOpenFiles}) {
    SCOPED_TRACE(code);
    clearErrors();
    FaultyFileSystem fs;
    fs.openCode = code;
    setFileSystem(&fs);
    TableFile t;
    EXPECT_FALSE(openTableFile(t, "locked", false, false));
    ASSERT_EQ(errors().size(), 1u);
    expectError(errors()[0], {"DBFNTX", 21, 1001, "locked.dbf", "", code, true, true});
    setFileSystem(nullptr);
  }
}

// The cuts fall into three ranges. Below 32 bytes the header itself is short and reading fails;
// below 96 the two descriptors are incomplete and the file is rejected as damaged; from 96 on the
// table opens, even if the two bytes after the descriptors are missing.
TEST_F(TableFileTest, EveryTruncationOfASmallTableOpensOrFailsAsSpecified) {
  const std::string full = threeRecords();  // H = 98, R = 9
  for (size_t len = 0; len < full.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    writeBytes("cut.dbf", full.substr(0, len));
    clearErrors();
    TableFile t;
    bool opened = openTableFile(t, "cut", false, false);
    if (len < 32) {
      EXPECT_FALSE(opened);
      ASSERT_EQ(errors().size(), 1u);
      expectError(errors()[0], {"DBFNTX", 23, 1010, "cut.dbf", "", 0, true, true});
    } else if (len < 96) {
      EXPECT_FALSE(opened);
      ASSERT_EQ(errors().size(), 1u);
      expectError(errors()[0], {"DBFNTX", 32, 1012, "cut.dbf", "", 0, true, true});
    } else {
      ASSERT_TRUE(opened);
      EXPECT_TRUE(errors().empty());
      // Up to 98 bytes there is no record data. With 120 bytes, (120 - 98) / 9 gives 2 whole
      // records, and the remaining 4 bytes do not count.
      int64_t expected = len <= 98 ? 0 : static_cast<int64_t>((len - 98) / 9);
      EXPECT_EQ(t.recordCount, expected);
      // Includes the position after the last record, where the fields must still read with their
      // proper kinds.
      for (int64_t n = 1; n <= t.recordCount + 1; ++n) {
        ASSERT_TRUE(moveToRecord(t, n));
        EXPECT_TRUE(decodeField(t, 1).isString());
        EXPECT_TRUE(decodeField(t, 2).isNumeric());
      }
      closeTableFile(t);
      // Opening, reading and closing must leave even a cut file byte for byte as it was.
      EXPECT_EQ(readBytes("cut.dbf"), full.substr(0, len));
    }
    if (!opened) {
      EXPECT_FALSE(t.open);
    }
  }
}

TEST_F(TableFileTest, DamagedHeadersAndDescriptors) {
  struct Case {
    const char* what;
    std::string bytes;
    ExpectedError error;
  };
  std::string badVersion = threeRecords();
  badVersion[0] = 0x04;
  std::string unknownType = threeRecords();
  unknownType[32 + 32 + 11] = 'X';
  std::string lowerType = threeRecords();
  lowerType[32 + 11] = 'c';
  std::string emptyName = threeRecords();
  std::memcpy(emptyName.data() + 32, "  \0", 3);
  std::string longHeader = threeRecords();
  longHeader[8] = static_cast<char>(0xFF);  // H = 0x??FF: far past the end
  longHeader[9] = 0x10;
  std::string tooLong =
      handDbf({{"A", 'C', 65535, 0}, {"B", 'C', 1, 0}}, {});  // 65535 + 1 + 1 bytes
  const Case cases[] = {
      {"bad version byte", badVersion, {"DBFNTX", 32, 1012, "bad.dbf", "", 0, true, true}},
      {"unknown field type", unknownType, {"DBFNTX", 32, 1012, "bad.dbf", "", 0, false, true}},
      {"lower-case type", lowerType, {"DBFNTX", 32, 1012, "bad.dbf", "", 0, false, true}},
      {"empty field name", emptyName, {"DBFNTX", 32, 1012, "bad.dbf", "", 0, false, true}},
      {"header length past the end",
       longHeader,
       {"DBFNTX", 32, 1012, "bad.dbf", "", 0, true, true}},
      {"record longer than 65535", tooLong, {"DBFNTX", 32, 1012, "bad.dbf", "", 0, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes("bad.dbf", c.bytes);
    clearErrors();
    TableFile t;
    EXPECT_FALSE(openTableFile(t, "bad", false, false));
    EXPECT_FALSE(t.open);
    ASSERT_EQ(errors().size(), 1u);
    expectError(errors()[0], c.error);
    EXPECT_EQ(readBytes("bad.dbf"), c.bytes);
  }
}

// The layout behind the byte is the same in each round; none of these versions may change how the
// fields or the record count are read.
TEST_F(TableFileTest, AcceptedVersionBytesOpen) {
  for (int v : {0x03, 0x07, 0x83, 0x87, 0x06, 0x86, 0xE5, 0xE6, 0xF5, 0xF6, 0x30, 0x31, 0x32}) {
    SCOPED_TRACE(v);
    std::string b = threeRecords();
    b[0] = static_cast<char>(v);
    writeBytes("ver.dbf", b);
    TableFile t;
    ASSERT_TRUE(openTableFile(t, "ver", false, true));
    EXPECT_EQ(t.recordCount, 3);
    closeTableFile(t);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(TableFileTest, HeaderLengthThatDoesNotMatchTheFields) {
  // Fewer slots than descriptors: only the first field is seen; records
  // begin where the header length says.
  std::string shortHeader = threeRecords();
  // 66 leaves room for (66 - 32) / 32 = 1 descriptor, so V is not seen and a record is 1 + 3 = 4
  // bytes. Records start inside the old second descriptor: (126 - 66) / 4 = 15 of them, whose odd
  // bytes must still read as text.
  shortHeader[8] = 66;
  writeBytes("short.dbf", shortHeader);
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "short", false, true));
  ASSERT_EQ(t.fields.size(), 1u);
  EXPECT_EQ(t.recordLength, 4u);
  EXPECT_EQ(t.recordCount, static_cast<int64_t>((shortHeader.size() - 66) / 4));
  for (int64_t n = 1; n <= t.recordCount; ++n) {
    moveToRecord(t, n);
    EXPECT_TRUE(decodeField(t, 1).isString());
  }
  closeTableFile(t);

  // A header length below 32: no descriptors, records from that offset.
  for (int h : {0, 1, 31, 33}) {
    SCOPED_TRACE(h);
    std::string tiny = threeRecords();
    // 33 belongs here too, because a single byte past the header holds no descriptor. With no
    // fields a record is one byte long.
    tiny[8] = static_cast<char>(h);
    writeBytes("tiny.dbf", tiny);
    ASSERT_TRUE(openTableFile(t, "tiny", false, true));
    EXPECT_TRUE(t.fields.empty());
    EXPECT_EQ(t.recordLength, 1u);
    moveToRecord(t, t.recordCount);
    EXPECT_TRUE(loadRecord(t));
    closeTableFile(t);
  }
  EXPECT_TRUE(errors().empty());
}

// A value of the wrong kind is reported, but after the default answer encodeField still returns
// true. The buffer check shows that neither field was touched.
TEST_F(TableFileTest, WrongKindLeavesTheFieldUnchanged) {
  writeBytes("keep.dbf", threeRecords());
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "keep", false, false));
  EXPECT_TRUE(encodeField(t, 2, text("x")));
  EXPECT_TRUE(encodeField(t, 1, num(5)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.record.data()), 9), "   1 1.50");
  EXPECT_EQ(errors().size(), 2u);
  closeTableFile(t);
}

TEST_F(TableFileTest, PhantomRecordReadsBlankAndStoresNothing) {
  TableFile t;
  ASSERT_TRUE(createTableFile(
      t, "ph", {fieldSpec("c", "C", 4, 0), fieldSpec("i", "N", 6, 0), fieldSpec("r", "N", 10, 6)}));
  EXPECT_FALSE(t.positioned);
  EXPECT_EQ(t.currentRecord, 1);
  EXPECT_EQ(decodeField(t, 1).text, "    ");
  Value i = decodeField(t, 2);
  EXPECT_TRUE(i.number.isInteger());
  EXPECT_EQ(i.number.integer, 0);
  EXPECT_EQ(i.number.width, 6);
  Value r = decodeField(t, 3);
  EXPECT_TRUE(r.number.isDouble());
  EXPECT_EQ(r.number.real, 0.0);
  EXPECT_EQ(r.number.width, 3);
  EXPECT_EQ(r.number.decimals, 6);
  EXPECT_TRUE(encodeField(t, 2, num(1234567)));
  EXPECT_TRUE(encodeField(t, 1, num(1)));
  EXPECT_TRUE(markDeleted(t));
  EXPECT_FALSE(t.recordChanged);
  EXPECT_EQ(decodeField(t, 2).number.integer, 0);
  EXPECT_TRUE(errors().empty());
  closeTableFile(t);
  EXPECT_EQ(readBytes("ph.dbf").size(), 32u * 3 + 35);
}

// Kept records move up in their order and the table goes to record 1, or to no record if none is
// left. The file is cut to fit: the third case goes from 66 + 10 + 1 = 77 bytes to 66 + 4 + 1 =
// 71.
TEST_F(TableFileTest, CompactTable) {
  struct Case {
    std::vector<std::string> records;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {{" a", " b", " c"}, {" a", " b", " c"}},
      {{"*a"}, {}},
      {{"*a", " b", "*c", " d", "*e"}, {" b", " d"}},
      {{" a", " b", "*c"}, {" a", " b"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records.size());
    std::string original = handDbf({{"A", 'C', 1, 0}}, c.records);
    writeBytes("pk.dbf", original);
    FaultyFileSystem fs;
    setFileSystem(&fs);
    TableFile t;
    ASSERT_TRUE(openTableFile(t, "pk", false, false));
    ASSERT_TRUE(compactTable(t));
    EXPECT_EQ(t.recordCount, static_cast<int64_t>(c.kept.size()));
    EXPECT_EQ(t.currentRecord, 1);
    EXPECT_EQ(t.positioned, !c.kept.empty());
    ASSERT_TRUE(closeTableFile(t));
    // fs lives for one round, so it must be taken out of use before it goes out of scope.
    setFileSystem(nullptr);
    std::string b = readBytes("pk.dbf");
    if (c.kept.size() == c.records.size()) {
      // With no record marked, packing must not write at all; the header keeps its old date.
      EXPECT_EQ(fs.changes(), 0);
      EXPECT_EQ(b, original);
      continue;
    }
    ASSERT_EQ(b.size(), 66 + 2 * c.kept.size() + 1);
    EXPECT_EQ(u32At(b, 4), c.kept.size());
    EXPECT_EQ(byteAt(b, 1), 124);
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(b.substr(66 + 2 * i, 2), c.kept[i]);
    EXPECT_EQ(byteAt(b, b.size() - 1), 0x1A);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(TableFileTest, ReadOnlyAndSharedTablesRefuseChanges) {
  writeBytes("ro.dbf", threeRecords());
  struct Case {
    const char* what;
    bool shared;
    bool readOnly;
    bool (*op)(TableFile&);
    ExpectedError error;
  };
  const Case cases[] = {
      {"change read-only",
       false,
       true,
       [](TableFile& t) { return encodeField(t, 2, num(1)); },
       {"DBFNTX", 39, 1025, "", "", 0, false, false}},
      {"delete read-only", false, true, markDeleted, {"DBFNTX", 39, 1025, "", "", 0, false, false}},
      {"append read-only",
       false,
       true,
       appendBlankRecord,
       {"DBFNTX", 39, 1025, "", "", 0, false, false}},
      {"header read-only", false, true, writeHeader, {"DBFNTX", 39, 1025, "", "", 0, false, false}},
      {"pack read-only", false, true, compactTable, {"DBFNTX", 39, 1025, "", "", 0, false, false}},
      {"pack shared", true, false, compactTable, {"DBFNTX", 37, 1023, "", "", 0, false, false}},
      {"change shared",
       true,
       false,
       [](TableFile& t) { return encodeField(t, 2, num(1)); },
       {"DBFNTX", 38, 1022, "", "", 0, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrors();
    TableFile t;
    ASSERT_TRUE(openTableFile(t, "ro", c.shared, c.readOnly));
    EXPECT_THROW(c.op(t), RunEnding);
    resetRunState();
    ASSERT_EQ(errors().size(), 1u);
    expectError(errors()[0], c.error);
    EXPECT_FALSE(t.recordChanged);
    EXPECT_EQ(t.recordCount, 3);
    closeTableFile(t);
    EXPECT_EQ(readBytes("ro.dbf"), threeRecords());
  }
}

TEST_F(TableFileTest, DiskFullWhileWritingARecordOrTheHeader) {
  TableFile t;
  FaultyFileSystem fs;
  setFileSystem(&fs);
  ASSERT_TRUE(createTableFile(t, "full", {fieldSpec("n", "N", 4, 0)}));
  ASSERT_TRUE(appendBlankRecord(t));
  encodeField(t, 1, num(7));
  fs.writeBudget = 3;               // the record write comes out short
  ASSERT_TRUE(moveToRecord(t, 1));  // the record waits
  EXPECT_THROW(flushTable(t), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 24, 1011, "full.dbf", "", 112, false, false});
  EXPECT_EQ(t.behindCount, 1);  // kept for the close at shutdown
  EXPECT_TRUE(t.open);
  // The close at shutdown runs while the run is ending: the failing write ends
  // the close, and the file is closed all the same.
  EXPECT_THROW(closeTableFile(t), RunEnding);
  EXPECT_FALSE(t.open);
  EXPECT_EQ(errors().size(), 1u);  // no error is raised while the run is ending
  resetRunState();
  clearErrors();

  // Room for the record but not for the header.
  fs.writeBudget = -1;
  ASSERT_TRUE(createTableFile(t, "full2", {fieldSpec("n", "N", 4, 0)}));
  ASSERT_TRUE(appendBlankRecord(t));
  encodeField(t, 1, num(7));
  fs.writeBudget = 5 + 1;
  EXPECT_THROW(closeTableFile(t), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 24, 1011, "full2.dbf", "", 112, false, false});
  EXPECT_FALSE(t.open);
  resetRunState();
  clearErrors();

  // The descriptor block at creation.
  fs.writeBudget = 40;
  TableFile c;
  EXPECT_THROW(createTableFile(c, "full3", {fieldSpec("n", "N", 4, 0)}), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].genCode, GenCode::kWriteError);
  EXPECT_EQ(errors()[0].filename, "full3.dbf");
  EXPECT_FALSE(c.open);
  resetRunState();
}

TEST_F(TableFileTest, FailedCommitIsAWriteError) {
  FaultyFileSystem fs;
  // Set before creation, which succeeds all the same; the flush is the call that meets the failing
  // commit.
  fs.commitCode = 31;
  setFileSystem(&fs);
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "sync", {fieldSpec("n", "N", 4, 0)}));
  EXPECT_THROW(flushTable(t), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 24, 1011, "sync.dbf", "", 31, false, false});
  resetRunState();
  fs.commitCode = 0;
  EXPECT_TRUE(closeTableFile(t));
}

TEST_F(TableFileTest, ShortRecordReadIsAReadError) {
  writeBytes("sr.dbf", threeRecords());
  FaultyFileSystem fs;
  setFileSystem(&fs);
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "sr", false, false));
  // Set after the open, so the budget applies to the 9-byte record alone. A short read without a
  // failing device is reported with system code 0.
  fs.readBudget = 4;
  EXPECT_THROW(decodeField(t, 1), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 23, 1010, "sr.dbf", "", 0, false, false});
  // A partly filled buffer must not pass for a record. Since it is invalid, the decode below reads
  // the file again.
  EXPECT_FALSE(t.bufferValid);
  resetRunState();
  fs.readBudget = -1;
  EXPECT_EQ(decodeField(t, 1).text, "  1");
  closeTableFile(t);
}

// peekRecords reads what loadRecord would, the changed current record from
// its buffer, without moving or raising; a read that fails gives the whole
// records before it, and loadRecord then meets the failure itself.
TEST_F(TableFileTest, PeekedRecordsAreWhatLoadRecordReadsAndRaiseNothing) {
  writeBytes("pk.dbf", threeRecords());
  const std::string file = threeRecords();
  const size_t h = 32 + 2 * 32 + 2, r = 9;
  FaultyFileSystem fs;
  setFileSystem(&fs);
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "pk", false, false));
  moveToRecord(t, 2);
  // Changes the record in the buffer without writing it, so the peek has to take record 2 from
  // memory and its neighbours from the file.
  ASSERT_TRUE(encodeField(t, 2, num(7)));
  std::vector<uint8_t> out(4 * r, 0);
  auto bytes = [&](int64_t count) { return std::string(out.begin(), out.begin() + count * r); };
  ASSERT_EQ(peekRecords(t, 1, 3, out.data()), 3);
  EXPECT_EQ(bytes(3), file.substr(h, r) + "*  2 7.00" + file.substr(h + 2 * r, r));
  EXPECT_EQ(t.currentRecord, 2);
  EXPECT_TRUE(t.recordChanged);
  EXPECT_EQ(peekRecords(t, 2, 10, out.data()), 2);  // no further than the last record
  EXPECT_EQ(peekRecords(t, 4, 1, out.data()), 0);
  // Record 0 does not exist, so nothing is given, although a count of 2 would reach record 1.
  EXPECT_EQ(peekRecords(t, 0, 2, out.data()), 0);
  ASSERT_TRUE(closeTableFile(t));

  // Opened again, so that the records come from the file.
  ASSERT_TRUE(openTableFile(t, "pk", false, false));
  // 13 bytes allow one whole record and 4 bytes of the next, so the peek for two records gives
  // one.
  fs.readBudget = static_cast<int64_t>(r + 4);
  fs.readFailCode = 31;
  EXPECT_EQ(peekRecords(t, 2, 2, out.data()), 1);
  EXPECT_EQ(bytes(1), "*  2 7.00");
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(t.currentRecord, 1);
  // The failure that the peek kept quiet about comes up here, where the record is really needed.
  moveToRecord(t, 3);
  EXPECT_THROW(loadRecord(t), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 23, 1010, "pk.dbf", "", 31, false, false});
  resetRunState();
  fs.readBudget = -1;
  closeTableFile(t);
}

// Records appended blank in a run are loaded without a read while nothing
// has been written over them: with every read failing, they still load as
// blank. A record written over, and the records after it, are read again, as
// are all of them once the table is reopened, and so is a record appended
// and changed before the run.
TEST_F(TableFileTest, RecordsAppendedBlankLoadWithoutAReadUntilWrittenOver) {
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "bl", {fieldSpec("a", "N", 6, 0), fieldSpec("b", "N", 6, 0)}));
  ASSERT_TRUE(appendBlankRecord(t));
  ASSERT_TRUE(encodeField(t, 1, num(5)));
  ASSERT_TRUE(appendBlankRecords(t, 40));
  ASSERT_TRUE(moveToRecord(t, 1));  // writes the last blank back
  ASSERT_TRUE(flushTable(t));       // and the records waiting to the file
  FaultyFileSystem fs;
  fs.readBudget = 0;
  fs.readFailCode = 31;
  setFileSystem(&fs);
  auto loadsBlank = [&](int64_t r) {
    moveToRecord(t, r);
    return loadRecord(t) && t.record == t.blank && !t.deletedMark;
  };
  auto readFails = [&](int64_t r) {
    moveToRecord(t, r);
    clearErrors();
    bool raised = false;
    try {
      loadRecord(t);
    } catch (const RunEnding&) {
      raised = true;
    }
    resetRunState();
    return raised && errors().size() == 1 && errors()[0].subCode == 1010;
  };
  for (int64_t r = 2; r <= 41; ++r) ASSERT_TRUE(loadsBlank(r)) << r;
  EXPECT_EQ(fs.reads, 0);
  EXPECT_TRUE(readFails(1));

  moveToRecord(t, 10);
  ASSERT_TRUE(encodeField(t, 2, num(3)));
  moveToRecord(t, 9);
  ASSERT_TRUE(flushTable(t));  // record 10 reaches the file
  EXPECT_TRUE(loadsBlank(9));
  EXPECT_TRUE(readFails(10));
  EXPECT_TRUE(readFails(11));
  fs.readBudget = -1;
  moveToRecord(t, 10);
  EXPECT_EQ(decodeField(t, 2).number.integer, 3);

  ASSERT_TRUE(closeTableFile(t));

  ASSERT_TRUE(openTableFile(t, "bl", false, false));
  fs.readBudget = 0;
  EXPECT_TRUE(readFails(2));
  fs.readBudget = -1;
  ASSERT_TRUE(closeTableFile(t));
  setFileSystem(nullptr);
}

// Blanks appended deferred are not written by the appends: they load as
// blank with every read failing, peekRecords gives them, and the file gets
// each record once, filled or blank, in the order of the file, whichever
// record is written first; the closed file is the one the plain appends
// leave with the same changes.
TEST_F(TableFileTest, DeferredBlanksReachTheFileOnceEach) {
  FaultyFileSystem fs;
  setFileSystem(&fs);
  const std::vector<FieldSpec> specs = {fieldSpec("a", "N", 6, 0), fieldSpec("b", "N", 6, 0)};
  // Fills the records in `order`, record k with k, on a table of 30.
  auto make = [&](const char* name, bool defer, const std::vector<int64_t>& order) {
    TableFile t;
    EXPECT_TRUE(createTableFile(t, name, specs));
    const int64_t before = fs.written;
    EXPECT_TRUE(appendBlankRecords(t, 30, defer));
    if (defer) {
      EXPECT_EQ(fs.written, before);
      fs.readBudget = 0;
      fs.readFailCode = 31;
      for (int64_t r : {1, 17, 30}) {
        EXPECT_TRUE(moveToRecord(t, r) && loadRecord(t));
        EXPECT_EQ(t.record, t.blank) << r;
      }
      std::vector<uint8_t> peeked(30 * t.recordLength);
      EXPECT_EQ(peekRecords(t, 1, 30, peeked.data()), 30);
      for (size_t i = 0; i < peeked.size(); i += t.recordLength)
        EXPECT_TRUE(std::equal(t.blank.begin(), t.blank.end(), peeked.begin() + i)) << i;
      fs.readBudget = -1;
    }
    for (int64_t k : order) {
      EXPECT_TRUE(moveToRecord(t, k));
      EXPECT_TRUE(encodeField(t, 1, num(k)));
    }
    EXPECT_TRUE(closeTableFile(t));
    EXPECT_TRUE(errors().empty());
    return fs.written - before;
  };
  std::vector<int64_t> inOrder;
  for (int64_t k = 1; k <= 30; ++k) inOrder.push_back(k);
  const std::string plain = (make("plain", false, inOrder), readBytes("plain.dbf"));
  const int64_t once = make("once", true, inOrder);
  EXPECT_EQ(readBytes("once.dbf"), plain);
  // Each record of 13 bytes once, the end-of-file byte and the header's first 32.
  EXPECT_EQ(once, 30 * 13 + 1 + 32);

  const std::vector<int64_t> scattered = {20, 3, 25, 4};
  make("scattered_plain", false, scattered);
  make("scattered", true, scattered);
  EXPECT_EQ(readBytes("scattered.dbf"), readBytes("scattered_plain.dbf"));
  // Nothing filled: the close writes the blanks.
  make("blank_plain", false, {});
  make("blank", true, {});
  EXPECT_EQ(readBytes("blank.dbf"), readBytes("blank_plain.dbf"));
  setFileSystem(nullptr);
}

// A deferred blank that cannot be written fails the write that reaches past
// it, with the write error of that table, and the blanks that did go over
// stay written: once the disk takes writes again, the close leaves the file
// the plain appends leave.
TEST_F(TableFileTest, DeferredBlanksThatCannotBeWrittenFailTheWriteAfterThem) {
  FaultyFileSystem fs;
  setFileSystem(&fs);
  const std::vector<FieldSpec> specs = {fieldSpec("a", "N", 6, 0)};
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "plain", specs));
  ASSERT_TRUE(appendBlankRecords(t, 30));
  ASSERT_TRUE(moveToRecord(t, 10));
  ASSERT_TRUE(encodeField(t, 1, num(10)));
  ASSERT_TRUE(closeTableFile(t));

  ASSERT_TRUE(createTableFile(t, "full", specs));
  ASSERT_TRUE(appendBlankRecords(t, 30, true));
  fs.writeBudget = 3 * t.recordLength + 2;
  ASSERT_TRUE(moveToRecord(t, 10));
  ASSERT_TRUE(encodeField(t, 1, num(10)));
  EXPECT_THROW(flushTable(t), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 24, 1011, "full.dbf", "", 112, false, false});
  // The table still holds the file, which Windows lets no other open read:
  // its length comes through the table's own handle.
  uint64_t length = 0;
  ASSERT_EQ(fileSystem().size(t.file, &length), 0);
  EXPECT_EQ(length, t.headerLength + 3 * t.recordLength + 2);
  resetRunState();
  clearErrors();
  fs.writeBudget = -1;
  ASSERT_TRUE(closeTableFile(t));
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(readBytes("full.dbf"), readBytes("plain.dbf"));
  setFileSystem(nullptr);
}

// Records changed in place wait to be written: in their order they go with
// one write, a record changed again and again with one, and each loads as
// changed without a read meanwhile. A read of their bytes, a write elsewhere
// and the commit write them first; a write that fails is raised there and
// tried again by the close, which leaves every change in the file.
TEST_F(TableFileTest, RecordsChangedInPlaceWaitAndGoTogether) {
  FaultyFileSystem fs;
  setFileSystem(&fs);
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "w", {fieldSpec("a", "N", 6, 0)}));
  ASSERT_TRUE(appendBlankRecords(t, 40));
  ASSERT_TRUE(closeTableFile(t));
  ASSERT_TRUE(openTableFile(t, "w", false, false));
  const int writes = fs.writes;
  for (int64_t k = 1; k <= 40; ++k) {
    ASSERT_TRUE(moveToRecord(t, k));
    ASSERT_TRUE(encodeField(t, 1, num(k)));
  }
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(moveToRecord(t, 1 + i % 2));
    ASSERT_TRUE(encodeField(t, 1, num(100 + i)));
  }
  ASSERT_TRUE(moveToRecord(t, 3));
  EXPECT_EQ(fs.writes, writes);
  fs.readBudget = 0;
  fs.readFailCode = 31;
  const int reads = fs.reads;
  for (int64_t k : {1, 2, 3, 40}) {
    ASSERT_TRUE(moveToRecord(t, k));
    EXPECT_EQ(decodeField(t, 1).number.integer, k == 1 ? 148 : k == 2 ? 149 : k) << k;
  }
  EXPECT_EQ(fs.reads, reads);
  fs.readBudget = -1;
  std::vector<uint8_t> peeked(40 * t.recordLength);
  ASSERT_EQ(peekRecords(t, 1, 40, peeked.data()), 40);
  EXPECT_EQ(fs.writes, writes + 1);
  EXPECT_EQ(std::string(peeked.begin() + 39 * 7 + 1, peeked.begin() + 40 * 7), "    40");

  // Apart: the first waits until the second is written back.
  ASSERT_TRUE(moveToRecord(t, 30));
  ASSERT_TRUE(encodeField(t, 1, num(-30)));
  ASSERT_TRUE(moveToRecord(t, 5));
  ASSERT_TRUE(encodeField(t, 1, num(-5)));
  ASSERT_TRUE(moveToRecord(t, 6));
  EXPECT_EQ(fs.writes, writes + 2);
  fs.writeBudget = 0;
  EXPECT_THROW(flushTable(t), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 24, 1011, "w.dbf", "", 112, false, false});
  resetRunState();
  clearErrors();
  fs.writeBudget = -1;
  ASSERT_TRUE(closeTableFile(t));
  EXPECT_TRUE(errors().empty());
  setFileSystem(nullptr);
  const std::string bytes = readBytes("w.dbf");
  ASSERT_EQ(bytes.size(), t.headerLength + 40 * 7 + 1);
  for (int64_t k = 1; k <= 40; ++k) {
    const int64_t v = k == 1 ? 148 : k == 2 ? 149 : k == 5 || k == 30 ? -k : k;
    const std::string text = std::to_string(v);
    EXPECT_EQ(bytes.substr(t.headerLength + (k - 1) * 7, 7),
              " " + std::string(6 - text.size(), ' ') + text)
        << k;
  }
}

// A record peeked ahead loads from the peeked bytes without a read; a
// record already in the buffer, changed there, stays as it is.
TEST_F(TableFileTest, PeekedRecordsLoadWithoutARead) {
  writeBytes("pk.dbf", threeRecords());
  TableFile t;
  ASSERT_TRUE(openTableFile(t, "pk", false, false));
  std::vector<uint8_t> peeked(3 * t.recordLength);
  ASSERT_EQ(peekRecords(t, 1, 3, peeked.data()), 3);
  FaultyFileSystem fs;
  fs.readBudget = 0;
  fs.readFailCode = 31;
  setFileSystem(&fs);
  for (int64_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(moveToRecord(t, r));
    ASSERT_TRUE(loadPeekedRecord(t, peeked.data() + (r - 1) * t.recordLength));
    EXPECT_TRUE(std::equal(t.record.begin(), t.record.end(),
                           peeked.begin() + (r - 1) * t.recordLength))
        << r;
  }
  EXPECT_EQ(fs.reads, 0);
  ASSERT_TRUE(encodeField(t, 1, text("z")));
  const std::vector<uint8_t> changed = t.record;
  ASSERT_TRUE(loadPeekedRecord(t, peeked.data()));
  EXPECT_EQ(t.record, changed);
  setFileSystem(nullptr);
  ASSERT_TRUE(closeTableFile(t));
}

TEST_F(TableFileTest, ShortReadsWithASystemError) {
  writeBytes("io.dbf", threeRecords());
  struct Case {
    const char* what;
    int64_t budget;  // bytes read before the device fails
    bool atOpen;
    ExpectedError error;
  };
  const Case cases[] = {
      {"header", 10, true, {"DBFNTX", 23, 1010, "io.dbf", "", 31, true, true}},
      {"descriptors", 32 + 40, true, {"DBFNTX", 23, 1010, "io.dbf", "", 31, true, true}},
      {"record", 32 + 64 + 3, false, {"DBFNTX", 23, 1010, "io.dbf", "", 31, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearErrors();
    FaultyFileSystem fs;
    fs.readBudget = c.budget;
    fs.readFailCode = 31;
    setFileSystem(&fs);
    TableFile t;
    if (c.atOpen) {
      EXPECT_FALSE(openTableFile(t, "io", false, true));
      EXPECT_FALSE(t.open);
    } else {
      ASSERT_TRUE(openTableFile(t, "io", false, true));
      EXPECT_THROW(decodeField(t, 1), RunEnding);
      resetRunState();
      closeTableFile(t);
    }
    ASSERT_EQ(errors().size(), 1u);
    expectError(errors()[0], c.error);
    setFileSystem(nullptr);
  }
}

TEST_F(TableFileTest, ReadWindowFollowsTheTablesOwnWrites) {
  // Enough records for several windows; every record changed and read back.
  const int n = 20000;
  TableFile t;
  ASSERT_TRUE(createTableFile(t, "big", {fieldSpec("n", "N", 7, 0)}));
  for (int i = 1; i <= n; ++i) {
    appendBlankRecord(t);
    encodeField(t, 1, num(i));
  }
  ASSERT_TRUE(flushTable(t));
  FaultyFileSystem fs;
  setFileSystem(&fs);
  for (int i = 1; i <= n; ++i) {
    moveToRecord(t, i);
    ASSERT_EQ(decodeField(t, 1).number.integer, i);
  }
  EXPECT_LT(fs.reads, n / 100);   // a block, not a record, per read
  for (int i = n; i >= 1; --i) {  // backwards too
    moveToRecord(t, i);
    ASSERT_EQ(decodeField(t, 1).number.integer, i);
    encodeField(t, 1, num(-i));
  }
  for (int i = 1; i <= n; ++i) {
    moveToRecord(t, i);
    ASSERT_EQ(decodeField(t, 1).number.integer, -i);
  }
  ASSERT_TRUE(compactTable(t));
  ASSERT_TRUE(closeTableFile(t));
  std::string b = readBytes("big.dbf");
  ASSERT_EQ(b.size(), 66u + 8 * n + 1);
  EXPECT_EQ(b.substr(66 + 8 * (n - 1), 8), "  -" + std::to_string(n));
}

}  // namespace
}  // namespace cosimat
