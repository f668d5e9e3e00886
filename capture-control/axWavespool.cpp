/*
 * Captures 16-bit PCM through the waveIn device interface and hands it to the host in large
 * blocks. StartWavespool sizes and allocates a table of driver buffers and two record buffers,
 * opens the device with this control's window as callback, and queues every buffer. Driver notices
 * come to the window as MM_WIM_DATA and are handled in OnBufferReturned: each buffer is copied
 * into the current record buffer and queued again, and a buffer that would overflow it first sends
 * the collected block to the host as WaveInBufferReceived. While the host holds a block, later
 * buffers go into a spare record buffer or wait in deferred_ until Drain runs. The shared alive_
 * flag lets code that showed a message box or fired an event tell whether the control was
 * destroyed meanwhile.
 */
#include "axWavespool.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "ansi.h"
#include "clock.h"
#include "msgbox.h"
#include "paths.h"

namespace wavespool {

using namespace plat;
using plat::ax::Variant;

// Installed by Subclass; it finds this control through the window's user data set there and passes
// the message to fnWindowProc.
LRESULT WindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);  // Wavespool_FN

namespace {

// The only rates SetSampleRate accepts; any other value is refused with a message and sampleRate_
// keeps its old value.
constexpr int32_t kRates[] = {8000, 11025, 22050, 33000, 33075, 44100, 48000};

// A persisted property and its default. Load uses def when the key is absent, and Save writes only
// values that differ from def.
struct BagKey {
  const char* key;
  int32_t def;
};
constexpr BagKey kWaveBufferLength{"WaveBufferLength", 100};
constexpr BagKey kTotalWaveBufferLength{"TotalWaveBufferLength", 4000};
constexpr BagKey kNumberChannels{"NumberChannels", 2};
constexpr BagKey kSampleRate{"SampleRate", 44100};
// InitNew sets the device to 0, not to this default, so a new control that is saved writes
// WaveDeviceNumber 0 explicitly.
constexpr BagKey kWaveDeviceNumber{"WaveDeviceNumber", 1};
// Stored only when true; an absent key reads back as false.
constexpr const char* kDontSampleVolume = "DontSampleVolume";

// Prefixes the lost-buffer message in OnBufferReturned.
std::string ShortDate() { return plat::ShortDate(plat::DateSerialToday()); }

}  // namespace

// Subclassing at once lets driver notices reach fnWindowProc. The device count is taken once and
// later bounds SetWaveDeviceNumber. The module lock is released in the destructor.
axWavespool::axWavespool() {
  ax::ModuleLock();
  hwnd_ = CreateWindowHandle();
  Subclass();
  numDevs_ = static_cast<int32_t>(waveInGetNumDevs());
}

// Capture is stopped before the device and buffers go. The window procedure is restored before the
// window is destroyed, so no later message reaches this object through WindowProc.
axWavespool::~axWavespool() {
  *alive_ = false;
  StopWavespool();
  if (hWaveIn_) CloseDevice(false);
  FreeBuffers();
  Unsubclass();
  DestroyWindowHandle(hwnd_);
  delete surface_;
  ax::ModuleUnlock();
}

