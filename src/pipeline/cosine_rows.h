// The cosine cells of a block of rows, made by the threads from the records
// of coocc.dbf that the calling thread read ahead.
//
// Invariant: each cell equals bit for bit what the Numeric cosine rule makes
// of the same record, and its bytes are what encodeField would store.
//   - A row is used only when coocc.dbf still holds the record it was made
//     from (madeFrom); any other row is made again where it is stored.
//   - Every cell is made, the diagonal too, since the totals take it; the
//     diagonal is formatted as the 0 stored there.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "numeric/numeric.h"
#include "pipeline/cosine_cells.h"
#include "pipeline/formatted_rows.h"
#include "table/table_file.h"

namespace cosimat {

// What the cells of a block of rows are made from.
struct CosineInputs {
  const CosineSquares& squares;
  std::vector<FieldDef> cooccFields, cosineFields;
  uint16_t decimals = 0;  // the decimals setting
  // Every field of cosine.dbf has the first one's length and decimals and
  // follows the one before: the cells of a row are formatted as runs.
  bool fieldsInStep = false;
  // The same for coocc.dbf, whose fields are also of one type.
  bool cooccAlike = false;
};

// fieldsInStep, and every field of the first one's type.
bool fieldsAlike(const std::vector<FieldDef>& fields);

struct CosineRows {
  int64_t read = 0;  // the rows from cosine.first whose records came whole
  size_t cooccLength = 0;
  std::vector<uint8_t> coocc;
  FormattedRows cosine;  // fits: the cell fitted its field
  // The cells of each row, as CosineCellRow holds them.
  std::vector<double> values;
  std::vector<std::vector<std::pair<size_t, Numeric>>> others;
  uint16_t decimals = 0;  // the decimals setting

  // Room for the cells of a block of rows of cosine.fields cells.
  void resetCells(uint16_t decimalsSetting) {
    values.resize(static_cast<size_t>(kBlockRows) * cosine.fields);
    others.resize(static_cast<size_t>(kBlockRows));
    decimals = decimalsSetting;
  }
  const uint8_t* record(int r) const {
    return coocc.data() + static_cast<size_t>(r - cosine.first) * cooccLength;
  }
  CosineCellRow rowCells(int r) {
    const size_t k = static_cast<size_t>(r - cosine.first);
    return CosineCellRow{values.data() + k * cosine.fields, cosine.fields, decimals, &others[k]};
  }
  // Whether row r was made from the record coocc.dbf holds now.
  bool madeFrom(int r, const TableFile& t) const {
    return r - cosine.first < read && t.record.size() == cooccLength &&
           std::memcmp(t.record.data(), record(r), cooccLength) == 0;
  }
};

// The cells of row c1 (from 1) by the Numeric cosine rule, from its record
// of coocc.dbf, the diagonal included, set in row, whose others are empty
// and whose decimals is the decimals setting. alike:
// fieldsAlike(cooccFields).
void cosineCellsOf(const std::vector<FieldDef>& cooccFields, bool alike, const char* record,
                   const CosineSquares& squares, int c1, CosineCellRow& row);

// Row c1's cells and their bytes, from its record in out. Runs on a thread.
void computeCosineRow(const CosineInputs& in, int c1, CosineRows& out);

}  // namespace cosimat
