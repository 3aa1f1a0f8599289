#include "table/structure.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "base/error.h"
#include "base/work_poll.h"
#include "table/dbf_format.h"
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

bool plainFormat(const TableFile& t) {
  return t.header[dbf::kVersionAt] == 0x03 || t.header[dbf::kVersionAt] == 0x07;
}

bool hasMemo(const TableFile& t) {
  for (const FieldDef& f : t.fields)
    if (f.type == 'M') return true;
  return false;
}

// Between two N fields of the same length and decimals a value's new text
// depends on the old text alone. A text of blanks, an optional minus and
// digits without a leading zero (or a lone 0) comes back unchanged; other
// texts are converted once and remembered, in a small table indexed by a hash
// of the text. A text whose value does not fit is not remembered: it takes
// the general way every time, so that its error is raised where it stands.
class SameLayoutRecoder {
 public:
  explicit SameLayoutRecoder(const FieldDef& f) : field_(f) {}

  // Writes the new text into out; false when the general way must decide.
  bool recode(const char* text, char* out) {
    const int n = field_.length;
    if (field_.decimals == 0 && n < 19 && keepsItsText(text, n)) {
      std::memcpy(out, text, static_cast<size_t>(n));
      return true;
    }
    if (n > kMaxText) return false;
    uint32_t h = 2166136261u;
    for (int i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
    Slot& slot = slots_[h % kSlots];
    if (slot.used && std::memcmp(slot.from, text, static_cast<size_t>(n)) == 0) {
      std::memcpy(out, slot.to, static_cast<size_t>(n));
      return true;
    }
    Numeric v = numericFieldValue(field_, text);
    if (!formatNumber(v, n, field_.decimals, slot.to)) {
      slot.used = false;
      return false;
    }
    std::memcpy(slot.from, text, static_cast<size_t>(n));
    slot.used = true;
    std::memcpy(out, slot.to, static_cast<size_t>(n));
    return true;
  }

 private:
  static constexpr int kMaxText = 32;
  static constexpr size_t kSlots = 256;
  struct Slot {
    bool used = false;
    char from[kMaxText];
    char to[kMaxText];
  };

  static bool keepsItsText(const char* text, int n) {
    int i = 0;
    while (i < n && text[i] == ' ') ++i;
    if (i < n && text[i] == '-') ++i;
    if (i == n || text[i] < '1' || text[i] > '9') {
      // A lone 0 keeps its text; "-0", "00" and blanks do not.
      return i == n - 1 && text[i] == '0' && (i == 0 || text[i - 1] == ' ');
    }
    for (; i < n; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    return true;
  }

  FieldDef field_;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// Copies every record of the source, from its first, onto the end of the
// target. pairs: (source field, target field), 1-based; bytes: whole records.
bool transfer(TableFile& source, int sourceArea, TableFile& target,
              const std::vector<std::pair<int, int>>& pairs, bool bytes) {
  selectArea(sourceArea);
  if (!moveToRecord(source, 1)) return false;
  std::vector<std::unique_ptr<SameLayoutRecoder>> recoders(pairs.size());
  for (size_t p = 0; p < pairs.size() && !bytes; ++p) {
    const FieldDef& a = source.fields[static_cast<size_t>(pairs[p].first - 1)];
    const FieldDef& b = target.fields[static_cast<size_t>(pairs[p].second - 1)];
    if (a.type == 'N' && b.type == 'N' && a.length == b.length && a.decimals == b.decimals)
      recoders[p] = std::make_unique<SameLayoutRecoder>(b);
  }
  // When the pairs are consecutive fields of one layout on both sides, the
  // target's fields are one span of the source record: it is copied whole
  // and each field is then checked to be what its recoding gives.
  bool span = !bytes && !pairs.empty();
  for (size_t p = 0; span && p < pairs.size(); ++p)
    span = recoders[p] && (p == 0 || (pairs[p].first == pairs[p - 1].first + 1 &&
                                      pairs[p].second == pairs[p - 1].second + 1));
  size_t spanFrom = 0, spanTo = 0, spanLength = 0;
  std::vector<LoneDigitField> checks;
  if (span) {
    spanFrom = source.fields[static_cast<size_t>(pairs.front().first - 1)].offset;
    spanTo = target.fields[static_cast<size_t>(pairs.front().second - 1)].offset;
    const FieldDef& last = target.fields[static_cast<size_t>(pairs.back().second - 1)];
    spanLength = last.offset + last.length - spanTo;
    for (const auto& pair : pairs)
      checks.push_back(
          LoneDigitField::forField(target.fields[static_cast<size_t>(pair.second - 1)]));
  }
  while (!source.atEof) {
    if (bytes) {
      if (!appendRecordCopy(target, source)) return false;
    } else {
      if (!loadRecord(source)) return false;
      bool wasDeleted = source.deletedMark;
      if (!appendBlankRecord(target)) return false;
      size_t p = 0;
      if (span) {
        std::memcpy(target.record.data() + spanTo, source.record.data() + spanFrom, spanLength);
        for (; p < pairs.size(); ++p) {
          const FieldDef& to = target.fields[static_cast<size_t>(pairs[p].second - 1)];
          uint8_t* out = target.record.data() + to.offset;
          if (checks[p].usable && checks[p].digit(out + to.length) >= 0) continue;
          // The recoder reads the source's text, not the copy it overwrites.
          const char* text = reinterpret_cast<const char*>(
              source.record.data() + source.fields[static_cast<size_t>(pairs[p].first - 1)].offset);
          if (!recoders[p]->recode(text, reinterpret_cast<char*>(out))) {
            // From this field on the general way: the fields after it are
            // blank until it has been stored, as when each is stored in turn.
            std::memcpy(out, target.blank.data() + to.offset, spanTo + spanLength - to.offset);
            break;
          }
        }
      }
      for (; p < pairs.size(); ++p) {
        const auto& [from, to] = pairs[p];
        if (recoders[p]) {
          const char* text = reinterpret_cast<const char*>(
              source.record.data() + source.fields[static_cast<size_t>(from - 1)].offset);
          char* out = reinterpret_cast<char*>(target.record.data() +
                                              target.fields[static_cast<size_t>(to - 1)].offset);
          if (recoders[p]->recode(text, out)) continue;
        }
        Value v = decodeField(source, from);
        if (v.isNone() || !encodeField(target, to, v)) {
          markDeleted(target);
          return false;
        }
      }
      if (wasDeleted) markDeleted(target);
    }
    workTick();
    if (!moveToRecord(source, source.currentRecord + 1)) return false;
    source.atBof = false;
  }
  return true;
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
  return currentTable() != nullptr;
}

bool copyStructureExtended(std::string_view name) {
  TableFile* t = currentTable();
  if (!t || t->fields.empty()) return false;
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
  area.finish();
  return true;
}

bool createFrom(std::string_view name, std::string_view structure) {
  if (currentTable()) closeArea();
  if (!openTableIn(AreaChoice::kCurrent, structure, std::string(), false, false)) return false;
  std::vector<FieldSpec> list;
  forEachRecord([&] {
    FieldSpec s;
    s.name = getField("FIELD_NAME");
    s.type = getField("FIELD_TYPE");
    s.length = getField("FIELD_LEN");
    s.decimals = getField("FIELD_DEC");
    list.push_back(std::move(s));
  });
  closeArea();
  // A character field longer than 255 is described with its high byte as decimals.
  for (FieldSpec& s : list) {
    bool character = s.type.isString() && !s.type.text.empty() &&
                     (s.type.text[0] == 'C' || s.type.text[0] == 'c');
    if (character && s.length.isNumeric() && s.decimals.isNumeric() &&
        compare(s.decimals.number, constant(0)) != 0) {
      s.length = numericValue(add(s.length.number, multiply(constant(256), s.decimals.number)));
      s.decimals = numericValue(constant(0));
    }
  }
  createTableIn(AreaChoice::kCurrent, name, list, defaultAlias(name), true, "CREATE FROM");
  return currentTable() != nullptr;
}

bool appendFrom(std::string_view name) {
  TableFile* target = currentTable();
  if (!target) {
    raiseNoTable("APPEND FROM");
    return false;
  }
  const int home = currentArea();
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
    int j = findField(*target, source.fields[i - 1].name) + 1;
    if (j > 0 && !used[j - 1]) {
      used[j - 1] = true;
      pairs.emplace_back(i, j);
    }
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
  bool bytes = allMatch && !hasMemo(source) && plainFormat(source) && plainFormat(*target) &&
               source.recordLength == target->recordLength;
  bool complete = transfer(source, area.borrowed, *target, pairs, bytes);
  area.finish();
  return complete;
}

bool copyTo(std::string_view name) {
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
  for (int i = 1; i <= static_cast<int>(source->fields.size()); ++i) pairs.emplace_back(i, i);
  bool bytes = target.recordLength == source->recordLength;
  bool complete = transfer(*source, home, target, pairs, bytes);
  area.finish();
  return complete;
}

}  // namespace cosimat
