#include "table/table_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/settings.h"
#include "table/dbf_format.h"

namespace cosimat {

namespace {

constexpr size_t kCacheBlock = 64 * 1024;

uint64_t g_nextSerial = 1;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Raises an error that allows neither retry nor default: only the end of the
// run (or the handler's misuse) comes back from it.
void raiseHard(Error e) { raiseError(e); }

void raiseWriteError(const TableFile& t, int osCode) {
  Error e = makeError("DBFNTX", GenCode::kWriteError, 1011);
  e.filename = t.fileName;
  e.osCode = osCode;
  raiseHard(std::move(e));
}

void raiseReadError(const TableFile& t, int osCode) {
  Error e = makeError("DBFNTX", GenCode::kReadError, 1010);
  e.filename = t.fileName;
  e.osCode = osCode;
  raiseHard(std::move(e));
}

void raiseWriteNotAllowed() { raiseHard(makeError("DBFNTX", GenCode::kWriteNotAllowed, 1025)); }

bool isCreateOtherType(char c) {
  return std::strchr("+248=BGIPQTVWYZ^@", c) != nullptr && c != '\0';
}

bool isOpenOtherType(uint8_t c) {
  if (c == 0x40 || c == 0x1A || c == 0x1B || c == 0x1C) return true;
  return c != 0 && std::strchr("BIYT=^+QVPWG248", static_cast<char>(c)) != nullptr;
}

bool acceptedVersion(uint8_t v) {
  switch (v) {
    case 0x03:
    case 0x07:
    case 0x83:
    case 0x87:
    case 0x06:
    case 0x86:
    case 0xE5:
    case 0xE6:
    case 0xF5:
    case 0xF6:
    case 0x30:
    case 0x31:
    case 0x32:
      return true;
    default:
      return false;
  }
}

// Leading blanks, tabs, CR and LF skipped; at most 63 bytes; trailing blanks
// dropped; a to z upper-cased.
std::string normalizeCreationName(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  std::string name(s.substr(i, dbf::kMaxNameLength));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

int64_t integerPart(const Numeric& n) {
  if (n.isInteger()) return n.integer;
  double x = n.real;
  if (std::isnan(x)) return 0;
  if (x >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(x));
}

uint16_t keptTo16Bits(int64_t v) { return v < 0 ? 0 : static_cast<uint16_t>(v & 0xFFFF); }

void buildBlankRecord(TableFile& t) {
  t.blank.assign(t.recordLength, 0);
  t.blank[0] = dbf::kLiveMark;
  for (const FieldDef& f : t.fields) {
    bool blanks = f.type == 'C' || f.type == 'N' || f.type == 'F' || f.type == 'L' ||
                  (f.type == 'D' && f.length == 8) || (f.type == 'M' && f.length == 10);
    if (blanks) std::memset(t.blank.data() + f.offset, ' ', f.length);
  }
}

void indexFields(TableFile& t) {
  t.fieldByName.clear();
  t.fieldByName.reserve(t.fields.size());
  for (size_t i = 0; i < t.fields.size(); ++i)
    t.fieldByName.emplace(t.fields[i].name, static_cast<int>(i));
  t.ownFieldNames = true;
  for (size_t i = 0; i < t.fields.size() && t.ownFieldNames; ++i) {
    auto it = t.fieldByName.find(normalizedFieldName(t.fields[i].name.substr(0, dbf::kNameSize)));
    t.ownFieldNames = it != t.fieldByName.end() && it->second == static_cast<int>(i);
  }
}

// Reads through the table's window of the file.
int readBytes(TableFile& t, uint64_t offset, uint8_t* out, size_t n, size_t* got) {
  ReadCache& c = t.cache;
  if (!c.enabled || n > kCacheBlock) return fileSystem().readAt(t.file, offset, out, n, got);
  if (offset >= c.offset && offset + n <= c.offset + c.length) {
    std::memcpy(out, c.data.data() + (offset - c.offset), n);
    *got = n;
    return 0;
  }
  // Reading backwards fills the window so that it ends at this record.
  uint64_t start = offset;
  if (c.length > 0 && offset < c.offset)
    start = offset + n > kCacheBlock ? offset + n - kCacheBlock : 0;
  if (c.data.size() != kCacheBlock) c.data.resize(kCacheBlock);
  size_t filled = 0;
  int code = fileSystem().readAt(t.file, start, c.data.data(), kCacheBlock, &filled);
  c.offset = start;
  c.length = filled;
  size_t skip = static_cast<size_t>(offset - start);
  size_t available = filled > skip ? std::min(n, filled - skip) : 0;
  if (available > 0) std::memcpy(out, c.data.data() + skip, available);
  *got = available;
  return code;
}

// Writes through to the file and into the window.
int writeBytes(TableFile& t, uint64_t offset, const uint8_t* data, size_t n, size_t* put) {
  int code = fileSystem().writeAt(t.file, offset, data, n, put);
  ReadCache& c = t.cache;
  if (c.length > 0) {
    uint64_t from = std::max(offset, c.offset);
    uint64_t to = std::min(offset + *put, c.offset + c.length);
    if (from < to)
      std::memcpy(c.data.data() + (from - c.offset), data + (from - offset),
                  static_cast<size_t>(to - from));
  }
  return code;
}

int truncateFile(TableFile& t, uint64_t length) {
  ReadCache& c = t.cache;
  if (c.offset + c.length > length) c.length = length > c.offset ? length - c.offset : 0;
  return fileSystem().truncate(t.file, length);
}

int64_t countFromSize(const TableFile& t, uint64_t size) {
  if (size <= t.headerLength) return 0;
  return static_cast<int64_t>((size - t.headerLength) / t.recordLength);
}

// Closes the file of a table that did not finish opening.
void discard(TableFile& t) {
  if (t.file.valid()) fileSystem().close(t.file);
  t.file = FileHandle{};
  t.open = false;
}

// Closes the handle when a creation or open is left early, by a failure or
// by the end of the run.
struct OpenGuard {
  TableFile& t;
  bool keep = false;
  ~OpenGuard() {
    if (!keep) discard(t);
  }
};

void setPhantom(TableFile& t) {
  t.currentRecord = t.recordCount + 1;
  t.positioned = false;
  t.atEof = true;
  t.atBof = true;
  t.deletedMark = false;
  t.record = t.blank;
  t.bufferValid = true;
}

bool validDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  int days = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) days = 29;
  return d <= days;
}

// F fields may carry an exponent after the digits ("1.5E+03").
double parseFloatText(const char* text, size_t length) {
  ParsedNumber p = parseNumber(text, length);
  double x = p.isDouble ? p.real : static_cast<double>(p.integer);
  size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
  if (i < length && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < length && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
  if (i < length && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int exponent = 0;
    bool any = false;
    while (i < length && text[i] >= '0' && text[i] <= '9' && exponent < 10000) {
      exponent = exponent * 10 + (text[i++] - '0');
      any = true;
    }
    if (any) x *= std::pow(10.0, negative ? -exponent : exponent);
  }
  return x;
}

// The last steps of creating and of opening a table: the record count from
// the file size, the name index and the blank record.
bool completeOpen(TableFile& t) {
  uint64_t size = 0;
  if (int code = fileSystem().size(t.file, &size)) {
    raiseReadError(t, code);
    return false;
  }
  t.recordCount = countFromSize(t, size);
  indexFields(t);
  buildBlankRecord(t);
  return true;
}

}  // namespace

FieldSpec fieldSpec(std::string name, std::string type, int64_t length, int64_t decimals) {
  return FieldSpec{stringValue(std::move(name)), stringValue(std::move(type)),
                   numericValue(makeInteger(length, 10)), numericValue(makeInteger(decimals, 10))};
}

std::string tableFileName(std::string_view name) {
  std::string result(name);
  if (!settings().defaultExtensions) return result;
  size_t start = name.find_last_of("\\/:");
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view last = name.substr(start);
  bool hasExtension = last.size() > 1 && last.find('.', 1) != std::string_view::npos;
  if (!hasExtension) result += ".dbf";
  return result;
}

std::string normalizedFieldName(std::string_view name) {
  size_t b = 0, e = name.size();
  while (b < e && name[b] == ' ') ++b;
  while (e > b && name[e - 1] == ' ') --e;
  std::string n(name.substr(b, e - b));
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return n;
}

int findField(const TableFile& t, std::string_view name) {
  auto it = t.fieldByName.find(normalizedFieldName(name));
  return it == t.fieldByName.end() ? -1 : it->second;
}

bool writeHeader(TableFile& t) {
  if (t.readOnly) {
    raiseWriteNotAllowed();
    return false;
  }
  uint8_t* h = t.header.data();
  h[dbf::kVersionAt] = dbf::kPlainVersion;
  h[dbf::kTableFlagsAt] = (h[dbf::kTableFlagsAt] & dbf::kTableFlagIndex) ? 1 : 0;
  LocalTime now = localNow();
  h[dbf::kYearAt] = static_cast<uint8_t>(now.year - 1900);
  h[dbf::kMonthAt] = static_cast<uint8_t>(now.month);
  h[dbf::kDayAt] = static_cast<uint8_t>(now.day);
  size_t put = 0;
  if (!t.shared) {
    uint64_t end = t.headerLength + static_cast<uint64_t>(t.recordLength) * t.recordCount;
    const uint8_t eof = dbf::kEndOfFile;
    int code = writeBytes(t, end, &eof, 1, &put);
    if (code || put != 1) {
      raiseWriteError(t, code);
      return false;
    }
    if (int cut = truncateFile(t, end + 1)) {
      raiseWriteError(t, cut);
      return false;
    }
  } else {
    uint64_t size = 0;
    if (fileSystem().size(t.file, &size) == 0) t.recordCount = countFromSize(t, size);
  }
  put32(h + dbf::kRecordCountAt, static_cast<uint64_t>(t.recordCount));
  put16(h + dbf::kHeaderLengthAt, t.headerLength);
  put16(h + dbf::kRecordLengthAt, t.recordLength);
  int code = writeBytes(t, 0, h, dbf::kHeaderSize, &put);
  t.uncommitted = true;
  if (code || put != dbf::kHeaderSize) {
    raiseWriteError(t, code);
    return false;
  }
  t.headerDue = false;
  return true;
}

bool createTableFile(TableFile& t, std::string_view name, const std::vector<FieldSpec>& specs,
                     std::string_view operation) {
  t = TableFile{};
  // Normalise the structure description.
  std::vector<FieldDef> fields;
  fields.reserve(specs.size());
  uint64_t running = 1;
  for (const FieldSpec& s : specs) {
    if (!s.name.isString() || !s.type.isString() || !s.length.isNumeric() ||
        !s.decimals.isNumeric()) {
      raiseHard(makeError("DBCMD", GenCode::kArgumentError, 1014, operation));
      return false;
    }
    FieldDef f;
    uint16_t length = keptTo16Bits(integerPart(s.length.number));
    uint16_t decimals = keptTo16Bits(integerPart(s.decimals.number));
    f.name = normalizeCreationName(s.name.text);
    if (f.name.empty()) return false;
    char type = s.type.text.empty() ? '\0' : s.type.text[0];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    f.type = type;
    bool refused = false;
    switch (type) {
      case 'C':
        f.length = length;
        break;
      case 'N':
      case 'F':
        f.length = length;
        f.decimals = decimals;
        refused = length > 255;
        break;
      case 'L':
        f.length = 1;
        break;
      case 'D':
        f.length = (length == 3 || length == 4) ? length : 8;
        break;
      case 'M':
        f.length = length == 4 ? 4 : 10;
        break;
      default:
        // Binary and other kinds: the length is one descriptor byte, so that
        // the file reads back with the length it was created with.
        refused = !isCreateOtherType(type);
        f.length = static_cast<uint16_t>(length & 0xFF);
        break;
    }
    if (refused) {
      raiseHard(makeError("DBCMD", GenCode::kArgumentError, 1014, operation));
      return false;
    }
    f.offset = static_cast<uint16_t>(running);
    running += f.length;
    if (running > dbf::kMaxRecordLength) return false;
    fields.push_back(std::move(f));
  }
  std::string fileName = tableFileName(name);
  if (fields.size() > dbf::kMaxFields) {
    Error e = makeError("DBFNTX", GenCode::kCreateError, 1021);
    e.filename = std::string(name);
    raiseHard(std::move(e));
    return false;
  }

  FileHandle handle;
  Error createError = makeError("DBFNTX", GenCode::kCreateError, 1004);
  createError.filename = fileName;
  createError.canRetry = true;
  createError.canDefault = true;
  for (;;) {
    int code = fileSystem().create(fileName, &handle);
    if (code == 0) break;
    createError.osCode = code;
    if (raiseError(createError) != ErrorOutcome::kRetry) return false;
  }

  t.file = handle;
  t.fileName = fileName;
  t.fields = std::move(fields);
  t.headerLength = static_cast<uint32_t>(dbf::kHeaderSize + dbf::kDescriptorSize * t.fields.size() +
                                         dbf::kHeaderExtra);
  t.recordLength = static_cast<uint32_t>(running);
  t.open = true;
  t.serial = g_nextSerial++;
  OpenGuard guard{t};

  std::vector<uint8_t> block(dbf::kDescriptorSize * t.fields.size() + 3, 0);
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const FieldDef& f = t.fields[i];
    uint8_t* d = block.data() + dbf::kDescriptorSize * i;
    std::memcpy(d, f.name.data(), std::min(f.name.size(), dbf::kNameSize));
    d[dbf::kTypeAt] = static_cast<uint8_t>(f.type);
    d[dbf::kLengthAt] = static_cast<uint8_t>(f.length & 0xFF);
    d[dbf::kDecimalsAt] =
        static_cast<uint8_t>(f.type == 'C' ? (f.length >> 8) : (f.decimals & 0xFF));
  }
  size_t tail = dbf::kDescriptorSize * t.fields.size();
  block[tail] = dbf::kTerminator;
  block[tail + 1] = 0x00;
  block[tail + 2] = dbf::kEndOfFile;

