/*
 * Small reads are served from one 64 KiB window per ReadCache. A miss replaces the window whole,
 * while a write or truncation touches only the part it overlaps. Changes to the file must come
 * through these calls, or later hits return old bytes.
 */
#include "table/read_cache.h"

#include <algorithm>
#include <cstring>

namespace cosimat {

namespace {

constexpr size_t kCacheBlock = 64 * 1024;

}  // namespace

int readThroughCache(ReadCache& c, FileHandle file, uint64_t offset, uint8_t* out, size_t n,
                      size_t* got) {
  if (!c.enabled || n > kCacheBlock) return fileSystem().readAt(file, offset, out, n, got);
  if (offset >= c.offset && offset + n <= c.offset + c.length) {
    std::memcpy(out, c.data.data() + (offset - c.offset), n);
    *got = n;
    return 0;
  }
  // Reading backwards fills the window so that it ends at this record.
  uint64_t start = offset;
  // With the window at 200000, 100 bytes wanted at 199900 load from 134464, so the records before
  // them become hits.
  if (c.length > 0 && offset < c.offset)
    start = offset + n > kCacheBlock ? offset + n - kCacheBlock : 0;
  if (c.data.size() != kCacheBlock) c.data.resize(kCacheBlock);
  size_t filled = 0;
  int code = fileSystem().readAt(file, start, c.data.data(), kCacheBlock, &filled);
  c.offset = start;
  c.length = filled;
  size_t skip = static_cast<size_t>(offset - start);
  // A fill may end early: 1000 bytes filled, 950 skipped and 100 wanted give 50.
  size_t available = filled > skip ? std::min(n, filled - skip) : 0;
  if (available > 0) std::memcpy(out, c.data.data() + skip, available);
  *got = available;
  return code;
}

int writeThroughCache(ReadCache& c, FileHandle file, uint64_t offset, const uint8_t* data,
                       size_t n, size_t* put) {
  int code = fileSystem().writeAt(file, offset, data, n, put);
  if (c.length > 0) {
    uint64_t from = std::max(offset, c.offset);
    // Bounded by *put, not n: after a short write the window keeps what the file still holds.
    uint64_t to = std::min(offset + *put, c.offset + c.length);
    if (from < to)
      std::memcpy(c.data.data() + (from - c.offset), data + (from - offset),
                  static_cast<size_t>(to - from));
  }
  return code;
}

int truncateThroughCache(ReadCache& c, FileHandle file, uint64_t length) {
  // A window of 500 bytes at 1000 keeps 200 when cut to 1200, none at 800.
  if (c.offset + c.length > length) c.length = length > c.offset ? length - c.offset : 0;
  return fileSystem().truncate(file, length);
}

}  // namespace cosimat
