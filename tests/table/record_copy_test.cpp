// Records copied in batches must come out as one record at a time leaves
// them: the same file bytes, the same state of both tables, the same errors
// at the same records, also when the disk fills up in the middle of a batch.
#include "table/record_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "table/structure.h"
#include "table/test_knobs.h"
#include "table/work_areas.h"
#include "table_test_support.h"

namespace cosimat {
namespace {

using test::DbfField;
using test::FaultyFileSystem;
using test::handDbf;
using test::readBytes;
using test::writeBytes;

// The source of every case: ID C(8), A N(5,0), B N(6,2), C N(4,0), E F(6,0);
// records of small counts and hundredths, every seventh marked deleted, and
// texts that take the general way: a value too wide for B (its error, given
// up with Default, is raised at that record), odd texts and blanks.
const std::vector<DbfField> kSourceFields = {
    {"ID", 'C', 8, 0}, {"A", 'N', 5, 0}, {"B", 'N', 6, 2}, {"C", 'N', 4, 0}, {"E", 'F', 6, 0}};
constexpr int kSourceLength = 30;

std::vector<std::string> sourceRecords(int n) {
  std::mt19937 rng(11);
  std::vector<std::string> records;
  for (int i = 0; i < n; ++i) {
    char r[32];
    int a = static_cast<int>(rng() % 100) < 60 ? static_cast<int>(rng() % 10)
                                               : static_cast<int>(rng() % 99999);
    double b = (static_cast<int>(rng() % 2000) - 1000) / 100.0;
    const char* floats[] = {"   1.5", "1.5E+2", "    -0", "      ", " 12345", "   007", "  2e-1"};
    std::string e = std::to_string(rng() % 10);
    e = rng() % 4 ? std::string(6 - e.size(), ' ') + e : floats[rng() % 7];
    std::snprintf(r, sizeof r, "%ccase%-4d%5d%6.2f%4d%s", i % 7 == 3 ? '*' : ' ', i, a, b,
                  static_cast<int>(rng() % 10), e.c_str());
    std::string rec(r);
    if (i == 17) rec.replace(14, 6, "999999");  // B too wide: a width error
    if (i == 23) rec.replace(9, 5, "  007");    // a leading zero: recoded
    if (i == 24) rec.replace(9, 5, "     ");    // blanks: 0 again
    if (i == 31) rec.replace(20, 4, "  -0");
    records.push_back(rec);
  }
  return records;
}

std::string stateOf(const TableFile* t) {
  if (!t) return "no table";
  std::ostringstream s;
  s << "count " << t->recordCount << " current " << t->currentRecord << " eof " << t->atEof
    << " bof " << t->atBof << " positioned " << t->positioned << " valid " << t->bufferValid
    << " changed " << t->recordChanged << " appended " << t->appended << " deleted "
    << t->deletedMark << " headerDue " << t->headerDue << " uncommitted " << t->uncommitted
    << " record '" << std::string(t->record.begin(), t->record.end()) << "'";
  return s.str();
}

struct Outcome {
  bool result = false;
  bool threw = false;
  std::string errors;       // each raised error's codes and file
  std::string current;      // the state of the current area's table after the operation
  std::string whileOpen;    // the target file's bytes right after the operation
  std::string afterClose;   // and after every table is closed
  std::string sourceAfter;  // the source file after closing, unchanged
  int writes = 0;           // calls that wrote the target's file
};

void expectSame(const Outcome& batched, const Outcome& single, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(batched.result, single.result);
  EXPECT_EQ(batched.threw, single.threw);
  EXPECT_EQ(batched.errors, single.errors);
  EXPECT_EQ(batched.current, single.current);
  EXPECT_EQ(batched.whileOpen, single.whileOpen);
  EXPECT_EQ(batched.afterClose, single.afterClose);
  EXPECT_EQ(batched.sourceAfter, single.sourceAfter);
}

// How a copy goes: one record at a time, in batches read on the calling
// thread, or in batches read and made ahead on a helper thread.
enum class Way { kOneByOne, kBatches, kReadAhead };

class RecordCopyTest : public test::TableTest {
 protected:
  void TearDown() override {
    setRecordBatchesForTesting(true);
    TableTest::TearDown();
  }