  t.headerDue = true;
  t.recordCount = 0;
  if (!writeHeader(t)) return false;
  size_t put = 0;
  int code = writeBytes(t, dbf::kHeaderSize, block.data(), block.size(), &put);
  if (code || put != block.size()) {
    raiseWriteError(t, code);
    return false;
  }
  if (!completeOpen(t)) return false;
  guard.keep = true;
  t.bufferValid = false;
  moveToRecord(t, 1);
  return true;
}

bool openTableFile(TableFile& t, std::string_view name, bool shared, bool readOnly) {
  t = TableFile{};
  std::string fileName = tableFileName(name);
  FileHandle handle;
  Error openError = makeError("DBFNTX", GenCode::kOpenError, 1001);
  openError.filename = fileName;
  openError.canRetry = true;
  openError.canDefault = true;
  FileShare share = shared ? FileShare::kShared : FileShare::kExclusive;
  for (;;) {
    int code = fileSystem().open(fileName, share, readOnly, &handle);
    if (code == 0) break;
    // A refused access reads as the file being in use elsewhere.
    openError.osCode = code == kOsAccessDenied ? kOsSharingViolation : code;
    if (raiseError(openError) != ErrorOutcome::kRetry) return false;
  }
  t.file = handle;
  t.fileName = fileName;
  t.shared = shared;
  t.readOnly = readOnly;
  t.open = true;
  t.serial = g_nextSerial++;
  // Other processes may change a shared file under us: read it directly.
  t.cache.enabled = !shared;
  OpenGuard guard{t};

  // The header.
  for (;;) {
    size_t got = 0;
    int code = fileSystem().readAt(t.file, 0, t.header.data(), dbf::kHeaderSize, &got);
    Error e;
    if (got < dbf::kHeaderSize) {
      e = makeError("DBFNTX", GenCode::kReadError, 1010);
      e.osCode = code;
    } else if (!acceptedVersion(t.header[dbf::kVersionAt])) {
      e = makeError("DBFNTX", GenCode::kCorruptionDetected, 1012);
      e.osCode = code;
    } else {
      break;
    }
    e.filename = fileName;
    e.canRetry = true;
    e.canDefault = true;
    if (raiseError(e) != ErrorOutcome::kRetry) return false;
  }

  // The descriptors.
  uint32_t h = get16(t.header.data() + dbf::kHeaderLengthAt);
  size_t slots = h > dbf::kHeaderSize ? (h - dbf::kHeaderSize) / dbf::kDescriptorSize : 0;
  std::vector<uint8_t> block(slots * dbf::kDescriptorSize);
  for (;;) {
    size_t got = 0;
    int code = block.empty() ? 0
                             : fileSystem().readAt(t.file, dbf::kHeaderSize, block.data(),
                                                   block.size(), &got);
    if (got == block.size()) break;
    Error e = code ? makeError("DBFNTX", GenCode::kReadError, 1010)
                   : makeError("DBFNTX", GenCode::kCorruptionDetected, 1012);
    e.osCode = code;
    e.filename = fileName;
    e.canRetry = true;
    e.canDefault = true;
    if (raiseError(e) != ErrorOutcome::kRetry) return false;
  }
  size_t count = slots;
  for (size_t i = 0; i < slots; ++i) {
    if (block[i * dbf::kDescriptorSize] == dbf::kTerminator) {
      count = i;
      break;
    }
  }
  uint64_t running = 1;
  auto corrupt = [&] {
    Error e = makeError("DBFNTX", GenCode::kCorruptionDetected, 1012);
    e.filename = fileName;
    e.canDefault = true;
    raiseError(e);
    return false;
  };
  t.fields.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* d = block.data() + i * dbf::kDescriptorSize;
    size_t nameLength = 0;
    while (nameLength < dbf::kNameSize && d[nameLength] != 0) ++nameLength;
    FieldDef f;
    f.name = normalizeCreationName(std::string_view(reinterpret_cast<const char*>(d), nameLength));
    uint8_t type = d[dbf::kTypeAt];
    f.type = static_cast<char>(type);
    f.length = d[dbf::kLengthAt];
    switch (type) {
      case 'C':
        f.length = static_cast<uint16_t>(d[dbf::kLengthAt] + 256 * d[dbf::kDecimalsAt]);
        break;
      case 'N':
      case 'F':
        f.decimals = d[dbf::kDecimalsAt];
        break;
      case 'D':
        if (f.length != 3 && f.length != 4) f.length = 8;
        break;
      case 'L':
        f.length = 1;
        break;
      case 'M':
        break;
      default:
        if (!isOpenOtherType(type)) return corrupt();
        break;
    }
    if (f.name.empty()) return corrupt();
    f.offset = static_cast<uint16_t>(running);
    running += f.length;
    if (running > dbf::kMaxRecordLength) return corrupt();
    t.fields.push_back(std::move(f));
  }
  t.headerLength = h;
  t.recordLength = static_cast<uint32_t>(running);
  if (!completeOpen(t)) return false;
  guard.keep = true;
  moveToRecord(t, 1);
  return true;
}

