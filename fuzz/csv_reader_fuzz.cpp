// The CSV reader on arbitrary bytes, with the separator the first byte picks:
// it never reads past the input, every row it gives is whole, and the rows
// written back with full quoting read as the same rows, from memory and from
// a file read in small chunks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "prepare/csv_reader.h"

using namespace cosimat;

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows rowsOf(CsvReader& r) {
  Rows rows;
  CsvRow row;
  while (readCsvRow(r, row)) {
    if (row.size() == 0 || row.ends.back() != row.bytes.size()) std::abort();
    std::vector<std::string> cells;
    for (size_t k = 0; k < row.size(); ++k) cells.emplace_back(row.cell(k));
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string quotedAll(const Rows& rows, char sep) {
  std::string out;
  for (const auto& row : rows) {
    for (size_t k = 0; k < row.size(); ++k) {
      if (k) out += sep;
      out += '"';
      for (char c : row[k]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char kSeparators[] = {',', ';', '\t'};
  const char sep = kSeparators[data[0] % 3];
  // An exact-size copy, so that the sanitizers see any read past the end.
  std::unique_ptr<char[]> bytes(new char[size - 1 ? size - 1 : 1]);
  std::memcpy(bytes.get(), data + 1, size - 1);
  const std::string_view input(bytes.get(), size - 1);

  CsvReader memory = csvFromMemory(input, sep);
  skipByteOrderMark(memory);
  const Rows rows = rowsOf(memory);
  if (memory.consumed > input.size()) std::abort();

  const std::string again = quotedAll(rows, sep);
  CsvReader reread = csvFromMemory(again, sep);
  if (rowsOf(reread) != rows || reread.unclosedQuote) std::abort();

  // The same bytes from a file, 1 to 4 bytes at a time.
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("csv_reader_fuzz-" + std::to_string(std::random_device()()) + ".csv"))
          .string();
  FileHandle f;
  size_t put = 0;
  if (fileSystem().create(path, &f) == 0 &&
      fileSystem().writeAt(f, 0, input.data(), input.size(), &put) == 0 && put == input.size()) {
    CsvReader file = csvFromFile(f, sep, 1 + data[0] % 4);
    skipByteOrderMark(file);
    if (rowsOf(file) != rows || file.unclosedQuote != memory.unclosedQuote) std::abort();
  }
  if (f.valid()) fileSystem().close(f);
  fileSystem().remove(path);
  return 0;
}
