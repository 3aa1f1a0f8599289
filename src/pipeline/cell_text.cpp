#include "pipeline/cell_text.h"

#include <algorithm>
#include <cstring>

#include "numeric/number_text.h"

namespace cosimat {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the text after the blanks starts when the field's bytes hold a
// number the way encodeField writes one; kNotCanonical otherwise.
constexpr size_t kNotCanonical = static_cast<size_t>(-1);

size_t canonicalStart(const FieldDef& f, const char* bytes) {
  if (f.type != 'N') return kNotCanonical;
  const size_t length = f.length;
  size_t i = 0;
  while (i < length && bytes[i] == ' ') ++i;
  const size_t start = i;
  const bool negative = i < length && bytes[i] == '-';
  if (negative) ++i;
  const size_t integerStart = i;
  bool anyNonZero = false;
  for (; i < length && isDigit(bytes[i]); ++i) anyNonZero |= bytes[i] != '0';
  const size_t integerDigits = i - integerStart;
  if (integerDigits == 0 || (integerDigits > 1 && bytes[integerStart] == '0')) return kNotCanonical;
  size_t decimalDigits = 0;
  if (f.decimals > 0) {
    if (i >= length || bytes[i] != '.') return kNotCanonical;
    const size_t decimalStart = ++i;
    for (; i < length && isDigit(bytes[i]); ++i) anyNonZero |= bytes[i] != '0';
    decimalDigits = i - decimalStart;
    if (decimalDigits != f.decimals) return kNotCanonical;
  }
  if (i != length || integerDigits + decimalDigits > 15 || (negative && !anyNonZero))
    return kNotCanonical;
  return start;
}

}  // namespace

bool appendCanonicalNumber(const FieldDef& f, const char* bytes, std::string& line) {
  const size_t start = canonicalStart(f, bytes);
  if (start == kNotCanonical) return false;
  line.append(bytes + start, f.length - start);
  return true;
}

bool allNumberFields(const std::vector<FieldDef>& fields) {
  return std::all_of(fields.begin(), fields.end(),
                     [](const FieldDef& f) { return f.type == 'N' || f.type == 'F'; });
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
    const size_t start = canonicalStart(f, bytes);
    if (start != kNotCanonical) {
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
