/*
 * Decides the table's layout from the totals a scan has gathered, without reading the CSV again.
 * The choice of labels comes first, because it settles whether column 0 can be a variable; then
 * the variables are filtered, and the fields left get their widths and names. Problems are
 * collected in the plan as messages rather than ending the work at the first, so one run can name
 * several. Only an input without a header stops the planning early.
 */
#include "prepare/table_plan.h"

#include <algorithm>
#include <numeric>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "prepare/field_names.h"

namespace cosimat {

namespace {

// Bytes that are not UTF-8 are taken as Latin-1, so messages and original names come out as UTF-8
// either way.
std::string asUtf8(const CsvScan& scan, const std::string& bytes) {
  return scan.utf8 ? bytes : latin1ToUtf8(bytes);
}

// count is the full number of bad cells and list may hold only some of them: with a count of 25
// and 10 listed, the message ends with "... and 15 more". Columns are counted from 0 in the scan
// and from 1 in the message.
std::string cellList(const CsvScan& scan, const std::vector<CellProblem>& list, int64_t count,
                     const char* what) {
  std::string m = std::to_string(count) + " " + what + ":";
  for (const CellProblem& p : list) {
    m += "\n  row " + std::to_string(p.row) + ", column " + std::to_string(p.column + 1) + " " +
         columnTitle(scan, p.column) + ": \"" + asUtf8(scan, p.text) + "\"" +
         (p.tooManyDigits ? " (more than 15 digits)" : "");
  }
  if (count > static_cast<int64_t>(list.size())) {
    m += "\n  ... and " + std::to_string(count - static_cast<int64_t>(list.size())) + " more";
  }
  return m;
}

// Upper-casing alone is no renaming: the run upper-cases every name itself.
bool renamedBeyondCase(const std::string& original, const std::string& name) {
  if (original.size() != name.size()) return true;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = original[i];
    // Only ASCII letters are folded, and only in the original: "qty" against "QTY" is no renaming,
    // but "QTY" against "qty" would be.
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != name[i]) return true;
  }
  return false;
}

