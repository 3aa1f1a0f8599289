// The whole run, as a user meets it: cosimat started in a folder with a
// matrix.dbf, headless and in a terminal, with every file it leaves checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_reader.h"
#include "support/dbf_writer.h"
#include "support/optional_tool.h"
#include "support/worked_example.h"

namespace cosimat {
namespace {

using e2e::ProcessResult;
using e2e::ScratchDir;
using test::DbfField;
using test::DbfRecord;
using test::DbfTable;
using test::kCompleteRunFiles;
using test::kWorkedCooccDat;
using test::kWorkedFields;
using test::kWorkedRecords;
using test::readDbf;

// The expected cosine.net for the worked example, byte for byte, with no line break after the last
// row. Each x_fact and y_fact is the natural logarithm of the column's sum: A has 1 + 3 = 4, so
// 1.386294; B has 3, so 1.098612; C has 1, so 0.
const char kCosineNet[] =
    "\r\n*Vertices 3\r\n"
    "1 \"A\" 0.0 0.0 0.0  x_fact 1.386294 y_fact 1.386294\r\n"
    "2 \"B\" 0.0 0.0 0.0  x_fact 1.098612 y_fact 1.098612\r\n"
    "3 \"C\" 0.0 0.0 0.0  x_fact 0.000000 y_fact 0.000000\r\n"
    "*Matrix \r\n"
    "0.000000 0.707107 0.948683 \r\n"
    "0.707107 0.000000 0.447214 \r\n"
    "0.948683 0.447214 0.000000 ";

// Fixed texts of the report, each without its indent of five blanks and without the figures that
// follow. Their trailing blanks count: the terminal tests compare whole rows of 80 columns.
const std::string kRow10 = "The mean of the cosine of the lower triangle is  :  ";
const std::string kRow11 = "but when the zeros are not included (cosine > 0) :  ";
const std::string kRow13 = "Pearson's r = 0 for  ";
const std::string kRow14 = "(Qelvo & Trambuskelt, VORTAQ, 2009.) ";

std::string cosimat() { return e2e::binaryFromEnv(); }

// Cell texts of a table without their padding.
std::vector<std::vector<std::string>> cells(const DbfTable& t) {
  std::vector<std::vector<std::string>> rows;
  for (const DbfRecord& r : t.records) {
    std::vector<std::string> row;
    for (const std::string& text : r.texts) {
      size_t a = text.find_first_not_of(' ');
      size_t b = text.find_last_not_of(' ');
      // The test for npos has to come first: on a blank cell `a` is npos, and substr from there
      // would throw.
      row.push_back(a == std::string::npos ? "" : text.substr(a, b - a + 1));
    }
    rows.push_back(row);
  }
  return rows;
}

// One line for each field as name, type, length and decimals, in the table's order: a numeric B of
// length 5 with 2 decimals gives "B N(5,2)".
std::vector<std::string> layout(const DbfTable& t) {
  std::vector<std::string> out;
  for (const DbfField& f : t.fields)
    out.push_back(f.name + " " + f.type + "(" + std::to_string(f.length) + "," +
                  std::to_string(f.decimals) + ")");
  return out;
}

// A scratch folder for one test, with the state of matrix.dbf as it was before the program ran.
// writeMatrix takes that record itself; expectMatrixUntouched has nothing to compare with until it
// has been called.
struct Folder {
  ScratchDir dir{"pipeline"};
  std::string matrixBytes;
  struct timespec matrixTime {};

  void writeMatrix(const std::vector<DbfField>& fields, const std::vector<DbfRecord>& records) {
    test::writeDbf(dir.file("matrix.dbf"), fields, records);
    remember();
  }
  // Must run after the file is written and before the program starts, or a change made by the
  // program would become the expected state.
  void remember() {
    matrixBytes = e2e::readFile(dir.file("matrix.dbf"));
    struct stat st;
    ::stat(dir.file("matrix.dbf").c_str(), &st);
    matrixTime = st.st_mtim;
  }
  std::string file(const std::string& name) const { return e2e::readFile(dir.file(name)); }
  bool exists(const std::string& name) const { return e2e::fileExists(dir.file(name)); }
  DbfTable table(const std::string& name) const { return readDbf(dir.file(name)); }

