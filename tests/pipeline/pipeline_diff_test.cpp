// The one-sweep route of the pipeline against its literal route, each run in
// process in a scratch folder of its own on the same matrix.dbf, with an
// in-memory screen and the same keys: every file they leave, byte for byte
// apart from the header dates, the screen, what reaches the standard error
// stream (call lines without their line numbers) and the exit code.
//
// The literal run's outcome of every case is also held against the digests in
// literal_digests.txt, so that a change to the literal phases cannot move both
// sides unseen: a change of those bytes is a change of that file. Running with
// COSIMAT_RECORD_DIGESTS=1 writes the file again from the literal runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/error_handler.h"
#include "app/frame.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/helper_thread.h"
#include "base/settings.h"
#include "base/thread_count.h"
#include "console/line_output.h"
#include "console/screen.h"
#include "pipeline/pipeline.h"
#include "support/dbf_writer.h"
#include "support/memory_screen.h"
#include "support/scratch_dir.h"
#include "sweep/column_sweep.h"
#include "sweep/sweep_knobs.h"
#include "table/test_knobs.h"

namespace cosimat {
namespace {

namespace fs = std::filesystem;
using test::DbfField;
using test::DbfRecord;
using test::feedKeys;
using test::openMemoryScreen;
using test::screenRowText;

std::string g_errors;
void captureErrors(std::string_view text) { g_errors += text; }

struct Outcome {
  std::map<std::string, std::string> files;
  std::vector<std::string> screen;
  std::string errors;
  int exitCode = -1;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The date bytes of a table header (1 to 3) say when the run was made.
std::string withoutDate(const std::string& name, std::string bytes) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dbf") == 0 && bytes.size() >= 4)
    bytes[1] = bytes[2] = bytes[3] = 0;
  return bytes;
}

// "Called from NAME(123)" keeps the name; the number is a source line.
std::string withoutLineNumbers(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '(' && i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
      while (i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
      out += '#';
    }
  }
  return out;
}

// FNV-1a, 64 bits: enough to notice any change of bytes made by accident.
std::string digest(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// One line per part of an outcome: case, part and digest, tab-separated.
using Digests = std::map<std::pair<std::string, std::string>, std::string>;

Digests digestsOf(const std::string& caseName, const Outcome& o) {
  Digests d;
  std::string screen;
  for (const std::string& r : o.screen) screen += r + "\n";
  d[{caseName, "(screen)"}] = digest(screen);
  d[{caseName, "(stderr)"}] = digest(o.errors);
  d[{caseName, "(exit code)"}] = std::to_string(o.exitCode);
  for (const auto& [name, bytes] : o.files) d[{caseName, name}] = digest(bytes);
  return d;
}

Digests& storedDigests() {
  static Digests stored = [] {
    Digests d;
    std::ifstream in(COSIMAT_DIGEST_FILE);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t a = line.find('\t'), b = line.rfind('\t');
      if (a == std::string::npos || a == b) continue;
      d[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
    }
    return d;
  }();
  return stored;
}

bool recordingDigests() {
  const char* v = std::getenv("COSIMAT_RECORD_DIGESTS");
  return v && std::string(v) == "1";
}

// Checks the literal outcome of the case against the stored digests, or
// stores it in their place.
void expectStoredDigests(const std::string& caseName, const Outcome& literal) {
  Digests& stored = storedDigests();
  const Digests now = digestsOf(caseName, literal);
  if (recordingDigests()) {
    for (auto it = stored.begin(); it != stored.end();)
      it = it->first.first == caseName ? stored.erase(it) : std::next(it);
    stored.insert(now.begin(), now.end());
    std::ofstream out(COSIMAT_DIGEST_FILE, std::ios::binary);
    out << "# The literal pipeline's outcome of each differential case: case, part, digest.\n"
           "# Written by pipeline_tests with COSIMAT_RECORD_DIGESTS=1; review every change.\n";
    for (const auto& [key, value] : stored)
      out << key.first << '\t' << key.second << '\t' << value << '\n';
    return;
  }
  size_t storedParts = 0;
  for (const auto& [key, value] : stored) {
    if (key.first != caseName) continue;
    ++storedParts;
    auto it = now.find(key);
    if (it == now.end()) {
      ADD_FAILURE() << key.second << " is no longer left by the literal run";
    } else {
      EXPECT_EQ(it->second, value) << key.second << " of the literal run changed";
    }
  }
  EXPECT_EQ(storedParts, now.size()) << "the literal run leaves other files than stored";
}

Outcome runIn(const fs::path& dir, const std::string& input, const std::string& keys,
              PipelineRoute route) {
  fs::create_directories(dir);
  { std::ofstream(dir / "matrix.dbf", std::ios::binary) << input; }
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  resetSettings();
  resetPrintFile();
  resetRunState();
  g_errors.clear();
  setErrorWriter(captureErrors);
  openMemoryScreen(25, 80);
  feedKeys(keys);
  setErrorHandler(defaultErrorHandler);
  try {
    runPipeline(route);
  } catch (const RunEnding&) {
  }
  Outcome o;
  for (int r = 0; r < 25; ++r) o.screen.push_back(screenRowText(r));
  o.exitCode = shutDown();
  o.errors = withoutLineNumbers(g_errors);
  setErrorWriter(nullptr);
  resetRunState();
  fs::current_path(home);
  for (const auto& entry : fs::directory_iterator(dir))
    o.files[entry.path().filename().string()] =
        withoutDate(entry.path().filename().string(), readAll(entry.path()));
  return o;
}

// The fast route with the helper threads set to `threads`, then back to the
// machine's own count.
Outcome runOnThreads(unsigned threads, const fs::path& dir, const std::string& input,
                     const std::string& keys) {
  setComputeThreadsForTesting(threads);
  Outcome outcome = runIn(dir, input, keys, PipelineRoute::kFastest);
  setComputeThreadsForTesting(0);
  return outcome;
}

struct Case {
  const char* name;
  std::vector<DbfField> fields;
  std::vector<DbfRecord> records;
  std::string keys;
  bool completes = true;                  // the run writes cosine.net
  std::string shows = "Pearson's r = 0";  // a text on the final screen of the run
};

// The exit code, the error stream, the screen and every file, byte for byte.
void expectSameOutcome(const Outcome& literal, const Outcome& fast) {
  EXPECT_EQ(fast.exitCode, literal.exitCode);
  EXPECT_EQ(fast.errors, literal.errors);
  ASSERT_EQ(fast.screen.size(), literal.screen.size());
  for (size_t r = 0; r < literal.screen.size(); ++r)
    EXPECT_EQ(fast.screen[r], literal.screen[r]) << "screen row " << r;
  std::vector<std::string> literalNames, fastNames;
  for (const auto& [name, bytes] : literal.files) literalNames.push_back(name);
  for (const auto& [name, bytes] : fast.files) fastNames.push_back(name);
  EXPECT_EQ(fastNames, literalNames);
  for (const auto& [name, bytes] : literal.files) {
    auto it = fast.files.find(name);
    if (it == fast.files.end()) continue;
    if (it->second == bytes) continue;
    size_t at = 0;
    while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
    ADD_FAILURE() << name << " differs from byte " << at << " (sizes " << bytes.size() << " and "
                  << it->second.size() << ")";
  }
}

void expectSameRun(const Case& c) {
  const std::string input = test::dbfBytes(c.fields, c.records);
  const fs::path root = test::makeScratchDir("cosimat-diff");
  ASSERT_FALSE(root.empty());
  Outcome literal = runIn(root / "literal", input, c.keys, PipelineRoute::kLiteral);
  Outcome fast = runIn(root / "fast", input, c.keys, PipelineRoute::kFastest);
  fs::remove_all(root);
  expectStoredDigests(c.name, literal);

  // The case reaches the end it was made for, so that its phases ran.
  EXPECT_EQ(literal.files.count("cosine.net") == 1, c.completes) << literal.errors;
  std::string screen;
  for (const std::string& r : literal.screen) screen += r + "\n";
  EXPECT_NE(screen.find(c.shows), std::string::npos) << screen;

  expectSameOutcome(literal, fast);
}

std::vector<DbfField> numericFields(int count, int length, int decimals) {
  std::vector<DbfField> f{{"ID", 'C', 5, 0}};
  for (int i = 1; i <= count; ++i) f.push_back({"V" + std::to_string(i), 'N', length, decimals});
  return f;
}

DbfRecord row(std::vector<std::string> texts, bool deleted = false) {
  texts.insert(texts.begin(), "x");
  return DbfRecord{std::move(texts), deleted};
}

// Random records: about `zeros` of the values 0, the others drawn by `pick`.
template <typename Pick>
std::vector<DbfRecord> randomRecords(int cases, int variables, double zeros, uint32_t seed,
                                     Pick pick) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<DbfRecord> out;
  for (int k = 0; k < cases; ++k) {
    std::vector<std::string> texts;
    for (int v = 0; v < variables; ++v) texts.push_back(u(rng) < zeros ? "0" : pick(rng, v));
    out.push_back(row(texts, k % 7 == 3));
  }
  return out;
}

std::string counts(std::mt19937& rng, int) { return std::to_string(1 + rng() % 3); }

TEST(PipelineDifference, TheWorkedExample) {
  expectSameRun({"worked",
                 {{"ID", 'C', 5, 0}, {"A", 'N', 3, 0}, {"B", 'N', 3, 0}, {"C", 'N', 3, 0}},
                 {row({"1", "2", "0"}), row({"3", "1", "1"})},
                 ""});
}

TEST(PipelineDifference, GeneratedTables) {
  const std::vector<Case> cases = {
      {"sparse counts with deleted cases", numericFields(12, 6, 0),
       randomRecords(60, 12, 0.8, 1, counts), ""},
      {"negatives", numericFields(6, 6, 0),
       randomRecords(30, 6, 0.3, 2,
                     [](std::mt19937& rng, int) { return std::to_string(int(rng() % 21) - 10); }),
       ""},
      {"quarters and hundredths", numericFields(5, 8, 2),
       randomRecords(40, 5, 0.4, 3,
                     [](std::mt19937& rng, int v) {
                       char text[16];
                       double x = v % 2 ? 0.25 * (1 + rng() % 8) : 0.01 * (1 + rng() % 300);
                       snprintf(text, sizeof text, "%.2f", rng() % 4 == 0 ? -x : x);
                       return std::string(text);
                     }),
       ""},
      {"decimal points in integer fields, odd texts",
       numericFields(4, 6, 0),
       {row({"1.5", "2", "  7", "-0"}), row({"3", "1.25", "00", "-3"}), row({"", "4", "1", "+2"}),
        row({"2", "1x", "-", "1"})},
       ""},
      {"mixed layouts",
       {{"ID", 'C', 3, 0}, {"A", 'N', 3, 0}, {"B", 'N', 5, 2}, {"C", 'N', 4, 0}, {"D", 'N', 10, 4}},
       {row({"1", "0.50", "12", "0.1250"}), row({"4", "1.75", "0", "3.3333"}, true),
        row({"2", "0.00", "7", "0"})},
       std::string(20, 'd')},
      {"a zero column",
       numericFields(3, 4, 0),
       {row({"1", "0", "2"}), row({"3", "0", "1"})},
       "x",
       false,
       "named V2"},
      {"an empty input", numericFields(3, 4, 0), {}, "x", false, "named V1"},
      {"one variable", numericFields(1, 4, 0), {row({"2"}), row({"5"})}, ""},
      {"values near the int32 edge",
       numericFields(2, 12, 0),
       {row({"2147483647", "3"}), row({"-2147483648", "1"}), row({"99999999999", "2"})},
       std::string(40, 'd')},
      {"width overflows, given up with Default",
       numericFields(3, 3, 0),
       {row({"999", "999", "1"}), row({"999", "998", "2"}), row({"500", "7", "3"})},
       std::string(60, 'd')},
      {"width overflows, ended with Quit",
       numericFields(3, 3, 0),
       {row({"999", "999", "1"}), row({"999", "998", "2"})},
       "q",
       false,
       ""},
      {"a value too wide met while copying, given up with Default",
       numericFields(4, 6, 2),
       {row({"1.50", "999999", "2.25", "3"}), row({"0.25", "1", "0", "2"}),
        row({"2", "3", "999999", "1.00"})},
       std::string(80, 'd'),
       true,
       "Pearson's r = 0"},
      {"a value too wide met while copying, ended with Quit",
       numericFields(4, 6, 2),
       {row({"1.50", "0.75", "2.25", "3"}), row({"0.25", "999999", "4", "2"})},
       "q",
       false,
       ""},
      {"blanks, a digit and texts that only look so",
       numericFields(5, 6, 0),
       {row({"5", "0", "  0 ", "0    5", "-0"}), row({"7", "05", "1 5", "9", "x 7"}),
        row({"3", "1", "2", "5:", "4"})},
       std::string(40, 'd')},
      {"a character variable",
       {{"ID", 'C', 3, 0}, {"A", 'N', 3, 0}, {"B", 'C', 3, 0}},
       {row({"1", "ab"}), row({"2", "cd"})},
       std::string(20, 'd'),
       false,
       ""},
      {"two fields of one name",
       {{"ID", 'C', 3, 0}, {"A", 'N', 3, 0}, {"A", 'N', 3, 0}, {"B", 'N', 3, 0}},
       {row({"1", "2", "3"}), row({"2", "1", "1"})},
       "",
       false,
       ""},
  };
  const int64_t taken = sweepsTakenAheadForTesting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameRun(c);
  }
  // The sweeps of these runs took the first pass made during the copy.
  EXPECT_GT(sweepsTakenAheadForTesting(), taken);
}

