// Work areas: selection, opening by name with aliases, navigation, field
// access by name, appending, deleting and packing, record loops, and the
// command-level errors.
#include "table/work_areas.h"

#include <gtest/gtest.h>

#include "table/structure.h"
#include "table_test_support.h"

namespace cosimat {
namespace {

using test::Answer;
using test::answer;
using test::ExpectedError;
using test::expectError;
using test::FaultyFileSystem;
using test::handDbf;
using test::num;
using test::readBytes;
using test::text;
using test::u32At;
using test::writeBytes;

// Adds a ready-made three-record table to the scratch folder and handler of TableTest. The
// handler's standing answers decide how a failure looks here: an error that allows a default makes
// the call return false, while one that does not is answered with Quit and surfaces as RunEnding.
// A test that goes on after such a throw therefore calls resetRunState() first; the recorded
// errors survive that call.
class WorkAreaTest : public test::TableTest {
 protected:
  // ID C(3), V N(6,0) with the values 10, 20, 30.
  void makeThree(const std::string& name = "three") {
    // Each record is 10 bytes: the deletion flag, three bytes of ID and six of V, so the first
    // reads as blank, "  a", "    10". The byte offsets in the tests below rest on this layout:
    // data starts at 98 and record n at 98 + (n - 1) * 10.
    writeBytes(name + ".dbf", handDbf({{"ID", 'C', 3, 0}, {"V", 'N', 6, 0}},
                                      {"   a    10", "   b    20", "   c    30"}));
  }
  // Follows the current area, so its answer changes with selectArea even inside a record loop.
  static int64_t rec() { return recNo().integer; }
};

// Checks how one text is read as a number, a letter or an alias. With area 1 taken and area 3 left
// empty by the refused open, the lowest free area is 2, which is the answer for "m", "0" and
// numbers above 65534.
TEST_F(WorkAreaTest, SelectAreaByText) {
  makeThree();
  selectArea(1);
  ASSERT_TRUE(useTable("three"));
  selectArea(3);
  ASSERT_TRUE(useTable("three") == false);  // held by area 1: in use
  errors().clear();
  // Leading digits win over what follows, so "12x" gives 12, and blanks around the text do not
  // count. A letter such as K stands for its place in the alphabet, 11, in either case.
  const std::pair<const char*, int> cases[] = {
      {"1", 1},    {"2", 2},     {"  12", 12}, {"12x", 12}, {"b", 2},
      {"K", 11},   {"k  ", 11},  {"m", 2},     {"M", 2},    {"0", 2},
      {"65535", 2}, {"99999999999999", 2}, {"65534", 65534}, {"three", 1}, {"Three  ", 1},
  };
  for (auto [textArea, expected] : cases) {
    // Starting from area 5, which no case expects, shows that each call really moved and that 2 is
    // not just the area left by the case before.
    selectArea(5);
    EXPECT_TRUE(selectArea(std::string_view(textArea))) << textArea;
    EXPECT_EQ(currentArea(), expected) << textArea;
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(WorkAreaTest, UnknownAliasIsAnErrorAndKeepsTheArea) {
  selectArea(4);
  EXPECT_THROW(selectArea(std::string_view("nosuch")), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"BASE", 15, 1002, "", "nosuch", 0, true, false});
  EXPECT_EQ(currentArea(), 4);
  resetRunState();

  // Retry looks again: here the table appears in the meantime.
  makeThree("late");
  // Takes the place of the recording handler, so it has to log the error itself. It opens the
  // table in area 7 and goes back to the area it found, so that only the repeated alias search can
  // make 7 current.
  struct OpenOnRetry {
    static Value handler(Error& e) {
      test::errorLog().errors.push_back(e);
      int before = currentArea();
      selectArea(7);
      useTable("late");
      selectArea(before);
      return logicalValue(true);
    }
  };
  errors().clear();
  setErrorHandler(OpenOnRetry::handler);
  EXPECT_TRUE(selectArea(std::string_view("LATE")));
  EXPECT_EQ(currentArea(), 7);
  // One error means that the second search found the alias and did not raise again.
  EXPECT_EQ(errors().size(), 1u);
}

// An area without a table reports record 0, unlike an open table with no records, which stands on
// record 1. Both are at the end of the file.
TEST_F(WorkAreaTest, EmptyAreaAnswersWithoutRaising) {
  selectArea(std::string_view("2"));
  EXPECT_EQ(rec(), 0);
  EXPECT_EQ(recNo().width, 10);
  EXPECT_TRUE(eof());
  EXPECT_EQ(lastRec().integer, 0);
  EXPECT_EQ(fieldCount().integer, 0);
  EXPECT_EQ(fieldName(1), "");
  EXPECT_TRUE(errors().empty());
}

TEST_F(WorkAreaTest, OperationsThatNeedATableRaiseNoTable) {
  // The text is the operation that the error must carry. Both overloads of goTo report GOTO, and
  // the check for a table comes before any use of the argument or the action.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"APPEND BLANK", [] { appendBlank(); }}, {"DELETE", [] { deleteRecord(); }},
      {"PACK", [] { pack(); }},                {"GO TOP", [] { goTop(); }},
      {"GO BOTTOM", [] { goBottom(); }},       {"GOTO", [] { goTo(int64_t{1}); }},
      {"GOTO", [] { goTo(num(1)); }},          {"SKIP", [] { skip(1); }},
      {"DBEVAL", [] { forEachRecord([] {}); }},
  };
  for (const auto& [operation, call] : cases) {
    SCOPED_TRACE(operation);
    errors().clear();
    selectArea(2);
    EXPECT_THROW(call(), RunEnding);
    ASSERT_EQ(errors().size(), 1u);
    expectError(errors()[0], {"DBCMD", 35, 2001, "", operation, 0, false, false});
    resetRunState();
  }
}

TEST_F(WorkAreaTest, UseTableOpensExclusiveWithAliasOnRecordOne) {
  makeThree("matrix");
  makeThree("other");
  selectArea(1);
  ASSERT_TRUE(useTable("matrix"));
  EXPECT_EQ(rec(), 1);
  EXPECT_FALSE(eof());
  EXPECT_EQ(currentTable()->fileName, "matrix.dbf");
  EXPECT_FALSE(currentTable()->shared);
  // Exclusive: another open of the file is refused as in use.
  TableFile second;
  EXPECT_FALSE(openTableFile(second, "matrix", true, true));
  // The refusal allows a default, so the handler's answer turns it into a false return and the
  // test can go on without resetRunState().
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].osCode, 32);
  selectArea(3);
  // The alias comes from the file name and is found in any case. This also brings area 1 back, so
  // the next useTable replaces matrix and not the empty area 3.
  EXPECT_TRUE(selectArea(std::string_view("MATRIX")));
  EXPECT_EQ(currentArea(), 1);
  // Another table in the same area closes the first.
  ASSERT_TRUE(useTable("other"));
  EXPECT_TRUE(openTableFile(second, "matrix", false, true));
  closeTableFile(second);
  errors().clear();
  selectArea(2);
  // Closing the table gave up its alias as well, so the name no longer leads to an area.
  EXPECT_THROW(selectArea(std::string_view("matrix")), RunEnding);
  resetRunState();
}