  // Starts a new process in the same folder each time and clears nothing, so a second call meets
  // the files of the first. `keys` are the bytes for the program's standard input.
  ProcessResult run(std::optional<std::string> keys = std::nullopt) {
    e2e::HeadlessOptions options;
    options.stdinBytes = keys;
    return e2e::runHeadless(cosimat(), dir.path(), options);
  }
  // The input is never written: same bytes, same modification time.
  void expectMatrixUntouched() const {
    EXPECT_EQ(e2e::readFile(dir.file("matrix.dbf")), matrixBytes);
    struct stat st;
    ::stat(dir.file("matrix.dbf").c_str(), &st);
    // A rewrite with the same bytes passes the comparison above and shows only in the time.
    // Nanoseconds are compared too, since such a rewrite can fall within the same second.
    EXPECT_EQ(st.st_mtim.tv_sec, matrixTime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, matrixTime.tv_nsec);
  }
};

class PipelineEndToEnd : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test tries to start a program
  // with an empty path.
  void SetUp() override { ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set"; }
};

TEST_F(PipelineEndToEnd, WorkedExampleHeadless) {
  Folder f;
  f.writeMatrix(kWorkedFields, kWorkedRecords);
  ProcessResult r = f.run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat);
  EXPECT_EQ(f.file("cosine.net"), kCosineNet);

  using Rows = std::vector<std::vector<std::string>>;
  // Sums of products over the two cases: A.B = 1*2 + 3*1 = 5, A.C = 1*0 + 3*1 = 3, B.C = 2*0 + 1*1
  // = 1. The diagonal stays blank here, though coocc.dat shows it as 0. The parentheses around
  // Rows keep the commas in its braces from splitting the macro's arguments.
  EXPECT_EQ(cells(f.table("coocc.dbf")), (Rows{{"", "5", "3"}, {"5", "", "1"}, {"3", "1", ""}}));
  // Each cosine is the co-occurrence over the root of the two sums of squares: A.B = 5 / sqrt(10 *
  // 5) = 0.707107. The diagonal holds 0, not 1.
  EXPECT_EQ(cells(f.table("cosine.dbf")), (Rows{{"0.000000", "0.707107", "0.948683"},
                                                {"0.707107", "0.000000", "0.447214"},
                                                {"0.948683", "0.447214", "0.000000"}}));
  // The two cases, then an added record with each column's sum of squares: A has 1 + 9 = 10.
  EXPECT_EQ(cells(f.table("matrix2.dbf")),
            (Rows{{"1", "2", "0"}, {"3", "1", "1"}, {"10", "5", "1"}}));

  EXPECT_EQ(r.out.substr(0, 9), "     The ") << "no blank row before the report";
  // The mean of the three pairs: (0.707107 + 0.948683 + 0.447214) / 3 = 0.701. No cosine is zero,
  // so the next row shows the same figure.
  EXPECT_EQ(e2e::screenRow(r.out, 10), "     " + kRow10 + "0.701");
  EXPECT_EQ(e2e::screenRow(r.out, 11), "     " + kRow11 + "0.701");
  EXPECT_EQ(e2e::screenRow(r.out, 12), "");
  // With h = column sum / sqrt(sum of squares), A, B and C have 1.265, 1.342 and 1. The lower
  // bound is the product of the two smallest over the number of cases, 1 * 1.265 / 2 = 0.632; the
  // upper takes the two largest, 1.265 * 1.342 / 2 = 0.849.
  EXPECT_EQ(e2e::screenRow(r.out, 13), "     " + kRow13 + "0.632 < cosine < 0.849");
  // kRow14 ends in a blank that the row taken from the output does not have.
  EXPECT_EQ(e2e::screenRow(r.out, 14), "     " + kRow14.substr(0, kRow14.size() - 1));
  EXPECT_EQ(e2e::screenRows(r.out).size(), 5u) << "nothing after the citation row";

