// A scratch installation of nrServer with feeds whose sound comes from
// FIFO-fed ALSA PCMs, and a status client for each feed. Used by the
// recording tests and the recording benchmark.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audiofeed.h"
#include "testsupport.h"

namespace ts {

// A plain TCP client of a feed's status socket, read line by line.
class StatusClient {
 public:
  ~StatusClient() { Close(); }
  // Tries to connect until `ms` pass.
  bool Connect(int port, int ms = 60000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Every line received so far, without its CR LF.
  const std::vector<std::string>& Lines() {
    Pump(0);
    return lines_;
  }
  // The text of each line after its "dd/mm/yyyy hh:mm:ss " stamp.
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const std::string& l : Lines()) t.push_back(l.size() >= 20 ? l.substr(20) : l);
    return t;
  }
  // Waits until a line's text equals `text` (or begins with it when
  // `prefix`); the number of its line, or -1 after `ms`.
  int WaitFor(const std::string& text, int ms, bool prefix = false, size_t from = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto t = Texts();
      for (size_t i = from; i < t.size(); ++i)
        if (prefix ? t[i].rfind(text, 0) == 0 : t[i] == text) return static_cast<int>(i);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return -1;
      Pump(static_cast<int>(std::min<int64_t>(left.count(), 200)));
    }
  }

 private:
  void Pump(int ms) {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        Close();
        break;
      }
      partial_.append(buf, static_cast<size_t>(n));
      size_t eol;
      while ((eol = partial_.find("\r\n")) != std::string::npos) {
        lines_.push_back(partial_.substr(0, eol));
        partial_.erase(0, eol + 2);
      }
      ms = 0;
    }
  }
  int fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

// One feed of the rig.
struct RigFeed {
  int number = 1;
  int soundCard = 1;  // set by the caller from the device list
  int rate = 22050, channels = 1;
  std::string audioCapture;  // extra keys of the feed INI's [AudioCapture]
  std::string feedIniExtra;  // more sections at the end of the feed INI
  int capturePort = 0;       // serial port of the text capture, 0 = none
  std::unique_ptr<FifoFeed> input;
  StatusClient status;
};

// The folders and INI files of a server with `feeds`:
//   ini/nrServer.INI, news<n>/newsrig.ini, carts/p1..p11, xdg (ALSA),
//   fifo<n>, messages.log (the message boxes, answered unattended).
class ServerRig {
 public:
  explicit ServerRig(const std::string& tag) : dir(tag) {}

  RigFeed& AddFeed(int rate, int channels) {
    auto f = std::make_unique<RigFeed>();
    f->number = static_cast<int>(feeds.size()) + 1;
    f->rate = rate;
    f->channels = channels;
    f->input = std::make_unique<FifoFeed>("newsrigfeed" + std::to_string(f->number),
                                          dir / ("fifo" + std::to_string(f->number)), rate, channels);
    feeds.push_back(std::move(f));
    return *feeds.back();
  }
  // Writes the ALSA configuration (call before anything looks at devices).
  // A number of silent capture devices of this test program's own come
  // first, so that its feeds get sound card numbers, and with them status
  // ports (6960 plus the number), that other test programs running at the
  // same time are unlikely to use.
  void WriteAlsa() {
    std::vector<const FifoFeed*> in;
    for (auto& f : feeds) in.push_back(f->input.get());
    std::string spacers;
    for (int i = 0; i < 10 + ::getpid() % 190; ++i)
      spacers += "pcm.newsrigspacer" + std::to_string(i) + " {\n  type null\n  hint { show on description \"spacer\" }\n}\n";
    WriteAsoundrc(dir / "xdg", in, spacers);
  }
  // Writes the ALSA configuration, has this process use it, and sets each
  // feed's sound card number (its wave-input device number plus 1, as the
  // server will number them) from the wave-input layer's device count and
  // names (plat::waveInGetNumDevs, plat::WaveInDeviceName); false when a
  // feed's PCM is no device.
  bool NumberSoundCards(const std::function<uint32_t()>& deviceCount,
                        const std::function<std::string(uint32_t)>& deviceName) {
    WriteAlsa();
    ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    for (auto& f : feeds) f->soundCard = 0;
    // The rig's own devices come last: look from the end.
    size_t found = 0;
    for (uint32_t d = deviceCount(); d-- > 0 && found < feeds.size();) {
      std::string name = deviceName(d);
      for (auto& f : feeds)
        if (name == f->input->PcmName()) f->soundCard = static_cast<int>(d) + 1, ++found;
    }
    return found == feeds.size();
  }
  int StatusPort(const RigFeed& f) const { return 6960 + f.soundCard; }
  std::string CartFolder(int part) const { return dir / ("carts/p" + std::to_string(part)); }
  std::string FeedIni(int n) const { return dir / ("news" + std::to_string(n) + "/newsrig.ini"); }

