#include "prepare/prepare.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "base/error.h"
#include "base/file_system.h"
#include "base/thread_count.h"
#include "prepare/check_table.h"
#include "prepare/csv_scan.h"
#include "prepare/platform.h"
#include "prepare/preflight.h"
#include "prepare/prepare_report.h"
#include "prepare/scratch_files.h"
#include "prepare/table_plan.h"
#include "prepare/table_writer.h"
#include "sweep/sweep_ahead.h"

namespace cosimat {

namespace {

// Every raise of the table store: the message, then the operation gives up.
bool g_raised = false;

Value reportRaise(Error& error) {
  g_raised = true;
  std::string m = formatErrorMessage(error);
  if (error.osCode != 0) m += " (system code " + std::to_string(error.osCode) + ")";
  std::cerr << "cosimat-prepare: " << m << "\n";
  return logicalValue(false);
}

Progress g_progress;
void progressTick(uint64_t bytes) { showProgress(g_progress, bytes); }

bool exists(const std::string& path) {
  FileIdentity id;
  return fileSystem().identify(path, &id) == 0;
}

// "dir/matrix.dbf" -> "dir/matrix-names.csv".
std::string namesPathFor(const std::string& output) {
  const std::filesystem::path p = pathOfName(output);
  return nameOfPath(p.parent_path() / (p.stem() += "-names.csv"));
}

// Moves the file `from` to `to` in one step, so that `to` is either absent or
// whole; without replace, an existing `to` is kept and the move fails.
int moveInto(const std::string& from, const std::string& to, bool replace) {
  return replace ? fileSystem().rename(from, to) : fileSystem().moveNew(from, to);
}

// Writes n bytes at offset `at` of the file; false when not all went.
bool writeBytes(FileHandle file, uint64_t at, const char* bytes, size_t n) {
  size_t put = 0;
  return fileSystem().writeAt(file, at, bytes, n, &put) == 0 && put == n;
}

std::string csvQuoted(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The standard input copied to a scratch file beside the output, so that it
// can be read twice with memory that does not grow with the cases.
bool spillStandardInput(const std::string& path) {
  useBinaryStandardInput();
  FileHandle out;
  if (fileSystem().create(path, &out) != 0) return false;
  std::vector<char> buffer(1 << 20);
  size_t got;
  uint64_t at = 0;
  bool ok = true;
  while (ok && (got = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0) {
    ok = writeBytes(out, at, buffer.data(), got);
    at += got;
  }
  ok = !std::ferror(stdin) && ok;
  fileSystem().close(out);
  return ok;
}

int64_t fileSize(FileHandle file) {
  uint64_t n = 0;
  return fileSystem().size(file, &n) == 0 ? static_cast<int64_t>(n) : 0;
}

void writeSummary(const PrepareOptions& o, const CsvScan& scan, const TablePlan& plan,
                  const std::string& namesPath) {
  std::ostringstream s;
  const char* sep = scan.separator == '\t' ? "tab" : scan.separator == ';' ? "semicolon" : "comma";
  s << "cosimat-prepare: " << (o.input == "-" ? "standard input" : o.input) << " -> " << o.output
    << "\n";
  s << "  read       " << sep << "-separated, decimal " << (scan.decimalMark == ',' ? "comma" : "point")
    << ", " << (scan.utf8 ? "UTF-8" : "Latin-1") << (scan.byteOrderMark ? " with a BOM" : "")
    << "\n";
  s << "  cases      " << scan.rows << "\n";
  s << "  variables  " << plan.fields.size();
  if (!plan.droppedZero.empty() || !plan.droppedTop.empty()) {
    s << " (" << plan.droppedZero.size() + plan.droppedTop.size() << " left out)";
  }
  s << "\n";
  if (plan.labelsFromColumn) {
    s << "  labels     column 1 " << columnTitle(scan, 0) << ", field " << plan.labelName << " C("
      << plan.labelWidth << ")";
    if (plan.labelsCut) s << ", labels longer than " << kLongestLabel << " bytes cut";
    s << "\n";
  } else {
    s << "  labels     the row numbers, field " << plan.labelName << " (column 1 is a variable)\n";
  }
  std::map<int, size_t> byDecimals;
  int64_t blanks = 0;
  for (const PlannedField& f : plan.fields) {
    ++byDecimals[f.decimals];
    blanks += scan.columns[f.column].blanks;
  }
  s << "  decimals  ";
  const char* between = " ";
  for (const auto& [d, n] : byDecimals) {
    s << between << d << " for " << n << (n == 1 ? " variable" : " variables");
    between = ", ";
  }
  s << (o.decimals >= 0 ? " (rounded to at most " + std::to_string(o.decimals) + ")" : "")
    << (o.binary ? " (values as presence, 0 or 1)" : "") << "\n";
  s << "  blanks     " << blanks << " cell(s) read as 0\n";
  s << "  renamed    " << plan.renamed.size() << " name(s)"
    << (plan.renamed.empty() ? "" : ", listed in " + namesPath) << "\n";
  auto listDropped = [&](const std::vector<size_t>& cols, const char* why) {
    if (cols.empty()) return;
    s << "  left out   " << cols.size() << " " << why << ":";
    size_t shown = 0;
    for (size_t c : cols) {
      if (shown++ == 20) {
        s << " ...";
        break;
      }
      s << " " << columnTitle(scan, c);
    }
    s << "\n";
  };
  listDropped(plan.droppedZero, "with only zeros (--drop-zero)");
  listDropped(plan.droppedTop, "with smaller sums (--top)");
  s << "  preflight  nothing the run would stop at or get wrong\n";
  std::cout << s.str();
}

// A read of the input failed; it is read twice, so a pipe given by its name
// (which cannot be read from its start again) ends up here.
int cannotRead(const std::string& input, int code) {
  std::cerr << "cosimat-prepare: cannot read " << input << " (system code " << code
            << "); nothing was written.\n  A pipe is read as the standard input, given as -.\n";
  return kExitDataProblem;
}

// The separator found from the first line of the file.
char separatorOfFirstLine(FileHandle file) {
  std::string head(1 << 16, '\0');
  size_t got = 0;
  if (fileSystem().readAt(file, 0, head.data(), head.size(), &got) != 0) got = 0;
  head.resize(got);
  if (head.rfind("\xEF\xBB\xBF", 0) == 0) head.erase(0, 3);
  return detectSeparator(firstCsvLine(head));
}

// The preflight of the table as written, with the negatives the reading
// counted; its problems are shown. False when the table may not be kept.
bool passesPreflight(const std::string& tablePart, const CsvScan& scan, const TablePlan& plan,
                     const PrepareOptions& o, SweepAhead& ahead) {
  std::vector<VariableFacts> facts;
  for (const PlannedField& f : plan.fields) {
    const ColumnScan& c = scan.columns[f.column];
    facts.push_back({c.negatives, c.firstNegativeRow - 1, c.firstNegativeText});
  }
  PreflightReport report;
  TableFile table;
  if (!openTableFile(table, tablePart, false, true)) return false;
  const bool swept = preflightVariables(table, facts, o.allowNegative,
                                        RemedyWords::kPrepareOptions, report, &ahead);
  closeTableFile(table);
  if (!swept || g_raised) return false;
  if (!report.problems.empty()) {
    writeProblems(report.problems);
    return false;
  }
  return true;
}

// matrix-names.csv: each renamed column's original name and its field name.
bool writeNamesTable(const TablePlan& plan, const std::string& path) {
  FileHandle names;
  if (fileSystem().create(path, &names) != 0) return false;
  std::string text = "original,field\r\n";
  for (const auto& [from, to] : plan.renamed) text += csvQuoted(from) + "," + to + "\r\n";
  const bool ok = writeBytes(names, 0, text.data(), text.size());
  fileSystem().close(names);
  return ok;
}

int prepare(const PrepareOptions& o) {
  ScratchFiles scratch;
  const std::string tag = processTag();
  std::string input = o.input;
  if (!o.force && exists(o.output)) {
    std::cerr << "cosimat-prepare: " << o.output
              << " exists already; give --force to replace it, or -o for another name\n";
    return kExitUsage;
  }
  if (o.input == "-") {
    input = o.output + ".stdin-" + tag + ".part";
    scratch.add(input);
    if (!spillStandardInput(input)) {
      std::cerr << "cosimat-prepare: cannot copy the standard input to " << input << "\n";
      return kExitDataProblem;
    }
  }
  FileHandle file;
  if (fileSystem().open(input, FileShare::kShared, true, &file) != 0) {
    std::cerr << "cosimat-prepare: cannot open " << input << "\n";
    return kExitDataProblem;
  }
  struct Closer {
    FileHandle f;
    ~Closer() { fileSystem().close(f); }
  } closer{file};

  const char separator = o.separator != 0 ? o.separator : separatorOfFirstLine(file);
  const int64_t size = fileSize(file);
  CsvReader reader = csvFromFile(file, separator);
  const bool mark = skipByteOrderMark(reader);
  startProgress(g_progress, "reading", static_cast<uint64_t>(size), o.quiet);
  CsvScan scan = scanCsv(reader, o, progressTick);
  endProgress(g_progress);
  if (reader.readError != 0) return cannotRead(input, reader.readError);
  scan.byteOrderMark = mark;
  TablePlan plan = planTable(scan, o);
  if (!plan.problems.empty()) {
    writeProblems(plan.problems);
    return kExitDataProblem;
  }
  const std::string namesPath = namesPathFor(o.output);
  if (!plan.renamed.empty() && !o.force && exists(namesPath)) {
    std::cerr << "cosimat-prepare: " << namesPath
              << " exists already; give --force to replace it, or -o for another name\n";
    return kExitUsage;
  }

  // The table, under a scratch name until the preflight has passed.
  const std::string tablePart = o.output + "." + tag + ".part";
  scratch.add(tablePart);
  reader = csvFromFile(file, separator);
  skipByteOrderMark(reader);
  CsvRow header;
  readCsvRow(reader, header);
  startProgress(g_progress, "writing", static_cast<uint64_t>(size), o.quiet);
  // The sweep's first pass goes over the records while they are written.
  SweepAhead ahead;
  const CopyWatch watch = sweepAheadWatch(ahead);
  const bool written =
      writeTable(reader, scan, plan, o, tablePart, &watch, progressTick) && !g_raised;
  endProgress(g_progress);
  if (reader.readError != 0) return cannotRead(input, reader.readError);
  if (!written) {
    std::cerr << "cosimat-prepare: the table could not be written; nothing was written.\n";
    return kExitDataProblem;
  }
  if (!passesPreflight(tablePart, scan, plan, o, ahead)) return kExitDataProblem;

  // The names table first, so that a table never stands without it.
  if (!plan.renamed.empty()) {
    const std::string namesPart = namesPath + "." + tag + ".part";
    scratch.add(namesPart);
    if (!writeNamesTable(plan, namesPart) || moveInto(namesPart, namesPath, o.force) != 0) {
      std::cerr << "cosimat-prepare: cannot write " << namesPath << "; nothing was written.\n";
      return kExitDataProblem;
    }
  }
  if (const int code = moveInto(tablePart, o.output, o.force); code != 0) {
    std::cerr << "cosimat-prepare: cannot move the table into " << o.output << " (system code "
              << code << ")" << (code == kOsAccessDenied ? ": it exists already" : "") << "\n";
    return kExitDataProblem;
  }
  if (!o.quiet) {
    for (const auto& [from, to] : plan.renamed) {
      std::cerr << "cosimat-prepare: renamed \"" << from << "\" -> " << to << "\n";
    }
    writeSummary(o, scan, plan, namesPath);
  }
  return kExitWritten;
}

}  // namespace

int prepareMain(int argc, char** argv) {
  PrepareOptions options;
  if (const int code = parsePrepareOptions(argc, argv, options); code >= 0) return code;
  setErrorHandler(reportRaise);
  removeScratchFilesOnInterrupt();
  // The sweep's first phase then judges its thread count from what the
  // processors did since the start, as cosimat's does.
  watchProcessors();
  return options.check ? checkTable(options) : prepare(options);
}

}  // namespace cosimat
