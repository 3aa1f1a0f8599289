// Whatever folder and input a user hands the tool: damaged and unusual
// tables, a read-only or full disk, files held by other processes, leftovers
// of an earlier run, cancel keys and signals. Every run must end with a clear
// message or the specified screen, leave matrix.dbf byte for byte as it was,
// and leave every table it wrote with a header that agrees with its length.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/dbf_reader.h"
#include "support/dbf_writer.h"
#include "support/worked_example.h"

namespace cosimat {
namespace {

using e2e::ProcessResult;
using e2e::ScratchDir;
using test::dbfBytes;
using test::DbfField;
using test::DbfRecord;
using test::DbfTable;
using test::kCompleteRunFiles;
using test::kWorkedCooccDat;
using test::kWorkedFields;
using test::kWorkedRecords;
using test::readDbf;

std::string cosimat() { return e2e::binaryFromEnv(); }

// Runs may take long under a memory checker.
constexpr int kRunTimeoutMs = 240000;

const std::vector<std::string> kRefusedRun = {"matrix.dbf", "temp.dbf",    "temp2.dbf",
                                              "words.dbf",  "mtrxtmp.dbf", "matrix2.dbf",
                                              "coocc.dbf",  "cosine.dbf"};

std::string worked() { return dbfBytes(kWorkedFields, kWorkedRecords); }

// The first line of the error stream: the reports start with CR LF.
std::string firstLine(const std::string& err) {
  size_t from = err.rfind("\r\n", 0) == 0 ? 2 : 0;
  size_t to = err.find("\r\n", from);
  return err.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// A table that this system closed: H and R as its descriptors give them, the
// header's count equal to the records the file holds, the end-of-file byte last.
std::string headerDisagreement(const std::string& path) {
  DbfTable t = readDbf(path);
  if (!t.ok) return "shorter than a header";
  size_t length = 1;
  for (const DbfField& f : t.fields) length += static_cast<size_t>(f.length);
  if (t.headerLength != 32 * t.fields.size() + 34) return "header length";
  if (t.recordLength != length) return "record length";
  if (t.bytes.size() != t.headerLength + t.recordLength * t.headerCount + 1)
    return "count " + std::to_string(t.headerCount) + " for a file of " +
           std::to_string(t.bytes.size()) + " bytes";
  if (t.bytes.back() != '\x1a') return "no end-of-file byte";
  return "";
}

struct Folder {
  ScratchDir dir{"hardening"};
  std::optional<std::string> matrix;  // the bytes written, when it is a file

  void writeMatrix(const std::string& bytes) {
    e2e::writeFile(dir.file("matrix.dbf"), bytes);
    matrix = bytes;
  }
  std::string file(const std::string& name) const { return e2e::readFile(dir.file(name)); }
  bool exists(const std::string& name) const { return e2e::fileExists(dir.file(name)); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  ProcessResult run(const std::string& keys, const std::string& where = "") const {
    e2e::HeadlessOptions options;
    if (!keys.empty()) options.stdinBytes = keys;
    return e2e::runHeadless(cosimat(), where.empty() ? dir.path() : where, options, kRunTimeoutMs);
  }
  // What every case must leave behind.
  void expectSound(const std::string& where = "") const {
    std::string base = where.empty() ? dir.path() : where;
    if (matrix) {
      EXPECT_EQ(e2e::readFile(base + "/matrix.dbf"), *matrix) << "matrix.dbf was changed";
    }
    for (const auto& e : std::filesystem::directory_iterator(base)) {
      std::string name = e.path().filename().string();
      if (name == "matrix.dbf" || e.path().extension() != ".dbf" || !e.is_regular_file()) continue;
      EXPECT_EQ(headerDisagreement(e.path().string()), "") << name;
    }
  }
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class HardeningEndToEnd : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(cosimat().empty()) << "COSIMAT_BINARY is not set"; }
};

struct Case {
  const char* what;
  std::function<void(Folder&)> setUp;
  std::string keys;  // stdin; at its end every read is Enter (Quit in a box)
  int exitCode;
  std::string firstErrLine;  // empty: nothing on the error stream
  std::vector<std::string> files;
  std::function<void(const Folder&, const ProcessResult&)> check = nullptr;
};

DbfField n(const char* name, int length, int decimals = 0) {
  return DbfField{name, 'N', length, decimals};
}

const std::vector<DbfField> kId = {{"ID", 'C', 5}};

std::vector<DbfField> withId(std::vector<DbfField> variables) {
  std::vector<DbfField> all = kId;
  all.insert(all.end(), variables.begin(), variables.end());
  return all;
}

std::string withCount(std::string bytes, uint32_t count) {
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i));
  return bytes;
}

void run(const Case& c) {
  SCOPED_TRACE(c.what);
  Folder f;
  c.setUp(f);
  ProcessResult r = f.run(c.keys);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, c.exitCode);
  if (c.firstErrLine.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(firstLine(r.err), c.firstErrLine) << r.err;
  }
  EXPECT_EQ(f.names(), sorted(c.files));
  if (c.check) c.check(f, r);
  f.expectSound();
}