  for (const std::string& name : kCompleteRunFiles) EXPECT_TRUE(f.exists(name)) << name;
  // A complete run removes its two temporary tables; a refused one leaves them, as
  // ZeroColumnIsRefused checks.
  EXPECT_FALSE(f.exists("temp.dbf"));
  EXPECT_FALSE(f.exists("temp2.dbf"));
  f.expectMatrixUntouched();
}

TEST_F(PipelineEndToEnd, SecondRunGivesTheSameFiles) {
  Folder f;
  f.writeMatrix(kWorkedFields, kWorkedRecords);
  ASSERT_EQ(f.run().exitCode, 0);
  // The contents must be held in memory before the second run, which writes to the same names.
  std::map<std::string, std::string> first;
  for (const std::string& name : kCompleteRunFiles) first[name] = f.file(name);
  ProcessResult again = f.run();
  EXPECT_EQ(again.exitCode, 0);
  // The header date is the day of the run, so two runs on one day agree byte
  // for byte.
  for (const std::string& name : kCompleteRunFiles) EXPECT_EQ(f.file(name), first[name]) << name;
  f.expectMatrixUntouched();
}

// Inputs whose whole run ends normally, each with what its files must show.
struct RunCase {
  const char* what;
  std::vector<DbfField> fields;
  std::vector<DbfRecord> records;
  std::string keys;  // answers to the error boxes
  // Called once the run has ended. An ASSERT that fails in it leaves only this function, so the
  // loop still checks the input and goes on to the next case.
  std::function<void(const Folder&, const ProcessResult&)> check;
};

// A table of cases: its length is the number of inputs, not steps.
TEST_F(PipelineEndToEnd, CompleteRunsTable) {
  using Rows = std::vector<std::vector<std::string>>;
  const RunCase cases[] = {
      {"layouts follow the input's fields",
       {{"ID", 'C', 5}, {"A", 'N', 3}, {"B", 'N', 5, 2}, {"C", 'N', 4}},
       {{{"x", "1", "0.50", "2"}}, {{"y", "2", "1.25", "1"}}},
       "",
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_EQ(r.exitCode, 0);
         DbfTable words = f.table("words.dbf");
         EXPECT_EQ(layout(words), (std::vector<std::string>{"WORD C(25,0)", "VARLBL C(10,0)"}));
         ASSERT_EQ(words.records.size(), 3u);
         // The raw text, not trimmed by cells(): one letter and 24 blanks fill the 25 characters
         // of WORD.
         EXPECT_EQ(words.records[0].texts[0], "A" + std::string(24, ' '));
         EXPECT_EQ(words.records[1].texts[0], "B" + std::string(24, ' '));
         EXPECT_EQ(words.records[2].texts[0], "C" + std::string(24, ' '));
         const std::vector<std::string> variables = {"A N(3,0)", "B N(5,2)", "C N(4,0)"};
         // The first field, ID, is dropped; the variables keep the length and decimals they have
         // in the input.
         EXPECT_EQ(layout(f.table("mtrxtmp.dbf")), variables);
         EXPECT_EQ(layout(f.table("matrix2.dbf")), variables);
         DbfTable coocc = f.table("coocc.dbf");
         // Every length becomes 6, whether the input had 3, 5 or 4, while the decimals are kept.
         EXPECT_EQ(layout(coocc), (std::vector<std::string>{"A N(6,0)", "B N(6,2)", "C N(6,0)"}));
         EXPECT_EQ(coocc.records.size(), 3u);
         // A.B = 0.5 + 2.5 lands in B's N(6,2) as 3.00 and B.A in A's N(6,0) as 3;
         // B.C = 2.25 is rounded to C's N(6,0).
         EXPECT_EQ(cells(coocc), (Rows{{"", "3.00", "4"}, {"3", "", "2"}, {"4", "2.25", ""}}));
         DbfTable cosine = f.table("cosine.dbf");
         EXPECT_EQ(layout(cosine),
                   (std::vector<std::string>{"A N(10,6)", "B N(10,6)", "C N(10,6)"}));
         EXPECT_EQ(cosine.records.size(), 3u);
         // The sum of squares of B, 1.8125, is stored rounded to its N(5,2).
         EXPECT_EQ(cells(f.table("matrix2.dbf")).back(),
                   (std::vector<std::string>{"5", "1.81", "5"}));
         // A number is exported with the decimals of its column, so the blank diagonal cell of B
         // comes out as 0.00 and those of A and C as 0.
         EXPECT_NE(f.file("coocc.dat").find("DATA:\r\n0 3.00 4 \r\n3 0.00 2 \r\n4 2.25 0 \r\n"),
                   std::string::npos)
             << f.file("coocc.dat");
       }},
      {"a deleted case is a case",
       kWorkedFields,
       {{{"1", "1", "2", "0"}, true}, {{"2", "3", "1", "1"}}},
       "",
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_EQ(r.exitCode, 0);
         DbfTable mtrxtmp = f.table("mtrxtmp.dbf");
         ASSERT_EQ(mtrxtmp.records.size(), 2u);
         EXPECT_TRUE(mtrxtmp.records[0].deleted);
         DbfTable matrix2 = f.table("matrix2.dbf");
         // Two cases and the sums of squares. The deletion mark is carried over to the case's own
         // record, and the added one does not get it.
         ASSERT_EQ(matrix2.records.size(), 3u);
         EXPECT_TRUE(matrix2.records[0].deleted);
         EXPECT_FALSE(matrix2.records[2].deleted);
         EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat) << "the deleted case enters every sum";
         EXPECT_EQ(f.file("cosine.net"), kCosineNet);
       }},
      {"one variable",
       {{"ID", 'C', 5}, {"A", 'N', 3}},
       {{{"1", "2"}}, {{"2", "3"}}},
       "",
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_EQ(r.exitCode, 0);
         EXPECT_EQ(r.err, "") << "the divisions by zero are silent";
         // The only cell is on the diagonal. With no pair of variables, the mean and the bounds
         // have nothing to be computed from and are shown as 0.000.
         EXPECT_EQ(cells(f.table("coocc.dbf")), (Rows{{""}}));
         EXPECT_EQ(cells(f.table("cosine.dbf")), (Rows{{"0.000000"}}));
         EXPECT_EQ(e2e::screenRow(r.out, 10), "     " + kRow10 + "0.000");
         EXPECT_EQ(e2e::screenRow(r.out, 11), "     " + kRow11 + "0.000");
         EXPECT_EQ(e2e::screenRow(r.out, 13), "     " + kRow13 + "0.000 < cosine < 0.000");
         EXPECT_EQ(f.file("coocc.dat"),
                   "\r\nDL\r\nN=1\r\nFORMAT = FULLMATRIX DIAGONAL PRESENT\r\nLABELS:\r\nA\r\n"
                   "DATA:\r\n0 \r\n");
         // The column's sum is 2 + 3 = 5, and its natural logarithm 1.609438.
         EXPECT_EQ(f.file("cosine.net"),
                   "\r\n*Vertices 1\r\n1 \"A\" 0.0 0.0 0.0  x_fact 1.609438 y_fact 1.609438\r\n"
                   "*Matrix \r\n0.000000 ");
       }},
      {"negative data",
       {{"ID", 'C', 5}, {"A", 'N', 3}, {"B", 'N', 3}, {"C", 'N', 3}},
       {{{"1", "-3", "1", "1"}}, {{"2", "1", "-2", "1"}}},
       "",
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_EQ(r.exitCode, 0);
         // A.B = -5, A.C = -2, B.C = -1; Q = 10, 5, 2.
         EXPECT_EQ(cells(f.table("coocc.dbf")),
                   (Rows{{"", "-5", "-2"}, {"-5", "", "-1"}, {"-2", "-1", ""}}));
         std::string net = f.file("cosine.net");
         // A sums to -3 + 1 = -2, which has no real logarithm, so asterisks stand in both places.
         EXPECT_NE(net.find("1 \"A\" 0.0 0.0 0.0  x_fact *************************** y_fact "
                            "***************************\r\n"),
                   std::string::npos)
             << net;
         EXPECT_NE(net.find("\r\n0.000000 -0.707107 -0.447214 \r\n"), std::string::npos) << net;
         // Every cosine is negative: the mean is negative, nothing is positive.
         EXPECT_EQ(e2e::screenRow(r.out, 10), "     " + kRow10 + "-0.490");
         EXPECT_EQ(e2e::screenRow(r.out, 11), "     " + kRow11 + "0.000");
         // h = -2/sqrt(10), -1/sqrt(5), 2/sqrt(2): the bounds are not reordered.
         EXPECT_EQ(e2e::screenRow(r.out, 13), "     " + kRow13 + "0.141 < cosine < -0.316");
       }},
      {"sum of squares too wide for its field, Default",
       {{"ID", 'C', 5}, {"A", 'N', 3}, {"B", 'N', 3}},
       {{{"1", "20", "1"}}, {{"2", "30", "1"}}},
       "d",
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_EQ(r.exitCode, 0);
         EXPECT_EQ(r.err, "");
         // A's sum of squares is 400 + 900 = 1300, four digits for a field of length 3. The one
         // "d" answers the error box this raises.
         EXPECT_EQ(cells(f.table("matrix2.dbf")).back(), (std::vector<std::string>{"***", "2"}));
         // The asterisks read back as 0: every cosine of A is 0.
         EXPECT_EQ(cells(f.table("cosine.dbf")),
                   (Rows{{"0.000000", "0.000000"}, {"0.000000", "0.000000"}}));
         EXPECT_EQ(e2e::screenRow(r.out, 10), "     " + kRow10 + "0.000");
       }},
      {"co-occurrence too wide for N(6,0), Default twice",
       {{"ID", 'C', 5}, {"A", 'N', 7}, {"B", 'N', 7}},
       {{{"1", "999", "999"}}, {{"2", "999", "999"}}},
       "dd",
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_EQ(r.exitCode, 0);
         EXPECT_EQ(r.err, "");
         // 999 * 999 * 2 = 1996002 has seven digits and does not fit in six. A.B and B.A both
         // overflow, hence two answers. The sums of squares are the same number but fit their
         // fields of length 7.
         EXPECT_EQ(cells(f.table("coocc.dbf")), (Rows{{"", "******"}, {"******", ""}}));
         EXPECT_NE(f.file("coocc.dat").find("DATA:\r\n0 0 \r\n0 0 \r\n"), std::string::npos)
             << "asterisks export as 0";
       }},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.writeMatrix(c.fields, c.records);
    // An empty `keys` means that the case expects no error box, and the run is started without
    // input bytes.
    ProcessResult r = f.run(c.keys.empty() ? std::nullopt : std::optional<std::string>(c.keys));
    EXPECT_FALSE(r.timedOut);
    c.check(f, r);
    f.expectMatrixUntouched();
  }
}

