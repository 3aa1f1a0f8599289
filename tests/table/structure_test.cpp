// Structure tables and the copying of records between tables.
#include "table/structure.h"

#include <gtest/gtest.h>

#include "table/work_areas.h"
#include "table_test_support.h"

namespace cosimat {
namespace {

using test::Answer;
using test::answer;
using test::expectError;
using test::FaultyFileSystem;
using test::handDbf;
using test::num;
using test::readBytes;
using test::text;
using test::u16At;
using test::u32At;
using test::writeBytes;

// Fixture for the structure tests. Its helpers write a small DBF file as raw bytes and read
// structure tables back through the work areas. The tests drive the public calls and then check
// the bytes on disk, so they call closeArea before reading a table they have appended to.
class StructureTest : public test::TableTest {
 protected:
  // ID C(8), V1 N(5,0), V2 N(6,2); four records, the third marked deleted.
  void makeMatrix(const std::string& name = "matrix") {
    // A record takes 20 bytes: one for the deletion mark, then 8, 5 and 6 for the fields. V2 of
    // the second record is left blank on purpose, since copying by value and copying bytes treat a
    // blank number differently.
    writeBytes(name + ".dbf",
               handDbf({{"ID", 'C', 8, 0}, {"V1", 'N', 5, 0}, {"V2", 'N', 6, 2}},
                       {" case1       1  1.50", " case2      20      ", "*case3     300 -2.25",
                        " case4    4000 99.99"}));
  }

  // One structure record as stored: the text keeps its padding, so a name comes back ten
  // characters wide.
  struct Row {
    std::string name, type;
    int64_t length, decimals;
  };
  // The records of an open structure table, read through the work areas.
  std::vector<Row> structureRows() {
    // getField reads the current record of the current area, so the structure table must be
    // selected before this is called.
    std::vector<Row> rows;
    forEachRecord([&] {
      rows.push_back({getField("FIELD_NAME").text, getField("FIELD_TYPE").text,
                      getField("FIELD_LEN").number.integer, getField("FIELD_DEC").number.integer});
    });
    return rows;
  }
};

TEST_F(StructureTest, CopyStructureExtendedDescribesTheFields) {
  makeMatrix();
  selectArea(1);
  ASSERT_TRUE(useTable("matrix"));
  // Moving off the first record lets the check on recNo show that the position is kept.
  goTo(int64_t{2});
  ASSERT_TRUE(copyStructureExtended("temp"));
  EXPECT_EQ(currentArea(), 1);
  EXPECT_EQ(recNo().integer, 2);  // the current table is not moved
  EXPECT_EQ(tableInArea(2), nullptr);
  std::string b = readBytes("temp.dbf");
  // FIELD_NAME C(10), FIELD_TYPE C(1), FIELD_LEN N(3,0), FIELD_DEC N(3,0).
  ASSERT_EQ(b.size(), 162u + 3 * 18 + 1);
  // The header length is 32 bytes, plus 32 for each of the four descriptors, plus 2, which gives
  // 162. A record is 1 + 10 + 1 + 3 + 3 = 18 bytes.
  EXPECT_EQ(u16At(b, 8), 162u);
  EXPECT_EQ(u16At(b, 10), 18u);
  EXPECT_EQ(u32At(b, 4), 3u);
  // The explicit length of 11 is needed because the literal contains zero bytes, at which a plain
  // string conversion would stop.
  EXPECT_EQ(b.substr(32, 11), std::string("FIELD_NAME\0", 11));
  EXPECT_EQ(b.substr(64, 11), std::string("FIELD_TYPE\0", 11));
  EXPECT_EQ(b.substr(96, 11), std::string("FIELD_LEN\0\0", 11));
  // The third descriptor starts at 32 + 2 * 32 = 96. Within a descriptor, byte 11 holds the type
  // and byte 16 the length.
  EXPECT_EQ(b[96 + 11], 'N');
  EXPECT_EQ(b[96 + 16], 3);
  EXPECT_EQ(b.substr(162, 54),
            " ID        C  8  0"
            " V1        N  5  0"
            " V2        N  6  2");
  EXPECT_TRUE(errors().empty());
}

// Having no table and having a table with no fields both give a quiet false: no error is recorded
// and no file is created. copyTo differs, as it ends the run when no table is open.
TEST_F(StructureTest, CopyStructureExtendedWithoutATable) {
  selectArea(1);
  EXPECT_FALSE(copyStructureExtended("temp"));
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "nofields", {}, "", true));
  EXPECT_FALSE(copyStructureExtended("temp"));
  EXPECT_FALSE(test::fileExists("temp.dbf"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(StructureTest, LongCharacterFieldRoundTrip) {
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "long", {fieldSpec("text", "C", 300, 0)},
                            "LONG", true));
  ASSERT_TRUE(copyStructureExtended("st"));
  ASSERT_TRUE(useTable("st")) << (errors().empty() ? "" : formatErrorMessage(errors()[0]));
  auto rows = structureRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "TEXT      ");
  // A character length above 255 is split over two columns: 300 = 1 * 256 + 44, so FIELD_LEN holds
  // 44 and FIELD_DEC holds 1. createFrom joins them again and sets the decimals to 0.
  EXPECT_EQ(rows[0].length, 44);
  EXPECT_EQ(rows[0].decimals, 1);
  ASSERT_TRUE(createFrom("back", "st"));  // closes st first
  EXPECT_TRUE(errors().empty());
  TableFile* t = currentTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->fields.size(), 1u);
  EXPECT_EQ(t->fields[0].name, "TEXT");
  EXPECT_EQ(t->fields[0].type, 'C');
  EXPECT_EQ(t->fields[0].length, 300);
  EXPECT_EQ(t->fields[0].decimals, 0);
}

