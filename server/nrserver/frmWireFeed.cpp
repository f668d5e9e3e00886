/*
 * One MDI window per wire feed: its tag holds the feed number, and setting its INI path runs the
 * set-up steps in order. Serial text from the capture port is echoed to the bounce port, shown in
 * a trimmed text box, and cut at the feed's start and end characters into raw story files.
 * StoryHandOff sweeps and hands those files to the Refiner program. A TCP socket on a
 * per-sound-card port serves one status client at a time. A 2-second timer starts the daily Purger
 * and Tallier programs, and unloading stops every port, timer and capture.
 */
#include "frmWireFeed.h"

#include <QApplication>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "FeedSettings.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "ansi.h"
#include "axWavespool_ids.h"
#include "clock.h"
#include "filenums.h"
#include "frmHistory.h"
#include "msgbox.h"
#include "numtext.h"
#include "paths.h"
#include "serialport.h"
#include "tcpsocket.h"
#include "testreport.h"
#include "textbox.h"

namespace {

// The status socket listens at this base plus the feed's sound card number: sound card 2 gives
// port 6962.
constexpr int kStatusPortBase = 6960;
// When the capture box holds more than 16000 characters, its first 4096 are cut before new text is
// appended.
constexpr size_t kCaptureTextLimit = 16000;
constexpr size_t kCaptureTextDrop = 4096;
constexpr int kListenRetryMs = 3000;
constexpr int kStoryFlushMs = 1000;

// A sunken 3-D panel holding a text.
QLabel* Panel(QWidget* parent, const char* name, const char* text = "") {
  auto* p = new QLabel(QString::fromLatin1(text), parent);
  p->setObjectName(name);
  p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  p->setAlignment(Qt::AlignCenter);
  return p;
}

// A 3-D panel whose flood shows a level of 0 to 100.
QProgressBar* FloodPanel(QWidget* parent, const char* name) {
  auto* p = new QProgressBar(parent);
  p->setObjectName(name);
  p->setRange(0, 100);
  p->setValue(0);
  p->setTextVisible(false);
  return p;
}

QLabel* Label(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setObjectName(name);
  return l;
}

// Position (1-based, 0 when absent) of the first character of code `ch`.
size_t InStr(const std::string& text, int ch) {
  // A code outside 0..255, such as a negative unset character, never matches and gives 0.
  if (ch < 0 || ch > 255) return 0;
  size_t p = text.find(static_cast<char>(static_cast<unsigned char>(ch)));
  return p == std::string::npos ? 0 : p + 1;
}

// Test requests: "capturetext <feed>" reports the feed's text box in hex;
// "commevent <feed> <code>" hands the feed a notice of its capture port.
void RegisterTestRequests() {
  // Every feed window's constructor calls this, but the requests are registered once per process,
  // and only while test reporting is on.
  static bool done = false;
  if (done || !plat::TestReportEnabled()) return;
  done = true;
  plat::OnTestRequest("capturetext", [](const std::string& arg) {
    int n = std::atoi(arg.c_str());
    if (!ValidFeed(n) || !plat::IsLoaded(FeedForms[n])) return;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Each byte becomes two uppercase hex digits, so a carriage return reports as "0D".
    for (unsigned char c : FeedForms[n]->txtCapture->Text()) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    plat::TestReport("capturetext " + std::to_string(n) + " " + out);
  });
  plat::OnTestRequest("commevent", [](const std::string& arg) {
    int n = 0, code = 0;
    if (std::sscanf(arg.c_str(), "%d %d", &n, &code) != 2) return;
    if (!ValidFeed(n) || !plat::IsLoaded(FeedForms[n])) return;
    // Emitting the port's own signal runs commCapture_OnComm exactly as a real port event would.
    emit FeedForms[n]->commCapture->OnComm(code);
  });
}

}  // namespace

