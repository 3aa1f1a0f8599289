/*
 * Checks how column titles become field names of at most 10 bytes, how repeated names are told
 * apart, and how UTF-8 is told from Latin-1. The encoding matters to the first step, as
 * fieldNameFor has to be told which one its bytes are in.
 */
#include "prepare/field_names.h"

#include <gtest/gtest.h>

namespace cosimat {
namespace {

TEST(FieldNames, MakesValidUpperCaseNamesOfTenBytes) {
  struct Case {
    const char* name;
    bool utf8;
    const char* expected;
  };
  // A run of other characters becomes one underscore, and none stays at either end: __x--y__ gives
  // X_Y. Some literals are split in two because a hex escape would otherwise take the following e
  // or d as a further digit.
  const Case cases[] = {
      {"Configuration", true, "CONFIGURAT"},
      {"word", true, "WORD"},
      {"1990", true, "X1990"},
      {"a b", true, "A_B"},
      {"my_word", true, "MY_WORD"},
      {"__x--y__", true, "X_Y"},
      {"(c) 2020", true, "C_2020"},
      {"\xC3\x89t\xC3\xA9", true, "ETE"},          // Été in UTF-8
      {"\xC9t\xE9", false, "ETE"},                 // Été in Latin-1
      {"Stra\xC3\x9F" "e", true, "STRASSE"},       // Straße
      {"\xC3\x86gir", true, "AEGIR"},
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", true, "LODZ"},  // Łódź
      {"\xE6\x97\xA5\xE6\x9C\xAC", true, "V7"},     // no letter of ours: the fallback
      {"", true, "V7"},
      {"abcdefghi_jk", true, "ABCDEFGHI"},          // no '_' left at the cut
      {"\xFF\xFE", true, "V7"},                     // broken UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fieldNameFor(c.name, c.utf8, "V7"), c.expected) << c.name;
  }
}

TEST(FieldNames, RepeatsGetNumbersInTheirLastBytes) {
  struct Case {
    std::vector<std::string> names, expected;
  };
  const Case cases[] = {
      {{"CONFIGURAT", "CONFIGURAT", "CONFIGURAT"}, {"CONFIGURAT", "CONFIGUR_1", "CONFIGUR_2"}},
      {{"A", "A", "A_1"}, {"A", "A_2", "A_1"}},  // a later name keeps its own
      {{"B", "C"}, {"B", "C"}},
  };
  for (Case c : cases) {
    std::vector<std::string> names = c.names;
    makeUnique(names);
    EXPECT_EQ(names, c.expected);
  }
  std::vector<std::string> many(120, "LONGNAMEXY");
  makeUnique(many);
  // The first name stays plain, so the index equals the number. The stem shrinks as the number
  // grows: 7 bytes before _10, 6 before _100.
  EXPECT_EQ(many[10], "LONGNAM_10");
  EXPECT_EQ(many[100], "LONGNA_100");
  for (const std::string& n : many) EXPECT_LE(n.size(), 10u);
}

TEST(FieldNames, TellsUtf8FromLatin1) {
  EXPECT_TRUE(validUtf8("plain"));
  EXPECT_TRUE(validUtf8("\xC3\xA9t\xC3\xA9"));
  // E9 opens a sequence of three bytes in UTF-8, and t cannot continue it; the lone C3 below lacks
  // its second byte.
  EXPECT_FALSE(validUtf8("\xE9t\xE9"));
  EXPECT_FALSE(validUtf8("\xC3"));
  EXPECT_EQ(latin1ToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace cosimat