bool writeBack(TableFile& t) {
  if (!t.recordChanged) return true;
  uint64_t at = t.headerLength + static_cast<uint64_t>(t.recordLength) * (t.currentRecord - 1);
  size_t put = 0;
  int code = writeBytes(t, at, t.record.data(), t.recordLength, &put);
  t.uncommitted = true;
  if (code || put != t.recordLength) {
    raiseWriteError(t, code);
    return false;
  }
  t.recordChanged = false;
  if (t.appended) {
    t.appended = false;
    t.headerDue = true;
  }
  return true;
}

bool moveToRecord(TableFile& t, int64_t n) {
  if (t.recordChanged && !writeBack(t)) return false;
  if (t.shared && n > t.recordCount) {
    uint64_t size = 0;
    if (fileSystem().size(t.file, &size) == 0) t.recordCount = countFromSize(t, size);
  }
  if (n >= 1 && n <= t.recordCount) {
    t.currentRecord = n;
    t.positioned = true;
    t.bufferValid = false;
    t.atEof = false;
    t.atBof = false;
  } else {
    setPhantom(t);
  }
  return true;
}

bool loadRecord(TableFile& t) {
  if (t.bufferValid) return true;
  if (!t.positioned) {
    t.record = t.blank;
    t.bufferValid = true;
    return true;
  }
  uint64_t at = t.headerLength + static_cast<uint64_t>(t.recordLength) * (t.currentRecord - 1);
  t.record.resize(t.recordLength);
  size_t got = 0;
  int code = readBytes(t, at, t.record.data(), t.recordLength, &got);
  if (code || got != t.recordLength) {
    raiseReadError(t, code);
    return false;
  }
  t.bufferValid = true;
  t.deletedMark = t.record[0] == dbf::kDeletedMark;
  return true;
}