// The refusal: a variable whose values are all zero.
TEST_F(PipelineEndToEnd, ZeroColumnIsRefused) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::vector<DbfRecord> records;
    const char* named;
    // The expected cells of matrix2.dbf, the record with the sums of squares included.
    Rows matrix2;
  };
  const std::vector<DbfField> fields = kWorkedFields;
  const Case cases[] = {
      {"the second of three variables",
       {{{"1", "1", "0", "2"}}, {{"2", "3", "0", "1"}}},
       "B",
       {{"1", "0", "2"}, {"3", "0", "1"}, {"10", "", ""}}},
      {"an empty table", {}, "A", {{"", "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.writeMatrix(fields, c.records);
    // Exports of an earlier run stay as they were.
    e2e::writeFile(f.dir.file("coocc.dat"), "earlier coocc.dat");
    e2e::writeFile(f.dir.file("cosine.net"), "earlier cosine.net");
    ProcessResult r = f.run();
    // A refusal is not an error for the caller: the exit code is 0 and the error stream stays
    // empty.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::screenRow(r.out, 10),
              "     The sumtotal of one of the variables (columns) adds up to zero.");
    EXPECT_EQ(e2e::screenRow(r.out, 11), "     This can generate problems in the analysis;");
    EXPECT_EQ(e2e::screenRow(r.out, 12), "     the program execution is therefore interrupted");
    EXPECT_EQ(e2e::screenRow(r.out, 13), "     and the results will be incomplete.");
    EXPECT_EQ(e2e::screenRow(r.out, 14), "");
    EXPECT_EQ(e2e::screenRow(r.out, 16),
              std::string("     The problem is generated by the variable named ") + c.named);
    EXPECT_EQ(e2e::screenRow(r.out, 17),
              "     Please, return after correction of the problem in the input file.");
    EXPECT_EQ(e2e::screenRow(r.out, 22), "");
    EXPECT_EQ(e2e::screenRow(r.out, 23), "Press any key to continue...")
        << "Enter at the end of the input ends the wait without an echo";
    for (const char* name : {"matrix.dbf", "temp.dbf", "temp2.dbf", "words.dbf", "mtrxtmp.dbf",
                             "matrix2.dbf", "coocc.dbf", "cosine.dbf"})
      EXPECT_TRUE(f.exists(name)) << name;
    // The sums of squares are filled from left to right up to the refused variable: A's 1 + 9 = 10
    // is there, B and C are blank. In an empty table A is refused already, so the only record is
    // blank.
    EXPECT_EQ(cells(f.table("matrix2.dbf")), c.matrix2);
    // Both tables already have their three records, one for each variable, but no cell is filled.
    EXPECT_EQ(cells(f.table("coocc.dbf")), (Rows(3, {"", "", ""})));
    EXPECT_EQ(cells(f.table("cosine.dbf")), (Rows(3, {"", "", ""})));
    EXPECT_EQ(f.file("coocc.dat"), "earlier coocc.dat");
    EXPECT_EQ(f.file("cosine.net"), "earlier cosine.net");
    f.expectMatrixUntouched();
  }
}

// Errors the user ends with Quit (the first option, which Enter chooses at the
// end of the input): exit code 1 and the report on the standard error stream.
TEST_F(PipelineEndToEnd, QuitReportsTable) {
  struct Case {
    const char* what;
    // When false, the folder stays empty and there is no input to compare afterwards.
    bool writeMatrix;
    std::vector<DbfField> fields;
    std::vector<DbfRecord> records;
    std::string reportStart;
    std::string innermost;
  };
  const Case cases[] = {
      {"a character variable",
       true,
       {{"ID", 'C', 5}, {"A", 'N', 3}, {"S", 'C', 4}},
       {{{"1", "1", "ab"}}},
       "\r\nError BASE/1081  Argument error: +",
       "\r\nCalled from normaliseColumns("},
      {"a missing matrix.dbf",
       false,
       {},
       {},
       "\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)",
       "\r\nCalled from prepareWorkingTables("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    if (c.writeMatrix) f.writeMatrix(c.fields, c.records);
    ProcessResult r = f.run();
    EXPECT_EQ(r.exitCode, 1);
    // rfind with position 0 matches only at the start, so the report must open with the error
    // line, directly followed by the innermost call. The outer call runPipeline may come anywhere
    // after it.
    EXPECT_EQ(r.err.rfind(c.reportStart + c.innermost, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\r\nCalled from runPipeline("), std::string::npos) << r.err;
    EXPECT_NE(r.err.back(), '\n') << "no line break after the last line";
    EXPECT_FALSE(f.exists("coocc.dat"));
    EXPECT_FALSE(f.exists("cosine.net"));
    if (c.writeMatrix) f.expectMatrixUntouched();
  }
}

// What a person sees on a terminal of 80 x 25.
class PipelineInTerminal : public PipelineEndToEnd {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base returns only from the base's SetUp, so the check for tmux still
    // runs; the test body does not.
    PipelineEndToEnd::SetUp();
    REQUIRE_OPTIONAL_TOOL(e2e::tmuxAvailable(), "tmux");
  }
};

TEST_F(PipelineInTerminal, WorkedExampleReport) {
  Folder f;
  f.writeMatrix(kWorkedFields, kWorkedRecords);
  e2e::TmuxSession t(cosimat(), f.dir.path(), {});
  ASSERT_TRUE(t.started()) << t.failure();
  // Compared with an optional, so a program that has not ended fails here as well as one with
  // another exit code.
  ASSERT_EQ(t.waitForExit(), std::optional<int>(0)) << t.capture();
  // Rows are compared over the full width of 80: 5 blanks of indent, 52 characters of text and 5
  // of the number make 62, and the rest must be blank.
  EXPECT_EQ(t.row(10), "     " + kRow10 + "0.701" + std::string(80 - 62, ' '));
  EXPECT_EQ(t.row(11), "     " + kRow11 + "0.701" + std::string(80 - 62, ' '));
  EXPECT_EQ(t.row(13), "     " + kRow13 + "0.632 < cosine < 0.849" + std::string(80 - 48, ' '));
  EXPECT_EQ(t.row(14), "     " + kRow14 + std::string(80 - 42, ' '));
  e2e::TmuxSession::Cursor cursor = t.cursor();
  EXPECT_EQ(cursor.row, 16);
  EXPECT_EQ(cursor.col, 0) << "the shell goes on at the start of the row the report blanked";
  // The program must leave the terminal's settings as it found them.
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
  EXPECT_EQ(f.file("cosine.net"), kCosineNet);
  f.expectMatrixUntouched();
}

TEST_F(PipelineInTerminal, RetryAfterTheMissingInputAppears) {
  Folder f;
  e2e::TmuxSession t(cosimat(), f.dir.path(), {});
  ASSERT_TRUE(t.started()) << t.failure();
  // The input may be written only once the error box is up; written earlier, the first open could
  // succeed and Retry would go untested.
  ASSERT_TRUE(t.waitForText("Open error: matrix.dbf")) << t.capture();
  EXPECT_NE(t.capture().find("(DOS Error 2)"), std::string::npos) << t.capture();
  EXPECT_NE(t.capture().find(" Quit "), std::string::npos);
  EXPECT_NE(t.capture().find(" Retry "), std::string::npos);
  EXPECT_NE(t.capture().find(" Default "), std::string::npos);
  f.writeMatrix(kWorkedFields, kWorkedRecords);
  t.sendKeys({"r"});
  ASSERT_EQ(t.waitForExit(), std::optional<int>(0)) << t.capture();
  EXPECT_NE(t.row(10).find(kRow10 + "0.701"), std::string::npos) << t.capture();
  EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat);
  EXPECT_EQ(f.file("cosine.net"), kCosineNet);
}

TEST_F(PipelineInTerminal, RefusalWaitsForAKeyAndEchoesIt) {
  Folder f;
  f.writeMatrix(kWorkedFields, {{{"1", "1", "0", "2"}}, {{"2", "3", "0", "1"}}});
  e2e::TmuxSession t(cosimat(), f.dir.path(), {});
  ASSERT_TRUE(t.started()) << t.failure();
  ASSERT_TRUE(t.waitForText("Press any key to continue...")) << t.capture();
  EXPECT_EQ(t.row(16),
            "     The problem is generated by the variable named B" + std::string(80 - 53, ' '));
  EXPECT_EQ(t.row(23), "Press any key to continue..." + std::string(80 - 28, ' '));
  // Without this check, a program that ended at once without reading a key could go unnoticed. The
  // key must be sent after it.
  EXPECT_FALSE(t.waitForExit(200)) << "the run waits for the key";
  t.sendKeys({"x"});
  ASSERT_EQ(t.waitForExit(), std::optional<int>(0)) << t.capture();
  // The echoed key makes the row one character longer, 29 instead of 28. In the headless run,
  // Enter leaves no echo.
  EXPECT_EQ(t.row(23), "Press any key to continue...x" + std::string(80 - 29, ' '));
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
  EXPECT_TRUE(f.exists("temp.dbf"));
  f.expectMatrixUntouched();
}

}  // namespace
}  // namespace cosimat
