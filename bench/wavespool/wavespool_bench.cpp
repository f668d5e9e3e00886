// CPU time per minute of captured audio (48000 Hz stereo, 100 ms buffers,
// 4 s blocks) of the capture control, against arecord reading the same PCM
// into /dev/null, in the same run. Both are measured over the same audio,
// each from opening the PCM to its last sample: the control from
// StartWavespool until `minutes` of audio have been handed over, arecord
// capturing `minutes` of audio with the same 500 ms buffer and 100 ms
// wake-ups (-B, -F), its CPU taken from the process itself.
//
// Two PCMs of type file: one reads a plain file as fast as it is read
// (the cost of handling the audio alone); the other reads a FIFO that a
// feeder process fills in 500 ms pieces at `speed` times real time (a
// fresh FIFO and feeder for every reader), so both programs wait for
// their audio. The feeder keeps ahead of its reader: it starts two pieces
// ahead, its pipe holds eight, and it writes a piece only when the pipe
// has room for all of it, so a piece arrives whole and every read (100 ms)
// finds whole pieces: the file PCM counts a short read from its input as a
// whole one. The control's blocks are checked against the input, so both
// get the same audio; a round whose audio was not the input is measured
// again (at most three times) rather than counted.
//
// Each measurement is taken `rounds` times (default 3); the medians count.
//
//   wavespool_bench                             3 minutes unpaced, 3 at 10 x
//
// Both sides include opening the PCM (for the control: the device list
// and StartWavespool), a fixed cost that three minutes make small.
//   wavespool_bench minutes speed [rounds]      one input (speed 0: unpaced)
#include <QApplication>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "alsafixture.h"
#include "axWavespool.h"
#include "axhost.h"
#include "msgbox.h"
#include "wavein.h"

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

constexpr int kRate = 48000;
constexpr long long kBytesPerSecond = kRate * 4LL;

// One second of the input: a ramp over the second's samples.
std::string Second() { return wstest::Ramp(kRate * 2); }

// The input's sample at a byte offset, both channels counted.
uint16_t InputSample(long long byteOffset) { return static_cast<uint16_t>((byteOffset / 2) % (kRate * 2)); }

