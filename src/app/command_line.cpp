/*
 * Turns the program's arguments into one action with the words that go with it, and builds the
 * texts for help, version, a refused option and ignored words. readCommandLine looks at every
 * argument before it settles the action, so the order of the arguments does not decide between
 * help, version and an error. The text functions only return strings; printing and exit codes are
 * left to the caller.
 */
#include "app/command_line.h"

#include <algorithm>

namespace cosimat {

namespace {

// Matches whole words exactly, against the same list that usageText prints, so the help shows the
// words accepted here.
bool isHelpWord(std::string_view word) {
  const std::vector<std::string_view>& words = helpWords();
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string joined(const std::vector<std::string_view>& words, std::string_view between) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += between;
    out += word;
  }
  return out;
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry becomes an empty word, since a string_view must not be built from a null
    // pointer.
    std::string_view word = argv[i] ? argv[i] : "";
    // Tested before the check for a leading '-', which would otherwise refuse a help word that
    // starts with one.
    if (isHelpWord(word)) {
      help = true;
    } else if (word == "--version" || word == "-V") {
      version = true;
    } else if (!word.empty() && word.front() == '-') {
      // Keeps the first refused option: "-x -y" reports -x. The test must come before the action
      // is set on the next line.
      if (line.action != CommandAction::kUsageError) line.refusedOption = word;
      line.action = CommandAction::kUsageError;
    } else {
      line.ignoredWords.emplace_back(word);
    }
  }
  // An unknown option outranks help and version, so "--version -x" is a usage error; help in turn
  // outranks version. In these cases the ignored words are dropped, which makes ignoredWordsNote
  // return an empty text.
  if (line.action == CommandAction::kUsageError) {
    line.ignoredWords.clear();
  } else if (help || version) {
    line.action = help ? CommandAction::kHelp : CommandAction::kVersion;
    line.ignoredWords.clear();
  }
  return line;
}

std::string usageText() {
  return "Usage: cosimat\n"
         "\n"
         "Run in a folder that holds matrix.dbf, a DBF table with one record per case:\n"
         "its first field is ignored, every further field is a numeric variable. cosimat\n"
         "reads it (it never writes it) and writes into the same folder the tables\n"
         "words.dbf, mtrxtmp.dbf, matrix2.dbf, coocc.dbf (co-occurrences) and cosine.dbf\n"
         "(cosines), and the exports coocc.dat (UCINET DL) and cosine.net (Pajek). The\n"
         "report shows the mean cosine, the mean positive cosine and the cosine range in\n"
         "which Pearson's r is zero. Words after the name are ignored.\n"
         "\n"
         "Keys: an error box offers Quit, Retry or Default; Q, R or D chooses one, Enter\n"
         "or Space the one selected, Tab and the arrow keys select. Alt+C cancels the run.\n"
         "Without a terminal the keys are read from the standard input and the screen's\n"
         "rows go to the standard output at the end.\n"
         "\n"
         "Exit codes: 0 a complete run, a refused variable (all its values 0) or a\n"
         "cancelled run; 1 Quit in the error box, an internal failure, or another run\n"
         "working in the folder; 2 a usage error.\n"
         "\n"
         "Options: " +
         joined(helpWords(), ", ") +
         " this text; -V, --version the version.\n"
         "The manual: man cosimat.\n";
}

std::string versionText() { return std::string("cosimat ") + COSIMAT_VERSION + "\n"; }

// Meaningful only after kUsageError, the one case in which readCommandLine fills refusedOption.
std::string usageErrorText(const CommandLine& line) {
  return "cosimat: unknown option " + line.refusedOption + " (cosimat --help shows the usage)\n";
}

// Gives an empty string when there is nothing to report. The words "a" and "b" end the note as
// "ignored: a b", followed by \r\n where the other texts here end in \n.
std::string ignoredWordsNote(const CommandLine& line) {
  if (line.ignoredWords.empty()) return "";
  std::string words;
  for (const std::string& word : line.ignoredWords) {
    if (!words.empty()) words += " ";
    words += word;
  }
  return "cosimat reads matrix.dbf in the current folder; ignored: " + words + "\r\n";
}

}  // namespace cosimat
