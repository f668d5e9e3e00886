/*
 * Drives a serial device through QSerialPort and reports what happens on it as numbered events
 * through OnComm. The settings text is checked by ParseCommSettings and applied to the driver
 * first; terminal flags are then added so that line errors and breaks arrive marked in the byte
 * stream. Input is gathered in batches: a shared precise timer reads every batching port while
 * each port's own read notifier is off, and MarkedInputDecoder turns the marks into data and
 * events. Where the driver counts line changes, a 250 ms timer compares those counters. A hang-up
 * is handled later through the event queue: the device is closed, and a timer reopens it.
 */
#include "serialport.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace plat {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// At most nine digits, so the value always fits in int32_t (999999999 at most); an empty field or
// any non-digit gives nullopt.
std::optional<int32_t> Digits(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Ports in a batch, and the clock that ends their batches.
std::vector<SerialPort*>& Batching() {
  // Each port is listed while its batch runs, and removed when it ends.
  static std::vector<SerialPort*> ports;
  return ports;
}

QPointer<QTimer>& BatchClock() {
  // Held through QPointer, so a deleted clock reads as null and is made again.
  static QPointer<QTimer> clock;
  return clock;
}

// Speeds the port takes.
constexpr int32_t kBauds[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                              19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};

}  // namespace

std::optional<CommSettings> ParseCommSettings(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    parts.push_back(Trim(text.substr(start, comma == std::string_view::npos ? text.npos
                                                                             : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Exactly four comma-separated fields, each trimmed. For example, "9600, N ,8,1" gives baud
  // 9600, parity 'n', 8 data bits and 1 stop bit. "9600,n,8" or a trailing comma gives a different
  // count and is refused.
  if (parts.size() != 4) return std::nullopt;
  CommSettings s;
  auto baud = Digits(parts[0]);
  if (!baud || std::find(std::begin(kBauds), std::end(kBauds), *baud) == std::end(kBauds))
    return std::nullopt;
  s.baud = *baud;
  if (parts[1].size() != 1) return std::nullopt;
  char p = parts[1][0];
  // The parity letter may be either case; it is stored in lower case as one of n, e, o, m or s.
  if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
  if (std::string_view("neoms").find(p) == std::string_view::npos) return std::nullopt;
  s.parity = p;
  auto data = Digits(parts[2]);
  if (!data || *data < 5 || *data > 8) return std::nullopt;
  s.dataBits = *data;
  auto stop = Digits(parts[3]);
  if (!stop || (*stop != 1 && *stop != 2)) return std::nullopt;
  s.stopBits = *stop;
  return s;
}

std::string CommPortDevice(int port) {
  std::string var = "NEWSRIG_COM" + std::to_string(port);
  // A set, non-empty NEWSRIG_COMn variable names the device; otherwise port 1 maps to /dev/ttyS0,
  // port 2 to /dev/ttyS1, and so on.
  if (const char* dev = std::getenv(var.c_str()); dev && *dev) return dev;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int CommEventForPortError(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::NoError:
      // 0 means no event to raise.
      return 0;
    case QSerialPort::WriteError:
      return comEventTxFull;
    case QSerialPort::UnsupportedOperationError:
      return comEventDCB;
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
    default:
      return comEventIOE;
  }
}

void MarkedInputDecoder::Feed(std::string_view raw, bool parityChecked, std::string& out,
                              std::vector<int>& events) {
  // Bytes held back from the previous call go first, so a mark split across two reads is still
  // recognised. Example: "A\xFF" outputs A and keeps \xFF; a following "\0\0B" is joined into
  // \xFF\0\0B, giving a break event and then B.
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_ + std::string(raw);
    carry_.clear();
    raw = joined;
  }
  size_t i = 0;
  while (i < raw.size()) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c != 0xFF) {
      // Plain bytes are copied in one piece, up to the next 0xFF.
      size_t next = raw.find('\xFF', i);
      if (next == std::string_view::npos) next = raw.size();
      out.append(raw.substr(i, next - i));
      i = next;
      continue;
    }
    if (i + 1 >= raw.size()) {
      carry_.assign(raw.substr(i));
      return;
    }
    // A doubled 0xFF is one real 0xFF data byte.
    if (raw[i + 1] == '\xFF') {
      out.push_back('\xFF');
      i += 2;
      continue;
    }
    if (raw[i + 1] != '\0') {  // not a mark: a lone 0xFF passes as it came
      out.push_back('\xFF');
      i += 1;
      continue;
    }
    if (i + 2 >= raw.size()) {
      carry_.assign(raw.substr(i));
      return;
    }
    if (raw[i + 2] == '\0') {
      events.push_back(comEventBreak);
    } else {
      // A marked byte counts as a parity error when parity is checked, and as a framing error
      // otherwise; the byte itself is kept.
      events.push_back(parityChecked ? comEventRxParity : comEventFrame);
      out.push_back(raw[i + 2]);
    }
    i += 3;
  }
}

