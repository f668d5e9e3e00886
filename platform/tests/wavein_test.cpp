// Wave input over ALSA: the calls and notices as the capture control uses
// them, on PCMs of type file.
#include <gtest/gtest.h>

#include <QApplication>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "alsafixture.h"
#include "audiofeed.h"
#include "hwnd.h"
#include "wavein.h"

using namespace plat;

namespace {

// main sets this to the scratch directory that holds ramp.raw and the FIFOs, so tests can read
// their input through it.
ts::ScratchDir* gDir = nullptr;

struct Notice {
  UINT msg;
  WPARAM w;
  LPARAM l;
};
// Every message the test window receives, in arrival order; SetUp clears it, so it holds only the
// current test's notices.
std::vector<Notice> notices;
// The window procedure SetUp installs: it records each message and returns 0.
LRESULT Collect(HWND, UINT m, WPARAM w, LPARAM l) {
  notices.push_back({m, w, l});
  return 0;
}
// The MM_WIM_DATA notices only, each carrying a returned header in l; the list is rebuilt on every
// call, so index k is the k-th buffer returned since SetUp.
std::vector<Notice> Data() {
  std::vector<Notice> d;
  for (auto& n : notices)
    if (n.msg == MM_WIM_DATA) d.push_back(n);
  return d;
}

// Index of the wave input with this name, or 0xFFFF when no device has it.
uint32_t DeviceOf(const std::string& name) {
  for (uint32_t i = 0; i < waveInGetNumDevs(); ++i)
    if (WaveInDeviceName(i) == name) return i;
  return 0xFFFF;
}

// Keeps the format self-consistent: Format(1, 22050) gives a block align of 2 and 44100 bytes per
// second.
WAVEFORMATEX Format(uint16_t channels, uint32_t rate, uint16_t bits = 16) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

// Each test gets a new window whose procedure is Collect, so every notice the device sends ends up
// in notices; the window is destroyed after the test.
class WaveIn : public ::testing::Test {
 protected:
  void SetUp() override {
    notices.clear();
    window = CreateWindowHandle();
    SetWindowLongPtr(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Collect));
  }
  void TearDown() override { DestroyWindowHandle(window); }
  HWND window = 0;
};

