// Wave input over ALSA: the calls and notices as the capture control uses
// them, on PCMs of type file.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>
#include <vector>

#include "alsafixture.h"
#include "hwnd.h"
#include "wavein.h"

using namespace plat;

namespace {

ts::ScratchDir* gDir = nullptr;

struct Notice {
  UINT msg;
  WPARAM w;
  LPARAM l;
};
std::vector<Notice> notices;
LRESULT Collect(HWND, UINT m, WPARAM w, LPARAM l) {
  notices.push_back({m, w, l});
  return 0;
}
std::vector<Notice> Data() {
  std::vector<Notice> d;
  for (auto& n : notices)
    if (n.msg == MM_WIM_DATA) d.push_back(n);
  return d;
}

uint32_t DeviceOf(const std::string& name) {
  for (uint32_t i = 0; i < waveInGetNumDevs(); ++i)
    if (WaveInDeviceName(i) == name) return i;
  return 0xFFFF;
}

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
  char small[8];
  waveInGetErrorText(WAVERR_BADFORMAT, small, sizeof small);
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(WaveIn, OpenRefusals) {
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
  WAVEFORMATEX odd = Format(2, 22050);
  odd.nBlockAlign = 2;
  EXPECT_EQ(waveInOpen(&h, DeviceOf("wsramp"), &odd, window, 0, CALLBACK_WINDOW), WAVERR_BADFORMAT);
  WAVEFORMATEX f = Format(1, 22050);
  EXPECT_EQ(waveInOpen(&h, waveInGetNumDevs(), &f, window, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveInOpen(&h, DeviceOf("wsbroken"), &f, window, 0, CALLBACK_WINDOW), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInOpen(&h, DeviceOf("wsramp"), &f, 999999, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
}

TEST_F(WaveIn, EveryCallRefusesAnUnknownHandle) {
  WAVEHDR hdr{};
  char data[16];
  hdr.lpData = data;
  hdr.dwBufferLength = sizeof data;
  MMTIME t{};
  t.wType = TIME_BYTES;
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
  std::vector<std::vector<char>> blocks(kHeaders, std::vector<char>(4411));  // not whole frames
  std::vector<WAVEHDR> hdrs(kHeaders);
  for (int i = 0; i < kHeaders; ++i) {
    hdrs[i] = {};
    hdrs[i].lpData = blocks[i].data();
    hdrs[i].dwBufferLength = 4411;
    hdrs[i].dwUser = i + 1;
    EXPECT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    ASSERT_EQ(waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(hdrs[i].dwFlags & WHDR_INQUEUE);
  }
  EXPECT_EQ(waveInUnprepareHeader(h, &hdrs[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);

  // Take 9 buffers, handing each back as it comes.
  std::string got;
  size_t taken = 0;
  while (taken < 9) {
    ASSERT_TRUE(ts::WaitFor([&] { return Data().size() > taken; }));
    Notice n = Data()[taken++];
    EXPECT_EQ(static_cast<HWAVEIN>(n.w), h);
    auto* hp = reinterpret_cast<WAVEHDR*>(n.l);
    EXPECT_EQ(hp, &hdrs[(taken - 1) % kHeaders]);
    EXPECT_EQ(hp->dwBytesRecorded, 4410u);  // whole frames only
    EXPECT_TRUE(hp->dwFlags & WHDR_DONE);
    EXPECT_FALSE(hp->dwFlags & WHDR_INQUEUE);
    got.append(hp->lpData, hp->dwBytesRecorded);
    if (taken <= 6) {
      ASSERT_EQ(waveInAddBuffer(h, hp, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
  }
  std::string ramp = ts::ReadFile(*gDir / "ramp.raw");
  EXPECT_TRUE(got == ramp.substr(0, got.size()));

  MMTIME t{};
  t.wType = TIME_BYTES;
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
  EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
  ASSERT_TRUE(ts::WaitFor([&] {
    for (auto& n : notices)
      if (n.msg == MM_WIM_CLOSE) return true;
    return false;
  }));
  EXPECT_EQ(notices.front().msg, MM_WIM_OPEN);
}

TEST_F(WaveIn, TheMapperIsTheDefaultPcm) {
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
  ts::ScratchDir dir("wavein");
  gDir = &dir;
  ts::WriteFile(dir / "ramp.raw", wstest::Ramp(400'000));
  wstest::WriteAsoundrc(dir, {{"wsramp", "Ramp input", dir / "ramp.raw"}, {"wsbroken", "Broken input", ""}},
                        dir / "ramp.raw");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