SerialPort::SerialPort(QObject* parent)
    : QObject(parent),
      port_obj_(new QSerialPort(this)),
      lineTimer_(new QTimer(this)),
      reopenTimer_(new QTimer(this)) {
  connect(port_obj_, &QSerialPort::readyRead, this, &SerialPort::OnReadyRead);
  connect(port_obj_, &QSerialPort::errorOccurred, this, &SerialPort::OnPortError);
  connect(port_obj_, &QSerialPort::bytesWritten, this, &SerialPort::OnBytesWritten);
  // Line counters are compared every 250 ms; the reopen timer retries every kReopenMs until a
  // retry succeeds.
  lineTimer_->setInterval(250);
  connect(lineTimer_, &QTimer::timeout, this, &SerialPort::PollLine);
  reopenTimer_->setInterval(kReopenMs);
  connect(reopenTimer_, &QTimer::timeout, this, &SerialPort::TryReopen);
}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::SetCommPort(int port) {
  // The port number can change only while the port is closed.
  if (port < 1 || PortOpen()) return false;
  port_ = port;
  return true;
}

bool SerialPort::SetSettings(const std::string& settings) {
  // Text is stored only once it parses, which ApplySettings and ApplyLineTweaks depend on when
  // they dereference the parsed result.
  if (!ParseCommSettings(settings)) return false;
  settings_ = settings;
  if (PortOpen()) {
    ApplySettings();
    // The terminal flags go on top of the driver's settings, so they are applied second.
    ApplyLineTweaks();
  }
  return true;
}

bool SerialPort::SetHandshaking(int value) {
  if (value < comNone || value > comRTSXOnXOff) return false;
  handshaking_ = value;
  if (PortOpen()) {
    ApplySettings();
    ApplyLineTweaks();
  }
  return true;
}

bool SerialPort::PortOpen() const { return port_obj_->isOpen(); }

int SerialPort::NativeHandle() const { return PortOpen() ? port_obj_->handle() : -1; }

void SerialPort::ApplySettings() {
  CommSettings s = *ParseCommSettings(settings_);
  // Any parity but none turns on checking, and the decoder then reports marked bytes as parity
  // errors.
  parityChecked_ = s.parity != 'n';
  port_obj_->setBaudRate(s.baud);
  switch (s.parity) {
    case 'e': port_obj_->setParity(QSerialPort::EvenParity); break;
    case 'o': port_obj_->setParity(QSerialPort::OddParity); break;
    case 'm': port_obj_->setParity(QSerialPort::MarkParity); break;
    case 's': port_obj_->setParity(QSerialPort::SpaceParity); break;
    default: port_obj_->setParity(QSerialPort::NoParity); break;
  }
  port_obj_->setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits));
  port_obj_->setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
  switch (handshaking_) {
    case comXOnXoff: port_obj_->setFlowControl(QSerialPort::SoftwareControl); break;
    case comRTS:
    // Hardware flow control covers both RTS modes; the XON/XOFF half of comRTSXOnXOff is added by
    // ApplyLineTweaks.
    case comRTSXOnXOff: port_obj_->setFlowControl(QSerialPort::HardwareControl); break;
    default: port_obj_->setFlowControl(QSerialPort::NoFlowControl); break;
  }
}

// What the driver's settings lack: both flow controls at once, and line
// errors marked in the byte stream instead of dropped or passed silently.
void SerialPort::ApplyLineTweaks() {
  int fd = port_obj_->handle();
  termios tio{};
  if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return;
  if (handshaking_ == comRTSXOnXOff) tio.c_iflag |= IXON | IXOFF;
  // With breaks and bad bytes neither ignored nor stripped, PARMRK marks them in the stream (0xFF
  // 0 X, or 0xFF 0 0 for a break), and a real 0xFF arrives doubled.
  tio.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP);
  tio.c_iflag |= PARMRK;
  if (ParseCommSettings(settings_)->parity != 'n')
    tio.c_iflag |= INPCK;
  else
    tio.c_iflag &= ~INPCK;
  ::tcsetattr(fd, TCSANOW, &tio);
}

bool SerialPort::Open(std::string* error) {
  if (PortOpen()) {
    if (error) *error = "Port already open";
    return false;
  }
  // An explicit open ends any automatic retries.
  reopenTimer_->stop();
  return OpenDevice(error);
}

