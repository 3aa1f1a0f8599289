// The exports as the network-analysis programs that users feed them to read
// them: R's network::read.paj and igraph's Pajek reader for cosine.net, and a
// strict reader of the UCINET DL full-matrix layout for coocc.dat. What comes
// back must be what cosine.dbf and coocc.dbf hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_reader.h"
#include "support/dbf_writer.h"
#include "support/optional_tool.h"

#ifndef COSIMAT_SOURCE_DIR
#error "COSIMAT_SOURCE_DIR must name the source tree"
#endif

namespace cosimat {
namespace {

using test::DbfTable;
using test::readDbf;

// A cell as the table holds it; blank and asterisks read as 0.
double cellValue(const std::string& text) {
  // A blank cell needs no test of its own, since atof gives 0 for text that does not begin with a
  // number.
  if (text.find('*') != std::string::npos) return 0;
  return std::atof(text.c_str());
}

// Takes every field of a record, so m[i][j] is record i, field j. That suits tables with nothing
// but matrix cells; a leading label field would shift every column by one, which is why columnLogs
// reads matrix.dbf itself.
std::vector<std::vector<double>> matrixOf(const DbfTable& t) {
  std::vector<std::vector<double>> m;
  for (const auto& r : t.records) {
    std::vector<double> row;
    for (const std::string& text : r.texts) row.push_back(cellValue(text));
    m.push_back(row);
  }
  return m;
}

// The piece after the last separator is kept even when empty: "a\nb\n" split at "\n" gives "a",
// "b" and "", and empty text gives one empty piece. Callers drop that last piece or cut the final
// separator first. The separator must not be empty, or the search would never move on.
std::vector<std::string> splitLines(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos;
       start = at + separator.size())
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// Splits at runs of white space, so it also reads padded columns; a test that cares about the
// exact blanks has to look at the line itself.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The run every reader looks at: the karate club, 34 variables.
class ExportReaders : public testing::Test {
 protected:
  // Runs the program once for the whole suite, on a copy of the input in a scratch directory, so
  // that the exports land there and not in the source tree. The exit code is judged in SetUp,
  // before each test.
  static void SetUpTestSuite() {
    dir_ = new e2e::ScratchDir("readers");
    std::string input =
        e2e::readFile(std::string(COSIMAT_SOURCE_DIR) + "/examples/karate/matrix.dbf");
    e2e::writeFile(dir_->file("matrix.dbf"), input);
    result_ = new e2e::ProcessResult(e2e::runHeadless(e2e::binaryFromEnv(), dir_->path()));
  }
  static void TearDownTestSuite() {
    // Deleting dir_ removes the directory with all the exports, so nothing may read them after
    // this.
    delete result_;
    delete dir_;
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on to compare the
    // files of a failed run.
    ASSERT_EQ(result_->exitCode, 0) << result_->err;
    cosine_ = readDbf(dir_->file("cosine.dbf"));
    coocc_ = readDbf(dir_->file("coocc.dbf"));
    words_ = readDbf(dir_->file("words.dbf"));
    // The tests index the rows of this matrix up to 33 without a check of their own.
    ASSERT_EQ(cosine_.records.size(), 34u);
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    // The label ends at the first blank, which drops the field's padding; without a blank, find
    // gives npos and substr takes the whole text.
    for (const auto& r : words_.records) out.push_back(r.texts[0].substr(0, r.texts[0].find(' ')));
    return out;
  }
  // The natural logarithm of every variable's column sum, from matrix.dbf.
  std::vector<double> columnLogs() {
    DbfTable matrix = readDbf(dir_->file("matrix.dbf"));
    std::vector<double> logs;
    // Field 0 is the record's identifier, so logs[v] belongs to field v + 1.
    for (size_t v = 1; v < matrix.fields.size(); ++v) {
      double sum = 0;
      for (const auto& r : matrix.records) sum += cellValue(r.texts[v]);
      logs.push_back(std::log(sum));
    }
    return logs;
  }

