// One open DBF table: its header, field list, current-record buffer and the
// write-back state that decides when records, the header and the end-of-file
// byte reach the file. Failures are raised through the error frame; the
// operations return false when the failed step was given up.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/file_system.h"
#include "base/value.h"
#include "numeric/number_text.h"
#include "table/read_cache.h"

namespace cosimat {

// One entry of a structure description handed to table creation. Each member
// is a Value so that entries read from a structure table can be checked.
struct FieldSpec {
  Value name;      // text
  Value type;      // text; only its first character counts
  Value length;    // number
  Value decimals;  // number
};

FieldSpec fieldSpec(std::string name, std::string type, int64_t length, int64_t decimals);

// One field of an open table.
struct FieldDef {
  std::string name;  // upper case, at most 63 bytes (10 for a field read from a file)
  char type = 'C';
  uint16_t length = 0;
  uint16_t decimals = 0;  // N and F only
  uint16_t offset = 0;    // position in the record; the first field is at 1
};

struct TableFile {
  FileHandle file;
  std::string fileName;  // as opened or created, extension included
  bool shared = false;
  bool readOnly = false;
  std::array<uint8_t, 32> header{};
  uint32_t headerLength = 0;
  uint32_t recordLength = 0;
  std::vector<FieldDef> fields;
  std::vector<uint8_t> record;  // the current record, recordLength bytes
  std::vector<uint8_t> blank;   // the blank record of this layout
  int64_t recordCount = 0;
  int64_t currentRecord = 1;
  bool atEof = true;
  bool atBof = true;
  bool positioned = false;
  bool bufferValid = true;
  bool recordChanged = false;
  bool appended = false;
  bool deletedMark = false;
  bool headerDue = false;
  bool uncommitted = false;
  bool open = false;
  uint64_t serial = 0;  // tells one open table from a later one at the same address
  std::unordered_map<std::string, int> fieldByName;  // upper-case name -> first index (0-based)
  // Every field is the one a lookup by its reported name (cut to 10 bytes)
  // finds, so taking fields by number reads what taking them by name would.
  bool ownFieldNames = false;
  // Records blankFrom to blankTo - 1 hold the blank record in the file, as
  // this open table wrote them when it appended them, and nothing has been
  // written over them since: loading one of them reads nothing. Empty when
  // blankFrom >= blankTo.
  int64_t blankFrom = 0, blankTo = 0;
  // Records unwrittenFrom to unwrittenTo - 1 were appended blank and deferred
  // (appendBlankRecords) and are not in the file yet, which ends before them:
  // they go to the file when a write reaches past one of them (a record after
  // it, the end-of-file byte of the header's write), so that records filled
  // in their order are written once. Loading one reads nothing. Empty when
  // unwrittenFrom >= unwrittenTo.
  int64_t unwrittenFrom = 0, unwrittenTo = 0;
  // Records behindFirst to behindFirst + behindCount - 1, changed in place
  // or appended, and written back, but not yet in the file: their bytes wait
  // in `behind` and go with one write when a record that does not follow
  // them is written back, before any other write of the table, a read of
  // their bytes, a cut or a commit. Records changed or appended in their
  // order, or one record changed again and again, so cost one write a batch;
  // a write that fails is met there. Appended records that wait lie past the
  // end of the file, which grows when they go. An exclusive table only.
  std::vector<uint8_t> behind;
  int64_t behindFirst = 0, behindCount = 0;
  ReadCache cache;
};

// The file name for a table name: ".dbf" is added when the name has no
// extension and the defaultExtensions setting is on.
std::string tableFileName(std::string_view name);

// The name as field names are compared: surrounding blanks dropped, a to z
// upper-cased.
std::string normalizedFieldName(std::string_view name);

// Creates the file (emptying an existing one) and leaves it open for
// exclusive read-write use, with no records. `operation` names the table
// operation in progress for the argument error. False: nothing is open.
bool createTableFile(TableFile& t, std::string_view name, const std::vector<FieldSpec>& specs,
                     std::string_view operation = "CREATE");

// Opens and checks an existing table, positioned on record 1. Not shared:
// no other open of the file, or, read-only, no other open that writes it.
// False: nothing is open.
bool openTableFile(TableFile& t, std::string_view name, bool shared, bool readOnly);

// Writes back what is pending and closes the file. The file is closed even
// when a write fails or the run ends meanwhile.
bool closeTableFile(TableFile& t);

// Writes back the pending record and the due header, then commits the file.
bool flushTable(TableFile& t);

// Makes record n current, or the phantom record for n < 1 or n > recordCount.
// Reads nothing; a changed current record is written back first.
bool moveToRecord(TableFile& t, int64_t n);

// Reads the current record into the buffer unless it is already there.
bool loadRecord(TableFile& t);

// Reads `count` records from record `first` on (all of them between 1 and
// recordCount) into out, record after record, as loadRecord would read each,
// but raises nothing and leaves the table where it is: for a caller that goes
// over the records afterwards and must meet a failed read only when it gets
// there. Returns how many came whole; fewer than count when a read failed, and
// loadRecord of the next one then meets the failure itself. A changed current
// record comes from the buffer, since the file does not hold it yet.
int64_t peekRecords(TableFile& t, int64_t first, int64_t count, uint8_t* out);

// loadRecord of the current record, whose bytes the caller has from a
// peekRecords made since the table was last written: the buffer takes them
// without a read. Requires: bytes holds recordLength bytes.
bool loadPeekedRecord(TableFile& t, const uint8_t* bytes);

// Before the first change of the current record.
bool beginChange(TableFile& t);

// Writes the current record when it has changed.
bool writeBack(TableFile& t);

// Writes the header with today's date and, for an exclusive table, the
// end-of-file byte after the last record, and cuts the file after it.
bool writeHeader(TableFile& t);

// Invariant: what parseNumber gives for the text. Blanks and then at most 18
// digits are read here, with no sign, point or overflow to look for: the
// commonest text of the fields the cosine rows read.
ParsedNumber parseFieldText(const char* text, size_t length);

// The value of an N field whose text starts at bytes, as decodeField reads it.
Numeric numericFieldValue(const FieldDef& f, const char* bytes);

// The value of an N or F field whose text starts at bytes, as decodeField
// reads it.
Numeric numberFieldValue(const FieldDef& f, const char* bytes);

// Where the text after the blanks starts when the bytes of N field f hold a
// number the way encodeField writes one (blanks, an optional minus, digits
// with no leading zero but a lone 0, a point and exactly the field's decimals
// when it has any, 15 digits at most, no negative zero); kNotStoredNumber
// otherwise. Such a text survives its reading and the rounding to its own
// decimals: stored again, its value gives the same bytes.
constexpr size_t kNotStoredNumber = static_cast<size_t>(-1);
size_t storedNumberStart(const FieldDef& f, const char* bytes);

// Field numbers are 1-based. On a failed read the result is a Value of kind none.
Value decodeField(TableFile& t, int k);

// Stores the value into the record buffer; it reaches the file at write-back.
// True when the store counts as done.
bool encodeField(TableFile& t, int k, const Value& value);

// Stores field k's bytes as already formatted elsewhere (formatNumber of a
// value that fits, say): what encodeField does with the value once its text is
// made, so that the text can be made away from the table. Inline for the
// record being changed already, where nothing but the copy is left to do.
bool storeFieldTextSlow(TableFile& t, int k, const char* text);
inline bool storeFieldText(TableFile& t, int k, const char* text) {
  if (t.bufferValid && t.positioned && t.recordChanged && k >= 1 &&
      k <= static_cast<int>(t.fields.size())) {
    const FieldDef& f = t.fields[static_cast<size_t>(k - 1)];
    std::memcpy(t.record.data() + f.offset, text, f.length);
    return true;
  }
  return storeFieldTextSlow(t, k, text);
}

// storeFieldText of the fields first to last in turn, each taken from its own
// place in `row`, bytes laid out as a record of the table: one copy once the
// record is being changed. True when every store counts as done.
// Requires: 1 <= first <= last <= the number of fields.
bool storeFieldsText(TableFile& t, int first, int last, const char* row);

// Appends a blank record and makes it current; the header becomes due.
bool appendBlankRecord(TableFile& t);

// Appends a record whose bytes are the source's current record, deletion mark
// included: appendBlankRecord followed by a copy of the record, without
// filling the buffer twice. Requires: both tables have the same record length.
bool appendRecordCopy(TableFile& target, TableFile& source);

// Marks the current record deleted; at the phantom record nothing happens.
bool markDeleted(TableFile& t);

// Removes the records marked deleted; positions on record 1.
bool compactTable(TableFile& t);

// 0-based index of the first field of that name, or -1.
int findField(const TableFile& t, std::string_view name);

}  // namespace cosimat
