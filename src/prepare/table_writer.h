// The second pass over the CSV: every row written as a record of the table
// the plan lays out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "prepare/csv_reader.h"
#include "prepare/csv_scan.h"
#include "prepare/table_plan.h"
#include "table/record_copy.h"

namespace cosimat {

// The text of v in a numeric field of that width and decimals, as the run's
// numeric field store writes it: right-aligned, blanks on the left, a point
// before the decimals. Requires: v fits (the plan made the width for it) and
// v.decimals <= decimals.
void formatCell(const CellNumber& v, int width, int decimals, char* out);

// Writes the cell's value as the table holds it (after --binary and
// --decimals) into its field. Requires: the field holds f.width blanks, and
// the text is one the scan read as a number or a blank, at most f.decimals
// decimals once stored and no wider than the field.
void writeCell(std::string_view text, const PlannedField& f, const CsvScan& scan,
               const PrepareOptions& options, char* field);

// Writes the table (created anew). False when it could not be created or
// written: the error has been raised. The reader stands after the header of
// the same input that scan was made from. watch, if given, is shown every
// record written (prepare/sweep_feed.h).
bool writeTable(CsvReader& reader, const CsvScan& scan, const TablePlan& plan,
                const PrepareOptions& options, const std::string& tableName,
                const CopyWatch* watch = nullptr,
                void (*progress)(uint64_t bytes) = nullptr);

}  // namespace cosimat
