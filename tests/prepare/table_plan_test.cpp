/*
 * Runs small CSV texts through the reader, the scan and planTable, and checks the plan that comes
 * out: field sizes, labels, left-out variables, names and problems. Problems are data in the plan,
 * so the tests look for pieces of their wording rather than for a failed call. One plan is made
 * from a scan filled in by hand, since it needs sums too large for a short text.
 */
#include "prepare/table_plan.h"

#include <gtest/gtest.h>

#include "prepare/csv_reader.h"
#include "prepare/csv_scan.h"

namespace cosimat {
namespace {

// The separator is detected from the header line alone, so a case switches to semicolons just by
// its text.
TablePlan planOf(const std::string& csv, const PrepareOptions& options = {}, CsvScan* scanOut = nullptr) {
  CsvReader r = csvFromMemory(csv, detectSeparator(firstCsvLine(csv)));
  CsvScan scan = scanCsv(r, options);
  if (scanOut) *scanOut = scan;
  return planTable(scan, options);
}

std::string allProblems(const TablePlan& p) {
  std::string all;
  for (const std::string& m : p.problems) all += m + "\n";
  return all;
}

TEST(TablePlan, EachFieldHoldsItsValuesAndItsSumOfSquares) {
  struct Case {
    const char* csv;
    int width, decimals;
  };
  // The expected width is that of the wider of the longest value and the sum of squares Q at the
  // field's decimals. For 999 twice, Q has 7 digits against 3; for -12 and 3, the sign makes the
  // value as wide as 153.
  const Case cases[] = {
      {"id,a\nx,999\ny,999\n", 7, 0},        // Q = 1996002
      {"id,a\nx,0.5\ny,1.25\n", 4, 2},       // Q = 1.8125, stored as 1.81
      {"id,a\nx,-12\ny,3\n", 3, 0},          // the sign; Q = 153
      {"id,a\nx,9.996\ny,0\n", 6, 3},        // Q = 99.920016 at 3 decimals: 99.920
      {"id,a\nx,3.0\ny,4.00\n", 2, 0},       // trailing zeros are no decimals; Q = 25
      {"id,a\nx,\ny,1\n", 1, 0},
      {"id;a\nx;1,5\ny;2\n", 3, 1},          // semicolons: decimal comma; Q = 6.25 -> 6.3
  };
  for (const Case& c : cases) {
    const TablePlan p = planOf(c.csv);
    ASSERT_TRUE(p.problems.empty()) << c.csv << allProblems(p);
    ASSERT_EQ(p.fields.size(), 1u) << c.csv;
    EXPECT_EQ(p.fields[0].width, c.width) << c.csv;
    EXPECT_EQ(p.fields[0].decimals, c.decimals) << c.csv;
  }
  PrepareOptions rounded;
  rounded.decimals = 1;
  const TablePlan r = planOf("id,a\nx,0.26\ny,1.04\n", rounded);
  EXPECT_EQ(r.fields[0].decimals, 1);  // 0.3 and 1.0
}

TEST(TablePlan, TheLabelsColumnIsTakenOrAskedFor) {
  // Numbers in the first column could be labels or a variable, so without a choice the plan names
  // both options as a problem.
  const std::string numbers = "n,a\n1,5\n2,6\n";
  const TablePlan asked = planOf(numbers);
  ASSERT_EQ(asked.problems.size(), 1u);
  EXPECT_NE(asked.problems[0].find("--labels first"), std::string::npos);
  EXPECT_NE(asked.problems[0].find("--labels none"), std::string::npos);

  PrepareOptions first;
  first.labels = LabelsChoice::kFirst;
  const TablePlan f = planOf(numbers, first);
  EXPECT_TRUE(f.problems.empty());
  EXPECT_TRUE(f.labelsFromColumn);
  EXPECT_EQ(f.fields.size(), 1u);

  PrepareOptions none;
  none.labels = LabelsChoice::kNone;
  const TablePlan n = planOf(numbers, none);
  EXPECT_TRUE(n.problems.empty());
  EXPECT_FALSE(n.labelsFromColumn);
  // Without labels the first column becomes a variable itself, and the label field gets a name of
  // its own.
  ASSERT_EQ(n.fields.size(), 2u);
  EXPECT_EQ(n.fields[0].name, "N");
  EXPECT_EQ(n.labelName, "CASE");

  // R's write.csv: row names under an empty name.
  EXPECT_TRUE(planOf("\"\",a\n\"1\",5\n\"2\",6\n").problems.empty());
  // Words in the first column: labels without a word.
  EXPECT_TRUE(planOf("doc,a\nd1,5\nd2,6\n").problems.empty());
}

TEST(TablePlan, RemediesLeaveOutTheVariablesTheyName) {
  const std::string csv = "id,a,zero,b,c,blank\nx,1,0,5,2,\ny,1,0,5,3,\n";
  PrepareOptions drop;
  drop.dropZero = true;
  const TablePlan d = planOf(csv, drop);
  // Dropped variables are given by CSV column counted from 0, with id as 0. The blank column
  // counts as zero too.
  EXPECT_EQ(d.droppedZero, (std::vector<size_t>{2, 5}));
  ASSERT_EQ(d.fields.size(), 3u);

  PrepareOptions top;
  // The sums are a 2, zero 0, b 10, c 5 and blank 0, so b and c stay.
  top.top = 2;
  const TablePlan t = planOf(csv, top);
  ASSERT_EQ(t.fields.size(), 2u);
  EXPECT_EQ(t.fields[0].name, "B");  // sums 10 and 5 kept, in column order
  EXPECT_EQ(t.fields[1].name, "C");
  EXPECT_EQ(t.droppedTop, (std::vector<size_t>{1, 2, 5}));
}

TEST(TablePlan, NamesAreMadeUniqueWithTheLabelsField) {
  // The label takes WORD first. The last two names both cut to CONFIGURAT at ten characters, so
  // the second is shortened further to fit its suffix.
  const TablePlan p = planOf("Word,word,Configuration,configurate\nx,1,2,3\n");
  ASSERT_EQ(p.fields.size(), 3u);
  EXPECT_EQ(p.labelName, "WORD");
  EXPECT_EQ(p.fields[0].name, "WORD_1");
  EXPECT_EQ(p.fields[1].name, "CONFIGURAT");
  EXPECT_EQ(p.fields[2].name, "CONFIGUR_1");
  // The upper-cased label is no renaming; the others are.
  ASSERT_EQ(p.renamed.size(), 3u);
  EXPECT_EQ(p.renamed[0], (std::pair<std::string, std::string>{"word", "WORD_1"}));
}

TEST(TablePlan, ProblemsOfTheInputAreListedWithRowAndColumn) {
  std::string csv = "id,a,b\n";
  // Odd r gives NA, 15 times in 30. The header is row 1, so r = 1 is row 3, and the short line
  // after the loop is row 32.
  for (int r = 0; r < 30; ++r) csv += "x," + std::string(r % 2 ? "NA" : "1") + ",2\n";
  csv += "y,1\n";
  const TablePlan p = planOf(csv);
  const std::string all = allProblems(p);
  EXPECT_NE(all.find("15 cell(s) are not numbers"), std::string::npos) << all;
  EXPECT_NE(all.find("row 3, column 2 \"a\": \"NA\""), std::string::npos) << all;
  EXPECT_EQ(all.find("more"), std::string::npos) << all;  // all 15 are listed
  EXPECT_NE(all.find("row 32: 2 cells"), std::string::npos) << all;

  std::string wide = "id";
  std::string row = "x";
  for (int c = 0; c < 2046; ++c) {
    wide += ",v" + std::to_string(c);
    row += ",1";
  }
  // One variable more than the remedy's 2045, with the labels column besides.
  const TablePlan w = planOf(wide + "\n" + row + "\n");
  EXPECT_NE(allProblems(w).find("2046 variables"), std::string::npos);
  EXPECT_NE(allProblems(w).find("--top 2045"), std::string::npos);

  // Records that are too long need wide sums of squares: made by hand.
  CsvScan scan;
  // names and columns run in parallel, entry 0 being the labels column. The 1700 variables stay
  // below the limit on their number, so the record's length is what fails.
  scan.rows = 1;
  scan.firstColumnNumbers = false;
  scan.names.push_back("id");
  scan.columns.emplace_back();
  for (int c = 0; c < 1700; ++c) {
    scan.names.push_back("v" + std::to_string(c));
    ColumnScan column;
    column.integerDigits = 15;
    column.nonZero = 1;
    column.squares = 1e39;  // 40 digits
    scan.columns.push_back(column);
  }
  const TablePlan l = planTable(scan, PrepareOptions{});
  // 1700 fields of 40 bytes make 68000; the deletion flag and a one-byte label field add 2.
  EXPECT_NE(allProblems(l).find("A record would be 68002 bytes long"), std::string::npos)
      << allProblems(l);
  EXPECT_GT(l.recordLength, kLongestRecord);
}

}  // namespace
}  // namespace cosimat
