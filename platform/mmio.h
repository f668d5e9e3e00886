// Multimedia file layer: RIFF files written chunk by chunk, in place of the
// system's multimedia file functions. Only what the recorder needs: files
// opened for writing without an I/O buffer of their own, chunks created and
// left (with the pad byte after an odd-sized chunk), plain writes, seeks,
// the file state, flush and close. Results are the multimedia result codes.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

using HMMIO = int32_t;    // 0 = no file
using FOURCC = uint32_t;

// Result codes: 0 success, the system codes, then the file codes.
namespace mmres {
enum MmResult : int32_t {
  MMSYSERR_NOERROR = 0,
  MMSYSERR_ERROR = 1,
  MMSYSERR_BADDEVICEID = 2,
  MMSYSERR_NOTENABLED = 3,
  MMSYSERR_ALLOCATED = 4,
  MMSYSERR_INVALHANDLE = 5,
  MMSYSERR_NODRIVER = 6,
  MMSYSERR_NOMEM = 7,
  MMSYSERR_NOTSUPPORTED = 8,
  MMSYSERR_BADERRNUM = 9,
  MMSYSERR_INVALFLAG = 10,
  MMSYSERR_INVALPARAM = 11,
  MMSYSERR_HANDLEBUSY = 12,
  MMSYSERR_INVALIDALIAS = 13,
  MMSYSERR_BADDB = 14,
  MMSYSERR_KEYNOTFOUND = 15,
  MMSYSERR_READERROR = 16,
  MMSYSERR_WRITEERROR = 17,
  MMSYSERR_DELETEERROR = 18,
  MMSYSERR_VALNOTFOUND = 19,
  MMSYSERR_NODRIVERCB = 20,
  WAVERR_BADFORMAT = 32,
  WAVERR_STILLPLAYING = 33,
  WAVERR_UNPREPARED = 34,
  WAVERR_SYNC = 35,
  MMIOERR_FILENOTFOUND = 257,
  MMIOERR_OUTOFMEMORY = 258,
  MMIOERR_CANNOTOPEN = 259,
  MMIOERR_CANNOTCLOSE = 260,
  MMIOERR_CANNOTREAD = 261,
  MMIOERR_CANNOTWRITE = 262,
  MMIOERR_CANNOTSEEK = 263,
  MMIOERR_CANNOTEXPAND = 264,
  MMIOERR_CHUNKNOTFOUND = 265,
  MMIOERR_UNBUFFERED = 266,
  MMIOERR_PATHNOTFOUND = 267,
  MMIOERR_ACCESSDENIED = 268,
  MMIOERR_SHARINGVIOLATION = 269,
  MMIOERR_NETWORKERROR = 270,
  MMIOERR_TOOMANYOPENFILES = 271,
  MMIOERR_INVALIDFILE = 272,
};
}  // namespace mmres

// Open flags.
inline constexpr uint32_t MMIO_READ = 0x0000;
inline constexpr uint32_t MMIO_WRITE = 0x0001;
inline constexpr uint32_t MMIO_READWRITE = 0x0002;
inline constexpr uint32_t MMIO_CREATE = 0x1000;
inline constexpr uint32_t MMIO_ALLOCBUF = 0x10000;
// Chunk flags.
inline constexpr uint32_t MMIO_DIRTY = 0x10000000;
inline constexpr uint32_t MMIO_CREATERIFF = 0x0020;
inline constexpr uint32_t MMIO_CREATELIST = 0x0040;
// String to code flags.
inline constexpr uint32_t MMIO_TOUPPER = 0x0010;

// Chunk descriptor.
struct MMCKINFO {
  FOURCC ckid = 0;
  uint32_t cksize = 0;
  FOURCC fccType = 0;
  uint32_t dwDataOffset = 0;  // file offset of the chunk's data
  uint32_t dwFlags = 0;
};

// State of an open file.
struct MMIOINFO {
  uint32_t dwFlags = 0;
  uint32_t wErrorRet = 0;  // why mmioOpen failed
  HMMIO hmmio = 0;
  int64_t lDiskOffset = 0;  // current position (files may pass 2 GiB)
  int32_t cchBuffer = 0;    // 0: no I/O buffer
};

// Four characters into a chunk code ("WAVE" -> 'W','A','V','E' little-endian);
// shorter texts are padded with blanks.
FOURCC mmioStringToFOURCC(const std::string& s, uint32_t flags = 0);
FOURCC mmioFOURCC(char a, char b, char c, char d);

// Opens a file. With MMIO_CREATE it is created or emptied. 0 on failure;
// `info`, when given, then holds the reason in wErrorRet.
HMMIO mmioOpen(const std::string& path, MMIOINFO* info, uint32_t flags);
// Bytes written, or -1; a refused append leaves the file as it was.
int32_t mmioWrite(HMMIO h, const void* data, int32_t length);
// Bytes read, 0 at the end, or -1.
int32_t mmioRead(HMMIO h, void* data, int32_t length);
// Writes at a fixed offset without moving the current position: bytes
// written, or -1.
int32_t mmioWriteAt(HMMIO h, int64_t offset, const void* data, int32_t length);
// New position, or -1. Origins are SEEK_SET, SEEK_CUR and SEEK_END.
int64_t mmioSeek(HMMIO h, int64_t offset, int origin);
uint32_t mmioGetInfo(HMMIO h, MMIOINFO* info, uint32_t flags);
// Writes the chunk header at the current position: identifier, size and,
// for MMIO_CREATERIFF / MMIO_CREATELIST, the form type. Sets dwDataOffset
// and marks the chunk dirty.
uint32_t mmioCreateChunk(HMMIO h, MMCKINFO* ck, uint32_t flags);
// Leaves a chunk: for a dirty chunk the size (current position - data
// offset) is written into its header, a zero pad byte follows an odd size;
// the position moves past the chunk. A chunk past 4 GiB - 1 cannot be left.
uint32_t mmioAscend(HMMIO h, MMCKINFO* ck, uint32_t flags);
// Writes what is pending and brings the file to the disk.
uint32_t mmioFlush(HMMIO h, uint32_t flags);
uint32_t mmioClose(HMMIO h, uint32_t flags);

}  // namespace plat
