/*
 * Writes problems and progress to the standard error stream. startProgress settles once whether
 * the line is shown, and the later calls do nothing when it is not; quiet silences the progress
 * but not the problems.
 */
#include "prepare/prepare_report.h"

#include <cstdio>
#include <iostream>

#include "prepare/platform.h"

namespace cosimat {

void writeProblems(const std::vector<std::string>& problems, bool nothingWritten) {
  for (const std::string& p : problems) std::cerr << "cosimat-prepare: " << p << "\n";
  if (!problems.empty()) {
    std::cerr << "cosimat-prepare: " << problems.size()
              << " problem(s) found" << (nothingWritten ? "; nothing was written.\n" : ".\n");
  }
  std::cerr.flush();
}

void startProgress(Progress& p, std::string what, uint64_t total, bool quiet) {
  p.shown = !quiet && standardErrorIsTerminal();
  p.what = std::move(what);
  p.total = total;
}

void showProgress(const Progress& p, uint64_t bytes) {
  if (!p.shown) return;
  if (p.total > 0) {
    // Held at 100 once bytes reaches the total; below it, 50 of 200 gives 25.
    std::fprintf(stderr, "\r%s %3d %%", p.what.c_str(),
                 static_cast<int>(bytes >= p.total ? 100 : bytes * 100 / p.total));
  } else {
    std::fprintf(stderr, "\r%s %llu MB", p.what.c_str(),
                 static_cast<unsigned long long>(bytes >> 20));
  }
  std::fflush(stderr);
}

void endProgress(const Progress& p) {
  if (!p.shown) return;
  // Blanks the line out: a percentage adds 6 characters after what, so 12 leaves room for longer
  // MB counts.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(p.what.size() + 12), "");
  std::fflush(stderr);
}

}  // namespace cosimat
