// The preflight on the sweep's first pass made while the table was written
// or read against the preflight that reads the table itself.
#include "prepare/sweep_feed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/thread_count.h"
#include "prepare/csv_reader.h"
#include "prepare/csv_scan.h"
#include "prepare/preflight.h"
#include "prepare/table_plan.h"
#include "prepare/table_writer.h"
#include "support/scratch_dir.h"
#include "sweep/sweep_knobs.h"

namespace cosimat {
namespace {

// Counts of one digit in most columns (the sweep's exact pass), tenths in
// some (its record-order pass), a column of zeros, and counts large enough
// that some co-occurrences overflow.
std::string csvOfCounts(size_t variables, size_t cases) {
  std::mt19937_64 random(5);
  std::string csv = "case";
  for (size_t v = 0; v < variables; ++v) csv += ",w" + std::to_string(v);
  csv += "\n";
  for (size_t r = 0; r < cases; ++r) {
    csv += "c" + std::to_string(r);
    for (size_t v = 0; v < variables; ++v) {
      const uint64_t x = random() % 10 < 7 ? 0 : random() % 10;
      if (v == 3) {
        csv += ",0";
      } else if (v % 7 == 5) {
        csv += "," + std::to_string(x) + "." + std::to_string(random() % 10);
      } else if (v % 11 == 1) {
        csv += "," + std::to_string(x * 97);
      } else {
        csv += "," + std::to_string(x);
      }
    }
    csv += "\n";
  }
  return csv;
}

void expectSameReport(const PreflightReport& a, const PreflightReport& b) {
  EXPECT_EQ(a.cases, b.cases);
  EXPECT_EQ(a.variables, b.variables);
  EXPECT_EQ(a.overflowingCells, b.overflowingCells);
  EXPECT_EQ(a.zeroVariables, b.zeroVariables);
  EXPECT_EQ(a.problems, b.problems);
}

PreflightReport preflight(const std::string& path, SweepAhead* ahead) {
  TableFile t;
  PreflightReport report;
  EXPECT_TRUE(openTableFile(t, path, false, true));
  EXPECT_TRUE(preflightVariables(t, {}, true, RemedyWords::kPrepareOptions, report, ahead));
  closeTableFile(t);
  return report;
}

// Shown the records as the table is written, or as they are read in order,
// the preflight takes the pass made meanwhile and finds what reading the
// table finds; a feed with a gap is dropped and the table is read.
TEST(SweepFeed, ThePassMadeAheadFindsWhatTheTableHolds) {
  const std::filesystem::path dir = test::makeScratchDir("sweep-feed");
  ASSERT_FALSE(dir.empty());
  const std::string csv = csvOfCounts(40, 3000);
  const std::string path = (dir / "matrix.dbf").string();
  PrepareOptions options;
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    setComputeThreadsForTesting(threads);
    CsvReader scanReader = csvFromMemory(csv, ',');
    const CsvScan scan = scanCsv(scanReader, options);
    const TablePlan plan = planTable(scan, options);
    ASSERT_EQ(plan.fields.size(), 40u);

    const int64_t taken = sweepsTakenAheadForTesting();
    PreflightReport written;
    {
      SweepAhead ahead;
      const CopyWatch watch = sweepAheadWatch(ahead);
      CsvReader reader = csvFromMemory(csv, ',');
      CsvRow header;
      ASSERT_TRUE(readCsvRow(reader, header));
      ASSERT_TRUE(writeTable(reader, scan, plan, options, path, &watch));
      written = preflight(path, &ahead);
    }
    EXPECT_EQ(sweepsTakenAheadForTesting(), taken + 1);
    const PreflightReport alone = preflight(path, nullptr);
    EXPECT_GT(alone.overflowingCells, 0);
    EXPECT_EQ(alone.zeroVariables, (std::vector<std::string>{"W3"}));
    expectSameReport(written, alone);

    // Read in order, record by record, with a gap or without.
    for (const bool gap : {false, true}) {
      SCOPED_TRACE(gap ? "a record left out" : "every record");
      SweepAhead ahead;
      TableFile t;
      ASSERT_TRUE(openTableFile(t, path, false, true));
      SweepFeed feed;
      startSweepFeed(feed, sweepAheadWatch(ahead), t);
      for (int64_t r = 1; r <= t.recordCount; ++r) {
        ASSERT_TRUE(moveToRecord(t, r) && loadRecord(t));
        if (gap && r == 1234) {
          finishSweepFeed(feed);
          ++feed.first;
          continue;
        }
        feedRecord(feed, t);
      }
      finishSweepFeed(feed);
      PreflightReport read;
      const int64_t before = sweepsTakenAheadForTesting();
      ASSERT_TRUE(preflightVariables(t, {}, true, RemedyWords::kPrepareOptions, read, &ahead));
      closeTableFile(t);
      EXPECT_EQ(sweepsTakenAheadForTesting(), before + (gap ? 0 : 1));
      expectSameReport(read, alone);
    }
  }
  setComputeThreadsForTesting(0);
  std::filesystem::remove_all(dir);
}

// What a watch is shown, batch by batch.
struct Shown {
  std::vector<FieldDef> fields;
  uint32_t recordLength = 0;
  int64_t next = 1;
  bool inOrder = true;
  std::vector<uint8_t> records;
};

void recordShown(void* context, const TableFile& target, int64_t first, const uint8_t* records,
                 int64_t count) {
  Shown& s = *static_cast<Shown*>(context);
  s.fields = target.fields;
  s.recordLength = target.recordLength;
  s.inOrder = s.inOrder && first == s.next && count > 0;
  s.next = first + count;
  s.records.insert(s.records.end(), records, records + count * target.recordLength);
}

// The watch is shown every record of the table as the file holds it, in
// order from record 1, with the table's fields but the labels, whether the
// records are written or read.
TEST(SweepFeed, TheWatchIsShownEveryRecordAsTheFileHoldsIt) {
  const std::filesystem::path dir = test::makeScratchDir("sweep-feed");
  ASSERT_FALSE(dir.empty());
  const std::string csv = csvOfCounts(30, 5000);  // several batches
  const std::string path = (dir / "matrix.dbf").string();
  const PrepareOptions options;
  CsvReader scanReader = csvFromMemory(csv, ',');
  const CsvScan scan = scanCsv(scanReader, options);
  const TablePlan plan = planTable(scan, options);

  Shown written;
  const CopyWatch toWritten{&written, recordShown};
  CsvReader reader = csvFromMemory(csv, ',');
  CsvRow header;
  ASSERT_TRUE(readCsvRow(reader, header));
  ASSERT_TRUE(writeTable(reader, scan, plan, options, path, &toWritten));

  TableFile t;
  ASSERT_TRUE(openTableFile(t, path, false, true));
  ASSERT_EQ(t.recordCount, 5000);
  std::vector<uint8_t> file;
  Shown read;
  SweepFeed feed;
  startSweepFeed(feed, CopyWatch{&read, recordShown}, t);
  for (int64_t r = 1; r <= t.recordCount; ++r) {
    ASSERT_TRUE(moveToRecord(t, r) && loadRecord(t));
    file.insert(file.end(), t.record.begin(), t.record.end());
    feedRecord(feed, t);
  }
  finishSweepFeed(feed);
  for (const Shown* s : {&written, &read}) {
    SCOPED_TRACE(s == &written ? "written" : "read");
    EXPECT_TRUE(s->inOrder);
    EXPECT_EQ(s->next, 5001);
    EXPECT_EQ(s->recordLength, t.recordLength);
    ASSERT_EQ(s->fields.size(), t.fields.size() - 1);
    for (size_t c = 0; c < s->fields.size(); ++c) {
      EXPECT_EQ(s->fields[c].name, t.fields[c + 1].name);
      EXPECT_EQ(s->fields[c].offset, t.fields[c + 1].offset);
    }
    EXPECT_TRUE(s->records == file);
  }
  closeTableFile(t);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cosimat
