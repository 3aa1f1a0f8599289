#include "prepare/check_table.h"

#include <filesystem>
#include <iostream>
#include <unordered_map>

#include "prepare/platform.h"
#include "prepare/preflight.h"
#include "prepare/prepare_report.h"
#include "prepare/scratch_files.h"
#include "table/byte_order.h"
#include "table/dbf_format.h"
#include "table/table_file.h"

namespace cosimat {

namespace {

bool negativeValue(const Numeric& v) { return v.isInteger() ? v.integer < 0 : v.real < 0; }

// The scratch copy of the variables, fields 2 on of the table, with the
// negative values counted on the way. False when a read or write failed.
bool copyVariables(TableFile& source, const std::string& name, std::vector<VariableFacts>& facts) {
  std::vector<FieldSpec> specs;
  for (size_t k = 1; k < source.fields.size(); ++k) {
    const FieldDef& f = source.fields[k];
    specs.push_back(fieldSpec(f.name, std::string(1, f.type), f.length, f.decimals));
  }
  TableFile copy;
  if (!createTableFile(copy, name, specs)) return false;
  facts.assign(specs.size(), VariableFacts{});
  bool ok = true;
  const size_t from = source.fields[1].offset;
  for (int64_t r = 1; ok && r <= source.recordCount; ++r) {
    ok = moveToRecord(source, r) && loadRecord(source);
    if (!ok) break;
    for (size_t k = 1; k < source.fields.size(); ++k) {
      const FieldDef& f = source.fields[k];
      const char* bytes = reinterpret_cast<const char*>(source.record.data()) + f.offset;
      if (!negativeValue(numberFieldValue(f, bytes))) continue;
      VariableFacts& v = facts[k - 1];
      if (v.negatives++ == 0) {
        v.firstNegativeRecord = r;
        v.firstNegativeText = ltrim(std::string_view(bytes, f.length));
      }
    }
    // The copy's record laid out from one byte before the first variable.
    const char* row = reinterpret_cast<const char*>(source.record.data()) + from - 1;
    ok = appendBlankRecord(copy) && storeFieldsText(copy, 1, static_cast<int>(specs.size()), row);
  }
  return closeTableFile(copy) && ok;
}

// What the header and the fields say that the run could not read rightly:
// a damaged header, fields that are not numbers, names given twice.
std::vector<std::string> layoutProblems(const TableFile& table) {
  std::vector<std::string> problems;
  const uint8_t* h = table.header.data();
  const uint32_t headerRecordLength = dbf::get16(h + dbf::kRecordLengthAt);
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
    if (k > 0 && f.type != 'N' && f.type != 'F') {
      notNumeric.push_back(f.name + " (" + std::string(1, f.type) + ")");
    }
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
    const std::string scratch =
        (std::filesystem::temp_directory_path() /
         ("cosimat-prepare-" + processTag() + "-variables.tmp")).string();
    ScratchFiles scratchFiles;
    scratchFiles.add(scratch);
    std::vector<VariableFacts> facts;
    bool ok = copyVariables(table, scratch, facts);
    if (ok) {
      TableFile variables;
      ok = openTableFile(variables, scratch, false, true);
      if (ok) {
        ok = preflightVariables(variables, facts, options.allowNegative,
                                RemedyWords::kTableChanges, report);
        closeTableFile(variables);
      }
    }
    if (!ok) {
      closeTableFile(table);
      return kExitDataProblem;
    }
    problems.insert(problems.end(), report.problems.begin(), report.problems.end());
  } else {
    problems.push_back("(The sums were not checked: the table must be readable first.)");
  }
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
  return problems.empty() ? kExitWritten : kExitDataProblem;
}

}  // namespace cosimat
