// Structure tables (one record per field of another table) and the copying
// of records between tables. Table names are base names; ".dbf" is added.
#pragma once

#include <string_view>
#include <vector>

#include "table/record_copy.h"
#include "table/table_file.h"

namespace cosimat {

// The four fields of a structure table: FIELD_NAME C(10), FIELD_TYPE C(1),
// FIELD_LEN N(3,0), FIELD_DEC N(3,0).
std::vector<FieldSpec> structureTableSpecs();

// Writes a structure table describing the current table, in a free area, and
// closes it; the current area and its table are left as they were. False when
// the current area holds no table or a table without fields.
bool copyStructureExtended(std::string_view name);

// Closes the current area's table and creates an empty structure table there,
// open under the base name as alias. True when it is open.
bool createStructureTable(std::string_view name);

// Closes the current area's table, reads the records of the structure table
// (deleted ones included) and creates a table with one field per record, open
// in the current area. True when it is open.
bool createFrom(std::string_view name, std::string_view structure);

// Appends every record of the named table to the current table, fields
// matched by name; deletion marks are kept. True when every record came over.
// watch, if given, is told of the records written in batches.
bool appendFrom(std::string_view name, const CopyWatch* watch = nullptr);

// Creates a table with the current table's layout and copies every record
// into it byte for byte; the current table ends at its end. True when every
// record came over. watch, if given, is told of the records as they are written.
bool copyTo(std::string_view name, const CopyWatch* watch = nullptr);

}  // namespace cosimat
