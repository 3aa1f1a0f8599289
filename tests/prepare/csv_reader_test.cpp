/*
 * Checks the splitting of CSV bytes into rows and cells, from memory and from a file, and the
 * choice of the separator. Most tests drain a reader through rowsOf and compare whole tables of
 * cells. The file test uses the rows read from memory as its standard, so the memory reader has to
 * be right first. A byte order mark is passed over by a separate call that has to come before the
 * first row is read.
 */
#include "prepare/csv_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"

namespace cosimat {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// One CsvRow serves for the whole input, so its cells are copied into strings before the next read
// refills it.
Rows rowsOf(CsvReader& r) {
  Rows rows;
  CsvRow row;
  while (readCsvRow(r, row)) {
    std::vector<std::string> cells;
    for (size_t k = 0; k < row.size(); ++k) cells.emplace_back(row.cell(k));
    rows.push_back(cells);
  }
  return rows;
}

Rows rowsOfMemory(std::string_view bytes, char sep = ',') {
  CsvReader r = csvFromMemory(bytes, sep);
  return rowsOf(r);
}

struct Case {
  const char* name;
  std::string input;
  char sep;
  Rows rows;
};

TEST(CsvReader, ReadsTheQuotingAndLineEndsThatWritersUse) {
  // An empty line gives no row, but a line holding only a pair of quotes gives a row with one
  // empty cell.
  const Case cases[] = {
      {"plain LF", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"CR LF", "a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"lone CR", "a,b\r1,2\r", ',', {{"a", "b"}, {"1", "2"}}},
      {"no final line break", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"empty cells", ",\n,x,\n", ',', {{"", ""}, {"", "x", ""}}},
      {"separator in quotes", "\"a,b\",c\n", ',', {{"a,b", "c"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x\n", ',', {{"say \"hi\"", "x"}}},
      {"line breaks in quotes", "\"one\r\ntwo\nthree\",x\n", ',', {{"one\r\ntwo\nthree", "x"}}},
      {"quoted empty cell", "\"\"\n", ',', {{""}}},
      {"empty lines passed over", "a\n\n\r\n\nb\n", ',', {{"a"}, {"b"}}},
      {"semicolons", "a;b,c\n1,5;2\n", ';', {{"a", "b,c"}, {"1,5", "2"}}},
      {"tabs", "a\tb c\n", '\t', {{"a", "b c"}}},
      {"bytes after a closing quote kept", "\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
      {"quote inside an unquoted cell kept", "ab\"c,d\n", ',', {{"ab\"c", "d"}}},
      {"blanks around a cell kept", " a , b \n", ',', {{" a ", " b "}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rowsOfMemory(c.input, c.sep), c.rows) << c.name;
  }
}

TEST(CsvReader, AnUnclosedQuoteTakesTheRestAndIsNoted) {
  CsvReader r = csvFromMemory("a,\"b\nc,d\n", ',');
  EXPECT_EQ(rowsOf(r), (Rows{{"a", "b\nc,d\n"}}));
  EXPECT_TRUE(r.unclosedQuote);
  CsvReader closed = csvFromMemory("a,\"b\"\n", ',');
  // The rows are read only for their effect on the reader: unclosedQuote tells something once the
  // input has been read through.
  rowsOf(closed);
  EXPECT_FALSE(closed.unclosedQuote);
}

TEST(CsvReader, RowsKnowTheLineTheyStartOn) {
  CsvReader r = csvFromMemory("h\r\n\"x\ny\"\n\nz\n", ',');
  CsvRow row;
  std::vector<int64_t> lines;
  while (readCsvRow(r, row)) lines.push_back(row.line);
  EXPECT_EQ(lines, (std::vector<int64_t>{1, 2, 5}));
}

// The reader of a file gives the rows of the reader of the same bytes in
// memory, wherever its chunks end: in a quote pair, a CR LF or the mark.
TEST(CsvReader, AFileReadInChunksOfAnySizeGivesTheSameRows) {
  const std::string bytes =
      "\xEF\xBB\xBFname,\"quoted \"\"x\"\"\",last\r\n"
      "a,\"multi\r\nline\",3\r\n\r\n"
      "\"\",,\"q\"\"\"\r"
      "end,1,2";
  CsvReader memory = csvFromMemory(bytes, ',');
  ASSERT_TRUE(skipByteOrderMark(memory));
  const Rows expected = rowsOf(memory);
  ASSERT_EQ(expected.size(), 4u);

  const std::filesystem::path dir = test::makeScratchDir("csv-reader");
  ASSERT_FALSE(dir.empty());
  const std::string path = (dir / "input.csv").string();
  // Binary mode keeps each CR LF as written, and the unnamed stream closes at the end of the
  // statement, before the file is opened for reading.
  std::ofstream(path, std::ios::binary) << bytes;
  // A chunk of 1 puts a boundary between every two bytes; the last size is one more than the file
  // and takes it in a single read.
  for (size_t chunk = 1; chunk <= bytes.size() + 1; ++chunk) {
    FileHandle f;
    ASSERT_EQ(fileSystem().open(path, FileShare::kShared, true, &f), 0);
    CsvReader r = csvFromFile(f, ',', chunk);
    EXPECT_TRUE(skipByteOrderMark(r)) << "chunk " << chunk;
    EXPECT_EQ(rowsOf(r), expected) << "chunk " << chunk;
    // The count includes the byte order mark and the line ends, not just the bytes of cells.
    EXPECT_EQ(r.consumed, bytes.size()) << "chunk " << chunk;
    fileSystem().close(f);
  }
  std::filesystem::remove_all(dir);
}

TEST(CsvReader, AByteOrderMarkIsSkippedOnlyAtTheStart) {
  CsvReader none = csvFromMemory("ab\n", ',');
  EXPECT_FALSE(skipByteOrderMark(none));
  EXPECT_EQ(rowsOf(none), (Rows{{"ab"}}));
  CsvReader shortInput = csvFromMemory("\xEF\xBB", ',');
  EXPECT_FALSE(skipByteOrderMark(shortInput));
}

TEST(CsvReader, TheSeparatorIsTheCommonestOutsideQuotes) {
  // A tie goes to the comma before the semicolon and to the semicolon before the tab; a line with
  // none of them gets the comma. Separators in quotes do not count, so the last line yields a
  // semicolon.
  const std::pair<const char*, char> cases[] = {
      {"a,b,c", ','},         {"a;b;c", ';'},        {"a\tb\tc", '\t'},
      {"\"x;y;z\",b,c", ','}, {"a;b,c;d", ';'},      {"single", ','},
      {"a,b;c", ','},         {"a;b\tc", ';'},       {"\"a,b\";\"c\"", ';'},
  };
  for (const auto& [line, sep] : cases) EXPECT_EQ(detectSeparator(line), sep) << line;
  EXPECT_EQ(firstCsvLine("\"a\nb\",c\r\nd"), "\"a\nb\",c");
  EXPECT_EQ(firstCsvLine("abc"), "abc");
}

}  // namespace
}  // namespace cosimat
