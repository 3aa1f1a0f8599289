/*
 * Checks a table in two stages and turns what it finds into printed problems and an exit code. The
 * header and field definitions come first; the values are read only when that stage finds nothing.
 * One pass over the records then counts the negatives and feeds the sweep, and preflightVariables
 * takes both results to judge the variables. A failed read, or a preflight that returns false,
 * ends the check at once without the summary.
 */
#include "prepare/check_table.h"

#include <iostream>
#include <unordered_map>

#include "prepare/preflight.h"
#include "prepare/prepare_report.h"
#include "prepare/sweep_feed.h"
#include "sweep/sweep_ahead.h"
#include "table/byte_order.h"
#include "table/dbf_format.h"
#include "table/table_file.h"

namespace cosimat {

namespace {

// A Numeric is tested through the member it holds, integer or real. A real negative zero does not
// count as negative.
bool negativeValue(const Numeric& v) { return v.isInteger() ? v.integer < 0 : v.real < 0; }

// The negative values of each variable, fields 2 on of the table, counted
// record by record; each record is shown to ahead. False when a record could
// not be read.
bool countNegatives(TableFile& table, std::vector<VariableFacts>& facts, SweepAhead& ahead) {
  // Needs at least one field, or the size would wrap below zero. checkTable gets here only after
  // layoutProblems has found two or more.
  facts.assign(table.fields.size() - 1, VariableFacts{});
  SweepFeed feed;
  startSweepFeed(feed, sweepAheadWatch(ahead), table);
  for (int64_t r = 1; r <= table.recordCount; ++r) {
    if (!moveToRecord(table, r) || !loadRecord(table)) return false;
    // The feed takes the record while it is the loaded one, before the next turn replaces it.
    feedRecord(feed, table);
    for (size_t k = 1; k < table.fields.size(); ++k) {
      const FieldDef& f = table.fields[k];
      const char* bytes = reinterpret_cast<const char*>(table.record.data()) + f.offset;
      if (!negativeValue(numberFieldValue(f, bytes))) continue;
      VariableFacts& v = facts[k - 1];
      // The count before the increment is 0 only at the first negative, so the record number and
      // text kept are those of the first, while later ones only add to the count.
      if (v.negatives++ == 0) {
        v.firstNegativeRecord = r;
        v.firstNegativeText = ltrim(std::string_view(bytes, f.length));
      }
    }
  }
  // Reached only when every record was loaded; an early return leaves the feed unfinished, and
  // checkTable then gives up before the preflight.
  finishSweepFeed(feed);
  return true;
}

// What the header and the fields say that the run could not read rightly:
// a damaged header, fields that are not numbers, names given twice.
std::vector<std::string> layoutProblems(const TableFile& table) {
  std::vector<std::string> problems;
  const uint8_t* h = table.header.data();
  const uint32_t headerRecordLength = dbf::get16(h + dbf::kRecordLengthAt);
  // The count is 32 bits wide, read as two halves with the low one first: 70000 is 4464 + (1 <<
  // 16). The high half is widened before the shift so that a large one cannot overflow an int.
  const int64_t headerCount = dbf::get16(h + dbf::kRecordCountAt) +
                              (int64_t{dbf::get16(h + dbf::kRecordCountAt + 2)} << 16);
  if (headerRecordLength != table.recordLength) {
    problems.push_back("The header says records of " + std::to_string(headerRecordLength) +
                       " bytes, but the fields add up to " + std::to_string(table.recordLength) +
                       ": the table is damaged (a writer that wraps the header past 2046\n"
                       "  fields writes such a table). The run would read it as garbage.");
  } else if (headerCount != table.recordCount) {
    problems.push_back("The header says " + std::to_string(headerCount) +
                       " records, but the file holds " + std::to_string(table.recordCount) +
                       ": the table is damaged or cut short.");
  }
  std::vector<std::string> notNumeric, repeated;
  std::unordered_map<std::string, int> seen;
  for (size_t k = 0; k < table.fields.size(); ++k) {
    const FieldDef& f = table.fields[k];
    // The first field holds the labels and may have any type, yet its name still takes part in the
    // search for repeats below.
    if (k > 0 && f.type != 'N' && f.type != 'F') {
      notNumeric.push_back(f.name + " (" + std::string(1, f.type) + ")");
    }
    // True only at the second sighting, so a name given three times is listed once.
    if (seen[f.name]++ == 1) repeated.push_back(f.name);
  }
  if (table.fields.size() < 2) {
    problems.push_back("The table has no variable: the run takes every field after the first.");
  }
  if (!notNumeric.empty()) {
    std::string m = std::to_string(notNumeric.size()) + " variable(s) are not numeric:";
    for (const std::string& n : notNumeric) m += " " + n;
    problems.push_back(m + ".\n  The run fails at the first sum of such a field.");
  }
  if (!repeated.empty()) {
    std::string m = "Field names that appear twice:";
    for (const std::string& n : repeated) m += " " + n;
    problems.push_back(m + ".\n  The run finds every variable by its name, so it would read "
                           "the first of them twice.");
  }
  return problems;
}

}  // namespace

int checkTable(const PrepareOptions& options) {
  TableFile table;
  // The name as given: a table without the extension gets .dbf, as the run's.
  if (!openTableFile(table, options.input, true, true)) return kExitDataProblem;
  std::vector<std::string> problems = layoutProblems(table);
  PreflightReport report;
  report.cases = table.recordCount;
  report.variables = table.fields.empty() ? 0 : table.fields.size() - 1;
  if (problems.empty()) {
    std::vector<VariableFacts> facts;
    SweepAhead ahead;
    // The order matters: countNegatives fills facts and ahead, which preflightVariables then
    // reads.
    if (!countNegatives(table, facts, ahead) ||
        !preflightVariables(table, facts, options.allowNegative, RemedyWords::kTableChanges,
                            report, &ahead)) {
      closeTableFile(table);
      return kExitDataProblem;
    }
    problems.insert(problems.end(), report.problems.begin(), report.problems.end());
  } else {
    problems.push_back("(The sums were not checked: the table must be readable first.)");
  }
  // Copied out because the summary is printed after the table is closed.
  const std::string labels = table.fields.empty() ? "" : table.fields[0].name;
  closeTableFile(table);
  writeProblems(problems, false);
  if (!options.quiet) {
    std::cout << options.input << ": " << report.cases << " cases, " << report.variables
              << " variables (the first field, " << labels << ", is taken as the labels)\n";
    std::cout << "  preflight: "
              << (problems.empty() ? std::string("nothing the run would stop at or get wrong")
                                   : std::to_string(problems.size()) + " problem(s), listed above")
              << "\n";
  }
  // The quiet option silences the summary alone; the problems and the exit code stay the same.
  return problems.empty() ? kExitWritten : kExitDataProblem;
}

}  // namespace cosimat
