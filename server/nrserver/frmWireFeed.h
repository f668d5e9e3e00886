// The feed window: one per configured wire feed. It sets its feed up from
// the feed INI, captures the serial wire text into raw story files handed to
// the story processor, reports to one status client over TCP, and starts the
// daily story programs.
#pragma once
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

#include "FeedRecorder.h"
#include "StoryHandOff.h"
#include "axhost.h"
#include "forms.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace plat {
class SerialPort;
class TcpSocket;
class TextBox;
}  // namespace plat

class frmWireFeed : public plat::Form {
  Q_OBJECT
 public:
  frmWireFeed();
  ~frmWireFeed() override;

  // Setting the feed INI path (after the tag holds the feed number) sets the
  // window up.
  void SetConfigFile(const std::string& iniPath);
  std::string ConfigFile() const;
  // Feed number from the tag text (0 when the tag holds none).
  int16_t FeedNumber() const;

  // Raw story files.
  void OpenTempTextStoryFile();
  void WriteTextBuffer(const std::string& text);
  void CloseTempTextStoryFile();

  // One time-stamped line to the status client, when one is connected.
  void sendWinSockMessage(const std::string& text);

  int32_t EndRecording();
  // The voice-activated recorder (its window side: frmWireFeedRecorder.cpp).
  std::unique_ptr<FeedRecorder> Recorder;

  // The recording's start-up once the cart store's list files are open:
  // an interrupted recording finished, the carts ahead cleared.
  void ClearCartsAhead();

  // Text of a line error reported by the capture port.
  static std::string CommErrorText(int event);

  // Window variables.
  bool Recording = false;
  int32_t CurrentCart = 0;
  int32_t LastDeleteDay = 0;
  int32_t LastIndexDay = 0;

  // Controls.
  plat::SerialPort* commCapture = nullptr;
  plat::SerialPort* commBouncePort = nullptr;
  // The audio capture control; empty when it could not be created.
  std::unique_ptr<plat::ax::HostedControl> axWavespool1;
  plat::TcpSocket* winSockAudio = nullptr;
  QTimer* tmrAudioLevel = nullptr;
  QTimer* timerRecordMonitor = nullptr;
  QTimer* timerIndexLogs = nullptr;
  QGroupBox* frameTextCapture = nullptr;
  plat::TextBox* txtCapture = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* lblConfigFile = nullptr;
  QLabel* pnlAudio = nullptr;
  QWidget* picControls = nullptr;
  QPushButton* cmdRecord = nullptr;
  QPushButton* cmdEject = nullptr;
  QProgressBar* pnlVolume = nullptr;
  QProgressBar* pnlTimeFlood = nullptr;
  QLabel* pnlTimeIn = nullptr;
  QLabel* pnlTimeOut = nullptr;
  QLabel* pnlCartNo = nullptr;
  QLabel* pnlWavespoolCaption = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;

 protected:
  void Form_Load() override;
  void Form_Activate() override;
  void Form_Resize() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;
  void Form_Unload(int& cancel) override;

 private:
  void lblConfigFile_Change();

  // Set-up steps, in order.
  bool SetupLoadFeedSettings(int16_t n);
  void SetupIndexTimer(int16_t n);
  void SetupEditableRange(int16_t n);
  void SetupCaption(int16_t n);
  void SetupSerialSettings(int16_t n);
  void SetupSerialPorts(int16_t n);
  void SetupAudioCapture(int16_t n);
  void SetupStatusSocket(int16_t n);
  void SetupRecordingStartUp(int16_t n);

  void commCapture_OnComm(int event);
  // The open raw story's text is written in larger pieces; what is held
  // back reaches the disk within a second.
  QTimer* storyFlush_ = nullptr;
  void storyFlush_Timer();
  void AppendCaptureText(plat::TextBox* box, std::string& text);
  void winSockAudio_ConnectionRequest(int requestId);
  void winSockAudio_Close();
  // A status port that cannot listen again after a client left is retried.
  QTimer* listenRetry_ = nullptr;
  void listenRetry_Timer();
  void SendStatusBlock();
  void timerIndexLogs_Timer();
  void axWavespool1_Event(plat::ax::DispId id, std::vector<plat::ax::Variant>& args);
  std::string axWavespoolError_;

  // Finished raw stories go to the story processor through this.
  StoryHandOff* storyHandOff_ = nullptr;
  // Set while raw story files cannot be created (one history line a streak).
  bool storyFileFailing_ = false;

  // Recorder timers, buttons and capture events.
  void ConnectRecorder();
  void WatchCapture();
  std::unique_ptr<RecorderWindow> recorderWindow_;
  int captureDownTicks_ = 0;
  bool captureDownSaid_ = false;  // the history has said capture stopped
};
