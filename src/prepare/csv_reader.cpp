#include "prepare/csv_reader.h"

#include <algorithm>

namespace cosimat {

namespace {

// Up to n bytes of the file from where the last read ended; 0 at its end or
// when the read failed.
size_t readFile(CsvReader& r, char* into, size_t n) {
  size_t got = 0;
  if (const int code = fileSystem().readAt(r.file, r.fileOffset, into, n, &got); code != 0) {
    r.readError = code;
    return 0;
  }
  r.fileOffset += got;
  return got;
}

// Makes sure at least one byte is there to look at; false at the end.
bool more(CsvReader& r) {
  if (r.at < r.filled) return true;
  if (r.exhausted) return false;
  if (!r.fromFile) {
    r.exhausted = true;
    return false;
  }
  const size_t got = readFile(r, r.buffer.data(), r.chunk);
  r.at = 0;
  r.filled = got;
  if (got == 0) r.exhausted = true;
  return got > 0;
}

inline const char* data(const CsvReader& r) {
  return r.fromFile ? r.buffer.data() : r.memory.data();
}

// Takes the byte at hand.
inline char take(CsvReader& r) {
  ++r.consumed;
  return data(r)[r.at++];
}

inline bool peekIs(CsvReader& r, char c) { return more(r) && data(r)[r.at] == c; }

}  // namespace

CsvReader csvFromFile(FileHandle file, char separator, size_t chunk) {
  CsvReader r;
  r.fromFile = true;
  r.file = file;
  r.separator = separator;
  r.chunk = chunk == 0 ? 1 : chunk;
  r.buffer.resize(std::max<size_t>(r.chunk, 3));
  return r;
}

CsvReader csvFromMemory(std::string_view bytes, char separator) {
  CsvReader r;
  r.memory = bytes;
  r.separator = separator;
  r.filled = bytes.size();
  return r;
}

bool skipByteOrderMark(CsvReader& r) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  if (r.consumed != 0) return false;
  // The mark is 3 bytes, which the first chunk of a file may not hold.
  while (r.fromFile && r.filled < 3 && !r.exhausted) {
    const size_t got = readFile(r, r.buffer.data() + r.filled, 3 - r.filled);
    if (got == 0) r.exhausted = true;
    r.filled += got;
  }
  if (r.filled - r.at < 3) return false;
  if (std::string_view(data(r) + r.at, 3) != std::string_view(kMark, 3)) return false;
  r.at += 3;
  r.consumed += 3;
  return true;
}

bool readCsvRow(CsvReader& r, CsvRow& row) {
  for (;;) {
    row.bytes.clear();
    row.ends.clear();
    if (!more(r)) return false;
    row.line = r.line;
    // An empty line holds nothing: pass over it.
    const char first = data(r)[r.at];
    if (first == '\n' || first == '\r') {
      take(r);
      if (first == '\r' && peekIs(r, '\n')) take(r);
      ++r.line;
      continue;
    }
    const char sep = r.separator;
    for (;;) {  // one cell
      if (peekIs(r, '"')) {
        take(r);
        for (;;) {
          if (!more(r)) {
            r.unclosedQuote = true;
            break;
          }
          const char c = take(r);
          if (c == '"') {
            if (peekIs(r, '"')) {
              take(r);
              row.bytes.push_back('"');
              continue;
            }
            break;
          }
          if (c == '\n' || (c == '\r' && !peekIs(r, '\n'))) ++r.line;
          row.bytes.push_back(c);
        }
      }
      // Unquoted bytes, or what follows a closing quote, up to the separator
      // or the end of the line. A chunk at a time where the bytes allow.
      bool endOfRow = true;
      while (more(r)) {
        const char* p = data(r) + r.at;
        const char* end = data(r) + r.filled;
        const char* q = p;
        while (q < end && *q != sep && *q != '\n' && *q != '\r') ++q;
        row.bytes.append(p, static_cast<size_t>(q - p));
        r.consumed += static_cast<uint64_t>(q - p);
        r.at += static_cast<size_t>(q - p);
        if (q == end) continue;
        const char c = take(r);
        if (c == sep) {
          endOfRow = false;
        } else {
          if (c == '\r' && peekIs(r, '\n')) take(r);
          ++r.line;
        }
        break;
      }
      row.ends.push_back(row.bytes.size());
      if (endOfRow) return true;
    }
  }
}

std::string_view firstCsvLine(std::string_view bytes) {
  bool quoted = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '\n' || c == '\r')) return bytes.substr(0, i);
  }
  return bytes;
}

char detectSeparator(std::string_view headerLine) {
  size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : headerLine) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ',') ++commas;
    if (c == ';') ++semicolons;
    if (c == '\t') ++tabs;
  }
  if (commas >= semicolons && commas >= tabs) return ',';
  return semicolons >= tabs ? ';' : '\t';
}

}  // namespace cosimat