bool SerialPort::OpenDevice(std::string* error) {
  port_obj_->setPortName(QString::fromStdString(DeviceName()));
  ApplySettings();
  if (!port_obj_->open(QIODevice::ReadWrite)) {
    if (error) *error = port_obj_->errorString().toStdString();
    port_obj_->clearError();
    return false;
  }
  ApplyLineTweaks();
  // Input and any half-read mark from a previous session are dropped.
  in_.clear();
  decoder_.Reset();
  // The driver's notifier of input, switched off during a batch.
  readNotifier_ = nullptr;
  // The driver's notifier is found among the port object's children by type and descriptor; when
  // none matches, batching leaves notification as it is.
  for (QSocketNotifier* n : port_obj_->findChildren<QSocketNotifier*>())
    if (n->type() == QSocketNotifier::Read && n->socket() == port_obj_->handle()) readNotifier_ = n;
  serial_icounter_struct ic{};
  counters_ = ::ioctl(port_obj_->handle(), TIOCGICOUNT, &ic) == 0;
  if (counters_) {
    // The current counts become the baseline, so only later changes raise events; without counters
    // the line timer never runs.
    counts_ = {ic.cts, ic.dsr, ic.rng, ic.dcd, ic.frame, ic.overrun, ic.parity, ic.brk,
               ic.buf_overrun};
    lineTimer_->start();
  }
  return true;
}

void SerialPort::Close() {
  reopenTimer_->stop();
  CloseDevice();
}

void SerialPort::CloseDevice() {
  lineTimer_->stop();
  EndBatch();
  readNotifier_ = nullptr;
  // Clearing the flag makes an already queued HangUp do nothing.
  hangUpPending_ = false;
  if (port_obj_->isOpen()) port_obj_->close();
  in_.clear();
  decoder_.Reset();
}

bool SerialPort::Reopening() const { return reopenTimer_->isActive(); }

std::string SerialPort::Input() {
  std::string s;
  // Hands over the gathered input and leaves the buffer empty.
  s.swap(in_);
  return s;
}

bool SerialPort::Output(std::string_view bytes) {
  if (!PortOpen()) return false;
  // True only when the driver accepted every byte.
  return port_obj_->write(bytes.data(), static_cast<qint64>(bytes.size())) ==
         static_cast<qint64>(bytes.size());
}

void SerialPort::Raise(int event) {
  // The event is recorded before the signal, so handlers can read it.
  event_ = event;
  emit OnComm(event);
}

void SerialPort::OnReadyRead() { StartBatch(); }

void SerialPort::StartBatch() {
  if (inBatch_ || !port_obj_->isOpen()) return;
  inBatch_ = true;
  // While the shared clock reads this port, the driver's notifier stays off, so readyRead does not
  // start competing reads.
  if (readNotifier_) readNotifier_->setEnabled(false);
  Batching().push_back(this);
  QPointer<QTimer>& clock = BatchClock();
  if (!clock) {
    clock = new QTimer(QCoreApplication::instance());
    clock->setInterval(kBatchMs);
    clock->setTimerType(Qt::PreciseTimer);
    QObject::connect(clock, &QTimer::timeout, &SerialPort::BatchTick);
  }
  if (!clock->isActive()) clock->start();
}

void SerialPort::EndBatch() {
  if (!inBatch_) return;
  inBatch_ = false;
  std::erase(Batching(), this);
  if (readNotifier_ && port_obj_->isOpen()) readNotifier_->setEnabled(true);
}

void SerialPort::BatchTick() {
  // Ports are copied as QPointers, because TakeInput can end batches (changing the list) and raise
  // events whose handlers may delete a port.
  std::vector<QPointer<SerialPort>> ports(Batching().begin(), Batching().end());
  for (QPointer<SerialPort>& p : ports)
    if (p && p->inBatch_) p->TakeInput();
  // The clock stops once no port is batching and starts again with the next batch.
  if (Batching().empty() && BatchClock()) BatchClock()->stop();
}

// Reads what waits in the device; true when anything came. The end of the
// input or a failure is looked into as a line that may have hung up.
bool SerialPort::ReadDevice(QByteArray& raw) {
  const int fd = port_obj_->handle();
  if (fd < 0) return false;
  bool got = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      raw.append(buf, static_cast<qsizetype>(n));
      got = true;
      // A read shorter than the buffer means the device is drained; a full buffer is read again.
      if (static_cast<size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of input or any other failure: the line is checked, and at most one HangUp is queued.
    if (!hangUpPending_ && DeviceGone()) {
      hangUpPending_ = true;
      QMetaObject::invokeMethod(this, &SerialPort::HangUp, Qt::QueuedConnection);
    }
    break;
  }
  return got;
}

