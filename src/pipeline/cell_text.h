// The text an exported cell of coocc.dbf or cosine.dbf shows, taken from the
// field's bytes instead of decoding the value and formatting it again.
#pragma once

#include <string>
#include <vector>

#include "table/number_field_words.h"
#include "table/table_file.h"

namespace cosimat {

// When the bytes of the N field hold a number the way encodeField writes one
// (blanks, an optional minus, digits with no leading zero but a lone 0, a
// point and exactly the field's decimals when it has any, 15 digits at most,
// no negative zero), appends the text after the blanks to line and returns
// true: str of the value the field reads as, trimmed, is that text, since
// such a text survives the reading and the rounding to its own decimals.
// Otherwise returns false and leaves line as it is.
bool appendCanonicalNumber(const FieldDef& f, const char* bytes, std::string& line);

// Whether every field is a number field (isNumberField), the fields whose
// text appendRowLine makes.
bool allNumberFields(const std::vector<FieldDef>& fields);

// The row line of an export for a record of such fields, from its bytes
// alone: for each field the text of str of the value it reads as, trimmed,
// and a blank, appended to line.
void appendRowLine(const std::vector<FieldDef>& fields, const char* record, std::string& line);

// The fields of a table of number fields made ready for appendRowLineByWords,
// once for the records of a phase: in runs of fields side by side with one
// layout, which one test serves.
struct RowLineFields {
  struct Run {
    size_t first = 0, count = 0;  // its fields, by index
    size_t offset = 0;            // where its first field starts in the record
    size_t length = 0;            // each field's
    int layout = -1;              // its shapes in layouts, or -1: none
    // Its first fields whose texts, at most 16 bytes, lie with the 16 bytes
    // from their start on inside the record.
    size_t wideCopies = 0;
  };
  std::vector<FieldDef> fields;
  std::vector<Run> runs;
  std::vector<BlankCountShapes> layouts;
  size_t room = 0;  // every field's bytes and its blank
};

// Requires: recordLength is the length of the records the lines are made of.
RowLineFields rowLineFields(const std::vector<FieldDef>& fields, size_t recordLength);

// appendRowLine, the text of each field that has shapes tested first
// against the count of blanks the field before in its run had: the same
// bytes for every record.
void appendRowLineByWords(const RowLineFields& row, const char* record, std::string& line);

}  // namespace cosimat
