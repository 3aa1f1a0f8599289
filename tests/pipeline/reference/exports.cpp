// The network exports: coocc.dat in the UCINET DL full-matrix layout and
// cosine.net in the Pajek layout, both written by line output.
#include <string>

#include "console/line_output.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/reference/phases.h"
#include "base/error.h"
#include "base/settings.h"
#include "table/work_areas.h"

namespace cosimat::reference {

namespace {

std::string numberText(const Value& v) { return ltrim(str(v).text); }

// The fields of the current record, each as its trimmed text and a blank.
std::string rowLine() {
  std::string line;
  Value c = integerConstant(1);
  while (lessEqual(c, numericValue(fieldCount()))) {
    Value cell = getField(fieldName(c.number.integer));
    line = concat(line, concat(ltrim(trim(str(cell).text)), " "));
    c = add(c, integerConstant(1));
  }
  return line;
}

void printRows() {
  while (!eof()) {
    printLine({rowLine()});
    skip(1);
  }
}

}  // namespace

void exportCooccurrence() {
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
  printRows();
  printLine();
  setPrinting(false);
}

void exportCosine() {
  CallScope scope("exportCosine", __LINE__, "exports.cpp");
  selectArea(1);
  useTable("cosine");
  eraseFile("cosine.net");
  setPrinting(true);
  setPrintFile("cosine.net", false);

  scope.at(__LINE__);
  printLine({concat("*Vertices ", numberText(numericValue(lastRec())))});

  useTable("words");
  while (!eof()) {
    scope.at(__LINE__);
    std::string word = trim(getField("WORD")).text;
    Value r = numericValue(recNo());
    selectArea(2);
    useTable("mtrxtmp");
    std::string name = fieldName(r.number.integer);
    Value sum = integerConstant(0);
    forEachRecord([&] { sum = add(sum, getField(name)); });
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
  printRows();
  // cosine.net stays open as the print file; shutdown closes it with nothing
  // appended, so the file ends with the last row's blank.
  setPrinting(false);
}

}  // namespace cosimat::reference
