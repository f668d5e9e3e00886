// Voice-activated recording of one feed window into the carts of its feed's
// range: the level timer, the maximum-length timer, the buffer event, the
// record and eject buttons, and the cart records at start and end.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "GeneralFunctions.h"
#include "MultimediaAPI.h"
#include "VoiceRecorder.h"

// What the recorder needs of its feed window.
class RecorderWindow {
 public:
  virtual ~RecorderWindow() = default;
  // The feed number of the window's tag text (0: none).
  virtual int16_t FeedNumber() = 0;
  // The capture control axWavespool1.
  virtual int32_t WaveChannels() = 0;
  virtual int32_t WaveSampleRate() = 0;
  virtual int32_t WaveVolume() = 0;
  // Hands the partial buffer over (the buffer event runs inside).
  virtual void WaveReturnBuffers() = 0;
  // The capture control stopped with its error state (a lost device).
  virtual bool WaveLost() { return false; }
  // One status line to the feed's status client.
  virtual void SendStatus(const std::string& text) = 0;
  // pnlCartNo's caption.
  virtual void ShowCartNumber(const std::string& text) = 0;
  // pnlCartNo red and cmdEject enabled while recording; button face and
  // cmdRecord enabled when idle.
  virtual void ShowRecording(bool recording) = 0;
  // pnlVolume (percent), pnlTimeIn and pnlTimeOut.
  virtual void ShowLevel(double percent, const std::string& timeIn, const std::string& timeOut) = 0;
  // Redraws the cart browser's page when it is open.
  virtual void RedrawCartBrowser() {}
  // A line of the history window.
  virtual void History(const std::string&) {}
};

class FeedRecorder {
 public:
  // `recording` and `currentCart` are the window's Recording and CurrentCart.
  FeedRecorder(RecorderWindow& window, bool& recording, int32_t& currentCart);
  ~FeedRecorder();

  // Timers and events of the window.
  void AudioLevelTick();      // tmrAudioLevel, 50 ms
  void RecordMonitorTick();   // timerRecordMonitor, 1000 ms
  void WaveInBufferReceived(const void* buffer, int32_t size);
  void RecordClick();         // cmdRecord
  void EjectMouseUp();        // cmdEject
  // Closing the window: a running recording is finished.
  void WindowClosing();
  // At set-up: a recording that a crash or power cut interrupted (the feed
  // INI still names it as being recorded) is finished as EndRecording
  // would, from its WAV on disk. Records the cart store cannot take yet
  // are written by FinishPendingRecords once it is connected.
  void FinishInterruptedRecording();
  void FinishPendingRecords();
  // Checks the feed's cart keys, at set-up and before each use (the set-up
  // dialog may load new ones): false when one is wrong, and then the feed
  // records and clears nothing and the history says which, once.
  bool CheckRecordingKeys();
  // At set-up: clears the carts after the last recorded one. The index cart
  // names the last recorded cart too; when it and the feed INI disagree, the
  // later recording of the two is taken and no cart whose audio is newer than
  // it is cleared.
  void ClearCartsAheadOfLast();

  // Operations of the window.
  int32_t GetNextRecordCartNumber();
  int32_t StartRecording(int32_t cart);
  int32_t EndRecording();
  void AutoErase(int32_t first, int32_t count);
  void UpdateLastRecordedCart(int32_t cart);
  void SetCurrentlyRecordingCart(int32_t cart);
  void UpdateIndexCart();
  void UpdateThisItemMaxLength();
  int32_t OpenAudioFile(int32_t cart);
  int32_t WriteAudioData(const void* block, int32_t length);
  int32_t CloseAudioFile();

  bool& Recording;
  int32_t& CurrentCart;
  LevelRuns Runs;             // SoundStart, SilenceStart
  MaxLengthMonitor Monitor;   // LastMaxLengthCheck
  RecordingWaveFile Wave;     // WaveFile, RiffChunk, DataChunk

 private:
  struct Busy;
  // Writes the records of a finished cart: its own, the last recorded cart
  // and the index cart. False when the cart store refused a record.
  bool WriteFinishedRecords(int32_t cart, const StartStamp& start);
  // Writes "CurrentlyRecordingCartNumber" (when `current` is given) and,
  // when given or still unwritten from an earlier failure,
  // "LastRecordedCartNumber". A failure is retried with the next write and
  // reported once until a write succeeds.
  void WriteRecordingKeys(std::optional<int32_t> current, bool last);
  // The cart the index cart names as the last recorded one, 0 when none.
  int32_t IndexCartLast();
  // A cart of a part whose list file is not open takes no recording.
  bool PartOpen(int32_t cart) const;
  void ReportPartClosed(int32_t cart);

  RecorderWindow& window_;
  int busy_ = 0;  // a recorder handler is running (it may wait in a box)
  int32_t pendingCart_ = 0;  // finished at set-up, records still to write
  StartStamp pendingStart_{};
  std::string wrongKey_;          // the wrong cart key reported last
  bool lastUnwritten_ = false;    // LastRecordedCartNumber could not be written yet
  bool keysFailing_ = false;      // the failure to write the keys has been reported
  bool partClosedReported_ = false;
  // While clearing at set-up: carts whose audio is newer stay (seconds of
  // the file time; -infinity keeps every cart with audio).
  std::optional<double> keepNewerThan_;
};

// Seconds of a stamp on one clock.
double StampSeconds(const StartStamp& s);
