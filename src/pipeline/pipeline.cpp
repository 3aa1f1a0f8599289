#include "pipeline/pipeline.h"

#include "numeric/numeric.h"
#include "pipeline/column_sweep.h"
#include "pipeline/phases.h"
#include "base/error.h"

namespace cosimat {

Value integerConstant(int64_t v) { return numericValue(constant(v)); }

void runPipeline() {
  CallScope scope("runPipeline", __LINE__, "pipeline.cpp");
  RunNumbers run;
  runSweep() = ColumnSweep{};
  scope.at(__LINE__);
  prepareWorkingTables(run);
  scope.at(__LINE__);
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

}  // namespace cosimat
