/*
 * Turns a table's field list into the records of a structure table and back, and copies records
 * between tables through transferRecords. copyStructureExtended, appendFrom and copyTo put the
 * second table in another area and hold it in a BorrowedArea, so each return after that point
 * closes it and makes the caller's area current again. createStructureTable and createFrom instead
 * replace the table of the current area. A copy that runs to its end calls finish; the earlier
 * returns leave the close to the destructor.
 */
#include "table/structure.h"

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"
#include "numeric/numeric.h"
#include "table/dbf_format.h"
#include "table/record_copy.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// An area borrowed for a table of the operation's own: closed again, and the
// caller's area made current, when the operation ends, also by an unwind.
struct BorrowedArea {
  int borrowed;
  int home;
  bool done = false;

  // Normal end: errors of the close are raised as usual.
  void finish() {
    // Set before the close, so that when closeArea throws, the destructor returns at once and does
    // not close a second time.
    done = true;
    selectArea(borrowed);
    try {
      closeArea();
    } catch (...) {
      selectArea(home);
      throw;
    }
    selectArea(home);
  }

  // An exception leaving a destructor would end the program, so RunEnding stops here and the home
  // area is still made current.
  ~BorrowedArea() {
    if (done) return;
    selectArea(borrowed);
    try {
      closeArea();
    } catch (const RunEnding&) {
      // The file is closed all the same.
    }
    selectArea(home);
  }
};

void raiseNoTable(const char* operation) {
  Error e = makeError("DBCMD", GenCode::kWorkareaNotInUse, 2001, operation);
  raiseError(e);
}

std::vector<FieldSpec> fieldList(const TableFile& t) {
  std::vector<FieldSpec> list;
  list.reserve(t.fields.size());
  for (const FieldDef& f : t.fields)
    list.push_back(fieldSpec(f.name, std::string(1, f.type), f.length, f.decimals));
  return list;
}

// appendFrom copies whole records only when both tables' version bytes pass this; other tables are
// copied field by field.
bool plainFormat(const TableFile& t) {
  return t.header[dbf::kVersionAt] == 0x03 || t.header[dbf::kVersionAt] == 0x07;
}

// A memo field's record bytes only refer to a place in the table's own memo file, so they mean
// nothing when copied raw into another table.
bool hasMemo(const TableFile& t) {
  for (const FieldDef& f : t.fields)
    if (f.type == 'M') return true;
  return false;
}

}  // namespace

std::vector<FieldSpec> structureTableSpecs() {
  return {fieldSpec("FIELD_NAME", "C", 10, 0), fieldSpec("FIELD_TYPE", "C", 1, 0),
          fieldSpec("FIELD_LEN", "N", 3, 0), fieldSpec("FIELD_DEC", "N", 3, 0)};
}

bool createStructureTable(std::string_view name) {
  if (currentTable()) closeArea();
  createTableIn(AreaChoice::kCurrent, name, structureTableSpecs(), defaultAlias(name), true,
                "CREATE");
  // Success is read from the area itself: a table is open there or not, whatever createTableIn
  // returned.
  return currentTable() != nullptr;
}

bool copyStructureExtended(std::string_view name) {
  TableFile* t = currentTable();
  if (!t || t->fields.empty()) return false;
  // A copy of the list, taken while the described table is still current; the loop below runs with
  // the structure table's area selected.
  const std::vector<FieldDef> fields = t->fields;
  const int home = currentArea();
  selectArea(firstFreeArea());
  BorrowedArea area{currentArea(), home};
  if (!createStructureTable(name)) return false;
  const int nameField = fieldIndex("FIELD_NAME");
  const int typeField = fieldIndex("FIELD_TYPE");
  const int lenField = fieldIndex("FIELD_LEN");
  const int decField = fieldIndex("FIELD_DEC");
  for (const FieldDef& f : fields) {
    int64_t length = f.length, decimals = f.decimals;
    // The length is split to keep FIELD_LEN below 256: C(300) is stored as length 300 % 256 = 44
    // and decimals 300 / 256 = 1, and C(512) as 0 and 2. createFrom joins the two again.
    if (f.type == 'C' && f.length > 255) {
      decimals = f.length / 256;
      length = f.length % 256;
    }
    if (!appendBlank()) return false;
    putFieldAt(nameField, stringValue(f.name));
    putFieldAt(typeField, stringValue(std::string(1, f.type)));
    putFieldAt(lenField, numericValue(makeInteger(length, 10)));
    putFieldAt(decField, numericValue(makeInteger(decimals, 10)));
  }
  // Called before reporting success, because the destructor would swallow a RunEnding from the
  // close.
  area.finish();
  return true;
}