frmWireFeed::frmWireFeed() : plat::Form("frmWireFeed", plat::Form::MdiChild) {
  QWidget* c = Client();
  SetIcon(QIcon(":/windows/FeedWindow.png"));

  commCapture = new plat::SerialPort(this);
  commCapture->setObjectName("commCapture");
  commBouncePort = new plat::SerialPort(this);
  commBouncePort->setObjectName("commBouncePort");
  winSockAudio = new plat::TcpSocket(this);
  winSockAudio->setObjectName("winSockAudio");

  // On failure the pointer stays empty and the reason is kept in axWavespoolError_ for
  // SetupAudioCapture's message.
  axWavespool1 = plat::ax::HostedControl::Create(wavespool::kClsidWavespool, c, true,
                                                 &axWavespoolError_);
  if (axWavespool1) {
    // These first properties, mono at 22050 on device 0, are replaced by the feed's values in
    // SetupAudioCapture.
    plat::ax::MemoryPropertyBag layout;
    layout.Set("NumberChannels", int32_t{1});
    layout.Set("SampleRate", int32_t{22050});
    layout.Set("WaveDeviceNumber", int32_t{0});
    axWavespool1->Load(layout);
    axWavespool1->onEvent = [this](plat::ax::DispId id, std::vector<plat::ax::Variant>& args) {
      axWavespool1_Event(id, args);
    };
  }

  // Intervals: audio level every 50 ms, record monitor every second, daily programs checked every
  // 2 seconds; all three start in Form_Load.
  tmrAudioLevel = new QTimer(this);
  tmrAudioLevel->setObjectName("tmrAudioLevel");
  tmrAudioLevel->setInterval(50);
  timerRecordMonitor = new QTimer(this);
  timerRecordMonitor->setObjectName("timerRecordMonitor");
  timerRecordMonitor->setInterval(1000);
  timerIndexLogs = new QTimer(this);
  timerIndexLogs->setObjectName("timerIndexLogs");
  timerIndexLogs->setInterval(2000);

  Label1 = Label(c, "Label1", "Config:");
  plat::MoveTw(Label1, 60, 60, 660, 255);
  lblConfigFile = Label(c, "lblConfigFile", "");
  plat::MoveTw(lblConfigFile, 720, 60, 3000, 255);

  frameTextCapture = new QGroupBox("Text Capture:", c);
  frameTextCapture->setObjectName("frameTextCapture");
  plat::MoveTw(frameTextCapture, 60, 360, 3000, 2000);
  txtCapture = new plat::TextBox(frameTextCapture);
  txtCapture->setObjectName("txtCapture");
  txtCapture->setFont(QFont("Courier New", 9));
  plat::MoveTw(txtCapture, 120, 240, 2760, 1670);

  pnlAudio = Panel(c, "pnlAudio");
  pnlAudio->setFrameStyle(QFrame::Panel | QFrame::Raised);
  plat::MoveTw(pnlAudio, 30, 2420, 3000, 1335);

  pnlWavespoolCaption = Panel(pnlAudio, "pnlWavespoolCaption");
  plat::MoveTw(pnlWavespoolCaption, 60, 60, 1560, 255);
  Label2 = Label(pnlWavespoolCaption, "Label2", "Wavespool");
  plat::MoveTw(Label2, 60, 15, 1000, 225);
  Label3 = Label(pnlWavespoolCaption, "Label3", "TM");
  plat::MoveTw(Label3, 1080, 0, 300, 180);
  QFont small = Label3->font();
  small.setPointSize(6);
  Label3->setFont(small);

  pnlVolume = FloodPanel(pnlAudio, "pnlVolume");
  plat::MoveTw(pnlVolume, 60, 375, 1560, 255);
  pnlTimeFlood = FloodPanel(pnlAudio, "pnlTimeFlood");
  plat::MoveTw(pnlTimeFlood, 60, 690, 1560, 255);
  pnlTimeIn = Panel(pnlAudio, "pnlTimeIn", "00:00");
  plat::MoveTw(pnlTimeIn, 60, 1005, 1200, 255);
  pnlCartNo = Panel(pnlAudio, "pnlCartNo", "0");
  plat::MoveTw(pnlCartNo, 1320, 1005, 1200, 255);

  picControls = new QWidget(pnlAudio);
  picControls->setObjectName("picControls");
  plat::MoveTw(picControls, 1680, 60, 1260, 570);
  cmdRecord = new QPushButton("Rec", picControls);
  cmdRecord->setObjectName("cmdRecord");
  plat::MoveTw(cmdRecord, 0, 0, 600, 570);
  cmdEject = new QPushButton("Eject", picControls);
  cmdEject->setObjectName("cmdEject");
  plat::MoveTw(cmdEject, 660, 0, 600, 570);
  pnlTimeOut = Panel(pnlAudio, "pnlTimeOut", "00:00");
  plat::MoveTw(pnlTimeOut, 1680, 690, 1260, 255);

  // Panels and the text box paint their own background, so that their
  // frequent changes repaint only themselves, not the window under them.
  for (QWidget* w : {static_cast<QWidget*>(pnlAudio), picControls, static_cast<QWidget*>(frameTextCapture)})
    w->setAutoFillBackground(true);
  for (QWidget* w : pnlAudio->findChildren<QWidget*>()) w->setAutoFillBackground(true);
  for (QWidget* w : frameTextCapture->findChildren<QWidget*>()) w->setAutoFillBackground(true);

  connect(commCapture, &plat::SerialPort::OnComm, this, &frmWireFeed::commCapture_OnComm);
  connect(winSockAudio, &plat::TcpSocket::ConnectionRequest, this,
          &frmWireFeed::winSockAudio_ConnectionRequest);
  connect(winSockAudio, &plat::TcpSocket::PeerClosed, this, &frmWireFeed::winSockAudio_Close);
  connect(timerIndexLogs, &QTimer::timeout, this, &frmWireFeed::timerIndexLogs_Timer);
  // The hand-off starts Refiner with the argument "raw path|feed INI path" and gets back its
  // process id. It gets 0 when the window has no feed or the program did not start.
  storyHandOff_ = new StoryHandOff(this, [this](const std::string& raw) -> int64_t {
    int n = FeedNumber();
    if (n == 0) return 0;
    ProcessInformation pi;
    if (RunProgram(plat::ProgramDir() + "/Refiner", raw + "|" + Feeds[n].IniPath, 0, 0,
                   SW_SHOWMINIMIZED, pi) == 0)
      return 0;
    return pi.dwProcessId;
  });
  storyHandOff_->SetSay([this](const std::string& line) {
    AddHistoryLine("Feed " + std::to_string(FeedNumber()) + " : " + line);
  });
  storyFlush_ = new QTimer(this);
  storyFlush_->setSingleShot(true);
  storyFlush_->setInterval(kStoryFlushMs);
  connect(storyFlush_, &QTimer::timeout, this, &frmWireFeed::storyFlush_Timer);
  listenRetry_ = new QTimer(this);
  listenRetry_->setInterval(kListenRetryMs);
  connect(listenRetry_, &QTimer::timeout, this, &frmWireFeed::listenRetry_Timer);

  ConnectRecorder();
  SetCaption("Wire Feed Capture");
  RegisterTestRequests();
}

