// Copying records from one open table onto the end of another, as appendFrom
// and copyTo do it, in batches of about a MiB read and written with one call
// each, with the same bytes, table state and errors as one record at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "table/table_file.h"

namespace cosimat {

// Told of the records a copy writes in batches, as they are written: count
// whole records of the target from record `first` on, side by side in
// `records`; and, at the end of a copy that came over whole, its last record,
// which the close then writes. Records that the record-by-record way writes
// are not told, so what it is told may have gaps.
struct CopyWatch {
  void* context = nullptr;
  void (*records)(void* context, const TableFile& target, int64_t first, const uint8_t* records,
                  int64_t count) = nullptr;
};

// Copies every record of the source, from its first, onto the end of the
// target; records marked deleted stay marked. pairs: (source field, target
// field), 1-based; bytes: the records are copied whole, byte for byte. The
// source's area, sourceArea, is made current. False when a record did not
// come over whole. watch, if given, is told of the records written.
bool transferRecords(TableFile& source, int sourceArea, TableFile& target,
                     const std::vector<std::pair<int, int>>& pairs, bool bytes,
                     const CopyWatch* watch = nullptr);

}  // namespace cosimat
