#include "MultimediaAPI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "errors.h"
#include "fileio.h"
#include "lebytes.h"
#include "msgbox.h"
#include "paths.h"
#include "wavein.h"

using namespace plat;
using namespace plat::mmres;

int32_t ReportMMError(int32_t code, bool show, const std::string& extra) {
  if (code != 0 && show) {
    // The wave-input error text of the code, at most 128 characters.
    char buf[129] = {};
    std::string text;
    if (waveInGetErrorText(static_cast<MMRESULT>(code), buf, sizeof buf) == 0 && buf[0])
      text = buf;
    else
      text = "The Windows Multimedia Sub-System has returned with an unknown error, the code was: " +
             std::to_string(code);
    std::string title = AppTitle();
    if (!extra.empty()) title += " - " + extra;
    MsgBox(text, vbInformation, title);
  }
  return code;
}

namespace {

// Deletes the file at path when there is one: 0, or the error number of the
// file layer. A file without any write permission counts as read-only and
// stays, as does a folder of that name.
int DeleteOldFile(const std::string& path) {
  std::string real = ResolvePath(path);
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return errno == ENOENT ? 0 : ErrorFromErrno(errno, path);
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0) return kErrPathFileAccess;
  if (::unlink(real.c_str()) != 0) return ErrorFromErrno(errno, path);
  return 0;
}

}  // namespace

RecordingWaveFile::~RecordingWaveFile() {
  // The header already covers every block written.
  if (WaveFile != 0) mmioClose(WaveFile, 0);
}

int32_t RecordingWaveFile::OpenAudioFile(const std::string& path, int32_t channels, int32_t sampleRate) {
  if (int err = DeleteOldFile(path); err != 0) {
    MsgBox("Cannot delete " + path, vbOKOnly);
    return err;
  }
  headerFailReported_ = false;
  full_ = false;
  WaveFile = mmioOpen(path, nullptr, MMIO_CREATE | MMIO_WRITE);
  if (WaveFile == 0) {
    MsgBox("Failed to open file.", vbOKOnly);
    return -1;
  }
  // A file that cannot be made ready is not left open.
  auto fail = [this](int32_t result) {
    mmioClose(WaveFile, 0);
    WaveFile = 0;
    return result;
  };

  mmioSeek(WaveFile, 0, SEEK_SET);
  RiffChunk = MMCKINFO{};
  RiffChunk.fccType = mmioStringToFOURCC("WAVE");
  RiffChunk.cksize = 0;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioCreateChunk(WaveFile, &RiffChunk, MMIO_CREATERIFF)), true, ""))
    return fail(r);

  uint32_t blockAlign = static_cast<uint32_t>(std::nearbyint(16.0 / 8.0 * channels));
  blockAlign_ = blockAlign > 0 ? blockAlign : 1;
  uint32_t rate = static_cast<uint32_t>(sampleRate);
  unsigned char format[16];
  PutLE16(format, 1);
  PutLE16(format + 2, static_cast<uint16_t>(channels));
  PutLE32(format + 4, rate);
  PutLE32(format + 8, rate * blockAlign);
  PutLE16(format + 12, static_cast<uint16_t>(blockAlign));
  PutLE16(format + 14, 16);

  MMCKINFO fmt;
  fmt.ckid = mmioStringToFOURCC("fmt ");
  fmt.cksize = 16;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioCreateChunk(WaveFile, &fmt, 0)), true, ""))
    return fail(r);
  if (mmioWrite(WaveFile, format, 16) == -1) {
    MsgBox("No Data written during 'Write Wave Format'", vbOKOnly);
    return fail(-1);
  }
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioAscend(WaveFile, &fmt, 0)), true, "")) return fail(r);

  DataChunk = MMCKINFO{};
  DataChunk.ckid = mmioStringToFOURCC("data");
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioCreateChunk(WaveFile, &DataChunk, 0)), true, ""))
    return fail(r);
  // An empty recording is a whole file from the start.
  if (int32_t r = ReportMMError(UpdateHeaderSizes(), true, "")) return fail(r);

  Status("Opened Audio File " + path + ", handle = " + std::to_string(WaveFile));
  return 0;
}

