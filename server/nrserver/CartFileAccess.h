// File steps of the cart store that the runtime offers as statements: folder
// listings, deleting and renaming one file, one record of a file opened only
// for that step, the first line of a text file. Results are runtime error
// numbers (0 when the step went through).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cartio {

inline constexpr int32_t kRecordLength = 300;

// One whole record of a file opened shared for random access around the step
// (created when missing for a write).
int32_t ReadRecordOfFile(const std::string& path, int32_t record, uint8_t* bytes);
int32_t WriteRecordOfFile(const std::string& path, int32_t record, const uint8_t* bytes);

// First line of a text file, up to the first line end; false when unreadable.
bool ReadFirstLine(const std::string& path, std::string& line);

// Names (no folder) of the plain files whose name is the last part of `base`,
// a dot and any extension, in name order. Hidden files
// (leading dot) are not listed. An error when the folder cannot be read.
int32_t ListFiles(const std::string& base, std::vector<std::string>& names);
// Whether a plain file of that name is in its folder; an error when the
// folder cannot be read.
int32_t FindFile(const std::string& path, bool& exists);
int32_t KillFile(const std::string& path);
// Fails with "file already exists" when the new name is taken.
int32_t RenameFile(const std::string& from, const std::string& to);

}  // namespace cartio
