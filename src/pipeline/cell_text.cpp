#include "pipeline/cell_text.h"

#include <algorithm>
#include <cstring>

#include "numeric/number_text.h"
#include "table/number_field_words.h"

namespace cosimat {

bool appendCanonicalNumber(const FieldDef& f, const char* bytes, std::string& line) {
  const size_t start = storedNumberStart(f, bytes);
  if (start == kNotStoredNumber) return false;
  line.append(bytes + start, f.length - start);
  return true;
}

bool allNumberFields(const std::vector<FieldDef>& fields) {
  return std::all_of(fields.begin(), fields.end(), isNumberField);
}

void appendRowLine(const std::vector<FieldDef>& fields, const char* record, std::string& line) {
  // Room for every field's bytes and its blank, which a canonical text never
  // passes; a text made by str may, and makes room of its own.
  size_t room = 0;
  for (const FieldDef& f : fields) room += f.length + 1u;
  size_t at = line.size();
  line.resize(at + room);
  for (const FieldDef& f : fields) {
    const char* bytes = record + f.offset;
    const size_t start = storedNumberStart(f, bytes);
    if (start != kNotStoredNumber) {
      std::memcpy(line.data() + at, bytes + start, f.length - start);
      at += f.length - start;
    } else {
      const std::string text = ltrim(trim(str(numberFieldValue(f, bytes))));
      line.resize(line.size() + text.size());
      std::memcpy(line.data() + at, text.data(), text.size());
      at += text.size();
    }
    line[at++] = ' ';
  }
  line.resize(at);
}

}  // namespace cosimat
