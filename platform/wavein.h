// Wave input in 16-bit PCM over ALSA, with the calls and notices of the
// Windows wave-input functions.
//
// Devices: WAVE_MAPPER (-1) is ALSA's "default" PCM; devices 0 .. n-1 are
// the PCMs that ALSA's name hints list as able to capture, in hint order,
// leaving out "default" and "null".
//
// A capture thread fills the queued headers in order; each full header (or
// the current one on stop / reset) is marked done and MM_WIM_DATA is posted
// to the callback window with wParam = the device handle and lParam = the
// header's address. The thread reads all the PCM has before it posts the
// notices of the headers it filled, together, so that a burst of buffers
// wakes the window's thread once. Handles are never reused. On an overrun
// capture prepares the PCM again and goes on.
//
// A read error that recovery cannot clear (a device unplugged, a driver
// failing) loses the device: every queued header comes back (the one being
// filled with what it holds), the thread stops reading and closes the PCM,
// and adding a buffer or starting fails with MMSYSERR_NODRIVER; stop,
// reset, unprepare and close still work.
//
// Input is bounded by real time (RealTimeBound): a device that delivers far
// more than its rate allows (a file PCM whose FIFO lost its writer reads
// stale data as fast as it can) is lost the same way, with WAVERR_TOOFAST,
// and what it delivered beyond the bound is dropped.
//
// A PCM of type file whose input is a FIFO opens only once a writer has the
// FIFO open: an open that takes more than a few seconds fails with
// MMSYSERR_NODRIVER (it goes on in the background and closes what it
// opens). Stop, reset and close wait for a read in progress.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "hwnd.h"
#include "wavefmt.h"

namespace plat {

using MMRESULT = uint32_t;
using HWAVEIN = intptr_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;
// Ours: the device delivers more samples than its rate allows.
constexpr MMRESULT WAVERR_TOOFAST = 40;

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t CALLBACK_NULL = 0x00000;
constexpr uint32_t CALLBACK_WINDOW = 0x10000;

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

constexpr UINT MM_WIM_OPEN = 0x3BE;
constexpr UINT MM_WIM_CLOSE = 0x3BF;
constexpr UINT MM_WIM_DATA = 0x3C0;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

using WAVEFORMATEX = WaveFormatEx;

// Wave-input header: data address, length, bytes recorded, user value,
// flags, loops, next, reserved (addresses pointer-sized).
struct WAVEHDR {
  char* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

struct WAVEINCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[32];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
};

constexpr uint32_t TIME_MS = 0x0001;
constexpr uint32_t TIME_SAMPLES = 0x0002;
constexpr uint32_t TIME_BYTES = 0x0004;

struct MMTIME {
  uint32_t wType;
  union {
    uint32_t ms;
    uint32_t sample;
    uint32_t cb;
  } u;
};

uint32_t waveInGetNumDevs();
// Product name in szPname (the hint's description, else its name).
MMRESULT waveInGetDevCaps(uintptr_t deviceId, WAVEINCAPS* caps, uint32_t size);
// The ALSA PCM name behind a device id ("" when there is none).
std::string WaveInDeviceName(uint32_t deviceId);

MMRESULT waveInOpen(HWAVEIN* handle, uint32_t deviceId, const WAVEFORMATEX* format,
                    uintptr_t callback, uintptr_t instance, uint32_t flags);
MMRESULT waveInClose(HWAVEIN handle);
MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* hdr, uint32_t size);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* hdr, uint32_t size);
MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* hdr, uint32_t size);
MMRESULT waveInStart(HWAVEIN handle);
MMRESULT waveInStop(HWAVEIN handle);
MMRESULT waveInReset(HWAVEIN handle);
MMRESULT waveInGetPosition(HWAVEIN handle, MMTIME* time, uint32_t size);
// Whether the device works again, for a caller waiting for a lost device
// to return: a quiet look in the background that opens it and reads about
// a second in `format`; it never waits for the device. False while a look
// is under way (the first call starts one); true once a look, done in the
// last few seconds, read samples at no more than the device's rate. A
// look that cannot open the device yet (a FIFO without a writer) waits for
// it, and no second look starts meanwhile.
bool WaveInDeviceReady(uint32_t deviceId, const WAVEFORMATEX& format);
// Our text for a result code; MMSYSERR_BADERRNUM and "" for a code without one.
MMRESULT waveInGetErrorText(MMRESULT code, char* text, uint32_t size);

// The bound of input by real time. Between a moment at which the device had
// nothing more to give (started, a read that found nothing or waited for
// data) and any later moment it cannot have delivered more than its rate
// allows for the time between, plus a slack for bursts (its buffer, a
// writer's pieces) and a little for clocks that differ.
class RealTimeBound {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kClockTolerance = 1.1;
  static constexpr double kSlackSeconds = 1.0;

  // `rate` frames per second; `bufferFrames` the device's own buffer.
  void Begin(double rate, double bufferFrames, Clock::time_point now);
  // The device had nothing more to give at `now`.
  void Starved(Clock::time_point now);
  // Of `frames` read by `now`, those within the bound; fewer than
  // `frames` means the device floods.
  uint64_t Admit(uint64_t frames, Clock::time_point now);

 private:
  double Seconds(Clock::time_point now) const { return std::chrono::duration<double>(now - start_).count(); }
  double rate_ = 0, slack_ = 0;
  Clock::time_point start_{};
  double delivered_ = 0;
  double lowest_ = 0;  // the least of delivered - allowance at a starved moment
};

// Whether the wave-input layer bounds input by real time (default true).
// Only tests that feed PCMs from plain files faster than real time turn it
// off.
void SetWaveInRealTimeBound(bool on);

}  // namespace plat
