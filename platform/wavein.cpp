#include "wavein.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::atomic<bool> g_realTimeBound{true};

// A read that took this long waited for its data.
constexpr std::chrono::milliseconds kWaitedRead{5};

void InitAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
}

struct Hint {
  std::string name, desc;
};

// PCMs from the name hints that can capture, in hint order.
std::vector<Hint> CaptureHints() {
  InitAlsa();
  std::vector<Hint> out;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    char* io = snd_device_name_get_hint(*h, "IOID");
    if (name && (!io || std::strcmp(io, "Input") == 0) && std::strcmp(name, "default") != 0 &&
        std::strcmp(name, "null") != 0) {
      Hint x{name, desc ? desc : ""};
      out.push_back(x);
    }
    free(name);
    free(desc);
    free(io);
  }
  snd_device_name_free_hint(hints);
  return out;
}

class Device {
 public:
  HWAVEIN id = 0;
  snd_pcm_t* pcm = nullptr;
  WAVEFORMATEX fmt{};
  HWND window = 0;
  int wakeFd = -1;

  std::mutex m;
  std::condition_variable cv;      // work for the thread
  std::condition_variable idleCv;  // the thread left the device alone
  std::deque<WAVEHDR*> queue;
  bool started = false;
  bool closing = false;
  bool busy = false;
  bool lost = false;                 // a read error recovery could not clear
  MMRESULT lostCode = MMSYSERR_NODRIVER;  // what adding or starting then gives
  RealTimeBound bound;               // written by the thread while reading
  std::vector<WAVEHDR*> ready;       // done, their notices not posted yet
  std::chrono::steady_clock::time_point readySince;  // the oldest of them
  int halting = 0;                   // callers waiting on idleCv
  std::atomic<uint64_t> frames{0};  // captured since open or reset
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t availMin = 0;  // what a wait waits for; 0: the period
  std::thread thread;

  // Marks a header done; its notice goes with the next PostReady. Lock held.
  void Notify(WAVEHDR* h) {
    h->dwFlags &= ~WHDR_INQUEUE;
    h->dwFlags |= WHDR_DONE;
    if (!window) return;
    if (ready.empty()) readySince = std::chrono::steady_clock::now();
    ready.push_back(h);
  }

  // Posts the notices of the done headers in one go. Lock held.
  void PostReady() {
    if (ready.empty()) return;
    std::vector<PostedMessage> msgs;
    msgs.reserve(ready.size());
    for (WAVEHDR* h : ready)
      msgs.push_back({window, MM_WIM_DATA, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(h)});
    ready.clear();
    PostMessages(msgs.data(), msgs.size());
  }

  void PostReadyLocked() {
    std::lock_guard lk(m);
    PostReady();
  }

  // Every queued header comes back; the one being filled keeps what it
  // holds. Lock held.
  void ReturnAll() {
    while (!queue.empty()) {
      WAVEHDR* h = queue.front();
      queue.pop_front();
      Notify(h);
    }
    PostReady();
  }

  void Wake() {
    uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }

  // Waits until the PCM has data, the wake descriptor fires or a while passes.
  void WaitForData() {
    int n = snd_pcm_poll_descriptors_count(pcm);
    std::vector<pollfd> fds(std::max(n, 0) + 1);
    if (n > 0) snd_pcm_poll_descriptors(pcm, fds.data(), n);
    fds[n > 0 ? n : 0] = {wakeFd, POLLIN, 0};
    ::poll(fds.data(), fds.size(), 200);
    if (fds.back().revents & POLLIN) {
      uint64_t v;
      (void)!::read(wakeFd, &v, sizeof v);
    }
  }