  // Static because googletest makes a new fixture object for each test, while the run is shared by
  // all of them. The tables below are read anew each time.
  static e2e::ScratchDir* dir_;
  static e2e::ProcessResult* result_;
  DbfTable cosine_, coocc_, words_;
};

e2e::ScratchDir* ExportReaders::dir_ = nullptr;
e2e::ProcessResult* ExportReaders::result_ = nullptr;

TEST_F(ExportReaders, RNetworkReadPajReadsCosineNetAsItStands) {
  REQUIRE_OPTIONAL_TOOL(test::commandSucceeds("Rscript -e 'library(network)'"),
                        "r-cran-network");
  // Prints three parts with a line "--" between them: the vertex names, the cosine matrix and the
  // x_fact values. nsmall=6 keeps at least six decimals, to match the tolerance of 1e-6 below.
  const char* script =
      "suppressMessages(library(network));"
      "n <- suppressWarnings(read.paj('cosine.net'));"
      "cat(network.vertex.names(n), sep='\\n'); cat('--\\n');"
      "m <- as.matrix(n, attrname='cosine');"
      "write.table(format(m, nsmall=6), quote=FALSE, row.names=FALSE, col.names=FALSE);"
      "cat('--\\n'); cat(sprintf('%.6f', get.vertex.attribute(n, 'x_fact')), sep='\\n')";
  // The script holds single quotes of its own, so it has to pass through shellQuote to reach
  // Rscript as one argument.
  e2e::ProcessResult r = e2e::runCommand(
      {"sh", "-c",
       "cd " + e2e::shellQuote(dir_->path()) + " && Rscript -e " + e2e::shellQuote(script)},
      {}, e2e::kGenerousMs);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> parts = splitLines(r.out, "--\n");
  ASSERT_EQ(parts.size(), 3u) << r.out;
  std::vector<std::string> names = splitLines(parts[0], "\n");
  names.pop_back();
  EXPECT_EQ(names, labels());

  std::vector<std::vector<double>> expected = matrixOf(cosine_);
  std::vector<std::string> rows = splitLines(parts[1], "\n");
  // write.table ends every row with a newline, so the last piece is empty.
  rows.pop_back();
  ASSERT_EQ(rows.size(), 34u);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> values = words(rows[i]);
    ASSERT_EQ(values.size(), 34u) << rows[i];
    for (size_t j = 0; j < values.size(); ++j)
      EXPECT_NEAR(std::atof(values[j].c_str()), expected[i][j], 1e-6) << i << "," << j;
  }

  std::vector<std::string> xs = splitLines(parts[2], "\n");
  xs.pop_back();
  std::vector<double> logs = columnLogs();
  // Equal sizes make logs[v] valid below, and the order of the vertices must be that of the fields
  // in matrix.dbf.
  ASSERT_EQ(xs.size(), logs.size());
  for (size_t v = 0; v < xs.size(); ++v) EXPECT_NEAR(std::atof(xs[v].c_str()), logs[v], 1e-6);
}

TEST_F(ExportReaders, IgraphReadsCosineNetWithoutItsEmptyFirstLine) {
  const test::Python python = test::pythonWith("igraph");
  REQUIRE_PYTHON(python);
  // igraph refuses the empty first line; the file stays as it is and the
  // refusal is recorded here.
  const char* script =
      "import igraph, sys\n"
      "try:\n"
      "    igraph.Graph.Read_Pajek('cosine.net'); print('read')\n"
      "except Exception:\n"
      "    print('refused')\n"
      "open('nofirst.net', 'wb').write(open('cosine.net', 'rb').read()[2:])\n"
      "g = igraph.Graph.Read_Pajek('nofirst.net')\n"
      "print(' '.join(g.vs['id']))\n"
      "for e in g.es: print(e.source, e.target, '%.6f' % e['weight'])\n";
  e2e::ProcessResult r = e2e::runCommand(
      {"sh", "-c",
       "cd " + e2e::shellQuote(dir_->path()) + " && " + e2e::shellQuote(python.interpreter) +
           " -c " + e2e::shellQuote(script)},
      {}, e2e::kGenerousMs);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> out = splitLines(r.out, "\n");
  // print ends its last line with a newline, which leaves an empty last piece.
  out.pop_back();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "refused");
  std::vector<std::string> ids = words(out[1]);
  EXPECT_EQ(ids, labels());

  // Every nonzero cell comes back as a weighted arc, and nothing else.
  std::vector<std::vector<double>> expected = matrixOf(cosine_);
  size_t nonzero = 0;
  for (const auto& row : expected)
    for (double v : row) nonzero += v != 0;
  // The first two lines are the refusal and the names; the rest are arcs. The loop below looks
  // only at arcs that came back, so this count is what notices a lost cell.
  EXPECT_EQ(out.size() - 2, nonzero);
  for (size_t k = 2; k < out.size(); ++k) {
    std::vector<std::string> arc = words(out[k]);
    ASSERT_EQ(arc.size(), 3u) << out[k];
    // igraph numbers vertices from 0, though the file counts from 1, so both numbers index the
    // matrix directly.
    size_t i = std::stoul(arc[0]), j = std::stoul(arc[1]);
    EXPECT_NEAR(std::atof(arc[2].c_str()), expected[i][j], 1e-6) << out[k];
  }
}