// Each known code has a text longer than ten characters; an unknown code gives MMSYSERR_BADERRNUM
// and overwrites the "x" with an empty string.
TEST(WaveInErrors, OwnTextsAndNoneForUnknownCodes) {
  const MMRESULT known[] = {MMSYSERR_ERROR,    MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED, MMSYSERR_INVALHANDLE,
                            MMSYSERR_NODRIVER, MMSYSERR_NOMEM,       MMSYSERR_INVALPARAM, WAVERR_BADFORMAT,
                            WAVERR_STILLPLAYING, WAVERR_UNPREPARED};
  for (MMRESULT c : known) {
    char t[128] = "x";
    EXPECT_EQ(waveInGetErrorText(c, t, sizeof t), MMSYSERR_NOERROR) << c;
    EXPECT_GT(std::strlen(t), 10u) << c;
  }
  for (MMRESULT c : {12u, 31u, 36u, 263u, 1000u}) {
    char t[128] = "x";
    EXPECT_EQ(waveInGetErrorText(c, t, sizeof t), MMSYSERR_BADERRNUM) << c;
    EXPECT_STREQ(t, "") << c;
  }
  // A buffer of 8 holds 7 characters and the terminator, so a longer text must come back cut to
  // exactly 7.
  char small[8];
  waveInGetErrorText(WAVERR_BADFORMAT, small, sizeof small);
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(WaveIn, OpenRefusals) {
  // The handle starts nonzero so each refusal is seen to set it to 0.
  HWAVEIN h = 77;
  struct K {
    WAVEFORMATEX f;
    MMRESULT r;
  } cases[] = {
      {Format(1, 22050, 24), WAVERR_BADFORMAT},
      {Format(3, 22050), WAVERR_BADFORMAT},
      {Format(1, 0), WAVERR_BADFORMAT},
  };
  for (auto& k : cases) {
    EXPECT_EQ(waveInOpen(&h, DeviceOf("wsramp"), &k.f, window, 0, CALLBACK_WINDOW), k.r);
    EXPECT_EQ(h, 0);
  }
  // Stereo 16-bit needs a block align of 4; with 2 the format is refused even though every other
  // field is valid.
  WAVEFORMATEX odd = Format(2, 22050);
  odd.nBlockAlign = 2;
  EXPECT_EQ(waveInOpen(&h, DeviceOf("wsramp"), &odd, window, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
  WAVEFORMATEX f = Format(1, 22050);
  // waveInGetNumDevs() is one past the last valid index.
  EXPECT_EQ(waveInOpen(&h, waveInGetNumDevs(), &f, window, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
  // main configures wsbroken with an empty path, so opening it fails with MMSYSERR_NODRIVER.
  EXPECT_EQ(waveInOpen(&h, DeviceOf("wsbroken"), &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NODRIVER);
  // 999999 is not a window this test created, so the callback target is refused.
  EXPECT_EQ(waveInOpen(&h, DeviceOf("wsramp"), &f, 999999, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
}

TEST_F(WaveIn, EveryCallRefusesAnUnknownHandle) {
  WAVEHDR hdr{};
  char data[16];
  hdr.lpData = data;
  hdr.dwBufferLength = sizeof data;
  MMTIME t{};
  t.wType = TIME_BYTES;
  // No handle opened in this test has this value; 0 is checked at the end as well.
  const HWAVEIN bad = 12345;
  EXPECT_EQ(waveInClose(bad), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInPrepareHeader(bad, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInUnprepareHeader(bad, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInAddBuffer(bad, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStart(bad), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStop(bad), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInReset(bad), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInGetPosition(bad, &t, sizeof t), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStop(0), MMSYSERR_INVALHANDLE);
}

// Queued headers come back full, in order, with the input's bytes; reset
// returns the rest; the queue rules hold.
TEST_F(WaveIn, BuffersComeBackInOrderWithTheInput) {
  WAVEFORMATEX f = Format(1, 22050);
  HWAVEIN h = 0;
  ASSERT_EQ(waveInOpen(&h, DeviceOf("wsramp"), &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_NE(h, 0);
  constexpr int kHeaders = 3;
  // 4411 bytes hold 2205 two-byte frames plus one odd byte, which the device must leave unused.
  std::vector<std::vector<char>> blocks(kHeaders, std::vector<char>(4411));  // not whole frames
  std::vector<WAVEHDR> hdrs(kHeaders);
  for (int i = 0; i < kHeaders; ++i) {
    hdrs[i] = {};
    hdrs[i].lpData = blocks[i].data();
    hdrs[i].dwBufferLength = 4411;
    hdrs[i].dwUser = i + 1;
    // Adding a header before preparing it is refused with WAVERR_UNPREPARED.
    EXPECT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(hdrs[i].dwFlags & WHDR_INQUEUE);
  }
  // While any header is queued, it cannot be unprepared and the device cannot be closed.
  EXPECT_EQ(waveInUnprepareHeader(h, &hdrs[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);

  // Take 9 buffers, handing each back as it comes.
  std::string got;
  size_t taken = 0;
  // The first 6 returns are added back, so each of the 3 headers makes three trips and the queue
  // is empty after the 9th.
  while (taken < 9) {
    ASSERT_TRUE(ts::WaitFor([&] { return Data().size() > taken; }));
    Notice n = Data()[taken++];
    EXPECT_EQ(static_cast<HWAVEIN>(n.w), h);
    auto* hp = reinterpret_cast<WAVEHDR*>(n.l);
    // Headers come back in the order they were added: return k carries header k mod 3.
    EXPECT_EQ(hp, &hdrs[(taken - 1) % kHeaders]);
    // 4410 bytes is 2205 frames; the odd byte stays unused because only whole frames are recorded.
    EXPECT_EQ(hp->dwBytesRecorded, 4410u);  // whole frames only
    EXPECT_TRUE(hp->dwFlags & WHDR_DONE);
    EXPECT_FALSE(hp->dwFlags & WHDR_INQUEUE);
    got.append(hp->lpData, hp->dwBytesRecorded);
    if (taken <= 6) {
      ASSERT_EQ(waveInAddBuffer(h, hp, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }
  std::string ramp = ts::ReadFile(*gDir / "ramp.raw");
  // The collected bytes must equal the start of ramp.raw, so nothing was lost, doubled or
  // reordered across buffers.
  EXPECT_TRUE(got == ramp.substr(0, got.size()));

  MMTIME t{};
  t.wType = TIME_BYTES;
  // 9 buffers of 4410 bytes give 39690 bytes, which is 19845 samples at 2 bytes each and 900 ms at
  // 22050 samples per second.
  ASSERT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.wType, TIME_BYTES);
  EXPECT_EQ(t.u.cb, 9u * 4410u);
  t.wType = TIME_SAMPLES;
  ASSERT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 9u * 2205u);
  t.wType = TIME_MS;
  ASSERT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.ms, 900u);

  ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  // Reset sets the position back to 0 and returns every header, after which each one can be
  // unprepared.
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  t.wType = TIME_BYTES;
  waveInGetPosition(h, &t, sizeof t);
  EXPECT_EQ(t.u.cb, 0u);
  for (auto& hd : hdrs) {
    EXPECT_FALSE(hd.dwFlags & WHDR_INQUEUE);
    EXPECT_EQ(waveInUnprepareHeader(h, &hd, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_FALSE(hd.dwFlags & WHDR_PREPARED);
  }
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  // After close the handle is unknown to every call.
  EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
  // The close notice may arrive later than the call, so the test waits for it; the first notice of
  // all must be the open.
  ASSERT_TRUE(ts::WaitFor([&] {
    for (auto& n : notices)
      if (n.msg == MM_WIM_CLOSE) return true;
    return false;
  }));
  EXPECT_EQ(notices.front().msg, MM_WIM_OPEN);
}

// The bound by real time, on a clock of the test's own: reads as a device
// at its rate makes them pass, floods of every kind do not.
TEST(RealTimeBound, PassesTheRateAndStopsFloods) {
  using Clock = RealTimeBound::Clock;
  // 22050 frames per second, with a buffer of 11025 frames, which is half a second.
  constexpr double kRate = 22050, kBuffer = 11025;
  const Clock::time_point t0{};
  // Maps seconds after t0 onto the bound's own clock, so no case depends on real time.
  auto at = [&](double s) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  struct Case {
    const char* name;
    // Feeds the bound; gives the frames offered and admitted.
    std::function<void(RealTimeBound&, double& offered, double& admitted)> run;
    bool floods;
    double mostAdmittedSeconds;  // at most this much audio taken in
  } cases[] = {
      {"100 ms reads at the rate for an hour, each waiting for its data",
       [&](RealTimeBound& b, double& o, double& a) {
         // 36000 reads of 2205 frames, 100 ms apart and each preceded by a Starved 50 ms earlier,
         // make exactly one hour at the rate, and all of it must be admitted.
         for (int i = 1; i <= 36000; ++i) {
           b.Starved(at(i * 0.1 - 0.05));
           o += 2205;
           a += b.Admit(2205, at(i * 0.1));
         }
       },
       false, 3600},
      {"half-second pieces of a writer, read at once",
       [&](RealTimeBound& b, double& o, double& a) {
         // 120 bursts of five reads 0.1 ms apart, each burst after a Starved call, offer 60
         // seconds in total, all admitted.
         for (int i = 0; i < 120; ++i) {
           b.Starved(at(i * 0.5));
           for (int k = 0; k < 5; ++k) {
             o += 2205;
             a += b.Admit(2205, at(i * 0.5 + 0.0001 * k));
           }
         }
       },
       false, 60},
      {"three seconds of backlog after the reader stalled",
       [&](RealTimeBound& b, double& o, double& a) {
         // Two seconds at the rate, then at 5 s a burst of 30 reads (3 seconds) with no Starved;
         // the whole 5 seconds must still be admitted.
         for (int i = 1; i <= 20; ++i) {
           b.Starved(at(i * 0.1 - 0.05));
           o += 2205;
           a += b.Admit(2205, at(i * 0.1));
         }
         for (int k = 0; k < 30; ++k) {
           o += 2205;
           a += b.Admit(2205, at(5.0 + 0.0001 * k));
         }
       },
       false, 5},
      {"a writer gone after two seconds: stale data as fast as it reads",
       [&](RealTimeBound& b, double& o, double& a) {
         // After two seconds at the rate come 100000 reads 1 µs apart with no Starved; some must
         // be refused, and at most 3.6 seconds admitted in all.
         for (int i = 1; i <= 20; ++i) {
           b.Starved(at(i * 0.1 - 0.05));
           o += 2205;
           a += b.Admit(2205, at(i * 0.1));
         }
         for (int k = 0; k < 100000; ++k) {
           o += 2205;
           a += b.Admit(2205, at(2.0 + 1e-6 * k));
         }
       },
       true, 2.0 + 1.0 + 0.5 + 0.1},
      {"a device that never waits",
       [&](RealTimeBound& b, double& o, double& a) {
         // With no Starved call at all, at most 1.62 seconds may be admitted.
         for (int k = 0; k < 100000; ++k) {
           o += 2205;
           a += b.Admit(2205, at(1e-6 * k));
         }
       },
       true, 1.5 + 0.1 * 1.1 + 0.01},
      {"twice the rate, waiting before every read",
       [&](RealTimeBound& b, double& o, double& a) {
         // Reads of 2205 frames every 50 ms for 30 s offer 60 seconds of audio at twice the rate;
         // the cap is 34.5 seconds.
         for (int i = 1; i <= 600; ++i) {
           b.Starved(at(i * 0.05 - 0.01));
           o += 2205;
           a += b.Admit(2205, at(i * 0.05));
         }
       },
       true, 30 * 1.1 + 1.5},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealTimeBound b;
    b.Begin(kRate, kBuffer, t0);
    double offered = 0, admitted = 0;
    c.run(b, offered, admitted);
    // A case floods exactly when the bound refused some of what was offered.
    EXPECT_EQ(admitted < offered, c.floods) << admitted << " of " << offered;
    EXPECT_LE(admitted / kRate, c.mostAdmittedSeconds);
  }
}

// A FIFO device whose writer goes away delivers stale data as fast as it
// is read: the device is lost with its own code, what came beyond its rate
// is not delivered, and the capture thread stays idle.
TEST_F(WaveIn, AFifoWhoseWriterLeftIsLostAsFlooding) {
  // main turns the bound off for the plain-file devices; this test turns it on and switches it off
  // again at the end.
  SetWaveInRealTimeBound(true);
  ts::FifoFeed feed("wsfifo", *gDir / "input.fifo", 22050, 1);
  feed.Start({{60, true}}, 100);
  WAVEFORMATEX f = Format(1, 22050);
  HWAVEIN h = 0;
  ASSERT_EQ(waveInOpen(&h, DeviceOf("wsfifo"), &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  constexpr int kHeaders = 10;
  // Each buffer holds 2205 frames, 100 ms of mono 16-bit audio, so the ten queued buffers hold one
  // second.
  std::vector<std::vector<char>> blocks(kHeaders, std::vector<char>(4410));
  std::vector<WAVEHDR> hdrs(kHeaders);
  for (int i = 0; i < kHeaders; ++i) {
    hdrs[i] = {};
    hdrs[i].lpData = blocks[i].data();
    hdrs[i].dwBufferLength = 4410;
    ASSERT_EQ(waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  // Every buffer goes back to the device as it comes; a second of it.
  std::string got;
  size_t taken = 0;
  MMRESULT added = MMSYSERR_NOERROR;
  // Drains the new data notices and hands each header back; after the first refused add it stops
  // adding and keeps that code in added.
  auto take = [&] {
    while (Data().size() > taken) {
      auto* hp = reinterpret_cast<WAVEHDR*>(Data()[taken++].l);
      got.append(hp->lpData, hp->dwBytesRecorded);
      if (added == MMSYSERR_NOERROR) added = waveInAddBuffer(h, hp, sizeof(WAVEHDR));
    }
  };
  // 44100 bytes is one second at 22050 frames of 2 bytes.
  ASSERT_TRUE(ts::WaitFor([&] {
    take();
    return got.size() >= 44100;
  }));
  // Once the feed stops, handing back buffers must at some point fail with WAVERR_TOOFAST, and
  // starting the device fails with the same code.
  feed.Stop();
  ASSERT_TRUE(ts::WaitFor([&] {
    take();
    return added != MMSYSERR_NOERROR;
  }));
  EXPECT_EQ(added, WAVERR_TOOFAST);
  EXPECT_EQ(waveInStart(h), WAVERR_TOOFAST);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At most what real time allowed, with the bound's slack.
  EXPECT_LE(got.size() / 44100.0, seconds * 1.1 + 1.5 + 0.5) << seconds;
  // The first second delivered must match the feed's first 22050 frames.
  EXPECT_TRUE(got.substr(0, 44100) == feed.Bytes(0, 22050));
  MMTIME t{};
  t.wType = TIME_BYTES;
  ASSERT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  // The reported position must also stay within real time plus the same slack.
  EXPECT_LE(t.u.cb / 44100.0, seconds * 1.1 + 1.5 + 0.5);

  // Lost, the device is left alone: no reading, no spinning.
  double cpu0 = ts::CpuSeconds(::getpid());
  auto t0 = std::chrono::steady_clock::now();
  ts::WaitFor([] { return false; }, 1500);
  double cpu = ts::CpuSeconds(::getpid()) - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(cpu / wall, 0.2) << cpu << " s of CPU in " << wall << " s";
  take();
  // Reset returns any headers still queued; the unprepare results are not checked.
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  for (auto& hd : hdrs) waveInUnprepareHeader(h, &hd, sizeof(WAVEHDR));
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  SetWaveInRealTimeBound(false);
}

// The look for a lost device's return never waits: not for a FIFO without
// a writer, and a device that floods is never ready; a writer at the rate
// makes the FIFO device ready.
TEST(WaveInReady, LooksInTheBackgroundAtTheRate) {
  SetWaveInRealTimeBound(true);
  WAVEFORMATEX f = Format(1, 22050);
  // Runs one readiness check, fails the test if it takes 500 ms or more, and returns the result.
  auto quick = [&](uint32_t device) {
    auto t0 = std::chrono::steady_clock::now();
    bool ready = WaveInDeviceReady(device, f);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    return ready;
  };
  ts::FifoFeed feed("wsready", *gDir / "ready.fifo", 22050, 1);
  // Three rounds 1.3 s apart: neither the FIFO without a writer nor the plain-file ramp may report
  // ready.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(quick(DeviceOf("wsready")));
    EXPECT_FALSE(quick(DeviceOf("wsramp")));
    ::usleep(1'300'000);
  }
  feed.Start({{60, false}}, 100);
  // Once the feed writes at the rate, the FIFO device must report ready within 20 s.
  EXPECT_TRUE(ts::WaitFor([&] { return quick(DeviceOf("wsready")); }, 20000));
  EXPECT_FALSE(quick(DeviceOf("wsramp")));
  ::usleep(1'300'000);
  // The ramp stays not ready even 1.3 s later, and so does the broken device.
  EXPECT_FALSE(quick(DeviceOf("wsramp")));
  EXPECT_FALSE(quick(DeviceOf("wsbroken")));
  feed.Stop();
  SetWaveInRealTimeBound(false);
}

TEST_F(WaveIn, TheMapperIsTheDefaultPcm) {
  // WAVE_MAPPER is named "default" and can be queried and opened like any other device.
  EXPECT_EQ(WaveInDeviceName(WAVE_MAPPER), "default");
  WAVEINCAPS caps;
  ASSERT_EQ(waveInGetDevCaps(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
  WAVEFORMATEX f = Format(2, 48000);
  HWAVEIN h = 0;
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Everything the tests read lives in this scratch directory; gDir points to it until main
  // returns.
  ts::ScratchDir dir("wavein");
  gDir = &dir;
  ts::WriteFile(dir / "ramp.raw", wstest::Ramp(400'000));
  // Four named inputs with descriptions and paths; wsbroken has an empty path, and the two FIFO
  // devices read the FIFOs their tests feed.
  wstest::WriteAsoundrc(dir,
                        {{"wsramp", "Ramp input", dir / "ramp.raw"},
                         {"wsbroken", "Broken input", ""},
                         {"wsfifo", "FIFO input", dir / "input.fifo"},
                         {"wsready", "FIFO input looked at", dir / "ready.fifo"}},
                        dir / "ramp.raw");
  // Plain files stand in for devices and are read faster than real time.
  plat::SetWaveInRealTimeBound(false);
  // The application exists before any test runs and for the whole run.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
