// Sound input for tests without a sound card: ALSA PCMs of type "file" whose
// input is a FIFO, defined in a scratch $XDG_CONFIG_HOME/alsa/asoundrc, and
// a writer that feeds each FIFO in real time from a script of sound and
// silence. Every sample of the stream is known, so what a program recorded
// can be found in it byte for byte.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ts {

// The stream's sample n of channel c: a low noise that never reaches level 1
// (so it reads as silence) and, while `sound`, a tone at half scale on top.
// The noise makes every stretch of the stream unique.
inline int16_t FeedSample(uint64_t n, int c, bool sound, int rate) {
  uint64_t h = (n * 2 + static_cast<uint64_t>(c) + 1) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  int noise = static_cast<int>(h % 201) - 100;
  if (!sound) return static_cast<int16_t>(noise);
  double tone = 16000.0 * std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / rate + c);
  return static_cast<int16_t>(std::lround(tone) + noise);
}

// One stretch of the script: seconds of sound or silence.
struct FeedPart {
  double seconds;
  bool sound;
};

// A FIFO-fed capture PCM and its real-time writer.
class FifoFeed {
 public:
  FifoFeed(std::string pcmName, std::string fifoPath, int rate, int channels)
      : pcm_(std::move(pcmName)), fifo_(std::move(fifoPath)), rate_(rate), channels_(channels) {
    std::filesystem::remove(fifo_);
    ::mkfifo(fifo_.c_str(), 0600);
  }
  ~FifoFeed() { Stop(); }
  FifoFeed(const FifoFeed&) = delete;
  FifoFeed& operator=(const FifoFeed&) = delete;

  // The asoundrc text that defines this PCM (with a hint, so wave input
  // lists it as a device).
  std::string PcmDefinition() const {
    return "pcm." + pcm_ + " {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" + fifo_ +
           "\"\n  format \"raw\"\n  hint { show on description \"" + pcm_ + "\" }\n}\n";
  }
  const std::string& PcmName() const { return pcm_; }

  // Starts writing: the script, then silence until Stop. Writing begins when
  // a reader opens the FIFO; from then on one piece of `pieceMs` goes out
  // every `pieceMs`, in one write. The reader of a file PCM fills what a
  // read of the FIFO does not give with silence of its own, so pieces are
  // whole multiples of what the reader asks for at a time (100 ms, 50 ms
  // ...). A reader that goes away ends the writing.
  void Start(std::vector<FeedPart> script, int pieceMs = 500) {
    Stop();
    pieceMs_ = pieceMs;
    script_ = std::move(script);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      // Unblocks an open() that still waits for a reader.
      int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
      thread_.join();
      if (fd >= 0) ::close(fd);
    }
  }
  // Whether sample frame n of the stream lies in a stretch of sound.
  bool SoundAt(uint64_t frame) const {
    double t = static_cast<double>(frame) / rate_;
    for (const FeedPart& p : script_) {
      if (t < p.seconds) return p.sound;
      t -= p.seconds;
    }
    return false;
  }
  // The bytes of the stream from frame `first`, `frames` long.
  std::string Bytes(uint64_t first, uint64_t frames) const {
    std::string out(frames * channels_ * 2, '\0');
    size_t k = 0;
    for (uint64_t n = first; n < first + frames; ++n) {
      bool sound = SoundAt(n);
      for (int c = 0; c < channels_; ++c) {
        int16_t s = FeedSample(n, c, sound, rate_);
        out[k++] = static_cast<char>(s & 0xFF);
        out[k++] = static_cast<char>((s >> 8) & 0xFF);
      }
    }
    return out;
  }
  // Frames written so far to the current reader.
  uint64_t FramesWritten() const { return written_; }
  // Readers that have come and gone.
  int ReadersGone() const { return readers_; }
  // The frame at which `bytes` (the start of a recording) lies in the
  // stream, or -1. Looks at whole frames up to `limit`.
  int64_t Find(const std::string& bytes, uint64_t limit) const {
    size_t frame = static_cast<size_t>(channels_) * 2;
    if (bytes.size() < 64) return -1;
    std::string probe = bytes.substr(0, 64);
    const size_t chunk = 1 << 16;
    for (uint64_t at = 0; at < limit; at += chunk) {
      std::string s = Bytes(at, chunk + 64);
      for (size_t pos = 0; pos + 64 <= s.size() && pos / frame < chunk; pos += frame)
        if (std::memcmp(s.data() + pos, probe.data(), 64) == 0) return static_cast<int64_t>(at + pos / frame);
    }
    return -1;
  }

 private:
  // Writes the stream to each reader in turn: a reader that goes away (one
  // that only looked at the device) ends its stream, and the next reader
  // gets the stream from its start.
  void Run() {
    std::signal(SIGPIPE, SIG_IGN);
    while (!stop_) {
      int fd = ::open(fifo_.c_str(), O_WRONLY);
      if (fd < 0) return;
      ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      WriteStream(fd);
      ::close(fd);
      ++readers_;
    }
  }
  void WriteStream(int fd) {
    const uint64_t piece = static_cast<uint64_t>(rate_) * pieceMs_ / 1000;
    auto next = std::chrono::steady_clock::now();
    written_ = 0;
    while (!stop_) {
      std::string b = Bytes(written_, piece);
      size_t done = 0;
      while (done < b.size()) {
        // Never stuck on a reader that stopped reading.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) {
          if (stop_) return;
          continue;
        }
        ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
      written_ += piece;
      next += std::chrono::milliseconds(pieceMs_);
      std::this_thread::sleep_until(next);
    }
  }

  std::string pcm_, fifo_;
  int rate_, channels_;
  int pieceMs_ = 500;
  std::vector<FeedPart> script_;
  std::atomic<bool> stop_{true};
  std::atomic<uint64_t> written_{0};
  std::atomic<int> readers_{0};
  std::thread thread_;
};

// Writes the asoundrc of these feeds under `xdgConfigHome`, after `before`
// (more PCM definitions).
inline void WriteAsoundrc(const std::string& xdgConfigHome, const std::vector<const FifoFeed*>& feeds,
                          const std::string& before = "") {
  std::string text = before;
  for (const FifoFeed* f : feeds) text += f->PcmDefinition();
  std::filesystem::create_directories(xdgConfigHome + "/alsa");
  std::ofstream(xdgConfigHome + "/alsa/asoundrc", std::ios::trunc) << text;
}

}  // namespace ts
