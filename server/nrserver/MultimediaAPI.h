// The recording's WAV file (RIFF WAVE, 16-bit PCM, 44-byte header) and the
// common report of multimedia failures.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mmio.h"

// Shows the multimedia system's text for a failing code (information icon,
// the program title, & " - " & extra when extra is not empty) when show is
// true; returns the code unchanged.
int32_t ReportMMError(int32_t code, bool show, const std::string& extra);

// One feed window's WAV writer: the open file and its two chunks.
class RecordingWaveFile {
 public:
  using StatusLine = std::function<void(const std::string&)>;
  explicit RecordingWaveFile(StatusLine status = {}) : status_(std::move(status)) {}
  ~RecordingWaveFile();
  RecordingWaveFile(const RecordingWaveFile&) = delete;
  RecordingWaveFile& operator=(const RecordingWaveFile&) = delete;

  void SetStatusLine(StatusLine status) { status_ = std::move(status); }

  // Creates the WAV file at path (an old file is deleted first) in the
  // format channels x sampleRate, 16 bits. 0 when ready for samples, else
  // the error number of the delete, -1, or a multimedia result code.
  int32_t OpenAudioFile(const std::string& path, int32_t channels, int32_t sampleRate);
  // Appends one block as it stands; the header's sizes then cover it, so a
  // file that is never finished plays up to its last block. 0, -1 or a code.
  // A failed size update is reported once per file and leaves the samples
  // where they belong; the next update that works puts the header right.
  // Once the RIFF sizes would pass 4 GiB - 1 the file is full: the whole
  // frames that fit are written, the rest dropped, and Full() holds.
  int32_t WriteAudioData(const void* block, int32_t length);
  // Finishes and closes the file. 0 or the code of the first failing step;
  // the file is closed and its handle released in any case.
  int32_t CloseAudioFile();
  // The file reached the largest size a WAV file can declare.
  bool Full() const { return full_; }
  // Largest data size: the RIFF size (data + pad + 36) stays below 4 GiB.
  static constexpr int64_t kMaxDataBytes = 0xFFFFFFFFll - 36;

  plat::HMMIO WaveFile = 0;
  plat::MMCKINFO RiffChunk;
  plat::MMCKINFO DataChunk;

 private:
  int32_t UpdateHeaderSizes();
  void Status(const std::string& line) {
    if (status_) status_(line);
  }
  StatusLine status_;
  uint32_t blockAlign_ = 2;
  bool headerFailReported_ = false;
  bool full_ = false;
};

// The samples a recording's WAV file holds, by the file's length: a file
// laid out as the writer makes it (44-byte header of 16-bit PCM, the data
// chunk last) whose size fields disagree with its length, because they
// could not be written or the program was stopped between a block and its
// sizes. Files of another layout, files whose sizes agree, files with
// chunks or a tag after their samples (as an audio editor may save them,
// a last odd chunk's pad byte missing or not), and symbolic links that lead
// out of the file's own folder are none.
struct UnfinishedWave {
  int64_t dataBytes = 0;        // the whole sample frames it holds
  uint32_t bytesPerSecond = 0;  // of its format
  // As the media length measures it: whole milliseconds.
  float Seconds() const;
};
std::optional<UnfinishedWave> FindUnfinishedWave(const std::string& path);

// Puts the size fields of such a file right for the whole frames it holds,
// a part of a frame at its end cut off; the file keeps its modification
// time. 0 when there was nothing to do or it is done, else the errno value
// of the step that failed.
int RepairUnfinishedWave(const std::string& path);