// The old table is closed before the new one is opened, so a failed open does not bring temp back:
// the area stays current but holds nothing.
TEST_F(WorkAreaTest, MissingTableLeavesTheAreaEmpty) {
  makeThree("temp");
  selectArea(1);
  ASSERT_TRUE(useTable("temp"));
  EXPECT_FALSE(useTable("matrix"));
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 21, 1001, "matrix.dbf", "", 2, true, true});
  EXPECT_EQ(currentTable(), nullptr);
  EXPECT_EQ(currentArea(), 1);
  EXPECT_TRUE(eof());
}

TEST_F(WorkAreaTest, OpenWithoutANameIsAnArgumentError) {
  EXPECT_THROW(useTable(""), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBCMD", 1, 1005, "", "USE", 0, false, false});
}

// An alias is refused either for its form (1010: a leading digit, a hyphen) or because it cannot
// be told apart (1011: a single letter that selectArea reads as an area, or an alias already in
// use). The error names the alias in upper case without trailing blanks.
TEST_F(WorkAreaTest, AliasErrors) {
  makeThree("1abc");
  makeThree("b");
  makeThree("dup");
  makeThree("dup2");
  struct Case {
    const char* name;
    std::optional<std::string> alias;
    ExpectedError error;
  };
  const Case cases[] = {
      {"1abc", std::nullopt, {"DBCMD", 17, 1010, "", "1ABC", 0, false, true}},
      {"dup2", std::string("a-b"), {"DBCMD", 17, 1010, "", "A-B", 0, false, true}},
      {"b", std::nullopt, {"DBCMD", 18, 1011, "", "B", 0, false, true}},
      {"dup2", std::string("m "), {"DBCMD", 18, 1011, "", "M", 0, false, true}},
      {"dup2", std::string("dup"), {"DBCMD", 18, 1011, "", "DUP", 0, false, true}},
  };
  selectArea(1);
  ASSERT_TRUE(useTable("dup"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors().clear();
    // Area 2 is empty on each round, so a null currentTable() below shows that the refused table
    // was not left in it.
    selectArea(2);
    EXPECT_FALSE(openTableIn(AreaChoice::kCurrent, c.name, c.alias, false, false));
    ASSERT_EQ(errors().size(), 1u);
    expectError(errors()[0], c.error);
    EXPECT_EQ(currentTable(), nullptr);
    EXPECT_EQ(currentArea(), 2);
    // The failed open closed its file again.
    TableFile probe;
    EXPECT_TRUE(openTableFile(probe, c.name, false, true));
    closeTableFile(probe);
  }
  errors().clear();
  EXPECT_TRUE(openTableIn(AreaChoice::kCurrent, "dup2", std::string("_x9 "), false, false));
  // Passing std::string() is not the same as passing std::nullopt: file b was refused above when
  // its alias came from the file name, but opens here. Areas 1 and 2 hold dup and dup2, so the
  // first free one is 3.
  EXPECT_TRUE(openTableIn(AreaChoice::kFirstFree, "b", std::string(), false, false));
  EXPECT_EQ(currentArea(), 3);
  selectArea(5);
  EXPECT_TRUE(selectArea(std::string_view("_X9")));
  EXPECT_EQ(currentArea(), 2);
  EXPECT_TRUE(errors().empty());
}

TEST_F(WorkAreaTest, NavigationOnThreeRecords) {
  makeThree();
  ASSERT_TRUE(useTable("three"));
  struct Step {
    const char* what;
    std::function<void()> move;
    int64_t recNo;
    bool eof;
    bool bof;
  };
  // The steps form one walk, each starting where the one before ended, so their order matters. A
  // goTo outside 1 to 3 lands on 4 with both flags set, even goTo 4 itself, while a skip past the
  // end sets only eof. Skipping back beyond the top stops on record 1 and sets bof. A fraction is
  // cut, so 2.9 goes to 2. The last two steps guard the position sum: 1 + INT64_MAX does not fit
  // in an int64_t.
  const Step steps[] = {
      {"goTo 3", [] { goTo(int64_t{3}); }, 3, false, false},
      {"skip past the end", [] { skip(1); }, 4, true, false},
      {"skip at the end", [] { skip(1); }, 4, true, false},
      {"goTo 0", [] { goTo(int64_t{0}); }, 4, true, true},
      {"goTo 7", [] { goTo(num(7)); }, 4, true, true},
      {"goTo -2", [] { goTo(num(-2)); }, 4, true, true},
      {"goTo 2.9", [] { goTo(test::real(2.9)); }, 2, false, false},
      {"goBottom", [] { goBottom(); }, 3, false, false},
      {"skip 0 keeps flags", [] { skip(0); }, 3, false, false},
      {"skip -1", [] { skip(-1); }, 2, false, false},
      {"skip -5 to the top", [] { skip(-5); }, 1, false, true},
      {"skip 0 keeps bof", [] { skip(0); }, 1, false, true},
      {"skip 2", [] { skip(2); }, 3, false, false},
      {"goTo 4 (the end)", [] { goTo(int64_t{4}); }, 4, true, true},
      {"skip -1 from the end", [] { skip(-1); }, 3, false, false},
      {"goTop", [] { goTop(); }, 1, false, false},
      {"skip huge", [] { skip(INT64_MAX); }, 4, true, false},
      {"skip -huge", [] { skip(INT64_MIN); }, 1, false, true},
  };
  for (const Step& s : steps) {
    s.move();
    EXPECT_EQ(rec(), s.recNo) << s.what;
    EXPECT_EQ(eof(), s.eof) << s.what;
    EXPECT_EQ(currentTable()->atBof, s.bof) << s.what;
  }
  goTo(int64_t{2});
  EXPECT_EQ(getField("v").number.integer, 20);
  EXPECT_TRUE(errors().empty());
}

TEST_F(WorkAreaTest, GoToArgumentErrors) {
  makeThree();
  ASSERT_TRUE(useTable("three"));
  goTo(int64_t{2});
  EXPECT_THROW(goTo(Value()), RunEnding);
  resetRunState();
  EXPECT_THROW(goTo(text("2")), RunEnding);
  resetRunState();
  // A missing value and a value of the wrong type are told apart: the first is a command error,
  // the second comes from the table driver. Neither moves off record 2.
  ASSERT_EQ(errors().size(), 2u);
  expectError(errors()[0], {"DBCMD", 1, 1003, "", "GOTO", 0, false, false});
  expectError(errors()[1], {"DBFNTX", 33, 1020, "", "", 0, false, false});
  EXPECT_EQ(rec(), 2);
}

TEST_F(WorkAreaTest, EmptyTable) {
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "empty", {fieldSpec("n", "N", 6, 0)}, "EMPTY",
                            true));
  // With no records, the end position is lastRec + 1 = 1, so both moves land there with both flags
  // set.
  for (auto move : {goTop, goBottom}) {
    move();
    EXPECT_EQ(rec(), 1);
    EXPECT_TRUE(eof());
    EXPECT_TRUE(currentTable()->atBof);
  }
  skip(-1);
  EXPECT_TRUE(eof());
  // Reading at the end position gives a blank of the field's own type and width, here an integer 0
  // of width 6, and not an error.
  Value v = getField("N");
  EXPECT_TRUE(v.number.isInteger());
  EXPECT_EQ(v.number.integer, 0);
  EXPECT_EQ(v.number.width, 6);
  putField("n", num(5));  // the phantom record stores nothing
  EXPECT_TRUE(errors().empty());
}

