// What the user asked cosimat-prepare for, from its command line.
#pragma once

#include <cstdint>
#include <string>

namespace cosimat {

enum class LabelsChoice { kFound, kFirst, kNone };

struct PrepareOptions {
  std::string input;               // a CSV file, or "-" for the standard input
  std::string output = "matrix.dbf";
  bool check = false;              // input is a table to check, not a CSV
  bool force = false;              // an existing output may be replaced
  char separator = 0;              // 0: found from the header line
  bool decimalComma = false;       // also on when the separator is ';'
  LabelsChoice labels = LabelsChoice::kFound;
  int decimals = -1;               // -1: each variable keeps the most its values have
  bool binary = false;             // values to 0/1 presence
  bool dropZero = false;           // variables whose values are all 0 left out
  int64_t top = 0;                 // 0: every variable; else the top ones by sum
  bool allowNegative = false;      // negative values are not a problem
  bool quiet = false;
};

// The exit codes.
constexpr int kExitWritten = 0;
constexpr int kExitDataProblem = 1;
constexpr int kExitUsage = 2;

// Reads the command line. Returns -1 when the run goes on; otherwise the exit
// code (after --help or --version, 0; after a usage error, 2, with the message
// written to the standard error stream).
int parsePrepareOptions(int argc, char** argv, PrepareOptions& out);

}  // namespace cosimat
