// Serial port in place of the communications control the feed windows use.
//
// Port number n is the device $NEWSRIG_COM<n> when that is set, else
// /dev/ttyS<n-1>. Received bytes are handed over as single-byte text; every
// notice reaches the owner through OnComm with the event code (2 received,
// 1 send, 3 to 7 line changes, 1001 to 1011 line errors).
//
// Input is taken in short batches: the first notice of the driver starts a
// batch, and what has arrived when it ends is one receive event. While the
// input keeps coming the port is read on a clock shared by every port, once
// each kBatchMs, and the driver's notices stay off: ports receiving at the
// same time cost one wake-up per batch between them.
//
// A device that hangs up or goes away (a USB adapter unplugged, the far end
// of a pseudo-terminal gone) is reported once as comEventIOE; the port is
// closed and opened again quietly every kReopenMs until that works. Close()
// ends the retries.
#pragma once
#include <QObject>
#include <QPointer>
#include <QSerialPort>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace plat {

// Event codes of OnComm.
enum CommEventCode : int {
  comEvSend = 1,
  comEvReceive = 2,
  comEvCTS = 3,
  comEvDSR = 4,
  comEvCD = 5,
  comEvRing = 6,
  comEvEOF = 7,
  comEventBreak = 1001,
  comEventCTSTO = 1002,
  comEventDSRTO = 1003,
  comEventFrame = 1004,
  comEventIOE = 1005,
  comEventOverrun = 1006,
  comEventCDTO = 1007,
  comEventRxOver = 1008,
  comEventRxParity = 1009,
  comEventTxFull = 1010,
  comEventDCB = 1011,
};

// Handshaking values.
enum CommHandshake : int { comNone = 0, comXOnXoff = 1, comRTS = 2, comRTSXOnXOff = 3 };

// A settings string "BBBB,P,D,S" taken apart.
struct CommSettings {
  int32_t baud = 9600;
  char parity = 'n';  // n, e, o, m, s
  int dataBits = 8;   // 5 to 8
  int stopBits = 1;   // 1 or 2
};

// The one parser of settings strings: the port and the feed set-up dialog
// accept exactly the same texts. Blanks around the parts are allowed; the
// parity letter may be of either case. nullopt when the text is refused.
std::optional<CommSettings> ParseCommSettings(std::string_view text);

// Device path of port number n (n >= 1).
std::string CommPortDevice(int port);

// Event code of an error the port driver reports.
int CommEventForPortError(QSerialPort::SerialPortError error);

// Takes apart the input of a port that marks line errors in the byte stream
// (0xFF 0x00 0x00 a break, 0xFF 0x00 c an error on character c, 0xFF 0xFF a
// received 0xFF). A mark split over two reads is completed by the next.
class MarkedInputDecoder {
 public:
  // `parityChecked`: a marked character is a parity error, else a framing error.
  void Feed(std::string_view raw, bool parityChecked, std::string& out,
            std::vector<int>& events);
  void Reset() { carry_.clear(); }

 private:
  std::string carry_;
};

class SerialPort : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBatchMs = 20;
  static constexpr int kReopenMs = 3000;

  explicit SerialPort(QObject* parent = nullptr);
  ~SerialPort() override;

  int CommPort() const { return port_; }
  // Refused (false) while the port is open or for a number below 1.
  bool SetCommPort(int port);

  const std::string& Settings() const { return settings_; }
  // Refused (false, old value kept) when the parser refuses the text.
  bool SetSettings(const std::string& settings);

  int Handshaking() const { return handshaking_; }
  // Refused (false, old value kept) outside 0 to 3.
  bool SetHandshaking(int value);

  // Send events come while fewer than this many bytes wait to be sent
  // (0, the default: no send events).
  int SThreshold() const { return sThreshold_; }
  void SetSThreshold(int n) { sThreshold_ = n < 0 ? 0 : n; }

  bool PortOpen() const;
  // Opens the port; on failure false and the error's description.
  bool Open(std::string* error = nullptr);
  void Close();
  // True while a port whose device hung up waits to be opened again.
  bool Reopening() const;

  // Every received byte not yet taken, as single-byte text.
  std::string Input();
  int InBufferCount() const { return static_cast<int>(in_.size()); }
  // Sends the bytes; false when the port is not open.
  bool Output(std::string_view bytes);

  // Code of the notice being reported (valid inside OnComm).
  int CommEvent() const { return event_; }

  std::string DeviceName() const { return CommPortDevice(port_); }
  // The open device's descriptor, -1 when closed.
  int NativeHandle() const;

 signals:
  void OnComm(int event);

 private:
  void ApplySettings();
  void ApplyLineTweaks();
  bool OpenDevice(std::string* error);
  void CloseDevice();
  void OnReadyRead();
  void TakeInput();
  void StartBatch();
  void EndBatch();
  bool ReadDevice(QByteArray& raw);
  static void BatchTick();
  void OnPortError(QSerialPort::SerialPortError error);
  bool DeviceGone() const;
  void HangUp();
  void TryReopen();
  void OnBytesWritten(qint64);
  void PollLine();
  void Raise(int event);

  QSerialPort* port_obj_;
  QTimer* lineTimer_;
  QPointer<QSocketNotifier> readNotifier_;  // the driver's notices of input
  bool inBatch_ = false;
  QTimer* reopenTimer_;
  int port_ = 1;
  std::string settings_ = "9600,n,8,1";
  bool parityChecked_ = false;
  int handshaking_ = comNone;
  int sThreshold_ = 0;
  int event_ = 0;
  bool hangUpPending_ = false;
  std::string in_;
  MarkedInputDecoder decoder_;
  bool counters_ = false;
  struct Counts {
    int cts = 0, dsr = 0, rng = 0, dcd = 0, frame = 0, overrun = 0, parity = 0, brk = 0,
        bufOverrun = 0;
  } counts_;
};

}  // namespace plat