  // A wait for data lasts until the header can be filled (at most half
  // the device buffer), so that capture wakes once per header rather than
  // once per period.
  void WaitFor(snd_pcm_uframes_t room) {
    snd_pcm_uframes_t want = std::min(room, bufferFrames / 2);
    if (want == 0 || want == availMin) return;
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_set_avail_min(pcm, sw, want) < 0 ||
        snd_pcm_sw_params(pcm, sw) < 0)
      return;
    availMin = want;
  }

  // Reads what is there into the header; true when the header is full.
  // Before waiting for more, the notices of the headers filled meanwhile
  // go out. Sets `fault` when the device is gone or floods; frames beyond
  // the real-time bound are not taken into the header.
  bool Fill(WAVEHDR* h, MMRESULT& fault) {
    uint32_t align = fmt.nBlockAlign;
    uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / align;
    if (room == 0) return true;
    auto before = RealTimeBound::Clock::now();
    snd_pcm_sframes_t r = snd_pcm_readi(pcm, h->lpData + h->dwBytesRecorded, room);
    auto after = RealTimeBound::Clock::now();
    if (r > 0) {
      uint64_t got = static_cast<uint64_t>(r);
      if (g_realTimeBound) {
        if (after - before >= kWaitedRead) bound.Starved(before);
        got = bound.Admit(got, after);
        if (got < static_cast<uint64_t>(r)) fault = WAVERR_TOOFAST;
      }
      h->dwBytesRecorded += static_cast<uint32_t>(got) * align;
      frames.fetch_add(got, std::memory_order_relaxed);
      return static_cast<uint32_t>(got) == room;
    }
    if (r == -EAGAIN || r == 0) {
      bound.Starved(after);
      PostReadyLocked();
      WaitFor(room);
      WaitForData();
    } else if (r == -EPIPE) {  // overrun: recover and go on
      snd_pcm_prepare(pcm);
      snd_pcm_start(pcm);
      bound.Starved(RealTimeBound::Clock::now());
    } else if (r == -ESTRPIPE) {
      if (snd_pcm_resume(pcm) < 0) snd_pcm_prepare(pcm);
      snd_pcm_start(pcm);
      bound.Starved(RealTimeBound::Clock::now());
    } else if (snd_pcm_recover(pcm, static_cast<int>(r), 1) < 0) {
      fault = MMSYSERR_NODRIVER;
    }
    return false;
  }

  // Notices wait for the end of a burst, but not for ever: a PCM whose
  // reads block rather than report that nothing is there (a file PCM fed
  // by a FIFO) shows no end of a burst.
  static constexpr size_t kMostReady = 16;
  static constexpr std::chrono::milliseconds kLongestWait{100};

  void Run() {
    std::unique_lock lk(m);
    for (;;) {
      if (!(started && !queue.empty() && !lost)) PostReady();
      cv.wait(lk, [&] { return closing || (started && !queue.empty() && !lost); });
      if (closing) return;
      WAVEHDR* h = queue.front();
      busy = true;
      lk.unlock();
      MMRESULT fault = MMSYSERR_NOERROR;
      bool full = Fill(h, fault);
      lk.lock();
      busy = false;
      if (halting) idleCv.notify_all();
      if (fault != MMSYSERR_NOERROR) {
        lost = true;
        lostCode = fault;
        if (started) ReturnAll();
        // Let go of the device at once: a FIFO kept open by nobody reading
        // would gather a writer's samples for whoever opens it next.
        snd_pcm_close(pcm);
        pcm = nullptr;
        continue;
      }
      if (full && !queue.empty() && queue.front() == h) {
        queue.pop_front();
        Notify(h);
        if (ready.size() >= kMostReady || std::chrono::steady_clock::now() - readySince >= kLongestWait)
          PostReady();
      }
    }
  }

  // Stops the thread's work and waits until it is off the device. Lock held.
  void Halt(std::unique_lock<std::mutex>& lk) {
    started = false;
    Wake();
    ++halting;
    idleCv.wait(lk, [&] { return !busy; });
    --halting;
  }
};

std::mutex& DevLock() {
  static std::mutex m;
  return m;
}
std::map<HWAVEIN, std::shared_ptr<Device>>& Devices() {
  static auto* d = new std::map<HWAVEIN, std::shared_ptr<Device>>;
  return *d;
}
HWAVEIN& LastWaveIn() {
  static HWAVEIN h = 0x1000;
  return h;
}

std::shared_ptr<Device> Find(HWAVEIN handle) {
  std::lock_guard lk(DevLock());
  auto it = Devices().find(handle);
  return it == Devices().end() ? nullptr : it->second;
}

MMRESULT FromAlsa(int err) {
  switch (-err) {
    case EBUSY:
    case EAGAIN: return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO: return MMSYSERR_NODRIVER;
    case ENOMEM: return MMSYSERR_NOMEM;
    case EINVAL: return WAVERR_BADFORMAT;
    default: return MMSYSERR_ERROR;
  }
}

// Opens a capture PCM, waiting at most `wait`: the open of a file PCM whose
// input is a FIFO lasts until a writer opens the FIFO. An open that takes
// longer goes on by itself and closes what it opens; the caller gets
// -ETIMEDOUT.
int OpenCapture(const std::string& name, snd_pcm_t** out, std::chrono::milliseconds wait) {
  struct Opening {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    snd_pcm_t* pcm = nullptr;
    int err = 0;
  };
  auto o = std::make_shared<Opening>();
  std::thread([o, name] {
    snd_pcm_t* pcm = nullptr;
    int e = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    std::lock_guard lk(o->m);
    if (o->abandoned) {
      if (e >= 0) snd_pcm_close(pcm);
      return;
    }
    o->done = true;
    o->err = e;
    o->pcm = e >= 0 ? pcm : nullptr;
    o->cv.notify_all();
  }).detach();
  std::unique_lock lk(o->m);
  if (!o->cv.wait_for(lk, wait, [&] { return o->done; })) {
    o->abandoned = true;
    return -ETIMEDOUT;
  }
  *out = o->pcm;
  return o->err;
}

