#include "pipeline/row_lines.h"

#include <string>
#include <vector>

#include "console/line_output.h"
#include "numeric/number_text.h"
#include "numeric/numeric.h"
#include "pipeline/cell_text.h"
#include "pipeline/run_numbers.h"
#include "sweep/row_workers.h"
#include "table/table_file.h"
#include "table/work_areas.h"

namespace cosimat {

namespace {

// The fields of the current record, each as its trimmed text and a blank.
// Invariant: the line equals literalRowLine's byte for byte.
//   - Fields are taken by number: on the sweep's route every name of these
//     tables is its own, so the lookup by name finds the same field.
//   - A cell held as encodeField writes it is copied from its bytes, which
//     are the text str would make of its value.
std::string rowLine() {
  std::string line;
  TableFile* t = currentTable();
  const int f = t ? static_cast<int>(t->fields.size()) : 0;
  if (t) line.reserve(t->recordLength + static_cast<size_t>(f));
  // A record that cannot be read is tried again by each field's decode.
  const bool loaded = t && loadRecord(*t);
  for (int c = 1; c <= f; ++c) {
    const FieldDef& field = t->fields[static_cast<size_t>(c - 1)];
    if (loaded &&
        appendCanonicalNumber(field, reinterpret_cast<const char*>(t->record.data()) + field.offset,
                              line)) {
      line += ' ';
      continue;
    }
    Value cell = decodeField(*t, c);
    if (cell.isNumeric()) {
      line += ltrim(trim(str(cell.number)));
    } else {
      line += ltrim(trim(str(cell).text));
    }
    line += ' ';
  }
  return line;
}

// The same line with every field looked up by name.
std::string literalRowLine() {
  std::string line;
  Value c = integerConstant(1);
  while (lessEqual(c, numericValue(fieldCount()))) {
    Value cell = getField(fieldName(c.number.integer));
    line = concat(line, concat(ltrim(trim(str(cell).text)), " "));
    c = add(c, integerConstant(1));
  }
  return line;
}

// Records whose lines are made together by the threads.
constexpr int64_t kLineBlockRecords = 64;

struct LineBlock {
  int64_t count = 0;
  std::vector<uint8_t> records;
  std::vector<std::string> lines;
};

// printRows for a table of number fields, the lines made ahead by threads.
// Invariant: the print file and every error are those of rowLine, one record
// at a time.
//   - The threads make the lines of a block from the records' bytes while
//     the lines of the block before are printed.
//   - A line is made with its line break before it and printed as one text:
//     the bytes printLine writes for it.
//   - The records are read ahead without raising. A read that fails is made
//     again by rowLine once the records before it are printed, so its error
//     comes at the same place.
//   - Each line is printed and followed by its skip, as one at a time.
void printRowsInBlocks(TableFile& t) {
  const RowLineFields fields = rowLineFields(t.fields, t.recordLength);
  const size_t length = t.recordLength;
  LineBlock blocks[2];
  RowWorkers making(rowThreadsFor(kLineBlockRecords, fields.fields.size()));
  LineBlock* ready = nullptr;  // made, not yet printed
  int64_t next = t.currentRecord;
  for (int b = 0;; ++b) {
    LineBlock& block = blocks[b % 2];
    block.records.resize(length * static_cast<size_t>(kLineBlockRecords));
    block.lines.resize(static_cast<size_t>(kLineBlockRecords));
    block.count = peekRecords(t, next, kLineBlockRecords, block.records.data());
    making.start(0, block.count, [&fields, &block, length](int64_t i) {
      std::string& line = block.lines[static_cast<size_t>(i)];
      line.assign("\r\n");
      appendRowLineByWords(
          fields,
          reinterpret_cast<const char*>(block.records.data()) + static_cast<size_t>(i) * length,
          line);
    });
    if (ready) {
      for (int64_t i = 0; i < ready->count; ++i) {
        printText({ready->lines[static_cast<size_t>(i)]});
        skip(1);
      }
    }
    if (eof()) break;
    if (block.count == 0) {
      // Its read failed ahead: read again here, where the error belongs.
      printLine({rowLine()});
      skip(1);
      next = t.currentRecord;
      ready = nullptr;
      continue;
    }
    making.wait();
    ready = &block;
    next += block.count;
  }
}

}  // namespace

void printRows(bool byNumber) {
  TableFile* t = currentTable();
  if (byNumber && t && allNumberFields(t->fields)) {
    printRowsInBlocks(*t);
    return;
  }
  while (!eof()) {
    printLine({byNumber ? rowLine() : literalRowLine()});
    skip(1);
  }
}

}  // namespace cosimat
