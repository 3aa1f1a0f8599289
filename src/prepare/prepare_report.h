// What cosimat-prepare tells the user: the problems on the standard error
// stream, the progress line on a terminal, the summary on the standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cosimat {

// Each problem as "cosimat-prepare: " and its message, then a count.
// nothingWritten: end with the note that nothing was written.
void writeProblems(const std::vector<std::string>& problems, bool nothingWritten = true);

// A progress line on the standard error stream, only on a terminal: "what
// 45 %" when the total is known, else the MB read. done() clears it.
struct Progress {
  bool shown = false;
  std::string what;
  uint64_t total = 0;
};
void startProgress(Progress& p, std::string what, uint64_t total, bool quiet);
void showProgress(const Progress& p, uint64_t bytes);
void endProgress(const Progress& p);

}  // namespace cosimat