frmWireFeed::~frmWireFeed() = default;

int16_t frmWireFeed::FeedNumber() const {
  // NaN fails both comparisons, so it gives 0 like any value outside 0..4. Values in range are
  // rounded: "2.4" gives feed 2.
  double v = plat::NumericValue(Tag());
  if (!(v >= 0 && v <= 4)) return 0;
  return static_cast<int16_t>(std::lround(v));
}

std::string frmWireFeed::ConfigFile() const { return plat::GetText(lblConfigFile); }

void frmWireFeed::SetConfigFile(const std::string& iniPath) {
  // Setting the label runs the whole feed set-up at once; there is no separate change signal.
  plat::SetText(lblConfigFile, iniPath);
  lblConfigFile_Change();
}

void frmWireFeed::Form_Load() {
  // First size; StartWireFeeds moves the window afterwards.
  int historyTop = HistoryForm ? HistoryForm->Top() : 0;
  const plat::Form* main = plat::MdiParentForm();
  int mainWidth = main ? main->ScaleWidth() : 0;
  Move(30, 30, static_cast<int>(std::lround(mainWidth / 2.2)), historyTop - 60);
  tmrAudioLevel->start();
  timerRecordMonitor->start();
  timerIndexLogs->start();
}

void frmWireFeed::lblConfigFile_Change() {
  int16_t n = FeedNumber();
  // The steps that may show a message wait for the operator; the window
  // may be closed meanwhile (the server ending).
  QPointer<frmWireFeed> self(this);
  // Set-up stops when the settings failed (the window then unloads itself) or when the window
  // closed during a message.
  if (!SetupLoadFeedSettings(n) || !plat::IsLoaded(self)) return;
  SetupIndexTimer(n);
  SetupEditableRange(n);
  SetupCaption(n);
  SetupSerialSettings(n);
  SetupSerialPorts(n);
  if (!plat::IsLoaded(self)) return;
  SetupAudioCapture(n);
  if (!plat::IsLoaded(self)) return;
  SetupStatusSocket(n);
  SetupRecordingStartUp(n);
  // Raw stories of this feed left in the news folder go to the processor.
  storyHandOff_->SetFeed(Feeds[n].NewsPath, "RA" + std::to_string(n));
  storyHandOff_->StartSweeping();
}