bool beginChange(TableFile& t) {
  if (t.readOnly) {
    raiseWriteNotAllowed();
    return false;
  }
  if (t.shared) {
    // Records of a shared table are never locked by this system.
    raiseHard(makeError("DBFNTX", GenCode::kLockRequired, 1022));
    return false;
  }
  t.recordChanged = true;
  return true;
}

bool flushTable(TableFile& t) {
  if (!writeBack(t)) return false;
  if (t.headerDue && !writeHeader(t)) return false;
  if (t.uncommitted) {
    if (int code = fileSystem().commit(t.file)) {
      // Data that did not reach the disk is a failed write, not a success.
      raiseWriteError(t, code);
      return false;
    }
    t.uncommitted = false;
  }
  return true;
}

namespace {

// After a close that could not write back what was pending (a full disk, a
// failing device), the header still claims the count of an earlier write.
// The file then gets the header of the records it holds whole: a partial
// record is cut, the end-of-file byte follows the last whole one. Nothing is
// raised; what could not be written is lost either way.
void settleHeaderAfterFailedClose(TableFile& t) {
  if (!t.file.valid() || t.readOnly || t.shared || t.recordLength == 0) return;
  FileSystem& fs = fileSystem();
  uint64_t size = 0;
  if (fs.size(t.file, &size) != 0 || size < t.headerLength) return;
  int64_t count = countFromSize(t, size);
  uint64_t end = t.headerLength + static_cast<uint64_t>(t.recordLength) * count;
  if (fs.truncate(t.file, end) != 0) return;
  size_t put = 0;
  const uint8_t eof = dbf::kEndOfFile;
  fs.writeAt(t.file, end, &eof, 1, &put);
  uint8_t* h = t.header.data();
  h[dbf::kVersionAt] = dbf::kPlainVersion;
  h[dbf::kTableFlagsAt] = (h[dbf::kTableFlagsAt] & dbf::kTableFlagIndex) ? 1 : 0;
  LocalTime now = localNow();
  h[dbf::kYearAt] = static_cast<uint8_t>(now.year - 1900);
  h[dbf::kMonthAt] = static_cast<uint8_t>(now.month);
  h[dbf::kDayAt] = static_cast<uint8_t>(now.day);
  put32(h + dbf::kRecordCountAt, static_cast<uint64_t>(count));
  put16(h + dbf::kHeaderLengthAt, t.headerLength);
  put16(h + dbf::kRecordLengthAt, t.recordLength);
  fs.writeAt(t.file, 0, h, dbf::kHeaderSize, &put);
  fs.commit(t.file);
}

}  // namespace