// coocc.dat read strictly: every line and every number where the layout puts it.
TEST_F(ExportReaders, CooccDatIsAStrictDlFullMatrix) {
  std::string text = e2e::readFile(dir_->file("coocc.dat"));
  // With fewer than two bytes, size() - 2 would wrap around and substr would throw.
  ASSERT_GE(text.size(), 2u);
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << "the last row line is terminated";
  // The final line end is cut off first, so that splitLines adds no empty piece and the line count
  // is exact.
  std::vector<std::string> lines = splitLines(text.substr(0, text.size() - 2), "\r\n");
  for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
  const size_t f = 34;
  // Five heading lines, 34 labels, "DATA:" and 34 rows make 74; the labels start at index 5,
  // "DATA:" is at 39 and the rows start at 40.
  ASSERT_EQ(lines.size(), 2 * f + 6);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "DL");
  EXPECT_EQ(lines[2], "N=34");
  EXPECT_EQ(lines[3], "FORMAT = FULLMATRIX DIAGONAL PRESENT");
  EXPECT_EQ(lines[4], "LABELS:");
  std::vector<std::string> expectedLabels = labels();
  for (size_t v = 0; v < f; ++v) EXPECT_EQ(lines[5 + v], expectedLabels[v]);
  EXPECT_EQ(lines[5 + f], "DATA:");
  std::vector<std::vector<double>> expected = matrixOf(coocc_);
  for (size_t i = 0; i < f; ++i) {
    const std::string& row = lines[6 + f + i];
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.back(), ' ') << "each number is followed by one blank";
    // words() would accept a double blank, so it is looked for here.
    EXPECT_EQ(row.find("  "), std::string::npos) << row;
    std::vector<std::string> values = words(row);
    ASSERT_EQ(values.size(), f) << row;
    for (size_t j = 0; j < f; ++j) {
      const std::string& v = values[j];
      EXPECT_EQ(v.find_first_not_of("-0123456789"), std::string::npos) << v;
      // Exact equality holds because both sides are whole numbers, as the check above demands of
      // the text.
      EXPECT_EQ(std::atof(v.c_str()), expected[i][j]) << i << "," << j;
    }
    EXPECT_EQ(values[i], "0") << "the diagonal was never written";
  }
}

// A variable whose column sum is not positive has no logarithm for x_fact
// and y_fact, which cosine.net then holds as asterisks and igraph refuses;
// the README's line for igraph puts 0 in their place.
TEST(ExportReadersAsterisks, TheReadmeLineForIgraphMakesAFileItReads) {
  const test::Python python = test::pythonWith("igraph");
  REQUIRE_PYTHON(python);
  std::string readme = e2e::readFile(std::string(COSIMAT_SOURCE_DIR) + "/README.md");
  // The leading newline makes the command match only at the start of a line; at is the index of
  // that newline, so the command starts at at + 1.
  size_t at = readme.find("\ntail -c +3 cosine.net |");
  ASSERT_NE(at, std::string::npos) << "the README lost its line for igraph";
  std::string line = readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);

  e2e::ScratchDir dir("asterisks");
  // The column sums are A = 1 - 1 - 1 = -1, B = 2 + 1 + 0 = 3 and C = 0 + 1 + 2 = 3, so only A has
  // no logarithm; B and C give ln 3 = 1.098612.
  e2e::writeFile(dir.file("matrix.dbf"),
                 test::dbfBytes({{"ID", 'C', 4}, {"A", 'N', 3}, {"B", 'N', 3}, {"C", 'N', 3}},
                                {{{"c1", "1", "2", "0"}},
                                 {{"c2", "-1", "1", "1"}},
                                 {{"c3", "-1", "0", "2"}}}));
  e2e::ProcessResult run = e2e::runHeadless(e2e::binaryFromEnv(), dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string net = e2e::readFile(dir.file("cosine.net"));
  // Makes sure the asterisks are really there, or the README's command would be tried on a file
  // that does not need it.
  ASSERT_NE(net.find("1 \"A\" 0.0 0.0 0.0  x_fact ***"), std::string::npos) << net;

  const char* script =
      "import igraph\n"
      "g = igraph.Graph.Read_Pajek('cosine-igraph.net')\n"
      "print(g.vcount(), g.vs['xfact'])\n";
  // The README's line goes in unquoted because the shell must run it as a command; it has to leave
  // its result in cosine-igraph.net, which the script opens.
  e2e::ProcessResult r = e2e::runCommand(
      {"sh", "-c",
       "cd " + e2e::shellQuote(dir.path()) + " && " + line + " && " +
           e2e::shellQuote(python.interpreter) + " -c " + e2e::shellQuote(script)},
      {}, e2e::kGenerousMs);
  ASSERT_EQ(r.exitCode, 0) << line << "\n" << r.err;
  EXPECT_EQ(r.out, "3 [0.0, 1.098612, 1.098612]\n");
}

}  // namespace
}  // namespace cosimat
