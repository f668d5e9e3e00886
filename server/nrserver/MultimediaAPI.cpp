#include "MultimediaAPI.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "errors.h"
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
  int32_t result = 0;
  for (auto step : {+[](HMMIO h, RecordingWaveFile& w) { return mmioAscend(h, &w.DataChunk, 0); },
                    +[](HMMIO h, RecordingWaveFile& w) { return mmioAscend(h, &w.RiffChunk, 0); },
                    +[](HMMIO h, RecordingWaveFile&) { return mmioFlush(h, 0); }}) {
    result = ReportMMError(static_cast<int32_t>(step(WaveFile, *this)), true, "");
    if (result != 0) break;
  }
  // The handle goes whatever the steps before said; the header on disk
  // then holds the sizes of the last block written.
  int32_t closed = static_cast<int32_t>(mmioClose(WaveFile, 0));
  WaveFile = 0;
  if (result == 0) result = ReportMMError(closed, true, "");
  if (result != 0) return result;
  Status("Closed Audio File");
  return 0;
}
