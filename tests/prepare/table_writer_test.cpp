// A cell written through writeCell against the general route it shortcuts:
// the stored value (storedCellValue) formatted into the field (formatCell).
#include "prepare/table_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prepare/cell_number.h"
#include "prepare/csv_scan.h"
#include "prepare/prepare_options.h"

namespace cosimat {
namespace {

// The field sits between guard bytes, so that a byte written outside it shows.
constexpr char kGuard = '#';
constexpr size_t kGuardBytes = 4;

std::string blankField(int width) {
  return std::string(kGuardBytes, kGuard) + std::string(static_cast<size_t>(width), ' ') +
         std::string(kGuardBytes, kGuard);
}

// Every one-digit text, and the texts one step away from one: blanks around
// a digit, a sign, a point or comma on either side, a second digit, and
// decimals that round to a digit or to zero.
std::vector<std::string> cellTexts() {
  std::vector<std::string> texts;
  for (char d = '0'; d <= '9'; ++d) {
    const std::string digit(1, d);
    for (const std::string& t :
         {digit, " " + digit, digit + " ", " " + digit + " ", "-" + digit, "0" + digit, digit + "0",
          digit + ".", digit + ",", "." + digit, "," + digit, digit + ".0", digit + ",0",
          digit + ".5", digit + ",5", "0.0" + digit, "-0." + digit}) {
      texts.push_back(t);
    }
  }
  for (const char* t : {"", " ", "  ", "-0", "-0.0", "10", "99", "0.", ".0", "9.95", "-9.5"}) {
    texts.push_back(t);
  }
  return texts;
}

// Every text at both decimal marks, with and without presence, at every
// rounding and at every field decimals and width that hold the stored value,
// gives the general route's bytes, and nothing outside the field changes.
TEST(TableWriter, ACellIsWrittenAsItsStoredValueFormatted) {
  size_t compared = 0, oneDigitFieldsOfNoDecimals = 0;
  for (const char mark : {'.', ','}) {
    CsvScan scan;
    scan.decimalMark = mark;
    for (const bool binary : {false, true}) {
      for (const int rounding : {-1, 0, 1, 2}) {
        PrepareOptions options;
        options.binary = binary;
        options.decimals = rounding;
        for (const std::string& text : cellTexts()) {
          CellNumber v;
          CellKind kind;
          if (!storedCellValue(text, scan, options, v, kind)) continue;  // the scan stops there
          for (int decimals = v.decimals; decimals <= v.decimals + 2; ++decimals) {
            const int least =
                integerDigits(v) + (decimals > 0 ? decimals + 1 : 0) + (v.negative ? 1 : 0);
            for (int width = least; width <= least + 3; ++width) {
              SCOPED_TRACE(testing::Message()
                           << "\"" << text << "\" mark " << mark << (binary ? " binary" : "")
                           << " rounded to " << rounding << ", N(" << width << "," << decimals
                           << ")");
              PlannedField f;
              f.width = width;
              f.decimals = decimals;
              std::string expected = blankField(width);
              formatCell(v, width, decimals, expected.data() + kGuardBytes);
              std::string written = blankField(width);
              writeCell(text, f, scan, options, written.data() + kGuardBytes);
              ASSERT_EQ(written, expected);
              ++compared;
              if (text.size() == 1 && text[0] != ' ' && decimals == 0) ++oneDigitFieldsOfNoDecimals;
            }
          }
        }
      }
    }
  }
  // The shortcut's own cells were among them: each digit, at four widths,
  // at both marks, both presence settings and every rounding.
  EXPECT_EQ(oneDigitFieldsOfNoDecimals, 10u * 4 * 2 * 2 * 4);
  EXPECT_GT(compared, 10000u);
}

}  // namespace
}  // namespace cosimat
