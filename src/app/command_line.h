// The words after the program's name. The tool reads matrix.dbf in the
// working folder and has no options of its own but help and version: an
// unknown option is refused before anything is touched, and other words
// change nothing but are named, so that `cosimat data.dbf` does not pass for
// a run on data.dbf.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cosimat {

enum class CommandAction { kRun, kHelp, kVersion, kUsageError };

struct CommandLine {
  CommandAction action = CommandAction::kRun;
  std::string refusedOption;              // kUsageError: the first unknown option
  std::vector<std::string> ignoredWords;  // kRun: the words that change nothing
};

// Reads argv[1..argc-1]. An unknown option (a word beginning with "-")
// anywhere refuses the whole line; otherwise help comes before version.
CommandLine readCommandLine(int argc, const char* const* argv);

// The words that ask for the usage: --help and -h, and /? on Windows.
const std::vector<std::string_view>& helpWords();

// The answers made before any run, written through the C library's text
// streams (LF, or CR LF on Windows): the help and the version for the
// standard output, the usage error for the standard error stream.
std::string usageText();
std::string versionText();
std::string usageErrorText(const CommandLine& line);

// The note on ignored words, written after the run with its other reports
// on the error stream (CR LF); empty when no word was ignored.
std::string ignoredWordsNote(const CommandLine& line);

}  // namespace cosimat