TEST_F(WorkAreaTest, AppendBlankWaitsForTheClose) {
  makeThree();
  const std::string before = readBytes("three.dbf");
  ASSERT_TRUE(useTable("three"));
  ASSERT_TRUE(appendBlank());
  EXPECT_EQ(rec(), 4);
  EXPECT_EQ(lastRec().integer, 4);
  EXPECT_FALSE(eof());
  EXPECT_FALSE(currentTable()->deletedMark);
  putField("ID", text("d"));
  // The record count has already grown in memory, but the file on disk keeps its old bytes until
  // the close.
  EXPECT_EQ(readBytes("three.dbf"), before);
  goTop();  // written back, to wait for its neighbours
  EXPECT_EQ(readBytes("three.dbf"), before);
  closeArea();
  std::string b = readBytes("three.dbf");
  // Record 4 starts at 98 + 3 * 10 = 128: a blank deletion flag, "d" padded to three bytes and six
  // blanks for V, which was never filled. The size is the header, four records of 10 bytes and the
  // end mark.
  EXPECT_EQ(b.substr(98 + 30, 10), " d        ");
  EXPECT_EQ(b.size(), 98u + 41);
  EXPECT_EQ(u32At(b, 4), 4u);
  EXPECT_EQ(b.back(), '\x1A');
}

