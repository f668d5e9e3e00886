// The feed window's side of the voice-activated recorder: its timers, the
// record and eject buttons, the level and time panels, the cart panel and
// what the recorder asks of the capture control.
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

namespace {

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
    return ValidFeed(n) ? static_cast<int32_t>(Feeds[n].CaptureFormat.nSamplesPerSec) : 22050;
  }
  int32_t WaveVolume() override {
    return w_.axWavespool1 ? w_.axWavespool1->Get(wavespool::DISPID_Volume).ToLong() : 0;
  }
  void WaveReturnBuffers() override {
    if (w_.axWavespool1) w_.axWavespool1->Call(wavespool::DISPID_ReturnBuffers);
  }
  void SendStatus(const std::string& text) override { w_.sendWinSockMessage(text); }
  void ShowCartNumber(const std::string& text) override { w_.pnlCartNo->setText(QString::fromLatin1(text.c_str())); }
  void ShowRecording(bool recording) override {
    // Red (255) while recording, else the button face colour.
    w_.pnlCartNo->setStyleSheet(recording ? "background-color: #ff0000;" : "");
    w_.cmdRecord->setEnabled(!recording);
    w_.cmdEject->setEnabled(recording);
  }
  void ShowLevel(double percent, const std::string& timeIn, const std::string& timeOut) override {
    w_.pnlVolume->setValue(static_cast<int>(std::lround(percent)));
    w_.pnlTimeIn->setText(QString::fromLatin1(timeIn.c_str()));
    w_.pnlTimeOut->setText(QString::fromLatin1(timeOut.c_str()));
  }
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
  static bool done = false;
  if (done || !plat::TestReportEnabled()) return;
  done = true;
  plat::OnTestRequest("recorder", [](const std::string& arg) {
    int n = 0;
    char what[16] = {};
    if (std::sscanf(arg.c_str(), "%d %15s", &n, what) != 2) return;
    if (!ValidFeed(n) || !plat::IsLoaded(FeedForms[n])) return;
    frmWireFeed* w = FeedForms[n];
    std::string verb = what;
    if (verb == "record") {
      w->cmdRecord->click();
    } else if (verb == "eject") {
      w->cmdEject->click();
    } else if (verb == "state") {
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

void frmWireFeed::ConnectRecorder() {
  RegisterRecorderTestRequests();
  recorderWindow_ = std::make_unique<WireFeedRecorderWindow>(*this);
  Recorder = std::make_unique<FeedRecorder>(*recorderWindow_, Recording, CurrentCart);
  recorderWindow_->ShowRecording(false);
  connect(tmrAudioLevel, &QTimer::timeout, this, [this] { Recorder->AudioLevelTick(); });
  connect(timerRecordMonitor, &QTimer::timeout, this, [this] { Recorder->RecordMonitorTick(); });
  connect(cmdRecord, &QPushButton::clicked, this, [this] { Recorder->RecordClick(); });
  connect(cmdEject, &QPushButton::released, this, [this] { Recorder->EjectMouseUp(); });
}

int32_t frmWireFeed::EndRecording() { return Recorder->EndRecording(); }

void frmWireFeed::SetupClearCartsAhead(int16_t n) {
  Recorder->AutoErase(Feeds[n].LastRecordedCartNumber + 1, Feeds[n].ClearCartCount);
}

void frmWireFeed::SetupNoCartRecording(int16_t) { Recorder->SetCurrentlyRecordingCart(0); }