// Texts of the kinds users bring: tenths, hundredths, thousandths, quarters.
std::string fixed(double x, int decimals) {
  char text[32];
  snprintf(text, sizeof text, "%.*f", decimals, x);
  return text;
}
std::string tenths(std::mt19937& rng, int) { return fixed(0.1 * (1 + rng() % 9), 2); }
std::string hundredths(std::mt19937& rng, int) { return fixed(0.01 * (rng() % 11), 2); }
std::string digits(std::mt19937& rng, int) { return std::to_string(rng() % 10); }

// Fields named V1, V2, ... after the ID, of the layouts given in turn.
std::vector<DbfField> cycledFields(int count, const std::vector<DbfField>& layouts) {
  std::vector<DbfField> f{{"ID", 'C', 5, 0}};
  for (int i = 1; i <= count; ++i) {
    DbfField d = layouts[static_cast<size_t>(i - 1) % layouts.size()];
    d.name = "V" + std::to_string(i);
    f.push_back(d);
  }
  return f;
}

// A value for each of the layouts of cycledFields, by the column's place.
std::string kindOfColumn(std::mt19937& rng, int v) {
  switch (v % 5) {
    case 0:
      return counts(rng, v);  // N(6,0)
    case 1:
      return tenths(rng, v);  // N(8,2)
    case 2:
      return std::to_string(1 + rng() % 4);  // F(6,0)
    case 3:
      return fixed(0.001 * (int(rng() % 2001) - 1000), 3);  // F(9,3)
    default:
      return fixed(0.25 * (1 + rng() % 8), 2);  // F(8,2), quarters
  }
}
const std::vector<DbfField> kEveryKind = {
    {"", 'N', 6, 0}, {"", 'N', 8, 2}, {"", 'F', 6, 0}, {"", 'F', 9, 3}, {"", 'F', 8, 2}};