bool closeTableFile(TableFile& t) {
  if (!t.open) return true;
  struct Closer {
    TableFile& t;
    bool closed = false;
    ~Closer() {
      if (!closed && (t.headerDue || t.appended)) settleHeaderAfterFailedClose(t);
      discard(t);
      t.fields.clear();
      t.fieldByName.clear();
      t.ownFieldNames = false;
      t.record.clear();
      t.blank.clear();
      t.cache = ReadCache{};
      t.recordChanged = false;
      t.appended = false;
      t.headerDue = false;
    }
  } closer{t};
  bool ok = writeBack(t);
  if (ok && t.headerDue) ok = writeHeader(t);
  if (ok) ok = flushTable(t);
  closer.closed = ok;
  return ok;
}

namespace {

// appendBlankRecord without the blank: the caller fills the buffer.
bool beginAppend(TableFile& t) {
  if (t.recordChanged && !writeBack(t)) return false;
  if (t.readOnly) {
    raiseWriteNotAllowed();
    return false;
  }
  t.record.resize(t.recordLength);
  t.recordCount += 1;
  t.currentRecord = t.recordCount;
  t.positioned = true;
  t.bufferValid = true;
  t.atEof = false;
  t.atBof = false;
  t.deletedMark = false;
  t.recordChanged = true;
  t.appended = true;
  t.headerDue = true;
  return true;
}

}  // namespace

