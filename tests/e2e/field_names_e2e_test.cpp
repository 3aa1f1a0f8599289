// Inputs whose fields share a name, as R's foreign::write.dbf makes them when
// it cuts names to 10 characters: the run must stop before it writes anything,
// with a message that says which name and which fields, and exit code 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_writer.h"
#include "support/optional_tool.h"

namespace cosimat {
namespace {

using test::dbfBytes;
using test::DbfField;
using test::DbfRecord;

std::string cosimat() { return e2e::binaryFromEnv(); }

// What an earlier, complete run left; none of it may change.
const std::map<std::string, std::string> kEarlierRun = {
    {"temp.dbf", "earlier temp"},     {"words.dbf", "earlier words"},
    {"mtrxtmp.dbf", "earlier cases"}, {"coocc.dbf", "earlier coocc"},
    {"coocc.dat", "earlier dat"},     {"cosine.net", "earlier net"},
};

std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    out.insert(entry.path().filename().string());
  return out;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

struct DuplicateCase {
  const char* what;
  std::vector<std::string> names;  // after the first field ID C(10)
  std::string message;
};

std::vector<DbfField> fieldsOf(const std::vector<std::string>& names) {
  std::vector<DbfField> fields = {{"ID", 'C', 10}};
  for (const std::string& n : names) fields.push_back({n, 'N', 3, 0});
  return fields;
}

// Two cases whose true means would be 0.596: the values that a run addressing
// both CONFIGURAT fields by the first one's name got wrong.
std::vector<DbfRecord> records(size_t variables) {
  std::vector<DbfRecord> out;
  for (int k = 1; k <= 3; ++k) {
    DbfRecord r{{"case" + std::to_string(k)}};
    for (size_t v = 0; v < variables; ++v) r.texts.push_back(std::to_string((k + v) % 3 + 1));
    out.push_back(r);
  }
  return out;
}

const std::vector<DuplicateCase> kCases = {
    {"R cuts configuration and configurations to one name",
     {"CONFIGURAT", "CONFIGURAT", "PACKAGE"},
     "Error DBCMD/2030  Duplicate field name CONFIGURAT (fields 2 and 3): matrix.dbf"},
    {"names differing in case only are one name",
     {"Config", "VALUE", "CONFIG"},
     "Error DBCMD/2030  Duplicate field name CONFIG (fields 2 and 4): matrix.dbf"},
    {"a variable named as the first field would take the labels",
     {"A", "ID", "B"},
     "Error DBCMD/2030  Duplicate field name ID (fields 1 and 3): matrix.dbf"},
    {"three of one name and a pair of another",
     {"WORD", "X", "WORD", "Y", "WORD", "X"},
     "Error DBCMD/2030  Duplicate field name WORD (fields 2, 4 and 6), and 1 more duplicate "
     "name: matrix.dbf"},
};

TEST(DuplicateFieldNames, StopTheRunBeforeAnythingIsWritten) {
  for (const DuplicateCase& c : kCases) {
    SCOPED_TRACE(c.what);
    e2e::ScratchDir dir("duplicates");
    ASSERT_TRUE(dir.ok());
    const std::string matrix = dbfBytes(fieldsOf(c.names), records(c.names.size()));
    e2e::writeFile(dir.file("matrix.dbf"), matrix);
    for (const auto& [name, bytes] : kEarlierRun) e2e::writeFile(dir.file(name), bytes);
    const struct stat before = statOf(dir.file("matrix.dbf"));

    e2e::ProcessResult r = e2e::runHeadless(cosimat(), dir.path());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The report of Quit: the message, then the routines that were running.
    ASSERT_EQ(r.err.rfind("\r\n" + c.message + "\r\nCalled from ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Called from prepareWorkingTables("), std::string::npos) << r.err;

    std::set<std::string> expected = {"matrix.dbf"};
    for (const auto& [name, bytes] : kEarlierRun) expected.insert(name);
    EXPECT_EQ(filesIn(dir.path()), expected);
    for (const auto& [name, bytes] : kEarlierRun) EXPECT_EQ(e2e::readFile(dir.file(name)), bytes);
    EXPECT_EQ(e2e::readFile(dir.file("matrix.dbf")), matrix);
    const struct stat after = statOf(dir.file("matrix.dbf"));
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

// A name shared after the cut that does not reach the first 10 characters
// stays two names: distinct fields run as before.
TEST(DuplicateFieldNames, NamesThatDifferRunAsBefore) {
  e2e::ScratchDir dir("duplicates");
  ASSERT_TRUE(dir.ok());
  e2e::writeFile(dir.file("matrix.dbf"),
                 dbfBytes(fieldsOf({"CONFIGURAT", "CONFIGURA1", "PACKAGE"}), records(3)));
  e2e::ProcessResult r = e2e::runHeadless(cosimat(), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(e2e::fileExists(dir.file("cosine.net")));
}

// On a terminal the message stands in the error box with Quit as its one option.
TEST(DuplicateFieldNames, TheBoxOffersOnlyQuit) {
  REQUIRE_OPTIONAL_TOOL(e2e::tmuxAvailable(), "tmux");
  e2e::ScratchDir dir("duplicates");
  ASSERT_TRUE(dir.ok());
  e2e::writeFile(dir.file("matrix.dbf"),
                 dbfBytes(fieldsOf({"CONFIGURAT", "CONFIGURAT"}), records(2)));
  e2e::TmuxOptions options;
  options.stderrToFile = true;
  e2e::TmuxSession t(cosimat(), dir.path(), options);
  ASSERT_TRUE(t.started()) << t.failure();
  ASSERT_TRUE(t.waitForText("Quit")) << t.capture();
  const std::string screen = t.capture();
  // The message is wider than the box likes and wraps after "(fields".
  EXPECT_NE(screen.find("Error DBCMD/2030  Duplicate field name CONFIGURAT (fields"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("2 and 3): matrix.dbf"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Quit "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Retry"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Default"), std::string::npos) << screen;
  EXPECT_FALSE(t.waitForExit(200)) << "the box waits for its key";
  t.sendKeys({"Enter"});
  ASSERT_EQ(t.waitForExit(), std::optional<int>(1)) << t.capture();
  EXPECT_EQ(t.sttyAfter(), t.sttyBefore());
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"matrix.dbf"});
}

}  // namespace
}  // namespace cosimat