TEST_F(StructureTest, CreateStructureTableThenCreateFrom) {
  selectArea(2);
  ASSERT_TRUE(createStructureTable("temp2"));
  EXPECT_EQ(currentArea(), 2);
  EXPECT_TRUE(eof());
  EXPECT_EQ(lastRec().integer, 0);
  EXPECT_TRUE(selectArea(std::string_view("TEMP2")));
  appendBlank();
  putField("FIELD_NAME", text("word"));
  // FIELD_DEC is left blank in both records and has to count as 0. Otherwise it would add
  // multiples of 256 to the character length.
  putField("FIELD_LEN", num(25));
  putField("FIELD_TYPE", text("c"));
  appendBlank();
  putField("FIELD_NAME", text("varlbl"));
  putField("FIELD_LEN", num(10));
  putField("FIELD_TYPE", text("c"));
  // createFrom closes the table the area held: its records and header first.
  ASSERT_TRUE(createFrom("words", "temp2"));
  EXPECT_EQ(u32At(readBytes("temp2.dbf"), 4), 2u);
  TableFile* t = currentTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->fileName, "words.dbf");
  ASSERT_EQ(t->fields.size(), 2u);
  EXPECT_EQ(t->fields[0].name, "WORD");
  EXPECT_EQ(t->fields[0].length, 25);
  EXPECT_EQ(t->fields[1].name, "VARLBL");
  EXPECT_EQ(t->fields[1].length, 10);
  EXPECT_TRUE(eof());
  EXPECT_TRUE(selectArea(std::string_view("words")));
  EXPECT_EQ(currentArea(), 2);
  std::string b = readBytes("words.dbf");
  // Two fields give a header of 32 + 2 * 32 + 2 = 98 bytes, and the end byte makes 99.
  EXPECT_EQ(b.size(), 99u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(StructureTest, DeletedAndPackedStructureRecordDropsTheField) {
  makeMatrix();
  selectArea(1);
  ASSERT_TRUE(useTable("matrix"));
  ASSERT_TRUE(copyStructureExtended("temp"));
  ASSERT_TRUE(useTable("temp"));
  // The table has just been opened on its first record, so this marks the row that describes ID.
  // pack then removes it, leaving V1 and V2 for createFrom.
  deleteRecord();
  pack();
  ASSERT_TRUE(createFrom("mtrxtmp", "temp"));
  TableFile* t = currentTable();
  ASSERT_EQ(t->fields.size(), 2u);
  EXPECT_EQ(t->fields[0].name, "V1");
  EXPECT_EQ(t->fields[1].name, "V2");
  EXPECT_EQ(t->fields[1].decimals, 2);

  // The cases come over by name; the record marked deleted stays marked.
  ASSERT_TRUE(appendFrom("matrix"));
  EXPECT_EQ(currentArea(), 1);
  EXPECT_EQ(lastRec().integer, 4);
  EXPECT_EQ(recNo().integer, 4);  // on the last record appended
  EXPECT_EQ(tableInArea(2), nullptr);
  closeArea();
  std::string b = readBytes("mtrxtmp.dbf");
  ASSERT_EQ(b.size(), 98u + 4 * 12 + 1);
  // The layouts differ, so numbers are converted rather than copied as bytes: the blank V2 of the
  // second record arrives as 0.00. A record is now 1 + 5 + 6 = 12 bytes.
  EXPECT_EQ(b.substr(98, 48),
            "     1  1.50"
            "    20  0.00"
            "*  300 -2.25"
            "  4000 99.99");
  EXPECT_TRUE(errors().empty());
}

// Bad rows are refused in two ways. A wrong type or length ends the run with one recorded error,
// while an empty name makes createFrom return false with no error. The third case puts a valid row
// first, to show that a later bad row still prevents the file.
TEST_F(StructureTest, CreateFromRefusals) {
  struct Case {
    const char* what;
    std::vector<FieldSpec> rows;  // name, type, length, decimals of each record
    bool argumentError;
  };
  const Case cases[] = {
      {"unknown type", {fieldSpec("a", "x", 3, 0)}, true},
      {"numeric longer than 255", {fieldSpec("a", "N", 256, 0)}, true},
      {"empty name", {fieldSpec("a", "C", 3, 0), fieldSpec("", "C", 3, 0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors().clear();
    selectArea(1);
    ASSERT_TRUE(createStructureTable("st"));
    for (const FieldSpec& r : c.rows) {
      appendBlank();
      putField("FIELD_NAME", r.name);
      putField("FIELD_TYPE", r.type);
      putField("FIELD_LEN", r.length);
      putField("FIELD_DEC", r.decimals);
    }
    if (c.argumentError) {
      EXPECT_THROW(createFrom("made", "st"), RunEnding);
      ASSERT_EQ(errors().size(), 1u);
      expectError(errors()[0], {"DBCMD", 1, 1014, "", "CREATE FROM", 0, false, false});
      resetRunState();
    } else {
      EXPECT_FALSE(createFrom("made", "st"));
      EXPECT_TRUE(errors().empty());
    }
    // The area is left empty after a refusal, because the structure table it held was closed
    // before the new one was attempted.
    EXPECT_EQ(currentTable(), nullptr);
    EXPECT_FALSE(test::fileExists("made.dbf"));
  }
}

// Having no rows is not a refusal: createFrom succeeds and the resulting table has no fields.
TEST_F(StructureTest, CreateFromAStructureTableWithoutRecords) {
  selectArea(1);
  ASSERT_TRUE(createStructureTable("st"));
  ASSERT_TRUE(createFrom("made", "st"));
  EXPECT_EQ(fieldCount().integer, 0);
}

TEST_F(StructureTest, CreateFromATableThatLacksAStructureField) {
  writeBytes("half.dbf", handDbf({{"FIELD_NAME", 'C', 10, 0}, {"FIELD_TYPE", 'C', 1, 0}},
                                 {" A         C"}));
  selectArea(1);
  EXPECT_THROW(createFrom("made", "half"), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  // FIELD_DEC is absent too, but the run ends at FIELD_LEN, so a single error is recorded.
  expectError(errors()[0], {"BASE", 14, 1003, "", "FIELD_LEN", 0, true, false});
}

TEST_F(StructureTest, AppendFromByValueDropsFieldsAndReportsWidth) {
  writeBytes("src.dbf", handDbf({{"ID", 'C', 3, 0}, {"V1", 'N', 8, 0}, {"V2", 'N', 6, 2}},
                                {" id1       1  1.25", "*id2 1000000 -3.50"}));
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "dst",
                            {fieldSpec("v2", "N", 5, 1), fieldSpec("v1", "N", 6, 0),
                             fieldSpec("extra", "C", 2, 0)},
                            "DST", true));
  ASSERT_TRUE(appendFrom("src"));  // after Default the transfer goes on
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 34, 1021, "", "V1", 0, false, true});
  closeArea();
  std::string b = readBytes("dst.dbf");
  ASSERT_EQ(b.size(), 130u + 2 * 14 + 1);
  // Fields are matched by name, whatever their order. ID has no counterpart and is dropped, and
  // EXTRA stays blank. 1.25 is rounded to 1.3 for one decimal. 1000000 needs seven places but V1
  // has six, so it is stored as asterisks and reported, while the rest of that record is still
  // written.
  EXPECT_EQ(b.substr(130, 28),
            "   1.3     1  "
            "* -3.5******  ");
}

TEST_F(StructureTest, AppendFromWithNothingInCommon) {
  writeBytes("src.dbf", handDbf({{"A", 'C', 1, 0}}, {" x"}));
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "dst", {fieldSpec("b", "C", 1, 0)}, "DST",
                            true));
  EXPECT_FALSE(appendFrom("src"));
  EXPECT_EQ(lastRec().integer, 0);
  EXPECT_EQ(currentArea(), 1);
  EXPECT_EQ(tableInArea(2), nullptr);
  EXPECT_TRUE(errors().empty());
}