// One table of every refused or damaged input with the outcome of its run;
// its length is the number of cases, each a few lines, not steps.
TEST_F(HardeningEndToEnd, BadInputsTable) {
  const std::string refusalA = "     The problem is generated by the variable named A";
  const Case cases[] = {
      {"missing matrix.dbf",
       [](Folder&) {},
       "",
       1,
       "Error DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)",
       {}},
      // A folder is refused with its own code, not passed over as a file in
      // use: the box names matrix.dbf.
      {"matrix.dbf a folder",
       [](Folder& f) { std::filesystem::create_directory(f.dir.file("matrix.dbf")); },
       "",
       1,
       "Error DBFNTX/1001  Open error: matrix.dbf (DOS Error 5)",
       {"matrix.dbf"}},
      {"an empty file",
       [](Folder& f) { f.writeMatrix(""); },
       "",
       1,
       "Error DBFNTX/1010  Read error: matrix.dbf",
       {"matrix.dbf"}},
      {"shorter than a header",
       [](Folder& f) { f.writeMatrix(worked().substr(0, 20)); },
       "",
       1,
       "Error DBFNTX/1010  Read error: matrix.dbf",
       {"matrix.dbf"}},
      {"an unknown version byte",
       [](Folder& f) { f.writeMatrix("\x99" + worked().substr(1)); },
       "",
       1,
       "Error DBFNTX/1012  Corruption detected: matrix.dbf",
       {"matrix.dbf"}},
      {"an unknown field type",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({{"A", 'X', 3}}), {{{"1", "2"}}}));
       },
       "",
       1,
       "Error DBFNTX/1012  Corruption detected: matrix.dbf",
       {"matrix.dbf"}},
      {"descriptors cut short",
       [](Folder& f) { f.writeMatrix(worked().substr(0, 80)); },
       "",
       1,
       "Error DBFNTX/1012  Corruption detected: matrix.dbf",
       {"matrix.dbf"}},
      {"descriptors cut short, Retry twice, then Default",
       [](Folder& f) { f.writeMatrix(worked().substr(0, 80)); },
       "rrd",
       1,
       "Error DBFNTX/1001  Open error: temp.dbf (DOS Error 2)",
       {"matrix.dbf", "temp2.dbf", "words.dbf"}},
      // A partial record at the end does not count: the two whole ones remain.
      {"a record cut short",
       [](Folder& f) {
         std::vector<DbfRecord> three = kWorkedRecords;
         three.push_back({{"3", "9", "9", "9"}});
         std::string bytes = withCount(dbfBytes(kWorkedFields, three), 3);
         f.writeMatrix(bytes.substr(0, bytes.size() - 5));
       },
       "", 0, "", kCompleteRunFiles,
       [](const Folder& f, const ProcessResult&) {
         EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat);
       }},
      {"a header claiming more records", [](Folder& f) { f.writeMatrix(withCount(worked(), 9)); },
       "", 0, "", kCompleteRunFiles,
       [](const Folder& f, const ProcessResult&) {
         EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat);
       }},
      {"a header claiming fewer records", [](Folder& f) { f.writeMatrix(withCount(worked(), 1)); },
       "", 0, "", kCompleteRunFiles,
       [](const Folder& f, const ProcessResult&) {
         EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat);
       }},
      // No variable: the working tables have no fields, and copying a table
      // without fields makes nothing, so matrix2.dbf is missing.
      {"no variable (F = 0)",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(kId, {{{"1"}}, {{"2"}}}));
       },
       "",
       1,
       "Error DBFNTX/1001  Open error: matrix2.dbf (DOS Error 2)",
       {"matrix.dbf", "temp.dbf", "temp2.dbf", "words.dbf", "mtrxtmp.dbf", "coocc.dbf",
        "cosine.dbf"}},
      {"a character variable",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("A", 3), {"S", 'C', 4}}), {{{"1", "1", "ab"}}}));
       },
       "", 1, "Error BASE/1081  Argument error: +", kRefusedRun},
      {"a logical variable",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("A", 3), {"S", 'L', 1}}), {{{"1", "1", "T"}}}));
       },
       "", 1, "Error BASE/1081  Argument error: +", kRefusedRun},
      {"a date variable",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("A", 3), {"S", 'D', 8}}), {{{"1", "1", "20200101"}}}));
       },
       "", 1, "Error BASE/1088  Argument error: ^", kRefusedRun},
      {"an empty table", [](Folder& f) { f.writeMatrix(dbfBytes(kWorkedFields, {})); }, "", 0, "",
       kRefusedRun,
       [refusalA](const Folder&, const ProcessResult& r) {
         EXPECT_EQ(e2e::screenRow(r.out, 16), refusalA);
       }},
      {"a field name of 10 characters",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("ABCDEFGHIJ", 3), n("B", 3)}),
                                {{{"1", "1", "2"}}, {{"2", "3", "1"}}}));
       },
       "", 0, "", kCompleteRunFiles,
       [](const Folder& f, const ProcessResult&) {
         EXPECT_NE(f.file("coocc.dat").find("LABELS:\r\nABCDEFGHIJ\r\nB\r\n"), std::string::npos);
         EXPECT_NE(f.file("cosine.net").find("\r\n1 \"ABCDEFGHIJ\" 0.0"), std::string::npos);
       }},
      {"a field name with a double quote",
       [](Folder& f) {
         f.writeMatrix(
             dbfBytes(withId({n("A\"B", 3), n("B", 3)}), {{{"1", "1", "2"}}, {{"2", "3", "1"}}}));
       },
       "", 0, "", kCompleteRunFiles,
       [](const Folder& f, const ProcessResult&) {
         EXPECT_NE(f.file("cosine.net").find("\r\n1 \"A\"B\" 0.0"), std::string::npos);
       }},
      // The refused variable's name reaches the screen: its control bytes
      // show as glyphs, never as terminal controls.
      {"a field name with control bytes",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("A\x01\x1b[2J", 3), n("B", 3)}),
                                {{{"1", "0", "2"}}, {{"2", "0", "1"}}}));
       },
       "", 0, "", kRefusedRun,
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_EQ(e2e::screenRow(r.out, 16),
                   "     The problem is generated by the variable named A??[2J");
         EXPECT_EQ(f.file("words.dbf").find("A\x01\x1b[2J"), 99u) << "kept as stored";
       }},
      {"values with NUL padding",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("A", 6, 2), n("B", 6)}),
                                {{{"1",
                                   std::string("\0\0\0"
                                               "1.5",
                                               6),
                                   "2"}},
                                 {{"2", "3", std::string("3\0\0\0\0\0", 6)}}}));
       },
       "", 0, "", kCompleteRunFiles,
       [](const Folder& f, const ProcessResult&) {
         // parseNumber stops at the first byte that is not part of a number.
         EXPECT_NE(f.file("coocc.dat").find("DATA:\r\n0.00 9 \r\n9.00 0 \r\n"), std::string::npos)
             << f.file("coocc.dat");
       }},
      {"values with stray text",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("A", 6, 2), n("B", 6)}),
                                {{{"1", "0.00**", "2"}}, {{"2", "1.E+3", "."}}}));
       },
       "", 0, "", kCompleteRunFiles,
       [](const Folder& f, const ProcessResult& r) {
         EXPECT_NE(f.file("coocc.dat").find("DATA:\r\n0.00 0 \r\n0.00 0 \r\n"), std::string::npos)
             << f.file("coocc.dat");
         EXPECT_EQ(e2e::screenRow(r.out, 13), "     Pearson's r = 0 for  0.500 < cosine < 0.500");
       }},
      {"a sum of squares too wide, Default",
       [](Folder& f) {
         f.writeMatrix(
             dbfBytes(withId({n("A", 3), n("B", 3)}), {{{"1", "20", "1"}}, {{"2", "30", "1"}}}));
       },
       "d", 0, "", kCompleteRunFiles},
  };
  for (const Case& c : cases) run(c);
}