bool frmWireFeed::SetupLoadFeedSettings(int16_t n) {
  QPointer<frmWireFeed> self(this);
  // An empty result from LoadFeedSettings means failure. Unload is called only if a waiting
  // message did not already close the window.
  if (LoadFeedSettings(n, ConfigFile(), false).empty()) {
    if (plat::IsLoaded(self)) Unload();
    return false;
  }
  return true;
}

void frmWireFeed::SetupIndexTimer(int16_t n) {
  // The timer was started in Form_Load; stopping it here means this feed never runs the daily
  // programs.
  if (Feeds[n].NoIndexProcessing != 0) timerIndexLogs->stop();
}

void frmWireFeed::SetupEditableRange(int16_t n) {
  EditableFirstCart = Feeds[n].StartCartNumber;
  EditableLastCart = Feeds[n].EndCartNumber;
}

void frmWireFeed::SetupCaption(int16_t n) { SetCaption("Newsrig Server : " + Feeds[n].Name); }

// A settings string or handshaking value the port refuses leaves the port's
// default in force.
void frmWireFeed::SetupSerialSettings(int16_t n) {
  const FeedSettings& f = Feeds[n];
  commCapture->SetSettings(f.Settings);
  commBouncePort->SetSettings(f.Settings);
  commCapture->SetHandshaking(f.HandShaking);
  commBouncePort->SetHandshaking(f.HandShaking);
}

void frmWireFeed::SetupSerialPorts(int16_t n) {
  const FeedSettings& f = Feeds[n];
  // A capture port of 0 or less means no text capture. The bounce port is tried only after the
  // capture port opened.
  if (f.CapturePort <= 0) return;
  std::string error;
  if (!(commCapture->SetCommPort(f.CapturePort) && commCapture->Open(&error))) {
    // SetCommPort can fail without setting an error text, so a generic one is supplied.
    if (error.empty()) error = "Invalid port number";
    plat::MsgBox("Couldn't open port " + std::to_string(f.CapturePort) +
                 " for data capture, error : " + error);
    return;
  }
  if (f.BouncePort <= 0) return;
  error.clear();
  if (!(commBouncePort->SetCommPort(f.BouncePort) && commBouncePort->Open(&error))) {
    if (error.empty()) error = "Invalid port number";
    plat::MsgBox("Couldn't open Bounce port " + std::to_string(f.BouncePort) +
                 " for data re-feed, error : " + error);
  }
}