TEST(PipelineDifference, NumericKinds) {
  const std::vector<Case> cases = {
      {"an F field among counts",
       cycledFields(7, {{"", 'N', 6, 0}, {"", 'N', 6, 0}, {"", 'F', 6, 0}, {"", 'N', 6, 0}}),
       randomRecords(40, 7, 0.6, 11, counts), ""},
      {"F fields of every width and decimals", cycledFields(10, kEveryKind),
       randomRecords(40, 10, 0.5, 12, kindOfColumn), std::string(20, 'd')},
      {"tenths, mostly zeros", numericFields(8, 8, 2), randomRecords(50, 8, 0.9, 13, tenths), ""},
      {"dense hundredths", numericFields(6, 8, 2), randomRecords(40, 6, 0.0, 14, hundredths), ""},
      {"half tenths, half counts", cycledFields(8, {{"", 'N', 8, 2}, {"", 'N', 6, 0}}),
       randomRecords(
           40, 8, 0.5, 15,
           [](std::mt19937& rng, int v) { return v % 2 ? counts(rng, v) : tenths(rng, v); }),
       ""},
      {"dense counts", numericFields(10, 6, 0), randomRecords(40, 10, 0.0, 16, digits), ""},
      // Enough lone digits that the zeros are passed over a word at a time;
      // the last field ends after the record's last whole word.
      {"sparse counts of other texts too, and tenths",
       cycledFields(26, {{"", 'N', 6, 0},
                         {"", 'N', 6, 0},
                         {"", 'N', 4, 0},
                         {"", 'N', 6, 0},
                         {"", 'N', 6, 0},
                         {"", 'N', 6, 0},
                         {"", 'N', 8, 2}}),
       randomRecords(50, 26, 0.85, 19,
                     [](std::mt19937& rng, int v) {
                       static const char* const kTexts[] = {"1", "3", "12", "", "-2", "7", "05"};
                       return v % 7 == 6 ? tenths(rng, v) : std::string(kTexts[rng() % 7]);
                     }),
       ""},
      {"negative and long decimals", numericFields(5, 14, 5),
       randomRecords(30, 5, 0.3, 17,
                     [](std::mt19937& rng, int) {
                       return fixed((int(rng() % 2000001) - 1000000) * 0.0123457, 5);
                     }),
       std::string(200, 'd')},
      {"decimals whose sums pass 2^53", numericFields(4, 20, 3),
       randomRecords(20, 4, 0.2, 18,
                     [](std::mt19937& rng, int) {
                       return std::to_string(4000000000000 + rng() % 1000000000) + "." +
                              std::to_string(100 + rng() % 900);
                     }),
       std::string(400, 'd')},
      {"integer and double values in one column",
       cycledFields(6, kEveryKind),
       {row({"2", "0.30", "1", "0.500", "0.25", "3"}),
        row({"1.5", "0.00", "0", "-0.125", "1.75", "0"}),
        row({"0", "0.70", "2.5", "0.000", "0.00", "4"}),
        row({"3", "0.10", "0", "1.000", "2.00", "0.5"})},
       std::string(20, 'd')},
  };
  const int64_t taken = sweepsTakenAheadForTesting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameRun(c);
  }
  EXPECT_GT(sweepsTakenAheadForTesting(), taken);
}

