// The empty cart WAV: a 44-byte PCM header with no samples.
#pragma once
#include <cstdint>
#include <string>

struct CartWaveHeader {
  char RiffId[4] = {'R', 'I', 'F', 'F'};
  int32_t RiffLength = 36;
  char WaveId[4] = {'W', 'A', 'V', 'E'};
  char FmtId[4] = {'f', 'm', 't', ' '};
  int32_t FmtLength = 16;
  int16_t FormatTag = 1;
  int16_t Channels = 0;
  int32_t SamplesPerSec = 0;
  int32_t AvgBytesPerSec = 0;
  int16_t BlockAlign = 0;
  int16_t BitsPerSample = 0;
  char DataId[4] = {'d', 'a', 't', 'a'};
  int32_t DataLength = 0;
};

inline constexpr int kCartWaveHeaderSize = 44;

// The header for a format; the computed fields rounded half to even.
CartWaveHeader MakeCartWaveHeader(int32_t sampleRate, int16_t bitsPerSample, int16_t channels);
std::string EncodeCartWaveHeader(const CartWaveHeader& h);

// Writes the header at the start of `fileName` (created when missing, never
// shortened). True (-1) when written; 0 for a blank name or a failed open or
// write, the failure shown as a message.
int32_t CreateCartWaveHeader(const std::string& fileName, int32_t sampleRate,
                             int16_t bitsPerSample, int16_t channels);
