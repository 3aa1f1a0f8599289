// Writes DBF tables for tests byte by byte, without the table store, so that
// the store and the pipeline are checked against files they did not make
// themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace cosimat::test {

struct DbfField {
  std::string name;
  char type;   // 'C', 'N', 'F', 'L', 'D', or any byte for a damaged file
  int length;  // C fields longer than 255 keep the high byte in the decimals byte
  int decimals = 0;
};

// The bytes of a table file: header (dated 1999-12-31), descriptors,
// terminator and the records exactly as given, deletion mark first.
// claimedCount: the record count the header states; -1 for the true one.
inline std::string handDbf(const std::vector<DbfField>& fields,
                           const std::vector<std::string>& records, bool endByte = true,
                           uint8_t version = 0x03, int64_t claimedCount = -1) {
  std::string b(32, '\0');
  b[0] = static_cast<char>(version);
  b[1] = 99;
  b[2] = 12;
  b[3] = 31;
  uint32_t count = claimedCount < 0 ? static_cast<uint32_t>(records.size())
                                    : static_cast<uint32_t>(claimedCount);
  const size_t headerLength = 32 * fields.size() + 34;
  size_t recordLength = 1;
  for (const DbfField& f : fields) recordLength += static_cast<size_t>(f.length);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(count >> (8 * i));
  b[8] = static_cast<char>(headerLength & 0xFF);
  b[9] = static_cast<char>(headerLength >> 8);
  b[10] = static_cast<char>(recordLength & 0xFF);
  b[11] = static_cast<char>(recordLength >> 8);
  for (const DbfField& f : fields) {
    std::string d(32, '\0');
    std::copy_n(f.name.begin(), std::min<size_t>(f.name.size(), 10), d.begin());
    d[11] = f.type;
    d[16] = static_cast<char>(f.length & 0xFF);
    d[17] = static_cast<char>(f.type == 'C' ? f.length >> 8 : f.decimals);
    b += d;
  }
  b += '\x0D';
  b += '\0';
  for (const std::string& rec : records) b += rec;
  if (endByte) b += '\x1A';
  return b;
}

struct DbfRecord {
  std::vector<std::string> texts;  // each exactly as stored, padded by the writer
  bool deleted = false;
};

// Records given as field texts: right-aligned in N and F fields and
// left-aligned otherwise, cut to the field's length.
inline std::string dbfBytes(const std::vector<DbfField>& fields,
                            const std::vector<DbfRecord>& records, uint8_t version = 0x03) {
  std::vector<std::string> raw;
  raw.reserve(records.size());
  for (const DbfRecord& r : records) {
    std::string out(1, r.deleted ? '*' : ' ');
    for (size_t i = 0; i < fields.size(); ++i) {
      const DbfField& f = fields[i];
      std::string text = i < r.texts.size() ? r.texts[i] : "";
      if (text.size() > static_cast<size_t>(f.length)) text.resize(static_cast<size_t>(f.length));
      std::string pad(static_cast<size_t>(f.length) - text.size(), ' ');
      out += (f.type == 'N' || f.type == 'F') ? pad + text : text + pad;
    }
    raw.push_back(std::move(out));
  }
  return handDbf(fields, raw, true, version);
}

inline void writeDbf(const std::string& path, const std::vector<DbfField>& fields,
                     const std::vector<DbfRecord>& records) {
  std::ofstream(path, std::ios::binary) << dbfBytes(fields, records);
}

}  // namespace cosimat::test
