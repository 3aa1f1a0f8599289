// The sweep's first pass: every record in record order, each value held as
// an integer m with value = m / 2^scale (scaled_value.h). It sums the
// variables it finds exact, in any order, and decides how the others are
// summed in the record-order pass.
#pragma once

#include <cstdint>
#include <vector>

#include "sweep/column_sweep.h"
#include "sweep/cross_product.h"
#include "sweep/record_reader.h"
#include "table/table_file.h"

namespace cosimat {

// What the exact pass keeps per variable while it reads the records.
struct ExactTotals {
  std::vector<uint64_t> sumM, squareM;
  std::vector<int64_t> largest;
  std::vector<uint8_t> kinds;      // 1: integers seen, 2: doubles seen
  std::vector<uint8_t> outside;    // a value that is not m / 2^scale with |m| <= kLargestM
  std::vector<uint8_t> nonFinite;  // an infinite or NaN value seen
  std::vector<int64_t> generalReads;
  // Fields whose further values cannot change what the pass decides: N fields
  // with decimals hold finite doubles only, so once one is outside it stays
  // real, whatever else it holds.
  std::vector<uint8_t> settled;

  explicit ExactTotals(size_t f)
      : sumM(f, 0),
        squareM(f, 0),
        largest(f, 0),
        kinds(f, 0),
        outside(f, 0),
        nonFinite(f, 0),
        generalReads(f, 0),
        settled(f, 0) {}
};

// The non-zero values of the record at hand, in field order.
struct NonZeroValues {
  std::vector<int> column;
  std::vector<int64_t> m;
  size_t count = 0;

  explicit NonZeroValues(size_t f) : column(f), m(f) {}
};

// The first pass over records taken in record order, each from the record
// loaded in its table.
struct FirstPass {
  ExactTotals totals;
  RecordReader reader;
  NonZeroValues nonZeros;
  CrossProduct products;

  FirstPass(const TableFile& t, CrossProduct&& made)
      : totals(t.fields.size()), reader(t), nonZeros(t.fields.size()), products(std::move(made)) {}

  void add(const TableFile& t);
  // A record of t's layout held elsewhere.
  void add(const TableFile& t, const uint8_t* record);
};

// Decides per variable how it is summed, and sets out's sums of the exact
// ones and its exact pair sums. True when a variable needs the record-order
// pass. Requires: every record added.
bool finishExactSums(const TableFile& t, FirstPass& pass, ColumnSweep& out);

}  // namespace cosimat