bool appendBlankRecord(TableFile& t) {
  if (!beginAppend(t)) return false;
  std::memcpy(t.record.data(), t.blank.data(), t.recordLength);
  return true;
}

bool appendRecordCopy(TableFile& target, TableFile& source) {
  if (source.bufferValid) {
    if (!beginAppend(target)) return false;
    std::memcpy(target.record.data(), source.record.data(), target.recordLength);
  } else {
    // Straight from the source's file window into the new record.
    if (!beginAppend(target)) return false;
    uint64_t at = source.headerLength +
                  static_cast<uint64_t>(source.recordLength) * (source.currentRecord - 1);
    size_t got = 0;
    int code = readBytes(source, at, target.record.data(), source.recordLength, &got);
    if (code || got != source.recordLength) {
      // A record that did not come over whole stays, blank and marked deleted.
      std::memcpy(target.record.data(), target.blank.data(), target.recordLength);
      target.record[0] = dbf::kDeletedMark;
      target.deletedMark = true;
      raiseReadError(source, code);
      return false;
    }
  }
  target.deletedMark = target.record[0] == dbf::kDeletedMark;
  return true;
}

bool markDeleted(TableFile& t) {
  if (!loadRecord(t)) return false;
  if (!t.positioned) return true;
  if (!t.recordChanged && !beginChange(t)) return false;
  t.record[0] = dbf::kDeletedMark;
  t.deletedMark = true;
  return true;
}

