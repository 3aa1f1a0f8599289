// Writes small DBF input tables for tests, byte by byte, without the table
// store, so that the store and the pipeline are checked against files they did
// not make themselves.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace cosimat::testing {

struct DbfField {
  std::string name;
  char type;  // 'C', 'N', 'F', 'L', 'D'
  int length;
  int decimals = 0;
};

struct DbfRecord {
  std::vector<std::string> texts;  // each exactly as stored, padded by the writer
  bool deleted = false;
};

// Texts are right-aligned in N and F fields and left-aligned otherwise.
inline std::string dbfBytes(const std::vector<DbfField>& fields,
                            const std::vector<DbfRecord>& records, uint8_t version = 0x03) {
  const size_t headerLength = 32 * fields.size() + 34;
  size_t recordLength = 1;
  for (const DbfField& f : fields) recordLength += static_cast<size_t>(f.length);
  std::string out(32, '\0');
  out[0] = static_cast<char>(version);
  out[1] = static_cast<char>(126);  // 2026
  out[2] = 12;
  out[3] = 20;
  uint32_t count = static_cast<uint32_t>(records.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(count >> (8 * i));
  out[8] = static_cast<char>(headerLength & 0xFF);
  out[9] = static_cast<char>(headerLength >> 8);
  out[10] = static_cast<char>(recordLength & 0xFF);
  out[11] = static_cast<char>(recordLength >> 8);
  for (const DbfField& f : fields) {
    std::string d(32, '\0');
    for (size_t i = 0; i < f.name.size() && i < 10; ++i) d[i] = f.name[i];
    d[11] = f.type;
    d[16] = static_cast<char>(f.length & 0xFF);
    d[17] = static_cast<char>(f.type == 'C' ? f.length >> 8 : f.decimals);
    out += d;
  }
  out += '\x0d';
  out += '\0';
  for (const DbfRecord& r : records) {
    out += r.deleted ? '*' : ' ';
    for (size_t i = 0; i < fields.size(); ++i) {
      const DbfField& f = fields[i];
      std::string text = i < r.texts.size() ? r.texts[i] : "";
      if (text.size() > static_cast<size_t>(f.length)) text.resize(static_cast<size_t>(f.length));
      std::string pad(static_cast<size_t>(f.length) - text.size(), ' ');
      out += (f.type == 'N' || f.type == 'F') ? pad + text : text + pad;
    }
  }
  out += '\x1a';
  return out;
}

inline void writeDbf(const std::string& path, const std::vector<DbfField>& fields,
                     const std::vector<DbfRecord>& records) {
  std::ofstream(path, std::ios::binary) << dbfBytes(fields, records);
}

}  // namespace cosimat::testing
