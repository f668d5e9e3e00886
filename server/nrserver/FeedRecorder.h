// Voice-activated recording of one feed window into the carts of its feed's
// range: the level timer, the maximum-length timer, the buffer event, the
// record and eject buttons, and the cart records at start and end.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // The start-up of the feed's recording, in two steps. At set-up (the cart
  // store not yet connected): the feed INI's left-over fresh files go, the
  // keys are checked, and the feed records nothing until the second step,
  // once the store is connected. That one orders the recordings by what the
  // recorder wrote in turn: the INI's cart being recorded (written at a
  // recording's start), its last recorded cart and the index cart's title
  // (written at the end), the records, and the cleared carts it leaves
  // ahead; a file time only breaks a tie. It finishes an interrupted
  // recording (once its part is there: until then the INI keeps naming it),
  // puts right the recorder's audio files whose sizes were never written,
  // moves the last recorded cart to the newest, and clears the carts after
  // it, none that the evidence names. A last recorded cart outside the
  // range means none yet in it; a cart being recorded outside it is refused,
  // and then no cart is touched until the keys are right. The index cart is
  // never recorded into, cleared or finished.
  void BeginStartUp();
  void FinishStartUp();
  // Checks the feed's cart keys, at set-up and before each use (the set-up
  // dialog may load new ones): false when one is wrong, and then the feed
  // records and clears nothing and the history says which, once. Until the
  // start-up has run, the cart being recorded must be 0 or a cart of the
  // feed's range other than the index cart.
  bool CheckRecordingKeys();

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
  // The cart's own record as a finished recording.
  bool WriteRecordedCart(int32_t cart, const StartStamp& start);
  // The start-up's second step (see BeginStartUp), when the keys are right.
  void RunStartUp();
  // False while the start-up has not run: it runs now when it can.
  bool StartedUp();
  // "CurrentlyRecordingCartNumber" as the feed INI holds it.
  void ReadCurrentKey();
  // A recording interrupted at `cart`, finished from its audio on disk:
  // all its records, or (`whole` false) its own record only.
  void FinishInterrupted(int32_t cart, bool whole);
  // The recordings of the range whose audio files were left unfinished get
  // their sizes and their records' lengths.
  // (`current`, the cart being recorded at start-up, is finished apart.)
  // Recordings left running whose key was lost get their own record; they
  // are returned.
  std::vector<int32_t> RepairUnfinishedRecordings(int32_t current);
  // The part of the cart is connected and its folder there.
  bool PartReady(int32_t cart) const;
  // The cart's record can be read and is empty.
  bool EmptyAt(int32_t cart);
  // The cart after `cart` in the feed's range, round to its start, past the
  // index cart.
  int32_t NextInRange(int32_t cart) const;
  // The carts after `from`, in the order the recorder fills them, lead to
  // `to` with no empty cart between.
  bool Reaches(int32_t from, int32_t to);
  // Which of two recordings came later by the carts between them: the
  // recorder takes the first empty cart after its last one and clears the
  // carts ahead, so the later one is reached from the earlier, and not the
  // other way round.
  enum class Order { First, Second, Unknown };
  Order Later(int32_t a, int32_t b);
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
  // Seconds of audio written to the running recording.
  double RecordedAudioSeconds() const;

  RecorderWindow& window_;
  int64_t recordedBytes_ = 0;           // of the running recording
  double recordBytesPerSecond_ = 0;     // its format's
  int busy_ = 0;  // a recorder handler is running (it may wait in a box)
  // None: no start-up asked for (the recorder alone); AwaitingStore: set up,
  // the cart store not yet connected; Waiting: a key was refused.
  enum class StartUp { None, AwaitingStore, Waiting, Done };
  StartUp startUp_ = StartUp::None;
  int32_t startCurrent_ = 0;  // the INI's cart being recorded, at start-up
  std::string wrongKey_;          // the wrong cart key reported last
  bool lastUnwritten_ = false;    // LastRecordedCartNumber could not be written yet
  bool keysFailing_ = false;      // the failure to write the keys has been reported
  bool partClosedReported_ = false;
  // While clearing at set-up: carts whose audio is newer stay (seconds of
  // the file time; -infinity keeps every cart with audio).
  std::optional<double> keepNewerThan_;
  bool keepAllNewer_ = false;  // any cart's audio, not only the recorder's
  std::vector<int32_t> keep_;  // while clearing at set-up: carts the evidence names
};

// Seconds of a stamp on one clock.
double StampSeconds(const StartStamp& s);