void frmWireFeed::SetupAudioCapture(int16_t n) {
  const FeedSettings& f = Feeds[n];
  if (!axWavespool1) {
    // Without its control a feed with a sound card would record nothing
    // unnoticed.
    if (f.SoundCard > 0)
      plat::MsgBox("Couldn't create the audio capture control, error : " + axWavespoolError_);
    return;
  }
  axWavespool1->Put(wavespool::DISPID_NumberChannels, int32_t{f.CaptureFormat.nChannels});
  axWavespool1->Put(wavespool::DISPID_SampleRate,
                    static_cast<int32_t>(f.CaptureFormat.nSamplesPerSec));
  axWavespool1->Put(wavespool::DISPID_WaveDeviceNumber, int32_t{f.SoundCard});
  // The device number is read back, and capture starts only if the control kept a device above 0.
  // Sound card 0 leaves the control idle.
  if (axWavespool1->Get(wavespool::DISPID_WaveDeviceNumber).ToLong() > 0)
    axWavespool1->Call(wavespool::DISPID_StartWavespool);
}

// A block of captured sound, valid only during the event.
void frmWireFeed::axWavespool1_Event(plat::ax::DispId id, std::vector<plat::ax::Variant>& args) {
  // Only the buffer-received event with both arguments reaches the recorder: args[0] is the data
  // pointer, args[1] its length. Without a recorder the sound is dropped.
  if (id != wavespool::DISPID_WaveInBufferReceived || args.size() < 2 || !Recorder) return;
  Recorder->WaveInBufferReceived(reinterpret_cast<const void*>(args[0].ToPtr()),
                                 args[1].ToLong());
}

// A port that cannot be used leaves the feed without status socket.
void frmWireFeed::SetupStatusSocket(int16_t n) {
  // Sound card 1 listens on 6961. When the port cannot be set, Listen is not called.
  if (winSockAudio->SetLocalPort(kStatusPortBase + Feeds[n].SoundCard)) winSockAudio->Listen();
}


// The global ActiveFeed follows whichever feed window was last activated.
void frmWireFeed::Form_Activate() { ActiveFeed = FeedNumber(); }

void frmWireFeed::Form_Resize() {
  if (Minimized()) return;
  // A window narrower than 3000 is widened and is not laid out on this pass.
  if (Width() < 3000) {
    SetWidth(3000);
    return;
  }
  // The audio panel is pinned 30 from the bottom with a 60 margin. The record controls and
  // time-out sit at its right, and the flood bars and caption take the width left of them. The
  // capture frame and its box fill the space above the panel.
  int innerW = ScaleWidth();
  int innerH = ScaleHeight();
  plat::SetTop(pnlAudio, innerH - plat::GetHeight(pnlAudio) - 30);
  plat::SetWidth(pnlAudio, innerW - 60);
  plat::SetLeft(picControls, plat::GetWidth(pnlAudio) - plat::GetWidth(picControls) - 60);
  plat::SetLeft(pnlTimeOut, plat::GetLeft(picControls));
  plat::SetWidth(pnlTimeFlood,
                 plat::GetLeft(pnlTimeOut) - plat::GetLeft(pnlTimeFlood) - 60);
  plat::SetWidth(pnlVolume, plat::GetWidth(pnlTimeFlood));
  plat::SetWidth(pnlWavespoolCaption, plat::GetWidth(pnlTimeFlood));
  plat::SetWidth(frameTextCapture, innerW - 2 * plat::GetLeft(frameTextCapture));
  plat::SetHeight(frameTextCapture,
                  plat::GetTop(pnlAudio) - plat::GetTop(frameTextCapture) - 60);
  plat::SetWidth(txtCapture, plat::GetWidth(frameTextCapture) - 2 * plat::GetLeft(txtCapture));
  plat::SetHeight(txtCapture, plat::GetHeight(frameTextCapture) - plat::GetTop(txtCapture) - 90);
  plat::SetWidth(lblConfigFile, innerW - plat::GetLeft(lblConfigFile) - 60);
}

