// Rows of matrix cells formatted ahead by the threads and stored in order by
// the calling thread, for buildCooccurrence and buildCosine on the sweep.
//
// Invariant: the records come out byte for byte as when each cell is
// formatted where it is stored, and each fault is met at the same cell.
//   - formatNumber is a function of the value and the field alone, so the
//     bytes do not depend on the threads;
//   - the calling thread stores the rows one by one, in the order the cells
//     are taken, and raises every error itself;
//   - a cell that did not fit is stored by encodeField, which raises.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/keyboard_poll.h"
#include "pipeline/cell_text.h"
#include "sweep/row_workers.h"
#include "table/number_field_words.h"
#include "table/table_file.h"
#include "table/work_areas.h"

namespace cosimat {

// Rows formatted together: enough for every thread to take several.
constexpr int kBlockRows = 32;

// Whether every field is numeric with room for a digit, so that formatNumber
// makes what encodeField would store.
inline bool allNumberFields(const TableFile& t) { return allNumberFields(t.fields); }

// Whether every field has the first one's length and decimals and follows
// the one before: a row's cells are then formatted as runs.
inline bool fieldsInStep(const std::vector<FieldDef>& fields) {
  for (size_t c = 0; c < fields.size(); ++c) {
    const FieldDef& f = fields[c];
    if (f.length != fields[0].length || f.decimals != fields[0].decimals ||
        f.offset != fields[0].offset + c * fields[0].length)
      return false;
  }
  return true;
}

// A block of rows, each laid out as a record of its table: row r's bytes at
// (r - first) x recordLength, and whether each cell fitted its field.
struct FormattedRows {
  int first = 0;
  size_t recordLength = 0;
  size_t fields = 0;
  std::vector<char> bytes;
  std::vector<uint8_t> fits;

  void reset(int firstRow, size_t length, size_t fieldCount) {
    first = firstRow;
    recordLength = length;
    fields = fieldCount;
    bytes.resize(static_cast<size_t>(kBlockRows) * length);
    fits.assign(static_cast<size_t>(kBlockRows) * fieldCount, 0);
  }
  char* row(int r) { return bytes.data() + static_cast<size_t>(r - first) * recordLength; }
  uint8_t* rowFits(int r) { return fits.data() + static_cast<size_t>(r - first) * fields; }
};

// The blocks of rows, made ahead: the threads make the next block while the
// calling thread stores the current one. Block b starts at row
// 1 + b x kBlockRows and is made into buffer b % kBuffers. With three
// buffers, the block before the current one stays as it is while its totals
// are added.
template <class Rows, int kBuffers>
struct BlocksAhead {
  Rows buffers[kBuffers];
  RowWorkers workers;  // last, so that they stop before the buffers go

  explicit BlocksAhead(size_t cellsPerRow) : workers(rowThreadsFor(kBlockRows, cellsPerRow)) {}

  // At the first row c1 of a block, of f rows in all: the block made (at
  // once for the first one), and the next one started.
  //   - prepare(first, rows) readies the block at first on the calling
  //     thread and returns the end of its units of work, numbered from first;
  //   - make(rows, u) makes unit u on a thread.
  template <class Prepare, class Make>
  Rows& take(int c1, int f, const Prepare& prepare, const Make& make) {
    const int block = (c1 - 1) / kBlockRows;
    if (block == 0) start(c1, buffers[0], prepare, make);
    workers.wait();
    const int after = c1 + kBlockRows;
    if (after <= f) start(after, buffers[(block + 1) % kBuffers], prepare, make);
    return buffers[block % kBuffers];
  }

  template <class Prepare, class Make>
  void start(int first, Rows& rows, const Prepare& prepare, const Make& make) {
    const int64_t end = prepare(first, rows);
    workers.start(first, end, [&make, &rows](int64_t r) { make(rows, static_cast<int>(r)); });
  }
};

// Stores a row of cells into the current record of t, fields 1 to f but
// leftOut (0: none), as one cell at a time would, each cell followed by its
// workTick.
//   - A cell that fitted comes from its place in row, by storeFieldsText.
//   - A cell that did not is stored by encode(c), which raises the error.
// Runs of cells that fitted are copied at once. Each run ends where a tick
// could look at the clock, so a cancel key is taken after the same cell.
template <class Encode>
void storeRow(TableFile& t, int f, int leftOut, const char* row, const uint8_t* fits,
              const Encode& encode) {
  int c = 1;
  while (c <= f) {
    if (c == leftOut) {
      ++c;
    } else if (!fits[c - 1]) {
      encode(c);
      workTick();
      ++c;
    } else {
      const int limit = std::min(f, c - 1 + static_cast<int>(ticksBeforeLook()));
      int last = c;
      while (last < limit && last + 1 != leftOut && fits[last]) ++last;
      storeFieldsText(t, c, last, row);
      workTicks(static_cast<uint32_t>(last - c + 1));
      c = last + 1;
    }
  }
}

}  // namespace cosimat
