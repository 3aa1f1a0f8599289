#include "prepare/csv_scan.h"

#include <algorithm>

#include "numeric/numeric.h"
#include "prepare/field_names.h"

namespace cosimat {

namespace {

// The exponent the run squares with, held where the compiler cannot see it:
// pow(x, 2.0) could otherwise become x * x, which pow need not match.
volatile double g_two = 2.0;

void noteProblem(std::vector<CellProblem>& list, CellProblem p) {
  if (list.size() < kProblemsListed) list.push_back(std::move(p));
}

}  // namespace

bool storedCellValue(std::string_view text, const CsvScan& scan, const PrepareOptions& options,
                     CellNumber& out, CellKind& kind) {
  CellNumber v;
  kind = readCellNumber(text, scan.decimalMark, v);
  if (kind == CellKind::kBlank) {
    out = CellNumber{};
    return true;
  }
  if (kind != CellKind::kNumber) return false;
  if (options.binary) {
    out = CellNumber{false, v.digits != 0 ? 1u : 0u, 0};
    return true;
  }
  out = options.decimals >= 0 ? roundToDecimals(v, options.decimals) : v;
  return true;
}

CsvScan scanCsv(CsvReader& reader, const PrepareOptions& options, void (*progress)(uint64_t)) {
  CsvScan scan;
  scan.separator = reader.separator;
  scan.decimalMark = options.decimalComma || reader.separator == ';' ? ',' : '.';
  CsvRow row;
  if (!readCsvRow(reader, row)) return scan;
  for (size_t k = 0; k < row.size(); ++k) {
    scan.names.emplace_back(row.cell(k));
    if (!validUtf8(scan.names.back())) scan.utf8 = false;
  }
  const size_t width = scan.names.size();
  scan.columns.resize(width);
  const double two = g_two;
  uint64_t lastReport = 0;
  int64_t rowNumber = 1;
  while (readCsvRow(reader, row)) {
    ++rowNumber;
    ++scan.rows;
    if (progress && reader.consumed - lastReport >= (uint64_t{1} << 22)) {
      lastReport = reader.consumed;
      progress(reader.consumed);
    }
    if (row.size() != width) {
      if (scan.ragged.size() < kProblemsListed) scan.ragged.push_back({rowNumber, row.size()});
      ++scan.raggedCount;
      continue;
    }
    const std::string_view label = row.cell(0);
    scan.labelWidth = std::max(scan.labelWidth, label.size());
    if (scan.utf8 && !validUtf8(label)) scan.utf8 = false;
    for (size_t k = 0; k < width; ++k) {
      ColumnScan& c = scan.columns[k];
      CellNumber v;
      CellKind kind;
      const std::string_view text = row.cell(k);
      // A lone 0, the commonest cell. Invariant: the scan notes what the
      // general route below notes for it, which is nothing: it is a number,
      // no blank, and its value 0 (so too under --binary and any rounding)
      // is passed over before anything is noted.
      if (text.size() == 1 && text[0] == '0') continue;
      if (!storedCellValue(text, scan, options, v, kind)) {
        ++c.notNumbers;
        CellProblem p{rowNumber, k, std::string(text), kind == CellKind::kTooManyDigits};
        if (k == 0) {
          scan.firstColumnNumbers = false;
          noteProblem(scan.firstColumnProblems, std::move(p));
        } else {
          ++scan.problemCount;
          noteProblem(scan.problems, std::move(p));
        }
        continue;
      }
      if (kind == CellKind::kBlank) {
        ++c.blanks;
        continue;
      }
      if (v.digits == 0) continue;
      ++c.nonZero;
      c.decimals = std::max(c.decimals, v.decimals);
      c.integerDigits = std::max(c.integerDigits, integerDigits(v));
      if (v.negative) {
        if (!c.anyNegative) {
          c.firstNegativeRow = rowNumber;
          c.firstNegativeText = std::string(text);
        }
        c.anyNegative = true;
        ++c.negatives;
      }
      const double x = runValue(v);
      c.sum += x;
      c.squares = wideSum(c.squares, powerOf(x, two));
    }
  }
  if (progress) progress(reader.consumed);
  scan.unclosedQuote = reader.unclosedQuote;
  return scan;
}

}  // namespace cosimat