// Counts the divisions by ten: 1200 goes to 120, 12 and 1, which gives 4. Zero counts as one
// digit.
int digitsOf(int64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

std::string columnTitle(const CsvScan& scan, size_t column) {
  // A column past the header gets an empty title instead of a read outside names.
  return "\"" + (column < scan.names.size() ? asUtf8(scan, scan.names[column]) : "") + "\"";
}

int squaresWidth(double squares, int decimals) {
  char text[kWidestNumber];
  const Numeric q = makeDouble(squares, wideDefaultWidth(squares), 6);
  // The width is found by trial from the narrowest up, so the first size that formatNumber accepts
  // is the smallest. The buffer is as long as the widest size tried.
  for (int size = 1; size <= kWidestNumber; ++size) {
    if (formatNumber(q, size, decimals, text)) return size;
  }
  return 0;
}

namespace {

// What the reading found wrong with the input as a whole: an open quote, no
// header, rows of another length than it.
void noteInputProblems(const CsvScan& scan, TablePlan& plan) {
  const size_t columns = scan.names.size();
  if (scan.unclosedQuote) {
    plan.problems.push_back("The input ends inside a quoted field: a quote is not closed.");
  }
  // Without a header there is no length to compare the rows with, and planTable stops too, since
  // the later steps read names[0].
  if (columns == 0) {
    plan.problems.push_back("The input is empty: the first row must hold the names.");
    return;
  }
  if (scan.raggedCount > 0) {
    std::string m = std::to_string(scan.raggedCount) + " row(s) do not have the " +
                    std::to_string(columns) + " cells of the header:";
    for (const RaggedRow& r : scan.ragged) {
      m += "\n  row " + std::to_string(r.row) + ": " + std::to_string(r.cells) + " cells";
    }
    if (scan.raggedCount > static_cast<int64_t>(scan.ragged.size())) {
      m += "\n  ... and " +
           std::to_string(scan.raggedCount - static_cast<int64_t>(scan.ragged.size())) + " more";
    }
    plan.problems.push_back(m);
  }
}

// The labels: the first column, unless it holds only numbers under a name,
// when it may as well be a variable. An empty first name is the column of
// row names that R's write.csv puts first. Then the cells that are not
// numbers, among the variables the choice leaves.
void chooseLabels(const CsvScan& scan, const PrepareOptions& options, TablePlan& plan) {
  switch (options.labels) {
    case LabelsChoice::kFirst:
      plan.labelsFromColumn = true;
      break;
    case LabelsChoice::kNone:
      plan.labelsFromColumn = false;
      break;
    case LabelsChoice::kFound:
      plan.labelsFromColumn = true;
      // The column is still planned as labels, but the problem makes the user choose. An explicit
      // --labels never gets here, and with no rows there are no cells to judge by.
      if (scan.firstColumnNumbers && !scan.names[0].empty() && scan.rows > 0) {
        plan.problems.push_back(
            "The first column " + columnTitle(scan, 0) +
            " holds only numbers: it may be a variable rather than the case labels.\n"
            "  Give --labels first to take it as the labels, or --labels none to take it as a\n"
            "  variable (each case is then labelled with its row number).");
      }
      break;
  }
  // Bad cells of the first column are kept apart from the others, because they matter only when
  // that column is a variable; as labels they may hold any text.
  if (!plan.labelsFromColumn && scan.firstColumnProblems.size() > 0) {
    int64_t count = scan.columns[0].notNumbers;
    plan.problems.push_back(cellList(scan, scan.firstColumnProblems, count,
                                     "cell(s) of the first column are not numbers"));
  }
  if (scan.problemCount > 0) {
    plan.problems.push_back(cellList(scan, scan.problems, scan.problemCount,
                                     "cell(s) are not numbers (integers or decimals)"));
  }
  if (scan.rows == 0) plan.problems.push_back("The input holds no cases: no row after the names.");

  if (plan.labelsFromColumn) {
    plan.labelOriginal = asUtf8(scan, scan.names[0]);
    plan.labelName = fieldNameFor(scan.names[0], scan.utf8, "LABEL");
    // At least 1, so that the field exists even when every label is empty; writeTable cuts longer
    // labels to this width.
    plan.labelWidth = static_cast<int>(
        std::clamp<size_t>(scan.labelWidth, 1, static_cast<size_t>(kLongestLabel)));
    plan.labelsCut = scan.labelWidth > static_cast<size_t>(kLongestLabel) ? 1 : 0;
  } else {
    plan.labelName = "CASE";
    // Wide enough for the last row number, so writeTable does not cut it: 1200 rows need 4.
    plan.labelWidth = digitsOf(std::max<int64_t>(scan.rows, 1));
  }
}

// The columns that stay variables after the remedies (--drop-zero, --top),
// in their order in the input.
std::vector<size_t> keptVariables(const CsvScan& scan, const PrepareOptions& options,
                                  TablePlan& plan) {
  std::vector<size_t> kept;
  for (size_t c = plan.labelsFromColumn ? 1 : 0; c < scan.names.size(); ++c) {
    if (options.dropZero && scan.columns[c].nonZero == 0) {
      plan.droppedZero.push_back(c);
      continue;
    }
    kept.push_back(c);
  }
  if (options.top > 0 && kept.size() > static_cast<size_t>(options.top)) {
    std::vector<size_t> order = kept;
    // A stable sort lets the earlier column win a tie. With sums 5, 9, 5, 7 in columns 1 to 4 and
    // --top 3, the order is 2, 4, 1, 3 and column 3 is dropped.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return scan.columns[a].sum > scan.columns[b].sum;
    });
    order.resize(static_cast<size_t>(options.top));
    // Back to ascending columns, which gives the fields their input order and is what
    // binary_search below requires.
    std::sort(order.begin(), order.end());
    for (size_t c : kept) {
      if (!std::binary_search(order.begin(), order.end(), c)) plan.droppedTop.push_back(c);
    }
    kept = order;
  }
  if (kept.empty()) plan.problems.push_back("No variable is left: the table needs at least one.");
  if (kept.size() > kMostVariables) {
    plan.problems.push_back(
        "The table would have " + std::to_string(kept.size()) + " variables; the format holds " +
        std::to_string(kMostVariables) +
        " beside the labels.\n  Give --top " + std::to_string(kMostVariables) +
        " (or fewer) to keep the variables with the largest sums.");
  }
  return kept;
}