// Feed windows stay until the program ends: the close box is refused, as
// the history window's is.
void frmWireFeed::Form_QueryUnload(int& cancel, int unloadMode) {
  // Only the control-menu close is refused; unloads for other reasons go ahead.
  if (unloadMode == plat::vbFormControlMenu) cancel = 1;
}

void frmWireFeed::Form_Unload(int& cancel) {
  // A recording in progress is ended before audio capture stops, then every timer, socket,
  // hand-off and port is shut.
  if (Recording) EndRecording();
  if (axWavespool1) axWavespool1->Call(wavespool::DISPID_StopWavespool);
  listenRetry_->stop();
  winSockAudio->Close();
  tmrAudioLevel->stop();
  timerRecordMonitor->stop();
  timerIndexLogs->stop();
  storyHandOff_->Stop();
  commCapture->Close();
  commBouncePort->Close();
}


// ---- status socket ----

void frmWireFeed::winSockAudio_ConnectionRequest(int requestId) {
  // One client at a time: an existing connection is closed, so the newest request takes the socket
  // and gets the status block at once.
  if (winSockAudio->State() != plat::TcpSocket::sckClosed) winSockAudio->Close();
  winSockAudio->Accept(requestId);
  if (winSockAudio->State() == plat::TcpSocket::sckConnected) SendStatusBlock();
}

void frmWireFeed::winSockAudio_Close() {
  winSockAudio->Close();
  // Another program may have taken the port while the client was connected.
  if (winSockAudio->State() == plat::TcpSocket::sckClosed && !winSockAudio->Listen())
    listenRetry_->start();
}

void frmWireFeed::listenRetry_Timer() {
  // The retry ends once listening succeeds or the socket is no longer closed.
  if (winSockAudio->State() != plat::TcpSocket::sckClosed || winSockAudio->Listen())
    listenRetry_->stop();
}

void frmWireFeed::SendStatusBlock() {
  int n = FeedNumber();
  const std::string rule(54, '-');
  sendWinSockMessage("Status Information:");
  sendWinSockMessage(rule);
  // With no feed number the name is empty and the last record reads 0.
  sendWinSockMessage("Log Name          : " + (n ? Feeds[n].Name : std::string()));
  sendWinSockMessage("Last Record       : " +
                     std::to_string(n ? Feeds[n].LastRecordedCartNumber : 0));
  sendWinSockMessage("Current Recording : " + std::to_string(CurrentCart));
  sendWinSockMessage(rule);
  sendWinSockMessage("");
}

void frmWireFeed::sendWinSockMessage(const std::string& text) {
  if (winSockAudio->State() != plat::TcpSocket::sckConnected) return;
  // Each line gets StampText in front and a CR LF after.
  winSockAudio->SendData(StampText() + text + "\r\n");
}

// ---- wire text ----

std::string frmWireFeed::CommErrorText(int event) {
  switch (event) {
    case plat::comEventBreak: return "Break Received";
    case plat::comEventCTSTO: return "CTS Timeout";
    case plat::comEventDSRTO: return "DSR Timeout";
    case plat::comEventFrame: return "Framing Error";
    case plat::comEventOverrun: return "Overrun Error";
    case plat::comEventCDTO: return "Carrier Detect Timeout";
    case plat::comEventRxOver: return "Receive Buffer Overflow";
    case plat::comEventRxParity: return "Parity Error";
    case plat::comEventTxFull: return "Transmit Buffer Full";
    case plat::comEventDCB: return "Error retrieving DCB";
    default: return "Unknown error or event";
  }
}