TEST_F(StructureTest, AppendFromErrors) {
  selectArea(1);
  EXPECT_THROW(appendFrom("src"), RunEnding);
  // The run state must be reset after a RunEnding before the next call. The recorded errors
  // survive the reset, which is why two are counted below.
  resetRunState();
  EXPECT_THROW(copyTo("dst"), RunEnding);
  resetRunState();
  ASSERT_EQ(errors().size(), 2u);
  expectError(errors()[0], {"DBCMD", 35, 2001, "", "APPEND FROM", 0, false, false});
  expectError(errors()[1], {"DBCMD", 35, 2001, "", "COPY TO", 0, false, false});
  EXPECT_FALSE(test::fileExists("dst.dbf"));

  errors().clear();
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "dst", {fieldSpec("b", "C", 1, 0)}, "DST",
                            true));
  // A source that cannot be opened records an error and returns false without ending the run,
  // unlike the missing current table above.
  EXPECT_FALSE(appendFrom("missing"));
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 21, 1001, "missing.dbf", "", 2, true, true});
  EXPECT_EQ(currentArea(), 1);
  EXPECT_EQ(lastRec().integer, 0);
}

TEST_F(StructureTest, AppendFromReadsASharedSourceThatIsOpenReadOnlyElsewhere) {
  makeMatrix("src");
  const std::string before = readBytes("src.dbf");
  TableFile reader;
  ASSERT_TRUE(openTableFile(reader, "src", true, true));
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "dst",
                            {fieldSpec("ID", "C", 8, 0), fieldSpec("V1", "N", 5, 0),
                             fieldSpec("V2", "N", 6, 2)},
                            "DST", true));
  ASSERT_TRUE(appendFrom("src"));  // all fields match: byte copying
  closeArea();
  closeTableFile(reader);
  std::string b = readBytes("dst.dbf");
  // The header is 130 bytes and the four records take 4 * 20 = 80. Equal bytes mean that the blank
  // V2 and the deletion mark came over unchanged.
  EXPECT_EQ(b.substr(130, 80), before.substr(130, 80));
  EXPECT_EQ(readBytes("src.dbf"), before);
}

