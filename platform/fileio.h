// Whole reads and writes on a file descriptor: short transfers are continued
// and interrupted calls retried.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Reads `size` bytes at `offset`, or as many as there are before the end of
// the file; `got` tells how many. False (errno set) on a read error.
bool ReadFullyAt(int fd, void* data, size_t size, int64_t offset, size_t& got);

// Writes all `size` bytes at `offset` (at the file position when `offset` is
// negative). False (errno set) on a write error.
bool WriteFullyAt(int fd, const void* data, size_t size, int64_t offset);

}  // namespace plat
