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

namespace {

// The row line of the fields, each field's text found by start(k, f, bytes):
// its start as storedNumberStart gives it.
template <class Start>
void appendFields(const std::vector<FieldDef>& fields, const char* record, std::string& line,
                  const Start& start) {
  // Room for every field's bytes and its blank, which a canonical text never
  // passes; a text made by str may, and makes room of its own.
  size_t room = 0;
  for (const FieldDef& f : fields) room += f.length + 1u;
  size_t at = line.size();
  line.resize(at + room);
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldDef& f = fields[k];
    const char* bytes = record + f.offset;
    const size_t from = start(k, f, bytes);
    if (from != kNotStoredNumber) {
      std::memcpy(line.data() + at, bytes + from, f.length - from);
      at += f.length - from;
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

}  // namespace

void appendRowLine(const std::vector<FieldDef>& fields, const char* record, std::string& line) {
  appendFields(fields, record, line, [](size_t, const FieldDef& f, const char* bytes) {
    return storedNumberStart(f, bytes);
  });
}

RowLineFields rowLineFields(const std::vector<FieldDef>& fields, size_t recordLength) {
  RowLineFields row;
  row.fields = fields;
  for (size_t k = 0; k < fields.size(); ++k) {
    const FieldDef& f = fields[k];
    row.room += f.length + 1u;
    const BlankCountShapes shapes = BlankCountShapes::forField(f);
    int layout = -1;
    if (shapes.usable) {
      size_t i = 0;
      while (i < row.layouts.size() && (row.layouts[i].length != shapes.length ||
                                        row.layouts[i].wholeEnd != shapes.wholeEnd))
        ++i;
      if (i == row.layouts.size()) row.layouts.push_back(shapes);
      layout = static_cast<int>(i);
    }
    RowLineFields::Run* run = row.runs.empty() ? nullptr : &row.runs.back();
    if (!run || run->layout != layout || layout < 0 ||
        run->offset + run->count * run->length != f.offset) {
      row.runs.emplace_back();
      run = &row.runs.back();
      run->first = k;
      run->offset = f.offset;
      run->length = f.length;
      run->layout = layout;
    }
    ++run->count;
    if (f.length <= 16 && size_t{f.offset} + f.length + 16 <= recordLength &&
        run->wideCopies + 1 == run->count)
      ++run->wideCopies;
  }
  return row;
}

namespace {

// The text of the field after its first `from` bytes, or the text str
// makes when from is kNotStoredNumber, and a blank, at line[at]; returns
// where the next goes. A wide copy writes 16 bytes where the text has fewer.
size_t appendCell(const FieldDef& f, const char* bytes, size_t from, bool wide,
                  std::string& line, size_t at) {
  if (from != kNotStoredNumber) {
    if (wide) {
      std::memcpy(line.data() + at, bytes + from, 16);
    } else {
      std::memcpy(line.data() + at, bytes + from, f.length - from);
    }
    at += f.length - from;
  } else {
    const std::string text = ltrim(trim(str(numberFieldValue(f, bytes))));
    line.resize(line.size() + text.size());
    std::memcpy(line.data() + at, text.data(), text.size());
    at += text.size();
  }
  line[at] = ' ';
  return at + 1;
}

}  // namespace

// Invariant: the line is appendRowLine's, byte for byte.
// - A field's text starts where storedNumberStart says: its shape for the
//   guessed count of blanks holds just when storedNumberStart gives that
//   count, and otherwise storedNumberStart itself is asked.
// - The guess is what storedNumberStart last gave in the run; it only
//   decides which test runs first.
// - A wide copy takes 16 bytes where the text has fewer; the bytes past the
//   text are written over by what follows, or cut off at the end.
void appendRowLineByWords(const RowLineFields& row, const char* record, std::string& line) {
  size_t at = line.size();
  line.resize(at + row.room + 16);
  for (const RowLineFields::Run& run : row.runs) {
    if (run.layout < 0) {
      for (size_t k = run.first; k < run.first + run.count; ++k) {
        const FieldDef& f = row.fields[k];
        const char* bytes = record + f.offset;
        at = appendCell(f, bytes, storedNumberStart(f, bytes), k - run.first < run.wideCopies,
                        line, at);
      }
      continue;
    }
    const BlankCountShapes& shapes = row.layouts[static_cast<size_t>(run.layout)];
    // Held in locals: every byte stored into the line might otherwise be
    // taken to change them.
    unsigned guess = shapes.wholeEnd - 1;
    BlankCountShapes::Shape shape = shapes.shape(guess);
    const size_t length = run.length, wideCopies = run.wideCopies;
    const char* bytes = record + run.offset;
    char* out = line.data();
    for (size_t i = 0; i < run.count; ++i, bytes += length) {
      size_t from = guess;
      if (!shape.holds(reinterpret_cast<const uint8_t*>(bytes) + length)) {
        from = storedNumberStart(row.fields[run.first + i], bytes);
        if (from != kNotStoredNumber && bytes[from] != '-' && from != guess) {
          guess = static_cast<unsigned>(from);
          shape = shapes.shape(guess);
        }
      }
      if (from != kNotStoredNumber && i < wideCopies) {
        // The common case, written out.
        std::memcpy(out + at, bytes + from, 16);
        at += length - from;
        out[at++] = ' ';
      } else {
        at = appendCell(row.fields[run.first + i], bytes, from, i < wideCopies, line, at);
        out = line.data();
      }
    }
  }
  line.resize(at);
}

}  // namespace cosimat
