/*
 * Turns a raised error into an answer for the code that raised it. Errors with a silent answer
 * return before any text is built; the others become a message for the choice box, and the chosen
 * option becomes true, false or the end of the run. The box and the quit report take the system
 * code from the same helper, so it reads alike in both.
 */
#include "app/error_handler.h"

#include <string>
#include <vector>

#include "console/choice_box.h"

namespace cosimat {

namespace {

// "(DOS Error 2)", or the empty text when the failure has no system code.
std::string systemPart(const Error& error) {
  if (error.osCode == 0) return "";
  return "(DOS Error " + std::to_string(error.osCode) + ")";
}

}  // namespace

std::string quitReport(const Error& error) {
  std::string report = "\r\n" + formatErrorMessage(error);
  std::string system = systemPart(error);
  if (!system.empty()) report += " " + system;
  for (const CallLevel& level : activeCallLevels()) {
    report += "\r\nCalled from ";
    report += level.routine;
    report += "(" + std::to_string(level.line) + ")  ";
  }
  return report;
}

Value defaultErrorHandler(Error& error) {
  if (error.genCode == GenCode::kZeroDivisor && error.canSubstitute) {
    return numericValue(Numeric{});  // integer 0
  }
  if (error.genCode == GenCode::kLockFailure && error.canRetry) return logicalValue(true);
  if (error.genCode == GenCode::kOpenError && error.osCode == 32 && error.canDefault) {
    return logicalValue(false);
  }
  if (error.genCode == GenCode::kAppendLockFailed && error.canDefault) return logicalValue(false);

  std::string message = formatErrorMessage(error);
  std::string system = systemPart(error);
  if (!system.empty()) message += ";" + system;  // on a line of its own
  std::vector<std::string> options = {"Quit"};
  if (error.canRetry) options.push_back("Retry");
  if (error.canDefault) options.push_back("Default");

  int choice = 0;
  // A result of 0 picks no option, so the box is shown again unless the run is already ending.
  while (choice == 0) {
    choice = choiceBox(message, options);
    if (runEnding()) return logicalValue(false);  // cancelled while the box waited
  }
  // Options are compared by text because their positions shift: Default is choice 2 without Retry
  // and 3 with it.
  const std::string& chosen = options[static_cast<size_t>(choice - 1)];
  if (chosen == "Retry") return logicalValue(true);
  if (chosen == "Default") return logicalValue(false);

  writeErrorStream(quitReport(error));
  setExitCode(1);
  requestQuit();
  return logicalValue(false);
}

}  // namespace cosimat
