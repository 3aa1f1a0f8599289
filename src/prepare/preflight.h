// What the run will meet on a table, found before the run: the sums of
// squares and the co-occurrences summed as the run sums them (the sweep's
// exact pair sums), each tried in the field the run stores it in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/sweep_ahead.h"
#include "table/table_file.h"

namespace cosimat {

// Per variable, what the caller saw while it read the values.
struct VariableFacts {
  int64_t negatives = 0;
  int64_t firstNegativeRecord = 0;
  std::string firstNegativeText;
};

// What the remedies of the caller are called, for the messages: cosimat-prepare
// names its options, --check names what to change in the table.
enum class RemedyWords { kPrepareOptions, kTableChanges };

struct PreflightReport {
  int64_t cases = 0;
  size_t variables = 0;
  int64_t overflowingCells = 0;  // co-occurrence cells that do not fit
  std::vector<std::string> zeroVariables;
  std::vector<std::string> problems;  // each one message
};

// Runs the preflight on a table whose first field holds the labels and whose
// other fields are the variables, in the run's order, all numeric, each its
// own name. allowNegative: negative values are not a problem. ahead, if
// given, is the sweep's first pass made while the table's records were
// written or read (prepare/sweep_feed.h), taken or dropped. False when the
// table could not be read (the error has been raised).
bool preflightVariables(TableFile& table, const std::vector<VariableFacts>& facts,
                        bool allowNegative, RemedyWords words, PreflightReport& report,
                        SweepAhead* ahead = nullptr);

}  // namespace cosimat
