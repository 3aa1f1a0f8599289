// The one handler of all raises: silent answers for the failures the run
// gets over by itself, the error box for every other, and the Quit report.
#pragma once

#include "base/value.h"
#include "base/error.h"

namespace cosimat {

// A division by zero gets the integer 0, a lock failure a retry, a file held
// by another process (and a failed append lock) the default, all silently.
// Any other error shows the box with Quit, and Retry and Default as the
// error allows: Retry answers true, Default false. Quit writes the report to
// the standard error stream, sets the exit code to 1 and ends the run.
Value defaultErrorHandler(Error& error);

// The report of Quit: the message and the call levels, innermost first.
std::string quitReport(const Error& error);

}  // namespace cosimat