// How long opening a device may hold up its caller.
constexpr std::chrono::milliseconds kOpenWait{3000};

MMRESULT SetUp(snd_pcm_t* pcm, const WAVEFORMATEX& f) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return MMSYSERR_ERROR;
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return WAVERR_BADFORMAT;
  if (snd_pcm_hw_params_set_format(pcm, hw, f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE) < 0)
    return WAVERR_BADFORMAT;
  if (snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels) < 0) return WAVERR_BADFORMAT;
  unsigned rate = f.nSamplesPerSec;
  int dir = 0;
  if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0 || rate != f.nSamplesPerSec)
    return WAVERR_BADFORMAT;
  unsigned buffer = 500000, period = 50000;
  dir = 0;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
  dir = 0;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir);
  if (int e = snd_pcm_hw_params(pcm, hw); e < 0) return FromAlsa(e);
  return MMSYSERR_NOERROR;
}

}  // namespace

uint32_t waveInGetNumDevs() { return static_cast<uint32_t>(CaptureHints().size()); }

std::string WaveInDeviceName(uint32_t deviceId) {
  if (deviceId == WAVE_MAPPER) return "default";
  auto hints = CaptureHints();
  return deviceId < hints.size() ? hints[deviceId].name : "";
}

MMRESULT waveInGetDevCaps(uintptr_t deviceId, WAVEINCAPS* caps, uint32_t size) {
  if (!caps || size < sizeof(WAVEINCAPS)) return MMSYSERR_INVALPARAM;
  std::string name;
  if (static_cast<uint32_t>(deviceId) == WAVE_MAPPER) {
    name = "default";
  } else {
    auto hints = CaptureHints();
    if (deviceId >= hints.size()) return MMSYSERR_BADDEVICEID;
    auto& h = hints[deviceId];
    name = h.desc.empty() ? h.name : h.desc.substr(0, h.desc.find('\n'));
  }
  std::memset(caps, 0, sizeof *caps);
  std::strncpy(caps->szPname, name.c_str(), sizeof caps->szPname - 1);
  caps->wChannels = 2;
  caps->dwFormats = 0xFFF;  // every 11, 22, 44 kHz mono/stereo 8/16-bit format
  return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(HWAVEIN* handle, uint32_t deviceId, const WAVEFORMATEX* format,
                    uintptr_t callback, uintptr_t instance, uint32_t flags) {
  if (handle) *handle = 0;
  if (!handle || !format) return MMSYSERR_INVALPARAM;
  const WAVEFORMATEX& f = *format;
  if (f.wFormatTag != WAVE_FORMAT_PCM || (f.wBitsPerSample != 16 && f.wBitsPerSample != 8) ||
      f.nChannels < 1 || f.nChannels > 2 || f.nSamplesPerSec == 0 ||
      f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
    return WAVERR_BADFORMAT;
  if ((flags & CALLBACK_WINDOW) && !IsWindow(static_cast<HWND>(callback))) return MMSYSERR_INVALPARAM;
  std::string name = WaveInDeviceName(deviceId);
  if (name.empty()) return MMSYSERR_BADDEVICEID;
  InitAlsa();
  snd_pcm_t* pcm = nullptr;
  if (int e = OpenCapture(name, &pcm, kOpenWait); e < 0) return e == -ETIMEDOUT ? MMSYSERR_NODRIVER : FromAlsa(e);
  if (MMRESULT r = SetUp(pcm, f); r != MMSYSERR_NOERROR) {
    snd_pcm_close(pcm);
    return r;
  }
  auto d = std::make_shared<Device>();
  d->pcm = pcm;
  {
    snd_pcm_uframes_t period = 0;
    snd_pcm_get_params(pcm, &d->bufferFrames, &period);
  }
  d->fmt = f;
  d->window = (flags & CALLBACK_WINDOW) ? static_cast<HWND>(callback) : 0;
  d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard lk(DevLock());
    d->id = (LastWaveIn() += 4);
    Devices()[d->id] = d;
  }
  d->thread = std::thread([d] { d->Run(); });
  *handle = d->id;
  if (d->window) PostMessage(d->window, MM_WIM_OPEN, static_cast<WPARAM>(d->id), 0);
  (void)instance;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN handle) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::unique_lock lk(d->m);
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    d->Halt(lk);
    d->closing = true;
    d->cv.notify_all();
  }
  d->Wake();
  d->thread.join();
  if (d->pcm) snd_pcm_close(d->pcm);
  ::close(d->wakeFd);
  {
    std::lock_guard lk(DevLock());
    Devices().erase(handle);
  }
  if (d->window) PostMessage(d->window, MM_WIM_CLOSE, static_cast<WPARAM>(handle), 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* hdr, uint32_t size) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!hdr || size < sizeof(WAVEHDR) || !hdr->lpData) return MMSYSERR_INVALPARAM;
  std::lock_guard lk(d->m);
  hdr->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* hdr, uint32_t size) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!hdr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard lk(d->m);
  if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  hdr->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* hdr, uint32_t size) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!hdr || size < sizeof(WAVEHDR) || !hdr->lpData) return MMSYSERR_INVALPARAM;
  std::lock_guard lk(d->m);
  if (d->lost) return d->lostCode;
  if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  hdr->dwBytesRecorded = 0;
  hdr->lpNext = nullptr;
  d->queue.push_back(hdr);
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN handle) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::unique_lock lk(d->m);
  if (d->lost) return d->lostCode;
  if (d->started) return MMSYSERR_NOERROR;
  d->Halt(lk);
  snd_pcm_state_t st = snd_pcm_state(d->pcm);
  if (st != SND_PCM_STATE_PREPARED && st != SND_PCM_STATE_RUNNING) snd_pcm_prepare(d->pcm);
  if (snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED) {
    if (int e = snd_pcm_start(d->pcm); e < 0) return FromAlsa(e);
  }
  d->bound.Begin(d->fmt.nSamplesPerSec, static_cast<double>(d->bufferFrames), RealTimeBound::Clock::now());
  d->started = true;
  d->cv.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN handle) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::unique_lock lk(d->m);
  d->Halt(lk);
  if (d->pcm) snd_pcm_drop(d->pcm);
  // The buffer being filled goes back with what it holds.
  if (!d->queue.empty() && d->queue.front()->dwBytesRecorded > 0) {
    WAVEHDR* h = d->queue.front();
    d->queue.pop_front();
    d->Notify(h);
  }
  d->PostReady();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN handle) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  std::unique_lock lk(d->m);
  d->Halt(lk);
  if (d->pcm) snd_pcm_drop(d->pcm);
  d->ReturnAll();
  d->frames = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInGetPosition(HWAVEIN handle, MMTIME* time, uint32_t size) {
  auto d = Find(handle);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  uint64_t frames = d->frames.load(std::memory_order_relaxed);
  switch (time->wType) {
    case TIME_SAMPLES: time->u.sample = static_cast<uint32_t>(frames); break;
    case TIME_MS:
      time->u.ms = static_cast<uint32_t>(frames * 1000 / d->fmt.nSamplesPerSec);
      break;
    default:
      time->wType = TIME_BYTES;
      time->u.cb = static_cast<uint32_t>(frames * d->fmt.nBlockAlign);
      break;
  }
  return MMSYSERR_NOERROR;
}

