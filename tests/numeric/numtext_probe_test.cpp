// Runs the probe program as an outside checker would: requests in, one answer
// line per request out.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Runs the probe once through the shell, with all requests redirected from a temporary file, and
// returns everything it prints.
std::string runProbe(const std::string& requests) {
  std::string input = testing::TempDir() + "numtext_probe_input.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the probe opens it.
  std::ofstream(input, std::ios::binary) << requests;
  std::string command = std::string(NUMTEXT_PROBE) + " < " + input;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // pclose waits for the probe to finish and returns its status, so a crash or nonzero exit fails
  // the test.
  EXPECT_EQ(pclose(pipe), 0);
  return output;
}

TEST(NumtextProbe, AnswersEveryKindOfRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"f i 5 6 2", "|  5.00| ok"},
      {"f i 1234567 6 0", "|******| fail"},
      {"f d 3fe6a09e667f3bcd 3 10 6", "|  0.707107| ok"},  // sqrt(0.5)
      {"f d 3ff0000000000000 99 5 0", "|*****| fail"},     // width 99 never fits
      {"f d bfe0000000000000 10 3 1", "|***| fail"},       // -0.5 without room for the sign
      {"s i 25 10", "|        25|"},
      {"s i 7 6 3", "|  7|"},
      {"s d 3fb39a8c8bd91e6e 10 7 6 3", "| 0.077|"},  // 0.0766
      {"s d 4000000000000000 10 2 0 2", "|      2.00|"},
      {"p   0.707107", "d 3fe6a09edbf8b9bb"},
      {"p     12", "i 12"},
      {"p ******", "i 0"},
      {"p 1.2.3", "d 3ff3333333333333"},
      {"x 1 2", "? bad request"},
      {"f i notanumber 3 0", "? bad request"},
      {"f d 123 10 5 0", "? bad request"},
      {"", "? bad request"},
  };
  std::string requests, expected;
  for (auto [request, answer] : cases) {
    requests += std::string(request) + "\n";
    expected += std::string(answer) + "\n";
  }
  // Comparing the whole output at once also catches missing, extra or reordered answers, and shows
  // that a bad request does not stop the ones after it.
  EXPECT_EQ(runProbe(requests), expected);
}

}  // namespace