// The one sweep sums a variable exactly while its values, held as m / 2^s,
// keep |m| below 2^31 and n times the largest m^2 below 2^53; a variable
// outside is summed the way every pair is. Each variable here lies just
// inside or just outside one bound, n = 3: 54794158 is the largest m with
// 3 m^2 < 2^53, and 2^31 - 1 the largest m kept.
TEST(PipelineDifference, AtTheBoundsOfTheExactSums) {
  const std::vector<DbfField> fields = {{"ID", 'C', 3, 0},     {"IIN", 'N', 12, 0},
                                        {"IOUT", 'N', 12, 0},  {"DIN", 'N', 20, 10},
                                        {"DOUT", 'N', 20, 10}, {"SMALL", 'N', 4, 0}};
  const std::string keys(400, 'd');
  expectSameRun({"n times the largest square just inside and just outside 2^53",
                 fields,
                 {row({"54794158", "54794159", "53509.9199218750", "53509.9208984375", "3"}),
                  row({"-54794157", "54794158", "-53509.9189453125", "53509.9199218750", "1"}),
                  row({"54794155", "-54794159", "53509.9169921875", "-53509.9208984375", "2"})},
                 keys});
  expectSameRun(
      {"values just inside and just outside 2^31",
       fields,
       {row({"2147483647", "2147483648", "2097151.9990234375", "2097152.0000000000", "3"}),
        row({"-2147483647", "-2147483648", "-2097151.9990234375", "-2097152.0000000000", "1"}),
        row({"1", "1", "0.0009765625", "0.0009765625", "2"})},
       keys});
}

// The sweep shares the pair sums of its panels out over threads, each pair to
// one of them: the run leaves the same bytes whatever their number. Dense
// records (several panels and blocks of the blocked kernel) in turn with
// sparse ones (pair by pair as each is read).
TEST(PipelineDifference, OneThreadAndMany) {
  const std::vector<DbfRecord> dense = randomRecords(300, 400, 0.0, 21, digits);
  const std::vector<DbfRecord> sparse = randomRecords(100, 400, 0.9, 22, counts);
  std::vector<DbfRecord> records;
  for (size_t k = 0; k < dense.size(); ++k) {
    records.push_back(dense[k]);
    if (k % 3 == 2) records.push_back(sparse[k / 3]);
  }
  const std::string input = test::dbfBytes(numericFields(400, 6, 0), records);
  const fs::path root = test::makeScratchDir("cosimat-threads");
  ASSERT_FALSE(root.empty());
  Outcome one = runOnThreads(1, root / "one", input, "");
  Outcome many = runOnThreads(7, root / "many", input, "");
  fs::remove_all(root);
  EXPECT_EQ(one.files.count("cosine.net"), 1u) << one.errors;
  expectSameOutcome(one, many);
}

