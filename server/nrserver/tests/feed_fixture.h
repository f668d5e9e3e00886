// A real nrServer in a scratch program folder next to stand-in story
// programs that log their argument, with feed 1's capture and bounce ports
// on pseudo-terminal pairs and a client for its status socket.
#pragma once
#include <QCoreApplication>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ptypair.h"
#include "testsupport.h"

namespace feedtest {

namespace fs = std::filesystem;

inline QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "feed_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app =
      QCoreApplication::instance() ? QCoreApplication::instance()
                                   : new QCoreApplication(argc, argv);
  return app;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// A monitoring client of the status socket.
struct StatusClient {
  QTcpSocket s;
  std::string got;
  bool refused = false;
  bool closed = false;
  explicit StatusClient(int port) {
    QObject::connect(&s, &QTcpSocket::readyRead, [this] { got += s.readAll().toStdString(); });
    QObject::connect(&s, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError e) {
      if (e == QAbstractSocket::ConnectionRefusedError) refused = true;
    });
    QObject::connect(&s, &QTcpSocket::disconnected, [this] { closed = true; });
    s.connectToHost("127.0.0.1", static_cast<quint16>(port));
  }
  // The lines received so far, each without its CR LF.
  std::vector<std::string> StatusLines() const {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t e = got.find("\r\n"); e != std::string::npos; e = got.find("\r\n", start)) {
      out.push_back(got.substr(start, e - start));
      start = e + 2;
    }
    return out;
  }
  bool WaitLines(size_t n, int ms = 30000) {
    return ts::WaitFor([&] { return StatusLines().size() >= n; }, ms);
  }
};

// The status port is 6960 plus the sound card number. Servers of other test
// runs on this machine may hold 6960, so each test program takes a sound
// card number of its own (there is no such device: the feed captures no
// sound and says so once).
inline int TestSoundCard() { return 100 + static_cast<int>(::getpid() % 20000); }
inline int StatusPort(int soundCard) { return 6960 + soundCard; }

struct ServerOptions {
  int capturePort = 1;
  int bouncePort = 2;
  int soundCard = TestSoundCard();
  int noIndexProcessing = 0;
  bool captureDeviceMissing = false;
  std::string feedName = "Test Wire";
  std::string feedIniExtra;
  // The real story processor instead of the stand-in that logs.
  bool realRefiner = false;
  // More environment for the server (for example a shifted clock).
  std::map<std::string, std::string> env;
};

class FeedServer {
 public:
  explicit FeedServer(const ServerOptions& o = {}) : opt_(o) {
    App();
    portHeld_ = ts::HoldPort(StatusPort(o.soundCard));
    bin_ = root_ / "bin";
    news_ = root_ / "news";
    fs::create_directories(bin_);
    fs::create_directories(news_);
    fs::create_directories(root_ / "ini");
    fs::create_directories(root_ / "carts");
    fs::create_directories(root_ / "handed");
    std::error_code ec;
    fs::create_hard_link(ts::BinDir() + "/nrServer", bin_ + "/nrServer", ec);
    if (ec) fs::copy_file(ts::BinDir() + "/nrServer", bin_ + "/nrServer");
    // The story processor keeps a copy of each raw file as it found it.
    if (o.realRefiner) {
      fs::create_hard_link(ts::BinDir() + "/Refiner", bin_ + "/Refiner", ec);
      if (ec) fs::copy_file(ts::BinDir() + "/Refiner", bin_ + "/Refiner");
    } else StandIn("Refiner",
            "raw=\"${1%%|*}\"\n"
            "cp \"$raw\" \"" + root_.str() + "/handed/$(basename \"$raw\")\"\n"
            "printf '%s\\n' \"$1\" >> \"" + root_.str() + "/Refiner.log\"\n");
    StandIn("Purger", "printf '%s %s\\n' \"$(date +%Y-%m-%dT%H:%M:%S)\" \"$1\" >> \"" +
                          root_.str() + "/Purger.log\"\n");
    StandIn("Tallier", "printf '%s %s\\n' \"$(date +%Y-%m-%dT%H:%M:%S)\" \"$1\" >> \"" +
                           root_.str() + "/Tallier.log\"\n");

    ts::WriteFile(news_ + "/newsrig.ini",
                  "[General]\r\nName=" + o.feedName +
                      "\r\n[StoryDelimiters]\r\nStartChar=1\r\nEndChar=4\r\n"
                      "[AudioCapture]\r\nStartCartNumber=101\r\nEndCartNumber=120\r\n"
                      "LastRecordedCartNumber=105\r\nIndexCartNumber=100\r\n" +
                      o.feedIniExtra);
    std::string carts;
    for (int n = 1; n <= 11; ++n)
      carts += "Carts" + std::to_string(n) + "=" + root_.str() + "/carts\r\n";
    ts::WriteFile(root_ / "ini/nrServer.INI",
                  "[WireFeed1]\r\nNewsPath=" + news_ + "\r\nConfigFile=newsrig.ini\r\n" +
                      "SoundCard=" + std::to_string(o.soundCard) + "\r\n" +
                      "CapturePort=" + std::to_string(o.capturePort) + "\r\n" +
                      "BouncePort=" + std::to_string(o.bouncePort) + "\r\n" +
                      "NoIndexProcessing=" + std::to_string(o.noIndexProcessing) + "\r\n" +
                      "[FileLocations]\r\n" + carts);
    capture = std::make_unique<ts::PtyPair>(root_.str(), "com1");
    bounce = std::make_unique<ts::PtyPair>(root_.str(), "com2");
  }