// Writes the RIFF and data sizes for what the file holds now, at their
// fixed offsets: the append position stays at the end of the samples.
int32_t RecordingWaveFile::UpdateHeaderSizes() {
  MMIOINFO info;
  if (uint32_t r = mmioGetInfo(WaveFile, &info, 0)) return static_cast<int32_t>(r);
  int64_t end = info.lDiskOffset;
  unsigned char le[4];
  PutLE32(le, static_cast<uint32_t>(end - DataChunk.dwDataOffset));
  if (mmioWriteAt(WaveFile, int64_t{DataChunk.dwDataOffset} - 4, le, 4) != 4) return MMIOERR_CANNOTWRITE;
  PutLE32(le, static_cast<uint32_t>(end - RiffChunk.dwDataOffset));
  if (mmioWriteAt(WaveFile, int64_t{RiffChunk.dwDataOffset} - 4, le, 4) != 4) return MMIOERR_CANNOTWRITE;
  return static_cast<int32_t>(mmioFlush(WaveFile, 0));
}

int32_t RecordingWaveFile::WriteAudioData(const void* block, int32_t length) {
  MMIOINFO info;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioGetInfo(WaveFile, &info, 0)), true, "")) return r;
  if (full_) return 0;
  int64_t room = kMaxDataBytes - (info.lDiskOffset - DataChunk.dwDataOffset);
  if (length > room) {
    // Whole frames only, and no pad byte past the limit.
    room -= room % blockAlign_;
    length = static_cast<int32_t>(std::max<int64_t>(room, 0));
    full_ = true;
  }
  if (length > 0 && mmioWrite(WaveFile, block, length) == -1) {
    MsgBox("Failed to write data during 'WriteAudioData'", vbOKOnly);
    return -1;
  }
  if (int32_t r = UpdateHeaderSizes(); r != 0 && !headerFailReported_) {
    headerFailReported_ = true;
    ReportMMError(r, true, "");
  }
  return ReportMMError(static_cast<int32_t>(mmioGetInfo(WaveFile, &info, 0)), true, "");
}

int32_t RecordingWaveFile::CloseAudioFile() {
  MMIOINFO info;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioGetInfo(WaveFile, &info, 0)), true, "")) return r;
  // Each size field is tried again before the file is given up as
  // unfinished; one failing does not keep the other from being written.
  constexpr int kSizeTries = 3;
  int32_t result = 0;
  for (MMCKINFO* chunk : {&DataChunk, &RiffChunk}) {
    uint32_t r = 0;
    for (int i = 0; i < kSizeTries; ++i)
      if ((r = mmioAscend(WaveFile, chunk, 0)) == 0) break;
    if (r != 0 && result == 0) result = static_cast<int32_t>(r);
  }
  // A size failure is reported once per file, the blocks' included.
  if (result != 0 && !headerFailReported_) {
    headerFailReported_ = true;
    ReportMMError(result, true, "");
  }
  // The samples reach the disk in any case.
  const int32_t flushed = static_cast<int32_t>(mmioFlush(WaveFile, 0));
  if (result == 0) result = ReportMMError(flushed, true, "");
  // The handle goes whatever the steps before said; the header on disk
  // then holds the sizes of the last block written.
  int32_t closed = static_cast<int32_t>(mmioClose(WaveFile, 0));
  WaveFile = 0;
  if (result == 0) result = ReportMMError(closed, true, "");
  if (result != 0) return result;
  Status("Closed Audio File");
  return 0;
}