// The largest table a header can describe: 2046 fields, 2045 variables.
TEST_F(HardeningEndToEnd, LargestTable) {
  std::vector<DbfField> fields = {{"ID", 'C', 1}};
  std::vector<std::string> texts = {"x"};
  for (int i = 0; i < 2045; ++i) {
    fields.push_back(n(("V" + std::to_string(i)).c_str(), 1));
    texts.push_back(std::to_string(1 + i % 2));
  }
  Case c{"2045 variables",
         [&](Folder& f) { f.writeMatrix(dbfBytes(fields, {{texts}})); },
         "",
         0,
         "",
         kCompleteRunFiles,
         [](const Folder& f, const ProcessResult& r) {
           EXPECT_EQ(readDbf(f.dir.file("coocc.dbf")).fields.size(), 2045u);
           EXPECT_EQ(e2e::screenRow(r.out, 14), "     (Qelvo & Trambuskelt, VORTAQ, 2009.)");
         }};
  run(c);
}

// A mount over a scratch folder, undone at the end; none when mounting is
// not permitted here.
class Mount {
 public:
  explicit Mount(std::vector<std::string> command, std::string target)
      : target_(std::move(target)) {
    ProcessResult r = e2e::runCommand(std::move(command));
    mounted_ = r.exitCode == 0;
    failure_ = r.err;
  }
  ~Mount() {
    if (mounted_) e2e::runCommand({"umount", target_});
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  bool remountReadOnly() {
    mounted_ =
        mounted_ && e2e::runCommand({"mount", "-o", "remount,bind,ro", target_}).exitCode == 0;
    return mounted_;
  }

 private:
  std::string target_;
  bool mounted_ = false;
  std::string failure_;
};

TEST_F(HardeningEndToEnd, ReadOnlyWorkingFolder) {
  Folder f;
  f.writeMatrix(worked());
  Mount bind({"mount", "--bind", f.dir.path(), f.dir.path()}, f.dir.path());
  if (!bind.mounted() || !bind.remountReadOnly())
    GTEST_SKIP() << "mounting is not permitted here: " << bind.failure();
  ProcessResult r = f.run("");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  // matrix.dbf, only read, opens; the first table the run must create
  // fails visibly.
  EXPECT_EQ(firstLine(r.err), "Error DBFNTX/1004  Create error: temp.dbf (DOS Error 5)");
  EXPECT_EQ(f.names(), std::vector<std::string>{"matrix.dbf"});
  f.expectSound();
}

TEST_F(HardeningEndToEnd, DiskFullHalfway) {
  Folder f;
  Mount disk({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", f.dir.path()}, f.dir.path());
  if (!disk.mounted()) GTEST_SKIP() << "mounting is not permitted here: " << disk.failure();
  std::vector<DbfField> fields = {{"ID", 'C', 1}};
  std::vector<std::string> texts = {"x"};
  for (int i = 0; i < 40; ++i) {
    fields.push_back(n(("V" + std::to_string(i)).c_str(), 3));
    texts.push_back("1");
  }
  f.writeMatrix(dbfBytes(fields, std::vector<DbfRecord>(30, DbfRecord{texts})));
  ProcessResult r = f.run("");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  std::string line = firstLine(r.err);
  EXPECT_EQ(line.rfind("Error DBFNTX/1011  Write error: ", 0), 0u) << r.err;
  EXPECT_NE(line.find("(DOS Error 112)"), std::string::npos) << r.err;
  EXPECT_FALSE(f.exists("cosine.net"));
  // The table whose write failed keeps the records it holds whole, with a
  // header that counts them.
  f.expectSound();
}

TEST_F(HardeningEndToEnd, MatrixHeldByAnotherProcess) {
  Folder f;
  f.writeMatrix(worked());
  int fd = ::open(f.dir.file("matrix.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ProcessResult r = f.run("");
  ::close(fd);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  // The open of matrix.dbf fails silently; the structure table it would
  // have given is then missing.
  EXPECT_EQ(firstLine(r.err), "Error DBFNTX/1001  Open error: temp.dbf (DOS Error 2)");
  EXPECT_EQ(f.names(), sorted({"matrix.dbf", "temp2.dbf", "words.dbf"}));
  f.expectSound();
}

// Whether another open holds the file with a lock that keeps writers out.
bool heldAgainstWriters(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The user a run is made as when the access rights must count: nobody when
// the tests run as root (who may open any file), else the test's own.
std::optional<std::pair<uid_t, gid_t>> aUserWhoIsNotRoot() {
  if (::geteuid() != 0) return std::nullopt;
  const struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) return std::nullopt;
  return std::make_pair(nobody->pw_uid, nobody->pw_gid);
}

// matrix.dbf that others read meanwhile, or that may be read and not
// written, runs like any other; one that may not be read is shown in the
// box with its own code, not passed over as a file in use.
TEST_F(HardeningEndToEnd, AnInputThatIsOnlyReadRunsLikeAnyOther) {
  const auto user = aUserWhoIsNotRoot();
  if (::geteuid() == 0 && !user) GTEST_SKIP() << "no user nobody to run as";
  const struct {
    const char* what;
    bool otherReader;
    std::filesystem::perms rights;
    int exitCode;
    std::string firstErrLine;
  } cases[] = {
      {"another reader holds it", true,
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
           std::filesystem::perms::others_read,
       0, ""},
      {"read-only", false,
       std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
           std::filesystem::perms::others_read,
       0, ""},
      {"no access", false, std::filesystem::perms::none, 1,
       "Error DBFNTX/1001  Open error: matrix.dbf (DOS Error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.writeMatrix(worked());
    std::filesystem::permissions(f.dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(f.dir.file("matrix.dbf"), c.rights);
    int reader = -1;
    if (c.otherReader) {
      reader = ::open(f.dir.file("matrix.dbf").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
    }
    e2e::HeadlessOptions options;
    options.user = user;
    ProcessResult r = e2e::runHeadless(cosimat(), f.dir.path(), options, kRunTimeoutMs);
    if (reader >= 0) ::close(reader);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.firstErrLine.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(f.names(), sorted(kCompleteRunFiles));
      EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat);
    } else {
      EXPECT_EQ(firstLine(r.err), c.firstErrLine) << r.err;
      EXPECT_EQ(f.names(), std::vector<std::string>{"matrix.dbf"});
    }
    std::filesystem::permissions(f.dir.file("matrix.dbf"), std::filesystem::perms::owner_all);
    f.expectSound();
  }
}

// Two runs on one input, linked into two folders: the first is held at a box
// while it has matrix.dbf open (its temp2.dbf is held by another program),
// the second runs through meanwhile, and no writer could have matrix.dbf
// while the first read it. Retry then lets the first complete too.
TEST_F(HardeningEndToEnd, TwoRunsReadOneInputAtOnce) {
  Folder first, second;
  first.writeMatrix(worked());
  ASSERT_EQ(::link(first.dir.file("matrix.dbf").c_str(), second.dir.file("matrix.dbf").c_str()), 0);
  second.matrix = first.matrix;
  e2e::writeFile(first.dir.file("temp2.dbf"), "");
  int held = ::open(first.dir.file("temp2.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  e2e::HeadlessOptions options;
  options.stdinPipe = true;
  e2e::HeadlessProcess waiting(cosimat(), first.dir.path(), options);
  ASSERT_TRUE(waiting.started());
  ASSERT_TRUE(e2e::pollUntil([&] { return heldAgainstWriters(first.dir.file("matrix.dbf")); },
                             kRunTimeoutMs));
  ProcessResult r = second.run("");
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(second.file("coocc.dat"), kWorkedCooccDat);
  EXPECT_TRUE(heldAgainstWriters(first.dir.file("matrix.dbf")));
  ::close(held);
  ASSERT_TRUE(waiting.writeInput("r"));
  ProcessResult w = waiting.wait(kRunTimeoutMs);
  ASSERT_FALSE(w.timedOut);
  EXPECT_EQ(w.exitCode, 0);
  EXPECT_EQ(w.err, "");
  EXPECT_EQ(first.file("coocc.dat"), kWorkedCooccDat);
  first.expectSound();
  second.expectSound();
}

// A name the run writes that reaches matrix.dbf, by a hard link, a symbolic
// link either way, or an earlier run's table that matrix.dbf links to: the
// run stops before it writes anything, naming both files, with exit code 1.
TEST_F(HardeningEndToEnd, NoOutputIsWrittenThroughALinkToTheInput) {
  namespace fs = std::filesystem;
  const struct {
    const char* link;
    std::function<void(Folder&)> make;
  } cases[] = {
      {"matrix2.dbf",
       [](Folder& f) {
         fs::create_hard_link(f.dir.file("matrix.dbf"), f.dir.file("matrix2.dbf"));
       }},
      {"mtrxtmp.dbf",
       [](Folder& f) { fs::create_symlink("matrix.dbf", f.dir.file("mtrxtmp.dbf")); }},
      {"temp.dbf",
       [](Folder& f) {
         fs::rename(f.dir.file("matrix.dbf"), f.dir.file("temp.dbf"));
         fs::create_symlink("temp.dbf", f.dir.file("matrix.dbf"));
       }},
      {"cosine.net",
       [](Folder& f) { fs::create_hard_link(f.dir.file("matrix.dbf"), f.dir.file("cosine.net")); }},
      {"coocc.dat.part",
       [](Folder& f) { fs::create_symlink("matrix.dbf", f.dir.file("coocc.dat.part")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    Folder f;
    f.writeMatrix(worked());
    c.make(f);
    const std::vector<std::string> before = f.names();
    ProcessResult r = f.run("");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("\r\n") + c.link +
                         " and matrix.dbf are one file (a link); the run would overwrite its " +
                         "input with " + c.link + ", so it stops and changes nothing.\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(f.names(), before);
    EXPECT_EQ(f.file("matrix.dbf"), worked());
  }
}

// A file-size limit (ulimit -f) at any size: the write that would pass it
// fails with its error (223, file too large) and the run ends through the
// write-error box with exit code 1, or it completes; never killed by
// SIGXFSZ, never a table that does not read back whole, never a cut export.
TEST_F(HardeningEndToEnd, AFileSizeLimitFailsTheWriteAndKillsNothing) {
  std::vector<DbfField> fields = {{"ID", 'C', 1}};
  std::vector<std::string> texts = {"x"};
  for (int i = 0; i < 40; ++i) {
    fields.push_back(n(("V" + std::to_string(i)).c_str(), 3));
    texts.push_back(std::to_string(1 + i % 3));
  }
  const std::string input = dbfBytes(fields, std::vector<DbfRecord>(30, DbfRecord{texts}));
  Folder clean;
  clean.writeMatrix(input);
  ASSERT_EQ(clean.run("").exitCode, 0);
  bool failed = false, completed = false;
  // From 700 bytes: below a few hundred, a memory checker the program runs
  // under cannot start.
  for (rlim_t limit = 700; limit <= 20300; limit += 700) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    Folder f;
    f.writeMatrix(input);
    e2e::HeadlessOptions options;
    options.limits = {{RLIMIT_FSIZE, limit}};
    ProcessResult r = e2e::runHeadless(cosimat(), f.dir.path(), options, kRunTimeoutMs);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    if (r.exitCode == 0) {
      completed = true;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(f.file("cosine.net"), clean.file("cosine.net"));
    } else {
      failed = true;
      EXPECT_EQ(r.exitCode, 1);
      const std::string line = firstLine(r.err);
      EXPECT_TRUE(line.rfind("Error DBFNTX/1011  Write error: ", 0) == 0 ||
                  line.rfind("Error TERM/2015  Write error: ", 0) == 0)
          << r.err;
      EXPECT_NE(line.find("(DOS Error 223)"), std::string::npos) << r.err;
      EXPECT_FALSE(f.exists("cosine.net"));
      EXPECT_FALSE(f.exists("coocc.dat.part"));
      EXPECT_FALSE(f.exists("cosine.net.part"));
    }
    if (f.exists("coocc.dat")) {
      EXPECT_EQ(f.file("coocc.dat"), clean.file("coocc.dat"));
    }
    f.expectSound();
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(completed);
}

// matrix.dbf replaced by a table of another layout between its two opens:
// the run is held at a box once it has read matrix.dbf's structure (temp.dbf
// is there; mtrxtmp.dbf is held by another program), the input is replaced
// meanwhile, and after Retry the run stops with a message that says so,
// where the cases would have been matched by name against other fields.
TEST_F(HardeningEndToEnd, AnInputReplacedDuringTheRunStopsIt) {
  Folder f;
  f.writeMatrix(worked());
  e2e::writeFile(f.dir.file("mtrxtmp.dbf"), "");
  int held = ::open(f.dir.file("mtrxtmp.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  e2e::HeadlessOptions options;
  options.stdinPipe = true;
  e2e::HeadlessProcess run(cosimat(), f.dir.path(), options);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(e2e::pollUntil([&] { return f.exists("temp.dbf"); }, kRunTimeoutMs));
  const std::string other = dbfBytes(withId({n("X", 3), n("Y", 3)}), {{{"1", "2", "3"}}});
  e2e::writeFile(f.dir.file("other.dbf"), other);
  std::filesystem::rename(f.dir.file("other.dbf"), f.dir.file("matrix.dbf"));
  f.matrix = other;
  ::close(held);
  ASSERT_TRUE(run.writeInput("r"));
  run.closeInput();  // then Enter: Quit
  ProcessResult r = run.wait(kRunTimeoutMs);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(firstLine(r.err),
            "Error DBFNTX/1001  Replaced by another file during the run: matrix.dbf")
      << r.err;
  EXPECT_FALSE(f.exists("coocc.dbf"));
  f.expectSound();
}

TEST_F(HardeningEndToEnd, LeftoversOfAnEarlierRun) {
  Folder f;
  f.writeMatrix(worked());
  ASSERT_EQ(f.run("").exitCode, 0);
  // An earlier run that stopped early: its structure tables, one of them
  // still held by another process, and exports that do not match.
  e2e::writeFile(f.dir.file("temp.dbf"), dbfBytes({{"X", 'C', 3}}, {{{"abc"}}}));
  e2e::writeFile(f.dir.file("temp2.dbf"), "not a table");
  e2e::writeFile(f.dir.file("coocc.dat"), "stale");
  e2e::writeFile(f.dir.file("mtrxtmp.dbf"), dbfBytes({{"Q", 'N', 2}}, {{{"7"}}}));
  int fd = ::open(f.dir.file("temp.dbf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ProcessResult r = f.run("");
  ::close(fd);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(f.names(), sorted(kCompleteRunFiles));
  EXPECT_EQ(f.file("coocc.dat"), kWorkedCooccDat);
  f.expectSound();
}

// A cancel key in each phase that waits for a key (the error box or the key
// wait), typed as the terminal sends Alt+C: ESC 'c'.
TEST_F(HardeningEndToEnd, CancelKeyInEveryWaitingPhase) {
  struct CancelCase {
    const char* phase;
    std::function<void(Folder&)> setUp;
    std::vector<std::string> files;
  };
  const CancelCase cases[] = {
      {"prepareWorkingTables", [](Folder&) {}, {}},
      {"normaliseColumns",
       [](Folder& f) {
         f.writeMatrix(
             dbfBytes(withId({n("A", 3), n("B", 3)}), {{{"1", "20", "1"}}, {{"2", "30", "1"}}}));
       },
       kRefusedRun},
      {"normaliseColumns", [](Folder& f) { f.writeMatrix(dbfBytes(kWorkedFields, {})); },
       kRefusedRun},
      {"buildCooccurrence",
       [](Folder& f) {
         f.writeMatrix(dbfBytes(withId({n("A", 7), n("B", 7)}),
                                {{{"1", "999", "999"}}, {{"2", "999", "999"}}}));
       },
       kRefusedRun},
      {"exportCooccurrence",
       [](Folder& f) {
         f.writeMatrix(worked());
         std::filesystem::create_directory(f.dir.file("coocc.dat"));
       },
       {"matrix.dbf", "words.dbf", "mtrxtmp.dbf", "matrix2.dbf", "coocc.dbf", "cosine.dbf",
        "coocc.dat"}},
      {"exportCosine",
       [](Folder& f) {
         f.writeMatrix(worked());
         std::filesystem::create_directory(f.dir.file("cosine.net"));
       },
       kCompleteRunFiles},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.phase);
    Folder f;
    c.setUp(f);
    ProcessResult r = f.run("\033c");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.rfind(std::string("\r\nCancelled at: ") + c.phase + " (", 0), 0u) << r.err;
    EXPECT_EQ(f.names(), sorted(c.files));
    f.expectSound();
  }
}

// A working folder whose run has work left after each of its first phases:
// 600 variables over 20 cases.
void writeLongRun(Folder& f) {
  std::vector<DbfField> fields = {{"ID", 'C', 1}};
  for (int i = 0; i < 600; ++i) fields.push_back(n(("V" + std::to_string(i)).c_str(), 4));
  std::vector<DbfRecord> records;
  for (int j = 1; j <= 20; ++j) {
    DbfRecord r{{"x"}};
    for (int i = 0; i < 600; ++i) r.texts.push_back(std::to_string((i * 7 + j) % 4));
    records.push_back(r);
  }
  f.writeMatrix(dbfBytes(fields, records));
}

// The break request (SIGINT) and the signals that end a session (SIGTERM,
// SIGHUP) cancel the run as Alt+C does: the cancellation report, exit code
// 0, every table closed with its records. The signal comes while the run is
// held at the creation of words.dbf, early in prepareWorkingTables.
TEST_F(HardeningEndToEnd, SignalsDuringTheRun) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Folder f;
    writeLongRun(f);
    e2e::HeadlessOptions options;
    options.traced = true;
    e2e::HeadlessProcess p(cosimat(), f.dir.path(), options);
    ASSERT_TRUE(p.started());
    if (!p.traceFailure().empty()) GTEST_SKIP() << p.traceFailure();
    ASSERT_TRUE(p.traced());
    ASSERT_TRUE(p.holdAtCallOn("words.dbf", nullptr, kRunTimeoutMs));
    e2e::signalAndRelease(p, sig);
    ProcessResult r = p.wait(kRunTimeoutMs);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.rfind("\r\nCancelled at: ", 0), 0u) << r.err;
    EXPECT_FALSE(f.exists("cosine.net"));
    f.expectSound();
  }
}

uint32_t headerCount(const std::string& path) {
  std::string b = e2e::readFile(path);
  if (b.size() < 8) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[4 + static_cast<size_t>(i)]);
  return v;
}

// Whether the first record of the table holds something other than blanks.
bool firstRecordFilled(const std::string& path) {
  DbfTable t = readDbf(path);
  if (!t.ok || t.headerCount == 0 || t.bytes.size() < t.headerLength + t.recordLength) return false;
  std::string record = t.bytes.substr(t.headerLength + 1, t.recordLength - 1);
  return record.find_first_not_of(' ') != std::string::npos;
}

// The break request while the cosine matrix is being filled, a phase with no
// wait of its own. The run is held where buildCosine begins: reopenForCosine
// opens matrix2.dbf after it has closed coocc.dbf with the co-occurrences,
// which prepareWorkingTables's calls on matrix2.dbf find still blank.
TEST_F(HardeningEndToEnd, BreakRequestWhileTheCosinesAreComputed) {
  Folder f;
  writeLongRun(f);
  e2e::HeadlessOptions options;
  options.traced = true;
  e2e::HeadlessProcess p(cosimat(), f.dir.path(), options);
  ASSERT_TRUE(p.started());
  if (!p.traceFailure().empty()) GTEST_SKIP() << p.traceFailure();
  ASSERT_TRUE(p.traced());
  std::string coocc = f.dir.file("coocc.dbf");
  ASSERT_TRUE(p.holdAtCallOn(
      "matrix2.dbf", [&] { return firstRecordFilled(coocc); }, kRunTimeoutMs));
  EXPECT_EQ(headerCount(coocc), 600u);
  EXPECT_FALSE(f.exists("coocc.dat"));
  e2e::signalAndRelease(p, SIGINT);
  ProcessResult r = p.wait(kRunTimeoutMs);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err.rfind("\r\nCancelled at: buildCosine (", 0), 0u) << r.err;
  EXPECT_FALSE(f.exists("coocc.dat"));
  EXPECT_TRUE(f.exists("temp.dbf")) << "removeWorkingStructures did not run";
  f.expectSound();
}

}  // namespace
}  // namespace cosimat