namespace {

// A look at a device in the background (WaveInDeviceReady).
struct Look {
  std::atomic<bool> done{false};
  bool ready = false;
  RealTimeBound::Clock::time_point doneAt;
};

constexpr std::chrono::milliseconds kLookReading{1000};
constexpr std::chrono::seconds kLookFresh{10};

// Opens the PCM (waiting for it when its open blocks), reads about a
// second and tells whether samples came at no more than its rate.
bool LookAtDevice(const std::string& name, const WAVEFORMATEX& f) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return false;
  bool ok = SetUp(pcm, f) == MMSYSERR_NOERROR && snd_pcm_start(pcm) >= 0;
  snd_pcm_uframes_t bufferFrames = 0, period = 0;
  snd_pcm_get_params(pcm, &bufferFrames, &period);
  RealTimeBound bound;
  using Clock = RealTimeBound::Clock;
  const auto start = Clock::now();
  bound.Begin(f.nSamplesPerSec, static_cast<double>(bufferFrames), start);
  std::vector<char> data(static_cast<size_t>(f.nSamplesPerSec / 10 + 1) * f.nBlockAlign);
  const snd_pcm_uframes_t want = data.size() / f.nBlockAlign;
  uint64_t got = 0;
  while (ok && Clock::now() - start < kLookReading) {
    auto before = Clock::now();
    snd_pcm_sframes_t r = snd_pcm_readi(pcm, data.data(), want);
    auto after = Clock::now();
    if (r > 0) {
      if (after - before >= kWaitedRead) bound.Starved(before);
      if (g_realTimeBound && bound.Admit(static_cast<uint64_t>(r), after) < static_cast<uint64_t>(r)) ok = false;
      got += static_cast<uint64_t>(r);
    } else if (r == -EAGAIN || r == 0) {
      bound.Starved(after);
      snd_pcm_wait(pcm, 100);
    } else if (snd_pcm_recover(pcm, static_cast<int>(r), 1) < 0) {
      ok = false;
    } else {
      snd_pcm_start(pcm);
      bound.Starved(Clock::now());
    }
  }
  snd_pcm_close(pcm);
  return ok && got > 0;
}

}  // namespace