void frmWireFeed::commCapture_OnComm(int event) {
  int16_t n = FeedNumber();
  switch (event) {
    case plat::comEvReceive: {
      std::string text = commCapture->Input();
      if (text.empty()) return;
      // The bounce port gets the received text raw, before backspaces and line ends are edited.
      if (commBouncePort->PortOpen()) commBouncePort->Output(text);
      QPointer<frmWireFeed> self(this);
      // The text is edited in place here, so the story files receive the edited text, not the raw
      // input.
      AppendCaptureText(txtCapture, text);
      // A failure's message waited: the window may have closed meanwhile.
      if (n == 0 || !plat::IsLoaded(self)) return;
      const FeedSettings& f = Feeds[n];
      // Cut into stories at the start and end characters.
      while (!text.empty()) {
        size_t e = InStr(text, f.EndChar);
        size_t s = InStr(text, f.StartChar);
        size_t len = text.size();
        if (e > 0 && e <= len) len = e - 1;
        if (s > 0 && s <= len) len = s - 1;
        if (len >= 1) {
          WriteTextBuffer(text.substr(0, len));
          text.erase(0, len);
        } else {
          if (InStr(text, f.EndChar) == 1)
            CloseTempTextStoryFile();
          else
            OpenTempTextStoryFile();
          text.erase(0, 1);
        }
      }
      break;
    }
    case plat::comEvSend:
    case plat::comEvCTS:
    case plat::comEvDSR:
    case plat::comEvCD:
    case plat::comEvRing:
    case plat::comEvEOF:
      break;
    default:
      // Every other event counts as a line error: a beep and a history line naming it.
      QApplication::beep();
      AddHistoryLine("Feed " + std::to_string(n) + " : " + CommErrorText(event));
      break;
  }
}

// Edits the received text in place (backspaces, line ends) and appends it
// to the box, whose oldest text goes once it grows past the limit.
void frmWireFeed::AppendCaptureText(plat::TextBox* box, std::string& text) {
  // After a failure's message (a wait) the window may be gone: the later
  // steps then leave it alone.
  QPointer<frmWireFeed> self(this);
  // Each step is skipped once the window is gone. A step that throws shows its message, and the
  // following steps still run.
  auto guarded = [&self](auto&& step) {
    if (!plat::IsLoaded(self)) return;
    try {
      step();
    } catch (const std::exception& e) {
      plat::MsgBox(e.what());
    }
  };
  guarded([&] {
    // A box of 16010 characters drops its first 4096, leaving 11914.
    if (box->Length() > kCaptureTextLimit) {
      box->SetSelStart(0);
      box->SetSelLength(kCaptureTextDrop);
      box->SetSelText("");
    }
  });
  guarded([&] { box->SetSelStart(box->Length()); });
  guarded([&] {
    // "ab\bc" becomes "ac". A backspace at the front removes itself and selects the box's last
    // character, which the final SetSelText then replaces.
    for (size_t p = text.find('\b'); p != std::string::npos; p = text.find('\b')) {
      if (p > 0) {
        text.erase(p - 1, 2);
      } else {
        text.erase(0, 1);
        if (box->Length() > 0) {
          box->SetSelStart(box->Length() - 1);
          box->SetSelLength(1);
        }
      }
    }
  });
  // Line feeds are removed, then one is put after each carriage return, with the search resuming
  // past the pair: "a\r\nb" ends as "a\r\nb", and "a\rb" becomes "a\r\nb".
  guarded([&] { std::erase(text, '\n'); });
  guarded([&] {
    for (size_t p = text.find('\r'); p != std::string::npos; p = text.find('\r', p + 2))
      text.insert(p + 1, 1, '\n');
  });
  guarded([&] {
    box->SetSelText(text);
    box->SetSelStart(box->Length());
  });
}

