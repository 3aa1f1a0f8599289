/*
 * Carries an error from the place that raises it to the installed handler, and turns the handler's
 * answer into a retry, a default, a substitute value or the end of the process. Both kinds of
 * raise go through callHandler, which keeps the nesting depth and throws RunEnding once the end of
 * the run is requested. Handler, depth, ending flag, exit code and call levels are process-wide
 * variables without a lock. When recovery is impossible, unrecoverableError reports the message
 * with the active call levels and exits without returning.
 */
#include "base/error.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/clock.h"

namespace cosimat {

namespace {

constexpr int kMaxHandlerDepth = 8;

Value initialHandler(Error& error) {
  // A division by zero without canSubstitute falls through to false, which raiseError accepts only
  // when canDefault is set.
  if (error.genCode == GenCode::kZeroDivisor && error.canSubstitute) {
    Numeric zero;  // integer 0, width 10
    return numericValue(zero);
  }
  return logicalValue(false);
}

ErrorHandler g_handler = initialHandler;
int g_depth = 0;
bool g_ending = false;
int g_exitCode = 0;
std::vector<CallLevel> g_callLevels;
std::string g_programPath;
void (*g_closeScreenHook)() = nullptr;

void plainErrorWriter(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    ssize_t w = ::write(2, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a failing write to the error stream is ignored
    }
    done += static_cast<size_t>(w);
  }
}

void (*g_errorWriter)(std::string_view) = plainErrorWriter;

// Every raise, counted, so that work done ahead can tell that none came in between.
uint64_t g_raises = 0;

// Calls the handler with the depth accounting that both raises share.
Value callHandler(Error& error) {
  // Counted before any check, so a raise refused because the run is ending changes the count too.
  ++g_raises;
  // An ending run never enters the handler again: code that raises while unwinding gets another
  // RunEnding instead of an answer.
  if (g_ending) throw RunEnding{};
  // g_depth is the number of handlers still running. A raise made inside the eighth nested handler
  // finds 8 here and ends the process; one made inside the seventh finds 7 and goes on.
  if (g_depth >= kMaxHandlerDepth)
    unrecoverableError(9003, "Too many recursive error handler calls");
  // Filled into the caller's own record, so the text is there for the handler and remains after
  // the raise.
  if (error.description.empty()) error.description = genCodeDescription(error.genCode);
  ++g_depth;
  if (error.canRetry) ++error.tries;
  Value answer;
  try {
    answer = g_handler(error);
  } catch (...) {
    // A raise nested in the handler can throw RunEnding through this frame. Without the decrement
    // the depth would stay too high and later raises would reach the limit early.
    --g_depth;
    throw;
  }
  --g_depth;
  // The handler may have called requestQuit; its answer is then dropped and the operation unwinds.
  if (g_ending) throw RunEnding{};
  return answer;
}

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

ErrorHandler setErrorHandler(ErrorHandler handler) {
  ErrorHandler previous = g_handler;
  // g_handler is never null, so callHandler calls it unchecked, and the returned previous handler
  // can be passed back to restore it.
  g_handler = handler ? handler : initialHandler;
  return previous;
}

ErrorOutcome raiseError(Error& error) {
  Value answer = callHandler(error);
  // Each logical answer needs its own flag: true with canRetry, false with canDefault. Any other
  // answer, such as a number or true when only canDefault is set, falls through to 9001.
  if (answer.isLogical()) {
    if (answer.logical && error.canRetry) return ErrorOutcome::kRetry;
    if (!answer.logical && error.canDefault) return ErrorOutcome::kUseDefault;
  }
  unrecoverableError(9001, "Error recovery failure");
}

// Neither the flags nor the type of the answer is checked here, so the caller must be ready for a
// logical value, such as the initial handler's false.
Value raiseSubstitutable(Error& error) { return callHandler(error); }

uint64_t raisesSoFar() { return g_raises; }

Error makeError(std::string_view subSystem, GenCode genCode, int subCode,
                std::string_view operation) {
  Error e;
  e.severity = 2;
  e.genCode = genCode;
  e.subSystem = subSystem;
  e.subCode = subCode;
  e.operation = operation;
  return e;
}

Value raiseArgumentError(int subCode, const char* operation, std::vector<Value> args) {
  Error e = makeError("BASE", GenCode::kArgumentError, subCode, operation);
  e.args = std::move(args);
  e.canSubstitute = true;
  return raiseSubstitutable(e);
}

const char* genCodeDescription(GenCode code) {
  // Indexed directly by the numeric value of GenCode, so the unused codes need their empty
  // entries: removing one would shift every later text.
  static const char* const kDescriptions[] = {
      "Unknown error",                // 0
      "Argument error",               // 1
      "Bound error",                  // 2
      "String overflow",              // 3
      "Numeric overflow",             // 4
      "Zero divisor",                 // 5
      "Numeric error",                // 6
      "Syntax error",                 // 7
      "Operation too complex",        // 8
      "",                             // 9
      "",                             // 10
      "Memory low",                   // 11
      "Undefined function",           // 12
      "No exported method",           // 13
      "Variable does not exist",      // 14
      "Alias does not exist",         // 15
      "No exported variable",         // 16
      "Illegal characters in alias",  // 17
      "Alias already in use",         // 18
      "",                             // 19
      "Create error",                 // 20
      "Open error",                   // 21
      "Close error",                  // 22
      "Read error",                   // 23
      "Write error",                  // 24
      "Print error",                  // 25
      "",                             // 26
      "",                             // 27
      "",                             // 28
      "",                             // 29
      "Operation not supported",      // 30
      "Limit exceeded",               // 31
      "Corruption detected",          // 32
      "Data type error",              // 33
      "Data width error",             // 34
      "Workarea not in use",          // 35
      "Workarea not indexed",         // 36
      "Exclusive required",           // 37
      "Lock required",                // 38
      "Write not allowed",            // 39
      "Append lock failed",           // 40
      "Lock failure",                 // 41
  };
  int genCode = static_cast<int>(code);
  // The bound is the last index of the table and has to grow with it.
  if (genCode < 0 || genCode > 41) return "";
  return kDescriptions[genCode];
}

std::string formatErrorMessage(const Error& error) {
  std::string message = error.severity > 1 ? "Error" : "Warning";
  message += ' ';
  message += error.subSystem;
  message += '/';
  message += std::to_string(error.subCode);
  message += "  ";
  message += error.description.empty() ? genCodeDescription(error.genCode) : error.description;
  // The file name wins over the operation, and with neither the message ends after the
  // description. Subsystem BASE, subCode 5, kArgumentError and operation "abc" give "Error BASE/5
  // Argument error: abc".
  if (!error.filename.empty()) {
    message += ": ";
    message += error.filename;
  } else if (!error.operation.empty()) {
    message += ": ";
    message += error.operation;
  }
  return message;
}

int handlerDepth() { return g_depth; }

bool runEnding() { return g_ending; }
// Returns normally: a handler that calls this still has to return before callHandler throws
// RunEnding.
void requestQuit() { g_ending = true; }
int exitCode() { return g_exitCode; }
void setExitCode(int code) { g_exitCode = code; }

// The handler, the raise count and the call levels are left as they are.
void resetRunState() {
  g_ending = false;
  g_exitCode = 0;
  g_depth = 0;
}

CallScope::CallScope(const char* routine, int line, const char* source)
    : index_(g_callLevels.size()) {
  g_callLevels.push_back(CallLevel{routine, line, source});
}

// Cuts the stack back to its size before this scope, so scopes must end in the reverse order of
// their creation, as local variables do.
CallScope::~CallScope() { g_callLevels.resize(index_); }

void CallScope::at(int line) {
  if (index_ < g_callLevels.size()) g_callLevels[index_].line = line;
}

std::vector<CallLevel> activeCallLevels() {
  // Levels are pushed outermost first; the reverse iterators put the innermost at the front of the
  // copy.
  return std::vector<CallLevel>(g_callLevels.rbegin(), g_callLevels.rend());
}

void setProgramPath(std::string path) { g_programPath = std::move(path); }

void setCloseScreenHook(void (*hook)()) { g_closeScreenHook = hook; }

void setErrorWriter(void (*writer)(std::string_view text)) {
  g_errorWriter = writer ? writer : plainErrorWriter;
}

void writeErrorStream(std::string_view text) { g_errorWriter(text); }

void unrecoverableError(int code, std::string_view text, std::string_view detail1,
                        std::string_view detail2) {
  std::string message(text);
  // Only the first occurrence of each mark is replaced, and a text without the mark ignores that
  // detail.
  for (auto [place, detail] : {std::pair{"%1", detail1}, std::pair{"%2", detail2}}) {
    size_t at = message.find(place);
    if (at != std::string::npos) message.replace(at, 2, detail);
  }
  std::string textLine = "Unrecoverable error " + std::to_string(code) + ": " + message;

  std::string callLines;
  for (const CallLevel& level : activeCallLevels()) {
    callLines += "Called from ";
    callLines += level.routine;
    callLines += "(" + std::to_string(level.line) + ")";
    if (level.source) {
      callLines += " in ";
      callLines += level.source;
    }
    callLines += "\n";
  }

  // If the log cannot be opened, the report still goes to the error stream below.
  if (FILE* log = std::fopen("qvx_out.log", "ab")) {
    LocalTime t = localNow();
    std::fprintf(log, "Application Internal Error - %s\n", g_programPath.c_str());
    std::fprintf(log, "Terminated at: %04d.%s.%s %s:%s:%s\n", t.year, twoDigits(t.month).c_str(),
                 twoDigits(t.day).c_str(), twoDigits(t.hour).c_str(), twoDigits(t.minute).c_str(),
                 twoDigits(t.second).c_str());
    std::fprintf(log, "%s\n", textLine.c_str());
    std::fputs(callLines.c_str(), log);
    std::fputs(std::string(72, '-').c_str(), log);
    std::fputs("\n", log);
    std::fclose(log);
  }

  // The terminal is given back first, so that the report lands on a terminal
  // in its normal mode and stays there after the process ends.
  if (g_closeScreenHook) g_closeScreenHook();
  writeErrorStream("\r\n" + textLine + "\r\n" + callLines);
  // _Exit runs no destructors or atexit functions and need not flush open streams, which is why
  // the log is closed before this point.
  std::_Exit(1);
}

}  // namespace cosimat
