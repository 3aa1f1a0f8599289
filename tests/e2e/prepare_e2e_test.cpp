// cosimat-prepare run as a user runs it: on generated CSVs whose tables
// cosimat then runs, on inputs with each problem the preflight names, with
// each remedy, and with --check on tables that other writers made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "e2e/e2e_support.h"
#include "support/dbf_reader.h"
#include "support/optional_tool.h"

namespace cosimat {
namespace {

using test::DbfTable;
using test::readDbf;

// COSIMAT_PREPARE has to be defined when this test is compiled, while the path of cosimat is read
// from the environment at run time and may come back empty, which expectRunPasses tests before it
// starts anything.
std::string prepareBinary() { return COSIMAT_PREPARE; }
std::string cosimat() { return e2e::binaryFromEnv(); }

// Runs the tool in the scratch folder, so the tests can pass plain names such as data.csv and look
// for matrix.dbf in the same place. Without the input argument no bytes are set for the standard
// input; only the test that passes "-" here needs them.
e2e::ProcessResult prepare(const e2e::ScratchDir& dir, std::vector<std::string> args,
                           std::optional<std::string> input = std::nullopt) {
  e2e::HeadlessOptions o;
  o.args = std::move(args);
  o.stdinBytes = std::move(input);
  return e2e::runHeadless(prepareBinary(), dir.path(), o, 60000);
}

// Lists one level only, subfolders included as names. Directory iteration has no fixed order, so
// the names are sorted; the tests can then compare the whole list, and a stray file fails them as
// much as a lost one.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  // A text of spaces alone must end here: substr would throw if it were given npos as its start.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A field text as an exact decimal: value = m / 10^scale.
struct Decimal {
  long double m = 0;
  int scale = 0;
};
// Collects the digits as one integer and counts those behind the point, so "-1.25" becomes m =
// -125 with scale 2, and a blank text becomes 0 with scale 0. Other characters are skipped rather
// than refused: asterisks would read as 0, so a caller has to look for them first, and exponents
// are not understood.
Decimal decimalOf(const std::string& text) {
  Decimal d;
  const std::string t = trimmed(text);
  bool negative = false, point = false;
  for (char c : t) {
    if (c == '-') negative = true;
    if (c == '.') point = true;
    if (c >= '0' && c <= '9') {
      d.m = d.m * 10 + (c - '0');
      // Trailing zeros count too: "2.50" has scale 2. That lets expectCooccurrencesOf compare the
      // scale with the decimals the field declares.
      if (point) ++d.scale;
    }
  }
  if (negative) d.m = -d.m;
  return d;
}

// The co-occurrence of every ordered pair from the values matrix.dbf holds,
// against coocc.dbf: each cell within half a unit of its last decimal, and
// none of them asterisks.
void expectCooccurrencesOf(const std::string& dir) {
  const DbfTable m = readDbf(dir + "/matrix.dbf");
  const DbfTable c = readDbf(dir + "/coocc.dbf");
  // An ASSERT in a helper leaves only the helper; the calling test goes on with its next
  // statement. The check must stand before the field count below, which would wrap around for a
  // table without fields.
  ASSERT_TRUE(m.ok && c.ok);
  // The first field of matrix.dbf holds the labels. coocc.dbf has no such field, so it is square:
  // one field and one record for each variable.
  const size_t f = m.fields.size() - 1;
  ASSERT_EQ(c.fields.size(), f);
  ASSERT_EQ(c.records.size(), f);
  std::vector<std::vector<long double>> x(f);
  for (const auto& r : m.records) {
    for (size_t v = 0; v < f; ++v) {
      const Decimal d = decimalOf(r.texts[v + 1]);
      // The digits are divided once by a power of ten, so a value picks up a single rounding and
      // not one per digit.
      x[v].push_back(d.m / std::pow(10.0L, d.scale));
    }
  }
  for (size_t i = 0; i < f; ++i) {
    for (size_t j = 0; j < f; ++j) {
      const std::string& text = c.records[i].texts[j];
      // This stands before the skip of the diagonal, so that asterisks are refused there as well.
      ASSERT_EQ(text.find('*'), std::string::npos) << i << "," << j;
      // The product of a variable with itself is not stored as a co-occurrence, so the diagonal
      // has no figure to compare.
      if (i == j) continue;
      long double sum = 0;
      for (size_t r = 0; r < x[i].size(); ++r) sum += x[i][r] * x[j][r];
      const Decimal stored = decimalOf(text);
      // The decimals belong to the column, so the cells (i, j) and (j, i) can show the same sum at
      // different precision.
      const int d = c.fields[j].decimals;
      EXPECT_EQ(stored.scale, d);
      const long double value = stored.m / std::pow(10.0L, d);
      // With 2 decimals the allowance is a hair above 0.005. The small extra takes up the rounding
      // of the long double sum, which could otherwise fail a stored value that lies exactly on a
      // half.
      EXPECT_LE(std::fabs(value - sum), 0.5000001L * std::pow(10.0L, -d) + 1e-9L)
          << c.fields[i].name << " x " << c.fields[j].name << ": " << text << " against "
          << static_cast<double>(sum);
    }
  }
}

// cosimat in the folder, headless: a complete run shows no box and ends with 0.
void expectRunPasses(const e2e::ScratchDir& dir) {
  ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set";
  // Needs a matrix.dbf in the folder already, and leaves coocc.dbf and cosine.net behind;
  // expectCooccurrencesOf therefore has to come after this call.
  const e2e::ProcessResult run = e2e::runHeadless(cosimat(), dir.path(), {}, 120000);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(e2e::fileExists(dir.file("cosine.net")));
}

// One way to write the same kind of CSV. The args hold what the tool has to be told; where they
// are empty it must find the separator, the decimal sign and the encoding by itself.
struct Dialect {
  const char* what;
  char sep;
  char decimal;
  bool crlf, bom;
  std::vector<std::string> args;
  // Stands last and has a default, so that the dialects in UTF-8 can leave it out of their
  // initialisers.
  bool latin1 = false;
};

// UTF-8 text of code points below 256 as Latin-1 bytes.
std::string toLatin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xC0 && i + 1 < utf8.size()) {
      // Joins the two bytes of a sequence and steps over the second: É is C3 89, and (03 << 6) |
      // 09 gives C9. The three bytes of a BOM would come out garbled, so a Latin-1 dialect must
      // have bom false.
      out.push_back(static_cast<char>(((c & 0x1F) << 6) | (utf8[++i] & 0x3F)));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Quotes a cell only when it holds the separator, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b". The round trip also uses it, with a comma, to predict the rows of
// matrix-names.csv.
std::string csvCell(const std::string& s, char sep) {
  if (s.find_first_of(std::string("\"\r\n") + sep) == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Random names (long ones that collide when cut, accents, digits first),
// labels with separators, quotes and line breaks, counts and decimals with
// blanks among them.
std::string generatedCsv(std::mt19937_64& random, const Dialect& d, size_t variables,
                         size_t cases, std::vector<std::string>& names) {
  // Several stems differ only in case, or only after their tenth character, where a DBF field name
  // ends. Exact duplicates occur as well, since the draws are independent. The count of stems is
  // repeated as the modulus below and has to change with the list.
  static const char* const kStems[] = {"configuration", "Configuration", "word", "Été",
                                       "1999", "a b", "x", "Straße", "configurations"};
  const std::string eol = d.crlf ? "\r\n" : "\n";
  std::string csv = d.bom ? "\xEF\xBB\xBF" : "";
  csv += "doc";
  names.clear();
  for (size_t v = 0; v < variables; ++v) {
    std::string name = kStems[random() % 9];
    if (random() % 2) name += "_" + std::to_string(random() % 100);
    names.push_back(name);
    csv += std::string(1, d.sep) + csvCell(name, d.sep);
  }
  csv += eol;
  std::vector<int> decimals(variables);
  // The decimals are drawn once per column, 0 to 2, so the non-zero values of a column share one
  // precision.
  for (int& k : decimals) k = static_cast<int>(random() % 3);
  for (size_t r = 0; r < cases; ++r) {
    std::string label = "case " + std::to_string(r);
    // Row 3 is the first with the separator, quotes and a line break in its label; the round trip
    // reads back exactly that record, so the two must stay in step.
    if (r % 7 == 3) label += std::string(1, d.sep) + " \"quoted\"" + eol + "second line";
    csv += csvCell(label, d.sep);
    for (size_t v = 0; v < variables; ++v) {
      csv += d.sep;
      // Of ten rolls, two leave the cell blank, three write a plain 0 and five write a value above
      // zero.
      const uint64_t roll = random() % 10;
      if (roll < 2) continue;  // blank
      if (roll < 5) {
        csv += "0";
        continue;
      }
      const int k = decimals[v];
      // The values run to 30 without decimals, to 10.0 with one and to 4.00 with two. More cases
      // or wider ranges bring the sums nearer to what a co-occurrence field can hold, which is
      // least at 2 decimals.
      const uint64_t m = random() % (k == 0 ? 30 : k == 1 ? 100 : 400) + 1;
      std::string text = std::to_string(m);
      if (k > 0) {
        while (text.size() <= static_cast<size_t>(k)) text.insert(text.begin(), '0');
        // The zeros put in front leave at least one digit before the decimal sign: m = 7 with k =
        // 2 grows to 007 and then becomes 0.07.
        text.insert(text.end() - k, d.decimal);
      }
      csv += text;
    }
    csv += eol;
  }
  return csv;
}

TEST(PrepareRoundTrip, TheRunStoresTheProductsOfTheValuesAsStored) {
  const Dialect dialects[] = {
      {"comma, LF", ',', '.', false, false, {}},
      {"comma, CR LF, BOM", ',', '.', true, true, {}},
      {"semicolon, decimal comma", ';', ',', true, false, {}},
      {"tab, decimal comma given", '\t', ',', false, true, {"--decimal-comma"}},
      {"Latin-1", ',', '.', true, false, {}, true},
  };
  // One generator serves all dialects in turn, so each gets its own data, and a dialect added or
  // moved changes the data of those after it. The raw numbers are reduced by modulus and not by a
  // distribution, whose results may differ between standard libraries.
  std::mt19937_64 random(2024);
  for (const Dialect& d : dialects) {
    SCOPED_TRACE(d.what);
    e2e::ScratchDir dir("prepare-trip");
    ASSERT_TRUE(dir.ok());
    std::vector<std::string> names;
    const std::string csv = generatedCsv(random, d, 12, 60, names);
    e2e::writeFile(dir.file("data.csv"), d.latin1 ? toLatin1(csv) : csv);
    std::vector<std::string> args = d.args;
    args.push_back("data.csv");
    const e2e::ProcessResult r = prepare(dir, args);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("cases      60"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("variables  12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("labels     column 1 \"doc\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(d.latin1 ? ", Latin-1" : ", UTF-8"), std::string::npos) << r.out;

    // Every name made its own, and each renamed one listed beside the table.
    const DbfTable m = readDbf(dir.file("matrix.dbf"));
    ASSERT_TRUE(m.ok);
    // The 12 variables and the label field.
    ASSERT_EQ(m.fields.size(), 13u);
    EXPECT_EQ(m.fields[0].name, "DOC");
    std::set<std::string> distinct;
    for (const auto& f : m.fields) distinct.insert(f.name);
    // As many distinct names as fields: names that collide once they are cut or put in capitals
    // must have been told apart.
    EXPECT_EQ(distinct.size(), 13u);
    const std::string table = e2e::readFile(dir.file("matrix-names.csv"));
    for (size_t v = 0; v < names.size(); ++v) {
      const std::string& field = m.fields[v + 1].name;
      std::string upper = names[v];
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // A name that differs from its field by capitals alone need not be listed, so it is not
      // looked for. The conversion goes byte by byte and is not meant to match an accented name,
      // which then has to be in the list.
      if (upper == field) continue;
      // The list is separated by commas and ends its rows with CR LF, whatever dialect the input
      // had.
      EXPECT_NE(table.find(csvCell(names[v], ',') + "," + field + "\r\n"), std::string::npos)
          << names[v] << " -> " << field << "\n" << table;
    }
    // The labels as they were, quotes and line breaks included.
    EXPECT_EQ(trimmed(m.records[3].texts[0]),
              "case 3" + std::string(1, d.sep) + " \"quoted\"" + (d.crlf ? "\r\n" : "\n") +
                  "second line");

    // The run comes first because it writes the coocc.dbf that the next call compares with the
    // stored values.
    expectRunPasses(dir);
    expectCooccurrencesOf(dir.path());
  }
}

TEST(PrepareRoundTrip, TheStandardInputAndAnotherOutputName) {
  e2e::ScratchDir dir("prepare-stdin");
  ASSERT_TRUE(dir.ok());
  std::filesystem::create_directory(dir.file("out"));
  const e2e::ProcessResult r =
      prepare(dir, {"-", "-o", "out/mine.dbf"}, "id,Alpha,beta\nx,1,2\ny,3,0\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"out"}));
  // Alpha and beta only change to capitals, so no list of names is written beside the table.
  EXPECT_EQ(filesIn(dir.file("out")), (std::vector<std::string>{"mine.dbf"}));
  const DbfTable t = readDbf(dir.file("out/mine.dbf"));
  ASSERT_EQ(t.records.size(), 2u);
  // A is N(2,0): its sum of squares is 10.
  EXPECT_EQ(t.records[1].texts, (std::vector<std::string>{"y", " 3", "0"}));
}

// A pipe given by its name cannot be read twice: it is named as unreadable,
// with the way to read it, and nothing is written.
TEST(PrepareRoundTrip, APipeGivenByItsNameIsNamedUnreadable) {
  e2e::ScratchDir dir("prepare-pipe");
  ASSERT_TRUE(dir.ok());
  // The shell reports the status of the last command of a pipe, so the exit code below is that of
  // the tool and not of printf.
  const e2e::ProcessResult r = e2e::runCommand(
      {"sh", "-c",
       "cd " + e2e::shellQuote(dir.path()) + " && printf 'id,a\\nx,1\\n' | " +
           e2e::shellQuote(prepareBinary()) + " /dev/stdin"},
      {}, 60000);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot read /dev/stdin (system code"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("given as -."), std::string::npos) << r.err;
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
}

// Interrupted while it copies a pipe to its scratch file (the moment the
// scratch file exists and the pipe stays open), it leaves nothing behind.
TEST(PrepareOutput, AnInterruptLeavesNoScratchFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    e2e::ScratchDir dir("prepare-interrupt");
    ASSERT_TRUE(dir.ok());
    e2e::HeadlessOptions o;
    o.args = {"-"};
    // The input stays open after the bytes are written, so the tool cannot reach its end and
    // finish before the signal comes.
    o.stdinPipe = true;
    e2e::HeadlessProcess p(prepareBinary(), dir.path(), o);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.writeInput("id,a\nx,1\n"));
    // The folder starts empty, since the input comes through the pipe; the first entry to appear
    // can only be the tool's own.
    ASSERT_TRUE(e2e::pollUntil([&] { return !filesIn(dir.path()).empty(); }, 30000));
    EXPECT_EQ(filesIn(dir.path())[0].rfind("matrix.dbf.stdin-", 0), 0u);
    p.signal(sig);
    const e2e::ProcessResult r = p.wait();
    // The process must end by the signal itself and not with an ordinary exit code, so that
    // whoever started it can tell an interrupt from a failure.
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
  }
}

TEST(PrepareOutput, NeverReplacesAFileUnlessForced) {
  e2e::ScratchDir dir("prepare-force");
  ASSERT_TRUE(dir.ok());
  e2e::writeFile(dir.file("data.csv"), "id,a\nx,1\n");
  // Text that is no table: if it is still there after the refusal the file was not touched, and if
  // it reads as a table after --force it was replaced.
  e2e::writeFile(dir.file("matrix.dbf"), "mine");
  const e2e::ProcessResult refused = prepare(dir, {"data.csv"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("matrix.dbf exists already; give --force"), std::string::npos);
  EXPECT_EQ(e2e::readFile(dir.file("matrix.dbf")), "mine");
  const e2e::ProcessResult forced = prepare(dir, {"data.csv", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(readDbf(dir.file("matrix.dbf")).ok);
}

TEST(PrepareOptions, UsageErrorsEndWith2AndHelpWith0) {
  e2e::ScratchDir dir("prepare-usage");
  ASSERT_TRUE(dir.ok());
  e2e::writeFile(dir.file("data.csv"), "id,a\nx,1\n");
  // No input at all, an unknown option, a value outside what each option takes, and --check on the
  // standard input. These are errors of usage and end with 2; problems in the data end with 1.
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"data.csv", "--bogus"}, {"data.csv", "--labels", "maybe"}, {"data.csv", "--top", "0"},
      {"data.csv", "--sep", "|"}, {"data.csv", "--decimals", "x"}, {"--check", "-"}};
  for (const auto& args : wrong) {
    const e2e::ProcessResult r = prepare(dir, args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args.back()) << r.err;
    EXPECT_NE(r.err.find("cosimat-prepare"), std::string::npos) << r.err;
  }
  // A wrong command line must be refused before any output file is created.
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"data.csv"}));
  const e2e::ProcessResult help = prepare(dir, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--check", "--binary", "--drop-zero", "--top", "--labels", "--sep",
                             "--decimal-comma", "--decimals", "--force", "--quiet", "-o"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const e2e::ProcessResult version = prepare(dir, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind from position 0 tests for a prefix, so nothing may be printed ahead of the name.
  EXPECT_EQ(version.out.rfind("cosimat-prepare ", 0), 0u) << version.out;
}

struct ProblemCase {
  const char* what;
  std::string csv;
  std::vector<std::string> args;
  std::vector<std::string> messages;  // each in the standard error stream
};

// One case with the given number of variables, for the limit of the format. A DBF header takes 32
// bytes, 32 more per field and an end byte, and its length is kept in 16 bits: 2046 fields give
// 65505, 2047 would give 65537. With the labels as one field, 2045 variables remain.
std::string columnsOf(int count, const char* value) {
  std::string header = "id", row = "x";
  for (int c = 0; c < count; ++c) {
    header += ",v" + std::to_string(c);
    row += std::string(",") + value;
  }
  return header + "\n" + row + "\n";
}

// Every case holds value for THE and half of it for OF; RARE is 1 in every third case. With 600
// cases of 60, THE x OF is 600 x 60 x 30 = 1080000, while THE x RARE is only 200 x 60 = 12000.
std::string countsOf(int cases, int value) {
  std::string csv = "doc,the,of,rare\n";
  for (int r = 0; r < cases; ++r) {
    csv += "d" + std::to_string(r) + "," + std::to_string(value) + "," + std::to_string(value / 2) +
           "," + (r % 3 ? "0" : "1") + "\n";
  }
  return csv;
}

// The messages pin how things are counted. Overflow is counted in cells, so one pair of variables
// gives 2. Rows and columns count from 1 with the header and the labels included, so the first
// case is row 2. Blanks count as zeros. A lone 0.01 has the square 0.0001, which is 0.00 at 2
// decimals. In the last entry --top 2 drops neither of the two variables, so Z is still reported.
const std::vector<ProblemCase> kProblems = {
    {"three zero variables, named at once",
     "id,a,z1,b,z2,z3\nx,1,0,2,,0\ny,2,0,1,0,\n",
     {},
     {"3 variable(s) hold only zeros: Z1, Z2, Z3.", "--drop-zero"}},
    {"co-occurrences above 999 999",
     countsOf(600, 60),
     {},
     {"2 co-occurrence cell(s) will not fit", "THE x OF = 1080000", "Wider input fields do not help",
      "--binary"}},
    // A blank and one value give 0 | 1 pair sums well inside, but THE x THE
    // is no cell; THE x OF at 2 decimals is 3 x 400 x 200 / 100 = 2400.00.
    {"co-occurrences above 999.99 at 2 decimals",
     "doc,the,of\na,400.5,200.25\nb,400,200\nc,400,200\n",
     {},
     {"co-occurrence cell(s) will not fit", "THE x OF = 240"}},
    {"negative values", "id,a,b\nx,1,-2\ny,3,4\n", {}, {"1 variable(s) hold negative values: B (1, first in case 1: -2)", "--binary"}},
    {"five decimals", "id,a,b\nx,1,0.00001\ny,1,0.5\n", {}, {"5 or more decimals: B.", "--decimals 4"}},
    {"a sum of squares that rounds to 0", "id,a,b\nx,1,0.01\ny,1,0\n", {}, {"store as 0: B"}},
    {"numbers in the first column", "n,a\n1,5\n2,6\n", {}, {"\"n\" holds only numbers", "--labels first", "--labels none"}},
    {"cells that are no number",
     "id,a,b\nx,NA,1\ny,2,1e-04\nz,3,\"1,5\"\n",
     {},
     {"3 cell(s) are not numbers", "row 2, column 2 \"a\": \"NA\"", "row 3, column 3 \"b\": \"1e-04\"",
      "row 4, column 3 \"b\": \"1,5\""}},
    {"rows of another length", "id,a,b\nx,1\ny,1,2,3\n", {}, {"2 row(s) do not have the 3 cells", "row 2: 2 cells", "row 3: 4 cells"}},
    {"more variables than the format holds", columnsOf(2046, "1"), {}, {"2046 variables", "--top 2045"}},
    {"no cases", "id,a\n", {}, {"no cases"}},
    {"an unclosed quote", "id,a\nx,\"1\n", {}, {"a quote is not closed"}},
    {"the zeros a remedy leaves", "id,a,z\nx,1,0\ny,2,0\n", {"--top", "2"}, {"hold only zeros: Z."}},
};

TEST(PreparePreflight, EachProblemIsNamedAndNothingIsWritten) {
  for (const ProblemCase& c : kProblems) {
    SCOPED_TRACE(c.what);
    e2e::ScratchDir dir("prepare-problem");
    ASSERT_TRUE(dir.ok());
    e2e::writeFile(dir.file("data.csv"), c.csv);
    std::vector<std::string> args = c.args;
    args.push_back("data.csv");
    const e2e::ProcessResult r = prepare(dir, args);
    // Exit code 1 stands for a problem in the data, where 2 would mean a wrong command line.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"data.csv"}));
  }
}

TEST(PreparePreflight, AllProblemsOfOneInputAreNamedInOneRun) {
  e2e::ScratchDir dir("prepare-all");
  ASSERT_TRUE(dir.ok());
  std::string csv = countsOf(600, 60);
  // Two zero variables and a negative one beside the overflow.
  std::string out;
  size_t line = 0;
  for (size_t at = 0; at < csv.size();) {
    // Adds three cells to the end of each line: names in the header, then 0, a blank and -1. It
    // relies on countsOf ending its last line with a line break; without one, find would give
    // npos, the position would wrap to 0 and the loop would not end.
    const size_t end = csv.find('\n', at);
    out += csv.substr(at, end - at) + (line++ == 0 ? ",z1,z2,neg\n" : ",0,,-1\n");
    at = end + 1;
  }
  e2e::writeFile(dir.file("data.csv"), out);
  const e2e::ProcessResult r = prepare(dir, {"data.csv"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("hold only zeros: Z1, Z2."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("negative values: NEG"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("will not fit"), std::string::npos) << r.err;
  // The count is of kinds of problem, not of variables or cells: zeros, negative values and
  // overflow make 3.
  EXPECT_NE(r.err.find("3 problem(s) found; nothing was written."), std::string::npos) << r.err;
}

// The co-occurrence field holds 999999 at 0 decimals and not 1000000; at 2
// decimals 999.99 and not 999.999, which rounds to 1000.00. Cell (i, j) takes
// the decimals of variable j, so 9.99 x 100.1 = 999.999 fits the column of
// the tenths (1000.0) and not the column of the hundredths.
TEST(PreparePreflight, TheCooccurrenceFieldsBoundsAtTheColumnsDecimals) {
  struct Bound {
    const char* csv;
    int exitCode;
    const char* message;
  };
  // 999 x 1001 is exactly 999999, the largest sum that fits without decimals. 1000 x 1000 is one
  // more and fails in both cells of the pair. 9.99 x 100 is 999.00 and fits at 2 decimals.
  const Bound bounds[] = {
      {"id,a,b\nx,999,1001\n", 0, ""},
      {"id,a,b\nx,1000,1000\n", 1, "2 co-occurrence cell(s) will not fit"},
      {"id,a,b\nx,9.99,100.1\n", 1, "1 co-occurrence cell(s) will not fit"},
      {"id,a,b\nx,9.99,100\n", 0, ""},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.csv);
    e2e::ScratchDir dir("prepare-bound");
    ASSERT_TRUE(dir.ok());
    e2e::writeFile(dir.file("data.csv"), b.csv);
    const e2e::ProcessResult r = prepare(dir, {"data.csv"});
    EXPECT_EQ(r.exitCode, b.exitCode) << r.err;
    // For the accepted bounds the message is empty, and an empty text is found in any output, so
    // this line tests only the refused ones.
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    if (b.exitCode == 0) {
      expectRunPasses(dir);
      expectCooccurrencesOf(dir.path());
    }
  }
}

TEST(PrepareOptions, QuietLeavesOnlyTheErrors) {
  e2e::ScratchDir dir("prepare-quiet");
  ASSERT_TRUE(dir.ok());
  e2e::writeFile(dir.file("data.csv"), "id,Long Name,z\nx,1,0\n");
  const e2e::ProcessResult problem = prepare(dir, {"-q", "data.csv"});
  EXPECT_EQ(problem.exitCode, 1);
  EXPECT_EQ(problem.out, "");
  EXPECT_NE(problem.err.find("hold only zeros: Z."), std::string::npos) << problem.err;
  // The refused call before wrote nothing, so this one needs no --force.
  const e2e::ProcessResult quiet = prepare(dir, {"-q", "--drop-zero", "data.csv"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  // The list is written under -q too. It leaves out the label field, which only changed to
  // capitals, and the dropped z.
  EXPECT_EQ(e2e::readFile(dir.file("matrix-names.csv")), "original,field\r\nLong Name,LONG_NAME\r\n");
}

// The fields are compared whole and in order, while each summary text only has to occur somewhere
// in the standard output.
struct RemedyCase {
  const char* what;
  std::string csv;
  std::vector<std::string> args;
  std::vector<std::string> fields;  // of matrix.dbf, labels first
  std::vector<std::string> summary;
};

// Under --top the sums are a = 2, b = 10, c = 5 and d = 18, so b and d stay, in the order of the
// file and not of their sums. Under --binary THE x OF drops from 1080000 to 600, one for each case
// that holds both. With --labels none a CASE field is added and the first column becomes a
// variable.
const std::vector<RemedyCase> kRemedies = {
    {"--binary keeps co-occurrences within the cases",
     countsOf(600, 60),
     {"--binary"},
     {"DOC", "THE", "OF", "RARE"},
     {"(values as presence, 0 or 1)"}},
    {"--drop-zero leaves the zero variables out and lists them",
     "id,a,z1,b,z2\nx,1,0,2,\ny,2,0,1,0\n",
     {"--drop-zero"},
     {"ID", "A", "B"},
     {"left out   2 with only zeros (--drop-zero): \"z1\" \"z2\""}},
    {"--top keeps the largest sums",
     "id,a,b,c,d\nx,1,5,2,9\ny,1,5,3,9\n",
     {"--top", "2"},
     {"ID", "B", "D"},
     {"left out   2 with smaller sums (--top): \"a\" \"c\""}},
    {"--decimals rounds half away from zero",
     "id,a,b\nx,1,0.00005\ny,1,0.5\n",
     {"--decimals", "4"},
     {"ID", "A", "B"},
     {"(rounded to at most 4)"}},
    {"--allow-negative keeps negative values", "id,a,b\nx,1,-2\ny,3,4\n", {"--allow-negative"}, {"ID", "A", "B"}, {}},
    {"--labels first", "n,a\n1,5\n2,6\n", {"--labels", "first"}, {"N", "A"}, {"labels     column 1 \"n\""}},
    {"--labels none", "n,a\n1,5\n2,6\n", {"--labels", "none"}, {"CASE", "N", "A"}, {"labels     the row numbers"}},
};

TEST(PrepareRemedies, EachRemedyGivesATableTheRunAccepts) {
  for (const RemedyCase& c : kRemedies) {
    SCOPED_TRACE(c.what);
    e2e::ScratchDir dir("prepare-remedy");
    ASSERT_TRUE(dir.ok());
    e2e::writeFile(dir.file("data.csv"), c.csv);
    std::vector<std::string> args = c.args;
    args.push_back("data.csv");
    const e2e::ProcessResult r = prepare(dir, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& s : c.summary) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    const DbfTable m = readDbf(dir.file("matrix.dbf"));
    std::vector<std::string> fields;
    for (const auto& f : m.fields) fields.push_back(f.name);
    EXPECT_EQ(fields, c.fields);
    // Accepting the input is not enough: the table must also pass a real run, and its
    // co-occurrences must agree with the values as the remedy changed them.
    expectRunPasses(dir);
    expectCooccurrencesOf(dir.path());
  }
}

TEST(PrepareRemedies, BinaryStoresPresenceAndDecimalsRoundAsTheRunDoes) {
  e2e::ScratchDir dir("prepare-values");
  ASSERT_TRUE(dir.ok());
  // Any value other than 0 counts as present, so -2.5 and 0.001 both become 1, and no
  // --allow-negative is needed.
  e2e::writeFile(dir.file("a.csv"), "id,a,b\nx,0,-2.5\ny,7,0.001\n");
  ASSERT_EQ(prepare(dir, {"a.csv", "--binary", "-o", "a.dbf"}).exitCode, 0);
  const DbfTable a = readDbf(dir.file("a.dbf"));
  EXPECT_EQ(a.records[0].texts, (std::vector<std::string>{"x", "0", "1"}));
  EXPECT_EQ(a.records[1].texts, (std::vector<std::string>{"y", "1", "1"}));
  // Values that show how the rounding is done. 2.675 and -1.005 have no exact double, and the
  // nearest ones lie closer to zero, so rounding the double would give 2.67 and -1.00. 0.125 is an
  // exact tie, which rounding to even would turn into 0.12. The expected figures come from
  // rounding the decimal text half away from zero.
  e2e::writeFile(dir.file("b.csv"), "id,a\nx,2.675\ny,0.125\nz,-1.005\n");
  ASSERT_EQ(prepare(dir, {"b.csv", "--decimals", "2", "--allow-negative", "-o", "b.dbf"}).exitCode, 0);
  const DbfTable b = readDbf(dir.file("b.dbf"));
  ASSERT_EQ(b.fields[1].decimals, 2);
  EXPECT_EQ(trimmed(b.records[0].texts[1]), "2.68");
  EXPECT_EQ(trimmed(b.records[1].texts[1]), "0.13");
  EXPECT_EQ(trimmed(b.records[2].texts[1]), "-1.01");
}

struct CheckCase {
  const char* fixture;
  int exitCode;
  std::vector<std::string> messages;
};

TEST(PrepareCheck, TablesOfOtherWritersAreCheckedAndNothingIsWritten) {
  // The last fixture passes on its values and fails on their squares: the values of A fit two
  // digits, but their squares add up to 145, which needs three.
  const CheckCase cases[] = {
      // foreign::write.dbf writes doubles as N(19,15).
      {"r_foreign.dbf", 1, {"5 or more decimals: B.", "Store them with 4 decimals or fewer"}},
      {"gdal.dbf", 0, {}},
      {"python_dbf.dbf", 0, {}},
      {"shapelib.dbf", 0, {}},
      // Calc sizes each field for its values alone.
      {"libreoffice.dbf", 1, {"sum of squares too wide for their field: A (145 in N(2,0), needs N(3,0))"}},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    e2e::ScratchDir dir("prepare-check");
    ASSERT_TRUE(dir.ok());
    std::filesystem::copy_file(std::string(COSIMAT_SOURCE_DIR) + "/tests/fixtures/" + c.fixture,
                               dir.file("matrix.dbf"));
    // The bytes are kept so that a table rewritten in place is noticed, which the list of files
    // alone would not show.
    const std::string before = e2e::readFile(dir.file("matrix.dbf"));
    const e2e::ProcessResult r = prepare(dir, {"--check", "matrix.dbf"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
    // The size of the table is printed whether or not the check finds a problem.
    EXPECT_NE(r.out.find("3 cases, 4 variables (the first field, ID,"), std::string::npos) << r.out;
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"matrix.dbf"}));
    EXPECT_EQ(e2e::readFile(dir.file("matrix.dbf")), before);
    // What --check passes, the run accepts.
    if (c.exitCode == 0) expectRunPasses(dir);
  }
}

TEST(PrepareCheck, ATableThatWouldOverflowOrIsDamagedIsNamed) {
  e2e::ScratchDir dir("prepare-check-own");
  ASSERT_TRUE(dir.ok());
  // The first field holds the labels whatever its type: numbers there,
  // which would overflow beside THE and OF, are not summed.
  for (const char labelType : {'C', 'N'}) {
    // The second pass writes big.dbf anew, with 60 in every label. If that field were summed, ID x
    // THE would be 300 x 60 x 60 = 1080000 and would add cells to the count of 2 expected below.
    SCOPED_TRACE(labelType);
    std::vector<test::DbfRecord> records;
    for (int r = 0; r < 300; ++r) {
      records.push_back({{labelType == 'C' ? "c" + std::to_string(r) : "60", "60", "70", "1"}});
    }
    test::writeDbf(dir.file("big.dbf"),
                   {{"ID", labelType, 5}, {"THE", 'N', 7}, {"OF", 'N', 7}, {"Z", 'N', 7}}, records);
    const e2e::ProcessResult big = prepare(dir, {"--check", "big.dbf"});
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_NE(big.err.find("2 co-occurrence cell(s) will not fit"), std::string::npos) << big.err;
    // 300 cases of 60 x 70. The pairs with Z stay at 21000 or below and fit.
    EXPECT_NE(big.err.find("THE x OF = 1260000"), std::string::npos) << big.err;
    EXPECT_EQ(big.err.find("ID"), std::string::npos) << big.err;
    EXPECT_NE(big.out.find("300 cases, 3 variables (the first field, ID,"), std::string::npos)
        << big.out;
  }

  // A header whose record length is not the fields' sum: how a table of
  // more than 2046 fields comes out of a writer that wraps the header.
  std::string bytes = e2e::readFile(dir.file("big.dbf"));
  // Bytes 10 and 11 of a DBF header hold the record length, low byte first. Here it is 1 for the
  // deletion mark and 5 + 7 + 7 + 7 for the fields, 27 in all, so adding 1 needs no carry.
  bytes[10] = static_cast<char>(bytes[10] + 1);
  e2e::writeFile(dir.file("damaged.dbf"), bytes);
  const e2e::ProcessResult damaged = prepare(dir, {"--check", "damaged.dbf"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.err.find("the table is damaged"), std::string::npos) << damaged.err;
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"big.dbf", "damaged.dbf"}));
}

// foreign::write.dbf writes a table of more than 2046 columns without a
// word, its header length wrapped past 16 bits: --check names it damaged.
TEST(PrepareCheck, RsTableOfMoreThan2046ColumnsIsNamedDamaged) {
  // R and its package are not needed to build, so the test depends on finding them on the machine.
  REQUIRE_OPTIONAL_TOOL(test::commandSucceeds("Rscript -e 'library(foreign)'"),
                        "R with foreign (r-base-core, r-cran-foreign)");
  e2e::ScratchDir dir("prepare-check-r");
  ASSERT_TRUE(dir.ok());
  // With id the table has 2101 columns. Its header would take 32 + 32 x 2101 + 1 = 67265 bytes,
  // which 16 bits store as 1729.
  const e2e::ProcessResult r = e2e::runCommand(
      {"sh", "-c",
       "cd " + e2e::shellQuote(dir.path()) +
           " && Rscript -e 'm <- data.frame(id = c(\"a\", \"b\")); "
           "for (i in 1:2100) m[[paste0(\"v\", i)]] <- c(1L, 2L); "
           "foreign::write.dbf(m, \"wide.dbf\")'"},
      {}, 120000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const e2e::ProcessResult check = prepare(dir, {"--check", "wide.dbf"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.err.find("the table is damaged"), std::string::npos) << check.err;
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"wide.dbf"}));
}

TEST(PrepareTerminal, TheSummaryStaysAndTheProgressLineGoes) {
  REQUIRE_OPTIONAL_TOOL(e2e::tmuxAvailable(), "tmux");
  e2e::ScratchDir dir("prepare-tmux");
  ASSERT_TRUE(dir.ok());
  // About 8 MB, so that the progress line is written on the way.
  std::string csv = "id";
  for (int v = 0; v < 400; ++v) csv += ",w" + std::to_string(v);
  csv += "\n";
  for (int r = 0; r < 10000; ++r) {
    csv += "c" + std::to_string(r);
    // Every fifth cell is 1, shifted by one column from case to case. Each variable thus has 2000
    // ones, and no co-occurrence exceeds 2000, so the preflight has nothing to report.
    for (int v = 0; v < 400; ++v) csv += (r + v) % 5 ? ",0" : ",1";
    csv += "\n";
  }
  e2e::writeFile(dir.file("data.csv"), csv);
  e2e::TmuxOptions options;
  options.args = {"data.csv"};
  options.rows = 30;
  options.cols = 100;
  e2e::TmuxSession session(prepareBinary(), dir.path(), options);
  ASSERT_TRUE(session.started()) << session.failure();
  // The screen is read only after the tool has ended; earlier the progress line could rightly
  // still be there.
  ASSERT_EQ(session.waitForExit(60000), std::optional<int>(0)) << session.capture();
  const std::string screen = session.capture();
  EXPECT_NE(screen.find("preflight  nothing the run would stop at or get wrong"), std::string::npos)
      << screen;
  // Relies on the progress line being the only output with a space before a percent sign; a
  // summary that printed one would fail here.
  EXPECT_EQ(screen.find(" %"), std::string::npos) << screen;  // the progress line is cleared
}

}  // namespace
}  // namespace cosimat
