// ReadCache: a window of a table's file kept in memory, so that reading a
// table record after record costs one system call per block, not per record.
// Every write of the table goes through to the file and into the window, so
// both stay equal. The calls return 0 or an operating-system code, as the
// file system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/file_system.h"

namespace cosimat {

struct ReadCache {
  std::vector<uint8_t> data;
  uint64_t offset = 0;
  size_t length = 0;  // bytes of data that hold the file from offset on
  bool enabled = true;
};

// Reads from the window, filling it from the file when the bytes are not in
// it; reading backwards fills it so that it ends at the bytes read.
int readThroughCache(ReadCache& c, FileHandle file, uint64_t offset, uint8_t* out, size_t n,
                      size_t* got);

// Writes through to the file and into the window.
int writeThroughCache(ReadCache& c, FileHandle file, uint64_t offset, const uint8_t* data,
                       size_t n, size_t* put);

// Cuts the file, and the window with it.
int truncateThroughCache(ReadCache& c, FileHandle file, uint64_t length);

}  // namespace cosimat
