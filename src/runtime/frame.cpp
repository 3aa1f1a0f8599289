/*
 * Runs the pipeline once on fresh settings; a RunEnding from it still leads to closing the tables
 * and returning the exit code.
 */
#include "runtime/frame.h"

#include "pipeline/pipeline.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "table/work_areas.h"

namespace cosimat {

int startUp(int argc, char** argv) {
  (void)argc;
  setProgramPath(argv[0]);
  resetSettings();
  try {
    runPipeline();
  } catch (const RunEnding&) {
  }
  try {
    closeAll();
  } catch (const RunEnding&) {
  }
  return exitCode();
}

}  // namespace cosimat
