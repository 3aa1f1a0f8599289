// The scan's shortcut for a lone 0 against the general route, which other
// texts of zero take.
#include "prepare/csv_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "prepare/csv_reader.h"

namespace cosimat {
namespace {

// Rows of labels, zeros, blanks, negatives, decimals and texts that are no
// number; `zero` is written for every zero cell.
std::string csvWithZeros(const std::string& zero) {
  std::mt19937 random(3);
  const std::vector<std::string> others = {"1", "-2", "0.25", "", "x", "-0.5", "12", "3"};
  std::string csv = "id,a,b,c,d\n";
  for (int r = 0; r < 400; ++r) {
    csv += random() % 4 == 0 ? zero : std::to_string(r);  // a column of numbers
    for (int c = 0; c < 4; ++c) {
      const bool isZero = random() % 3 != 0;
      csv += "," + (isZero ? zero : others[random() % others.size()]);
    }
    csv += "\n";
  }
  return csv;
}

void expectSameScan(const CsvScan& a, const CsvScan& b) {
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.firstColumnNumbers, b.firstColumnNumbers);
  EXPECT_EQ(a.problemCount, b.problemCount);
  ASSERT_EQ(a.problems.size(), b.problems.size());
  for (size_t k = 0; k < a.problems.size(); ++k) {
    EXPECT_EQ(a.problems[k].row, b.problems[k].row);
    EXPECT_EQ(a.problems[k].column, b.problems[k].column);
  }
  ASSERT_EQ(a.columns.size(), b.columns.size());
  for (size_t k = 0; k < a.columns.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "column " << k);
    const ColumnScan &x = a.columns[k], &y = b.columns[k];
    EXPECT_EQ(x.decimals, y.decimals);
    EXPECT_EQ(x.integerDigits, y.integerDigits);
    EXPECT_EQ(x.anyNegative, y.anyNegative);
    EXPECT_EQ(x.negatives, y.negatives);
    EXPECT_EQ(x.firstNegativeRow, y.firstNegativeRow);
    EXPECT_EQ(x.firstNegativeText, y.firstNegativeText);
    EXPECT_EQ(x.nonZero, y.nonZero);
    EXPECT_EQ(x.blanks, y.blanks);
    EXPECT_EQ(x.notNumbers, y.notNumbers);
    EXPECT_EQ(x.sum, y.sum);
    EXPECT_EQ(x.squares, y.squares);
  }
}

// Lone 0s, taken by the shortcut, are scanned as 00, 0.0, -0 and blanks
// around a 0 are by the general route, plain, as presence and rounded.
TEST(CsvScan, ALoneZeroIsScannedAsOtherZerosAre) {
  for (const char* zero : {"00", "0.0", "-0", " 0", "0 "}) {
    for (const int rounding : {-1, 0, 1}) {
      for (const bool binary : {false, true}) {
        SCOPED_TRACE(testing::Message() << "\"" << zero << "\", rounded to " << rounding
                                        << (binary ? ", binary" : ""));
        PrepareOptions options;
        options.decimals = rounding;
        options.binary = binary;
        const std::string lone = csvWithZeros("0"), other = csvWithZeros(zero);
        CsvReader a = csvFromMemory(lone, ','), b = csvFromMemory(other, ',');
        const CsvScan fast = scanCsv(a, options), general = scanCsv(b, options);
        EXPECT_GT(fast.columns[1].nonZero, 0);
        EXPECT_GT(fast.columns[2].notNumbers, 0);
        EXPECT_TRUE(fast.firstColumnNumbers);
        expectSameScan(fast, general);
      }
    }
  }
}

}  // namespace
}  // namespace cosimat
