#include "pipeline/pipeline.h"

#include <optional>
#include <string>

#include "base/error.h"
#include "numeric/numeric.h"
#include "pipeline/exports.h"
#include "pipeline/literal_phases.h"
#include "pipeline/report.h"
#include "pipeline/sweep_phases.h"
#include "pipeline/working_tables.h"
#include "sweep/column_sweep.h"
#include "table/dbf_format.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Whether the table in the area has the fields of matrix2.dbf by the same
// names in the same order, each found under its own name, and F records.
bool matrixLike(int area, const TableFile& matrix) {
  const TableFile* t = tableInArea(area);
  if (!t || t->fields.size() != matrix.fields.size() ||
      t->recordCount != static_cast<int64_t>(matrix.fields.size()))
    return false;
  for (size_t c = 0; c < t->fields.size(); ++c) {
    const std::string name = matrix.fields[c].name.substr(0, dbf::kNameSize);
    if (findField(*t, name) != static_cast<int>(c)) return false;
    if (t->fields[c].type != matrix.fields[c].type) return false;
  }
  return true;
}

// The one place that decides between the sweep and the literal phases. The
// sweep applies to the working tables prepareWorkingTables left when
//   - matrix2.dbf is current in area 1, sweepable, with its n cases and the
//     sums-of-squares record;
//   - coocc.dbf and cosine.dbf, in areas 2 and 3, are matrixLike.
// mtrxtmp.dbf, which exportCosine sums, is the table matrix2.dbf was copied
// from, record for record, so the sweep's column sums are its sums too.
bool sweepApplies(const RunNumbers& run) {
  const TableFile* matrix = currentTable();
  return matrix && currentArea() == 1 && sweepable(*matrix) && run.caseCount.isNumeric() &&
         run.caseCount.number.isInteger() && matrix->recordCount >= 1 &&
         matrix->recordCount - 1 == run.caseCount.number.integer && matrixLike(2, *matrix) &&
         matrixLike(3, *matrix);
}

}  // namespace

void runPipeline(PipelineRoute route) {
  CallScope scope("runPipeline", __LINE__, "pipeline.cpp");
  RunNumbers run;
  // The sweep's first pass made while matrix2.dbf is written; its helper
  // ends with the sweep, or here when the run goes another way or ends.
  std::optional<SweepAhead> ahead;
  if (route == PipelineRoute::kFastest) ahead.emplace();
  scope.at(__LINE__);
  prepareWorkingTables(run, ahead ? &*ahead : nullptr);
  std::optional<ColumnSweep> sweep;
  if (route == PipelineRoute::kFastest && sweepApplies(run)) sweep.emplace();
  if (!sweep) ahead.reset();
  scope.at(__LINE__);
  const bool normalised =
      sweep ? normaliseColumns(run, *sweep, &*ahead) : literal::normaliseColumns(run);
  ahead.reset();
  if (!normalised) return;
  scope.at(__LINE__);
  if (sweep) {
    buildCooccurrence(*sweep);
  } else {
    literal::buildCooccurrence();
  }
  scope.at(__LINE__);
  if (sweep) {
    buildCosine(run, *sweep);
  } else {
    literal::buildCosine(run);
  }
  scope.at(__LINE__);
  removeWorkingStructures();
  scope.at(__LINE__);
  exportCooccurrence(sweep ? &*sweep : nullptr);
  scope.at(__LINE__);
  exportCosine(sweep ? &*sweep : nullptr);
  scope.at(__LINE__);
  showReport(run);
}

}  // namespace cosimat