void frmWireFeed::OpenTempTextStoryFile() {
  int n = FeedNumber();
  if (n == 0) return;
  FeedSettings& f = Feeds[n];
  // A start character inside an open story closes and hands over that story before the new one
  // begins.
  if (f.StoryHandle > 0) CloseTempTextStoryFile();
  f.StoryHandle = plat::FreeFile();
  f.StoryTempFile = MakeTempFileName(f.NewsPath, "RA" + std::to_string(n));
  // Without a name or a file the text of this story is lost; the next text
  // tries again. The history gets one line for each run of failures.
  if (f.StoryHandle <= 0 || f.StoryTempFile.empty() ||
      plat::FileOpen(static_cast<int16_t>(f.StoryHandle), f.StoryTempFile,
                     plat::OpenMode::Output) != 0) {
    f.StoryHandle = 0;
    f.StoryTempFile.clear();
    if (!storyFileFailing_)
      AddHistoryLine("Feed " + std::to_string(n) + " : Could not create a story file in " + f.NewsPath);
    storyFileFailing_ = true;
    return;
  }
  // Marked open before its first byte.
  storyHandOff_->SetOpenStory(f.StoryTempFile);
  storyFileFailing_ = false;
}

void frmWireFeed::WriteTextBuffer(const std::string& text) {
  int n = FeedNumber();
  if (n == 0) return;
  FeedSettings& f = Feeds[n];
  // Text arriving before any start character opens a story itself. If that fails, the text is
  // dropped.
  if (f.StoryHandle == 0) OpenTempTextStoryFile();
  if (f.StoryHandle <= 0) return;
  plat::FileWrite(static_cast<int16_t>(f.StoryHandle), text);
  // The single-shot flush is started only when idle, so held-back text is flushed at most once a
  // second after the first write.
  if (!storyFlush_->isActive()) storyFlush_->start();
}

void frmWireFeed::storyFlush_Timer() {
  int n = FeedNumber();
  if (n > 0 && Feeds[n].StoryHandle > 0) plat::FileFlush(static_cast<int16_t>(Feeds[n].StoryHandle));
}

void frmWireFeed::CloseTempTextStoryFile() {
  int n = FeedNumber();
  if (n == 0) return;
  FeedSettings& f = Feeds[n];
  // A handle of 0 means no story is open, and the close is a no-op.
  if (f.StoryHandle <= 0) return;
  plat::FileClose(static_cast<int16_t>(f.StoryHandle));
  // The processor starts now or, while a few run, once its turn comes.
  storyHandOff_->SetOpenStory("");
  storyHandOff_->HandOver(f.StoryTempFile);
  sendWinSockMessage("Processed New Story");
  f.StoryHandle = 0;
  f.StoryTempFile.clear();
}

// ---- daily story programs ----

void frmWireFeed::timerIndexLogs_Timer() {
  int n = FeedNumber();
  if (n <= 0) return;
  const FeedSettings& f = Feeds[n];
  // One reading of the clock for both; the last half second of a day
  // stays in that day's last hour rather than rounding into the next day.
  plat::LocalTime now = plat::Now();
  // s is seconds into the day and m seconds into the hour. At 86399.6, lround gives 86400, which
  // is clamped to 86399, so m is 3599.
  long s = std::min(std::lround(now.seconds), 86399L);
  long m = s % 3600;
  int32_t today = now.dateSerial;
  // Purger runs once per date, at the first tick within the first 25 minutes of any hour.
  // LastDeleteDay starts at 0, so the first such tick after start runs it.
  if (today != LastDeleteDay && m < 1500) {
    ProcessInformation pi;
    RunProgram(plat::ProgramDir() + "/Purger", f.IniPath, IDLE_PRIORITY_CLASS, 0,
               SW_SHOWNOACTIVATE, pi);
    LastDeleteDay = today;
  }
  // Tallier runs once per date, at the first tick past 30 minutes into any hour: after a 00:10
  // start it waits until 00:30:01.
  if (today != LastIndexDay && m > 1800) {
    ProcessInformation pi;
    RunProgram(plat::ProgramDir() + "/Tallier", f.IniPath, IDLE_PRIORITY_CLASS, 0,
               SW_SHOWNOACTIVATE, pi);
    LastIndexDay = today;
  }
}