// useTableAgain leaves the area as useTable of the same table does, on
// record 1 with the change before written back, but writes and commits
// nothing:
// blanks appended deferred stay unwritten until filled, and the closed file
// is the one useTable leaves. Another name takes useTable itself.
TEST_F(WorkAreaTest, UseTableAgainWritesAndCommitsNothing) {
  FaultyFileSystem fs;
  setFileSystem(&fs);
  // Both rounds make the same changes and differ only in how the table is opened again, so the
  // files can be compared byte for byte at the end.
  for (const char* name : {"reopened", "again"}) {
    makeThree(name);
    selectArea(1);
    ASSERT_TRUE(useTable(name));
    ASSERT_TRUE(appendBlanks(4, true));
    putField("ID", text("g"));  // record 7, pending
    const int64_t before = fs.written;
    if (std::string(name) == "again") {
      ASSERT_TRUE(useTableAgain(name));
      // Record 7 waits to be written with the deferred blanks before it.
      EXPECT_EQ(fs.written - before, 0);
      EXPECT_EQ(fs.commits, 0);
    } else {
      ASSERT_TRUE(useTable(name));
    }
    EXPECT_EQ(rec(), 1);
    EXPECT_EQ(lastRec().integer, 7);
    EXPECT_EQ(getField("V").number.integer, 10);
    EXPECT_TRUE(selectArea(std::string_view(defaultAlias(name))));
    // Records 5 and 4 are filled in falling order, so the deferred blanks must reach their right
    // places whatever the order, and record 6, never filled, must still be written as a blank.
    goTo(5);
    EXPECT_EQ(getField("ID").text, "   ");
    putField("ID", text("e"));
    goTo(4);
    putField("ID", text("d"));
    closeArea();
    // Commits counted in the first round, which uses useTable, must not show up in the zero check
    // of the second.
    fs.commits = 0;
  }
  EXPECT_EQ(readBytes("again.dbf"), readBytes("reopened.dbf"));

  makeThree("other");
  ASSERT_TRUE(useTable("again"));
  ASSERT_TRUE(useTableAgain("other"));
  EXPECT_EQ(currentTable()->fileName, "other.dbf");
  // The table is still open and fs ends with this function, before TearDown closes the tables. The
  // handles came from the platform's file system, so it can close them.
  setFileSystem(nullptr);
}