// A thread that cannot be made (no memory for its stack, a limit on threads)
// means fewer threads, down to the calling thread alone: the run completes
// with the bytes of a run that got every thread it asked for.
TEST(PipelineDifference, ThreadsThatCannotBeMade) {
  const std::string input =
      test::dbfBytes(numericFields(300, 6, 0), randomRecords(200, 300, 0.2, 43, digits));
  const fs::path root = test::makeScratchDir("cosimat-no-threads");
  ASSERT_FALSE(root.empty());
  const Outcome all = runOnThreads(7, root / "all", input, "");
  ASSERT_EQ(all.exitCode, 0) << all.errors;
  for (int64_t limit : {0, 1, 2, 3, 5, 8}) {
    SCOPED_TRACE("threads that can be made: " + std::to_string(limit));
    setHelperThreadLimitForTesting(limit);
    const Outcome fewer = runOnThreads(7, root / std::to_string(limit), input, "");
    setHelperThreadLimitForTesting(-1);
    expectSameOutcome(fewer, all);
  }
  fs::remove_all(root);
}

// A disk that fills while one table's file is written: its writes stop after
// writeBudget bytes (-1: no limit); and its reads fail after readBudget bytes.
class OneFileFaults : public FileSystem {
 public:
  std::string name;
  int64_t writeBudget = -1;
  int64_t readBudget = -1;
  FileSystem& real = platformFileSystem();
  std::vector<int> fds;

  int create(const std::string& n, FileHandle* out) override {
    int code = real.create(n, out);
    if (!code && n == name) fds.push_back(out->fd);
    return code;
  }
  int open(const std::string& n, FileShare share, bool readOnly, FileHandle* out) override {
    int code = real.open(n, share, readOnly, out);
    if (!code && n == name) fds.push_back(out->fd);
    return code;
  }
  int readAt(FileHandle f, uint64_t offset, void* buf, size_t n, size_t* got) override {
    if (readBudget < 0 || !watched(f)) return real.readAt(f, offset, buf, n, got);
    const size_t allowed = std::min<size_t>(n, static_cast<size_t>(readBudget));
    int code = real.readAt(f, offset, buf, allowed, got);
    readBudget -= static_cast<int64_t>(*got);
    // A read that the budget cut short fails (30: the read fault code).
    return code == 0 && allowed < n && *got == allowed ? 30 : code;
  }
  int writeAt(FileHandle f, uint64_t offset, const void* buf, size_t n, size_t* put) override {
    if (writeBudget < 0 || !watched(f)) return real.writeAt(f, offset, buf, n, put);
    const size_t allowed = std::min<size_t>(n, static_cast<size_t>(writeBudget));
    int code = real.writeAt(f, offset, buf, allowed, put);
    writeBudget -= static_cast<int64_t>(*put);
    return code == 0 && *put < n ? kOsDiskFull : code;
  }
  int size(FileHandle f, uint64_t* out) override { return real.size(f, out); }
  int truncate(FileHandle f, uint64_t length) override { return real.truncate(f, length); }
  int commit(FileHandle f) override { return real.commit(f); }
  void close(FileHandle f) override {
    fds.erase(std::remove(fds.begin(), fds.end(), f.fd), fds.end());
    real.close(f);
  }
  int remove(const std::string& n) override { return real.remove(n); }

 private:
  bool watched(FileHandle f) const { return std::find(fds.begin(), fds.end(), f.fd) != fds.end(); }
};

// A disk that fills while an export is written: the write error names the
// export with the disk-full code, Quit ends the run with exit code 1, and no
// export stands cut under its name; one that filled during cosine.net leaves
// coocc.dat whole. Both routes, with the same faults, end alike.
TEST(PipelineDifference, AFullDiskDuringTheExports) {
  const std::string input =
      test::dbfBytes(numericFields(60, 6, 0), randomRecords(40, 60, 0.3, 41, counts));
  const fs::path root = test::makeScratchDir("cosimat-export-full");
  ASSERT_FALSE(root.empty());
  const Outcome clean = runIn(root / "clean", input, "", PipelineRoute::kFastest);
  ASSERT_EQ(clean.exitCode, 0) << clean.errors;
  const struct {
    const char* file;
    int64_t budget;
  } cases[] = {{"coocc.dat", 0},
               {"coocc.dat", 3000},
               {"cosine.net", 0},
               {"cosine.net", 4096},
               {"cosine.net", 30000}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " after " + std::to_string(c.budget) + " bytes");
    auto run = [&](PipelineRoute route) {
      OneFileFaults faults;
      faults.name = partialFileName(c.file);
      faults.writeBudget = c.budget;
      setFileSystem(&faults);
      Outcome o = runIn(root / std::to_string(n++), input, "\r", route);
      setFileSystem(nullptr);
      return o;
    };
    const Outcome fast = run(PipelineRoute::kFastest);
    EXPECT_EQ(fast.exitCode, 1);
    EXPECT_EQ(
        fast.errors.rfind(
            std::string("\r\nError TERM/2015  Write error: ") + c.file + " (DOS Error 112)", 0),
        0u)
        << fast.errors;
    EXPECT_EQ(fast.files.count(c.file), 0u);
    EXPECT_EQ(fast.files.count(partialFileName(c.file)), 0u);
    if (std::string(c.file) == "cosine.net") {
      EXPECT_EQ(fast.files.at("coocc.dat"), clean.files.at("coocc.dat"));
    } else {
      EXPECT_EQ(fast.files.count("cosine.net"), 0u);
    }
    expectSameOutcome(run(PipelineRoute::kLiteral), fast);
  }
  fs::remove_all(root);
}

