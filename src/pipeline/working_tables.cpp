// The working tables: every layout is derived from matrix.dbf through
// structure tables, never stated here.
#include "pipeline/working_tables.h"

#include "base/error.h"
#include "numeric/numeric.h"
#include "pipeline/distinct_field_names.h"
#include "pipeline/pipeline.h"
#include "sweep/column_sweep.h"
#include "table/record_copy.h"
#include "table/structure.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// Appends one blank record per field of the current table, deferred: the
// phases after fill them in their order (coocc.dbf's by buildCooccurrence,
// cosine.dbf's by buildCosine, which takes it up again without a close), so
// each record is written once, filled. A run that ends before writes the
// blanks left at the table's close, as the appends would have left them.
void appendOneRecordPerField() { appendBlanks(fieldCount().integer, true); }

}  // namespace

namespace {

// words.dbf with one record per variable, from temp.dbf, the structure of
// matrix.dbf, whose first record (the field that is not a variable) goes.
void makeWordsTable(CallScope& scope) {
  scope.at(__LINE__);
  selectArea(2);
  createStructureTable("temp2");
  appendBlank();
  putField("FIELD_NAME", stringValue("word"));
  putField("FIELD_LEN", integerConstant(25));
  putField("FIELD_TYPE", stringValue("c"));
  appendBlank();
  putField("FIELD_NAME", stringValue("varlbl"));
  putField("FIELD_LEN", integerConstant(10));
  putField("FIELD_TYPE", stringValue("c"));

  scope.at(__LINE__);
  createFrom("words", "temp2");

  // Drop the description of the first field, which is not a variable.
  scope.at(__LINE__);
  selectArea(1);
  useTable("temp");
  deleteRecord();
  pack();

  scope.at(__LINE__);
  goTop();
  while (!eof()) {
    Value name = getField("FIELD_NAME");
    selectArea(2);
    appendBlank();
    putField("WORD", name);
    selectArea(1);
    skip(1);
  }
}

// mtrxtmp.dbf with the cases, and coocc.dbf and cosine.dbf with the
// variables' fields widened, all from temp.dbf; then the decimals setting.
// The sweep's first pass starts on the cases as mtrxtmp.dbf takes them.
void makeMatrixTables(CallScope& scope, SweepAhead* ahead) {
  scope.at(__LINE__);
  goTop();
  createFrom("mtrxtmp", "temp");
  requireTheGuardedInput();
  const CopyWatch watch = ahead ? sweepAheadEarlyWatch(*ahead) : CopyWatch{};
  appendFrom("matrix", ahead ? &watch : nullptr);

  scope.at(__LINE__);
  useTable("temp");
  forEachRecord([] { putField("FIELD_LEN", integerConstant(6)); });
  eraseFile("coocc.dbf");
  createFrom("coocc", "temp");

  scope.at(__LINE__);
  useTable("temp");
  forEachRecord([] { putField("FIELD_LEN", integerConstant(10)); });
  forEachRecord([] { putField("FIELD_DEC", integerConstant(6)); });
  eraseFile("cosine.dbf");
  createFrom("cosine", "temp");

  // Every quotient, power, square root and logarithm from here on carries 6
  // decimals.
  scope.at(__LINE__);
  setDecimalsSetting(integerConstant(6));
  closeArea();
}

}  // namespace

void prepareWorkingTables(RunNumbers& run, SweepAhead* ahead) {
  CallScope scope("prepareWorkingTables", __LINE__, "working_tables.cpp");
  selectArea(1);
  // The input is only read: other runs may read it at the same time.
  useTableReadOnly("matrix");
  requireDistinctFieldNames();
  if (ahead && currentTable()) prepareSweepAhead(*ahead, *currentTable());

  scope.at(__LINE__);
  eraseFile("temp.dbf");
  copyStructureExtended("temp");
  makeWordsTable(scope);
  makeMatrixTables(scope, ahead);

  scope.at(__LINE__);
  selectArea(2);
  useTable("coocc");
  appendOneRecordPerField();
  goTop();

  scope.at(__LINE__);
  selectArea(3);
  useTable("cosine");
  appendOneRecordPerField();
  goTop();

  scope.at(__LINE__);
  selectArea(1);
  useTable("mtrxtmp");
  const CopyWatch watch = ahead ? sweepAheadWatch(*ahead) : CopyWatch{};
  copyTo("matrix2", ahead ? &watch : nullptr);
  useTable("matrix2");
  run.caseCount = numericValue(lastRec());
  appendBlank();  // the sums-of-squares record
}

void reopenForCosine() {
  // Reopening writes back everything stored so far. cosine.dbf is taken up
  // again without its close, which would write the blank records its rows
  // are about to fill.
  selectArea(3);
  useTableAgain("cosine");
  selectArea(2);
  useTable("coocc");
  goTop();
  selectArea(1);
  useTable("matrix2");
  goTo(numericValue(lastRec()));  // the sums-of-squares record, for the whole phase
}

void removeWorkingStructures() {
  CallScope scope("removeWorkingStructures", __LINE__, "working_tables.cpp");
  closeAll();
  eraseFile("temp.dbf");
  eraseFile("temp2.dbf");
}

}  // namespace cosimat