bool createFrom(std::string_view name, std::string_view structure) {
  if (currentTable()) closeArea();
  if (!openTableIn(AreaChoice::kCurrent, structure, std::string(), false, false)) return false;
  std::vector<FieldSpec> list;
  // The fields are kept as the Values read, whatever their kind, so that the table creation can
  // check them.
  forEachRecord([&] {
    FieldSpec s;
    s.name = getField("FIELD_NAME");
    s.type = getField("FIELD_TYPE");
    s.length = getField("FIELD_LEN");
    s.decimals = getField("FIELD_DEC");
    list.push_back(std::move(s));
  });
  // The list now holds all that is needed, and the new table takes this same area.
  closeArea();
  // A character field longer than 255 is described with its high byte as decimals.
  for (FieldSpec& s : list) {
    bool character = s.type.isString() && !s.type.text.empty() &&
                     (s.type.text[0] == 'C' || s.type.text[0] == 'c');
    // Undoes the split of copyStructureExtended: length 44 with decimals 1 gives 44 + 256 * 1 =
    // 300, and the decimals go back to 0. Values that are not numbers are left alone for the
    // creation to judge.
    if (character && s.length.isNumeric() && s.decimals.isNumeric() &&
        compare(s.decimals.number, constant(0)) != 0) {
      s.length = numericValue(add(s.length.number, multiply(constant(256), s.decimals.number)));
      s.decimals = numericValue(constant(0));
    }
  }
  createTableIn(AreaChoice::kCurrent, name, list, defaultAlias(name), true, "CREATE FROM");
  return currentTable() != nullptr;
}

bool appendFrom(std::string_view name, const CopyWatch* watch) {
  TableFile* target = currentTable();
  if (!target) {
    raiseNoTable("APPEND FROM");
    return false;
  }
  const int home = currentArea();
  // No BorrowedArea exists yet, so a failed open has to make the home area current by hand.
  if (!openTableIn(AreaChoice::kFirstFree, name, std::string(), true, true)) {
    selectArea(home);
    return false;
  }
  BorrowedArea area{currentArea(), home};
  TableFile& source = *currentTable();

  const int s = static_cast<int>(source.fields.size());
  const int t = static_cast<int>(target->fields.size());
  if (s == 0 || t == 0) return false;
  std::vector<std::pair<int, int>> pairs;
  std::vector<bool> used(t, false);
  bool allMatch = s == t;
  for (int i = 1; i <= s; ++i) {
    // findField gives -1 for an unknown name, so j is 0 then and the source field is left out.
    int j = findField(*target, source.fields[i - 1].name) + 1;
    // A target field is filled once: when two source fields have the same name, the first takes it
    // and the later one is dropped.
    if (j > 0 && !used[j - 1]) {
      used[j - 1] = true;
      pairs.emplace_back(i, j);
    }
    // One field out of its place rules out the byte copy: source A, B against target B, A gives
    // the pairs (1,2) and (2,1).
    if (j != i) allMatch = false;
  }
  if (pairs.empty()) return false;
  if (static_cast<int>(pairs.size()) != s) allMatch = false;
  for (int i = 0; allMatch && i < s; ++i) {
    const FieldDef& a = source.fields[i];
    const FieldDef& b = target->fields[i];
    char ta = (a.type >= 'a' && a.type <= 'z') ? static_cast<char>(a.type - 32) : a.type;
    char tb = (b.type >= 'a' && b.type <= 'z') ? static_cast<char>(b.type - 32) : b.type;
    allMatch = ta == tb && a.length == b.length && a.decimals == b.decimals;
  }
  // Whole records may be copied only if each field has the same type, length and decimals at the
  // same place; the equal record lengths also keep a copy within the target's buffer.
  bool bytes = allMatch && !hasMemo(source) && plainFormat(source) && plainFormat(*target) &&
               source.recordLength == target->recordLength;
  bool complete = transferRecords(source, area.borrowed, *target, pairs, bytes, watch);
  area.finish();
  return complete;
}

bool copyTo(std::string_view name, const CopyWatch* watch) {
  TableFile* source = currentTable();
  if (!source) {
    raiseNoTable("COPY TO");
    return false;
  }
  if (source->fields.empty()) return false;
  const int home = currentArea();
  if (!createTableIn(AreaChoice::kFirstFree, name, fieldList(*source), std::string(), true,
                     "COPY TO")) {
    selectArea(home);
    return false;
  }
  BorrowedArea area{currentArea(), home};
  TableFile& target = *currentTable();
  std::vector<std::pair<int, int>> pairs;
  // The target was created from the source's own field list, so field i goes to field i without a
  // lookup by name.
  for (int i = 1; i <= static_cast<int>(source->fields.size()); ++i) pairs.emplace_back(i, i);
  bool bytes = target.recordLength == source->recordLength;
  bool complete = transferRecords(*source, home, target, pairs, bytes, watch);
  area.finish();
  return complete;
}

}  // namespace cosimat