namespace {

constexpr int64_t kHeaderBytes = 44;

// The file's bytes after `from` are whole chunks up to its end (the last
// one's pad byte may be missing), or a tag as audio programs append it.
bool ChunksUpToTheEnd(int fd, int64_t from, int64_t length) {
  unsigned char tag[3];
  size_t got = 0;
  if (ReadFullyAt(fd, tag, 3, from, got) && got == 3 && std::memcmp(tag, "ID3", 3) == 0) return true;
  if (length - from >= 128 && ReadFullyAt(fd, tag, 3, length - 128, got) && got == 3 &&
      std::memcmp(tag, "TAG", 3) == 0)
    return true;
  int64_t pos = from;
  bool odd = false;
  for (int chunks = 0; pos + 8 <= length && chunks < 64; ++chunks) {
    unsigned char ch[8];
    if (!ReadFullyAt(fd, ch, 8, pos, got) || got != 8) return false;
    for (int i = 0; i < 4; ++i)
      if (ch[i] < 0x20 || ch[i] > 0x7E) return false;
    const uint32_t size = GetLE32(ch + 4);
    odd = (size & 1) != 0;
    pos += 8 + int64_t{size} + (size & 1);
  }
  return pos == length || (odd && pos == length + 1);
}

// The path to open for a recording's file: none when it is a symbolic link
// that leads out of the file's own folder.
std::optional<std::string> OwnFolderFile(const std::string& path) {
  const std::string real = ResolvePath(path);
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return real;
  const size_t slash = real.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
  char* target = ::realpath(real.c_str(), nullptr);
  char* home = ::realpath(folder.c_str(), nullptr);
  std::optional<std::string> result;
  if (target && home) {
    const std::string t = target, h = home;
    if (t.size() > h.size() && t.compare(0, h.size(), h) == 0 && t[h.size()] == '/' &&
        t.find('/', h.size() + 1) == std::string::npos)
      result = t;
  }
  std::free(target);
  std::free(home);
  return result;
}

struct WaveLook {
  UnfinishedWave wave;
  int64_t fileBytes = 0;
  struct timespec accessed {}, modified {};
};

std::optional<WaveLook> LookAtWave(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kHeaderBytes) return std::nullopt;
  unsigned char h[kHeaderBytes];
  size_t got = 0;
  if (!ReadFullyAt(fd, h, sizeof h, 0, got) || got != sizeof h) return std::nullopt;
  const uint16_t channels = GetLE16(h + 22), blockAlign = GetLE16(h + 32);
  const uint32_t rate = GetLE32(h + 24), perSecond = GetLE32(h + 28);
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || GetLE32(h + 16) != 16 ||
      GetLE16(h + 20) != 1 || GetLE16(h + 34) != 16 || channels == 0 || blockAlign != 2 * channels ||
      rate == 0 || perSecond != rate * blockAlign || std::memcmp(h + 36, "data", 4) != 0)
    return std::nullopt;
  const int64_t length = st.st_size;
  const uint32_t data = GetLE32(h + 40);
  const int64_t dataEnd = kHeaderBytes + int64_t{data} + (data & 1);
  if (dataEnd == length && GetLE32(h + 4) == length - 8) return std::nullopt;
  // Chunks after the samples were put there by another program.
  if (dataEnd < length && ChunksUpToTheEnd(fd, dataEnd, length)) return std::nullopt;
  WaveLook look;
  look.fileBytes = length;
  look.accessed = st.st_atim;
  look.modified = st.st_mtim;
  look.wave.dataBytes = (length - kHeaderBytes) - (length - kHeaderBytes) % blockAlign;
  look.wave.bytesPerSecond = perSecond;
  return look;
}

}  // namespace

float UnfinishedWave::Seconds() const {
  if (bytesPerSecond == 0) return 0;
  return static_cast<float>(dataBytes * 1000 / bytesPerSecond) / 1000.0f;
}

std::optional<UnfinishedWave> FindUnfinishedWave(const std::string& path) {
  const std::optional<std::string> own = OwnFolderFile(path);
  if (!own) return std::nullopt;
  int fd = ::open(own->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<WaveLook> look = LookAtWave(fd);
  ::close(fd);
  if (!look) return std::nullopt;
  return look->wave;
}

int RepairUnfinishedWave(const std::string& path) {
  const std::optional<std::string> own = OwnFolderFile(path);
  if (!own) return 0;
  int fd = ::open(own->c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  int err = 0;
  if (std::optional<WaveLook> look = LookAtWave(fd)) {
    const int64_t end = kHeaderBytes + look->wave.dataBytes;
    unsigned char le[4];
    PutLE32(le, static_cast<uint32_t>(look->wave.dataBytes));
    if (!WriteFullyAt(fd, le, 4, 40)) err = errno;
    PutLE32(le, static_cast<uint32_t>(end - 8));
    if (!err && !WriteFullyAt(fd, le, 4, 4)) err = errno;
    if (!err && end < look->fileBytes && ::ftruncate(fd, static_cast<off_t>(end)) != 0) err = errno;
    if (!err && ::fsync(fd) != 0) err = errno;
    // The file's time stays that of its recording, as first looked at; the
    // repair stands without it.
    const timespec times[2] = {look->accessed, look->modified};
    (void)::futimens(fd, times);
  }
  if (::close(fd) != 0 && !err) err = errno;
  return err;
}
