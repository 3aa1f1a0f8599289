/*
 * Keeps a table's header, end-of-file byte and file length in step with its records, and brings
 * pending changes to the file when it is flushed or closed. flushTable writes the changed record,
 * then the due header, then the records still waiting behind, and commits last. closeTableFile
 * runs the same steps and releases the file whatever their outcome; if they fail with a header due
 * or a record appended, the header is rebuilt from the file's size. The error raisers and name
 * helpers here serve those steps and the field lookup.
 */
#include "table/table_file.h"

#include <cstring>

#include "base/clock.h"
#include "base/error.h"
#include "base/settings.h"
#include "numeric/numeric.h"
#include "table/byte_order.h"
#include "table/dbf_format.h"
#include "table/table_file_steps.h"

namespace cosimat {

namespace {

// Every header written gets the plain version, keeps only the index flag
// and carries today's date.
void stampVersionAndDate(TableFile& t) {
  // Only the header in memory changes here; the callers write it. The year is kept in one byte as
  // years since 1900, so 2024 becomes 124.
  uint8_t* h = t.header.data();
  h[dbf::kVersionAt] = dbf::kPlainVersion;
  h[dbf::kTableFlagsAt] = (h[dbf::kTableFlagsAt] & dbf::kTableFlagIndex) ? 1 : 0;
  LocalTime now = localNow();
  h[dbf::kYearAt] = static_cast<uint8_t>(now.year - 1900);
  h[dbf::kMonthAt] = static_cast<uint8_t>(now.month);
  h[dbf::kDayAt] = static_cast<uint8_t>(now.day);
}

void putCountAndLengths(TableFile& t, int64_t count) {
  uint8_t* h = t.header.data();
  dbf::put32(h + dbf::kRecordCountAt, static_cast<uint64_t>(count));
  dbf::put16(h + dbf::kHeaderLengthAt, t.headerLength);
  dbf::put16(h + dbf::kRecordLengthAt, t.recordLength);
}

// After a close that could not write back what was pending (a full disk, a
// failing device), the header still claims the count of an earlier write.
// The file then gets the header of the records it holds whole: a partial
// record is cut, the end-of-file byte follows the last whole one. Nothing is
// raised; what could not be written is lost either way.
void settleHeaderAfterFailedClose(TableFile& t) {
  // A shared file may hold records appended by other opens, so it is not cut. A record length of 0
  // would make countFromSize divide by zero.
  if (!t.file.valid() || t.readOnly || t.shared || t.recordLength == 0) return;
  FileSystem& fs = fileSystem();
  uint64_t size = 0;
  if (fs.size(t.file, &size) != 0 || size < t.headerLength) return;
  // With a header of 98 bytes and records of 20, a size of 165 gives (165 - 98) / 20 = 3 records
  // and an end of 158; the 7 bytes of a partial record are cut.
  int64_t count = countFromSize(t, size);
  uint64_t end = t.headerLength + static_cast<uint64_t>(t.recordLength) * count;
  // If the cut fails, the header is left as it is, since the file would not match the new count.
  if (fs.truncate(t.file, end) != 0) return;
  size_t put = 0;
  const uint8_t eof = dbf::kEndOfFile;
  fs.writeAt(t.file, end, &eof, 1, &put);
  stampVersionAndDate(t);
  putCountAndLengths(t, count);
  fs.writeAt(t.file, 0, t.header.data(), dbf::kHeaderSize, &put);
  fs.commit(t.file);
}

}  // namespace

void raiseHard(Error e) { raiseError(e); }

// osCode is 0 when the system reported no error but wrote fewer bytes than asked.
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

// Counts whole records only. The end-of-file byte is lost in the division when records are longer
// than one byte: 98 + 3 * 20 + 1 = 159 still gives 3. The first test keeps the unsigned
// subtraction from wrapping. Requires: a record length above 0.
int64_t countFromSize(const TableFile& t, uint64_t size) {
  if (size <= t.headerLength) return 0;
  return static_cast<int64_t>((size - t.headerLength) / t.recordLength);
}

// The handle is reset after the close, so a second call closes nothing.
void discard(TableFile& t) {
  if (t.file.valid()) fileSystem().close(t.file);
  t.file = FileHandle{};
  t.open = false;
}

FieldSpec fieldSpec(std::string name, std::string type, int64_t length, int64_t decimals) {
  return FieldSpec{stringValue(std::move(name)), stringValue(std::move(type)),
                   numericValue(makeInteger(length, 10)), numericValue(makeInteger(decimals, 10))};
}

std::string tableFileName(std::string_view name) {
  std::string result(name);
  if (!settings().defaultExtensions) return result;
  // Only the part after the last separator counts, so the dot of a directory such as
  // "old.data\cust" is not taken for an extension.
  size_t start = name.find_last_of("\\/:");
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view last = name.substr(start);
  // The search starts at the second character: ".cust" gets ".dbf" added, while "cust." counts as
  // having an extension and stays as it is.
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

// The map's keys are upper case, so the name is normalized before the lookup; of fields with equal
// names the first is found.
int findField(const TableFile& t, std::string_view name) {
  auto it = t.fieldByName.find(normalizedFieldName(name));
  return it == t.fieldByName.end() ? -1 : it->second;
}

bool writeHeader(TableFile& t) {
  if (t.readOnly) {
    raiseWriteNotAllowed();
    return false;
  }
  stampVersionAndDate(t);
  size_t put = 0;
  if (!t.shared) {
    // Three records of 20 bytes after a header of 98 end at 158: the end-of-file byte goes there
    // and the file is cut to 159 bytes.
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
    // Other opens may have appended to a shared table, so the count comes from the file's size; if
    // the size cannot be read, the count known so far is written.
    uint64_t size = 0;
    if (fileSystem().size(t.file, &size) == 0) t.recordCount = countFromSize(t, size);
  }
  putCountAndLengths(t, t.recordCount);
  int code = writeBytes(t, 0, t.header.data(), dbf::kHeaderSize, &put);
  // Set before the result is checked, since a failed write may still have put some bytes in the
  // file.
  t.uncommitted = true;
  if (code || put != dbf::kHeaderSize) {
    raiseWriteError(t, code);
    return false;
  }
  // Cleared only after a complete write, so that a failed header stays due and the next flush
  // tries it again.
  t.headerDue = false;
  return true;
}

bool flushTable(TableFile& t) {
  if (!writeBack(t)) return false;
  if (t.headerDue && !writeHeader(t)) return false;
  // Records can still wait here when no header was due; they must be in the file before the
  // commit.
  if (!writeBehind(t)) return false;
  if (t.uncommitted) {
    // On failure uncommitted stays set, so a later flush commits again.
    if (int code = fileSystem().commit(t.file)) {
      // Data that did not reach the disk is a failed write, not a success.
      raiseWriteError(t, code);
      return false;
    }
    t.uncommitted = false;
  }
  return true;
}

bool closeTableFile(TableFile& t) {
  if (!t.open) return true;
  // Its destructor runs on a normal return, a failed step and an exception alike, so the file is
  // released on each of them.
  struct Closer {
    TableFile& t;
    bool closed = false;
    ~Closer() {
      // Must come before discard, because it needs the open handle and the lengths. With nothing
      // appended and no header due, the header's count still holds.
      if (!closed && (t.headerDue || t.appended)) settleHeaderAfterFailedClose(t);
      discard(t);
      t.fields.clear();
      t.fieldByName.clear();
      t.ownFieldNames = false;
      t.record.clear();
      t.blank.clear();
      t.cache = ReadCache{};
      t.blankFrom = t.blankTo = 0;
      t.unwrittenFrom = t.unwrittenTo = 0;
      t.behind.clear();
      t.behindCount = 0;
      t.recordChanged = false;
      t.appended = false;
      t.headerDue = false;
    }
  } closer{t};
  bool ok = writeBack(t);
  if (ok && t.headerDue) ok = writeHeader(t);
  if (ok) ok = flushTable(t);
  // Stays false when a step above throws, so the destructor treats the unwind as a failed close.
  closer.closed = ok;
  return ok;
}

}  // namespace cosimat
