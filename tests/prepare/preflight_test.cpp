#include "prepare/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/error.h"
#include "base/thread_count.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "support/scratch_dir.h"
#include "table/table_file.h"

namespace cosimat {
namespace {

struct Column {
  int length, decimals;
  std::vector<double> values;
};

// A table of labels and variables, written through the table store as the
// run's input table holds them. The labels are texts of their own width,
// some of them digits, which the preflight must not take for a variable.
void writeTable(const std::string& path, const std::vector<Column>& columns, size_t cases,
                int labelWidth = 3) {
  std::vector<FieldSpec> specs{fieldSpec("CASE", "C", labelWidth, 0)};
  for (size_t c = 0; c < columns.size(); ++c) {
    specs.push_back(fieldSpec("V" + std::to_string(c + 1), "N", columns[c].length,
                              columns[c].decimals));
  }
  TableFile t;
  ASSERT_TRUE(createTableFile(t, path, specs));
  for (size_t r = 0; r < cases; ++r) {
    ASSERT_TRUE(appendBlankRecord(t));
    const std::string label = r % 3 == 0 ? "9" : r % 3 == 1 ? "x" + std::to_string(r) : "";
    ASSERT_TRUE(encodeField(t, 1, stringValue(label)));
    for (size_t c = 0; c < columns.size(); ++c) {
      const Numeric v = makeDouble(columns[c].values[r], 10, 2);
      ASSERT_TRUE(encodeField(t, static_cast<int>(c + 2), numericValue(v)));
    }
  }
  ASSERT_TRUE(closeTableFile(t));
}

// The run's literal route: each ordered pair summed on its own in record
// order with the Numeric operations, then stored in N(6, d_j).
int64_t literalOverflows(TableFile& t) {
  const int f = static_cast<int>(t.fields.size()) - 1;  // after the labels
  std::vector<std::vector<Value>> values(static_cast<size_t>(f));
  for (int64_t r = 1; r <= t.recordCount; ++r) {
    moveToRecord(t, r);
    for (int c = 0; c < f; ++c) values[static_cast<size_t>(c)].push_back(decodeField(t, c + 2));
  }
  int64_t overflows = 0;
  char text[6];
  for (int i = 0; i < f; ++i) {
    for (int j = 0; j < f; ++j) {
      if (i == j) continue;
      Value v = numericValue(constant(0));
      for (size_t r = 0; r < values[0].size(); ++r) {
        v = add(v, multiply(values[static_cast<size_t>(i)][r], values[static_cast<size_t>(j)][r]));
      }
      if (!formatNumber(v.number, 6, t.fields[static_cast<size_t>(j) + 1].decimals, text))
        ++overflows;
    }
  }
  return overflows;
}

// The preflight counts exactly the cells the run's literal route cannot
// store, on values placed around the field's bounds, whatever the number of
// threads that sum the pairs.
TEST(Preflight, CountsTheCellsTheLiteralRunCannotStore) {
  const std::filesystem::path dir = test::makeScratchDir("preflight");
  ASSERT_FALSE(dir.empty());
  std::mt19937_64 random(11);
  const size_t cases = 640;
  std::vector<Column> columns;
  for (int c = 0; c < 14; ++c) {
    Column col;
    col.decimals = c % 3 == 0 ? 2 : c % 3 == 1 ? 1 : 0;
    col.length = 8;
    const int scale = col.decimals == 0 ? 1 : col.decimals == 1 ? 10 : 100;
    // Counts up to about 40 make co-occurrences about 10^6; tenths and
    // hundredths make them about the 9999.9 and 999.99 of their fields.
    const int most = col.decimals == 0 ? 80 : col.decimals == 1 ? 80 : 25;
    for (size_t r = 0; r < cases; ++r) {
      const int m = static_cast<int>(random() % static_cast<uint64_t>(most * scale / (c % 4 + 1) + 1));
      col.values.push_back(random() % 5 == 0 ? 0.0 : static_cast<double>(m) / scale);
    }
    columns.push_back(col);
  }
  // Labels of other widths move the variables against the record's words.
  for (const int labelWidth : {1, 3, 8, 21}) {
    const std::string path = (dir / ("table" + std::to_string(labelWidth) + ".dbf")).string();
    writeTable(path, columns, cases, labelWidth);
    TableFile t;
    ASSERT_TRUE(openTableFile(t, path, false, true));
    const int64_t expected = literalOverflows(t);
    EXPECT_GT(expected, 0);
    EXPECT_LT(expected, 14 * 13);
    for (unsigned threads : {1u, 3u, 8u}) {
      setComputeThreadsForTesting(threads);
      PreflightReport report;
      ASSERT_TRUE(preflightVariables(t, {}, false, RemedyWords::kPrepareOptions, report));
      EXPECT_EQ(report.overflowingCells, expected) << threads << " threads, labels " << labelWidth;
      EXPECT_EQ(report.variables, 14u);
      // The labels field is the table's again.
      ASSERT_EQ(t.fields.size(), 15u);
      EXPECT_EQ(t.fields[0].name, "CASE");
    }
    closeTableFile(t);
  }
  setComputeThreadsForTesting(0);
  std::filesystem::remove_all(dir);
}

TEST(Preflight, NamesZeroVariablesSquaresAndDecimalsTheRunCannotStore) {
  const std::filesystem::path dir = test::makeScratchDir("preflight");
  ASSERT_FALSE(dir.empty());
  const std::string path = (dir / "variables.dbf").string();
  // V1 zeros; V2 a sum of squares of 2 stored as 0.00? no: 0.0002 at 2
  // decimals; V3 Q = 1000 in N(3,0); V4 five decimals; V5 fine.
  writeTable(path,
             {{4, 0, {0, 0}}, {5, 2, {0.01, 0.01}}, {3, 0, {30, 10}}, {8, 5, {0.5, 0.25}},
              {3, 0, {1, 2}}},
             2);
  TableFile t;
  ASSERT_TRUE(openTableFile(t, path, false, true));
  PreflightReport report;
  std::vector<VariableFacts> facts(5);
  facts[4] = {1, 2, "-2"};
  ASSERT_TRUE(preflightVariables(t, facts, false, RemedyWords::kPrepareOptions, report));
  closeTableFile(t);
  std::string all;
  for (const std::string& m : report.problems) all += m + "\n";
  EXPECT_EQ(report.zeroVariables, (std::vector<std::string>{"V1"}));
  EXPECT_NE(all.find("1 variable(s) hold only zeros: V1."), std::string::npos) << all;
  EXPECT_NE(all.find("--drop-zero"), std::string::npos) << all;
  EXPECT_NE(all.find("store as 0: V2 (0.000200)"), std::string::npos) << all;
  EXPECT_NE(all.find("too wide for their field: V3 (1000 in N(3,0), needs N(4,0))"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("5 or more decimals: V4."), std::string::npos) << all;
  EXPECT_NE(all.find("negative values: V5 (1, first in case 2: -2)"), std::string::npos) << all;
  EXPECT_EQ(report.problems.size(), 5u) << all;

  // Allowed, the negative values are no problem.
  ASSERT_TRUE(openTableFile(t, path, false, true));
  PreflightReport allowed;
  ASSERT_TRUE(preflightVariables(t, facts, true, RemedyWords::kTableChanges, allowed));
  closeTableFile(t);
  EXPECT_EQ(allowed.problems.size(), 4u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cosimat
