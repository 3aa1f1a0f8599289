// How a record of one table becomes a record of another in a copy, made once
// per copy: each pair of fields copied as text, recoded, or left to a Value.
// Contract:
// - mapRecord makes the target record that storing each pair's value in turn
//   makes, or refuses when a field must take the general way.
// - mapField is the one mapping of a recoded field: the batches and the
//   record-by-record steps both map a field with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "table/field_recoder.h"
#include "table/number_field_words.h"
#include "table/table_file.h"

namespace cosimat {

enum class PairWay { kRecode, kText, kValue };

struct RecordMap {
  bool bytes = false;  // the records are copied whole, byte for byte
  // The pairs are consecutive fields of one layout on both sides, all
  // recoded: the target's fields are one span of the source record.
  bool span = false;
  size_t spanFrom = 0, spanTo = 0, spanLength = 0;
  std::vector<std::unique_ptr<SameLayoutRecoder>> recoders;  // of the kRecode pairs
  // Per pair: the way, and for kText the offsets and the bytes copied; the
  // rest of the target field is blanks, as storing the text pads it.
  std::vector<PairWay> ways;
  struct TextCopy {
    size_t from = 0, to = 0, length = 0, pad = 0;
  };
  std::vector<TextCopy> texts;
  std::vector<size_t> sourceOffsets;  // of each pair's source field
  std::vector<size_t> targetOffsets;  // and its target field
  bool anyValue = false;              // a pair needs a Value in every record
  // The span's checks, eight bytes at a time (see record_map.cpp).
  std::vector<PlainDigitsField> plainChecks;  // of each pair's source field
  struct SpanWord {
    size_t at = 0;  // from the span's start
    uint32_t firstPair = 0, endPair = 0;
  };
  std::vector<SpanWord> words;
  std::vector<uint64_t> expect, add, high;  // each word's WordShape, side by side
  std::vector<uint32_t> unlikeGroups;       // room for a record's groups not as their shapes
  std::vector<uint32_t> alwaysChecked;      // pairs whose fields have no shape
};

// pairs: (source field, target field), 1-based; bytes: records copied whole.
RecordMap makeRecordMap(const TableFile& source, const TableFile& target,
                        const std::vector<std::pair<int, int>>& pairs, bool bytes);

// Field p of the target record `out` from the source record `from`: the
// recoding of the source's text. False when the general way must decide.
// Requires: pair p is recoded (m.recoders[p]).
inline bool mapField(RecordMap& m, size_t p, const uint8_t* from, uint8_t* out) {
  return m.recoders[p]->recode(reinterpret_cast<const char*>(from + m.sourceOffsets[p]),
                               reinterpret_cast<char*>(out + m.targetOffsets[p]));
}

// Makes the target record from the source record without Values; false when
// a field needs the general way, and the record is then left to it.
bool mapRecord(RecordMap& m, const TableFile& target, const uint8_t* from, uint8_t* out);

}  // namespace cosimat
