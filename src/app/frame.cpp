#include "app/frame.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "console/line_output.h"
#include "console/screen.h"
#include "pipeline/pipeline.h"
#include "base/error.h"
#include "base/file_system.h"
#include "app/command_line.h"
#include "app/error_handler.h"
#include "base/settings.h"
#include "base/keyboard_poll.h"
#include "base/thread_count.h"
#include "base/thread_resources.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

constexpr int kConsoleFailureCode = 10001;
constexpr int kMemoryExhaustedCode = 9010;
// Freed when memory runs out, so that the report can still be made.
constexpr size_t kMemoryReserveBytes = 64 * 1024;
char* g_memoryReserve = nullptr;

constexpr char kFolderInUseReport[] =
    "\r\nAnother run of cosimat is working in this folder; this one stops and changes nothing.\r\n";

// One thread makes the report. Another thread that runs out of memory
// meanwhile waits for the end the report makes: ending the process itself
// would cut the report off before it is written.
void onMemoryExhausted() {
  static std::atomic<bool> reporting{false};
  thread_local bool reportingHere = false;
  if (reportingHere) std::_Exit(1);  // the report itself found no memory
  if (reporting.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  reportingHere = true;
  delete[] g_memoryReserve;
  g_memoryReserve = nullptr;
  unrecoverableError(kMemoryExhaustedCode, "Memory request failed");
}

// Before an unrecoverable error ends the process: what line output has
// written reaches the file, and the terminal is given back.
void giveBackBeforeEnd() {
  flushPrintFile();
  closeScreen();
}

}  // namespace

void requestCancel() {
  std::string report = "\r\nCancelled at: ";
  for (const CallLevel& level : activeCallLevels()) {
    report += level.routine;
    report += " (" + std::to_string(level.line) + ")";
    if (level.source) {
      report += " in ";
      report += level.source;
    }
    report += "\r\n";
  }
  writeErrorStream(report);
  requestQuit();
}

int shutDown() {
  // Each step runs also when an error in an earlier one ended the run.
  try {
    closeAll();
  } catch (const RunEnding&) {
  }
  try {
    closeScreen();
  } catch (const RunEnding&) {
  }
  try {
    closePrintFile();
  } catch (const RunEnding&) {
  }
  // Without a terminal the screen's rows are the run's report: when they did
  // not reach the standard output, the run must not end as a success.
  if (int code = screenCloseFailure()) {
    writeErrorStream("\r\nWrite error: standard output (DOS Error " + std::to_string(code) +
                     "): the screen's rows were not written\r\n");
    setExitCode(1);
  }
  return exitCode();
}

int runFrame(int argc, char** argv, void (*pipeline)()) {
  setProgramPath(argc > 0 && argv[0] ? argv[0] : "");
  resetSettings();
  resetPrintFile();
  resetRunState();
  // The texts are English and the character set code page 437 throughout;
  // there is nothing to select.
  setErrorWriter(writeError);
  setCloseScreenHook(giveBackBeforeEnd);
  limitThreadResources();
  watchProcessors();
  if (!g_memoryReserve) g_memoryReserve = new char[kMemoryReserveBytes];
  std::set_new_handler(onMemoryExhausted);
  installBreakHandlers();
  // A file-size limit (ulimit -f) fails the write with its error, for the
  // write-error box, rather than killing the run halfway through a table.
  letOversizedWritesFail();

  // A second run in a folder would erase and reopen the first run's tables;
  // it stops before it touches the folder or the terminal.
  if (!lockWorkingFolder()) {
    writeErrorStream(kFolderInUseReport);
    setExitCode(1);
    return exitCode();
  }

  // A run that would write its own input through a link stops before it
  // writes anything.
  const std::string link = guardInput();
  if (!link.empty()) {
    writeErrorStream("\r\n" + link + " and matrix.dbf are one file (a link); the run would " +
                     "overwrite its input with " + link + ", so it stops and changes nothing.\r\n");
    setExitCode(1);
    return exitCode();
  }

  std::string failure = openScreen();
  if (!failure.empty()) unrecoverableError(kConsoleFailureCode, failure);
  setCancelHook(requestCancel);
  setKeyboardPoll(pollKeyboard);
  setErrorHandler(defaultErrorHandler);

  try {
    if (pipeline) pipeline();
  } catch (const RunEnding&) {
  }
  return shutDown();
}

int startUp(int argc, char** argv) {
  CommandLine line = readCommandLine(argc, argv);
  switch (line.action) {
    case CommandAction::kHelp:
    case CommandAction::kVersion: {
      std::string text = line.action == CommandAction::kHelp ? usageText() : versionText();
      bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
      return std::fflush(stdout) == 0 && written ? 0 : 1;
    }
    case CommandAction::kUsageError:
      std::fputs(usageErrorText(line).c_str(), stderr);
      return 2;
    case CommandAction::kRun:
      break;
  }
  int code = runFrame(argc, argv, runPipeline);
  // After the screen is given back, so that on a terminal the note stands
  // below the report instead of in the scroll-back.
  if (!line.ignoredWords.empty()) writeErrorStream(ignoredWordsNote(line));
  return code;
}

}  // namespace cosimat
