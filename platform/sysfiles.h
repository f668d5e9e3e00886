// Temporary file names and free disk space.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// The temporary folder: $TMPDIR, else /tmp, ending in "/".
std::string TempPath();

// Makes a new empty file named prefix (its first three characters) & an
// upper-case hexadecimal number & ".TMP" in `dir`, created exclusively, and
// returns its path in `made` (dir & "/" & name; no separator added when `dir`
// already ends in one), and in `madeReal` its path on disk. Returns 0, or an
// errno value on failure.
int TempFileName(const std::string& dir, const std::string& prefix, std::string& made,
                 std::string* madeReal = nullptr);

// Bytes available to the user on the file system of `path`, or of its nearest
// existing folder; 0 on failure.
uint64_t FreeBytesForUser(const std::string& path);

}  // namespace plat