bool WaveInDeviceReady(uint32_t deviceId, const WAVEFORMATEX& format) {
  std::string name = WaveInDeviceName(deviceId);
  if (name.empty() || format.nBlockAlign == 0 || format.nSamplesPerSec == 0) return false;
  InitAlsa();
  static std::mutex m;
  static auto* looks = new std::map<std::string, std::shared_ptr<Look>>;
  std::lock_guard lk(m);
  std::shared_ptr<Look>& look = (*looks)[name];
  if (look && !look->done) return false;
  if (look) {
    bool ready = look->ready && RealTimeBound::Clock::now() - look->doneAt < kLookFresh;
    look.reset();
    if (ready) return true;
  }
  look = std::make_shared<Look>();
  // Detached: an open that waits for a FIFO's writer may last for ever.
  std::thread([l = look, name, format] {
    l->ready = LookAtDevice(name, format);
    l->doneAt = RealTimeBound::Clock::now();
    l->done = true;
  }).detach();
  return false;
}

void RealTimeBound::Begin(double rate, double bufferFrames, Clock::time_point now) {
  rate_ = rate;
  slack_ = rate * kSlackSeconds + bufferFrames;
  start_ = now;
  delivered_ = 0;
  lowest_ = 0;
}

void RealTimeBound::Starved(Clock::time_point now) {
  lowest_ = std::min(lowest_, delivered_ - kClockTolerance * rate_ * Seconds(now));
}

uint64_t RealTimeBound::Admit(uint64_t frames, Clock::time_point now) {
  double room = lowest_ + slack_ + kClockTolerance * rate_ * Seconds(now) - delivered_;
  uint64_t ok = frames;
  if (static_cast<double>(frames) > room) ok = room > 0 ? static_cast<uint64_t>(room) : 0;
  delivered_ += static_cast<double>(ok);
  return ok;
}

void SetWaveInRealTimeBound(bool on) { g_realTimeBound = on; }

MMRESULT waveInGetErrorText(MMRESULT code, char* text, uint32_t size) {
  static const std::map<MMRESULT, const char*> texts = {
      {MMSYSERR_NOERROR, "The operation completed successfully."},
      {MMSYSERR_ERROR, "The sound input device reported an unspecified error."},
      {MMSYSERR_BADDEVICEID, "There is no sound input device with this number."},
      {MMSYSERR_NOTENABLED, "The sound input device is not enabled."},
      {MMSYSERR_ALLOCATED, "The sound input device is already in use by another program."},
      {MMSYSERR_INVALHANDLE, "The sound input device is not open (invalid handle)."},
      {MMSYSERR_NODRIVER, "The sound input device could not be found or opened."},
      {MMSYSERR_NOMEM, "There is not enough memory for the sound input device."},
      {MMSYSERR_NOTSUPPORTED, "The sound input device does not support this function."},
      {MMSYSERR_BADERRNUM, "The error number is not known."},
      {MMSYSERR_INVALFLAG, "An invalid flag was passed to the sound input device."},
      {MMSYSERR_INVALPARAM, "An invalid parameter was passed to the sound input device."},
      {WAVERR_BADFORMAT, "The sound input device cannot record in this format."},
      {WAVERR_STILLPLAYING, "The sound input device still holds buffers."},
      {WAVERR_UNPREPARED, "The sound buffer was not prepared."},
      {WAVERR_SYNC, "The sound input device is synchronous."},
      {WAVERR_TOOFAST, "The sound input device delivers far more samples than its rate allows."},
  };
  auto it = texts.find(code);
  if (text && size > 0) {
    text[0] = 0;
    if (it != texts.end()) {
      std::strncpy(text, it->second, size - 1);
      text[size - 1] = 0;
    }
  }
  if (it == texts.end()) return MMSYSERR_BADERRNUM;
  return text && size > 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
}

}  // namespace plat
