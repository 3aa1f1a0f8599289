/*
 * Runs the phases one after another; they hand over their results through the tables, the selected
 * area and one RunNumbers, so the order cannot change.
 */
#include "pipeline/reference/pipeline.h"

#include "numeric/numeric.h"
#include "pipeline/reference/phases.h"
#include "base/error.h"

namespace cosimat::reference {

Value integerConstant(int64_t v) { return numericValue(constant(v)); }

void runPipeline() {
  CallScope scope("runPipeline", __LINE__, "pipeline.cpp");
  RunNumbers run;
  scope.at(__LINE__);
  prepareWorkingTables(run);
  scope.at(__LINE__);
  // An all-zero variable ends the run here, before any matrix, export or report.
  if (!normaliseColumns(run)) return;
  scope.at(__LINE__);
  buildCooccurrence();
  scope.at(__LINE__);
  buildCosine(run);
  scope.at(__LINE__);
  removeWorkingStructures();
  scope.at(__LINE__);
  exportCooccurrence();
  scope.at(__LINE__);
  exportCosine();
  scope.at(__LINE__);
  showReport(run);
}

}  // namespace cosimat::reference
