// Tables written by other programs open and read back every value; tables
// this store writes are read correctly by dbfread and by GDAL.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "numeric/calendar.h"
#include "numeric/number_text.h"
#include "support/optional_tool.h"
#include "table/structure.h"
#include "table/work_areas.h"
#include "table_test_support.h"

namespace cosimat {
namespace {

using test::num;
using test::readBytes;
using test::text;

// Checks the table store against other programs in both directions. For reading, each fixture is
// copied into the working directory, opened through the store, compared with one expected matrix
// and then passed through the structure-copy and append steps. For writing, one sample table is
// built and closed, then an external reader is run on the file and its printed output is compared
// as text. The tests share the store's work areas and fixed file names, so tables are closed
// before a file is replaced or read from outside.
class InteropTest : public test::TableTest {};

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> run(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  // Reads to end of file before pclose, so a command with much output isn't cut off or left
  // blocked on a full pipe.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the wait status, or -1 on its own failure, so any nonzero value discards the
  // output, even if some was read.
  int status = pclose(p);
  if (status != 0) return std::nullopt;
  return out;
}

// The writer only labels failures through SCOPED_TRACE; the file name alone selects the input.
struct FixtureCase {
  const char* file;
  const char* writer;
};

// Every fixture holds the same matrix; the blank value reads as 0.
TEST_F(InteropTest, FixturesWrittenByOtherProgramsReadBack) {
  const FixtureCase fixtures[] = {
      {"gdal.dbf", "GDAL ogr2ogr"},
      {"r_foreign.dbf", "R foreign::write.dbf"},
      {"python_dbf.dbf", "python3-dbf"},
      {"shapelib.dbf", "shapelib dbfadd"},
      {"libreoffice.dbf", "LibreOffice Calc"},
  };
  struct Row {
    const char* id;
    double a, b, c, d;
  };
  const Row rows[] = {
      {"case1", 1, 2.5, 3, 10}, {"case2", 0, 1.25, 0, 20}, {"case3", 12, 0.75, 5, 30}};
  for (const FixtureCase& f : fixtures) {
    SCOPED_TRACE(f.writer);
    std::filesystem::path source = std::filesystem::path(COSIMAT_FIXTURES) / f.file;
    // Works on a copy under one name, replaced each round, so the fixture itself is never opened
    // by the store.
    std::filesystem::copy_file(source, "matrix.dbf",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string original = readBytes("matrix.dbf");
    selectArea(1);
    ASSERT_TRUE(useTable("matrix"));
    ASSERT_EQ(fieldCount().integer, 5);
    const char* names[] = {"ID", "A", "B", "C", "D"};
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(fieldName(i), names[i - 1]);
    // Must stop the test on a mismatch: the lambda below indexes the three rows by k without a
    // bounds check.
    ASSERT_EQ(lastRec().integer, 3);
    int k = 0;
    forEachRecord([&] {
      const Row& r = rows[k++];
      EXPECT_EQ(trim(getField("ID").text), r.id);
      const char* numeric[] = {"A", "B", "C", "D"};
      const double expected[] = {r.a, r.b, r.c, r.d};
      for (int i = 0; i < 4; ++i) {
        Value v = getField(numeric[i]);
        // A failure here leaves only the lambda, not the test.
        ASSERT_TRUE(v.isNumeric()) << numeric[i];
        // A number arrives as an integer or a double; converting both lets one comparison serve
        // every writer's choice of field layout.
        double x = v.number.isDouble() ? v.number.real : static_cast<double>(v.number.integer);
        EXPECT_DOUBLE_EQ(x, expected[i]) << r.id << " " << numeric[i];
      }
    });
    EXPECT_EQ(k, 3);

    // The pipeline's path: the variables' layout, then the cases by name.
    ASSERT_TRUE(copyStructureExtended("temp"));
    ASSERT_TRUE(useTable("temp"));
    // The table opens on its first record, which describes ID. Deleting and packing it leaves A to
    // D as the layout for createFrom, so the append has no ID column to fill.
    deleteRecord();
    pack();
    ASSERT_TRUE(createFrom("mtrxtmp", "temp"));
    ASSERT_TRUE(appendFrom("matrix"));
    ASSERT_EQ(lastRec().integer, 3);
    goTo(int64_t{2});
    // Record 2 is case2. The members are read directly here, so B must come back as a double and D
    // as an integer.
    EXPECT_DOUBLE_EQ(getField("B").number.real, 1.25);
    EXPECT_EQ(getField("D").number.integer, 20);
    closeAll();
    // Compared after closeAll, so a write held back until closing would show too.
    EXPECT_EQ(readBytes("matrix.dbf"), original);  // the input is never written
  }
  EXPECT_TRUE(errors().empty());
}

// A table with every kind of field the store writes, one record deleted and
// one left blank.
void writeSampleTable() {
  selectArea(1);
  ASSERT_TRUE(createTableIn(
      AreaChoice::kCurrent, "sample",
      {fieldSpec("name", "C", 10, 0), fieldSpec("count", "N", 6, 0), fieldSpec("ratio", "N", 10, 6),
       fieldSpec("flag", "L", 1, 0), fieldSpec("day", "D", 8, 0)},
      "SAMPLE", true));
  appendBlank();
  putField("NAME", text("alpha"));
  putField("COUNT", num(12));
  // Six decimals round this to 0.707107, the value both readers are expected to print.
  putField("RATIO", test::real(0.7071067811865476));
  putField("FLAG", logicalValue(true));
  putField("DAY", dateValue(dayNumber(2024, 3, 5)));
  appendBlank();
  putField("NAME", text("beta"));
  putField("COUNT", num(-345));
  putField("RATIO", test::real(1.5));
  putField("FLAG", logicalValue(false));
  deleteRecord();
  // Record 3 gets no values and stays blank; the next append starts record 4.
  appendBlank();
  appendBlank();
  putField("NAME", text("gamma"));
  putField("COUNT", num(999999));
  putField("RATIO", test::real(-0.000001));
  putField("FLAG", logicalValue(true));
  putField("DAY", dateValue(dayNumber(1999, 12, 31)));
  // Closing comes last so that the file is complete before another process opens it.
  closeAll();
}

TEST_F(InteropTest, DbfreadReadsOurTables) {
  const test::Python python = test::pythonWith("dbfread");
  REQUIRE_PYTHON(python);
  writeSampleTable();
  const char* script =
      "import dbfread\n"
      "t = dbfread.DBF('sample.dbf')\n"
      "print(t.header.numrecords, t.header.headerlen, t.header.recordlen, t.date)\n"
      "print(';'.join('%s %s %d %d' % (f.name, f.type, f.length, f.decimal_count)"
      " for f in t.fields))\n"
      "def show(mark, rows):\n"
      "    for r in rows:\n"
      "        print(mark + '|' + '|'.join(repr(v) for v in r.values()))\n"
      "show('live', t.records)\n"
      "show('deleted', t.deleted)\n";
  // Run from a file because the script's own quotes would clash with the shell's.
  test::writeBytes("show.py", script);
  std::optional<std::string> out = run("'" + python.interpreter + "' show.py");
  ASSERT_TRUE(out);
  // The header counts all 4 records, the deleted one included. Its length is 32 + 5 * 32 + 2 =
  // 194, and a record is the deletion mark plus 10 + 6 + 10 + 1 + 8 bytes, 36 in all.
  EXPECT_EQ(*out,
            "4 194 36 2024-03-05\n"
            "NAME C 10 0;COUNT N 6 0;RATIO N 10 6;FLAG L 1 0;DAY D 8 0\n"
            "live|'alpha'|12|0.707107|True|datetime.date(2024, 3, 5)\n"
            "live|''|None|None|None|None\n"
            "live|'gamma'|999999|-1e-06|True|datetime.date(1999, 12, 31)\n"
            "deleted|'beta'|-345|1.5|False|None\n");
}

TEST_F(InteropTest, GdalReadsOurTables) {
  REQUIRE_OPTIONAL_TOOL(test::commandSucceeds("ogrinfo --version"), "gdal-bin (ogrinfo)");
  writeSampleTable();
  std::optional<std::string> out = run("ogrinfo -al -q sample.dbf");
  ASSERT_TRUE(out);
  // The header date and the features; GDAL leaves the deleted record out and
  // does not list a blank date.
  std::istringstream lines(*out);
  std::string line, features;
  while (std::getline(lines, line))
    if (line.rfind("  ", 0) == 0 || line.rfind("OGRFeature", 0) == 0) features += line + "\n";
  // Feature numbers are record positions counted from 0, so the deleted second record leaves a gap
  // at 1.
  EXPECT_EQ(features,
            "  DBF_DATE_LAST_UPDATE=2024-03-05\n"
            "OGRFeature(sample):0\n"
            "  NAME (String) = alpha\n"
            "  COUNT (Integer) = 12\n"
            "  RATIO (Real) = 0.707107\n"
            "  FLAG (String) = T\n"
            "  DAY (Date) = 2024/03/05\n"
            "OGRFeature(sample):2\n"
            "  NAME (String) = (null)\n"
            "  COUNT (Integer) = (null)\n"
            "  RATIO (Real) = (null)\n"
            "  FLAG (String) = (null)\n"
            "OGRFeature(sample):3\n"
            "  NAME (String) = gamma\n"
            "  COUNT (Integer) = 999999\n"
            "  RATIO (Real) = -0.000001\n"
            "  FLAG (String) = T\n"
            "  DAY (Date) = 1999/12/31\n");
}

}  // namespace
}  // namespace cosimat
