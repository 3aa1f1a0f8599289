/*
 * Turns the command line into a PrepareOptions and decides whether the run goes on. Most options
 * are bound straight to their fields, so a field whose option is absent keeps its default, while
 * --sep and --labels pass through local strings that are translated after the parse. Help, version
 * and usage errors leave the parser as exceptions and become exit codes here; -1 means go on.
 */
#include "prepare/prepare_options.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace cosimat {

namespace {

// The two literals are joined at compile time, so COSIMAT_VERSION must be defined as a quoted
// string.
constexpr const char* kVersion = "cosimat-prepare " COSIMAT_VERSION;

}  // namespace

int parsePrepareOptions(int argc, char** argv, PrepareOptions& out) {
  CLI::App app{
      "Turns a CSV of cases (rows) by variables (columns) into a matrix.dbf that cosimat\n"
      "runs, and names every problem the run would meet before anything is written.",
      "cosimat-prepare"};
  app.set_version_flag("--version", kVersion);
  std::string separator, labels;
  app.add_option("input", out.input, "the CSV file, or - for the standard input; with --check, a table")
      ->required();
  app.add_option("-o,--output", out.output, "the table to write (default matrix.dbf)");
  app.add_flag("--check", out.check, "run the preflight on an existing table; write nothing");
  app.add_flag("--force", out.force, "replace an existing output");
  app.add_option("--sep", separator, "the separator: , ; or tab (default: found from the header)");
  app.add_flag("--decimal-comma", out.decimalComma,
               "decimals written with a comma (the default with the separator ;)");
  app.add_option("--labels", labels, "first: the first column holds the case labels; none: it "
                                     "holds a variable, the row number is the label")
      ->check(CLI::IsMember({"first", "none"}));
  // The range keeps -1 out of the user's reach, so that it still means no rounding was asked for.
  app.add_option("--decimals", out.decimals, "round every value to N decimals, half away from zero")
      ->check(CLI::Range(0, 15));
  app.add_flag("--binary", out.binary, "values to presence: 1 for any value but 0");
  app.add_flag("--drop-zero", out.dropZero, "leave out the variables whose values are all 0");
  app.add_option("--top", out.top, "keep the N variables with the largest sums")
      ->check(CLI::PositiveNumber);
  app.add_flag("--allow-negative", out.allowNegative, "accept negative values");
  app.add_flag("-q,--quiet", out.quiet, "write only the errors");
  // CallForHelp and CallForVersion derive from ParseError in CLI11, so their handlers must come
  // first; otherwise --help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << kVersion << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "cosimat-prepare: " << e.what() << "\n(cosimat-prepare --help lists the options)\n";
    return kExitUsage;
  }
  if (!separator.empty()) {
    if (separator == "," || separator == ";") {
      out.separator = separator[0];
    } else if (separator == "tab" || separator == "\t" || separator == "\\t") {
      // A real tab, the word, or a backslash and a t, which a shell may pass on unexpanded.
      out.separator = '\t';
    } else {
      std::cerr << "cosimat-prepare: --sep: give , ; or tab, not \"" << separator << "\"\n";
      return kExitUsage;
    }
  }
  // IsMember has refused other words by now; without the option, labels stays kFound and
  // chooseLabels decides.
  if (labels == "first") out.labels = LabelsChoice::kFirst;
  if (labels == "none") out.labels = LabelsChoice::kNone;
  if (out.check && out.input == "-") {
    std::cerr << "cosimat-prepare: --check reads a table file, not the standard input\n";
    return kExitUsage;
  }
  return -1;
}

}  // namespace cosimat