TEST_F(StructureTest, CopyToCopiesRecordsByteForByte) {
  makeMatrix();
  std::string before = readBytes("matrix.dbf");
  selectArea(1);
  ASSERT_TRUE(useTable("matrix"));
  ASSERT_TRUE(copyTo("matrix2"));
  EXPECT_EQ(currentArea(), 1);
  EXPECT_TRUE(eof());
  // Copying reads the source to its end, so the position is one past the fourth record.
  EXPECT_EQ(recNo().integer, 5);
  EXPECT_EQ(tableInArea(2), nullptr);
  std::string b = readBytes("matrix2.dbf");
  ASSERT_EQ(b.size(), before.size());
  // Bytes 0 to 3 are left out of this comparison. Bytes 4 to 11, the record count and the two
  // lengths, must match the source, while bytes 12 to 31 must be zero in the copy.
  EXPECT_EQ(b.substr(4, 28), before.substr(4, 28).replace(8, 20, std::string(20, '\0')));
  EXPECT_EQ(b.substr(32), before.substr(32));
  EXPECT_EQ(b[1], 124);
  closeArea();
  EXPECT_EQ(readBytes("matrix.dbf"), before);
  EXPECT_TRUE(errors().empty());
}

TEST_F(StructureTest, CopyToOfATableWithoutFieldsCreatesNothing) {
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "nofields", {}, "", true));
  EXPECT_FALSE(copyTo("out"));
  EXPECT_FALSE(test::fileExists("out.dbf"));
  EXPECT_TRUE(errors().empty());
}

