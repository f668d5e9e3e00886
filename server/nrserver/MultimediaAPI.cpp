#include "MultimediaAPI.h"

#include <sys/stat.h>
#include <unistd.h>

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

// Writes the RIFF and data sizes for what the file holds now and comes back
// to the end of the samples.
int32_t RecordingWaveFile::UpdateHeaderSizes() {
  MMIOINFO info;
  if (uint32_t r = mmioGetInfo(WaveFile, &info, 0)) return static_cast<int32_t>(r);
  uint32_t end = static_cast<uint32_t>(info.lDiskOffset);
  unsigned char le[4];
  PutLE32(le, end - DataChunk.dwDataOffset);
  if (mmioSeek(WaveFile, static_cast<int32_t>(DataChunk.dwDataOffset - 4), SEEK_SET) == -1 ||
      mmioWrite(WaveFile, le, 4) != 4)
    return MMIOERR_CANNOTWRITE;
  PutLE32(le, end - RiffChunk.dwDataOffset);
  if (mmioSeek(WaveFile, static_cast<int32_t>(RiffChunk.dwDataOffset - 4), SEEK_SET) == -1 ||
      mmioWrite(WaveFile, le, 4) != 4)
    return MMIOERR_CANNOTWRITE;
  if (mmioSeek(WaveFile, static_cast<int32_t>(end), SEEK_SET) == -1) return MMIOERR_CANNOTSEEK;
  return static_cast<int32_t>(mmioFlush(WaveFile, 0));
}

int32_t RecordingWaveFile::WriteAudioData(const void* block, int32_t length) {
  MMIOINFO info;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioGetInfo(WaveFile, &info, 0)), true, "")) return r;
  if (mmioWrite(WaveFile, block, length) == -1) {
    MsgBox("Failed to write data during 'WriteAudioData'", vbOKOnly);
    return -1;
  }
  if (int32_t r = ReportMMError(UpdateHeaderSizes(), true, "")) return r;
  return ReportMMError(static_cast<int32_t>(mmioGetInfo(WaveFile, &info, 0)), true, "");
}

int32_t RecordingWaveFile::CloseAudioFile() {
  MMIOINFO info;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioGetInfo(WaveFile, &info, 0)), true, "")) return r;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioAscend(WaveFile, &DataChunk, 0)), true, "")) return r;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioAscend(WaveFile, &RiffChunk, 0)), true, "")) return r;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioFlush(WaveFile, 0)), true, "")) return r;
  if (int32_t r = ReportMMError(static_cast<int32_t>(mmioClose(WaveFile, 0)), true, "")) return r;
  WaveFile = 0;
  Status("Closed Audio File");
  return 0;
}
