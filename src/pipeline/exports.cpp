#include "pipeline/exports.h"

#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"
#include "console/line_output.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/row_lines.h"
#include "pipeline/run_numbers.h"
#include "sweep/column_sweep.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

std::string numberText(const Value& v) { return ltrim(str(v).text); }

// The column sum of variable r over mtrxtmp.dbf, open in the current area:
// the sweep's sum, which is the sum over the table matrix2.dbf was copied
// from, or the sum of its own pass.
Value columnSum(const ColumnSweep* sweep, const std::string& name, int r) {
  if (sweep) return numericValue(sweep->sums[static_cast<size_t>(r - 1)]);
  Value sum = integerConstant(0);
  forEachRecord([&] { sum = add(sum, getField(name)); });
  return sum;
}

}  // namespace

void exportCooccurrence(const ColumnSweep* sweep) {
  CallScope scope("exportCooccurrence", __LINE__, "exports.cpp");
  useTable("coocc");
  eraseFile("coocc.dat");
  setPrinting(true);
  setConsoleOutput(false);
  setPrintFile("coocc.dat", false);

  scope.at(__LINE__);
  printLine({"DL"});
  printLine({concat("N=", numberText(numericValue(lastRec())))});
  printLine({"FORMAT = FULLMATRIX DIAGONAL PRESENT"});
  printLine({"LABELS:"});

  scope.at(__LINE__);
  useTable("words");
  while (!eof()) {
    printLine({trim(getField("WORD")).text});
    skip(1);
  }

  scope.at(__LINE__);
  useTable("coocc");
  goTop();
  printLine({"DATA:"});
  printRows(sweep != nullptr);
  printLine();
  setPrinting(false);
}

void exportCosine(const ColumnSweep* sweep) {
  CallScope scope("exportCosine", __LINE__, "exports.cpp");
  selectArea(1);
  useTable("cosine");
  eraseFile("cosine.net");
  setPrinting(true);
  setPrintFile("cosine.net", false);

  scope.at(__LINE__);
  printLine({concat("*Vertices ", numberText(numericValue(lastRec())))});

  useTable("words");
  // On the sweep's route mtrxtmp.dbf only gives the field names, so it is
  // opened once; the literal route opens it for each variable's own pass.
  bool mtrxtmpOpen = false;
  while (!eof()) {
    scope.at(__LINE__);
    std::string word = trim(getField("WORD")).text;
    Value r = numericValue(recNo());
    selectArea(2);
    if (!mtrxtmpOpen) mtrxtmpOpen = useTable("mtrxtmp") && sweep;
    std::string name = fieldName(r.number.integer);
    Value sum = columnSum(sweep, name, static_cast<int>(r.number.integer));
    std::string logText = numberText(log(sum));
    std::string line = numberText(r);
    line = concat(line, " \"");
    line = concat(line, word);
    line = concat(line, "\" ");
    line = concat(line, "0.0 0.0 0.0 ");
    line = concat(line, " x_fact ");
    line = concat(line, logText);
    line = concat(line, " y_fact ");
    line = concat(line, logText);
    printLine({line});
    selectArea(1);
    skip(1);
  }

  scope.at(__LINE__);
  useTable("cosine");
  goTop();
  printLine({"*Matrix "});
  printRows(sweep != nullptr);
  // cosine.net stays open as the print file; shutdown closes it with nothing
  // appended, so the file ends with the last row's blank.
  setPrinting(false);
}

}  // namespace cosimat