// The sweep's first pass is made while appendFrom writes mtrxtmp.dbf and
// copyTo writes matrix2.dbf, from the records they write, and taken only when
// the copy showed it every record in order without a raise since appendFrom
// began: batches of any size, with the copies waiting for the helper at every
// batch, and appendFrom leaving every other batch to copyTo, leave the literal
// run's bytes; a copy record by record and a disk that fills during either
// copy drop it. Each case is run literal and fast with the same faults.
TEST(PipelineDifference, TheFirstPassMadeWhileTheCopiesWrite) {
  const std::string input =
      test::dbfBytes(numericFields(12, 6, 0), randomRecords(300, 12, 0.7, 31, counts));
  const struct {
    const char* name;
    bool batches;
    size_t batchBytes, queueBytes;
    int64_t earlyShare;  // appendFrom queues every earlyShare-th batch it may
    const char* faulty;  // the file whose disk fills after writeBudget bytes
    int64_t writeBudget;
    bool completes, taken;
  } cases[] = {
      {"usual batches", true, 0, 0, 1, "matrix2.dbf", -1, true, true},
      {"small batches, a short queue", true, 300, 700, 1, "matrix2.dbf", -1, true, true},
      {"appendFrom leaves every other batch", true, 300, 0, 2, "matrix2.dbf", -1, true, true},
      {"appendFrom leaves all but one in three", true, 300, 0, 3, "matrix2.dbf", -1, true, true},
      {"record by record", false, 0, 0, 1, "matrix2.dbf", -1, true, false},
      {"the disk fills during the copy", true, 300, 700, 1, "matrix2.dbf", 9000, false, false},
      {"the disk fills during appendFrom", true, 300, 700, 1, "mtrxtmp.dbf", 9000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = test::makeScratchDir("cosimat-ahead");
    ASSERT_FALSE(root.empty());
    auto run = [&](const char* dir, PipelineRoute route) {
      OneFileFaults faults;
      faults.name = c.faulty;
      faults.writeBudget = c.writeBudget;
      setFileSystem(&faults);
      setRecordBatchesForTesting(c.batches, c.batchBytes);
      setSweepAheadQueueForTesting(c.queueBytes);
      setSweepAheadEarlyShareForTesting(c.earlyShare);
      Outcome o = runIn(root / dir, input, "\r", route);
      setFileSystem(nullptr);
      setRecordBatchesForTesting(true);
      setSweepAheadQueueForTesting(0);
      setSweepAheadEarlyShareForTesting(1);
      return o;
    };
    Outcome literal = run("literal", PipelineRoute::kLiteral);
    const int64_t before = sweepsTakenAheadForTesting();
    const int64_t earlyBefore = recordsQueuedEarlyForTesting();
    Outcome fast = run("fast", PipelineRoute::kFastest);
    const int64_t taken = sweepsTakenAheadForTesting() - before;
    const int64_t early = recordsQueuedEarlyForTesting() - earlyBefore;
    fs::remove_all(root);
    EXPECT_EQ(literal.files.count("cosine.net") == 1, c.completes) << literal.errors;
    if (!c.completes) {
      EXPECT_NE(literal.errors.find(c.faulty), std::string::npos);
    }
    EXPECT_EQ(taken, c.taken ? 1 : 0);
    // appendFrom queued records of its own; with a share, copyTo the rest.
    if (c.taken) {
      EXPECT_GT(early, 0);
    }
    if (c.earlyShare > 1) {
      EXPECT_LE(early, 300 / c.earlyShare + 8);
    }
    expectSameOutcome(literal, fast);
  }
}

// Dense hundredths on enough variables that a panel of records is shared
// over threads: one thread, seven, and the literal route.
TEST(PipelineDifference, RealPairsOnOneThreadAndMany) {
  const std::string input =
      test::dbfBytes(cycledFields(200, {{"", 'N', 6, 2}, {"", 'N', 6, 2}, {"", 'N', 6, 0}}),
                     randomRecords(300, 200, 0.05, 23, [](std::mt19937& rng, int v) {
                       return v % 3 == 2 ? digits(rng, v) : hundredths(rng, v);
                     }));
  const fs::path root = test::makeScratchDir("cosimat-real-threads");
  ASSERT_FALSE(root.empty());
  Outcome one = runOnThreads(1, root / "one", input, "");
  Outcome many = runOnThreads(7, root / "many", input, "");
  Outcome literal = runIn(root / "literal", input, "", PipelineRoute::kLiteral);
  fs::remove_all(root);
  EXPECT_EQ(one.files.count("cosine.net"), 1u) << one.errors;
  expectSameOutcome(one, many);
  expectSameOutcome(literal, one);
}

// The second pass with panels of `records` records, each shared over the
// threads however little work it holds.
Outcome runOnPanels(unsigned threads, size_t records, const fs::path& dir,
                    const std::string& input) {
  setRecordOrderPanelForTesting(records);
  Outcome outcome = runOnThreads(threads, dir, input, "");
  setRecordOrderPanelForTesting(0);
  return outcome;
}

// Panels that end anywhere in the records, down to a record each, handed
// from the thread that reads them to threads that decode and sum them while
// the next is read: real and exact variables side by side, F fields among
// them; more threads than units of rows on two variables; and a general
// variable (integers above 2^31), whose records the reading thread decodes
// itself. Every run leaves the bytes of the literal route.
TEST(PipelineDifference, RealPairsAcrossPanels) {
  const fs::path root = test::makeScratchDir("cosimat-real-panels");
  ASSERT_FALSE(root.empty());
  const std::string kinds =
      test::dbfBytes(cycledFields(10, kEveryKind), randomRecords(300, 10, 0.3, 25, kindOfColumn));
  const std::string two =
      test::dbfBytes(numericFields(2, 8, 2), randomRecords(200, 2, 0.2, 26, hundredths));
  const std::string general =
      test::dbfBytes(cycledFields(6, {{"", 'N', 8, 2}, {"", 'N', 12, 0}}),
                     randomRecords(150, 6, 0.2, 27, [](std::mt19937& rng, int v) {
                       if (v == 3) return std::to_string(3000000000 + rng() % 1000);
                       return v % 2 ? counts(rng, v) : hundredths(rng, v);
                     }));
  for (const std::string* input : {&kinds, &two, &general}) {
    Outcome literal = runIn(root / "literal", *input, "", PipelineRoute::kLiteral);
    EXPECT_EQ(literal.files.count("cosine.net"), 1u) << literal.errors;
    const struct {
      unsigned threads;
      size_t records;
    } runs[] = {{1, 0}, {1, 7}, {7, 7}, {7, 1}, {3, 100}};
    for (const auto& run : runs) {
      SCOPED_TRACE(std::to_string(run.threads) + " threads, panels of " +
                   std::to_string(run.records) + " records");
      const fs::path dir = root / (std::to_string(run.threads) + "-" + std::to_string(run.records));
      expectSameOutcome(literal, runOnPanels(run.threads, run.records, dir, *input));
    }
  }
  fs::remove_all(root);
}

// A read of matrix2.dbf that fails partway through the records of the second
// pass, which reads each panel's records at once: the record that came short
// is read again the usual way, which raises the failure as the literal route
// does at the same record, on one thread and on seven with panels of a few
// records. Before its pass over the records the literal route reads the
// header, the fast one the header and the last record (and the end mark).
TEST(PipelineDifference, AReadThatFailsInTheSecondPass) {
  const std::string input =
      test::dbfBytes(numericFields(12, 7, 2), randomRecords(300, 12, 0.2, 51, hundredths));
  const int64_t header = 32 + 32 * 12, record = 1 + 12 * 7;
  for (const int64_t before : {int64_t{1}, int64_t{150}, int64_t{299}}) {
    SCOPED_TRACE(std::to_string(before) + " records read before the failure");
    const fs::path root = test::makeScratchDir("cosimat-read-fails");
    ASSERT_FALSE(root.empty());
    auto run = [&](const char* dir, PipelineRoute route, unsigned threads, size_t records) {
      OneFileFaults faults;
      faults.name = "matrix2.dbf";
      faults.readBudget = header + record * before + 20;
      if (route != PipelineRoute::kLiteral) faults.readBudget += record + 1;
      setFileSystem(&faults);
      setComputeThreadsForTesting(threads);
      setRecordOrderPanelForTesting(records);
      Outcome o = runIn(root / dir, input, "\r", route);
      setFileSystem(nullptr);
      setComputeThreadsForTesting(0);
      setRecordOrderPanelForTesting(0);
      return o;
    };
    Outcome literal = run("literal", PipelineRoute::kLiteral, 0, 0);
    EXPECT_NE(literal.errors.find("Read error: matrix2.dbf"), std::string::npos) << literal.errors;
    expectSameOutcome(literal, run("one", PipelineRoute::kFastest, 1, 0));
    expectSameOutcome(literal, run("many", PipelineRoute::kFastest, 7, 7));
    fs::remove_all(root);
  }
}

// The input's run on each number of threads and panel size leaves the bytes
// of the literal route, with dense panels among them, and of those some
// summed from their codes or none. A panel size of 0, the default, holds all
// the records, of which no form is learnt.
struct PanelRun {
  unsigned threads;
  size_t records;
};
void expectPanelFormsLeaveTheLiteralBytes(const char* scratch, const std::string& input,
                                          const std::vector<PanelRun>& runs, bool coded) {
  const fs::path root = test::makeScratchDir(scratch);
  ASSERT_FALSE(root.empty());
  Outcome literal = runIn(root / "literal", input, "", PipelineRoute::kLiteral);
  EXPECT_EQ(literal.files.count("cosine.net"), 1u) << literal.errors;
  for (const PanelRun& run : runs) {
    SCOPED_TRACE(std::to_string(run.threads) + " threads, panels of " +
                 std::to_string(run.records) + " records");
    const fs::path dir = root / (std::to_string(run.threads) + "-" + std::to_string(run.records));
    const int64_t dense = densePanelsForTesting(), codes = codedPanelsForTesting();
    expectSameOutcome(literal, runOnPanels(run.threads, run.records, dir, input));
    const int64_t denseNow = densePanelsForTesting() - dense;
    const int64_t codedNow = codedPanelsForTesting() - codes;
    if (run.records == 0) continue;
    EXPECT_GT(denseNow, 0);
    if (coded) {
      EXPECT_GT(codedNow, 0);
      EXPECT_LT(codedNow, denseNow);
    } else {
      EXPECT_EQ(codedNow, 0);
    }
  }
  fs::remove_all(root);
}

// Every variable real, the records dense in the first and last thirds and
// mostly zeros in the middle one: panels of both forms, each taking its form
// from the one decoded before it, split into tiles of uneven widths over the
// threads. The values take both signs, so that zero terms are -0 as well as
// 0. Of 21 values the dense panels are summed from the codes numbered in the
// first panel, but for those that hold another value (the last records,
// some of which hold one); of 200 values from their doubles. Every run
// leaves the bytes of the literal route.
TEST(PipelineDifference, DenseAndSparsePanelsOfRealVariables) {
  for (const int values : {21, 200}) {
    SCOPED_TRACE(std::to_string(values) + " values");
    std::vector<DbfRecord> records;
    for (int part = 0; part < 3; ++part) {
      const std::vector<DbfRecord> more = randomRecords(
          80, 120, part == 1 ? 0.85 : 0.05, 41 + part, [values](std::mt19937& rng, int) {
            return fixed(0.01 * (static_cast<int>(rng() % values) - values / 2), 2);
          });
      records.insert(records.end(), more.begin(), more.end());
    }
    for (size_t k = 200; k < records.size(); k += 3) records[k].texts[30] = "0.37";
    const std::string input = test::dbfBytes(numericFields(120, 7, 2), records);
    expectPanelFormsLeaveTheLiteralBytes("cosimat-dense-panels", input,
                                         {{1, 7}, {7, 7}, {7, 1}, {7, 30}, {3, 50}, {7, 0}},
                                         values == 21);
  }
}

// The codes of a dense panel are numbered from the first panel decoded, 32 at
// most, zero among them: of 31 other values in the first panel every value
// has a code, of 32 none is given. The records are dense throughout, in N
// and F fields of two decimals side by side, 50 variables (tiles of 16 and
// 17 of them), zeros written "0" and "-0.00"; two later records hold a value
// of none of the codes, 0.37, which sends their panels to their doubles.
// Panels of 1 to 64 records on 1, 2 and 13 threads leave the bytes of the
// literal route.
TEST(PipelineDifference, TheCodesOfTheFirstPanelAtTheirBound) {
  constexpr int kVariables = 50, kFirst = 64, kCases = 300;
  for (const int others : {31, 32}) {
    SCOPED_TRACE(std::to_string(others) + " values besides zero in the first panel");
    // Hundredths of -16 to 16 but zero, the last one dropped for 31.
    std::vector<std::string> values;
    for (int v = -16; v <= 16; ++v)
      if (v != 0 && static_cast<int>(values.size()) < others) values.push_back(fixed(0.01 * v, 2));
    std::mt19937 rng(61 + others);
    std::vector<DbfRecord> records;
    for (int k = 0; k < kCases; ++k) {
      std::vector<std::string> texts;
      for (int c = 0; c < kVariables; ++c) {
        // Every value in each of the first records, then about one zero in
        // eight.
        const int at = k * kVariables + c;
        std::string t = k < kFirst ? values[static_cast<size_t>(at) % values.size()]
                                   : values[rng() % values.size()];
        if (k >= kFirst && rng() % 8 == 0) t = rng() % 2 ? "0" : "-0.00";
        if ((k == 90 || k == 150) && c % 10 == 3) t = "0.37";
        texts.push_back(t);
      }
      records.push_back(row(texts, k % 13 == 5));
    }
    const std::string input =
        test::dbfBytes(cycledFields(kVariables, {{"", 'N', 7, 2}, {"", 'F', 8, 2}}), records);
    expectPanelFormsLeaveTheLiteralBytes("cosimat-code-bound", input,
                                         {{1, 64}, {2, 16}, {13, 5}, {13, 1}}, others == 31);
  }
}

// Rows of cells made ahead by threads, two of which coocc.dbf does not hold
// as made: two variables whose co-occurrence (and sums of squares) are too
// wide for their fields, given up with Default, on enough variables that each
// block of rows is shared. One thread, seven and the literal route leave the
// same screens and bytes.
TEST(PipelineDifference, CellsTooWideAmongRowsMadeByThreads) {
  std::vector<DbfRecord> records = randomRecords(12, 300, 0.3, 24, hundredths);
  // Variables 70 and 71, in the third block of rows, after blocks of cells
  // that fitted.
  for (size_t k = 0; k < 2; ++k) records[k].texts[70] = records[k].texts[71] = "60.00";
  const std::string input = test::dbfBytes(numericFields(300, 6, 2), records);
  const std::string keys(40, 'd');
  const fs::path root = test::makeScratchDir("cosimat-wide-threads");
  ASSERT_FALSE(root.empty());
  Outcome one = runOnThreads(1, root / "one", input, keys);
  Outcome many = runOnThreads(7, root / "many", input, keys);
  Outcome literal = runIn(root / "literal", input, keys, PipelineRoute::kLiteral);
  fs::remove_all(root);
  EXPECT_EQ(one.files.count("cosine.net"), 1u) << one.errors;
  ASSERT_EQ(one.files.count("coocc.dbf"), 1u);
  EXPECT_NE(one.files.at("coocc.dbf").find("******"), std::string::npos);
  expectSameOutcome(one, many);
  expectSameOutcome(literal, one);
}

TEST(PipelineDifference, TheMostVariablesAHeaderDescribes) {
#if defined(__SANITIZE_ADDRESS__)
  // The literal run moves F^2 times between records of 12 kB here: minutes
  // under the sanitizers. The plain build runs it.
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  // 2045 variables and the ID: 2046 field descriptors.
  expectSameRun(
      {"2045 variables", numericFields(2045, 6, 0), randomRecords(2, 2045, 0.0, 4, counts), ""});
  // No zero in the first case, so that no variable sums to zero.
  std::vector<DbfRecord> records = randomRecords(1, 2045, 0.0, 5, kindOfColumn);
  for (DbfRecord& r : randomRecords(2, 2045, 0.5, 6, kindOfColumn)) records.push_back(r);
  expectSameRun({"2045 variables of every kind", cycledFields(2045, kEveryKind), records, ""});
}

}  // namespace
}  // namespace cosimat
