// Four feeds receive a wire dump at 115200 baud at once, each on its own
// pseudo-terminal pair. Prints the server's share of one core while the
// stories come in and checks that every story reached its raw story file
// byte for byte. Four programs side by side, each with four feeds of its
// own and the same wire dumps at the same moments, so all three see the
// same machine load: a server with empty news folders, a server whose news
// folders already hold many stories each (a story header and a story text
// per story), and the same two with the yardstick, our own minimal program
// that does only the work each story needs (its temporary file, its raw
// story file, one story processor started and reaped) and shows each
// feed's text in a text box appended once a second. Prints the ratio of the
// two servers (goal: at most 1.1) beside that of the two yardsticks, each
// share against the goal of 5 % of one core, and each server's ratio to the
// yardstick with the same news folders (goal: at most 1.15).
//
//   feeds_bench [stories per feed (default 60)] [story bytes (default 1500)]
//               [stories already in each news folder (default 100000; 0: no such round)]
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ptypair.h"
#include "serverrig.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFeeds = 4;
constexpr int kBaud = 115200;
constexpr int kBytesPerSecond = kBaud / 10;  // 8 data bits, start and stop bit

// Wire text of one story: printable lines ending CR LF.
std::string MakeStory(std::mt19937& rng, int feed, int n, size_t bytes) {
  std::string s = "ZCZC F" + std::to_string(feed) + " STORY " + std::to_string(n) + "\r\n";
  static const char words[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:'\"-()";
  size_t line = 0;
  while (s.size() < bytes) {
    if (line >= 60 + rng() % 10) {
      s += "\r\n";
      line = 0;
    } else if (rng() % 7 == 0) {
      s += ' ';
      ++line;
    } else {
      s += words[rng() % (sizeof words - 1)];
      ++line;
    }
  }
  return s + "\r\nNNNN";
}

using ts::CpuSeconds;

// Times the server's main thread went to sleep waiting for something: its
// wake-ups.
long Sleeps(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "voluntary_ctxt_switches:") {
      in >> value;
      return value;
    }
  }
  return 0;
}