ParsedNumber parseFieldText(const char* text, size_t length) {
  // Most fields hold blanks and then digits: read those here, everything else
  // (signs, points, other bytes, 19 digits or more) the general way.
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  if (length - i < 19) {
    int64_t n = 0;
    size_t j = i;
    while (j < length && text[j] >= '0' && text[j] <= '9') n = n * 10 + (text[j++] - '0');
    if (j == length) {
      ParsedNumber p;
      p.integer = n;
      return p;
    }
  }
  return parseNumber(text, length);
}

Numeric numericFieldValue(const FieldDef& f, const char* bytes) {
  ParsedNumber p = parseFieldText(bytes, f.length);
  int d = f.decimals;
  if (d > 0) {
    double x = p.isDouble ? p.real : static_cast<double>(p.integer);
    return fieldDouble(x, f.length - d - 1, d);
  }
  if (p.isDouble) return fieldDouble(p.real, f.length, 0);
  return fieldInteger(p.integer, f.length);
}

Value decodeField(TableFile& t, int k) {
  if (k < 1 || k > static_cast<int>(t.fields.size())) return Value();
  if (!loadRecord(t)) return Value();
  const FieldDef& f = t.fields[k - 1];
  const char* bytes = reinterpret_cast<const char*>(t.record.data() + f.offset);
  switch (f.type) {
    case 'C':
      return stringValue(std::string(bytes, f.length));
    case 'N':
      return numericValue(numericFieldValue(f, bytes));
    case 'F': {
      int d = f.decimals;
      return numericValue(fieldDouble(parseFloatText(bytes, f.length), f.length - d - 1, d));
    }
    case 'L':
      return logicalValue(bytes[0] == 'T' || bytes[0] == 't' || bytes[0] == 'Y' || bytes[0] == 'y');
    case 'D':
      if (f.length == 8) {
        int y = 0, m = 0, d = 0;
        bool digits = true;
        for (int i = 0; i < 8; ++i)
          if (bytes[i] < '0' || bytes[i] > '9') digits = false;
        if (digits) {
          auto num = [&](int from, int n) {
            int v = 0;
            for (int i = from; i < from + n; ++i) v = v * 10 + (bytes[i] - '0');
            return v;
          };
          y = num(0, 4);
          m = num(4, 2);
          d = num(6, 2);
        }
        if (digits && validDate(y, m, d)) return dateValue(dayNumber(y, m, d));
        return dateValue(0);
      }
      break;
    default:
      break;
  }
  Error e = makeError("DBFNTX", GenCode::kDataTypeError, 1020);
  e.operation = f.name;
  raiseHard(std::move(e));
  return Value();
}