  // Runs the operation on fresh copies of the files given, the way given,
  // in batches of batchBytes, and records what came of it. prepare opens what
  // the operation works on; target: the file the operation writes. budget:
  // bytes the target's file may still take once prepare is done (-1: no
  // limit); readBudget: bytes the source's file may still give (-1: no limit).
  Outcome run(Way way, size_t batchBytes,
              const std::vector<std::pair<std::string, std::string>>& files,
              const std::function<void()>& prepare, const std::function<bool()>& operation,
              const std::string& target, const std::string& source, int64_t budget = -1,
              int64_t readBudget = -1) {
    std::remove(target.c_str());
    for (const auto& [name, bytes] : files) writeBytes(name, bytes);
    clearErrors();
    setRecordBatchesForTesting(way != Way::kOneByOne, batchBytes);
    FaultyFileSystem fs;
    fs.failOnlyFor = readBudget >= 0 ? source : target;
    fs.anyThread = way == Way::kReadAhead;
    fs.readFailCode = 30;
    fs.syncs = false;  // hundreds of runs; what reaches the disk is not in question here
    setFileSystem(&fs);
    Outcome o;
    prepare();
    fs.writeBudget = budget;
    fs.readBudget = readBudget;
    try {
      o.result = operation();
    } catch (const RunEnding&) {
      o.threw = true;
    }
    o.writes = fs.writes;
    o.current = stateOf(currentTable());
    o.whileOpen = readBytes(target);
    try {
      closeAll();
    } catch (const RunEnding&) {
    }
    setFileSystem(nullptr);
    resetRunState();
    o.afterClose = readBytes(target);
    o.sourceAfter = readBytes(source);
    for (const Error& e : errors())
      o.errors += std::to_string(static_cast<int>(e.genCode)) + "/" + std::to_string(e.subCode) +
                  " " + e.filename + " " + e.operation + " " + std::to_string(e.osCode) + "; ";
    return o;
  }
};

// appendFrom into targets of other layouts, and copyTo; each in batches of
// 1, 3 and 7 records, of about a MiB, and one record at a time.
TEST_F(RecordCopyTest, BatchesGiveTheFilesAndStateOfOneRecordAtATime) {
  const std::string source = handDbf(kSourceFields, sourceRecords(60));
  const std::string empty = handDbf(kSourceFields, {});
  struct Case {
    const char* what;
    std::vector<FieldSpec> target;  // empty: copyTo of the source instead
    bool emptySource = false;
    int existing = 0;     // records the target holds before
    bool batched = true;  // false: every record takes the general way
  };
  const Case cases[] = {
      {"the source's own layout",
       {fieldSpec("ID", "C", 8, 0), fieldSpec("A", "N", 5, 0), fieldSpec("B", "N", 6, 2),
        fieldSpec("C", "N", 4, 0), fieldSpec("E", "F", 6, 0)}},
      {"its numeric fields, one span",
       {fieldSpec("A", "N", 5, 0), fieldSpec("B", "N", 6, 2), fieldSpec("C", "N", 4, 0),
        fieldSpec("E", "F", 6, 0)}},
      {"F as N and N as F, one span", {fieldSpec("C", "F", 4, 0), fieldSpec("E", "N", 6, 0)}},
      {"onto records there before",
       {fieldSpec("A", "N", 5, 0), fieldSpec("B", "N", 6, 2), fieldSpec("C", "N", 4, 0)},
       false,
       5},
      {"reordered, one missing, one extra, the text wider",
       {fieldSpec("C", "N", 4, 0), fieldSpec("X", "N", 3, 0), fieldSpec("ID", "C", 10, 0),
        fieldSpec("A", "N", 5, 0)}},
      {"the text narrower", {fieldSpec("ID", "C", 5, 0), fieldSpec("B", "N", 6, 2)}},
      {"a number wider", {fieldSpec("A", "N", 7, 0), fieldSpec("C", "N", 4, 0)}, false, 0, false},
      {"an empty source", {fieldSpec("A", "N", 5, 0), fieldSpec("B", "N", 6, 2)}, true, 0, false},
      {"copyTo", {}},
      {"copyTo of an empty table", {}, true, 0, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"source.dbf", c.emptySource ? empty : source}};
    const bool copy = c.target.empty();
    auto prepare = [&] {
      selectArea(1);
      if (copy) {
        ASSERT_TRUE(useTable("source"));
        goTo(int64_t{4});
        return;
      }
      ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target", c.target, "", true));
      for (int i = 0; i < c.existing; ++i) {
        appendBlank();
        putFieldAt(1, test::num(i));
      }
    };
    auto operation = [&] { return copy ? copyTo("target") : appendFrom("source"); };
    // Batches of one byte: every record written back goes to the file alone.
    const Outcome oneByOne =
        run(Way::kOneByOne, 1, files, prepare, operation, "target.dbf", "source.dbf");
    EXPECT_GT(oneByOne.afterClose.size(), 0u) << c.what;
    for (size_t batchBytes :
         {size_t{1}, size_t{3 * kSourceLength}, size_t{7 * kSourceLength}, size_t{0}}) {
      const Outcome single =
          run(Way::kOneByOne, batchBytes, files, prepare, operation, "target.dbf", "source.dbf");
      const Outcome batched =
          run(Way::kBatches, batchBytes, files, prepare, operation, "target.dbf", "source.dbf");
      const int64_t takenBefore = readAheadBatchesForTesting();
      const Outcome ahead =
          run(Way::kReadAhead, batchBytes, files, prepare, operation, "target.dbf", "source.dbf");
      const std::string what =
          std::string(c.what) + ", batch of " + std::to_string(batchBytes) + " bytes";
      expectSame(batched, single, what);
      expectSame(ahead, single, what + ", read ahead");
      EXPECT_EQ(single.afterClose, oneByOne.afterClose) << what;
      // The records did go over in batches: fewer writes than records.
      if (c.batched && batchBytes != 1) {
        EXPECT_LT(batched.writes * 2, oneByOne.writes) << what;
        EXPECT_LT(single.writes * 2, oneByOne.writes) << what;
      }
      // And all but the first batch were read ahead, when there were more.
      if (c.batched && batchBytes != 0) {
        EXPECT_GT(readAheadBatchesForTesting(), takenBefore) << what;
      }
    }
  }
}

// Counts in narrow fields, as the working tables hold them: the span's
// checks eight bytes at a time must send every field that is not blanks and
// one digit, wherever it lies across the words, to its recoding.
TEST_F(RecordCopyTest, NarrowCountsCheckedEightBytesAtATime) {
  std::vector<DbfField> fields = {{"ID", 'C', 3, 0}};
  std::vector<FieldSpec> target;
  for (int f = 0; f < 13; ++f) {
    const std::string name = "V" + std::to_string(f);
    const int length = f % 3 == 0 ? 2 : 3;
    fields.push_back({name, 'N', length, 0});
    target.push_back(fieldSpec(name, "N", length, 0));
  }
  const char* texts[] = {"  0", "  1", "  9", " 12", "  -", "007", " -0", "   ", "  x", " 0 "};
  std::mt19937 rng(5);
  std::vector<std::string> records;
  for (int r = 0; r < 200; ++r) {
    std::string rec = r % 11 == 4 ? "*id " : " id ";
    for (size_t f = 1; f < fields.size(); ++f) {
      // Nine in ten fields hold blanks and one digit.
      std::string t = rng() % 10 ? std::string("  ") + char('0' + rng() % 10) : texts[rng() % 10];
      rec += t.substr(3 - static_cast<size_t>(fields[f].length));
    }
    records.push_back(rec);
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"source.dbf", handDbf(fields, records)}};
  auto prepare = [&] {
    selectArea(1);
    ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target", target, "", true));
  };
  auto operation = [] { return appendFrom("source"); };
  const Outcome single =
      run(Way::kOneByOne, 0, files, prepare, operation, "target.dbf", "source.dbf");
  const Outcome batched =
      run(Way::kBatches, 0, files, prepare, operation, "target.dbf", "source.dbf");
  expectSame(batched, single, "13 narrow counts");
  const Outcome oneByOne =
      run(Way::kOneByOne, 1, files, prepare, operation, "target.dbf", "source.dbf");
  EXPECT_EQ(single.afterClose, oneByOne.afterClose);
  EXPECT_LT(batched.writes * 2, oneByOne.writes);
  // Batches of ten records made ahead, many of them cut short by a field
  // that takes the general way.
  const int64_t takenBefore = readAheadBatchesForTesting();
  const Outcome ahead =
      run(Way::kReadAhead, 380, files, prepare, operation, "target.dbf", "source.dbf");
  expectSame(ahead, run(Way::kOneByOne, 380, files, prepare, operation, "target.dbf", "source.dbf"),
             "13 narrow counts, read ahead");
  EXPECT_GT(readAheadBatchesForTesting(), takenBefore);
}

