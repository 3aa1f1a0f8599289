/*
 * Checks how the words after the program name become an action, a refused option and a list of
 * ignored words, and which texts are built from that result. Each case goes through read, which
 * puts a program name in front as argv has it, and the test compares the fields of the CommandLine
 * or the text made from it. The file names in the cases are only words here; no file is opened.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cosimat {
namespace {

// The list is taken by value, so adding the program name leaves the caller's case as it was for
// the failure message.
CommandLine read(std::vector<const char*> words) {
  words.insert(words.begin(), "cosimat");
  return readCommandLine(static_cast<int>(words.size()), words.data());
}

std::string described(std::vector<const char*> words) {
  std::string text;
  for (const char* w : words) text += std::string(" ") + w;
  return text.empty() ? "(none)" : text;
}

TEST(CommandLine, WhatEachLineAsksFor) {
  struct Case {
    std::vector<const char*> words;
    CommandAction action;
    std::string refused;
    std::vector<std::string> ignored;
  };
  // The rows fix the precedence: an unknown option wins over help, and help over version, in
  // whatever order they stand. Of two unknown options the first is named, so "data.dbf -x -y"
  // refuses "-x". Ignored words are expected with kRun alone: "data.dbf -h" reports none.
  const Case cases[] = {
      {{}, CommandAction::kRun, "", {}},
      {{"data.dbf"}, CommandAction::kRun, "", {"data.dbf"}},
      {{"data.dbf", "out"}, CommandAction::kRun, "", {"data.dbf", "out"}},
      {{"/tmp/data.dbf"}, CommandAction::kRun, "", {"/tmp/data.dbf"}},
      {{"--help"}, CommandAction::kHelp, "", {}},
      {{"-h"}, CommandAction::kHelp, "", {}},
      {{"data.dbf", "-h"}, CommandAction::kHelp, "", {}},
      {{"--version"}, CommandAction::kVersion, "", {}},
      {{"-V"}, CommandAction::kVersion, "", {}},
      {{"-V", "--help"}, CommandAction::kHelp, "", {}},
      {{"--version", "-h"}, CommandAction::kHelp, "", {}},
      {{"-x"}, CommandAction::kUsageError, "-x", {}},
      {{"-"}, CommandAction::kUsageError, "-", {}},
      {{"--"}, CommandAction::kUsageError, "--", {}},
      {{"-v"}, CommandAction::kUsageError, "-v", {}},
      {{"--helpme"}, CommandAction::kUsageError, "--helpme", {}},
      {{"--help", "--bogus"}, CommandAction::kUsageError, "--bogus", {}},
      {{"data.dbf", "-x", "-y"}, CommandAction::kUsageError, "-x", {}},
  };
  for (const Case& c : cases) {
    CommandLine line = read(c.words);
    EXPECT_EQ(line.action, c.action) << described(c.words);
    EXPECT_EQ(line.refusedOption, c.refused) << described(c.words);
    EXPECT_EQ(line.ignoredWords, c.ignored) << described(c.words);
  }
}

TEST(CommandLine, TheTextsNameWhatTheUserNeeds) {
  std::string usage = usageText();
  for (std::string_view word : helpWords()) EXPECT_NE(usage.find(word), std::string::npos) << word;
  for (const char* part : {"matrix.dbf", "coocc.dat", "cosine.net", "Alt+C", "--version",
                           "2 a usage error", "man cosimat"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  // Measures each line up to its '\n', which is not counted, so 80 characters still pass. Text
  // after the last '\n' would not be measured.
  for (size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  EXPECT_EQ(usage.find('\r'), std::string::npos);

  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(versionText().rfind("cosimat ", 0), 0u) << versionText();
  EXPECT_EQ(usageErrorText(read({"--bogus"})),
            "cosimat: unknown option --bogus (cosimat --help shows the usage)\n");
  EXPECT_EQ(ignoredWordsNote(read({"data.dbf", "x"})),
            "cosimat reads matrix.dbf in the current folder; ignored: "
            "data.dbf x\r\n");
  EXPECT_EQ(ignoredWordsNote(read({})), "");
}

}  // namespace
}  // namespace cosimat
