// Reads DBF tables in tests the plain way (header, descriptors, fixed-length
// records), to check what the system wrote without going through its store.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dbf_writer.h"

namespace cosimat::test {

// headerCount is what the header states and records is what the bytes hold; a test can compare the
// two.
struct DbfTable {
  bool ok = false;
  std::string bytes;
  uint32_t headerCount = 0;
  size_t headerLength = 0;
  size_t recordLength = 0;
  std::vector<DbfField> fields;
  std::vector<DbfRecord> records;  // texts exactly as stored (padding kept)
};

// A file that cannot be opened gives an empty string, which readDbf reports as not ok.
inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline DbfTable readDbf(const std::string& path) {
  DbfTable t;
  t.bytes = fileBytes(path);
  const std::string& b = t.bytes;
  if (b.size() < 32) return t;
  // Unsigned, so that bytes above 127 are not sign-extended when combined.
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  t.headerCount = u8(4) | u8(5) << 8 | u8(6) << 16 | static_cast<uint32_t>(u8(7)) << 24;
  t.headerLength = u8(8) | u8(9) << 8;
  t.recordLength = u8(10) | u8(11) << 8;
  for (size_t at = 32; at + 32 <= t.headerLength && at < b.size() && b[at] != '\x0d'; at += 32) {
    DbfField f;
    // The name ends at its first zero byte.
    f.name = std::string(b.data() + at, 11).c_str();
    f.type = b[at + 11];
    // A C field keeps its length's high byte where others keep decimals: 44 and 1 give 300.
    f.length = f.type == 'C' ? u8(at + 16) | u8(at + 17) << 8 : u8(at + 16);
    f.decimals = f.type == 'C' ? 0 : u8(at + 17);
    t.fields.push_back(f);
  }
  // Goes by the bytes present, not headerCount; a shorter remainder, such as the end byte after
  // longer records, is left out.
  for (size_t at = t.headerLength; t.recordLength > 0 && at + t.recordLength <= b.size();
       at += t.recordLength) {
    DbfRecord r;
    r.deleted = b[at] == '*';
    size_t offset = at + 1;
    for (const DbfField& f : t.fields) {
      r.texts.push_back(b.substr(offset, static_cast<size_t>(f.length)));
      offset += static_cast<size_t>(f.length);
    }
    t.records.push_back(r);
  }
  t.ok = true;
  return t;
}

}  // namespace cosimat::test