// The disk fills up after every number of bytes of the copy, in the middle
// of a batch's write too: the same error at the same record, the same bytes
// in the file, the same state of the table and the same file after the close.
TEST_F(RecordCopyTest, TheDiskFullAtEveryByteOfABatch) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"source.dbf", handDbf(kSourceFields, sourceRecords(13))}};
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<bool()> operation;
    int64_t recordLength;
    int64_t created;  // bytes written before the first record: the target's creation
  };
  const Case cases[] = {
      {"appendFrom",
       [] {
         selectArea(1);
         ASSERT_TRUE(createTableIn(
             AreaChoice::kCurrent, "target",
             {fieldSpec("A", "N", 5, 0), fieldSpec("B", "N", 6, 2), fieldSpec("C", "N", 4, 0)}, "",
             true));
       },
       [] { return appendFrom("source"); }, 16, 0},
      {"copyTo",
       [] {
         selectArea(1);
         ASSERT_TRUE(useTable("source"));
       },
       // The end byte, the header and 5 descriptors with the terminator.
       [] { return copyTo("target"); }, kSourceLength, 1 + 32 + 5 * 32 + 2},
  };
  for (const Case& c : cases) {
    // From room for the creation alone, and a byte less, to room for every
    // record and the header.
    const int64_t room = c.created + 13 * c.recordLength + 40;
    for (int64_t budget = std::max<int64_t>(c.created - 1, 0); budget <= room; ++budget) {
      const std::string what =
          std::string(c.what) + " with room for " + std::to_string(budget) + " bytes";
      const Outcome single = run(Way::kOneByOne, size_t(5 * c.recordLength), files, c.prepare,
                                 c.operation, "target.dbf", "source.dbf", budget);
      const Outcome batched = run(Way::kBatches, size_t(5 * c.recordLength), files, c.prepare,
                                  c.operation, "target.dbf", "source.dbf", budget);
      const Outcome ahead = run(Way::kReadAhead, size_t(5 * c.recordLength), files, c.prepare,
                                c.operation, "target.dbf", "source.dbf", budget);
      expectSame(batched, single, what);
      expectSame(ahead, single, what + ", read ahead");
      if (testing::Test::HasFailure()) return;
    }
  }
}

