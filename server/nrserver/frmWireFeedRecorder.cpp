/*
 * Connects a feed window to its FeedRecorder. WireFeedRecorderWindow answers the recorder's
 * questions about capture format, level and loss from the window's capture control, or from the
 * feed's settings when there is no control, and shows the recorder's state on the window's cart,
 * level and time panels and its buttons. ConnectRecorder builds that view and hands it, together
 * with the window's Recording and CurrentCart, to a new FeedRecorder. It then routes both timers
 * and the record and eject buttons to the recorder. WatchCapture runs on each record-monitor tick,
 * after the recorder's own tick, and restarts a capture control stuck in its problem state.
 */
#include "frmWireFeedRecorder.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>
#include <cstdio>

#include "FeedSettings.h"
#include "NewsrigServerAPI.h"
#include "axWavespool_ids.h"
#include "frmCartBrowser.h"
#include "frmWireFeed.h"
#include "forms.h"
#include "testreport.h"
#include "wavein.h"

namespace {

// The recorder's view of one feed window. It keeps a reference to the window, so the window must
// outlive it; the window itself holds it in recorderWindow_.
class WireFeedRecorderWindow : public RecorderWindow {
 public:
  explicit WireFeedRecorderWindow(frmWireFeed& w) : w_(w) {}

  int16_t FeedNumber() override { return w_.FeedNumber(); }
  // The WAV header takes the control's format; the feed's settings stand in
  // when there is no control.
  int32_t WaveChannels() override {
    if (w_.axWavespool1) return w_.axWavespool1->Get(wavespool::DISPID_NumberChannels).ToLong();
    int16_t n = w_.FeedNumber();
    return ValidFeed(n) ? Feeds[n].CaptureFormat.nChannels : 1;
  }
  int32_t WaveSampleRate() override {
    if (w_.axWavespool1) return w_.axWavespool1->Get(wavespool::DISPID_SampleRate).ToLong();
    int16_t n = w_.FeedNumber();
    // With no control and an invalid feed number, the rate falls back to 22050.
    return ValidFeed(n) ? static_cast<int32_t>(Feeds[n].CaptureFormat.nSamplesPerSec) : 22050;
  }
  int32_t WaveVolume() override {
    // Without a control the level reads 0, so the recorder sees silence.
    return w_.axWavespool1 ? w_.axWavespool1->Get(wavespool::DISPID_Volume).ToLong() : 0;
  }
  void WaveReturnBuffers() override {
    if (w_.axWavespool1) w_.axWavespool1->Call(wavespool::DISPID_ReturnBuffers);
  }
  bool WaveLost() override {
    // A missing control does not count as lost; only a present control whose status is
    // StatusProblem does.
    return w_.axWavespool1 &&
           w_.axWavespool1->Get(wavespool::DISPID_Status).ToLong() == wavespool::StatusProblem;
  }
  void SendStatus(const std::string& text) override { w_.sendWinSockMessage(text); }
  void ShowCartNumber(const std::string& text) override { w_.pnlCartNo->setText(QString::fromLatin1(text.c_str())); }
  void ShowRecording(bool recording) override {
    // Red (255) while recording, else the button face colour.
    w_.pnlCartNo->setStyleSheet(recording ? "background-color: #ff0000;" : "");
    // Record is enabled only while idle and Eject only while recording; the test "state" request
    // reads these two flags back.
    w_.cmdRecord->setEnabled(!recording);
    w_.cmdEject->setEnabled(recording);
  }
  void ShowLevel(double percent, const std::string& timeIn, const std::string& timeOut) override {
    // The percent is rounded to the nearest whole number for the bar, so 49.5 shows as 50.
    w_.pnlVolume->setValue(static_cast<int>(std::lround(percent)));
    w_.pnlTimeIn->setText(QString::fromLatin1(timeIn.c_str()));
    w_.pnlTimeOut->setText(QString::fromLatin1(timeOut.c_str()));
  }
  void History(const std::string& text) override { AddHistoryLine(text); }
  void RedrawCartBrowser() override {
    if (CartBrowserOpen && CartBrowserForm && CartBrowserForm->IsLoaded()) CartBrowserForm->DrawScreen();
  }

 private:
  frmWireFeed& w_;
};

// Test requests: "recorder <feed> record" and "recorder <feed> eject" press
// the buttons; "recorder <feed> state" reports the recorder's state and its
// controls.
void RegisterRecorderTestRequests() {
  // Registers only once, however many feed windows call ConnectRecorder, and not at all when test
  // reports are off.
  static bool done = false;
  if (done || !plat::TestReportEnabled()) return;
  done = true;
  plat::OnTestRequest("recorder", [](const std::string& arg) {
    int n = 0;
    char what[16] = {};
    // Needs both a number and a word, for example "2 state" gives n = 2 and what = "state". The
    // word is capped at 15 characters so it fits what[16].
    if (std::sscanf(arg.c_str(), "%d %15s", &n, what) != 2) return;
    if (!ValidFeed(n) || !plat::IsLoaded(FeedForms[n])) return;
    frmWireFeed* w = FeedForms[n];
    std::string verb = what;
    if (verb == "record") {
      w->cmdRecord->click();
    } else if (verb == "eject") {
      w->cmdEject->click();
    } else if (verb == "state") {
      // Reads the red back colour from the style sheet that ShowRecording sets.
      bool red = w->pnlCartNo->styleSheet().contains("#ff0000");
      plat::TestReport("recorder " + std::to_string(n) + " recording=" + (w->Recording ? "1" : "0") +
                       " cart=" + std::to_string(w->CurrentCart) + " record=" +
                       (w->cmdRecord->isEnabled() ? "1" : "0") + " eject=" +
                       (w->cmdEject->isEnabled() ? "1" : "0") + " back=" + (red ? "red" : "face") +
                       " cartno=" + w->pnlCartNo->text().toStdString());
    }
  });
}

}  // namespace