// What the driver's notice read comes first, then what waits in the device.
// The batch goes on while input keeps coming.
void SerialPort::TakeInput() {
  if (!port_obj_->isOpen()) {
    EndBatch();
    return;
  }
  QByteArray raw;
  // Bytes the driver already read come before those still waiting in the device.
  if (port_obj_->bytesAvailable() > 0) raw = port_obj_->readAll();
  // The batch goes on only while the device keeps giving bytes; otherwise it ends and the notifier
  // is enabled again.
  if (ReadDevice(raw) && inBatch_) {
    if (readNotifier_) readNotifier_->setEnabled(false);
  } else {
    EndBatch();
  }
  if (raw.isEmpty()) return;
  std::vector<int> events;
  size_t before = in_.size();
  decoder_.Feed(std::string_view(raw.constData(), static_cast<size_t>(raw.size())),
                parityChecked_, in_, events);
  // A port that counts its line errors tells them apart better than the marks.
  if (counters_) {
    events.clear();
    // The data is still decoded, but line events then come from the counter comparison.
    PollLine();
  }
  // The receive event comes before the line events of the same input.
  if (in_.size() > before) Raise(comEvReceive);
  for (int e : events) Raise(e);
}

void SerialPort::OnPortError(QSerialPort::SerialPortError error) {
  if (error == QSerialPort::NoError || !port_obj_->isOpen()) return;
  int code = CommEventForPortError(error);
  port_obj_->clearError();
  if (error == QSerialPort::ResourceError ||
      (error == QSerialPort::ReadError && DeviceGone())) {
    // Reported from inside the driver's own read: closed once that is over.
    // The driver may report it again meanwhile.
    if (!hangUpPending_) {
      hangUpPending_ = true;
      QMetaObject::invokeMethod(this, &SerialPort::HangUp, Qt::QueuedConnection);
    }
    return;
  }
  // Other errors are raised as mapped events, for example a write error as comEventTxFull.
  if (code) Raise(code);
}

// The line hung up or the device is gone: the descriptor only ever reports
// that again.
bool SerialPort::DeviceGone() const {
  int fd = port_obj_->handle();
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  // A failing poll does not count as gone; hang-up, error or an invalid descriptor does, and so
  // does a terminal query failing with EIO, ENODEV or ENXIO.
  if (::poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  termios tio{};
  return ::tcgetattr(fd, &tio) != 0 && (errno == EIO || errno == ENODEV || errno == ENXIO);
}

void SerialPort::HangUp() {
  if (!hangUpPending_) return;
  hangUpPending_ = false;
  if (!port_obj_->isOpen()) return;
  // TakeInput can itself close the port, which is why the check is repeated.
  TakeInput();  // what came before the hang-up
  if (!port_obj_->isOpen()) return;
  CloseDevice();
  reopenTimer_->start();
  Raise(comEventIOE);
}

void SerialPort::TryReopen() {
  if (PortOpen()) {
    reopenTimer_->stop();
    return;
  }
  // A failed open is retried at the next tick.
  if (!OpenDevice(nullptr)) return;
  // A device node that is still there but hung up is no working port.
  if (DeviceGone()) {
    CloseDevice();
    return;
  }
  reopenTimer_->stop();
}

void SerialPort::OnBytesWritten(qint64) {
  // The send event fires on every completed write while fewer than sThreshold_ bytes are pending:
  // with a threshold of 100 and 40 bytes pending, it fires; a threshold of 0 turns it off.
  if (sThreshold_ > 0 && port_obj_->bytesToWrite() < sThreshold_) Raise(comEvSend);
}

void SerialPort::PollLine() {
  if (!counters_ || !PortOpen()) return;
  serial_icounter_struct ic{};
  if (::ioctl(port_obj_->handle(), TIOCGICOUNT, &ic) != 0) return;
  Counts now{ic.cts, ic.dsr, ic.rng, ic.dcd, ic.frame, ic.overrun, ic.parity, ic.brk,
             ic.buf_overrun};
  Counts old = counts_;
  counts_ = now;
  // One event per counter that changed, however far it moved: a frame count going from 3 to 5
  // raises one comEventFrame. Line changes come before errors.
  if (now.cts != old.cts) Raise(comEvCTS);
  if (now.dsr != old.dsr) Raise(comEvDSR);
  if (now.dcd != old.dcd) Raise(comEvCD);
  if (now.rng != old.rng) Raise(comEvRing);
  if (now.brk != old.brk) Raise(comEventBreak);
  if (now.frame != old.frame) Raise(comEventFrame);
  if (now.overrun != old.overrun) Raise(comEventOverrun);
  if (now.bufOverrun != old.bufOverrun) Raise(comEventRxOver);
  if (now.parity != old.parity) Raise(comEventRxParity);
}

}  // namespace plat