void StandIn(const std::string& path, const std::string& body) {
  ts::WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Story header and story text files of `count` stories, named as the story
// store names them (date and time, then a number of four digits).
void FillNewsFolder(const std::string& news, int count) {
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/2026%02d%02d%02d%02d%02d%04d", 1 + (i / 10000) % 12,
                  1 + (i / 400) % 28, (i / 40) % 24, i % 60, (i / 7) % 60, i % 10000);
    for (const char* ext : {".STR", ".ORG"}) {
      int fd = ::open((news + name + ext).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
}

// One program under measure with its own folders, ports and wire dumps.
struct Rig {
  explicit Rig(const char* what) : name(what) {}
  std::string name;
  bool minimal = false;
  int filler = 0;
  ts::ScratchDir root{"feeds"};
  std::vector<std::unique_ptr<ts::PtyPair>> ptys;
  std::unique_ptr<ts::Child> program;
  ts::StatusClient status;
  int pid = 0;
  double warmCpu = 0, idleShare = 0, cpu = 0, share = 0;
  long sleeps = 0;
  bool started = false, all = false, exact = false;
  size_t Refined() const {
    std::string log = ts::ReadFile(root / "Refiner.log");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }
};

// Waits until the program has settled: less than 2 ms of CPU in half a
// second (at most 60 s).
void WaitSettled(int pid) {
  auto until = Clock::now() + std::chrono::seconds(60);
  double last = CpuSeconds(pid);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = CpuSeconds(pid);
    if (now - last < 0.002) return;
    last = now;
  }
}

int OpenRaw(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// Lays out the rig's folders and starts its program; `soundCard` sets a
// server's status port.
bool Start(Rig& r, int soundCard) {
  const ts::ScratchDir& root = r.root;
  std::string bin = root / "bin";
  fs::create_directories(bin);
  fs::create_directories(root / "ini");
  fs::create_directories(root / "carts");
  std::error_code ec;
  fs::create_hard_link(ts::BinDir() + "/nrServer", bin + "/nrServer", ec);
  if (ec) fs::copy_file(ts::BinDir() + "/nrServer", bin + "/nrServer");
  StandIn(bin + "/Refiner", "printf '%s\\n' \"$1\" >> \"" + root.str() + "/Refiner.log\"\n");
  StandIn(bin + "/Purger", "exit 0\n");
  StandIn(bin + "/Tallier", "exit 0\n");

  std::string serverIni;
  std::map<std::string, std::string> env = {
      {"NEWSRIG_INI_DIR", root / "ini"},
      {"NEWSRIG_UNATTENDED", root / "messages.log"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"NEWSRIG_REGISTRY", root / "controls.reg"},
  };
  const int statusPort = 6960 + soundCard;
  for (int f = 1; f <= kFeeds; ++f) {
    std::string news = root / ("news" + std::to_string(f));
    fs::create_directories(news);
    FillNewsFolder(news, r.filler);
    ts::WriteFile(news + "/newsrig.ini",
                  "[General]\r\nName=Bench " + std::to_string(f) +
                      "\r\n[TextData]\r\nSettings=115200,n,8,1\r\n"
                      "[StoryDelimiters]\r\nStartChar=1\r\nEndChar=4\r\n");
    serverIni += "[WireFeed" + std::to_string(f) + "]\r\nNewsPath=" + news +
                 "\r\nCapturePort=" + std::to_string(f) +
                 (f == 1 ? "\r\nSoundCard=" + std::to_string(soundCard) : std::string()) +
                 "\r\nNoIndexProcessing=1\r\n";
    r.ptys.push_back(std::make_unique<ts::PtyPair>(root.str(), "com" + std::to_string(f)));
    env["NEWSRIG_COM" + std::to_string(f)] = r.ptys.back()->a();
  }
  serverIni += "[FileLocations]\r\n";
  for (int n = 1; n <= 11; ++n) serverIni += "Carts" + std::to_string(n) + "=" + root.str() + "/carts\r\n";
  ts::WriteFile(root / "ini/nrServer.INI", serverIni);

  // Started once feed 1's status socket answers (the yardstick: once it
  // says it is ready); the client stays, as a monitoring program would.
  if (r.minimal) {
    std::vector<std::string> args{root / "ready", bin + "/Refiner"};
    for (int f = 1; f <= kFeeds; ++f) {
      args.push_back(root / ("news" + std::to_string(f)));
      args.push_back(r.ptys[f - 1]->a());
    }
    r.program = std::make_unique<ts::Child>(ts::BinDir() + "/../bench/minimal_feeds", args, env);
    if (!ts::WaitFor([&] { return fs::exists(root / "ready"); }, 30000)) {
      std::fprintf(stderr, "minimal_feeds did not start: %s\n", r.program->Output().c_str());
      return false;
    }
  } else {
    r.program = std::make_unique<ts::Child>(bin + "/nrServer", std::vector<std::string>{}, env);
    if (!r.status.Connect(statusPort, 30000)) {
      std::fprintf(stderr, "nrServer did not start:\n%s\n", ts::ReadFile(root / "messages.log").c_str());
      return false;
    }
  }
  r.pid = static_cast<int>(r.program->Pid());
  std::fprintf(stderr, "%s: pid %d\n", r.name.c_str(), r.pid);

  // One short story per feed first, then until the program has settled:
  // the news folders' first look-ups (a listing of every story already
  // there) and the first look for left-over stories belong to the start of
  // a day's run, not to its steady state measured below.
  const double warm0 = CpuSeconds(r.pid);
  for (int f = 0; f < kFeeds; ++f) {
    int fd = OpenRaw(r.ptys[f]->b());
    const char warm[] = "\x01WARM\x04";
    ssize_t w = ::write(fd, warm, sizeof warm - 1);
    (void)w;
    ::tcdrain(fd);
    ::close(fd);
  }
  ts::WaitFor([&] { return r.Refined() >= static_cast<size_t>(kFeeds); }, 120000);
  WaitSettled(r.pid);
  r.warmCpu = CpuSeconds(r.pid) - warm0;
  r.started = true;
  return true;
}

// Every story byte for byte in a raw file of its own feed.
bool Exact(Rig& r, const std::vector<std::vector<std::string>>& expected) {
  int wrong = 0;
  for (int f = 0; f < kFeeds; ++f) {
    std::vector<std::string> got;
    std::string ext = ".RA" + std::to_string(f + 1);
    // The stand-in story processor files nothing: the raw files stay.
    for (auto& e : fs::directory_iterator(r.root / ("news" + std::to_string(f + 1))))
      if (e.path().extension() == ext) got.push_back(ts::ReadFile(e.path().string()));
    // Text between stories forms fragments of its own ("\r\n" here).
    std::erase(got, std::string("\r\n"));
    std::erase(got, std::string("WARM"));
    std::sort(got.begin(), got.end());
    auto want = expected[f];
    std::sort(want.begin(), want.end());
    if (got != want) {
      ++wrong;
      std::printf("%s, feed %d: %zu raw files, %zu stories sent; mismatch\n", r.name.c_str(), f + 1, got.size(),
                  want.size());
    }
  }
  return wrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int stories = argc > 1 ? std::atoi(argv[1]) : 60;
  size_t storyBytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 1500;
  int filler = argc > 3 ? std::atoi(argv[3]) : 100000;
  std::printf("feeds_bench: %d feeds x %d stories of %zu bytes at %d baud, four programs side by side\n",
              kFeeds, stories, storyBytes, kBaud);

  const std::string many = std::to_string(filler) + " stories";
  std::vector<std::unique_ptr<Rig>> rigs;
  rigs.push_back(std::make_unique<Rig>("nrServer, empty news folders"));
  if (filler > 0) {
    rigs.push_back(std::make_unique<Rig>(("nrServer, " + many + " in each news folder").c_str()));
    rigs.back()->filler = filler;
  }
  // The yardsticks, in the same order.
  rigs.push_back(std::make_unique<Rig>("minimal program, empty news folders"));
  rigs.back()->minimal = true;
  if (filler > 0) {
    rigs.push_back(std::make_unique<Rig>(("minimal program, " + many + " in each news folder").c_str()));
    rigs.back()->minimal = true;
    rigs.back()->filler = filler;
  }
  // The status port is 6960 plus feed 1's sound card number: numbers of
  // this run's own keep the servers apart from others on this machine
  // (there is no such card; the feed says so once and captures no sound),
  // below the ports the system hands out to clients.
  const int card = 100 + static_cast<int>(::getpid() % 8000);
  for (size_t k = 0; k < rigs.size(); ++k)
    if (!Start(*rigs[k], card + static_cast<int>(k) * 8000)) return 1;

  // The wire dumps: some text between stories, as a wire carries it.
  std::mt19937 rng(20261216);
  std::vector<std::vector<std::string>> expected(kFeeds);
  std::vector<std::string> dumps(kFeeds);
  for (int f = 0; f < kFeeds; ++f) {
    for (int n = 0; n < stories; ++n) {
      std::string s = MakeStory(rng, f + 1, n, storyBytes);
      expected[f].push_back(s);
      if (n > 0) dumps[f] += "\r\n";
      dumps[f] += "\x01" + s + "\x04";
    }
  }

  // Each program's own share while nothing arrives.
  {
    std::vector<double> idle0;
    for (auto& r : rigs) idle0.push_back(CpuSeconds(r->pid));
    auto i0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double secs = std::chrono::duration<double>(Clock::now() - i0).count();
    for (size_t k = 0; k < rigs.size(); ++k) rigs[k]->idleShare = 100.0 * (CpuSeconds(rigs[k]->pid) - idle0[k]) / secs;
  }

  // One paced writer per feed and program: 10 ms slices of the line's speed.
  std::vector<double> cpu0;
  std::vector<long> sleeps0;
  for (auto& r : rigs) {
    cpu0.push_back(CpuSeconds(r->pid));
    sleeps0.push_back(Sleeps(r->pid));
  }
  auto t0 = Clock::now();
  std::vector<std::thread> writers;
  for (auto& r : rigs) {
    for (int f = 0; f < kFeeds; ++f) {
      writers.emplace_back([&, f, rig = r.get()] {
        int fd = OpenRaw(rig->ptys[f]->b());
        const size_t slice = kBytesPerSecond / 100;
        auto next = t0;
        for (size_t done = 0; done < dumps[f].size();) {
          size_t n = std::min(slice, dumps[f].size() - done);
          ssize_t w = ::write(fd, dumps[f].data() + done, n);
          if (w > 0) done += static_cast<size_t>(w);
          next += std::chrono::milliseconds(10);
          std::this_thread::sleep_until(next);
        }
        ::tcdrain(fd);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::close(fd);
      });
    }
  }
  for (auto& w : writers) w.join();
  // Each story, and each fragment of text between two stories.
  const size_t total = static_cast<size_t>(kFeeds * (2 * stories - 1) + kFeeds);
  for (auto& r : rigs) r->all = ts::WaitFor([&] { return r->Refined() >= total; }, 30000);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (size_t k = 0; k < rigs.size(); ++k) {
    Rig& r = *rigs[k];
    r.cpu = CpuSeconds(r.pid) - cpu0[k];
    r.sleeps = Sleeps(r.pid) - sleeps0[k];
    r.share = 100.0 * r.cpu / seconds;
  }

  bool ok = true;
  for (auto& rp : rigs) {
    Rig& r = *rp;
    r.exact = Exact(r, expected);
    std::string statusText;
    for (const std::string& line : r.status.Lines()) statusText += line + "\r\n";
    r.status.Close();
    std::printf("%s:\n", r.name.c_str());
    std::printf("  wall %.1f s, CPU %.2f s = %.2f%% of one core; goal 5%%: ratio %.2f\n", seconds, r.cpu, r.share,
                r.share / 5.0);
    std::printf("  idle before: %.2f%% of one core\n", r.idleShare);
    std::printf("  wake-ups of the main thread: %.0f a second\n", static_cast<double>(r.sleeps) / seconds);
    std::printf("  warm-up (first story of each feed, first look-ups in its news folder): %.2f s CPU\n",
                r.warmCpu);
    if (!r.minimal) {
      size_t processed = 0;
      for (size_t p = statusText.find("Processed New Story"); p != std::string::npos;
           p = statusText.find("Processed New Story", p + 1))
        ++processed;
      std::printf("  status lines \"Processed New Story\" for feed 1: %zu\n", processed);
    }
    std::printf("  stories handed over: %s; byte-exact: %s\n", r.all ? "all" : "NOT ALL", r.exact ? "yes" : "NO");
    ok = ok && r.all && r.exact;
  }
  std::fflush(stdout);
  auto ratio = [](const Rig& a, const Rig& b) { return b.share > 0 ? a.share / b.share : 0.0; };
  // Servers first, then the minimal programs, each on empty folders first.
  const size_t half = rigs.size() / 2;
  if (filler > 0) {
    std::printf("ratio %s / empty news folders: %.2f (CPU share %.2f%% / %.2f%%; goal <= 1.1)\n", many.c_str(),
                ratio(*rigs[1], *rigs[0]), rigs[1]->share, rigs[0]->share);
    std::printf("  the same of the minimal program: %.2f (CPU share %.2f%% / %.2f%%)\n", ratio(*rigs[3], *rigs[2]),
                rigs[3]->share, rigs[2]->share);
  }
  for (size_t k = 0; k < half; ++k)
    std::printf("ratio to the minimal program, %s: %.2f (CPU share %.2f%% / %.2f%%; goal <= 1.15)\n",
                k == 0 ? "empty news folders" : many.c_str(), ratio(*rigs[k], *rigs[half + k]), rigs[k]->share,
                rigs[half + k]->share);
  return ok ? 0 : 1;
}
