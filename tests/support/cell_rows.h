// A row of cosine cells held as CosineCellRow holds them, made from whole
// Numerics: how the tests hand the totals rows of any cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/value.h"
#include "pipeline/cosine_rule.h"

namespace cosimat::test {

struct HeldCells {
  std::vector<double> values;
  std::vector<std::pair<size_t, Numeric>> others;
  CosineCellRow row;

  // The cells of `decimals` are held as values; the others whole.
  HeldCells(const Numeric* cells, size_t count, uint16_t decimals) : values(count) {
    row = CosineCellRow{values.data(), count, decimals, &others};
    for (size_t c = 0; c < count; ++c) row.set(c, cells[c]);
  }
  // Empty, for cells to be set in turn.
  HeldCells(size_t count, uint16_t decimals) : values(count) {
    row = CosineCellRow{values.data(), count, decimals, &others};
  }
  HeldCells(const HeldCells&) = delete;
  HeldCells& operator=(const HeldCells&) = delete;
};

}  // namespace cosimat::test
