/*
 * Tests the serial-port layer in three parts. The first part is parsing of the
 * "baud,parity,data,stop" settings text, the mapping of port numbers to device paths through
 * environment variables, and the translation of driver errors and marked input bytes into
 * line-event codes. The second part drives SerialPort over pseudo-terminal pairs: a COM number's
 * environment variable points at one end, the port is opened, and each OnComm event is recorded,
 * with Input() drained on each receive event. The far end is written, killed and restarted to
 * check byte fidelity, line settings, a single hang-up report, reopening and batching of receive
 * events. Every Qt object here relies on the one QCoreApplication that App() creates on first use.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ptypair.h"
#include "serialport.h"
#include "testsupport.h"

namespace {

// Creates the QCoreApplication on the first call and returns the same one on every later call.
// argc and argv are static because Qt requires them to stay valid for the application's lifetime,
// and the object is never deleted, so it outlives every test.
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "serialport_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// One row of the settings table: the text to parse and whether it must parse. Only when ok is true
// are the baud, the lower-case parity letter, the data bits and the stop bits checked, so rejected
// rows leave them zero.
struct SettingsCase {
  const char* text;
  bool ok;
  int baud;
  char parity;
  int data;
  int stop;
};

// Accepted: rates from 110 to 256000, parity n, e, o, m or s in either case (reported in lower
// case), 5 to 8 data bits, 1 or 2 stop bits, and spaces around fields. Rejected: any field count
// other than four, an unlisted rate such as 9601, zero or negative rates, an empty or multi-letter
// parity, 4 or 9 data bits, stop bits 0, 3 or 1.5, and letters inside the number.
TEST(ParseCommSettings, AcceptsWhatThePortCanDoAndNothingElse) {
  const SettingsCase cases[] = {
      {"9600,n,8,1", true, 9600, 'n', 8, 1},
      {"115200,N,8,1", true, 115200, 'n', 8, 1},
      {"19200,e,7,2", true, 19200, 'e', 7, 2},
      {"1200,O,5,1", true, 1200, 'o', 5, 1},
      {"2400,m,8,1", true, 2400, 'm', 8, 1},
      {"2400,s,6,1", true, 2400, 's', 6, 1},
      {" 9600 , n , 8 , 1 ", true, 9600, 'n', 8, 1},
      {"110,n,8,1", true, 110, 'n', 8, 1},
      {"256000,n,8,1", true, 256000, 'n', 8, 1},
      {"", false, 0, 0, 0, 0},
      {"9600", false, 0, 0, 0, 0},
      {"9600,n,8", false, 0, 0, 0, 0},
      {"9600,n,8,1,1", false, 0, 0, 0, 0},
      {"9601,n,8,1", false, 0, 0, 0, 0},
      {"0,n,8,1", false, 0, 0, 0, 0},
      {"-9600,n,8,1", false, 0, 0, 0, 0},
      {"9600,x,8,1", false, 0, 0, 0, 0},
      {"9600,no,8,1", false, 0, 0, 0, 0},
      {"9600,,8,1", false, 0, 0, 0, 0},
      {"9600,n,9,1", false, 0, 0, 0, 0},
      {"9600,n,4,1", false, 0, 0, 0, 0},
      {"9600,n,8,1.5", false, 0, 0, 0, 0},
      {"9600,n,8,3", false, 0, 0, 0, 0},
      {"9600,n,8,0", false, 0, 0, 0, 0},
      {"96OO,n,8,1", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = plat::ParseCommSettings(c.text);
    // ASSERT leaves the test at the first row whose acceptance differs, so s is never dereferenced
    // for a row that was wrongly rejected.
    ASSERT_EQ(s.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(s->baud, c.baud);
    EXPECT_EQ(s->parity, c.parity);
    EXPECT_EQ(s->dataBits, c.data);
    EXPECT_EQ(s->stopBits, c.stop);
  }
}

// Without an override, COM n maps to /dev/ttyS(n-1), so COM3 gives /dev/ttyS2. An override applies
// only to its own port: COM4 still gives /dev/ttyS3. The variable is cleared first and last so no
// value leaks into or out of this test.
TEST(CommPortDevice, EnvironmentElseStandardDevice) {
  ::unsetenv("NEWSRIG_COM3");
  EXPECT_EQ(plat::CommPortDevice(1), "/dev/ttyS0");
  EXPECT_EQ(plat::CommPortDevice(3), "/dev/ttyS2");
  ::setenv("NEWSRIG_COM3", "/dev/ttyUSB0", 1);
  EXPECT_EQ(plat::CommPortDevice(3), "/dev/ttyUSB0");
  EXPECT_EQ(plat::CommPortDevice(4), "/dev/ttyS3");
  ::unsetenv("NEWSRIG_COM3");
}

// NoError maps to 0, read and resource errors to comEventIOE, a write error to comEventTxFull, and
// an unsupported operation to comEventDCB.
TEST(CommEventForPortError, DriverErrorsBecomeLineErrorCodes) {
  EXPECT_EQ(plat::CommEventForPortError(QSerialPort::NoError), 0);
  EXPECT_EQ(plat::CommEventForPortError(QSerialPort::ReadError), plat::comEventIOE);
  EXPECT_EQ(plat::CommEventForPortError(QSerialPort::ResourceError), plat::comEventIOE);
  EXPECT_EQ(plat::CommEventForPortError(QSerialPort::WriteError), plat::comEventTxFull);
  EXPECT_EQ(plat::CommEventForPortError(QSerialPort::UnsupportedOperationError),
            plat::comEventDCB);
}

// One decoder case: the chunks handed to Feed in order, whether parity checking is on, and the
// data bytes and event codes expected once every chunk is fed.
struct MarkCase {
  const char* name;
  std::vector<std::string> reads;
  bool parity;
  std::string out;
  std::vector<int> events;
};

// The input follows termios PARMRK marking. A real 0xFF arrives doubled, and a marked byte arrives
// as 0xFF 0x00 X. A break (X = 0x00) yields no data byte, while a framing error, or a parity error
// when parity is on, keeps X. A partial mark must survive between Feed calls, as the split cases
// show, and a 0xFF followed by any other byte passes through unchanged.
TEST(MarkedInputDecoder, TakesMarksApartAcrossReads) {
  using namespace std::string_literals;
  const MarkCase cases[] = {
      {"plain", {"abc"s}, false, "abc"s, {}},
      {"escaped FF", {"a\xFF\xFF" "b"s}, false, "a\xFF" "b"s, {}},
      {"escaped FF split", {"a\xFF"s, "\xFF" "b"s}, false, "a\xFF" "b"s, {}},
      {"break", {"a\xFF\0\0b"s}, false, "ab"s, {plat::comEventBreak}},
      {"framing", {"a\xFF\0Xb"s}, false, "aXb"s, {plat::comEventFrame}},
      {"parity", {"a\xFF\0Xb"s}, true, "aXb"s, {plat::comEventRxParity}},
      {"mark split after FF", {"a\xFF"s, "\0Xb"s}, false, "aXb"s, {plat::comEventFrame}},
      {"mark split after 00", {"a\xFF\0"s, "\0"s, "b"s}, false, "ab"s, {plat::comEventBreak}},
      {"two marks", {"\xFF\0\0\xFF\0Z"s}, false, "Z"s, {plat::comEventBreak, plat::comEventFrame}},
      {"lone FF", {"a\xFFQ"s}, false, "a\xFFQ"s, {}},
      {"all bytes", {"\x01\x02\x7F\x80\xFE"s}, false, "\x01\x02\x7F\x80\xFE"s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh decoder for each case, so no partial mark carries over from the previous case.
    plat::MarkedInputDecoder d;
    std::string out;
    std::vector<int> events;
    for (const auto& r : c.reads) d.Feed(r, c.parity, out, events);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(events, c.events);
  }
}

// A new port starts at 9600,n,8,1. A refused setter returns false and keeps the previous value:
// the bad parity q leaves 19200,e,7,1, handshaking accepts only 0 to 3, and port 0 is refused
// while port 2 is accepted.
TEST(SerialPort, SettersRefuseBadValuesAndKeepTheOldOnes) {
  App();
  plat::SerialPort p;
  EXPECT_EQ(p.Settings(), "9600,n,8,1");
  EXPECT_TRUE(p.SetSettings("19200,e,7,1"));
  EXPECT_FALSE(p.SetSettings("19200,q,7,1"));
  EXPECT_EQ(p.Settings(), "19200,e,7,1");
  EXPECT_TRUE(p.SetHandshaking(3));
  EXPECT_FALSE(p.SetHandshaking(4));
  EXPECT_FALSE(p.SetHandshaking(-1));
  EXPECT_EQ(p.Handshaking(), 3);
  EXPECT_FALSE(p.SetCommPort(0));
  EXPECT_TRUE(p.SetCommPort(2));
  EXPECT_EQ(p.CommPort(), 2);
}

// The environment variable names a path inside an empty scratch directory, so Open must fail, fill
// in the error text and leave the port closed.
TEST(SerialPort, OpeningAMissingDeviceFailsWithADescription) {
  App();
  ts::ScratchDir dir("serial");
  ::setenv("NEWSRIG_COM9", (dir / "no-such-device").c_str(), 1);
  plat::SerialPort p;
  p.SetCommPort(9);
  std::string error;
  EXPECT_FALSE(p.Open(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(p.PortOpen());
  ::unsetenv("NEWSRIG_COM9");
}

// Each test gets a fresh pty pair in a scratch directory, COM5 pointed at its a() end, and a
// handler that records every event. Members are destroyed in reverse order, so port goes before
// pty and pty before dir.
class SerialPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    pty = std::make_unique<ts::PtyPair>(dir.str(), "com");
    ASSERT_TRUE(pty->Ready());
    ::setenv("NEWSRIG_COM5", pty->a().c_str(), 1);
    port.SetCommPort(5);
    // The handler checks that CommEvent() already holds the event being signalled. Taking Input()
    // on every receive event is what leaves InBufferCount at 0 in the tests that count bytes.
    QObject::connect(&port, &plat::SerialPort::OnComm, [this](int ev) {
      events.push_back(ev);
      EXPECT_EQ(port.CommEvent(), ev);
      if (ev == plat::comEvReceive) received += port.Input();
    });
  }
  void TearDown() override { ::unsetenv("NEWSRIG_COM5"); }

  ts::ScratchDir dir{"serial"};
  std::unique_ptr<ts::PtyPair> pty;
  plat::SerialPort port;
  std::vector<int> events;
  std::string received;
};

// All 256 byte values are sent twice, including 0x00 and 0xFF, which the marking uses. They must
// come back exactly, with only receive events, so a genuine 0xFF is never taken for a mark.
TEST_F(SerialPtyTest, EveryByteArrivesAsItWasSent) {
  std::string error;
  ASSERT_TRUE(port.Open(&error)) << error;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  all += all;
  ASSERT_TRUE(pty->Send(all));
  ASSERT_TRUE(ts::WaitFor([&] { return received.size() >= all.size(); }));
  EXPECT_EQ(received, all);
  for (int ev : events) EXPECT_EQ(ev, plat::comEvReceive);
  EXPECT_EQ(port.InBufferCount(), 0);
}

TEST_F(SerialPtyTest, OutputReachesThePeerUnchanged) {
  ASSERT_TRUE(port.Open());
  // The length 8 is passed explicitly so the embedded 0x00 stays in the string. CR, LF, 0xFF, 0x00
  // and backspace must reach the far end byte for byte.
  std::string bytes("A\r\nB\xFF\x00\x08" "C", 8);
  ASSERT_TRUE(port.Output(bytes));
  EXPECT_EQ(pty->Receive(bytes.size()), bytes);
  port.Close();
  // Once closed, Output refuses to write.
  EXPECT_FALSE(port.Output("x"));
}

// With every OnComm connection removed, nothing drains the port, so bytes wait in its buffer until
// Input() takes all five and a second call returns empty.
TEST_F(SerialPtyTest, InputWaitsUntilTaken) {
  QObject::disconnect(&port, nullptr, nullptr, nullptr);
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(pty->Send("hello"));
  ASSERT_TRUE(ts::WaitFor([&] { return port.InBufferCount() >= 5; }));
  EXPECT_EQ(port.Input(), "hello");
  EXPECT_EQ(port.Input(), "");
}

// Expected termios state for one settings and handshaking pair: the input speed, and whether input
// parity check, two stop bits, RTS/CTS flow and XON/XOFF flow are set.
struct LineCase {
  const char* settings;
  int handshaking;
  speed_t speed;
  bool parity, twoStop, rtscts, xon;
};

// Each case opens the port with new settings and reads the flags back from the open descriptor.
// Per the table, handshaking 1 gives XON/XOFF, 2 gives RTS/CTS and 3 gives both. PARMRK must be
// set in every case, since the marked decoding depends on it.
TEST_F(SerialPtyTest, SettingsAndHandshakingReachTheLine) {
  const LineCase cases[] = {
      {"9600,n,8,1", 0, B9600, false, false, false, false},
      {"19200,e,7,2", 1, B19200, true, true, false, true},
      {"115200,o,8,1", 2, B115200, true, false, true, false},
      {"1200,n,5,1", 3, B1200, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_TRUE(port.SetSettings(c.settings));
    ASSERT_TRUE(port.SetHandshaking(c.handshaking));
    std::string error;
    ASSERT_TRUE(port.Open(&error)) << error;
    termios t{};
    ASSERT_EQ(::tcgetattr(port.NativeHandle(), &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    // A pseudo-terminal keeps 8 bits without parity whatever it is told,
    // so only the parity check of the input shows the parity here.
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon);
    EXPECT_NE(t.c_iflag & PARMRK, 0u);
    port.Close();
  }
}

// While the port is open its number cannot change, and a second Open fails with an error text; the
// port stays on COM5.
TEST_F(SerialPtyTest, PortNumberIsFixedWhileOpen) {
  ASSERT_TRUE(port.Open());
  EXPECT_FALSE(port.SetCommPort(6));
  EXPECT_EQ(port.CommPort(), 5);
  std::string error;
  EXPECT_FALSE(port.Open(&error));
  EXPECT_FALSE(error.empty());
}

// Seconds of CPU used by the whole process so far, read from the per-process CPU clock. The
// hang-up test divides its growth by elapsed wall time to get the fraction of one CPU used.
double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// After the far end is killed, the port must close, report comEventIOE exactly once and start
// reopening. While the line is gone it must use under 5% of one CPU, so retries cannot spin. When
// the far end returns, the port must reopen by itself within four reopen periods plus ten seconds,
// and data must flow again with no further error event.
TEST_F(SerialPtyTest, HungUpLineIsReportedOnceAndOpenedAgainWhenItComesBack) {
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(pty->Send("before"));
  ASSERT_TRUE(ts::WaitFor([&] { return received == "before"; }));

  const double cpu0 = ProcessCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  pty->KillFarEnd();
  ASSERT_TRUE(ts::WaitFor([&] { return !port.PortOpen(); }));
  EXPECT_TRUE(port.Reopening());
  // Several reopening periods without a line.
  ts::WaitFor([] { return false; }, 3 * plat::SerialPort::kReopenMs);
  // Example: 0.03 s of CPU over 3 s of wall time gives 0.01, under the 0.05 limit.
  const double share = (ProcessCpuSeconds() - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0);
  EXPECT_LT(share, 0.05);
  EXPECT_EQ(std::count(events.begin(), events.end(), plat::comEventIOE), 1);
  EXPECT_FALSE(port.PortOpen());

  ASSERT_TRUE(pty->StartAgain());
  ASSERT_TRUE(ts::WaitFor([&] { return port.PortOpen(); }, 4 * plat::SerialPort::kReopenMs + 10000));
  EXPECT_FALSE(port.Reopening());
  ASSERT_TRUE(pty->Send("after"));
  ASSERT_TRUE(ts::WaitFor([&] { return received == "beforeafter"; })) << received;
  EXPECT_EQ(std::count(events.begin(), events.end(), plat::comEventIOE), 1);
  for (int ev : events) EXPECT_TRUE(ev == plat::comEvReceive || ev == plat::comEventIOE) << ev;
}

// Close while reopening ends the retries: even after the far end returns and two reopen periods
// pass, the port stays closed.
TEST_F(SerialPtyTest, ClosingEndsTheReopening) {
  ASSERT_TRUE(port.Open());
  pty->KillFarEnd();
  ASSERT_TRUE(ts::WaitFor([&] { return port.Reopening(); }));
  port.Close();
  EXPECT_FALSE(port.Reopening());
  ASSERT_TRUE(pty->StartAgain());
  ts::WaitFor([] { return false; }, 2 * plat::SerialPort::kReopenMs);
  EXPECT_FALSE(port.PortOpen());
}

// A sender thread writes 200 single bytes 2 ms apart while a local event loop runs. The loop is
// polled every 50 ms and ends after 60 s at most. Every byte must arrive in order with fewer than
// 200 / 4 = 50 receive events, so the port has to gather bytes into batches.
TEST_F(SerialPtyTest, InputArrivesInBatches) {
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(pty->OpenB());
  // One byte every 2 ms for 400 ms while the event loop runs.
  const int writes = 200;
  std::string sent;
  for (int i = 0; i < writes; ++i) sent.push_back(static_cast<char>('a' + i % 26));
  std::thread sender([&] {
    for (char c : sent) {
      pty->Send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (received.size() >= sent.size()) loop.quit();
  });
  poll.start(50);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  // Joined only after the loop ends, so the thread, which captures locals by reference, has
  // finished before they go out of scope.
  sender.join();
  EXPECT_EQ(received, sent);
  const auto receives = std::count(events.begin(), events.end(), plat::comEvReceive);
  EXPECT_LT(receives, writes / 4) << receives << " receive events";
}

}  // namespace

namespace {

// Writes `chunk`-byte pieces to the far end every `everyMs` until `stop`
// or a write fails; what was written is kept.
struct Streamer {
  // Opens the far end write-only without making it a controlling terminal and sets it raw so bytes
  // pass unchanged. On a failed open, fd stays negative and no thread starts, which the test
  // checks through fd. Piece i holds chunk letters starting at 'A' + i mod 26; for example chunk 3
  // and i 1 give BCD, so neighbouring pieces differ.
  Streamer(const std::string& device, size_t chunk, int everyMs, int pieces)
      : fd(::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) {
    if (fd < 0) return;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    thread = std::thread([this, chunk, everyMs, pieces] {
      for (int i = 0; i < pieces && !stop; ++i) {
        std::string piece;
        for (size_t k = 0; k < chunk; ++k) piece.push_back(static_cast<char>('A' + (i + k) % 26));
        // A short or failed write, as after a hang-up, ends the stream, so sent holds only pieces
        // that were written in full.
        if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        // The test thread reads sent through Sent(), so it is appended under the lock.
        std::lock_guard<std::mutex> hold(lock);
        sent += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
      }
      // Tells the test the writer has ended, whether after all pieces or on a failed write.
      done = true;
    });
  }
  // stop makes the writer leave its loop after the current piece. The thread is joined before fd
  // is closed, so it never writes to a closed descriptor.
  ~Streamer() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
  // Returns a copy taken under the lock, so the caller can compare it while the writer keeps
  // appending.
  std::string Sent() {
    std::lock_guard<std::mutex> hold(lock);
    return sent;
  }
  int fd;
  std::thread thread;
  std::mutex lock;
  std::string sent;
  // Atomic because they are written on one thread and read on another.
  std::atomic<bool> stop{false}, done{false};
};

// Records every OnComm event of one port and appends what Input() returns on each receive event,
// giving each line its own event and byte record.
struct Receiver {
  explicit Receiver(plat::SerialPort& p) {
    QObject::connect(&p, &plat::SerialPort::OnComm, [this, &p](int ev) {
      events.push_back(ev);
      if (ev == plat::comEvReceive) received += p.Input();
    });
  }
  std::vector<int> events;
  std::string received;
  long Count(int ev) const { return std::count(events.begin(), events.end(), ev); }
};

// Two lines that receive without a pause share the batches; every byte
// arrives in order, and a line that hangs up in the middle of its input is
// reported once while the other goes on.
TEST(SerialPortStream, LinesReceivingTogetherAreReadInBatchesAndAHangUpMidStreamIsReported) {
  App();
  ts::ScratchDir dir("serial");
  ts::PtyPair one(dir.str(), "one"), two(dir.str(), "two");
  ASSERT_TRUE(one.Ready() && two.Ready());
  ::setenv("NEWSRIG_COM7", one.a().c_str(), 1);
  ::setenv("NEWSRIG_COM8", two.a().c_str(), 1);
  plat::SerialPort p1, p2;
  p1.SetCommPort(7);
  p2.SetCommPort(8);
  Receiver r1(p1), r2(p2);
  std::string error;
  ASSERT_TRUE(p1.Open(&error)) << error;
  ASSERT_TRUE(p2.Open(&error)) << error;

  const int pieces = 300;
  // Line one sends 300 pieces of 64 bytes every 5 ms, about 1.5 s in all. Line two is given 100000
  // pieces, so it is still sending when its far end is killed.
  Streamer s1(one.b(), 64, 5, pieces), s2(two.b(), 64, 5, 100000);
  ASSERT_GE(s1.fd, 0);
  ASSERT_GE(s2.fd, 0);
  // Line two hangs up while its input is coming.
  ASSERT_TRUE(ts::WaitFor([&] { return r2.received.size() >= 64 * 40; }, 60000));
  // At least 40 pieces (2560 bytes) have already arrived on line two, so the hang-up lands
  // mid-stream.
  two.KillFarEnd();
  ASSERT_TRUE(ts::WaitFor([&] { return !p2.PortOpen(); }, 60000));
  EXPECT_TRUE(p2.Reopening());
  // Line one must still deliver everything: its writer has finished, and every byte it wrote has
  // been received.
  ASSERT_TRUE(ts::WaitFor([&] { return s1.done.load() && r1.received.size() >= s1.Sent().size(); }, 120000));

  EXPECT_EQ(r1.received, s1.Sent());
  // Only a prefix of what line two wrote is required, since the received bytes stop at the
  // hang-up.
  EXPECT_EQ(s2.Sent().compare(0, r2.received.size(), r2.received), 0) << "line two's bytes out of order";
  EXPECT_EQ(r2.Count(plat::comEventIOE), 1);
  EXPECT_EQ(r1.Count(plat::comEventIOE), 0);
  for (int ev : r1.events) EXPECT_EQ(ev, plat::comEvReceive);
  // Pieces every 5 ms, batches every 20 ms.
  EXPECT_LT(r1.Count(plat::comEvReceive), pieces / 2) << r1.Count(plat::comEvReceive) << " receive events";
  p1.Close();
  p2.Close();
  ::unsetenv("NEWSRIG_COM7");
  ::unsetenv("NEWSRIG_COM8");
}

}  // namespace
