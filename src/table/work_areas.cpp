/*
 * Keeps the open tables in numbered work areas and passes record, field and movement commands on
 * to the table of the current area. Commands that need a table get it through needTable, which
 * raises an error when the area is empty; the plain queries use currentTable and answer an empty
 * area with zero, an empty name or end of file. Opening and creating fill a holder first, and the
 * table enters the area map only once its file is open and its alias accepted. Error handlers and
 * the callbacks of forEachRecord can run in the middle of a command, so lookups fetch the table
 * again after each retry.
 */
#include "table/work_areas.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "numeric/numeric.h"
#include "base/error.h"
#include "base/settings.h"
#include "base/keyboard_poll.h"
#include "table/blank_records.h"
#include "table/dbf_format.h"

namespace cosimat {

namespace {

struct Area {
  std::unique_ptr<TableFile> table;
  std::string alias;  // empty: none
};

// An area without an entry is free. The order by number makes closeAll work upwards from the
// lowest area.
std::map<int, Area> g_areas;
// May name an area that holds no table; selecting an area does not require one.
int g_current = 1;

// Closes a table that never reached its area, also while unwinding.
struct TableHolder {
  std::unique_ptr<TableFile> table = std::make_unique<TableFile>();
  ~TableHolder() {
    if (table && table->open) {
      try {
        // RunEnding must not leave a destructor: destructors are noexcept by default, so it would
        // terminate the program.
        closeTableFile(*table);
      } catch (const RunEnding&) {
      }
    }
  }
};

// The handler's answer is not looked at: after the error the caller gets null and must skip its
// work.
TableFile* needTable(const char* operation) {
  if (TableFile* t = currentTable()) return t;
  Error e = makeError("DBCMD", GenCode::kWorkareaNotInUse, 2001, operation);
  raiseError(e);
  return nullptr;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Trailing blanks dropped, a to z upper-cased.
std::string canonicalAlias(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  std::string a(s.substr(0, e));
  for (char& c : a) c = upper(c);
  return a;
}

// A single letter A to K or M, alone or followed by blanks.
int areaLetter(std::string_view s) {
  // Gives 1 to 11 for A to K, -1 for M and 0 for anything else: "c  " gives 3, while "AB" and " A"
  // give 0.
  if (s.empty()) return 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] != ' ') return 0;
  char c = upper(s[0]);
  if (c >= 'A' && c <= 'K') return c - 'A' + 1;
  if (c == 'M') return -1;
  return 0;
}

// Compares exactly, so the alias must already be canonical. An empty one would match a table
// registered without an alias, which is why callers rule it out first.
int areaOfAlias(const std::string& alias) {
  for (const auto& [number, area] : g_areas)
    if (area.table && area.alias == alias) return number;
  return 0;
}

// Checks an alias before a table is registered under it.
bool aliasAllowed(const std::string& alias) {
  bool valid = isLetter(alias[0]) || alias[0] == '_';
  for (size_t i = 1; valid && i < alias.size(); ++i)
    valid = isLetter(alias[i]) || isDigit(alias[i]) || alias[i] == '_';
  if (!valid) {
    Error e = makeError("DBCMD", GenCode::kIllegalCharactersInAlias, 1010, alias);
    e.canDefault = true;
    raiseError(e);
    return false;
  }
  // A single area letter is refused as well, because selectArea tries letters before aliases: a
  // table named B could not be reached, as "B" selects area 2.
  if (areaOfAlias(alias) != 0 || areaLetter(alias) != 0) {
    Error e = makeError("DBCMD", GenCode::kAliasAlreadyInUse, 1011, alias);
    e.canDefault = true;
    raiseError(e);
    return false;
  }
  return true;
}

void closeAreaNumber(int number) {
  auto it = g_areas.find(number);
  if (it == g_areas.end()) return;
  // The table leaves the map before it is closed, so the area is already free if the close raises
  // an error or ends the run by an exception; the local pointer then still releases the table.
  std::unique_ptr<TableFile> table = std::move(it->second.table);
  g_areas.erase(it);
  if (table) closeTableFile(*table);
}

// The current table when field i (from 1) is one of its fields; raises the
// no-variable error while it is not. Null when the lookup was given up.
TableFile* tableWithField(int i) {
  Error e = makeError("BASE", GenCode::kVariableDoesNotExist, 1003, std::to_string(i));
  e.canRetry = true;
  for (;;) {
    // Fetched anew each round, since the handler may have selected another area or opened a table
    // before asking for the retry.
    TableFile* t = currentTable();
    if (t && i >= 1 && i <= static_cast<int>(t->fields.size())) return t;
    if (raiseError(e) != ErrorOutcome::kRetry) return nullptr;
  }
}

// Finds the field, raising the no-variable error while it is missing.
// Returns the 0-based index, or -1 when the lookup was given up.
int resolveField(std::string_view name, TableFile** table) {
  Error e = makeError("BASE", GenCode::kVariableDoesNotExist, 1003, name);
  e.canRetry = true;
  for (;;) {
    TableFile* t = currentTable();
    int k = t ? findField(*t, name) : -1;
    if (k >= 0) {
      *table = t;
      return k;
    }
    if (raiseError(e) != ErrorOutcome::kRetry) return -1;
  }
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit to return.
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

// Makes an area current for its lifetime, then the one before.
struct AreaSwitch {
  int previous;
  // The destructor puts the earlier number back even when an exception passes through, and
  // overrides a selection made in between.
  explicit AreaSwitch(int area) : previous(g_current) { g_current = area; }
  ~AreaSwitch() { g_current = previous; }
};

}  // namespace

TableFile* tableInArea(int area) {
  auto it = g_areas.find(area);
  return it == g_areas.end() ? nullptr : it->second.table.get();
}

TableFile* currentTable() { return tableInArea(g_current); }

int currentArea() { return g_current; }

int firstFreeArea() {
  // Gaps are filled from the bottom: with areas 1 and 3 in use, the result is 2.
  int n = 1;
  while (n < kMaxArea && tableInArea(n)) ++n;
  return n;
}

void selectArea(int area) {
  if (area >= 1 && area < kMaxArea)
    g_current = area;
  else
    g_current = firstFreeArea();
}

bool selectArea(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string_view rest = text.substr(i);
  if (!rest.empty() && isDigit(rest[0])) {
    int64_t n = 0;
    // Capping n after each digit keeps the next multiplication from overflowing, however long the
    // number. Reading stops at the first other character, so "3x" selects area 3.
    for (size_t k = 0; k < rest.size() && isDigit(rest[k]); ++k) {
      n = n * 10 + (rest[k] - '0');
      if (n > kMaxArea) n = kMaxArea;  // larger numbers mean the first free area too
    }
    selectArea(static_cast<int>(n));
    return true;
  }
  int letter = areaLetter(rest);
  if (letter > 0) {
    g_current = letter;
    return true;
  }
  if (letter < 0) {
    g_current = firstFreeArea();
    return true;
  }
  std::string alias = canonicalAlias(rest);
  Error e = makeError("BASE", GenCode::kAliasDoesNotExist, 1002, text);
  e.canRetry = true;
  for (;;) {
    // Searched again after each retry, so a handler can open the wanted table and have the
    // selection succeed. A blank alias counts as not found.
    if (int area = alias.empty() ? 0 : areaOfAlias(alias)) {
      g_current = area;
      return true;
    }
    if (raiseError(e) != ErrorOutcome::kRetry) return false;
  }
}

std::string defaultAlias(std::string_view name) {
  std::string file = tableFileName(name);
  size_t start = file.find_last_of("\\/:");
  std::string base = start == std::string::npos ? file : file.substr(start + 1);
  size_t dot = base.find_last_of('.');
  // Only the last extension goes, and a leading dot stays: a file name ending in \orders.v2.dbf
  // gives ORDERS.V2, which aliasAllowed refuses because of the dot.
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string alias = canonicalAlias(base);
  if (alias.size() > dbf::kMaxNameLength) alias.resize(dbf::kMaxNameLength);
  return alias;
}

bool openTableIn(AreaChoice where, std::string_view name, const std::optional<std::string>& alias,
                 bool shared, bool readOnly) {
  // Tested before the current area is closed, so a blank name leaves its table open.
  if (name.find_first_not_of(' ') == std::string_view::npos) {
    Error e = makeError("DBCMD", GenCode::kArgumentError, 1005, "USE");
    raiseError(e);
    return false;
  }
  // The old table is closed before the new one opens, which frees its alias for reuse; if the open
  // then fails, the area stays empty.
  if (where == AreaChoice::kCurrent)
    closeArea();
  else
    g_current = firstFreeArea();
  TableHolder holder;
  if (!openTableFile(*holder.table, name, shared, readOnly)) return false;
  std::string a = alias ? canonicalAlias(*alias) : defaultAlias(name);
  // An explicitly empty alias skips the check and registers the table without one. On refusal the
  // holder closes the file just opened.
  if (!a.empty() && !aliasAllowed(a)) return false;
  Area& area = g_areas[g_current];
  area.table = std::move(holder.table);
  area.alias = std::move(a);
  return true;
}

bool createTableIn(AreaChoice where, std::string_view name, const std::vector<FieldSpec>& specs,
                   std::string_view alias, bool keepOpen, std::string_view operation) {
  int remembered = g_current;
  if (where == AreaChoice::kCurrent)
    closeArea();
  else
    g_current = firstFreeArea();
  TableHolder holder;
  bool created = createTableFile(*holder.table, name, specs, operation);
  std::string a = canonicalAlias(alias);
  if (created && !a.empty() && !aliasAllowed(a)) created = false;
  if (!created || !keepOpen) {
    if (holder.table->open) {
      // Taken out of the holder so that a RunEnding from the close reaches the caller instead of
      // being swallowed by the holder's destructor. The area is restored first, so it is right
      // even then.
      std::unique_ptr<TableFile> table = std::move(holder.table);
      g_current = remembered;
      closeTableFile(*table);
    }
    g_current = remembered;
    return created;
  }
  Area& area = g_areas[g_current];
  area.table = std::move(holder.table);
  area.alias = std::move(a);
  return true;
}

bool useTable(std::string_view name) {
  return openTableIn(AreaChoice::kCurrent, name, std::nullopt, !settings().exclusiveOpen, false);
}

bool useTableReadOnly(std::string_view name) {
  // Not shared but read-only: openTableFile then lets others read the file but not write it.
  return openTableIn(AreaChoice::kCurrent, name, std::nullopt, false, true);
}

bool useTableAgain(std::string_view name) {
  TableFile* t = currentTable();
  const auto it = g_areas.find(g_current);
  // The short way holds only if useTable would end with the same result: same file, exclusive,
  // writable and under its default alias. Otherwise the table is really closed and opened.
  if (!t || !t->open || t->shared || t->readOnly || !settings().exclusiveOpen ||
      t->fileName != tableFileName(name) || it->second.alias != defaultAlias(name))
    return useTable(name);
  // What the close would write first; the open would read it back.
  if (!writeBack(*t)) return false;
  return moveToRecord(*t, 1);
}

void closeArea() { closeAreaNumber(g_current); }

void closeAll() {
  bool ending = false;
  std::vector<int> numbers;
  // The numbers are copied first because closeAreaNumber erases entries, which would invalidate
  // the iterator of a loop over the map.
  for (const auto& [number, area] : g_areas) numbers.push_back(number);
  for (int number : numbers) {
    try {
      closeAreaNumber(number);
    } catch (const RunEnding&) {
      ending = true;  // this table's file is closed all the same; on with the next
    }
  }
  g_areas.clear();
  g_current = 1;
  // Thrown only after the loop, so that an ending run does not leave the later tables unclosed.
  if (ending) throw RunEnding{};
}

bool appendBlank() {
  TableFile* t = needTable("APPEND BLANK");
  return t && appendBlankRecord(*t);
}

bool appendBlanks(int64_t n, bool defer) {
  TableFile* t = currentTable();
  if (t) return appendBlankRecords(*t, n, defer);
  // Without a table each record asked for raises its own error, so n = 3 raises up to three;
  // appendBlank looks for the table each time, so one opened by a handler receives the remaining
  // records.
  for (int64_t i = 0; i < n; ++i) appendBlank();
  return n == 0;
}

void deleteRecord() {
  if (TableFile* t = needTable("DELETE")) markDeleted(*t);
}

void pack() {
  if (TableFile* t = needTable("PACK")) compactTable(*t);
}

void goTop() {
  if (TableFile* t = needTable("GO TOP")) moveToRecord(*t, 1);
}

void goBottom() {
  if (TableFile* t = needTable("GO BOTTOM")) moveToRecord(*t, t->recordCount);
}

void goTo(int64_t n) {
  if (TableFile* t = needTable("GOTO")) moveToRecord(*t, n);
}

void goTo(const Value& n) {
  TableFile* t = needTable("GOTO");
  if (!t) return;
  if (n.isNone()) {
    Error e = makeError("DBCMD", GenCode::kArgumentError, 1003, "GOTO");
    raiseError(e);
    return;
  }
  if (!n.isNumeric()) {
    Error e = makeError("DBFNTX", GenCode::kDataTypeError, 1020);
    raiseError(e);
    return;
  }
  int64_t v;
  if (n.number.isInteger()) {
    v = n.number.integer;
  } else {
    double x = n.number.real;
    // Converting a double outside the 64-bit range is undefined, hence the limits just inside it.
    // Fractions are cut towards zero: 3.9 goes to record 3.
    v = std::isnan(x) ? 0 : x >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                        : x <= -9.2e18 ? 0 : static_cast<int64_t>(std::trunc(x));
  }
  moveToRecord(*t, v);
}

void skip(int64_t k) {
  TableFile* t = needTable("SKIP");
  if (!t) return;
  workTick();
  if (k > 0) {
    if (moveToRecord(*t, saturatingAdd(t->currentRecord, k))) t->atBof = false;
  } else if (k < 0) {
    // The smallest value is tested first because negating it would overflow. From record 5, a skip
    // of -4 lands on record 1 without atBof; -5 or less lands there too and sets it.
    bool toTop = k == std::numeric_limits<int64_t>::min() || -k >= t->currentRecord;
    if (!moveToRecord(*t, toTop ? 1 : t->currentRecord + k)) return;
    if (toTop) t->atBof = true;
    if (t->positioned) t->atEof = false;
  } else {
    // Skipping 0 goes to the same record again but keeps both flags as they were before the move.
    bool wasEof = t->atEof, wasBof = t->atBof;
    if (moveToRecord(*t, t->currentRecord)) {
      t->atEof = wasEof;
      t->atBof = wasBof;
    }
  }
}

bool eof() {
  TableFile* t = currentTable();
  return t ? t->atEof : true;
}

Numeric recNo() {
  TableFile* t = currentTable();
  return wideCount(t ? t->currentRecord : 0);
}

Numeric lastRec() {
  TableFile* t = currentTable();
  return wideCount(t ? t->recordCount : 0);
}

Numeric fieldCount() {
  TableFile* t = currentTable();
  return narrowCount(t ? static_cast<int64_t>(t->fields.size()) : 0);
}

std::string fieldName(int64_t i) {
  TableFile* t = currentTable();
  if (!t || i < 1 || i > static_cast<int64_t>(t->fields.size())) return std::string();
  const std::string& name = t->fields[i - 1].name;
  // Creation accepts longer names than this, so two long names may look the same here.
  return name.substr(0, dbf::kNameSize);
}

Value getField(std::string_view name) {
  TableFile* t = nullptr;
  // resolveField counts from 0, decodeField and encodeField from 1, hence the k + 1.
  int k = resolveField(name, &t);
  if (k < 0) return Value();
  return decodeField(*t, k + 1);
}

void putField(std::string_view name, const Value& value) {
  TableFile* t = nullptr;
  int k = resolveField(name, &t);
  if (k >= 0) encodeField(*t, k + 1, value);
}

int fieldIndex(std::string_view name) {
  TableFile* t = currentTable();
  return t ? findField(*t, name) + 1 : 0;
}

void putFieldAt(int i, const Value& value) {
  if (TableFile* t = tableWithField(i)) encodeField(*t, i, value);
}

bool forEachRecord(const std::function<void()>& action, const std::function<bool()>& condition) {
  TableFile* t = needTable("DBEVAL");
  if (!t) return false;
  const int area = g_current;
  // The address alone does not identify the table: after a close, a new one may be allocated at
  // the same place. Each open takes a fresh serial, which tells them apart.
  const uint64_t serial = t->serial;
  auto stillThere = [&] {
    TableFile* now = tableInArea(area);
    // The pointers are compared first, so a table that was closed is never read through t.
    return now == t && now->serial == serial;
  };
  if (!moveToRecord(*t, 1)) return false;
  while (!t->atEof) {
    bool run = true;
    if (condition) {
      {
        AreaSwitch in(area);
        run = condition();
      }
      // Must come before t is used again, as the callback may have closed the table.
      if (!stillThere()) return false;
    }
    if (run) {
      {
        AreaSwitch in(area);
        action();
      }
      if (!stillThere()) return false;
    }
    workTick();
    // Goes on from where the action left the table: if it moved to record 10, the next one visited
    // is 11.
    if (!moveToRecord(*t, t->currentRecord + 1)) return false;
    t->atBof = false;
  }
  return true;
}

int eraseFile(std::string_view name) {
  if (name.empty()) return -1;
  // The name is used as given, without tableFileName, so the caller must include the extension.
  return fileSystem().remove(std::string(name)) == 0 ? 0 : -1;
}

}  // namespace cosimat