  void WriteConfig() {
    std::string server;
    for (auto& f : feeds) {
      std::string n = std::to_string(f->number);
      server += "[WireFeed" + n + "]\r\nNewsPath=" + dir / ("news" + n) +
                "\r\nConfigFile=newsrig.ini\r\nSoundCard=" + std::to_string(f->soundCard) +
                "\r\nCapturePort=" + std::to_string(f->capturePort) + "\r\nBouncePort=0\r\nNoIndexProcessing=1\r\n";
      // Each feed its own stretch of carts.
      int first = 9001 + (f->number - 1) * 20;
      WriteFile(FeedIni(f->number),
                "[General]\r\nName=Recorder Feed " + n + "\r\n[AudioCapture]\r\nIndexCartNumber=" +
                    std::to_string(9000 - f->number + 1) + "\r\nStartCartNumber=" + std::to_string(first) +
                    "\r\nEndCartNumber=" + std::to_string(first + 19) + "\r\nClearCartCount=3\r\n" +
                    f->audioCapture + "[RecordAudioFormat]\r\nChannels=" + std::to_string(f->channels) +
                    "\r\nSampleRate=" + std::to_string(f->rate) + "\r\n" + f->feedIniExtra);
    }
    server += "[FileLocations]\r\n";
    for (int p = 1; p <= 11; ++p) {
      fs::create_directories(CartFolder(p));
      // Empty list files: the server fills them without asking.
      if (p <= 10) WriteFile(CartFolder(p) + "/Carts" + std::to_string(p) + ".lst", "");
      server += "Carts" + std::to_string(p) + "=" + CartFolder(p) + "\r\n";
    }
    WriteFile(dir / "ini/nrServer.INI", server);
  }
  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env = {
        {"NEWSRIG_INI_DIR", dir / "ini"},
        {"XDG_CONFIG_HOME", dir / "xdg"},
        {"NEWSRIG_UNATTENDED", dir / "messages.log"},
        {"NEWSRIG_REGISTRY", dir / "controls.reg"},
    };
    for (auto& [k, v] : extraEnv) env[k] = v;
    return env;
  }
  // Registers the capture control in the rig's own registry and starts the
  // server; false when the control could not be registered or a feed's
  // status port stayed in use by another test.
  bool Start() {
    for (auto& f : feeds)
      if (!HoldPort(6960 + f->soundCard)) return false;
    if (!RegisterLibrary("kxStream.so", dir / "controls.reg")) return false;
    server = std::make_unique<Child>(BinDir() + "/nrServer", std::vector<std::string>{}, Env());
    return true;
  }
  std::string Messages() const { return ReadFile(dir / "messages.log"); }

  // Asks the running server (started with NEWSRIG_TEST_REPORT in extraEnv)
  // to do `request` ("close frmNewsrigServer", ...).
  void Request(const std::string& request) {
    std::ofstream(extraEnv.at("NEWSRIG_TEST_REPORT") + ".req", std::ios::app) << request << "\n";
  }

  ScratchDir dir;
  std::map<std::string, std::string> extraEnv;
  std::vector<std::unique_ptr<RigFeed>> feeds;
  std::unique_ptr<Child> server;
};

}  // namespace ts
