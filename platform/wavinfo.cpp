/*
 * Measures a WAV file's playing time from its RIFF chunk headers without reading the sound data,
 * and turns the media error codes into message text. WavLengthMs checks the 12-byte RIFF/WAVE
 * header. It then walks the chunks, collecting the fmt fields, an optional fact sample count and
 * the data size, and divides by a rate.
 */
#include "wavinfo.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "lebytes.h"
#include "paths.h"

namespace plat {

int WavLengthMs(const std::string& path, int64_t& ms) {
  // Zeroed first, so every failure leaves ms at 0.
  ms = 0;
  std::string real = ResolvePath(path);
  struct stat st;
  // A missing file or folder on the path counts as not found; any other stat failure counts as a
  // read error.
  if (::stat(real.c_str(), &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? kMediaFileNotFound : kMediaReadError;
  if (!S_ISREG(st.st_mode)) return kMediaBadFormat;
  FILE* f = std::fopen(real.c_str(), "rb");
  if (!f) return kMediaReadError;
  int result = kMediaBadFormat;
  unsigned char hdr[12];
  if (std::fread(hdr, 1, 12, f) == 12 && std::memcmp(hdr, "RIFF", 4) == 0 &&
      std::memcmp(hdr + 8, "WAVE", 4) == 0) {
    const int64_t fileSize = st.st_size;
    int64_t pos = 12;
    bool haveFmt = false, haveData = false, haveFact = false;
    uint16_t tag = 0;
    uint32_t rate = 0, avg = 0, factSamples = 0;
    int64_t dataBytes = 0;
    // Each chunk header is 8 bytes: a 4-byte id and a little-endian 32-bit size. The walk ends
    // when no whole header fits before the end of the file.
    while (pos + 8 <= fileSize) {
      unsigned char ch[8];
      if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(ch, 1, 8, f) != 8) break;
      uint32_t size = GetLE32(ch + 4);
      if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
        unsigned char fmt[16];
        if (std::fread(fmt, 1, 16, f) != 16) break;
        tag = GetLE16(fmt);
        rate = GetLE32(fmt + 4);
        avg = GetLE32(fmt + 8);
        haveFmt = true;
      } else if (std::memcmp(ch, "fact", 4) == 0 && size >= 4) {
        unsigned char fa[4];
        if (std::fread(fa, 1, 4, f) != 4) break;
        factSamples = GetLE32(fa);
        haveFact = true;
      } else if (std::memcmp(ch, "data", 4) == 0) {
        // A cut-off file holds less than its header says.
        dataBytes = std::min<int64_t>(size, fileSize - (pos + 8));
        haveData = true;
        // The walk stops at data only once fmt has been seen; otherwise it goes on looking for a
        // later fmt chunk.
        if (haveFmt) break;
      }
      // Chunks are padded to even length: a 5-byte chunk at pos 12 moves pos to 12+8+5+1=26.
      pos += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    if (haveFmt && haveData) {
      // Non-PCM data with a fact chunk uses samples: 88200 samples at 44100 Hz gives 2000 ms.
      // Otherwise it uses bytes: 176400 data bytes at 88200 bytes a second gives 2000 ms. A zero
      // rate leaves bad-format.
      if (tag != 1 && haveFact && rate > 0) {
        ms = static_cast<int64_t>(factSamples) * 1000 / rate;
        result = 0;
      } else if (avg > 0) {
        ms = dataBytes * 1000 / avg;
        result = 0;
      }
    }
  }
  std::fclose(f);
  return result;
}

std::string MediaErrorText(int code) {
  switch (code) {
    case kMediaFileNotFound: return "The specified file cannot be found.";
    case kMediaBadFormat: return "The file is not a wave file whose length can be read.";
    case kMediaReadError: return "The file could not be read.";
    default: return "Unknown media error.";
  }
}

}  // namespace plat