TEST_F(StructureTest, CopyToWhenTheTargetCannotBeCreated) {
  makeMatrix();
  selectArea(1);
  ASSERT_TRUE(useTable("matrix"));
  EXPECT_FALSE(copyTo("nodir/out"));
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 20, 1004, "nodir/out.dbf", "", 3, true, true});
  EXPECT_EQ(currentArea(), 1);
  EXPECT_EQ(tableInArea(2), nullptr);
}

TEST_F(StructureTest, QuitDuringCopyToClosesTheBorrowedTarget) {
  makeMatrix();
  selectArea(1);
  ASSERT_TRUE(useTable("matrix"));
  FaultyFileSystem fs;
  // The write limit applies to the target alone.
  fs.failOnlyFor = "out.dbf";
  setFileSystem(&fs);
  // Creation writes the end byte, the header and 32 * 3 + 3 descriptor bytes;
  // then there is room for two records of 20 bytes.
  fs.writeBudget = 1 + 32 + 99 + 2 * 20;
  // The budget is 132 + 40 = 172 bytes, so writing the third record fails. Even though the run
  // ends by exception, copyTo has to release the area it used and select area 1 again.
  EXPECT_THROW(copyTo("out"), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].genCode, GenCode::kWriteError);
  EXPECT_EQ(currentArea(), 1);
  EXPECT_EQ(tableInArea(2), nullptr);
  // This must come before the target is opened again, and before the local fs goes out of scope.
  setFileSystem(nullptr);
  resetRunState();
  // The target's file was closed: it can be opened again.
  TableFile t;
  // Opened neither shared nor read-only, unlike the reader in the shared-source test, so a handle
  // left open on the file would get in the way.
  EXPECT_TRUE(openTableFile(t, "out", false, false));
  EXPECT_EQ(t.recordCount, 2);
  closeTableFile(t);
}

}  // namespace
}  // namespace cosimat
