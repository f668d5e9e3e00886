/*
 * Keeps a process-wide table that maps each runtime file number to an open descriptor and its
 * per-file state, and carries out each file operation with POSIX calls; failures become runtime
 * error numbers through ErrorFromErrno. FileOpen chooses open flags by mode and stores the entry,
 * and every other call first looks the number up, rejecting one that is missing or open in the
 * wrong mode. Sequential output collects bytes in a pending string, which is written at the file
 * position once it reaches kWriteBuffer, and also on flush, on a length query and on close.
 * Sequential input keeps its own read position and uses positional reads. Random and Binary access
 * turn 1-based record numbers or positions into byte offsets.
 */
#include "filenums.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "errors.h"
#include "fileio.h"
#include "paths.h"

namespace plat {

namespace {

// One table entry. Its descriptor is closed only by FileClose or FileCloseAll, which also remove
// the entry.
struct OpenFile {
  int fd = -1;
  OpenMode mode = OpenMode::Input;
  int32_t recordLength = 128;
  std::string path;
  int64_t readPos = 0;  // sequential input position
  std::string pending;  // sequential output not written yet
  // Set only when Random or Binary fell back to a read-only open. The Put calls then return it,
  // while reads still work.
  int writeRefused = 0;  // errno that refused writing: opened for reading only
};

// Sequential output is written in pieces of about this size.
constexpr size_t kWriteBuffer = 8192;

// A function-local static, so the map is built on first use. Its entries are ordered by file
// number.
std::map<int16_t, OpenFile>& Table() {
  static std::map<int16_t, OpenFile> t;
  return t;
}

// The returned pointer stays valid until this number's entry is erased, because std::map does not
// move its other elements.
OpenFile* Find(int16_t no) {
  auto it = Table().find(no);
  return it == Table().end() ? nullptr : &it->second;
}

// Turns WriteFullyAt's bool into the errno-or-0 convention used here. An offset of -1 writes at
// the file position, as sequential output needs.
int WriteAll(int fd, const void* data, size_t size, int64_t offset) {
  return WriteFullyAt(fd, data, size, offset) ? 0 : errno;
}

// Reads up to `size` bytes; the rest is zero-filled. Returns errno or 0.
int ReadAt(int fd, void* data, size_t size, int64_t offset, size_t* got = nullptr) {
  size_t total = 0;
  if (!ReadFullyAt(fd, data, size, offset, total)) return errno;
  // For example, asking for 128 bytes when only 40 remain gives total 40 and zeroes bytes 40..127.
  // That is how reading past the end yields zero bytes.
  std::memset(static_cast<char*>(data) + total, 0, size - total);
  if (got) *got = total;
  return 0;
}

// Writes what sequential output holds back; errno or 0.
int WritePending(OpenFile& f) {
  // The buffer is cleared whether or not the write succeeded, so a failed piece is reported once
  // and not written again.
  if (f.pending.empty()) return 0;
  int e = WriteAll(f.fd, f.pending.data(), f.pending.size(), -1);
  f.pending.clear();
  return e;
}

}  // namespace

// Linear scan from 1, so the lowest free number wins; with 1 and 2 open it returns 3.
int16_t FreeFile() {
  for (int16_t n = 1; n <= kMaxFileNumber; ++n)
    if (!Find(n)) return n;
  return 0;
}

bool FileIsOpen(int16_t fileNo) { return Find(fileNo) != nullptr; }

int FileDescriptor(int16_t fileNo) {
  OpenFile* f = Find(fileNo);
  return f ? f->fd : -1;
}

std::string FileOpenPath(int16_t fileNo) {
  OpenFile* f = Find(fileNo);
  return f ? f->path : std::string();
}

int32_t FileOpen(int16_t fileNo, const std::string& path, OpenMode mode, int32_t recordLength) {
  if (fileNo < 1 || fileNo > kMaxFileNumber) return kErrBadFileNameOrNumber;
  if (Find(fileNo)) return kErrFileAlreadyOpen;
  if (path.empty()) return kErrBadFileNameOrNumber;
  if (mode == OpenMode::Random && recordLength < 1) return kErrBadRecordLength;
  // The stored path stays the one given, so error messages name what the program passed.
  const std::string real = ResolvePath(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Input: flags |= O_RDONLY; break;
    case OpenMode::Output: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::Random:
    case OpenMode::Binary: flags |= O_RDWR | O_CREAT; break;
  }
  // Mode 0666 is reduced by the process umask for a file that open creates.
  int fd = ::open(real.c_str(), flags, 0666);
  int writeRefused = 0;
  // Only Random and Binary retry read-only after a permission or read-only-filesystem refusal,
  // keeping the errno so later writes report the system's reason. Input, Output and Append fail
  // outright.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) &&
      (mode == OpenMode::Random || mode == OpenMode::Binary)) {
    writeRefused = errno;
    fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return ErrorFromErrno(errno, path);
  struct stat st;
  // A directory can open read-only, so it is rejected after the open. If fstat itself fails, the
  // open is kept.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kErrPathFileAccess;
  }
  OpenFile f;
  f.fd = fd;
  f.mode = mode;
  f.recordLength = recordLength;
  f.path = path;
  f.writeRefused = writeRefused;
  Table()[fileNo] = f;
  return 0;
}

