// Whole reads and writes on a file descriptor: short transfers are continued
// and interrupted calls retried. Whole-file replacement.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

// Reads `size` bytes at `offset`, or as many as there are before the end of
// the file; `got` tells how many. False (errno set) on a read error.
bool ReadFullyAt(int fd, void* data, size_t size, int64_t offset, size_t& got);

// Writes all `size` bytes at `offset` (at the file position when `offset` is
// negative). False (errno set) on a write error.
bool WriteFullyAt(int fd, const void* data, size_t size, int64_t offset);

// Replaces the file `path` (as the programs give it) as a whole: `fill`
// writes the new contents into a fresh file with a unique name beside the
// real one (a symbolic link is written through to its target), which takes
// the old file's mode and owner where it can (a new file the usual mode,
// the process's umask applied), reaches the disk and is renamed over it;
// then the folder is flushed. A reader sees the old file or the new one,
// never a part. A file that this process could not open for writing (a
// write-protected one, say) is not replaced: its error (EACCES) comes back.
// `fill` returns 0 or an errno value. Returns 0, or the errno value of the
// step that failed (the old file then stays as it was and nothing is left
// beside it).
int ReplaceFileWith(const std::string& path, const std::function<int(int fd)>& fill);
int ReplaceFile(const std::string& path, std::string_view bytes);
// Removes the fresh files that ReplaceFileWith left in `folder` (as the
// programs give it) when the program was stopped before their rename:
// this user's regular files of exactly its naming that no replacement in
// flight holds locked (ReplaceFileWith keeps its fresh file locked until
// the rename), nothing else. The number removed.
int RemoveReplaceLeftovers(const std::string& folder);
// How a path is given: as the programs build it (through the path layer),
// or as a real path made by this program in the letter case it is on disk
// (no look-up: a name missing as given is missing).
enum class PathGiven { AsBuilt, Real };
// The path on disk of `path` given so.
std::string OnDisk(const std::string& path, PathGiven given);
// The whole file: created or emptied and written, or read. False (errno of
// the failing step) on an error.
bool WriteWholeFile(const std::string& path, std::string_view bytes, PathGiven given = PathGiven::AsBuilt);
bool ReadWholeFile(const std::string& path, std::string& bytes, PathGiven given = PathGiven::AsBuilt);

}  // namespace plat
