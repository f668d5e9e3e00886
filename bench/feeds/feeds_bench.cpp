// Four feeds receive a wire dump at 115200 baud at once, each on its own
// pseudo-terminal pair. Prints the server's share of one core while the
// stories come in and checks that every story reached its raw story file
// byte for byte. Three rounds in one run: empty news folders, then news
// folders that already hold many stories each (a story header and a story
// text per story), then the yardstick on empty news folders: our own
// minimal program that does only the work each story needs (its temporary
// file, its raw story file, one story processor started and reaped) and
// shows each feed's text in a text box appended once a second. Prints the
// ratio of the two server rounds (goal: at most 1.1), each share against
// the goal of 5 % of one core, and the server's ratio to the yardstick
// (goal: at most 1.15).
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

struct Round {
  bool ok = false;
  double share = 0, idleShare = 0, seconds = 0;
};

// `minimal`: the yardstick program instead of the server.
Round RunRound(int stories, size_t storyBytes, int filler, bool minimal);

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

}  // namespace

int main(int argc, char** argv) {
  int stories = argc > 1 ? std::atoi(argv[1]) : 60;
  size_t storyBytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 1500;
  int filler = argc > 3 ? std::atoi(argv[3]) : 100000;
  std::printf("feeds_bench: %d feeds x %d stories of %zu bytes at %d baud\n", kFeeds, stories,
              storyBytes, kBaud);
  Round empty = RunRound(stories, storyBytes, 0, false);
  Round full;
  if (filler > 0) full = RunRound(stories, storyBytes, filler, false);
  Round least = RunRound(stories, storyBytes, 0, true);
  if (filler > 0)
    std::printf("ratio %d stories / empty news folders: %.2f (CPU share %.2f%% / %.2f%%; goal <= 1.1)\n",
                filler, empty.share > 0 ? full.share / empty.share : 0.0, full.share, empty.share);
  auto toLeast = [&](const char* what, const Round& r) {
    std::printf("ratio to the minimal program, %s: %.2f (CPU share %.2f%% / %.2f%%; goal <= 1.15)\n", what,
                least.share > 0 ? r.share / least.share : 0.0, r.share, least.share);
  };
  toLeast("empty news folders", empty);
  if (filler > 0) toLeast(std::to_string(filler).append(" stories").c_str(), full);
  return empty.ok && least.ok && (filler <= 0 || full.ok) ? 0 : 1;
}

