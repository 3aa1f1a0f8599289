// Runs the frame around a stand-in pipeline, so that the end-to-end tests can
// drive start-up, the error box, the key wait, cancelling and shutdown as a
// user does. The first argument picks the stand-in:
//   open           opens "matrix.dbf" in the working directory the way the
//                  table store does, raising the open error while it is
//                  missing; shows what came of it
//   report         shows the pipeline's report of the worked example's
//                  figures and ends
//   wait           shows the pipeline's refusal of a variable SCORE, which
//                  waits for a key
//   work           works until it is cancelled (creates "working" first)
//   print          writes two lines to "probe.txt" and leaves it open
//   unrecoverable  ends through an unrecoverable error
//   memory         asks for more memory than there is
//   memory-threads asks for more memory than there is on several threads at
//                  once
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/frame.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/keyboard_poll.h"
#include "base/settings.h"
#include "console/line_output.h"
#include "console/screen.h"
#include "numeric/numeric.h"
#include "pipeline/normalise.h"
#include "pipeline/report.h"
#include "pipeline/run_numbers.h"

namespace {

using namespace cosimat;

void openMatrix() {
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  CallScope phase("PREPAREWORKINGTABLES", 48, "cosimat.prg");
  for (;;) {
    FileHandle handle;
    int code = fileSystem().open("matrix.dbf", FileShare::kExclusive, false, &handle);
    if (code == 0) {
      fileSystem().close(handle);
      sayAt(10, 5, "matrix.dbf opened");
      return;
    }
    Error error = makeError("DBFNTX", GenCode::kOpenError, 1001);
    error.filename = "matrix.dbf";
    error.osCode = code;
    error.canRetry = true;
    error.canDefault = true;
    if (raiseError(error) == ErrorOutcome::kUseDefault) {
      sayAt(10, 5, "matrix.dbf not opened");
      return;
    }
  }
}

// The screens are the pipeline's own, so that the tests see what a run shows.
void drawReport() {
  RunNumbers run;
  run.meanCosine = numericValue(makeDouble(0.701, 8, 6));
  run.meanPositiveCosine = run.meanCosine;
  run.lowerRZeroBound = numericValue(makeDouble(0.632, 8, 6));
  run.upperRZeroBound = numericValue(makeDouble(0.849, 8, 6));
  showReport(run);
}

void waitAfterRefusal() { showRefusal("SCORE"); }

void workUntilCancelled() {
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  CallScope phase("BUILDCOSINE", 131);
  sayAt(0, 0, "working");
  std::ofstream("working") << "started\n";
  volatile uint64_t sum = 0;
  for (uint64_t i = 0; i < 200'000'000'000ULL; ++i) {
    sum = sum + i;
    workTick();
  }
}

void printAndLeaveOpen() {
  setConsoleOutput(false);
  setPrinting(true);
  setPrintFile("probe.txt", false);
  printLine({"DL", "n=2"});
  printLine({"a", "", "b"});
  setPrinting(false);
}

void endUnrecoverably() {
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  sayAt(5, 5, "about to fail");
  unrecoverableError(9001, "Error recovery failure");
}

void askForTooMuch() {
  volatile size_t huge = SIZE_MAX / 4;
  // A call of operator new itself: a new-expression may be optimised away.
  void* p = ::operator new(huge);
  ::operator delete(p);
}

void exhaustMemory() {
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  askForTooMuch();
}

// The threads are let go together, so that some run out while the first
// to run out is still making its report.
void exhaustMemoryOnThreads() {
  CallScope pipeline("RUNPIPELINE", 12, "cosimat.prg");
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&go] {
      while (!go.load()) {
      }
      askForTooMuch();
    });
  }
  go.store(true);
  askForTooMuch();
  for (std::thread& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  void (*pipeline)() = nullptr;
  if (mode == "open") pipeline = openMatrix;
  if (mode == "report") pipeline = drawReport;
  if (mode == "wait") pipeline = waitAfterRefusal;
  if (mode == "work") pipeline = workUntilCancelled;
  if (mode == "print") pipeline = printAndLeaveOpen;
  if (mode == "unrecoverable") pipeline = endUnrecoverably;
  if (mode == "memory") pipeline = exhaustMemory;
  if (mode == "memory-threads") pipeline = exhaustMemoryOnThreads;
  if (!pipeline) {
    const char usage[] =
        "usage: frame-probe open|report|wait|work|print|unrecoverable|memory|memory-threads\n";
    (void)!write(2, usage, sizeof usage - 1);
    return 2;
  }
  return runFrame(argc, argv, pipeline);
}
