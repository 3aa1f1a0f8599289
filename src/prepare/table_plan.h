// The layout of the table made from a scanned CSV: which column holds the
// labels, which columns become variables (after --drop-zero and --top), their
// field names, decimals and widths, and the problems that stop the writing
// before anything is written.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "prepare/csv_scan.h"
#include "prepare/prepare_options.h"

namespace cosimat {

// The run's limits on a table, from its file format: 2046 fields (so 2045
// variables beside the labels) and records of at most 65535 bytes.
constexpr size_t kMostVariables = 2045;
constexpr size_t kLongestRecord = 65535;
constexpr int kLongestLabel = 254;
constexpr int kWidestNumber = 255;

struct PlannedField {
  size_t column = 0;     // in the CSV, from 0
  std::string original;  // the header cell, as UTF-8
  std::string name;
  int width = 0;
  int decimals = 0;
};

struct TablePlan {
  bool labelsFromColumn = true;  // else the row number is the label
  std::string labelOriginal, labelName;
  int labelWidth = 1;
  size_t labelsCut = 0;  // labels longer than kLongestLabel, cut
  std::vector<PlannedField> fields;
  std::vector<size_t> droppedZero, droppedTop;  // columns left out
  std::vector<std::pair<std::string, std::string>> renamed;  // original, field name
  size_t recordLength = 1;
  // Problems that stop the run before anything is written, each a message.
  std::vector<std::string> problems;
};

// The width a field needs for its sum of squares at `decimals` decimals; 0 when
// none up to kWidestNumber holds it.
int squaresWidth(double squares, int decimals);

TablePlan planTable(const CsvScan& scan, const PrepareOptions& options);

// The name of a CSV column for messages: its header cell in quotes.
std::string columnTitle(const CsvScan& scan, size_t column);

}  // namespace cosimat
