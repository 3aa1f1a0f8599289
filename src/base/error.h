// The error record and the two ways of raising it, the run state with its
// exit code, the call-level stack named by the reports, and the path by which
// the process ends after an internal failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace cosimat {

// The generic code of the kind of failure; the values are those the reports and
// the handler's rules use.
enum class GenCode : int {
  kUnknownError = 0,
  kArgumentError = 1,
  kBoundError = 2,
  kStringOverflow = 3,
  kNumericOverflow = 4,
  kZeroDivisor = 5,
  kNumericError = 6,
  kSyntaxError = 7,
  kOperationTooComplex = 8,
  kMemoryLow = 11,
  kUndefinedFunction = 12,
  kNoExportedMethod = 13,
  kVariableDoesNotExist = 14,
  kAliasDoesNotExist = 15,
  kNoExportedVariable = 16,
  kIllegalCharactersInAlias = 17,
  kAliasAlreadyInUse = 18,
  kCreateError = 20,
  kOpenError = 21,
  kCloseError = 22,
  kReadError = 23,
  kWriteError = 24,
  kPrintError = 25,
  kOperationNotSupported = 30,
  kLimitExceeded = 31,
  kCorruptionDetected = 32,
  kDataTypeError = 33,
  kDataWidthError = 34,
  kWorkareaNotInUse = 35,
  kWorkareaNotIndexed = 36,
  kExclusiveRequired = 37,
  kLockRequired = 38,
  kWriteNotAllowed = 39,
  kAppendLockFailed = 40,
  kLockFailure = 41,
};

struct Error {
  uint16_t severity = 0;  // every error of this system has 2
  GenCode genCode = GenCode::kUnknownError;
  std::string subSystem;  // "BASE", "DBCMD", "DBFNTX" or "TERM"
  int subCode = 0;
  std::string description;  // empty: the text for genCode is filled in when raised
  std::string operation;
  std::string filename;
  int osCode = 0;  // in the Windows numbering
  bool canRetry = false;
  bool canSubstitute = false;
  bool canDefault = false;
  uint16_t tries = 0;  // counted only while canRetry is on
  std::vector<Value> args;
};

// The one way errors are made: severity 2 (every error of this system is an
// error, not a warning), the codes and the operation; the raiser sets the file
// name, the operating-system code and the flags it allows.
Error makeError(std::string_view subSystem, GenCode genCode, int subCode,
                std::string_view operation = {});

// The third outcome, abandon, is not a return value: it is the RunEnding unwind.
enum class ErrorOutcome { kRetry, kUseDefault };

// Thrown by raiseError and raiseSubstitutable (and by the keyboard poll after a
// cancel key) once the end of the run has been requested. It is the abandon
// outcome delivered as an unwind: the operation in progress stops without
// further effect and control goes back to the frame, which shuts down.
struct RunEnding {};

// The handler answers with a Numeric to substitute, logical true (retry) or
// logical false (default). It may request the end of the run instead.
using ErrorHandler = Value (*)(Error& error);

// Installs the handler of all raises; returns the previous one. The initial
// handler substitutes the integer 0 for a division by zero and otherwise
// answers logical false (use the default).
ErrorHandler setErrorHandler(ErrorHandler handler);

// Hands the error to the handler. Returns kRetry or kUseDefault as the flags
// allow. Throws RunEnding when the run is ending (before or after the handler
// ran). A handler answer the flags do not allow ends the process with 9001;
// more than 8 nested raises end it with 9003.
ErrorOutcome raiseError(Error& error);

// For errors with canSubstitute on: the handler's value, whatever it is.
// Throws RunEnding when the run is ending.
Value raiseSubstitutable(Error& error);

// How many raises the process has made so far, whatever their outcome.
uint64_t raisesSoFar();

// The argument error of an operation on values of the wrong kind (subsystem
// "BASE", genCode 1), raised for substitution: the handler's value becomes the
// operation's result.
Value raiseArgumentError(int subCode, const char* operation, std::vector<Value> args);

// "Error DBFNTX/1001  Open error: matrix.dbf"
std::string formatErrorMessage(const Error& error);

// The description for a generic code; the empty text for unused codes.
const char* genCodeDescription(GenCode genCode);

int handlerDepth();

// Run state.
bool runEnding();
void requestQuit();  // marks the run as ending; the exit code is not changed
int exitCode();
void setExitCode(int code);
// Back to running with exit code 0 and depth 0 (start-up and tests).
void resetRunState();

// The call-level stack: the active routines of the running system, pushed by
// the pipeline's phases so that the reports name where the run was.
struct CallLevel {
  const char* routine;
  int line;
  const char* source;  // may be null
};

// Pushes a level for its lifetime.
class CallScope {
 public:
  CallScope(const char* routine, int line, const char* source = nullptr);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  // Updates the line of this level (the step in progress).
  void at(int line);

 private:
  size_t index_;
};

// Innermost first.
std::vector<CallLevel> activeCallLevels();

// The path by which the program was started, for the unrecoverable-error log.
void setProgramPath(std::string path);

// Called by unrecoverableError before the process ends, to give the terminal
// back. The console fills it in.
void setCloseScreenHook(void (*hook)());

// Appends the report to qvx_out.log, writes it to the standard error stream,
// gives the terminal back and ends the process with exit code 1. Open tables
// are not closed. "%1" and "%2" in text are replaced by detail1 and detail2.
[[noreturn]] void unrecoverableError(int code, std::string_view text, std::string_view detail1 = {},
                                     std::string_view detail2 = {});

// Writes to the standard error stream. The console replaces it so that the
// terminal is brought up to date first (writeError); by default plain write(2).
void setErrorWriter(void (*writer)(std::string_view text));
void writeErrorStream(std::string_view text);

}  // namespace cosimat
