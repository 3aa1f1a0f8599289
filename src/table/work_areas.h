// Numbered work areas that hold open tables, record navigation and editing.
// Every operation acts on the table of the current area; failures are raised
// through the error frame, and a result of false means the operation gave up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "table/table_file.h"

namespace cosimat {

constexpr int kMaxArea = 65535;

// "1", "12", a letter A to K, "M" (the first free area) or an alias. False when
// the alias is held by no area; the current area then stays as it was.
bool selectArea(std::string_view area);
// 1 to 65534 selects that area; 0 and 65535 or more the first free one.
void selectArea(int area);
int currentArea();
// The lowest-numbered area that holds no table.
int firstFreeArea();

// Closes the current area's table and opens the table there for exclusive
// use, positioned on record 1. False: the area is left empty.
bool useTable(std::string_view name);
// useTable for a table that is only read: others may read it meanwhile, and
// none may write it while it is open here. A file that may not be written
// opens all the same.
bool useTableReadOnly(std::string_view name);
// useTable of the table the current area holds, opened for exclusive use by
// that name under its own alias: the area is left as the close and the open
// would leave it, on record 1, but nothing is written or committed in
// between, so blank records appended deferred stay unwritten until they are
// filled. The header is written at the table's next commit or close, as a
// change of the reopened table would make it due. Any other table, name or
// setting goes through useTable.
bool useTableAgain(std::string_view name);

enum class AreaChoice { kCurrent, kFirstFree };

// The common path of useTable and the structure operations. alias: nullopt
// gives the base name of the file, the empty text no alias. On success the
// area that holds the table is current.
bool openTableIn(AreaChoice where, std::string_view name, const std::optional<std::string>& alias,
                 bool shared, bool readOnly);
// Creates the table; alias: the empty text for none. With keepOpen the new
// table stays open (positioned at its end) in its area, which is current;
// otherwise, and on failure, the area is left empty and the area current
// before is current again. `operation` names the operation for the argument
// error of creation.
bool createTableIn(AreaChoice where, std::string_view name, const std::vector<FieldSpec>& specs,
                   std::string_view alias, bool keepOpen, std::string_view operation = "CREATE");

// The alias a table opened under that name gets by default: the base name
// without directory and extension, upper-cased.
std::string defaultAlias(std::string_view name);

void closeArea();
// Closes the tables of all areas in ascending order, going on after a table
// whose close failed; area 1 becomes current. Rethrows RunEnding afterwards
// when the end of the run was requested meanwhile.
void closeAll();

bool appendBlank();
// n calls of appendBlank, the blanks written a batch at a time. False when
// one of them failed. defer as for appendBlankRecords.
bool appendBlanks(int64_t n, bool defer = false);
void deleteRecord();
void pack();
void goTop();
void goBottom();
// A missing number (kind none) and a value that is not a number are errors.
void goTo(const Value& n);
void goTo(int64_t n);
void skip(int64_t k = 1);
bool eof();
Numeric recNo();                             // wide default width
Numeric lastRec();                           // wide default width
Numeric fieldCount();                        // narrow default width
std::string fieldName(int64_t i);            // from 1; the empty text outside the range

// Fields by name: compared without regard to case or surrounding blanks.
Value getField(std::string_view name);
void putField(std::string_view name, const Value& value);

// Fields by number, for loops that resolve a name once: fieldIndex gives the
// number (from 1) or 0, and raises nothing.
int fieldIndex(std::string_view name);
// Requires: 1 <= i <= fieldCount of the current table. Raises the no-variable
// error (operation: the number) otherwise.
void putFieldAt(int i, const Value& value);

// Runs the action for every record from the first where the condition holds
// (no condition: every record). The table's area is current around each
// call of the condition and of the action, and the area current before is made
// current again afterwards. False when the area no longer holds the same
// table after a call.
bool forEachRecord(const std::function<void()>& action,
                   const std::function<bool()>& condition = {});

// Deletes the file of exactly that name: 0, or -1 when it could not be
// deleted. Raises nothing.
int eraseFile(std::string_view name);

// The table of the current area, or null: for the structure operations,
// which work on the file level, and for tests.
TableFile* currentTable();
// The table held by an area, or null.
TableFile* tableInArea(int area);

}  // namespace cosimat
