/*
 * Keeps a process-wide table from small integer handles to open descriptors, each with its own
 * position, and builds the multimedia file calls on it. mmioOpen opens a descriptor and registers
 * a handle. Writes, reads, seeks and chunk headers work at the stored position through positioned
 * I/O, so the descriptor's own offset is never consulted. mmioCreateChunk writes a header and
 * marks the chunk dirty, and mmioAscend later patches its size and pads it to an even length.
 * mmioClose drops the handle before closing the descriptor.
 */
#include "mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "fileio.h"
#include "lebytes.h"
#include "paths.h"

namespace plat {

using namespace mmres;

namespace {

// fd is the open descriptor and flags the open flags as passed. pos is the position used by
// mmioWrite, mmioRead, mmioSeek and the chunk calls; mmioWriteAt leaves it alone.
struct OpenFile {
  int fd = -1;
  uint32_t flags = 0;
  int64_t pos = 0;
};

// A function-local static, so the table exists on first use whatever the static initialisation
// order.
std::map<HMMIO, OpenFile>& Files() {
  static std::map<HMMIO, OpenFile> files;
  return files;
}

OpenFile* Find(HMMIO h) {
  auto it = Files().find(h);
  return it == Files().end() ? nullptr : &it->second;
}

// Handles run from 1 to 0x7FFFFFF0 and then wrap back to 1. They are never 0, which means no file,
// and handles still in the table are skipped.
HMMIO NextHandle() {
  static HMMIO next = 0;
  do {
    next = next >= 0x7FFFFFF0 ? 1 : next + 1;
  } while (Find(next));
  return next;
}

// Negative offsets are refused before anything reaches the descriptor.
bool WriteAt(OpenFile& f, int64_t at, const void* data, size_t length) {
  return at >= 0 && WriteFullyAt(f.fd, data, length, at);
}

uint32_t OpenError(int err, bool creating) {
  switch (err) {
    // Under O_CREAT the file itself would have been made, so ENOENT while creating means a
    // directory on the path is missing.
    case ENOENT: return creating ? MMIOERR_PATHNOTFOUND : MMIOERR_FILENOTFOUND;
    case ENOTDIR: return MMIOERR_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return MMIOERR_ACCESSDENIED;
    case ETXTBSY:
    case EBUSY: return MMIOERR_SHARINGVIOLATION;
    case EMFILE:
    case ENFILE: return MMIOERR_TOOMANYOPENFILES;
    case ENOMEM: return MMIOERR_OUTOFMEMORY;
    default: return MMIOERR_CANNOTOPEN;
  }
}

}  // namespace

FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d)) << 24;
}

FOURCC mmioStringToFOURCC(const std::string& s, uint32_t flags) {
  char c[4] = {' ', ' ', ' ', ' '};
  // Takes at most four characters and stops at a NUL; unused places stay blanks, so "WAV" gives
  // 'W','A','V',' '.
  for (size_t i = 0; i < 4 && i < s.size() && s[i] != '\0'; ++i)
    c[i] = (flags & MMIO_TOUPPER) ? static_cast<char>(UpperByte(static_cast<unsigned char>(s[i]))) : s[i];
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

HMMIO mmioOpen(const std::string& path, MMIOINFO* info, uint32_t flags) {
  // The record is reset first, so after a failed open only wErrorRet is set.
  if (info) *info = MMIOINFO{};
  int mode = O_RDONLY;
  // MMIO_READWRITE wins over MMIO_WRITE; with neither flag the file is read-only, since MMIO_READ
  // is 0.
  if (flags & MMIO_READWRITE)
    mode = O_RDWR;
  else if (flags & MMIO_WRITE)
    mode = O_WRONLY;
  bool creating = flags & MMIO_CREATE;
  if (creating) mode |= O_CREAT | O_TRUNC;
  if (path.empty()) {
    if (info) info->wErrorRet = MMIOERR_FILENOTFOUND;
    return 0;
  }
  // O_CLOEXEC keeps the descriptor from being inherited by programs started later.
  int fd = ::open(ResolvePath(path).c_str(), mode | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (info) info->wErrorRet = OpenError(errno, creating);
    return 0;
  }
  HMMIO h = NextHandle();
  // pos starts at 0 because positions are kept here and not in the descriptor.
  Files()[h] = OpenFile{fd, flags, 0};
  if (info) {
    info->hmmio = h;
    info->dwFlags = flags;
  }
  return h;
}

int32_t mmioWrite(HMMIO h, const void* data, int32_t length) {
  OpenFile* f = Find(h);
  if (!f || length < 0 || (length > 0 && !data)) return -1;
  struct stat st {};
  // Checked before the write: a regular file whose position is at or past its end. Only such a
  // failed append is cut back to the old size; a failed overwrite inside existing data is not
  // undone.
  bool appending = ::fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) && f->pos >= st.st_size;
  if (!WriteAt(*f, f->pos, data, static_cast<size_t>(length))) {
    // A refused append leaves no part of the block behind.
    if (appending) (void)!::ftruncate(f->fd, st.st_size);
    return -1;
  }
  f->pos += length;
  return length;
}

int32_t mmioRead(HMMIO h, void* data, int32_t length) {
  OpenFile* f = Find(h);
  if (!f || length < 0 || (length > 0 && !data)) return -1;
  size_t done = 0;
  if (!ReadFullyAt(f->fd, data, static_cast<size_t>(length), f->pos, done)) return -1;
  // done can be less than length at the end of the file, so the position advances only by what was
  // actually read.
  f->pos += static_cast<int64_t>(done);
  return static_cast<int32_t>(done);
}

