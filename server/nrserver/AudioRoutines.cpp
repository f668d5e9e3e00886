/*
 * Builds the header of an empty cart WAV and writes it to a file. MakeCartWaveHeader derives the
 * two byte-rate fields from a sample format. EncodeCartWaveHeader lays every field out as 44
 * little-endian bytes. CreateCartWaveHeader chains the two and puts the bytes at the start of a
 * file, showing any failure in a message box.
 */
#include "AudioRoutines.h"

#include <cerrno>
#include <cmath>

#include "GeneralFunctions.h"
#include "errors.h"
#include "filenums.h"
#include "lebytes.h"
#include "msgbox.h"

CartWaveHeader MakeCartWaveHeader(int32_t sampleRate, int16_t bitsPerSample, int16_t channels) {
  CartWaveHeader h;
  h.Channels = channels;
  h.SamplesPerSec = sampleRate;
  h.BitsPerSample = bitsPerSample;
  // Rate times channels is multiplied as unsigned, so a large product wraps instead of overflowing
  // a signed value. For example, 44100 Hz, 16 bits and 2 channels give perSecond 88200,
  // bytesPerSample 2.0, AvgBytesPerSec 176400 and BlockAlign 4.
  const int32_t perSecond = static_cast<int32_t>(static_cast<uint32_t>(sampleRate) *
                                                 static_cast<uint32_t>(static_cast<int32_t>(channels)));
  const double bytesPerSample = bitsPerSample / 8.0;
  h.AvgBytesPerSec = static_cast<int32_t>(std::nearbyint(bytesPerSample * perSecond));
  // Odd bit depths produce a fractional product that is then rounded. For example, 12-bit mono
  // gives 1.5, which becomes 2.
  h.BlockAlign = static_cast<int16_t>(std::nearbyint(bytesPerSample * channels));
  return h;
}

std::string EncodeCartWaveHeader(const CartWaveHeader& h) {
  uint8_t b[kCartWaveHeaderSize];
  // Copies exactly four characters, so the ids need no terminator.
  auto ids = [&](int at, const char* id) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(id[i]);
  };
  ids(0, h.RiffId);
  plat::PutLE32(b + 4, static_cast<uint32_t>(h.RiffLength));
  ids(8, h.WaveId);
  ids(12, h.FmtId);
  plat::PutLE32(b + 16, static_cast<uint32_t>(h.FmtLength));
  plat::PutLE16(b + 20, static_cast<uint16_t>(h.FormatTag));
  plat::PutLE16(b + 22, static_cast<uint16_t>(h.Channels));
  plat::PutLE32(b + 24, static_cast<uint32_t>(h.SamplesPerSec));
  plat::PutLE32(b + 28, static_cast<uint32_t>(h.AvgBytesPerSec));
  plat::PutLE16(b + 32, static_cast<uint16_t>(h.BlockAlign));
  plat::PutLE16(b + 34, static_cast<uint16_t>(h.BitsPerSample));
  ids(36, h.DataId);
  plat::PutLE32(b + 40, static_cast<uint32_t>(h.DataLength));
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

int32_t CreateCartWaveHeader(const std::string& fileName, int32_t sampleRate,
                             int16_t bitsPerSample, int16_t channels) {
  const std::string bytes = EncodeCartWaveHeader(MakeCartWaveHeader(sampleRate, bitsPerSample, channels));
  // A blank name returns 0 without any message.
  if (TrimBlanks(fileName).empty()) return 0;
  auto fail = [&](int32_t err) {
    plat::MsgBox("Error Creating Cart : " + fileName, plat::vbCritical,
                 "Error: " + plat::ErrorDescription(err));
    return 0;
  };
  const int16_t fileNo = plat::FreeFile();
  // FreeFile gives a number below 1 when no file number is free.
  if (fileNo < 1) return fail(plat::kErrTooManyFiles);
  int32_t err = plat::FileOpen(fileNo, fileName, plat::OpenMode::Binary);
  if (err) return fail(err);
  // A header that did not reach the disk is a failure too.
  err = plat::FilePutBytes(fileNo, 1, bytes.data(), bytes.size());
  if (!err) err = plat::FileFlush(fileNo);
  // The file is closed even after a failed write or flush, and the first error found is the one
  // reported.
  const int32_t closeErr = plat::FileClose(fileNo);
  if (!err) err = closeErr;
  if (err) return fail(err);
  // -1 stands for true, as the header documents.
  return -1;
}