// Does nothing when already subclassed. The old procedure is kept for CallWindowProc in
// fnWindowProc, and the window is remembered so that Unsubclass restores the same one.
void axWavespool::Subclass() {
  if (oldProc_) return;
  oldProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc)));
  subclassedHwnd_ = hwnd_;
  SetWindowLongPtr(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Clearing the user data makes WindowProc return 0 for any later message instead of reaching this
// control.
void axWavespool::Unsubclass() {
  if (!oldProc_) return;
  SetWindowLongPtr(subclassedHwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
  SetWindowLongPtr(subclassedHwnd_, GWLP_USERDATA, 0);
  oldProc_ = nullptr;
  subclassedHwnd_ = 0;
}

// Modal, so while it is shown further window messages and host events can run; callers recheck
// their state afterwards.
void axWavespool::ShowMessage(const std::string& text) { MsgBox(text, vbOKOnly, std::string(kLibraryTitle)); }

// Nothing is notified while no site is set.
void axWavespool::PropertyChanged(const char* name) {
  if (site_) site_->PropertyChanged(name);
}

// Returns the code unchanged, so a caller can report the error and branch on it in one step.
MMRESULT axWavespool::CheckWaveInError(MMRESULT code) {
  if (code != MMSYSERR_NOERROR) {
    char text[128] = {};
    waveInGetErrorText(code, text, sizeof text);
    ShowMessage(text);
  }
  return code;
}

// ---- properties ----

void axWavespool::SetWaveDeviceNumber(const int32_t& v) {
  // Accepts 0 to numDevs_. StartWavespool opens device number waveDeviceNumber_ - 1, so 1 opens
  // the first device.
  if (v < 0 || v > numDevs_) {
    ShowMessage("Invalid WaveDeviceNumber Specified : " + std::to_string(v) + "\nMax = " +
                std::to_string(numDevs_));
    return;
  }
  waveDeviceNumber_ = v;
  PropertyChanged("WaveDeviceNumber");
}

void axWavespool::SetSampleRate(const int32_t& v) {
  for (int32_t r : kRates) {
    if (r == v) {
      sampleRate_ = v;
      PropertyChanged("SampleRate");
      return;
    }
  }
  ShowMessage("Invalid SampleRate Specified, must be 8000, 11025, 22050, 33000, 33075, 44100, 48000");
}

// Only mono or stereo is accepted.
void axWavespool::SetNumberChannels(const int32_t& v) {
  if (v != 1 && v != 2) {
    ShowMessage("Invalid NumberChannels Specified : \nMax = 2");
    return;
  }
  numberChannels_ = v;
  PropertyChanged("NumberChannels");
}

// Checked only against the current total. A total lowered later is caught in StartWavespool, which
// refuses a buffer larger than the record buffer.
void axWavespool::SetWaveBufferLengthms(const int32_t& v) {
  if (v < 1 || v > totalWaveBufferLengthms_) {
    ShowMessage("Invalid WaveBufferLength Specified \nMax = " + std::to_string(totalWaveBufferLengthms_));
    return;
  }
  waveBufferLengthms_ = v;
  PropertyChanged("WaveBufferLengthms");
}

void axWavespool::SetTotalWaveBufferLengthms(const int32_t& v) {
  if (v <= 0) {
    ShowMessage("Invalid totalWaveBufferLength Specified ");
    return;
  }
  totalWaveBufferLengthms_ = v;
  PropertyChanged("TotalWaveBufferLengthms");
}

// Reports 0 unless running, although volume_ keeps the last peak after a stop.
int16_t axWavespool::Volume() const { return status_ == statusRunning ? volume_ : 0; }

// ---- persistence ----

void axWavespool::InitNew() {
  // Unlike the bag default of 1, the device starts at 0.
  waveBufferLengthms_ = 100;
  totalWaveBufferLengthms_ = 4000;
  numberChannels_ = 2;
  sampleRate_ = 44100;
  waveDeviceNumber_ = 0;
  dontSampleVolume_ = false;
}

void axWavespool::Load(ax::PropertyBag& bag) {
  // Everything is zeroed first; an absent key then takes its default, and a present key whose
  // value AsLong cannot convert leaves 0. Values bypass the setters, so nothing is validated until
  // StartWavespool.
  waveBufferLengthms_ = totalWaveBufferLengthms_ = numberChannels_ = sampleRate_ = waveDeviceNumber_ = 0;
  dontSampleVolume_ = false;
  auto readLong = [&](const BagKey& k, int32_t& out) {
    auto v = bag.Read(k.key);
    if (!v) {
      out = k.def;
      return;
    }
    if (auto n = v->AsLong()) out = *n;
  };
  readLong(kWaveBufferLength, waveBufferLengthms_);
  readLong(kTotalWaveBufferLength, totalWaveBufferLengthms_);
  readLong(kNumberChannels, numberChannels_);
  readLong(kSampleRate, sampleRate_);
  readLong(kWaveDeviceNumber, waveDeviceNumber_);
  if (auto v = bag.Read(kDontSampleVolume)) {
    if (auto b = v->AsBool()) dontSampleVolume_ = *b;
  }
}

// Default values are left out, so a Load of the result restores the same values.
void axWavespool::Save(ax::PropertyBag& bag) {
  auto writeLong = [&](const BagKey& k, int32_t value) {
    if (value != k.def) bag.Write(k.key, Variant(value));
  };
  writeLong(kWaveBufferLength, waveBufferLengthms_);
  writeLong(kTotalWaveBufferLength, totalWaveBufferLengthms_);
  writeLong(kNumberChannels, numberChannels_);
  writeLong(kSampleRate, sampleRate_);
  writeLong(kWaveDeviceNumber, waveDeviceNumber_);
  if (dontSampleVolume_) bag.Write(kDontSampleVolume, Variant(true));
}

// ---- capture ----

axWavespool::Sizes axWavespool::WorkOutSizes(int32_t bufferMs, int32_t totalMs, int32_t channels,
                                             int32_t rate) {
  // Works in doubles so StartWavespool can refuse oversized values before casting. Example: 100
  // ms, 4000 ms, 2 channels, 48000 Hz gives blockAlign 4, 192000 bytes per second, bufferBytes
  // 19200, bufferCount 40 and recordBytes 768000.
  double blockAlign = 16.0 / 8.0 * static_cast<uint16_t>(channels);
  double avg = blockAlign * rate;
  Sizes s;
  s.bufferBytes = std::nearbyint(bufferMs / 1000.0 * avg);
  s.bufferCount = bufferMs == 0 ? std::numeric_limits<double>::infinity()
                                : std::nearbyint(static_cast<double>(totalMs) / bufferMs);
  s.recordBytes = std::nearbyint(totalMs / 1000.0 * avg);
  return s;
}

int32_t axWavespool::StartWavespool() {
  // Starting while running is a no-op that returns 0.
  if (status_ == statusRunning) return 0;

  // A device left open by an earlier run is closed before its buffers go.
  if (hWaveIn_) CloseDevice(true);
  FreeBuffers();

  // The format is fixed from the properties at start; later property changes do not touch a
  // running capture.
  format_ = {};
  format_.wFormatTag = WAVE_FORMAT_PCM;
  format_.nChannels = static_cast<uint16_t>(numberChannels_);
  format_.nSamplesPerSec = static_cast<uint32_t>(sampleRate_);
  format_.wBitsPerSample = 16;
  format_.nBlockAlign = static_cast<uint16_t>(16 / 8 * format_.nChannels);
  format_.nAvgBytesPerSec = format_.nBlockAlign * format_.nSamplesPerSec;
  format_.cbSize = 0;

  Sizes s = WorkOutSizes(waveBufferLengthms_, totalWaveBufferLengthms_, numberChannels_, sampleRate_);
  // Refuses a count that rounds below 1 (buffer 100 ms, total 40 ms gives 0.4, rounded to 0) and a
  // buffer longer than the record buffer. The negated test also refuses a NaN count.
  if (waveBufferLengthms_ < 1 || totalWaveBufferLengthms_ < 1 || !(s.bufferCount >= 1) ||
      s.bufferBytes > s.recordBytes) {
    ShowMessage("Invalid WaveBufferLength Specified \nMax = " + std::to_string(totalWaveBufferLengthms_));
    return -1;
  }
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  if (s.bufferCount > kMax) {
    ShowMessage("Couldn't allocate waveform input buffer");
    return -1;
  }

  bufferCount_ = static_cast<size_t>(s.bufferCount);
  // nothrow new, so a failed allocation comes back null and is reported rather than thrown.
  headers_.reset(new (std::nothrow) WAVEHDR[bufferCount_]);
  if (!headers_) {
    bufferCount_ = 0;
    ShowMessage("Couldn't allocate waveform input buffer");
    return -1;
  }
  blocks_.resize(bufferCount_);
  withDriver_.assign(bufferCount_, false);
  // An oversized value becomes 0 here, but the loop below then refuses the first buffer.
  bufferBytes_ = s.bufferBytes > kMax ? 0 : static_cast<uint32_t>(s.bufferBytes);
  for (size_t i = 0; i < bufferCount_; ++i) {
    WAVEHDR& h = headers_[i];
    std::memset(&h, 0, sizeof h);
    // Headers are numbered 1 to bufferCount_, and OnBufferReturned compares the number with
    // lastReturned_ to detect a skipped buffer.
    h.dwUser = i + 1;
    if (s.bufferBytes > kMax || !(blocks_[i] = std::unique_ptr<char[]>(new (std::nothrow) char[bufferBytes_]))) {
      ShowMessage("Couldn't allocate waveform input buffer");
      FreeBuffers();
      return -1;
    }
    h.lpData = blocks_[i].get();
    h.dwBufferLength = bufferBytes_;
  }

  // The record buffer, and a second one that collects while the host
  // holds the first in WaveInBufferReceived.
  recordBytes_ = s.recordBytes > kMax ? 0 : static_cast<uint32_t>(s.recordBytes);
  // Two are allocated up front; TakeBlock adds more only when every one is held by the host.
  for (int k = 0; k < 2; ++k) {
    auto r = std::make_shared<RecordBuffer>();
    if (s.recordBytes > kMax || !(r->data = std::unique_ptr<char[]>(new (std::nothrow) char[recordBytes_]))) {
      ShowMessage("Couldn't allocate record buffer");
      FreeBuffers();
      return -1;
    }
    records_.push_back(r);
  }
  current_ = 0;

  hWaveIn_ = 0;
  // The window serves as both the callback target and the instance value, so buffer notices arrive
  // as MM_WIM_DATA messages on hwnd_.
  MMRESULT rc = CheckWaveInError(waveInOpen(&hWaveIn_, static_cast<uint32_t>(waveDeviceNumber_ - 1), &format_,
                                            static_cast<uintptr_t>(hwnd_), static_cast<uintptr_t>(hwnd_),
                                            CALLBACK_WINDOW));
  if (rc != MMSYSERR_NOERROR) hWaveIn_ = 0;
  if (hWaveIn_ == 0) {
    status_ = StatusProblem;
    // The memory goes now; the header table stays for StopWavespool.
    blocks_.clear();
    // Resizing keeps blocks_ aligned index by index with the header table, and the null lpData
    // below stops headers from pointing at freed memory.
    blocks_.resize(bufferCount_);
    for (size_t i = 0; i < bufferCount_; ++i) headers_[i].lpData = nullptr;
    records_.clear();
    return -1;
  }

  // A header is marked as queued only when both calls succeed. On any failure the device is
  // closed, everything is freed and the MMRESULT itself is returned instead of -1.
  for (size_t i = 0; i < bufferCount_; ++i) {
    MMRESULT r = waveInPrepareHeader(hWaveIn_, &headers_[i], sizeof(WAVEHDR));
    if (r == MMSYSERR_NOERROR) {
      r = waveInAddBuffer(hWaveIn_, &headers_[i], sizeof(WAVEHDR));
      if (r == MMSYSERR_NOERROR) withDriver_[i] = true;
    }
    if (CheckWaveInError(r) != MMSYSERR_NOERROR) {
      CloseDevice(false);
      FreeBuffers();
      return static_cast<int32_t>(r);
    }
  }
  if (MMRESULT r = CheckWaveInError(waveInStart(hWaveIn_)); r != MMSYSERR_NOERROR) {
    CloseDevice(false);
    FreeBuffers();
    return static_cast<int32_t>(r);
  }
  MMTIME t{};
  t.wType = TIME_BYTES;
  if (MMRESULT r = CheckWaveInError(waveInGetPosition(hWaveIn_, &t, sizeof t)); r != MMSYSERR_NOERROR) {
    CloseDevice(false);
    FreeBuffers();
    return static_cast<int32_t>(r);
  }
  // Each run reports at most one lost buffer.
  lostReported_ = false;
  volume_ = 0;
  status_ = statusRunning;
  return 0;
}

int32_t axWavespool::StopWavespool() {
  // Already stopped with no device open: only the buffers are freed.
  if ((status_ == statusPleaseTerminate || status_ == statusTerminated) && hWaveIn_ == 0) {
    FreeBuffers();
    return 0;
  }
  // Set first, so that buffers returned while a message box below is open are flushed to the host
  // instead of collected and queued again.
  status_ = statusPleaseTerminate;
  // Works on a local copy of the handle, so every call below closes the device this stop began
  // with.
  HWAVEIN h = hWaveIn_;
  CheckWaveInError(waveInStop(h));
  CheckWaveInError(waveInReset(h));
  for (size_t i = 0; i < bufferCount_; ++i) {
    CheckWaveInError(waveInUnprepareHeader(h, &headers_[i], sizeof(WAVEHDR)));
    withDriver_[i] = false;
  }
  CheckWaveInError(waveInClose(h));
  // A message box above may have let a start run meanwhile: keep its device.
  if (hWaveIn_ == h) {
    hWaveIn_ = 0;
    status_ = statusTerminated;
    FreeBuffers();
  }
  return 0;
}

// Resets and closes the device; the buffers are then free to go.
void axWavespool::CloseDevice(bool report) {
  // The handle is cleared before the calls, so OnBufferReturned drops any notice that arrives
  // meanwhile. report is false where an error was already shown or in the destructor.
  HWAVEIN h = hWaveIn_;
  if (!h) return;
  hWaveIn_ = 0;
  auto check = [&](MMRESULT r) {
    if (report) CheckWaveInError(r);
  };
  check(waveInStop(h));
  check(waveInReset(h));
  for (size_t i = 0; i < bufferCount_; ++i) {
    check(waveInUnprepareHeader(h, &headers_[i], sizeof(WAVEHDR)));
    withDriver_[i] = false;
  }
  check(waveInClose(h));
}

void axWavespool::FreeBuffers() {
  // A record buffer being delivered stays alive with its event.
  records_.clear();
  // Deferred and pending entries hold header indexes, so they go with the table; bufferCount_ 0
  // makes the index checks in Drain and CollectPending fail.
  deferred_.clear();
  pending_.reset();
  blocks_.clear();
  headers_.reset();
  withDriver_.clear();
  bufferCount_ = 0;
}

// ---- window messages ----

LRESULT axWavespool::fnWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Not handled where it arrives: it is posted again with the same device and header and handled
  // when that message reaches the window. Every other message goes to the original procedure.
  if (uMsg == MM_WIM_DATA) {
    PostMessage(hwnd_, WM_WAVESPOOL_BUFFER, wParam, lParam);
    return 0;
  }
  if (uMsg == WM_WAVESPOOL_BUFFER) {
    OnBufferReturned(wParam, lParam);
    return 0;
  }
  return CallWindowProc(oldProc_, hwnd, uMsg, wParam, lParam);
}

// Reads every 50th byte, that is every 25th little-endian 16-bit sample, and scales the peak to
// 0–100. Example: a peak of 16384 gives 50, and -32768 gives 100.
int16_t axWavespool::PeakLevel(const char* data, uint32_t bytes) {
  // Rounding is monotonic, so the peak that grows sample by sample ends as
  // the largest magnitude, rounded once.
  auto* p = reinterpret_cast<const unsigned char*>(data);
  int32_t largest = 0;
  for (uint64_t off = 0; off + 2 <= bytes; off += 50) {
    int32_t sample = static_cast<int16_t>(p[off] | (p[off + 1] << 8));
    largest = std::max(largest, sample < 0 ? -sample : sample);
  }
  float v = static_cast<float>(largest) * 100.0f / 32768.0f;
  return static_cast<int16_t>(std::nearbyint(v));
}

void axWavespool::OnBufferReturned(WPARAM wParam, LPARAM lParam) {
  // Only a notice of the open device, for one of its queued headers, is a
  // buffer of this run; leftovers of a stopped run are dropped unread.
  if (hWaveIn_ == 0 || static_cast<HWAVEIN>(wParam) != hWaveIn_ || !headers_) return;
  auto* hp = reinterpret_cast<WAVEHDR*>(lParam);
  // The header pointer must lie inside this run's table.
  if (hp < headers_.get() || hp >= headers_.get() + bufferCount_) return;
  size_t index = static_cast<size_t>(hp - headers_.get());
  // A second notice for a header already handled is dropped.
  if (!withDriver_[index]) return;
  withDriver_[index] = false;

  // Copied because a message box below can run while the table is freed.
  WAVEHDR hdr = *hp;
  int32_t number = static_cast<int32_t>(hdr.dwUser);
  // Example: last returned 5, notice for 7, so 6 was skipped. The 40 → 1 wrap is not lost, since
  // 40 + 1 < 1 is false. From then on every buffer flushes and none is queued again.
  bool lost = lastReturned_ + 1 < number;
  lastReturned_ = number;
  if (lost) {
    status_ = statusPleaseTerminate;
    if (!lostReported_) {
      lostReported_ = true;
      std::weak_ptr<bool> alive = alive_;
      ShowMessage(ShortDate() + "Lost a wavhdr : receieved " + std::to_string(number));
      // After the message box the control may be gone, stopped or restarted; this buffer counts
      // only if the same header is still in place.
      if (alive.expired() || !hWaveIn_ || !headers_ || hp != &headers_[index]) return;
    }
  }
  // With any other status, for example StatusProblem, the buffer is dropped and not handed back.
  if (status_ != statusRunning && status_ != statusPleaseTerminate) return;

  // Measured now, because a deferred buffer keeps only its index and level.
  int16_t level = dontSampleVolume_ ? 0 : PeakLevel(hdr.lpData, hdr.dwBytesRecorded);
  // A buffer whose flush the host is handling goes first.
  if (pending_ && deferred_.empty()) CollectPending();
  // deliveryDepth_ is above 0 during the host event, draining_ is set while Drain works, and a
  // non-empty queue means earlier buffers are waiting. Each case keeps buffers in arrival order.
  if (deliveryDepth_ > 0 || draining_ || !deferred_.empty()) {
    // The host holds a block: collect into the spare while it has room,
    // else keep the buffer back until the host is done.
    if (deferred_.empty() && status_ == statusRunning && !WouldFlush(hdr.dwBytesRecorded)) {
      ProcessBuffer(index, level);
    } else {
      deferred_.push_back({index, level});
      // Volume follows the latest buffer even when it is held back.
      volume_ = level;
    }
    return;
  }
  ProcessBuffer(index, level);
}

// Always true while terminating and false with no record buffer. Example: with 768000 bytes, the
// 40th 19200-byte buffer fills it exactly and still collects; the 41st flushes.
bool axWavespool::WouldFlush(uint32_t bytes) const {
  if (status_ == statusPleaseTerminate) return true;
  if (records_.empty()) return false;
  return static_cast<uint64_t>(records_[current_]->count) + bytes > recordBytes_;
}

void axWavespool::ProcessBuffer(size_t index, int16_t level) {
  // The terminating buffer's own data is not copied, and it is not handed back, so the driver's
  // queue empties.
  if (status_ == statusPleaseTerminate) {
    // Terminating: every buffer flushes; none is collected or handed back.
    std::weak_ptr<bool> alive = alive_;
    Deliver(TakeBlock());
    if (!alive.expired()) volume_ = level;
    return;
  }
  if (!WouldFlush(headers_[index].dwBytesRecorded)) {
    Collect(index, level);
    return;
  }
  // The event gets what was collected before this buffer, and runs before
  // the buffer is copied: a host that clears the record buffer in the
  // event keeps it.
  std::weak_ptr<bool> alive = alive_;
  std::shared_ptr<RecordBuffer> full = TakeBlock();
  pending_ = Deferred{index, level};
  // drain is false here so the pending buffer is collected before Drain runs.
  Deliver(std::move(full), false);
  if (alive.expired()) return;
  CollectPending();
  if (deliveryDepth_ == 0) Drain();
}

// Copies a buffer into the record buffer, takes its level and hands it
// back to the driver.
void axWavespool::Collect(size_t index, int16_t level) {
  // Copies only while running and only if it fits; a buffer collected during termination just sets
  // the level.
  WAVEHDR* hp = &headers_[index];
  if (status_ == statusRunning && !records_.empty()) {
    RecordBuffer& r = *records_[current_];
    uint32_t n = hp->dwBytesRecorded;
    if (static_cast<uint64_t>(r.count) + n <= recordBytes_) {
      std::memcpy(r.data.get() + r.count, hp->lpData, n);
      r.count += n;
    }
  }
  volume_ = level;
  if (status_ == statusRunning) HandBack(index);
}

// The buffer whose flush is being delivered, once the event is done or
// a later buffer must follow it.
void axWavespool::CollectPending() {
  if (!pending_) return;
  // Cleared before Collect so a re-entrant call cannot collect it twice.
  Deferred d = *pending_;
  pending_.reset();
  if (!headers_ || d.index >= bufferCount_) return;
  if (status_ != statusRunning && status_ != statusPleaseTerminate) return;
  Collect(d.index, d.level);
}

void axWavespool::HandBack(size_t index) {
  WAVEHDR* hp = &headers_[index];
  MMRESULT r = waveInPrepareHeader(hWaveIn_, hp, sizeof(WAVEHDR));
  if (r == MMSYSERR_NOERROR) {
    r = waveInAddBuffer(hWaveIn_, hp, sizeof(WAVEHDR));
    if (r == MMSYSERR_NOERROR) withDriver_[index] = true;
  }
  // StatusProblem makes OnBufferReturned drop every later buffer.
  if (r != MMSYSERR_NOERROR) {
    status_ = StatusProblem;
    CheckWaveInError(r);
  }
  if (hWaveIn_) {
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    if (waveInGetPosition(hWaveIn_, &t, sizeof t) == MMSYSERR_NOERROR && format_.nSamplesPerSec) {
      // Example: 96000 samples at 48000 Hz gives 96000 / 48 = 2000 ms; at 44100 Hz the divisor is
      // 44.1.
      double ms = std::nearbyint(t.u.sample / (format_.nSamplesPerSec / 1000.0));
      milliSecondsRecorded_ = static_cast<int32_t>(static_cast<int64_t>(ms));
    }
  }
}

void axWavespool::Drain() {
  // draining_ stops nested drains, so the queue is worked by one loop in order.
  if (draining_) return;
  draining_ = true;
  std::weak_ptr<bool> alive = alive_;
  while (deliveryDepth_ == 0 && !deferred_.empty() && headers_) {
    Deferred d = deferred_.front();
    deferred_.pop_front();
    if (d.index >= bufferCount_) continue;
    if (status_ != statusRunning && status_ != statusPleaseTerminate) continue;
    ProcessBuffer(d.index, d.level);
    // The control was destroyed by the host during the event; no member is touched, draining_
    // included.
    if (alive.expired()) return;
  }
  draining_ = false;
}

void axWavespool::ClearSampleBuffer() {
  // Discards what the current record buffer holds; during an event that is the spare, not the
  // block being delivered.
  if (!records_.empty()) records_[current_]->count = 0;
}

// Hands the host what has been collected so far without waiting for a flush; TakeBlock moves
// collection to another buffer.
void axWavespool::ReturnBuffers() { Deliver(TakeBlock()); }

std::shared_ptr<axWavespool::RecordBuffer> axWavespool::TakeBlock() {
  if (records_.empty()) return nullptr;
  std::shared_ptr<RecordBuffer> block = records_[current_];
  block->busy = true;
  // Collect on into a buffer the host does not hold.
  size_t next = records_.size();
  // Keeps the last record buffer the host does not hold. Example: A current and B free gives next
  // B; if A and B are both held during a nested flush, a third buffer is allocated.
  for (size_t k = 0; k < records_.size(); ++k)
    if (!records_[k]->busy) next = k;
  if (next == records_.size()) {
    auto r = std::make_shared<RecordBuffer>();
    r->data.reset(new (std::nothrow) char[recordBytes_]);
    if (r->data) {
      records_.push_back(r);
    } else {
      // With no memory for another, collection stays on the block the host is given.
      next = current_;
      block->busy = false;
    }
  }
  current_ = next;
  return block;
}

void axWavespool::Deliver(std::shared_ptr<RecordBuffer> block, bool drain) {
  std::weak_ptr<bool> alive = alive_;
  // A null block is sent as a null pointer and a count of 0.
  std::vector<Variant> args{Variant::Ptr(block ? block->data.get() : nullptr),
                            Variant(static_cast<int32_t>(block ? block->count : 0))};
  // Counts nested events; OnBufferReturned holds buffers back while it is above 0.
  ++deliveryDepth_;
  if (site_) site_->FireEvent(DISPID_WaveInBufferReceived, args);
  // The host destroyed the control in the event: return without touching members.
  if (alive.expired()) return;
  --deliveryDepth_;
  if (block) {
    // Emptied and released only after the event, so TakeBlock can pick it again.
    block->count = 0;
    block->busy = false;
  }
  if (drain && deliveryDepth_ == 0) Drain();
}

// ---- dispatch ----

ax::HResult axWavespool::Invoke(ax::DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) {
  using namespace plat::ax;
  Variant dummy;
  // Writes go to a local when the caller wants no result.
  Variant& out = result ? *result : dummy;
  const bool get = kind & DISPATCH_PROPERTYGET, put = kind & DISPATCH_PROPERTYPUT,
             method = kind & DISPATCH_METHOD;
  auto longArg = [&](size_t i, int32_t& v) -> HResult {
    if (args.size() <= i) return DISP_E_BADPARAMCOUNT;
    auto x = args[i].AsLong();
    if (!x) return DISP_E_TYPEMISMATCH;
    v = *x;
    return S_OK;
  };
  // A put goes through the setter, which may refuse with a message and still return S_OK. A get or
  // method call with no arguments returns the value, and a put with no setter falls through to
  // member not found.
  auto property = [&](int32_t value, void (axWavespool::*setter)(const int32_t&)) -> HResult {
    if (put && setter) {
      int32_t v;
      if (HResult hr = longArg(0, v); hr != S_OK) return hr;
      (this->*setter)(v);
      return S_OK;
    }
    if (get || method) {
      if (!args.empty()) return DISP_E_BADPARAMCOUNT;
      out = Variant(value);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  };
  // Methods take no arguments and return S_OK once the function has run.
  auto call = [&](auto fn) -> HResult {
    if (!method) return DISP_E_MEMBERNOTFOUND;
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    fn();
    return S_OK;
  };

  switch (id) {
    case DISPID_WaveDeviceNumber: return property(waveDeviceNumber_, &axWavespool::SetWaveDeviceNumber);
    case DISPID_SampleRate: return property(sampleRate_, &axWavespool::SetSampleRate);
    case DISPID_NumberChannels: return property(numberChannels_, &axWavespool::SetNumberChannels);
    case DISPID_WaveBufferLengthms: return property(waveBufferLengthms_, &axWavespool::SetWaveBufferLengthms);
    case DISPID_TotalWaveBufferLengthms:
      return property(totalWaveBufferLengthms_, &axWavespool::SetTotalWaveBufferLengthms);
    case DISPID_MilliSecondsRecorded:
      if (put) return DISP_E_MEMBERNOTFOUND;
      return property(milliSecondsRecorded_, nullptr);
    case DISPID_Status:
      if (put) return DISP_E_MEMBERNOTFOUND;
      return property(static_cast<int32_t>(status_), nullptr);
    case DISPID_hwnd:
      // hwnd and Volume are read-only and take no arguments.
      if (put || !args.empty()) return put ? DISP_E_MEMBERNOTFOUND : DISP_E_BADPARAMCOUNT;
      out = Variant(static_cast<intptr_t>(hwnd_));
      return S_OK;
    case DISPID_Volume:
      if (put || !args.empty()) return put ? DISP_E_MEMBERNOTFOUND : DISP_E_BADPARAMCOUNT;
      out = Variant(Volume());
      return S_OK;
    case DISPID_DontSampleVolume:
      if (put) {
        if (args.empty()) return DISP_E_BADPARAMCOUNT;
        auto b = args[0].AsBool();
        if (!b) return DISP_E_TYPEMISMATCH;
        SetDontSampleVolume(*b);
        return S_OK;
      }
      if (!args.empty()) return DISP_E_BADPARAMCOUNT;
      out = Variant(dontSampleVolume_);
      return S_OK;
    case DISPID_StartWavespool: return call([&] { out = Variant(StartWavespool()); });
    case DISPID_StopWavespool: return call([&] { out = Variant(StopWavespool()); });
    case DISPID_ClearSampleBuffer: return call([&] { ClearSampleBuffer(); out = Variant(); });
    case DISPID_ReturnBuffers: return call([&] { ReturnBuffers(); out = Variant(); });
    case DISPID_fnWindowProc: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      // Forwards exactly four pointer-sized arguments to the window procedure and returns its
      // result.
      if (args.size() != 4) return DISP_E_BADPARAMCOUNT;
      auto h = args[0].AsPtr();
      auto m = args[1].AsPtr();
      auto w = args[2].AsPtr();
      auto l = args[3].AsPtr();
      if (!h || !m || !w || !l) return DISP_E_TYPEMISMATCH;
      out = Variant(static_cast<intptr_t>(fnWindowProc(*h, static_cast<UINT>(*m), static_cast<WPARAM>(*w), *l)));
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

std::optional<ax::DispId> axWavespool::GetIdOfName(std::string_view name) {
  static const std::pair<const char*, ax::DispId> names[] = {
      {"WaveDeviceNumber", DISPID_WaveDeviceNumber},
      {"SampleRate", DISPID_SampleRate},
      {"NumberChannels", DISPID_NumberChannels},
      {"StartWavespool", DISPID_StartWavespool},
      {"StopWavespool", DISPID_StopWavespool},
      {"WaveBufferLengthms", DISPID_WaveBufferLengthms},
      {"MilliSecondsRecorded", DISPID_MilliSecondsRecorded},
      {"hwnd", DISPID_hwnd},
      {"TotalWaveBufferLengthms", DISPID_TotalWaveBufferLengthms},
      {"fnWindowProc", DISPID_fnWindowProc},
      {"Volume", DISPID_Volume},
      {"ClearSampleBuffer", DISPID_ClearSampleBuffer},
      {"Status", DISPID_Status},
      {"ReturnBuffers", DISPID_ReturnBuffers},
      {"DontSampleVolume", DISPID_DontSampleVolume},
      {"WaveInBufferReceived", DISPID_WaveInBufferReceived},
  };
  // Matches names without regard to case, one by one in table order; the event name resolves too.
  for (auto& [n, id] : names)
    if (EqualsNoCase(n, name)) return id;
  return std::nullopt;
}

// Built once, on the first call. A later call with a different non-null parent moves it there, and
// the destructor deletes it.
QWidget* axWavespool::Surface(QWidget* parent) {
  if (!surface_) {
    surface_ = new QWidget(parent);
    auto* layout = new QHBoxLayout(surface_);
    auto* caption = new QLabel("Wavespool", surface_);
    caption->setObjectName("lblCaption");
    QFont f = caption->font();
    f.setBold(true);
    caption->setFont(f);
    auto* label1 = new QLabel(surface_);
    label1->setObjectName("Label1");
    layout->addWidget(caption);
    layout->addWidget(label1);
  } else if (parent && surface_->parentWidget() != parent) {
    surface_->setParent(parent);
  }
  return surface_;
}

}  // namespace wavespool
