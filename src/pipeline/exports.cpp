// The network exports: coocc.dat in the UCINET DL full-matrix layout and
// cosine.net in the Pajek layout, both written by line output.
#include <string>
#include <vector>

#include "console/line_output.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/column_sweep.h"
#include "pipeline/phases.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "table/dbf_format.h"
#include "table/table_file.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

std::string numberText(const Value& v) { return ltrim(str(v).text); }

// The fields of the current record, each as its trimmed text and a blank.
// Fields are taken by number: every name of these tables is its own, so the
// lookup by name would find the same field.
std::string rowLine() {
  std::string line;
  TableFile* t = currentTable();
  const int f = t ? static_cast<int>(t->fields.size()) : 0;
  for (int c = 1; c <= f; ++c) {
    Value cell = decodeField(*t, c);
    if (cell.isNumeric()) {
      line += ltrim(trim(str(cell.number)));
    } else {
      line += ltrim(trim(str(cell).text));
    }
    line += ' ';
  }
  return line;
}

// Whether every field of the table in the area can be taken by number.
bool ownNames(int area) {
  const TableFile* t = tableInArea(area);
  if (!t) return false;
  for (size_t c = 0; c < t->fields.size(); ++c)
    if (findField(*t, t->fields[c].name.substr(0, dbf::kNameSize)) != static_cast<int>(c))
      return false;
  return true;
}

std::string literalRowLine() {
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
  const bool byNumber = ownNames(currentArea());
  while (!eof()) {
    printLine({byNumber ? rowLine() : literalRowLine()});
    skip(1);
  }
}

bool sameFields(const std::vector<FieldDef>& a, const std::vector<FieldDef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t c = 0; c < a.size(); ++c)
    if (a[c].name != b[c].name || a[c].type != b[c].type || a[c].length != b[c].length ||
        a[c].decimals != b[c].decimals)
      return false;
  return true;
}

// sweepable() for the table, which depends on its fields alone. mtrxtmp.dbf
// is opened again for every variable: the verdict on its fields is kept
// rather than looking up every name again each time.
bool sweepableFields(const TableFile& t) {
  static std::vector<FieldDef> judged;
  static bool verdict = false;
  if (judged.empty() || !sameFields(t.fields, judged)) {
    verdict = sweepable(t);
    judged = t.fields;
  }
  return verdict;
}

// The column sum of variable r over mtrxtmp.dbf, open in the current area:
// the sweep's sum when the table is the one it summed.
Value columnSum(const std::string& name, int r) {
  const ColumnSweep& sweep = runSweep();
  const TableFile* t = currentTable();
  if (sweep.done && t && r >= 1 && static_cast<size_t>(r) <= sweep.sums.size() &&
      t->fields.size() == sweep.sums.size() && t->recordCount == sweep.cases &&
      sweepableFields(*t) && findField(*t, name) == r - 1)
    return numericValue(sweep.sums[static_cast<size_t>(r - 1)]);
  Value sum = integerConstant(0);
  forEachRecord([&] { sum = add(sum, getField(name)); });
  return sum;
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
    Value sum = columnSum(name, static_cast<int>(r.number.integer));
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

}  // namespace cosimat
