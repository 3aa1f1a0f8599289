// appendFrom between N fields of one layout takes a shortcut for texts it
// has seen or that keep their text; every field must come out as the value
// read and stored again would, and a value too wide must still raise its
// error at its own record.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "table/structure.h"
#include "table/work_areas.h"
#include "../table/table_test_support.h"

namespace cosimat {
namespace {

// The text the field gets when its value is read the general way and stored.
std::string storedAgain(const std::string& text, int length, int decimals) {
  ParsedNumber p = parseNumber(text.data(), text.size());
  Numeric v;
  if (decimals > 0) {
    v = fieldDouble(p.isDouble ? p.real : static_cast<double>(p.integer), length - decimals - 1,
                    decimals);
  } else {
    v = p.isDouble ? fieldDouble(p.real, length, 0) : fieldInteger(p.integer, length);
  }
  std::string out(static_cast<size_t>(length), ' ');
  if (!formatNumber(v, length, decimals, out.data())) out.assign(static_cast<size_t>(length), '*');
  return out;
}

class AppendRecodeTest : public testing::TableTest {};

TEST_F(AppendRecodeTest, EveryTextAsReadAndStoredAgain) {
  std::vector<std::string> texts = {"     0", "     7", "    -7", "    00", "    -0", "      ",
                                    "  0012", "     +", "    1.", "   1.5", "  -2.5", "12  34",
                                    "999999", "-99999", "  1e3 ", " 0.001", "   -  ", "0     "};
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    char t[16];
    int kind = static_cast<int>(rng() % 3);
    if (kind == 0) snprintf(t, sizeof t, "%6d", static_cast<int>(rng() % 200000) - 100000);
    if (kind == 1) snprintf(t, sizeof t, "%6.2f", (static_cast<int>(rng() % 2000) - 1000) / 8.0);
    if (kind == 2) snprintf(t, sizeof t, "%6.1f", (static_cast<int>(rng() % 2000) - 1000) / 10.0);
    texts.push_back(std::string(t).substr(0, 6));
  }
  // Each text twice, so the second meets the remembered one.
  std::vector<std::string> records;
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& t : texts) records.push_back(" id" + t + t);
  testing::writeBytes("source.dbf", testing::handDbf({{"ID", 'C', 2, 0}, {"A", 'N', 6, 0},
                                                      {"B", 'N', 6, 2}},
                                                     records));
  selectArea(1);
  ASSERT_TRUE(createTableIn(AreaChoice::kCurrent, "target",
                            {fieldSpec("A", "N", 6, 0), fieldSpec("B", "N", 6, 2)}, "", true));
  appendFrom("source");
  closeAll();

  std::string bytes = testing::readBytes("target.dbf");
  const size_t header = 32 * 2 + 34, length = 13;
  ASSERT_EQ(bytes.size(), header + length * records.size() + 1);
  size_t expectedErrors = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const std::string& t = texts[r % texts.size()];
    const std::string a = storedAgain(t, 6, 0), b = storedAgain(t, 6, 2);
    expectedErrors += (a[0] == '*') + (b[0] == '*');
    EXPECT_EQ(bytes.substr(header + length * r + 1, 6), a) << "A of '" << t << "'";
    EXPECT_EQ(bytes.substr(header + length * r + 7, 6), b) << "B of '" << t << "'";
  }
  // Each value too wide raised the data width error, given up with Default.
  size_t widthErrors = 0;
  for (const Error& e : testing::errorLog().errors) widthErrors += e.genCode == 34;
  EXPECT_GT(expectedErrors, 0u);
  EXPECT_EQ(widthErrors, expectedErrors);
}

}  // namespace
}  // namespace cosimat