bool encodeField(TableFile& t, int k, const Value& value) {
  if (k < 1 || k > static_cast<int>(t.fields.size())) return false;
  if (!loadRecord(t)) return false;
  if (!t.positioned) return true;
  if (!t.recordChanged && !beginChange(t)) return false;
  const FieldDef& f = t.fields[k - 1];
  char* bytes = reinterpret_cast<char*>(t.record.data() + f.offset);
  std::optional<GenCode> refused;
  switch (f.type) {
    case 'C':
      if (value.isString()) {
        size_t n = std::min(value.text.size(), static_cast<size_t>(f.length));
        std::memcpy(bytes, value.text.data(), n);
        std::memset(bytes + n, ' ', f.length - n);
      } else {
        refused = GenCode::kDataTypeError;
      }
      break;
    case 'N':
    case 'F':
      if (value.isNumeric()) {
        if (f.length == 0 || !formatNumber(value.number, f.length, f.decimals, bytes)) {
          std::memset(bytes, '*', f.length);
          refused = GenCode::kDataWidthError;
        }
      } else {
        refused = GenCode::kDataTypeError;
      }
      break;
    case 'L':
      if (value.isLogical())
        bytes[0] = value.logical ? 'T' : 'F';
      else
        refused = GenCode::kDataTypeError;
      break;
    case 'D':
      if (value.isDate() && f.length == 8) {
        int y = 0, m = 0, d = 0;
        if (value.day != 0) calendarDate(value.day, &y, &m, &d);
        if (value.day == 0 || y < 1 || y > 9999) {
          std::memset(bytes, ' ', 8);
        } else {
          int v[] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, m / 10, m % 10, d / 10, d % 10};
          for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>('0' + v[i]);
        }
      } else {
        refused = GenCode::kDataTypeError;
      }
      break;
    default:
      refused = GenCode::kDataTypeError;
      break;
  }
  if (!refused) return true;
  Error e = makeError("DBFNTX", *refused, *refused == GenCode::kDataTypeError ? 1020 : 1021);
  e.operation = f.name;
  e.canDefault = true;
  return raiseError(e) == ErrorOutcome::kUseDefault;
}

bool compactTable(TableFile& t) {
  if (t.readOnly) {
    raiseWriteNotAllowed();
    return false;
  }
  if (t.shared) {
    raiseHard(makeError("DBFNTX", GenCode::kExclusiveRequired, 1023));
    return false;
  }
  if (!writeBack(t)) return false;
  int64_t out = 0;
  for (int64_t in = 1; in <= t.recordCount; ++in) {
    if (!moveToRecord(t, in) || !loadRecord(t)) return false;
    if (t.deletedMark) continue;
    ++out;
    if (out != in) {
      uint64_t at = t.headerLength + static_cast<uint64_t>(t.recordLength) * (out - 1);
      size_t put = 0;
      int code = writeBytes(t, at, t.record.data(), t.recordLength, &put);
      t.uncommitted = true;
      if (code || put != t.recordLength) {
        raiseWriteError(t, code);
        return false;
      }
    }
  }
  if (out != t.recordCount) {
    t.recordCount = out;
    // The buffer holds a record that is gone now; the move below reloads.
    t.bufferValid = false;
    if (!writeHeader(t)) return false;
  }
  return moveToRecord(t, 1);
}

int64_t dayNumber(int year, int month, int day) {
  int64_t a = (14 - month) / 12;
  int64_t y = year + 4800 - a;
  int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void calendarDate(int64_t dayNum, int* year, int* month, int* day) {
  int64_t a = dayNum + 32044;
  int64_t b = (4 * a + 3) / 146097;
  int64_t c = a - 146097 * b / 4;
  int64_t d = (4 * c + 3) / 1461;
  int64_t e = c - 1461 * d / 4;
  int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

}  // namespace cosimat
