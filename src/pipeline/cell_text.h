// The text an exported cell of coocc.dbf or cosine.dbf shows, taken from the
// field's bytes instead of decoding the value and formatting it again.
#pragma once

#include <string>
#include <vector>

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

}  // namespace cosimat