  ~FeedServer() {
    server_.reset();
  }

  // Starts the server; true once its start-up has finished (a loaded
  // machine may take long).
  bool Start() {
    if (!portHeld_) return false;
    std::map<std::string, std::string> env = {
        {"NEWSRIG_INI_DIR", root_ / "ini"},
        {"NEWSRIG_UNATTENDED", root_ / "messages.log"},
        {"NEWSRIG_TEST_REPORT", root_ / "report.log"},
        {"NEWSRIG_COM1", opt_.captureDeviceMissing ? root_ / "no-such-port" : capture->a()},
        {"NEWSRIG_COM2", bounce->a()},
        // No control library is registered here.
        {"NEWSRIG_REGISTRY", root_ / "controls.reg"},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    for (auto& [k, v] : opt_.env) env[k] = v;
    server_ = std::make_unique<ts::Child>(bin_ + "/nrServer", std::vector<std::string>{}, env);
    return ts::WaitFor(
        [&] { return Report().find("snapshot-end startup\n") != std::string::npos || !Running(); },
        180000) &&
           Running();
  }

  bool Running() { return server_ && server_->Running(); }
  ts::Child& Server() { return *server_; }
  int Pid() { return static_cast<int>(server_->Pid()); }

  std::string Report() const { return ts::ReadFile(root_ / "report.log"); }
  std::string Messages() const { return ts::ReadFile(root_ / "messages.log"); }
  std::vector<std::string> Log(const std::string& program) const {
    return Lines(ts::ReadFile(root_ / (program + ".log")));
  }
  std::string Handed(const std::string& rawName) const {
    return ts::ReadFile(root_ / ("handed/" + rawName));
  }

  // Sends a request to the running server's test hooks.
  void Request(const std::string& line) {
    std::ofstream(root_ / "report.log.req", std::ios::binary | std::ios::app) << line << "\n";
  }

  // The raw story files in the news folder.
  std::vector<std::string> RawFiles() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(news_))
      if (e.path().extension() == ".RA1") out.push_back(e.path().filename().string());
    return out;
  }

  // Sends one block and waits until the server has passed it on to the
  // bounce port, so that the next block arrives as a block of its own.
  bool SendBlock(const std::string& bytes) {
    if (!capture->Send(bytes)) return false;
    return bounce->Receive(bytes.size()) == bytes;
  }

  // Paths of the files the server has open.
  std::vector<std::string> OpenFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(Pid()) + "/fd", ec)) {
      auto target = fs::read_symlink(e.path(), ec);
      if (!ec) out.push_back(target.string());
    }
    return out;
  }

  std::string News() const { return news_; }
  std::string IniPath() const { return news_ + "/newsrig.ini"; }
  std::string Root() const { return root_.str(); }

  std::unique_ptr<ts::PtyPair> capture;
  std::unique_ptr<ts::PtyPair> bounce;

 private:
  void StandIn(const std::string& name, const std::string& body) {
    std::string path = bin_ + "/" + name;
    ts::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }

  ServerOptions opt_;
  bool portHeld_ = false;
  ts::ScratchDir root_{"feed"};
  std::string bin_, news_;
  std::unique_ptr<ts::Child> server_;
};

}  // namespace feedtest
