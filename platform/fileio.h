// Whole reads and writes on a file descriptor: short transfers are continued
// and interrupted calls retried.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Reads `size` bytes at `offset`, or as many as there are before the end of
// the file; `got` tells how many. False (errno set) on a read error.
bool ReadFullyAt(int fd, void* data, size_t size, int64_t offset, size_t& got);

// Writes all `size` bytes at `offset` (at the file position when `offset` is
// negative). False (errno set) on a write error.
bool WriteFullyAt(int fd, const void* data, size_t size, int64_t offset);

// The whole file (path through the path layer): created or emptied and
// written, or read. False (errno of the failing step) on an error.
bool WriteWholeFile(const std::string& path, std::string_view bytes);
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace plat