TEST_F(WorkAreaTest, DeleteAndPack) {
  makeThree();
  ASSERT_TRUE(useTable("three"));
  deleteRecord();
  EXPECT_TRUE(currentTable()->deletedMark);
  EXPECT_EQ(lastRec().integer, 3);
  EXPECT_EQ(rec(), 1);
  // Deleting only marks the record, so the count stayed 3. Packing drops it and moves the others
  // up: b becomes record 1 and c record 2.
  pack();
  EXPECT_EQ(rec(), 1);
  EXPECT_EQ(lastRec().integer, 2);
  EXPECT_EQ(getField("ID").text, "  b");
  skip(1);
  EXPECT_EQ(getField("ID").text, "  c");
  // After the pack, 3 is the end position, one past the two records left.
  goTo(int64_t{3});
  deleteRecord();  // at the end of the table: nothing
  EXPECT_EQ(currentTable()->recordChanged, false);
  closeArea();
  std::string b = readBytes("three.dbf");
  EXPECT_EQ(b.size(), 98u + 20 + 1);
  EXPECT_EQ(u32At(b, 4), 2u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(WorkAreaTest, FieldsByName) {
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "names",
                            {fieldSpec("field_len", "N", 3, 0), fieldSpec("word", "c", 5, 0)},
                            "NAMES", true));
  // Field numbers start at 1. Numbers outside the range give an empty name and an unknown name
  // gives index 0, without an error; only reading or writing such a field raises one.
  EXPECT_EQ(fieldCount().integer, 2);
  EXPECT_EQ(fieldName(0), "");
  EXPECT_EQ(fieldName(1), "FIELD_LEN");
  EXPECT_EQ(fieldName(2), "WORD");
  EXPECT_EQ(fieldName(3), "");
  EXPECT_EQ(fieldIndex(" word "), 2);
  EXPECT_EQ(fieldIndex("nosuch"), 0);
  appendBlank();
  putField("field_len", num(25));
  putField(" Word", text("abc"));
  EXPECT_EQ(getField("FIELD_LEN").number.integer, 25);
  EXPECT_EQ(getField("word").text, "abc  ");
  putFieldAt(1, num(7));
  EXPECT_EQ(getField("field_len").number.integer, 7);
  EXPECT_TRUE(errors().empty());

  EXPECT_THROW(getField("nosuch"), RunEnding);
  resetRunState();
  EXPECT_THROW(putField("nosuch", num(1)), RunEnding);
  resetRunState();
  EXPECT_THROW(putFieldAt(3, num(1)), RunEnding);
  resetRunState();
  selectArea(2);
  // Without a table, a field access reports the unknown name, not the missing table that the
  // commands report.
  EXPECT_THROW(getField("word"), RunEnding);
  resetRunState();
  ASSERT_EQ(errors().size(), 4u);
  expectError(errors()[0], {"BASE", 14, 1003, "", "nosuch", 0, true, false});
  expectError(errors()[1], {"BASE", 14, 1003, "", "nosuch", 0, true, false});
  expectError(errors()[2], {"BASE", 14, 1003, "", "3", 0, true, false});
  expectError(errors()[3], {"BASE", 14, 1003, "", "word", 0, true, false});
}