// What a copy tells its watch: records it writes, each once, in order, with
// the bytes the file ends up holding, in batches read on the calling thread
// or ahead; a copy byte for byte tells every record. (Records that take the
// general way are not told.)
struct ToldRecords {
  int64_t next = 1;
  bool inOrder = true, gapless = true;
  int64_t records = 0;
  std::vector<std::pair<int64_t, std::string>> pieces;
};

void toldRecords(void* context, const TableFile& target, int64_t first, const uint8_t* records,
                 int64_t count) {
  ToldRecords& t = *static_cast<ToldRecords*>(context);
  t.inOrder = t.inOrder && first >= t.next;
  t.gapless = t.gapless && first == t.next;
  t.next = first + count;
  t.records += count;
  t.pieces.emplace_back(first, std::string(reinterpret_cast<const char*>(records),
                                           static_cast<size_t>(count) * target.recordLength));
}

TEST_F(RecordCopyTest, AWatchIsToldOfEveryRecordOnceInOrder) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"source.dbf", handDbf(kSourceFields, sourceRecords(60))}};
  const std::vector<FieldSpec> span = {fieldSpec("A", "N", 5, 0), fieldSpec("B", "N", 6, 2),
                                       fieldSpec("C", "N", 4, 0)};
  for (const bool copy : {true, false}) {
    const int64_t length = copy ? kSourceLength : 16;
    for (const Way way : {Way::kBatches, Way::kReadAhead}) {
      for (const size_t batchBytes : {size_t(3 * length), size_t(7 * length), size_t{0}}) {
        const std::string what = std::string(copy ? "copyTo" : "appendFrom") +
                                 (way == Way::kReadAhead ? ", read ahead" : "") + ", batch of " +
                                 std::to_string(batchBytes) + " bytes";
        ToldRecords told;
        const CopyWatch watch{&told, toldRecords};
        auto prepare = [&] {
          selectArea(1);
          if (copy) {
            ASSERT_TRUE(useTable("source"));
          } else {
            ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target", span, "", true));
          }
        };
        auto operation = [&] {
          return copy ? copyTo("target", &watch) : appendFrom("source", &watch);
        };
        const Outcome o =
            run(way, batchBytes, files, prepare, operation, "target.dbf", "source.dbf");
        ASSERT_TRUE(o.result) << what;
        EXPECT_TRUE(told.inOrder) << what;
        EXPECT_EQ(told.next, 61) << what;
        EXPECT_EQ(told.gapless, copy) << what;
        EXPECT_GT(told.records, 50) << what;
        // The records as the file holds them: after the header, before the end mark.
        const size_t header = o.afterClose.size() - 1 - 60 * static_cast<size_t>(length);
        for (const auto& [first, bytes] : told.pieces)
          EXPECT_EQ(bytes, o.afterClose.substr(header + static_cast<size_t>((first - 1) * length),
                                               bytes.size()))
              << what << ", from record " << first;
      }
    }
  }
}