// Each kept variable's field: its decimals, a width that holds every value
// and its sum of squares, and a name unique without regard to case.
void planFields(const CsvScan& scan, const std::vector<size_t>& kept, TablePlan& plan) {
  // The label's name takes slot 0, so that it is made unique together with the variables; field i
  // therefore has its name at i + 1.
  std::vector<std::string> names{plan.labelName};
  std::vector<std::string> wide;
  for (size_t c : kept) {
    const ColumnScan& s = scan.columns[c];
    PlannedField f;
    f.column = c;
    f.original = asUtf8(scan, scan.names[c]);
    f.decimals = s.decimals;
    // The point takes one place and so does a sign: 3 integer digits, 2 decimals and a negative
    // value need 3 + 3 + 1 = 7.
    const int values = s.integerDigits + (f.decimals > 0 ? f.decimals + 1 : 0) + (s.anyNegative ? 1 : 0);
    const int squares = squaresWidth(s.squares, f.decimals);
    // A width of 0 marks a sum of squares that fits no field, so it must not be hidden by the
    // width of the values.
    f.width = squares == 0 ? 0 : std::max(values, squares);
    if (f.width == 0 || f.width > kWidestNumber || s.integerDigits + f.decimals > kMostDigits) {
      wide.push_back(columnTitle(scan, c));
    }
    names.push_back(fieldNameFor(scan.names[c], scan.utf8, "V" + std::to_string(c + 1)));
    plan.fields.push_back(f);
  }
  if (!wide.empty()) {
    std::string m = std::to_string(wide.size()) +
                    " variable(s) need more than 15 digits for a value, or more than 255 for "
                    "the sum of squares:";
    for (const std::string& w : wide) m += " " + w;
    plan.problems.push_back(m + "\n  Scale these values down, or round them with --decimals.");
  }
  // This has to wait until every name is in the list, and labelName is read back afterwards
  // because any entry may have changed.
  makeUnique(names);
  plan.labelName = names[0];
  if (plan.labelsFromColumn && renamedBeyondCase(plan.labelOriginal, plan.labelName)) {
    plan.renamed.emplace_back(plan.labelOriginal, plan.labelName);
  }
  // The extra byte is the deletion flag that opens each dBase record; a label of 4 and two fields
  // of 7 make 1 + 4 + 14 = 19.
  plan.recordLength = 1 + static_cast<size_t>(plan.labelWidth);
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    PlannedField& f = plan.fields[i];
    f.name = names[i + 1];
    if (renamedBeyondCase(f.original, f.name)) plan.renamed.emplace_back(f.original, f.name);
    plan.recordLength += static_cast<size_t>(f.width);
  }
  if (plan.recordLength > kLongestRecord) {
    plan.problems.push_back("A record would be " + std::to_string(plan.recordLength) +
                            " bytes long; the format holds " + std::to_string(kLongestRecord) +
                            ".\n  Give --top N to keep fewer variables, or --decimals N to "
                            "narrow the fields.");
  }
}

}  // namespace

TablePlan planTable(const CsvScan& scan, const PrepareOptions& options) {
  TablePlan plan;
  noteInputProblems(scan, plan);
  if (scan.names.empty()) return plan;
  chooseLabels(scan, options, plan);
  // keptVariables relies on the labelsFromColumn that chooseLabels has just set, and its result is
  // ready before planFields starts.
  planFields(scan, keptVariables(scan, options, plan), plan);
  return plan;
}

}  // namespace cosimat