// Feeds the FIFO with the input in 500 ms pieces at `speed` times real
// time, to one reader, from the start, keeping ahead of it (see above).
[[noreturn]] void Feed(const std::string& fifo, int speed) {
  signal(SIGPIPE, SIG_IGN);
  const std::string second = Second();
  const size_t piece = second.size() / 2;
  const long stepNs = 500'000'000L / speed;
  constexpr int kLead = 2, kPipePieces = 8;
  int fd = ::open(fifo.c_str(), O_WRONLY);
  if (fd < 0) _exit(1);
  int pipeSize = fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipePieces * piece));
  if (pipeSize < 0) pipeSize = fcntl(fd, F_GETPIPE_SZ);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  size_t at = 0;
  for (long n = 0;; ++n) {
    // Room for the whole piece, so that the reader never sees part of it.
    for (;;) {
      int queued = 0;
      if (ioctl(fd, FIONREAD, &queued) != 0 || pipeSize - queued >= static_cast<int>(piece)) break;
      timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
    }
    if (::write(fd, second.data() + at, piece) < 0) _exit(0);  // reader gone
    at = (at + piece) % second.size();
    if (n + 1 < kLead) continue;
    next.tv_nsec += stepNs;
    while (next.tv_nsec >= 1'000'000'000L) {
      next.tv_nsec -= 1'000'000'000L;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

// The FIFO input: each reader gets a fresh FIFO and feeder, so that no
// reader sees what another left.
struct FifoInput {
  std::string path;
  int speed = 0;
  pid_t feeder = -1;

  void Stop() {
    if (feeder > 0) {
      kill(feeder, SIGKILL);
      waitpid(feeder, nullptr, 0);
    }
    feeder = -1;
    ::unlink(path.c_str());
  }
  void Fresh() {
    Stop();
    if (mkfifo(path.c_str(), 0600) != 0) {
      std::perror("mkfifo");
      std::exit(1);
    }
    feeder = fork();
    if (feeder == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      Feed(path, speed);
    }
  }
};
FifoInput fifoInput;

// Before a reader opens the PCM: a fresh input when it is the FIFO.
void FreshInput(const std::string& pcm) {
  if (pcm == "wsfifo") fifoInput.Fresh();
}

// CPU seconds of arecord capturing `seconds` of the PCM, opening to end.
double ArecordCpu(const std::string& pcm, int seconds) {
  FreshInput(pcm);
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string secs = std::to_string(seconds);
    execlp("arecord", "arecord", "-q", "-D", pcm.c_str(), "-f", "S16_LE", "-c", "2", "-r", "48000", "-t",
           "raw", "-B", "500000", "-F", "100000", "-d", secs.c_str(), "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  if (pid < 0 || wait4(pid, &status, 0, &u) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "arecord failed\n");
    std::exit(1);
  }
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

struct Result {
  double ours, oursUi, theirs;
};

// One measurement of `minutes` of audio from the PCM `pcm`; false when the
// audio delivered was not the input.
bool Measure(const std::string& pcm, int minutes, Result& r) {
  std::string err;
  auto c = plat::ax::HostedControl::Create(wavespool::kClsidWavespool, nullptr, true, &err);
  if (!c) {
    std::fprintf(stderr, "cannot create the control: %s\n", err.c_str());
    std::exit(1);
  }
  c->InitNew();
  int32_t device = -1;
  for (uint32_t i = 0; i < plat::waveInGetNumDevs(); ++i)
    if (plat::WaveInDeviceName(i) == pcm) device = static_cast<int32_t>(i + 1);
  c->Put(wavespool::DISPID_NumberChannels, 2);
  c->Put(wavespool::DISPID_SampleRate, kRate);
  c->Put(wavespool::DISPID_WaveDeviceNumber, device);

  const long long target = kBytesPerSecond * 60 * minutes;
  long long offset = 0;
  bool same = true;
  c->onEvent = [&](plat::ax::DispId, std::vector<plat::ax::Variant>& a) {
    auto* p = reinterpret_cast<const unsigned char*>(a[0].ToPtr());
    int32_t n = a[1].ToLong();
    // The host touches the block: its ends continue the input.
    auto at = [&](int32_t i) { return static_cast<uint16_t>(p[i] | p[i + 1] << 8); };
    if (n >= 2 && (at(0) != InputSample(offset) || at(n - 2) != InputSample(offset + n - 2))) same = false;
    offset += n;
    if (offset >= target || !same) {
      c->Call(wavespool::DISPID_StopWavespool);
      QCoreApplication::exit(0);
    }
  };
  QCoreApplication::processEvents();
  FreshInput(pcm);
  double cpu0 = ProcessCpu(), ui0 = ThreadCpu();
  if (c->Call(wavespool::DISPID_StartWavespool).ToLong() != 0) {
    std::fprintf(stderr, "StartWavespool failed\n");
    std::exit(1);
  }
  QCoreApplication::exec();  // the host's event loop, until the last block
  if (!same) {
    std::fprintf(stderr, "%s: the block at byte %lld was not the input; measuring again\n", pcm.c_str(), offset);
    return false;
  }
  r.ours = (ProcessCpu() - cpu0) / minutes;
  r.oursUi = (ThreadCpu() - ui0) / minutes;
  r.theirs = ArecordCpu(pcm, minutes * 60) / minutes;
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The medians of `rounds` measurements.
Result MeasureRounds(const std::string& pcm, int minutes, int rounds) {
  std::vector<double> ours, oursUi, theirs;
  for (int i = 0, tries = 0; i < rounds; ++i) {
    Result r;
    if (!Measure(pcm, minutes, r)) {
      if (++tries > 3) {
        std::fprintf(stderr, "%s: the input never came through whole\n", pcm.c_str());
        std::exit(1);
      }
      --i;
      continue;
    }
    ours.push_back(r.ours);
    oursUi.push_back(r.oursUi);
    theirs.push_back(r.theirs);
  }
  return {Median(ours), Median(oursUi), Median(theirs)};
}

void Report(const char* what, const Result& r) {
  std::printf("%s\n", what);
  std::printf("  axWavespool CPU per minute of audio: %.4f s (UI thread %.4f s, capture thread %.4f s)\n", r.ours,
              r.oursUi, r.ours - r.oursUi);
  std::printf("  arecord     CPU per minute of audio: %.4f s\n", r.theirs);
  std::printf("  ratio axWavespool / arecord: %.2f (goal: at most 2)\n", r.theirs > 0 ? r.ours / r.theirs : 0);
}

}  // namespace

int main(int argc, char** argv) {
  bool one = argc > 2;
  int minutes = one ? std::max(1, std::atoi(argv[1])) : 3;
  int speed = one ? std::max(0, std::atoi(argv[2])) : 10;
  int pacedMinutes = minutes;
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("NEWSRIG_UNATTENDED", "/dev/null", 1);
  ts::ScratchDir dir("wavespool-bench");

  std::string file = dir / "input.raw", fifo = dir / "input.fifo";
  {
    std::string second = Second();
    std::ofstream out(file, std::ios::binary);
    for (int s = 0; s < minutes * 60 + 15; ++s) out << second;
  }
  fifoInput.path = fifo;
  fifoInput.speed = speed;
  wstest::WriteAsoundrc(dir, {{"wsfile", "Bench file input", file}, {"wsfifo", "Bench paced input", fifo}});
  ::setenv("NEWSRIG_REGISTRY", (dir / "controls.reg").c_str(), 1);
  // Plain files stand in for devices and are read faster than real time.
  plat::SetWaveInRealTimeBound(false);
  QApplication app(argc, argv);
  std::string err;
  if (plat::ax::Failed(plat::ax::RegisterServerFile(std::string(NEWSRIG_BIN_DIR) + "/kxStream.so", false, &err))) {
    std::fprintf(stderr, "cannot register kxStream: %s\n", err.c_str());
    return 1;
  }

  std::printf("48000 Hz stereo, 100 ms buffers, 4 s blocks, medians of %d rounds\n", rounds);
  if (!one || speed == 0) {
    Result r = MeasureRounds("wsfile", minutes, rounds);
    Report((std::to_string(minutes) + " minute(s) unpaced (file input):").c_str(), r);
  }
  if (speed > 0) {
    Result r = MeasureRounds("wsfifo", pacedMinutes, rounds);
    Report((std::to_string(pacedMinutes) + " minute(s) at " + std::to_string(speed) + " x real time (FIFO input):")
               .c_str(),
           r);
    fifoInput.Stop();
  }
  return 0;
}
