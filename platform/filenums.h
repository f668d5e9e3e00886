// The runtime's file numbers: a table of open files by number. Files are
// opened shared and without locks. Results are runtime error numbers
// (0 = success; see errors.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

enum class OpenMode {
  Input,   // sequential reading
  Output,  // sequential writing, emptied (created when missing)
  Append,  // sequential writing at the end (created when missing)
  Random,  // records of a fixed length by record number (created when missing)
  Binary,  // bytes by position (created when missing)
};

inline constexpr int16_t kMaxFileNumber = 511;

// The lowest file number not in use; 0 when all are taken.
int16_t FreeFile();
bool FileIsOpen(int16_t fileNo);
std::string FileOpenPath(int16_t fileNo);
// The system's descriptor of the open file; -1 when the number is not open.
int FileDescriptor(int16_t fileNo);

// Opens `path` under `fileNo` (1..kMaxFileNumber). `recordLength` is used by
// Random mode. 52 bad number, 55 number in use, else the errno's number.
// Random and Binary open a file this process may not write for reading
// only: its writes then fail with the reason the system gave.
int32_t FileOpen(int16_t fileNo, const std::string& path, OpenMode mode,
                 int32_t recordLength = 128);
int32_t FileClose(int16_t fileNo);
// Closes every file opened through the numbers.
void FileCloseAll();

// Sequential output/append: writes the bytes as given. They are held back
// and written in larger pieces: when enough has come, and at FileFlush,
// FileLength and the close (whose result then tells a failed write).
int32_t FileWrite(int16_t fileNo, const std::string& bytes);
// Sequential input: the next line without its CR LF / LF; 62 at the end.
int32_t FileLineInput(int16_t fileNo, std::string& line);
bool FileEof(int16_t fileNo);

// The errno that refused writing the open file (opened for reading only);
// 0 when it was opened for writing or the number is not open.
int FileWriteRefused(int16_t fileNo);

// Random: whole records by record number (1-based). `size` may be less than
// the record length; more gives 59. Reading past the end gives zero bytes.
int32_t FilePutRecord(int16_t fileNo, int32_t recordNo, const void* data, size_t size);
int32_t FileGetRecord(int16_t fileNo, int32_t recordNo, void* data, size_t size);

// Binary: bytes at a 1-based position.
int32_t FilePutBytes(int16_t fileNo, int64_t position, const void* data, size_t size);
int32_t FileGetBytes(int16_t fileNo, int64_t position, void* data, size_t size);

// Length of the open file in bytes (-1 for a bad number).
int64_t FileLength(int16_t fileNo);
// Writes what sequential output holds back.
int32_t FileFlush(int16_t fileNo);

}  // namespace plat