namespace {

Round RunRound(int stories, size_t storyBytes, int filler, bool minimal) {
  Round result;
  ts::ScratchDir root("feeds");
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
  std::vector<std::unique_ptr<ts::PtyPair>> ptys;
  std::map<std::string, std::string> env = {
      {"NEWSRIG_INI_DIR", root / "ini"},
      {"NEWSRIG_UNATTENDED", root / "messages.log"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"NEWSRIG_REGISTRY", root / "controls.reg"},
  };
  // Feed 1's status port is 6960 plus its sound card number: a number of
  // this run's own keeps it apart from other servers on this machine (there
  // is no such card; the feed says so once and captures no sound).
  const int soundCard = 100 + static_cast<int>(::getpid() % 20000);
  const int statusPort = 6960 + soundCard;
  for (int f = 1; f <= kFeeds; ++f) {
    std::string news = root / ("news" + std::to_string(f));
    fs::create_directories(news);
    FillNewsFolder(news, filler);
    ts::WriteFile(news + "/newsrig.ini",
                  "[General]\r\nName=Bench " + std::to_string(f) +
                      "\r\n[TextData]\r\nSettings=115200,n,8,1\r\n"
                      "[StoryDelimiters]\r\nStartChar=1\r\nEndChar=4\r\n");
    serverIni += "[WireFeed" + std::to_string(f) + "]\r\nNewsPath=" + news +
                 "\r\nCapturePort=" + std::to_string(f) +
                 (f == 1 ? "\r\nSoundCard=" + std::to_string(soundCard) : std::string()) +
                 "\r\nNoIndexProcessing=1\r\n";
    ptys.push_back(std::make_unique<ts::PtyPair>(root.str(), "com" + std::to_string(f)));
    env["NEWSRIG_COM" + std::to_string(f)] = ptys.back()->a();
  }
  serverIni += "[FileLocations]\r\n";
  for (int n = 1; n <= 11; ++n)
    serverIni += "Carts" + std::to_string(n) + "=" + root.str() + "/carts\r\n";
  ts::WriteFile(root / "ini/nrServer.INI", serverIni);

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

  // Started once feed 1's status socket answers (the yardstick: once it
  // says it is ready); the client stays, as a monitoring program would.
  std::unique_ptr<ts::Child> program;
  ts::StatusClient status;
  if (minimal) {
    std::vector<std::string> args{root / "ready", bin + "/Refiner"};
    for (int f = 1; f <= kFeeds; ++f) {
      args.push_back(root / ("news" + std::to_string(f)));
      args.push_back(ptys[f - 1]->a());
    }
    program = std::make_unique<ts::Child>(ts::BinDir() + "/../bench/minimal_feeds", args, env);
    if (!ts::WaitFor([&] { return fs::exists(root / "ready"); }, 30000)) {
      std::fprintf(stderr, "minimal_feeds did not start: %s\n", program->Output().c_str());
      return result;
    }
  } else {
    program = std::make_unique<ts::Child>(bin + "/nrServer", std::vector<std::string>{}, env);
    if (!status.Connect(statusPort, 30000)) {
      std::fprintf(stderr, "nrServer did not start:\n%s\n", ts::ReadFile(root / "messages.log").c_str());
      return result;
    }
  }
  int pid = static_cast<int>(program->Pid());
  std::fprintf(stderr, "%s pid %d\n", minimal ? "minimal_feeds" : "nrServer", pid);

  // One short story per feed first, then until the program has settled:
  // the news folders' first look-ups (a listing of every story already
  // there) and the first look for left-over stories belong to the start of
  // a day's run, not to its steady state measured below.
  const double warm0 = CpuSeconds(pid);
  for (int f = 0; f < kFeeds; ++f) {
    int fd = ::open(ptys[f]->b().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    const char warm[] = "\x01WARM\x04";
    ssize_t w = ::write(fd, warm, sizeof warm - 1);
    (void)w;
    ::tcdrain(fd);
    ::close(fd);
  }
  ts::WaitFor(
      [&] {
        std::string log = ts::ReadFile(root / "Refiner.log");
        return std::count(log.begin(), log.end(), '\n') >= kFeeds;
      },
      120000);
  WaitSettled(pid);
  const double warmCpu = CpuSeconds(pid) - warm0;

  // The program's own share while nothing arrives, once its start-up is over.
  double idle0 = CpuSeconds(pid);
  auto i0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double idleShare = 100.0 * (CpuSeconds(pid) - idle0) /
                     std::chrono::duration<double>(Clock::now() - i0).count();

  // One paced writer per feed: 10 ms slices of the line's speed.
  double cpu0 = CpuSeconds(pid);
  const long sleeps0 = Sleeps(pid);
  auto t0 = Clock::now();
  std::vector<std::thread> writers;
  for (int f = 0; f < kFeeds; ++f) {
    writers.emplace_back([&, f] {
      int fd = ::open(ptys[f]->b().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios t{};
      ::tcgetattr(fd, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
      const size_t slice = kBytesPerSecond / 100;
      auto next = Clock::now();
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
  for (auto& w : writers) w.join();
  // Each story, and each fragment of text between two stories.
  size_t total = static_cast<size_t>(kFeeds * (2 * stories - 1) + kFeeds);
  bool all = ts::WaitFor(
      [&] {
        std::string log = ts::ReadFile(root / "Refiner.log");
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= total;
      },
      30000);
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = CpuSeconds(pid) - cpu0;
  const long sleeps = Sleeps(pid) - sleeps0;

  std::string statusText;
  for (const std::string& line : status.Lines()) statusText += line + "\r\n";
  status.Close();

  // Every story byte for byte in a raw file of its own feed.
  int wrong = 0;
  for (int f = 0; f < kFeeds; ++f) {
    std::vector<std::string> got;
    std::string ext = ".RA" + std::to_string(f + 1);
    // The stand-in story processor files nothing: the raw files stay.
    for (auto& e : fs::directory_iterator(root / ("news" + std::to_string(f + 1))))
      if (e.path().extension() == ext) got.push_back(ts::ReadFile(e.path().string()));
    // Text between stories forms fragments of its own ("\r\n" here).
    std::erase(got, std::string("\r\n"));
    std::erase(got, std::string("WARM"));
    std::sort(got.begin(), got.end());
    auto want = expected[f];
    std::sort(want.begin(), want.end());
    if (got != want) {
      ++wrong;
      std::printf("feed %d: %zu raw files, %zu stories sent; mismatch\n", f + 1, got.size(),
                  want.size());
    }
  }
  double share = 100.0 * cpu / seconds;
  if (minimal)
    std::printf("yardstick, the minimal program, with empty news folders:\n");
  else
    std::printf("round with %d stories already in each news folder:\n", filler);
  std::printf("  wall %.1f s, %s CPU %.2f s = %.2f%% of one core; goal 5%%: ratio %.2f\n",
              seconds, minimal ? "minimal_feeds" : "nrServer", cpu, share, share / 5.0);
  std::printf("  idle before: %.2f%% of one core\n", idleShare);
  std::printf("  wake-ups of the main thread: %.0f a second\n", sleeps / seconds);
  std::printf("  warm-up (first story of each feed, first look-ups in its news folder): %.2f s CPU\n",
              warmCpu);
  size_t processed = 0;
  for (size_t p = statusText.find("Processed New Story"); p != std::string::npos;
       p = statusText.find("Processed New Story", p + 1))
    ++processed;
  if (!minimal) std::printf("  status lines \"Processed New Story\" for feed 1: %zu\n", processed);
  std::printf("  stories handed over: %s; byte-exact: %s\n", all ? "all" : "NOT ALL",
              wrong ? "NO" : "yes");
  std::fflush(stdout);
  result.ok = all && !wrong;
  result.share = share;
  result.idleShare = idleShare;
  result.seconds = seconds;
  return result;
}

}  // namespace
