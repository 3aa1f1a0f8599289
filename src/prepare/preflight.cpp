/*
 * Tries a table's sums in the fields the run will keep them in and turns what does not fit into
 * messages. The labels field is taken out for the sweep, which yields a sum of squares per
 * variable and a sum per pair; the squares are tried in the variable's own field, the pairs in
 * N(6, d). Findings on single variables are gathered into lists first, so that one message can
 * name the variables that share a trouble; the pairs follow. The facts on negatives come from the
 * caller, index for index with the variables.
 */
#include "prepare/preflight.h"

#include <algorithm>
#include <cmath>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "sweep/column_sweep.h"

namespace cosimat {

namespace {

// The run stores each co-occurrence in N(6, d), d the column variable's decimals.
constexpr int kCooccurrenceWidth = 6;

// Formats 40 wide and strips the padding in front, so that the text can stand inside a sentence.
std::string textOf(const Numeric& n, int decimals) {
  char text[64];
  if (!formatNumber(n, 40, decimals, text)) return "(too large to show)";
  return ltrim(std::string_view(text, 40));
}

// The largest value an N(6, d) field holds, as text.
std::string largestStored(int decimals) {
  // Without decimals all six places are digits; otherwise the point takes one, so 2 decimals give
  // 6 - 2 - 1 = 3 nines before it, 999.99. decimals may be at most 5, or the count of nines would
  // wrap.
  if (decimals == 0) return "999999";
  return std::string(static_cast<size_t>(kCooccurrenceWidth - decimals - 1), '9') + "." +
         std::string(static_cast<size_t>(decimals), '9');
}

std::string nameList(const std::vector<std::string>& names, size_t most = 20) {
  std::string m;
  // Starts with a blank, to follow a colon directly; 25 names give the first 20 and "(5 more)".
  for (size_t i = 0; i < names.size() && i < most; ++i) m += (i ? ", " : " ") + names[i];
  if (names.size() > most) m += ", ... (" + std::to_string(names.size() - most) + " more)";
  return m;
}

struct Overflow {
  double size = 0;  // |value|, for the order
  int i = 0, j = 0;
  std::string text;
};

// The labels field hidden from the sweep, which sums every field of the
// table it is given, for as long as this lives. The records, their length
// and the variables' offsets stay as they are, so the sweep reads the
// variables' own bytes where the table holds them.
struct LabelsHidden {
  TableFile& table;
  FieldDef labels;
  // The labels are copied before the body erases them, so the table must have at least one field.
  // The destructor puts them back on every return, also when the sweep fails; a copy of this
  // object would put them back twice.
  explicit LabelsHidden(TableFile& t) : table(t), labels(t.fields.front()) {
    table.fields.erase(table.fields.begin());
  }
  ~LabelsHidden() { table.fields.insert(table.fields.begin(), labels); }
  LabelsHidden(const LabelsHidden&) = delete;
  LabelsHidden& operator=(const LabelsHidden&) = delete;
};

}  // namespace

// Problems in the data still give true; they stand in report.problems, which the caller has to
// look at.
bool preflightVariables(TableFile& t, const std::vector<VariableFacts>& facts, bool allowNegative,
                        RemedyWords words, PreflightReport& report, SweepAhead* ahead) {
  const bool options = words == RemedyWords::kPrepareOptions;
  report.cases = t.recordCount;
  // On an empty field list size() - 1 would wrap, and LabelsHidden would have no first field to
  // take.
  report.variables = t.fields.empty() ? 0 : t.fields.size() - 1;
  if (report.variables == 0) return true;
  const LabelsHidden variablesOnly(t);
  const size_t f = t.fields.size();
  ColumnSweep sweep;
  if (!sweepColumns(t, t.recordCount, sweep, ahead)) return false;

  std::vector<std::string> zeros, roundedAway, tooWide, noRoom, negative;
  char text[256];
  for (size_t i = 0; i < f; ++i) {
    const FieldDef& fd = t.fields[i];
    const Numeric& q = sweep.squares[i];
    if (compare(q, constant(0)) == 0) {
      zeros.push_back(fd.name);
    } else if (!formatNumber(q, fd.length, fd.decimals, text)) {
      char wider[256];
      int need = 0;
      // Finds the narrowest width that holds the sum; need stays 0 when none up to 255 does, and
      // the message then names no width.
      for (int s = fd.length + 1; s <= 255 && need == 0; ++s) {
        if (formatNumber(q, s, fd.decimals, wider)) need = s;
      }
      tooWide.push_back(fd.name + " (" + textOf(q, fd.decimals) + " in N(" +
                        std::to_string(fd.length) + "," + std::to_string(fd.decimals) + ")" +
                        (need ? ", needs N(" + std::to_string(need) + "," +
                                    std::to_string(fd.decimals) + ")"
                              : "") +
                        ")");
    } else {
      // Catches a sum that is not 0 but is stored as 0: a lone value 0.02 with 2 decimals has the
      // square 0.0004, which the field holds as 0.00.
      const ParsedNumber back = parseNumber(text, fd.length);
      if (back.isDouble ? back.real == 0.0 : back.integer == 0) {
        roundedAway.push_back(fd.name + " (" + textOf(q, 6) + ")");
      }
    }
    // With 5 decimals the point takes the sixth place and 6 - 5 - 1 = 0 are left for the integer
    // part; the pair loop below skips these columns.
    if (fd.decimals >= kCooccurrenceWidth - 1) noRoom.push_back(fd.name);
    if (i < facts.size() && facts[i].negatives > 0) {
      negative.push_back(fd.name + " (" + std::to_string(facts[i].negatives) + ", first in case " +
                         std::to_string(facts[i].firstNegativeRecord) + ": " +
                         facts[i].firstNegativeText + ")");
    }
  }
  report.zeroVariables = zeros;
  // Without cases only that is reported, not the zero sums as well; report.zeroVariables is filled
  // either way.
  if (report.cases == 0) {
    report.problems.push_back("The table holds no cases.");
  } else if (!zeros.empty()) {
    report.problems.push_back(
        std::to_string(zeros.size()) + " variable(s) hold only zeros:" + nameList(zeros) +
        ".\n  The run refuses a variable whose sum of squares is 0. " +
        (options ? "Give --drop-zero to leave them out." : "Remove them from the table."));
  }
  if (!roundedAway.empty()) {
    report.problems.push_back(
        std::to_string(roundedAway.size()) +
        " variable(s) have a sum of squares that their decimals store as 0:" +
        nameList(roundedAway) +
        ".\n  Every cosine of such a variable comes out as 0. Scale its values up" +
        (options ? ", or give --drop-zero to leave it out." : ", or remove it."));
  }
  if (!tooWide.empty()) {
    report.problems.push_back(
        std::to_string(tooWide.size()) +
        " variable(s) have a sum of squares too wide for their field:" + nameList(tooWide) +
        ".\n  The run stops there with a data width error. Widen the field (cosimat-prepare\n"
        "  chooses widths that hold it).");
  }
  if (!noRoom.empty()) {
    report.problems.push_back(
        std::to_string(noRoom.size()) +
        " variable(s) have 5 or more decimals:" + nameList(noRoom) +
        ".\n  Their co-occurrence fields N(6,d) can hold no value at all. " +
        (options ? "Give --decimals 4 (or fewer)." : "Store them with 4 decimals or fewer."));
  }
  if (!negative.empty() && !allowNegative) {
    report.problems.push_back(
        std::to_string(negative.size()) + " variable(s) hold negative values:" +
        nameList(negative, 10) +
        ".\n  The r = 0 range is meant for non-negative data. " +
        (options ? "Give --binary for\n  presence (1) and absence (0), or --allow-negative to keep them."
                 : "Make them non-negative."));
  }

  // The co-occurrences: cell (i, j) holds pair i, j in N(6, d_j). A value
  // well inside the field fits whatever its digits; the others are tried.
  std::vector<Overflow> worst;
  constexpr size_t kListed = 10;
  for (size_t j = 0; j < f; ++j) {
    const int d = t.fields[j].decimals;
    if (d >= kCooccurrenceWidth - 1) continue;
    // The bound lies one power of ten below the integer places, which leaves a place for a minus
    // sign, and the 0.99 leaves room for rounding up. 2 decimals give 3 places and the bound 99, 0
    // decimals give 6 and 99000.
    const int integerPlaces = d == 0 ? kCooccurrenceWidth : kCooccurrenceWidth - d - 1;
    const double surelyFits = 0.99 * std::pow(10.0, integerPlaces - 1);
    // Both orders of a pair are tried, as each cell takes its own column's decimals: 5000 fits
    // N(6,0) but not N(6,2).
    for (size_t i = 0; i < f; ++i) {
      if (i == j) continue;
      const Numeric v = sweep.pair(static_cast<int>(i), static_cast<int>(j));
      const double x = v.isInteger() ? static_cast<double>(v.integer) : v.real;
      if (std::fabs(x) < surelyFits) continue;
      if (formatNumber(v, kCooccurrenceWidth, d, text)) continue;
      // Counted before mirrored pairs are dropped, so this is a number of cells, while the list
      // names a pair of equal decimals once.
      ++report.overflowingCells;
      if (i > j && t.fields[i].decimals == d) continue;  // listed as pair (j, i)
      Overflow o{std::fabs(x), static_cast<int>(std::min(i, j)), static_cast<int>(std::max(i, j)),
                 textOf(v, d)};
      // Sorted and cut back after each addition, so the list holds the largest ten however many
      // cells overflow.
      worst.push_back(o);
      std::sort(worst.begin(), worst.end(),
                [](const Overflow& a, const Overflow& b) { return a.size > b.size; });
      if (worst.size() > kListed) worst.pop_back();
    }
  }
  if (report.overflowingCells > 0) {
    std::string m = std::to_string(report.overflowingCells) +
                    " co-occurrence cell(s) will not fit the run's co-occurrence field N(6,d)\n"
                    "  (at most " + largestStored(0) + " at 0 decimals, " + largestStored(2) +
                    " at 2). The largest:";
    for (const Overflow& o : worst) {
      m += "\n    " + t.fields[static_cast<size_t>(o.i)].name + " x " +
           t.fields[static_cast<size_t>(o.j)].name + " = " + o.text;
    }
    m += options ? "\n  Wider input fields do not help. Give --binary (counts to presence, which "
                   "keeps\n  every co-occurrence within the number of cases), --top N to keep "
                   "fewer\n  variables, or --decimals N for fewer decimals."
                 : "\n  Wider input fields do not help. Make the values smaller (presence 0/1,\n"
                   "  fewer decimals), or keep fewer variables; cosimat-prepare --binary does\n"
                   "  the first from a CSV.";
    report.problems.push_back(m);
  }
  return true;
}

}  // namespace cosimat
