// The one-sweep pipeline against the literal one (reference/), each run in
// process in a scratch folder of its own on the same matrix.dbf, with an
// in-memory screen and the same keys: every file they leave, byte for byte
// apart from the header dates, the screen, what reaches the standard error
// stream (call lines without their line numbers) and the exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/line_output.h"
#include "console/screen.h"
#include "pipeline/pipeline.h"
#include "pipeline/reference/pipeline.h"
#include "base/error.h"
#include "app/error_handler.h"
#include "app/frame.h"
#include "base/settings.h"
#include "support/dbf_writer.h"

namespace cosimat {
namespace {

namespace fs = std::filesystem;
using testing::DbfField;
using testing::DbfRecord;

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

Outcome runIn(const fs::path& dir, const std::string& input, const std::string& keys,
              void (*pipeline)()) {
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
    pipeline();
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

struct Case {
  const char* name;
  std::vector<DbfField> fields;
  std::vector<DbfRecord> records;
  std::string keys;
  bool completes = true;                  // the run writes cosine.net
  std::string shows = "Pearson's r = 0";  // a text on the final screen of the run
};

void expectSameRun(const Case& c) {
  const std::string input = testing::dbfBytes(c.fields, c.records);
  char pattern[] = "/tmp/cosimat-diff-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  Outcome literal = runIn(root / "literal", input, c.keys, reference::runPipeline);
  Outcome fast = runIn(root / "fast", input, c.keys, runPipeline);
  fs::remove_all(root);

  // The case reaches the end it was made for, so that its phases ran.
  EXPECT_EQ(literal.files.count("cosine.net") == 1, c.completes) << literal.errors;
  std::string screen;
  for (const std::string& r : literal.screen) screen += r + "\n";
  EXPECT_NE(screen.find(c.shows), std::string::npos) << screen;

  EXPECT_EQ(fast.exitCode, literal.exitCode);
  EXPECT_EQ(fast.errors, literal.errors);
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
      {"decimal points in integer fields, odd texts", numericFields(4, 6, 0),
       {row({"1.5", "2", "  7", "-0"}), row({"3", "1.25", "00", "-3"}), row({"", "4", "1", "+2"}),
        row({"2", "1x", "-", "1"})},
       ""},
      {"mixed layouts", {{"ID", 'C', 3, 0}, {"A", 'N', 3, 0}, {"B", 'N', 5, 2}, {"C", 'N', 4, 0},
                         {"D", 'N', 10, 4}},
       {row({"1", "0.50", "12", "0.1250"}), row({"4", "1.75", "0", "3.3333"}, true),
        row({"2", "0.00", "7", "0"})},
       std::string(20, 'd')},
      {"a zero column", numericFields(3, 4, 0),
       {row({"1", "0", "2"}), row({"3", "0", "1"})}, "x", false, "named V2"},
      {"an empty input", numericFields(3, 4, 0), {}, "x", false, "named V1"},
      {"one variable", numericFields(1, 4, 0), {row({"2"}), row({"5"})}, ""},
      {"values near the int32 edge", numericFields(2, 12, 0),
       {row({"2147483647", "3"}), row({"-2147483648", "1"}), row({"99999999999", "2"})},
       std::string(40, 'd')},
      {"width overflows, given up with Default", numericFields(3, 3, 0),
       {row({"999", "999", "1"}), row({"999", "998", "2"}), row({"500", "7", "3"})},
       std::string(60, 'd')},
      {"width overflows, ended with Quit", numericFields(3, 3, 0),
       {row({"999", "999", "1"}), row({"999", "998", "2"})}, "q", false, ""},
      {"a value too wide met while copying, given up with Default", numericFields(4, 6, 2),
       {row({"1.50", "999999", "2.25", "3"}), row({"0.25", "1", "0", "2"}),
        row({"2", "3", "999999", "1.00"})},
       std::string(80, 'd'), true, "Pearson's r = 0"},
      {"a value too wide met while copying, ended with Quit", numericFields(4, 6, 2),
       {row({"1.50", "0.75", "2.25", "3"}), row({"0.25", "999999", "4", "2"})}, "q", false, ""},
      {"blanks, a digit and texts that only look so", numericFields(5, 6, 0),
       {row({"5", "0", "  0 ", "0    5", "-0"}), row({"7", "05", "1 5", "9", "x 7"}),
        row({"3", "1", "2", "5:", "4"})},
       std::string(40, 'd')},
      {"a character variable", {{"ID", 'C', 3, 0}, {"A", 'N', 3, 0}, {"B", 'C', 3, 0}},
       {row({"1", "ab"}), row({"2", "cd"})}, std::string(20, 'd'), false, ""},
      {"two fields of one name", {{"ID", 'C', 3, 0}, {"A", 'N', 3, 0}, {"A", 'N', 3, 0},
                                  {"B", 'N', 3, 0}},
       {row({"1", "2", "3"}), row({"2", "1", "1"})}, std::string(20, 'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameRun(c);
  }
}

TEST(PipelineDifference, TheMostVariablesAHeaderDescribes) {
#if defined(__SANITIZE_ADDRESS__)
  // The literal run moves F^2 times between records of 12 kB here: minutes
  // under the sanitizers. The plain build runs it.
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  // 2045 variables and the ID: 2046 field descriptors.
  expectSameRun({"2045 variables", numericFields(2045, 6, 0),
                 randomRecords(2, 2045, 0.0, 4, counts), ""});
}

}  // namespace
}  // namespace cosimat