std::unique_ptr<RecorderWindow> MakeRecorderWindow(frmWireFeed& w) {
  return std::make_unique<WireFeedRecorderWindow>(w);
}

void frmWireFeed::ConnectRecorder() {
  RegisterRecorderTestRequests();
  recorderWindow_ = MakeRecorderWindow(*this);
  // The view is made first because the recorder is built on it; recorderWindow_ must stay alive as
  // long as Recorder.
  Recorder = std::make_unique<FeedRecorder>(*recorderWindow_, Recording, CurrentCart);
  // Starts in the idle look, with Record enabled and Eject disabled.
  recorderWindow_->ShowRecording(false);
  connect(tmrAudioLevel, &QTimer::timeout, this, [this] { Recorder->AudioLevelTick(); });
  connect(timerRecordMonitor, &QTimer::timeout, this, [this] {
    // The recorder's tick runs first. WatchCapture returns while Recording is set, so it sees
    // whatever recording state this tick left.
    Recorder->RecordMonitorTick();
    WatchCapture();
  });
  connect(cmdRecord, &QPushButton::clicked, this, [this] { Recorder->RecordClick(); });
  // Eject acts on the button's release, not its click.
  connect(cmdEject, &QPushButton::released, this, [this] { Recorder->EjectMouseUp(); });
}

int32_t frmWireFeed::EndRecording() { return Recorder->EndRecording(); }

// A capture control in its error state (its device lost, failing, or not
// there at the start) starts again once the device delivers at its rate,
// looked at every few seconds in the background without a message; a
// recording ends first. The history says when capture stops and when it
// works again.
void frmWireFeed::WatchCapture() {
  // Three ticks between restart tries: in the problem state, ticks one and two only count, and the
  // third tries.
  constexpr int kTicksBetweenTries = 3;
  int16_t n = FeedNumber();
  // These early returns keep the counters as they are; only a healthy or deviceless control resets
  // them.
  if (!ValidFeed(n) || !axWavespool1 || Feeds[n].SoundCard <= 0 || Recording) return;
  int32_t device = axWavespool1->Get(wavespool::DISPID_WaveDeviceNumber).ToLong();
  const std::string card = "Feed " + std::to_string(n) + " : Sound card " + std::to_string(device);
  // A device number of 0 or less counts as no device. Any status but StatusProblem counts as
  // healthy. Both reset the state, so the next failure writes a fresh history line.
  if (device <= 0 || axWavespool1->Get(wavespool::DISPID_Status).ToLong() != wavespool::StatusProblem) {
    captureDownTicks_ = 0;
    captureDownSaid_ = false;
    return;
  }
  // The "failed" line is written once per outage, not on every tick.
  if (!captureDownSaid_) {
    captureDownSaid_ = true;
    AddHistoryLine(card + " failed : capture starts again once it delivers at its rate");
  }
  if (++captureDownTicks_ < kTicksBetweenTries) return;
  captureDownTicks_ = 0;
  // The probe format mirrors the control's: 16-bit PCM. For example, 2 channels at 44100 give
  // nBlockAlign 4 and nAvgBytesPerSec 176400.
  plat::WAVEFORMATEX format{};
  format.wFormatTag = plat::WAVE_FORMAT_PCM;
  format.nChannels = static_cast<uint16_t>(axWavespool1->Get(wavespool::DISPID_NumberChannels).ToLong());
  format.nSamplesPerSec = static_cast<uint32_t>(axWavespool1->Get(wavespool::DISPID_SampleRate).ToLong());
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<uint16_t>(2 * format.nChannels);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  // The control numbers devices from 1 here, and the probe takes device - 1. When the probe
  // refuses, the next try comes three ticks later.
  if (!plat::WaveInDeviceReady(static_cast<uint32_t>(device - 1), format)) return;
  axWavespool1->Call(wavespool::DISPID_StartWavespool);
  // Only a running status counts as recovery. Otherwise captureDownSaid_ stays set, so no second
  // "failed" line is written while tries go on.
  if (axWavespool1 && axWavespool1->Get(wavespool::DISPID_Status).ToLong() == wavespool::statusRunning) {
    captureDownSaid_ = false;
    AddHistoryLine(card + " works again");
  }
}

// The recording's start-up: its first step at set-up, the rest once the
// cart store is connected (see FeedRecorder::BeginStartUp).
void frmWireFeed::SetupRecordingStartUp(int16_t) { Recorder->BeginStartUp(); }

// For an invalid feed number the recorder's start-up is not finished.
void frmWireFeed::ClearCartsAhead() {
  if (!ValidFeed(FeedNumber())) return;
  Recorder->FinishStartUp();
}
