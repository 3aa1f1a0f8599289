// Copying records from one open table onto the end of another, as appendFrom
// and copyTo do it, and appending runs of blank records; both gather many
// records into one write.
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

// n appends of a blank record, as n calls of appendBlankRecord leave the
// table, its file and its errors; the blanks are written a batch at a time.
// False when an append failed.
// holdBlanks: the blanks are held back from the disk until they are written
// over (a table filled before its commit) or released.
bool appendBlankRecords(TableFile& t, int64_t n, bool holdBlanks = false);

// Ends the hold on the blanks, which start for the disk at once: the table's
// commit finds them on their way.
void releaseHeldBlanks(TableFile& t);

// Both go over in batches of about a MiB, read and written with one call
// each, with the same bytes, table state and errors as one record at a time.
// Tests turn the batches off, or make them small (batchBytes 0: the usual
// size).
void setRecordBatchesForTesting(bool on, size_t batchBytes = 0);

}  // namespace cosimat
