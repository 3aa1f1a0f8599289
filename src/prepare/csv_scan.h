// The first pass over the CSV: the names, and for every column what the
// table needs to hold its values (decimals, digits, sum of squares) and what
// the run would meet (blanks, zeros, negatives, cells that are no number).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prepare/cell_number.h"
#include "prepare/csv_reader.h"
#include "prepare/prepare_options.h"

namespace cosimat {

struct ColumnScan {
  int decimals = 0;          // the most a value has
  int integerDigits = 1;     // the most a value's integer part has
  bool anyNegative = false;
  int64_t negatives = 0;
  int64_t firstNegativeRow = 0;  // the header is row 1
  std::string firstNegativeText;
  int64_t nonZero = 0;
  int64_t blanks = 0;
  int64_t notNumbers = 0;
  long double sum = 0;       // for --top
  // The sum of squares as the run adds it, record by record: a double from
  // the first square on, 0 while every value is 0.
  double squares = 0;
};

struct CellProblem {
  int64_t row = 0;  // the header is row 1
  size_t column = 0;
  std::string text;
  bool tooManyDigits = false;
};

struct RaggedRow {
  int64_t row = 0;
  size_t cells = 0;
};

constexpr size_t kProblemsListed = 20;

struct CsvScan {
  char separator = ',';
  char decimalMark = '.';
  bool byteOrderMark = false;
  bool utf8 = true;  // the names and labels are valid UTF-8 (else read as Latin-1)
  std::vector<std::string> names;  // the header cells
  std::vector<ColumnScan> columns;
  int64_t rows = 0;                // data rows
  bool firstColumnNumbers = true;  // every cell of column 1 a number or blank
  size_t labelWidth = 0;           // the longest cell of column 1, in bytes
  // Cells that are no number, the first kProblemsListed of each kind: in
  // column 1 (which matter only when it holds a variable) and in the others.
  std::vector<CellProblem> firstColumnProblems, problems;
  int64_t problemCount = 0;
  std::vector<RaggedRow> ragged;
  int64_t raggedCount = 0;
  bool unclosedQuote = false;
};

// The value of a cell as the table will hold it, after --binary and
// --decimals: false when the cell is no number (kind tells which).
bool storedCellValue(std::string_view text, const CsvScan& scan, const PrepareOptions& options,
                     CellNumber& out, CellKind& kind);

// Reads the whole input once. progress, if set, is called now and then with
// the bytes read so far.
CsvScan scanCsv(CsvReader& reader, const PrepareOptions& options,
                void (*progress)(uint64_t bytes) = nullptr);

}  // namespace cosimat