int32_t mmioWriteAt(HMMIO h, int64_t offset, const void* data, int32_t length) {
  OpenFile* f = Find(h);
  if (!f || offset < 0 || length < 0 || (length > 0 && !data)) return -1;
  if (!WriteAt(*f, offset, data, static_cast<size_t>(length))) return -1;
  return length;
}

int64_t mmioSeek(HMMIO h, int64_t offset, int origin) {
  OpenFile* f = Find(h);
  if (!f) return -1;
  int64_t base = 0;
  if (origin == SEEK_CUR) {
    base = f->pos;
  } else if (origin == SEEK_END) {
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) return -1;
    base = st.st_size;
  } else if (origin != SEEK_SET) {
    return -1;
  }
  // For example, SEEK_END with -4 on a 100-byte file gives 96. Positions past the end are
  // accepted; only results below 0 are refused.
  int64_t to = base + offset;
  if (to < 0) return -1;
  f->pos = to;
  return to;
}

uint32_t mmioGetInfo(HMMIO h, MMIOINFO* info, uint32_t) {
  OpenFile* f = Find(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return MMSYSERR_INVALHANDLE;
  if (info) {
    *info = MMIOINFO{};
    info->dwFlags = f->flags;
    info->hmmio = h;
    info->lDiskOffset = f->pos;
    info->cchBuffer = 0;
  }
  return MMSYSERR_NOERROR;
}

uint32_t mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags) {
  OpenFile* f = Find(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  // Only RIFF and LIST chunks get the 12-byte header that includes fccType. If both flags are
  // given, the LIST identifier overwrites RIFF.
  bool form = flags & (MMIO_CREATERIFF | MMIO_CREATELIST);
  if (flags & MMIO_CREATERIFF) ck->ckid = mmioFOURCC('R', 'I', 'F', 'F');
  if (flags & MMIO_CREATELIST) ck->ckid = mmioFOURCC('L', 'I', 'S', 'T');
  unsigned char header[12];
  PutLE32(header, ck->ckid);
  PutLE32(header + 4, ck->cksize);
  PutLE32(header + 8, ck->fccType);
  size_t n = form ? 12 : 8;
  if (!WriteAt(*f, f->pos, header, n)) return MMIOERR_CANNOTWRITE;
  // The data starts after the identifier and size, at pos + 8. For a RIFF or LIST chunk the form
  // type is therefore the first four bytes of data and counts in the size: a header at 0 gives
  // dwDataOffset 8.
  ck->dwDataOffset = static_cast<uint32_t>(f->pos + 8);
  ck->dwFlags = MMIO_DIRTY;
  f->pos += static_cast<int64_t>(n);
  return MMSYSERR_NOERROR;
}

uint32_t mmioAscend(HMMIO h, MMCKINFO* ck, uint32_t) {
  OpenFile* f = Find(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  if (ck->dwFlags & MMIO_DIRTY) {
    // A position before the data would give a negative size.
    if (f->pos < ck->dwDataOffset) return MMIOERR_CANNOTSEEK;
    int64_t length = f->pos - ck->dwDataOffset;
    // The size plus its pad byte must fit the 32-bit size field.
    if (length + (length & 1) > 0xFFFFFFFFll) return MMIOERR_CANNOTEXPAND;
    uint32_t size = static_cast<uint32_t>(length);
    // An odd size gets a zero pad byte after the data, while the header keeps the odd size. For
    // example, data from 8 with the position at 13 gives size 5, and the pad byte goes to 13.
    if (size & 1) {
      static const char zero = 0;
      if (!WriteAt(*f, ck->dwDataOffset + int64_t{size}, &zero, 1)) return MMIOERR_CANNOTWRITE;
    }
    unsigned char le[4];
    PutLE32(le, size);
    // The size field is the four bytes just before the data.
    if (!WriteAt(*f, int64_t{ck->dwDataOffset} - 4, le, 4)) return MMIOERR_CANNOTWRITE;
    ck->cksize = size;
    ck->dwFlags &= ~MMIO_DIRTY;
  }
  // Continuing the example, 8 + 5 + 1 puts the position at 14. A chunk that is not dirty uses its
  // cksize as given.
  f->pos = int64_t{ck->dwDataOffset} + ck->cksize + (ck->cksize & 1);
  return MMSYSERR_NOERROR;
}

uint32_t mmioFlush(HMMIO h, uint32_t) {
  OpenFile* f = Find(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  // EINVAL and EROFS mean the descriptor cannot be synced at all, and that counts as success.
  if (::fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) return MMIOERR_CANNOTWRITE;
  return MMSYSERR_NOERROR;
}

uint32_t mmioClose(HMMIO h, uint32_t) {
  OpenFile* f = Find(h);
  if (!f) return MMSYSERR_INVALHANDLE;
  int fd = f->fd;
  // Erased before close, so the handle is gone even when close reports an error.
  Files().erase(h);
  // The descriptor is gone whatever close says; a failure means lost data.
  if (::close(fd) != 0 && errno != EINTR) return MMIOERR_CANNOTWRITE;
  return MMSYSERR_NOERROR;
}

}  // namespace plat