TEST_F(WorkAreaTest, ForEachRecord) {
  makeThree();
  ASSERT_TRUE(useTable("three"));
  std::vector<int64_t> seen;
  // The second function is a filter and not a stop: record 3 fails 3 < 3 and is passed over, yet
  // the loop still runs on to the end position 4.
  EXPECT_TRUE(forEachRecord([&] { seen.push_back(rec()); },
                            [] { return compare(recNo(), lastRec()) < 0; }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(rec(), 4);
  EXPECT_TRUE(eof());

  // The table's area is current around each call; the action may use
  // another area and the loop goes back.
  makeThree("side");
  selectArea(2);
  ASSERT_TRUE(useTable("side"));
  selectArea(1);
  int64_t sum = 0;
  // The loop has to return to area 1 before it moves on, since the action leaves area 2 current.
  // Only area 1 advances, giving 10 + 20 + 30 = 60, while side stays on its record 1.
  EXPECT_TRUE(forEachRecord([&] {
    EXPECT_EQ(currentArea(), 1);
    sum += getField("V").number.integer;
    selectArea(2);
    putField("V", num(rec()));
  }));
  EXPECT_EQ(sum, 60);
  EXPECT_EQ(currentArea(), 1);

  // Changes made in the action are written as the loop moves on.
  EXPECT_TRUE(forEachRecord([] { putField("V", num(rec() * 100)); }));
  goTo(int64_t{3});
  EXPECT_EQ(getField("V").number.integer, 300);

  // Deleted records are visited.
  goTo(int64_t{2});
  deleteRecord();
  int count = 0;
  forEachRecord([&] { ++count; });
  EXPECT_EQ(count, 3);

  // An action that closes the table ends the loop, which fails.
  count = 0;
  // The loop must notice after the action that its table is gone. It returns false without raising
  // an error.
  EXPECT_FALSE(forEachRecord([&] {
    ++count;
    closeArea();
  }));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(errors().empty());
}

// The action leaves area 4 current and then ends the run. The loop must put area 1 back while the
// exception passes through, and must not call the action again.
TEST_F(WorkAreaTest, ForEachRecordStopsWhenTheRunEnds) {
  makeThree();
  ASSERT_TRUE(useTable("three"));
  selectArea(1);
  int calls = 0;
  EXPECT_THROW(forEachRecord([&] {
                 ++calls;
                 selectArea(4);
                 putField("V", num(1));  // no table in area 4: Quit
               }),
               RunEnding);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(currentArea(), 1);
}

TEST_F(WorkAreaTest, EraseFile) {
  writeBytes("gone.dbf", "x");
  EXPECT_EQ(eraseFile("gone.dbf"), 0);
  EXPECT_FALSE(test::fileExists("gone.dbf"));
  EXPECT_EQ(eraseFile("gone.dbf"), -1);
  writeBytes("plain", "x");
  EXPECT_EQ(eraseFile("plain.dbf"), -1);  // no extension is added
  EXPECT_EQ(eraseFile("*"), -1);          // no pattern is expanded
  EXPECT_TRUE(test::fileExists("plain"));
  EXPECT_EQ(eraseFile(""), -1);
  EXPECT_TRUE(errors().empty());
}

// The areas are filled out of order, with area 1 left empty, so ending on area 1 cannot come from
// the last table closed. The appended blank reaches the file only through this close.
TEST_F(WorkAreaTest, CloseAllMakesAreaOneCurrent) {
  makeThree("a1");
  makeThree("a2");
  selectArea(3);
  ASSERT_TRUE(useTable("a1"));
  selectArea(2);
  ASSERT_TRUE(useTable("a2"));
  appendBlank();
  closeAll();
  EXPECT_EQ(currentArea(), 1);
  EXPECT_EQ(tableInArea(2), nullptr);
  EXPECT_EQ(tableInArea(3), nullptr);
  EXPECT_EQ(u32At(readBytes("a2.dbf"), 4), 4u);
  ASSERT_TRUE(useTable("a1"));
  EXPECT_EQ(tableInArea(1)->fileName, "a1.dbf");
}

TEST_F(WorkAreaTest, CloseAllGoesOnAfterAFailedClose) {
  makeThree("first");
  makeThree("second");
  FaultyFileSystem fs;
  // Has to be set before the table is opened, because the file system picks out the handles to
  // fail by name at that moment.
  fs.failOnlyFor = "first.dbf";
  setFileSystem(&fs);
  selectArea(1);
  ASSERT_TRUE(useTable("first"));
  appendBlank();
  selectArea(2);
  ASSERT_TRUE(useTable("second"));
  appendBlank();
  putField("ID", text("new"));
  fs.writeBudget = 0;  // the disk is full for first.dbf
  // The blank in first.dbf is still unwritten, so its failure comes up during the close. The
  // exception must leave closeAll only after area 2 has been written and closed too.
  EXPECT_THROW(closeAll(), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].genCode, GenCode::kWriteError);
  EXPECT_EQ(errors()[0].filename, "first.dbf");
  EXPECT_EQ(tableInArea(1), nullptr);
  EXPECT_EQ(tableInArea(2), nullptr);
  std::string b = readBytes("second.dbf");
  EXPECT_EQ(u32At(b, 4), 4u);
  EXPECT_EQ(b.substr(98 + 30, 4), " new");
  // Both files are closed: they open again.
  setFileSystem(nullptr);
  resetRunState();
  ASSERT_TRUE(useTable("first"));
  // The appended blank never reached the disk, so the file still counts its three original
  // records.
  EXPECT_EQ(lastRec().integer, 3);
}

TEST_F(WorkAreaTest, QuitOnAWidthErrorStillWritesTheAsterisks) {
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "wide", {fieldSpec("n", "N", 6, 0)}, "WIDE",
                            true));
  appendBlank();
  // This error allows a default, which the handler would otherwise give; the queued answer makes
  // it quit instead.
  answer(Answer::kQuit);
  EXPECT_THROW(putField("N", num(1234567)), RunEnding);
  ASSERT_EQ(errors().size(), 1u);
  expectError(errors()[0], {"DBFNTX", 34, 1021, "", "N", 0, false, true});
  EXPECT_TRUE(runEnding());
  closeAll();  // shutdown, while the run is ending
  std::string b = readBytes("wide.dbf");
  ASSERT_EQ(b.size(), 66u + 7 + 1);
  // 1234567 needs seven digits and the field holds six. The asterisks are stored before the run
  // ends, and closeAll still writes them then without throwing. Header 66, one record of 7 bytes
  // and the end mark make 74.
  EXPECT_EQ(b.substr(66, 7), " ******");
  EXPECT_EQ(u32At(b, 4), 1u);
}

TEST_F(WorkAreaTest, CreateTableInRestoresTheAreaWhenNotKeptOpen) {
  selectArea(2);
  EXPECT_TRUE(createTableIn(AreaChoice::kFirstFree, "made", {fieldSpec("a", "C", 2, 0)}, "",
                            false));
  // The new table needs an area only while it is made. Since it is not kept open, area 1 is empty
  // again and area 2 is current; the file is a header of 66 bytes and the end mark.
  EXPECT_EQ(currentArea(), 2);
  EXPECT_EQ(tableInArea(1), nullptr);
  EXPECT_EQ(readBytes("made.dbf").size(), 67u);
  // A refused create returns false without raising an error, and it goes back to area 2 even
  // though the table was to stay open.
  EXPECT_FALSE(createTableIn(AreaChoice::kFirstFree, "made2", {fieldSpec("", "C", 2, 0)}, "",
                             true));
  EXPECT_EQ(currentArea(), 2);
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace cosimat