// The source's reads fail after every number of bytes: batches read and made
// ahead on a helper raise the read error at the same record as batches read
// on the calling thread, with the same bytes and state, because a batch whose
// read ahead fell short is read again where it stands.
TEST_F(RecordCopyTest, TheSourceFailingAtEveryByteOfItsReads) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"source.dbf", handDbf(kSourceFields, sourceRecords(13))}};
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<bool()> operation;
  };
  const Case cases[] = {
      {"appendFrom",
       [] {
         selectArea(1);
         ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target",
                                   {fieldSpec("A", "N", 5, 0), fieldSpec("C", "N", 4, 0)}, "",
                                   true));
       },
       [] { return appendFrom("source"); }},
      {"copyTo",
       [] {
         selectArea(1);
         ASSERT_TRUE(useTable("source"));
       },
       [] { return copyTo("target"); }},
  };
  const int64_t header = 32 + 5 * 32 + 1;
  for (const Case& c : cases) {
    int failed = 0;
    for (int64_t budget = 0; budget <= header + 13 * kSourceLength + 1; ++budget) {
      const std::string what =
          std::string(c.what) + " reading " + std::to_string(budget) + " bytes";
      const Outcome batched = run(Way::kBatches, 4 * kSourceLength, files, c.prepare, c.operation,
                                  "target.dbf", "source.dbf", -1, budget);
      const Outcome ahead = run(Way::kReadAhead, 4 * kSourceLength, files, c.prepare, c.operation,
                                "target.dbf", "source.dbf", -1, budget);
      expectSame(ahead, batched, what);
      if (batched.errors.find(" 30; ") != std::string::npos) ++failed;
      if (testing::Test::HasFailure()) return;
    }
    // The faults did reach the records' reads, and not only the header's.
    EXPECT_GT(failed, 13 * kSourceLength / 2) << c.what;
  }
}

// Blank records appended after a record that is pending and marked deleted,
// with the disk full after every number of bytes: n calls of appendBlank
// and appendBlanks(n) leave the same file, state and errors.
TEST_F(RecordCopyTest, BlankRunsAsOneAppendAtATime) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"source.dbf", handDbf(kSourceFields, sourceRecords(3))}};
  auto prepare = [] {
    selectArea(1);
    ASSERT_TRUE(useTable("source"));
    appendBlank();
    putFieldAt(2, test::num(42));
    deleteRecord();
  };
  const int n = 13;
  auto oneByOne = [] {
    bool all = true;
    for (int i = 0; i < n; ++i) all = appendBlank() && all;
    return all;
  };
  auto batched = [] { return appendBlanks(n); };
  const std::string original = files[0].second;
  for (int64_t budget = -1; budget <= (n + 1) * kSourceLength + 40; ++budget) {
    const Outcome single = run(Way::kOneByOne, 5 * kSourceLength, files, prepare, oneByOne,
                               "source.dbf", "none", budget);
    const Outcome gathered = run(Way::kBatches, 5 * kSourceLength, files, prepare, batched,
                                 "source.dbf", "none", budget);
    expectSame(gathered, single, "room for " + std::to_string(budget) + " bytes");
    if (budget == -1) {
      EXPECT_EQ(single.afterClose.size(), original.size() + (n + 1) * size_t{kSourceLength});
      // Batches of one byte: each blank goes to the file alone.
      const Outcome alone =
          run(Way::kOneByOne, 1, files, prepare, oneByOne, "source.dbf", "none", budget);
      EXPECT_EQ(alone.afterClose, single.afterClose);
      EXPECT_LT(gathered.writes * 2, alone.writes);
    }
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace cosimat
