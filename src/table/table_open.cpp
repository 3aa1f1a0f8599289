// Creating and opening a table file: the structure description or the
// descriptors read become the field list, then the name index and the blank
// record are built.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "table/byte_order.h"
#include "table/dbf_format.h"
#include "table/table_file.h"
#include "table/table_file_steps.h"

namespace cosimat {

namespace {

uint64_t g_nextSerial = 1;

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

// Closes the handle when a creation or open is left early, by a failure or
// by the end of the run. A creation left early also deletes the file it made,
// which is not yet a table (no header, or descriptors cut short): a folder
// never holds a half-made table.
struct OpenGuard {
  TableFile& t;
  bool created = false;
  bool keep = false;
  ~OpenGuard() {
    if (keep) return;
    discard(t);
    if (created) fileSystem().remove(t.fileName);
  }
};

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

// The fields a structure description gives, with their offsets; *running
// ends one past the last field's bytes. False: the description is refused
// (an argument error has been raised for an entry that is not a field).
bool normaliseStructure(const std::vector<FieldSpec>& specs, std::string_view operation,
                        std::vector<FieldDef>* out, uint64_t* running) {
  std::vector<FieldDef>& fields = *out;
  fields.reserve(specs.size());
  *running = 1;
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
    f.offset = static_cast<uint16_t>(*running);
    *running += f.length;
    if (*running > dbf::kMaxRecordLength) return false;
    fields.push_back(std::move(f));
  }
  return true;
}

// The descriptors of the fields, the terminator, a 0 byte and the end-of-file
// byte of a table without records.
std::vector<uint8_t> descriptorBlock(const std::vector<FieldDef>& fields) {
  std::vector<uint8_t> block(dbf::kDescriptorSize * fields.size() + 3, 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    uint8_t* d = block.data() + dbf::kDescriptorSize * i;
    std::memcpy(d, f.name.data(), std::min(f.name.size(), dbf::kNameSize));
    d[dbf::kTypeAt] = static_cast<uint8_t>(f.type);
    d[dbf::kLengthAt] = static_cast<uint8_t>(f.length & 0xFF);
    d[dbf::kDecimalsAt] =
        static_cast<uint8_t>(f.type == 'C' ? (f.length >> 8) : (f.decimals & 0xFF));
  }
  size_t tail = dbf::kDescriptorSize * fields.size();
  block[tail] = dbf::kTerminator;
  block[tail + 1] = 0x00;
  block[tail + 2] = dbf::kEndOfFile;
  return block;
}

// Reads the 32 header bytes and checks the version byte, raising as long as
// the handler retries.
bool readHeaderBytes(TableFile& t, const std::string& fileName) {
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
  return true;
}

// Reads the descriptor area the header length announces, raising as long as
// the handler retries.
bool readDescriptorBytes(TableFile& t, const std::string& fileName, size_t slots,
                         std::vector<uint8_t>* out) {
  std::vector<uint8_t>& block = *out;
  block.resize(slots * dbf::kDescriptorSize);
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
  return true;
}

// The fields of the descriptors up to the terminator, with their offsets;
// *running ends one past the last field's bytes. False: the corruption
// error has been raised.
bool parseDescriptors(TableFile& t, const std::string& fileName, const std::vector<uint8_t>& block,
                      size_t slots, uint64_t* running) {
  size_t count = slots;
  for (size_t i = 0; i < slots; ++i) {
    if (block[i * dbf::kDescriptorSize] == dbf::kTerminator) {
      count = i;
      break;
    }
  }
  *running = 1;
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
    f.offset = static_cast<uint16_t>(*running);
    *running += f.length;
    if (*running > dbf::kMaxRecordLength) return corrupt();
    t.fields.push_back(std::move(f));
  }
  return true;
}

}  // namespace

bool createTableFile(TableFile& t, std::string_view name, const std::vector<FieldSpec>& specs,
                     std::string_view operation) {
  t = TableFile{};
  std::vector<FieldDef> fields;
  uint64_t running = 0;
  if (!normaliseStructure(specs, operation, &fields, &running)) return false;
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
  OpenGuard guard{t, true};

  std::vector<uint8_t> block = descriptorBlock(t.fields);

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
  // Read-only and not shared: others may read, none may write.
  FileShare share = shared     ? FileShare::kShared
                    : readOnly ? FileShare::kReaders
                               : FileShare::kExclusive;
  for (;;) {
    int code = fileSystem().open(fileName, share, readOnly, &handle);
    if (code == 0) break;
    // Only another program's hold (32) fails silently; a refused access or
    // any other cause is shown with its own code.
    openError.osCode = code;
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

  if (!readHeaderBytes(t, fileName)) return false;
  uint32_t h = dbf::get16(t.header.data() + dbf::kHeaderLengthAt);
  size_t slots = h > dbf::kHeaderSize ? (h - dbf::kHeaderSize) / dbf::kDescriptorSize : 0;
  std::vector<uint8_t> block;
  if (!readDescriptorBytes(t, fileName, slots, &block)) return false;
  uint64_t running = 0;
  if (!parseDescriptors(t, fileName, block, slots, &running)) return false;
  t.headerLength = h;
  t.recordLength = static_cast<uint32_t>(running);
  if (!completeOpen(t)) return false;
  guard.keep = true;
  moveToRecord(t, 1);
  return true;
}

}  // namespace cosimat