// Held output is written before the close, and the first error wins: a failed write is reported
// rather than a close failure. The entry is erased even on error, so the number becomes free
// again.
int32_t FileClose(int16_t fileNo) {
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  int e = WritePending(*f);
  if (::close(f->fd) != 0 && e == 0) e = errno;
  int rc = e ? ErrorFromErrno(e, f->path) : 0;
  Table().erase(fileNo);
  return rc;
}

// Errors from writing or closing are ignored here.
void FileCloseAll() {
  for (auto& [no, f] : Table()) {
    WritePending(f);
    ::close(f.fd);
  }
  Table().clear();
}

// Bytes stay in pending until the total reaches 8192. For example, three 3000-byte writes keep
// 6000 held, and the third sends all 9000 in one write.
int32_t FileWrite(int16_t fileNo, const std::string& bytes) {
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  if (f->mode != OpenMode::Output && f->mode != OpenMode::Append) return kErrBadFileMode;
  f->pending += bytes;
  if (f->pending.size() < kWriteBuffer) return 0;
  int e = WritePending(*f);
  return e ? ErrorFromErrno(e, f->path) : 0;
}

// Compares readPos with the current size, so a file that grows after opening stops being at its
// end. A missing number or a failed fstat counts as end.
bool FileEof(int16_t fileNo) {
  OpenFile* f = Find(fileNo);
  if (!f) return true;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return true;
  return f->readPos >= st.st_size;
}

// Reads 4096-byte chunks from readPos and gathers characters up to CR or LF, then moves readPos
// past the line end. After a CR, a single-byte read consumes a following LF, so "ab\r\ncd" gives
// "ab" with readPos 4.
int32_t FileLineInput(int16_t fileNo, std::string& line) {
  line.clear();
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  if (f->mode != OpenMode::Input) return kErrBadFileMode;
  if (FileEof(fileNo)) return kErrInputPastEnd;
  char buf[4096];
  for (;;) {
    ssize_t n = ::pread(f->fd, buf, sizeof buf, f->readPos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, f->path);
    }
    // A last line with no line end returns the text gathered so far, with result 0.
    if (n == 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c == '\n' || c == '\r') {
        f->readPos += i + 1;
        if (c == '\r') {
          char next;
          if (::pread(f->fd, &next, 1, f->readPos) == 1 && next == '\n') f->readPos += 1;
        }
        return 0;
      }
      line += c;
    }
    f->readPos += n;
  }
}

int FileWriteRefused(int16_t fileNo) {
  OpenFile* f = Find(fileNo);
  return f ? f->writeRefused : 0;
}

// The offset is computed in 64 bits. For example, record 3 with length 128 starts at byte 256. A
// shorter size writes only that many bytes and leaves the rest of the record as it was.
int32_t FilePutRecord(int16_t fileNo, int32_t recordNo, const void* data, size_t size) {
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  if (f->mode != OpenMode::Random) return kErrBadFileMode;
  if (f->writeRefused) return ErrorFromErrno(f->writeRefused, f->path);
  if (recordNo < 1) return kErrBadRecordNumber;
  if (size > static_cast<size_t>(f->recordLength)) return kErrBadRecordLength;
  int e = WriteAll(f->fd, data, size, static_cast<int64_t>(recordNo - 1) * f->recordLength);
  return e ? ErrorFromErrno(e, f->path) : 0;
}

int32_t FileGetRecord(int16_t fileNo, int32_t recordNo, void* data, size_t size) {
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  if (f->mode != OpenMode::Random) return kErrBadFileMode;
  if (recordNo < 1) return kErrBadRecordNumber;
  if (size > static_cast<size_t>(f->recordLength)) return kErrBadRecordLength;
  int e = ReadAt(f->fd, data, size, static_cast<int64_t>(recordNo - 1) * f->recordLength);
  return e ? ErrorFromErrno(e, f->path) : 0;
}

// Position 1 is byte 0. The position is checked before a read-only refusal is reported.
int32_t FilePutBytes(int16_t fileNo, int64_t position, const void* data, size_t size) {
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  if (f->mode != OpenMode::Binary) return kErrBadFileMode;
  if (position < 1) return kErrBadRecordNumber;
  if (f->writeRefused) return ErrorFromErrno(f->writeRefused, f->path);
  int e = WriteAll(f->fd, data, size, position - 1);
  return e ? ErrorFromErrno(e, f->path) : 0;
}

int32_t FileGetBytes(int16_t fileNo, int64_t position, void* data, size_t size) {
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  if (f->mode != OpenMode::Binary) return kErrBadFileMode;
  if (position < 1) return kErrBadRecordNumber;
  int e = ReadAt(f->fd, data, size, position - 1);
  return e ? ErrorFromErrno(e, f->path) : 0;
}

// Held output is written first, so the size includes it; a failed write is not reported here.
int64_t FileLength(int16_t fileNo) {
  OpenFile* f = Find(fileNo);
  if (!f) return -1;
  WritePending(*f);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return -1;
  return st.st_size;
}

int32_t FileFlush(int16_t fileNo) {
  OpenFile* f = Find(fileNo);
  if (!f) return kErrBadFileNameOrNumber;
  int e = WritePending(*f);
  return e ? ErrorFromErrno(e, f->path) : 0;
}

}  // namespace plat
