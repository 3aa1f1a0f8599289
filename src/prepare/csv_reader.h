// A streaming reader of CSV as spreadsheets, R, pandas and text-mining tools
// write it (RFC 4180): fields separated by one byte, quoted fields that hold
// separators, doubled quotes and line breaks, rows ended by LF, CR LF or CR.
// It reads from a file or from bytes in memory, one row at a time, so that
// memory grows with the row and not with the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"

namespace cosimat {

// One row: the bytes of its cells one after another, cell k from
// ends[k - 1] (0 for the first) to ends[k].
struct CsvRow {
  std::string bytes;
  std::vector<size_t> ends;
  int64_t line = 0;  // the line of the input the row starts on, from 1

  size_t size() const { return ends.size(); }
  std::string_view cell(size_t k) const {
    const size_t from = k == 0 ? 0 : ends[k - 1];
    return std::string_view(bytes).substr(from, ends[k] - from);
  }
};

struct CsvReader {
  bool fromFile = false;  // read from the file, else from memory
  FileHandle file;
  uint64_t fileOffset = 0;  // where the next read of the file starts
  std::string_view memory;
  char separator = ',';
  std::vector<char> buffer;
  size_t chunk = 0;
  size_t at = 0, filled = 0;
  bool exhausted = false;
  int64_t line = 1;
  uint64_t consumed = 0;  // input bytes taken so far, for progress
  bool unclosedQuote = false;  // the input ended inside a quoted field
  int readError = 0;  // the system's code when a read of the file failed (the input ends there)
};

// The file from its start, through the file layer; a failed read ends the
// input. chunk: the bytes read from the file at a time (tests make it small).
CsvReader csvFromFile(FileHandle file, char separator, size_t chunk = size_t{1} << 20);
CsvReader csvFromMemory(std::string_view bytes, char separator);

// Skips a UTF-8 byte order mark at the start; true when there was one.
bool skipByteOrderMark(CsvReader& r);

// Reads the next row that holds anything; false at the end of the input.
// A line that is empty (no byte before its line break) is passed over. A
// quote after a closed quoted field, and a quote inside an unquoted field,
// are taken as ordinary bytes, as spreadsheets read them.
bool readCsvRow(CsvReader& r, CsvRow& row);

// The separator of a header line: the commonest of comma, semicolon and tab
// outside quotes; a comma when there is none of them (one column) or on a tie
// with comma, then semicolon first.
char detectSeparator(std::string_view headerLine);

// The first line of the bytes, up to its unquoted line break.
std::string_view firstCsvLine(std::string_view bytes);

}  // namespace cosimat
