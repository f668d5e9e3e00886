// The capture control on the real ALSA path: PCMs of type file reading raw
// files, the control hosted by class id and reached by dispatch id.
#include <gtest/gtest.h>

#include <map>

#include <QApplication>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "alsafixture.h"
#include "axWavespool.h"
#include "axhost.h"
#include "clock.h"
#include "hwnd.h"
#include "msgbox.h"
#include "wavein.h"

using namespace wavespool;
using plat::ax::HostedControl;
using plat::ax::Variant;

namespace {

// Set in main to the scratch folder that holds every input file; the folder lives until the tests
// have run.
ts::ScratchDir* gDir = nullptr;
// Samples in the ramp file: 8,000,000 bytes of 16-bit audio.
constexpr size_t kRampSamples = 4'000'000;
// The only sample in the last device's file, so a block from that device can be told apart from
// the ramp.
constexpr uint16_t kLastPattern = 0x1234;

std::string RampFile() { return *gDir / "ramp.raw"; }
// The driver's text for a code; the control shows exactly this text when the device fails to open.
std::string ErrorText(plat::MMRESULT code) {
  char t[128];
  plat::waveInGetErrorText(code, t, sizeof t);
  return t;
}

// A WaveDeviceNumber (device index + 1) of the named PCM.
int32_t DeviceNumber(const std::string& name) {
  // Returns index + 1 because WaveDeviceNumber 0 selects the default PCM. Returns -1 when the name
  // is not listed, which Configure's ASSERT_GT refuses.
  uint32_t n = plat::waveInGetNumDevs();
  for (uint32_t i = 0; i < n; ++i)
    if (plat::WaveInDeviceName(i) == name) return static_cast<int32_t>(i + 1);
  return -1;
}

// Sits in front of the control's window procedure: counts the driver's
// notices and can hold some back.
struct NoticeTap {
  // All members are static because Proc is a plain window procedure with no object, so only one
  // tap can be installed at a time.
  static inline plat::WNDPROC old = nullptr;
  static inline int notices = 0;  // the driver's
  static inline int buffers = 0;  // the control's own, one per buffer handled
  static inline std::set<uintptr_t> swallow;  // header user values to hold back
  static plat::LRESULT Proc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    // Counted before the message is passed on, so a buffer handled inside a nested message loop is
    // already counted when ModalLoopUi checks.
    if (m == WM_WAVESPOOL_BUFFER) ++buffers;
    if (m == plat::MM_WIM_DATA) {
      ++notices;
      auto* hdr = reinterpret_cast<plat::WAVEHDR*>(l);
      // Each listed user value is held back once: the control never learns of that header, as if
      // the driver had lost it.
      if (swallow.erase(hdr->dwUser)) return 0;
    }
    return plat::CallWindowProc(old, h, m, w, l);
  }
  static void Install(plat::HWND h) {
    // Resets both counters and chains to the procedure current at install time, so the tap sees
    // each message before the control does.
    notices = buffers = 0;
    old = reinterpret_cast<plat::WNDPROC>(
        plat::SetWindowLongPtr(h, plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(&Proc)));
  }
};

// A message box that, like a modal one, keeps events going until `more`
// further buffers have reached the control.
class ModalLoopUi : public plat::RecordingUi {
 public:
  int more = 0;
  // The wait only advances while NoticeTap counts buffers; with more set and no tap installed, it
  // ends only at its 30000 timeout.
  int MessageBox(const std::string& text, int style, const std::string& title) override {
    int until = NoticeTap::buffers + more;
    if (more > 0) ts::WaitFor([&] { return NoticeTap::buffers >= until; }, 30000);
    return plat::RecordingUi::MessageBox(text, style, title);
  }
};

class Capture : public ::testing::Test {
 protected:
  // The recording UI service takes every message box the control shows, so tests read ui.messages
  // instead of blocking.
  void SetUp() override {
    old_ = plat::SetUiService(&ui);
    std::string err;
    c = HostedControl::Create(kClsidWavespool, nullptr, true, &err);
    ASSERT_TRUE(c) << err;
    c->InitNew();
    // Copies each block at once and reads Volume inside the event, so volumes holds the level the
    // host sees while handling that block.
    c->onEvent = [this](plat::ax::DispId id, std::vector<Variant>& a) {
      ASSERT_EQ(id, DISPID_WaveInBufferReceived);
      ASSERT_EQ(a.size(), 2u);
      EXPECT_EQ(a[0].type(), Variant::Type::LongPtr);
      const char* p = reinterpret_cast<const char*>(a[0].ToPtr());
      int32_t n = a[1].ToLong();
      // A null pointer is stored as an empty block.
      blocks.emplace_back(p ? std::string(p, n) : std::string());
      volumes.push_back(Volume());
      if (onBlock) onBlock(p, n);
      // Capture runs faster than real time: the host stops it in the event.
      if (c && stopAfter && blocks.size() == stopAfter) Stop();
    };
    c->onPropertyChanged = [this](const std::string& name) { changed.push_back(name); };
  }
  void TearDown() override {
    // The control is destroyed first, so any message shown while it is destroyed still reaches the
    // recording service.
    c.reset();
    plat::SetUiService(old_);
  }

  // The device is set last and read back; a refused number would leave the old device and fail
  // here.
  void Configure(int32_t channels, int32_t rate, int32_t device) {
    ASSERT_GT(device, 0);
    c->Put(DISPID_NumberChannels, channels);
    c->Put(DISPID_SampleRate, rate);
    c->Put(DISPID_WaveDeviceNumber, device);
    ASSERT_EQ(c->Get(DISPID_WaveDeviceNumber).ToLong(), device);
  }
  int32_t Start() { return c->Call(DISPID_StartWavespool).ToLong(); }
  int32_t Stop() { return c->Call(DISPID_StopWavespool).ToLong(); }
  int32_t Status() { return c->Get(DISPID_Status).ToLong(); }
  int16_t Volume() { return c->Get(DISPID_Volume).ToInteger(); }
  // Captures until the n-th block has been handed over, then stops.
  bool Run(size_t n) {
    // The handler stops capture from inside the event at block n. The wait also needs
    // statusTerminated, so the stop has finished before Run returns.
    stopAfter = n;
    if (Start() != 0) return false;
    return ts::WaitFor([&] { return blocks.size() >= n && Status() == statusTerminated; });
  }
  std::string Joined() const {
    std::string s;
    for (auto& b : blocks) s += b;
    return s;
  }
  // The blocks, joined, are the start of the input with nothing twice or lost.
  void ExpectRampPrefix() {
    std::string all = Joined();
    std::string ramp = ts::ReadFile(RampFile());
    ASSERT_LE(all.size(), ramp.size());
    // Counts the matching prefix, so a failure reports where the audio first differs.
    size_t i = 0;
    while (i < all.size() && all[i] == ramp[i]) ++i;
    EXPECT_EQ(i, all.size()) << "delivered audio differs from the input";
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (auto& m : ui.messages) t.push_back(m.text);
    return t;
  }

  ModalLoopUi ui;
  plat::UiService* old_ = nullptr;
  std::unique_ptr<HostedControl> c;
  std::vector<std::string> blocks;
  std::vector<int16_t> volumes;  // Volume inside each event
  size_t stopAfter = 0;
  std::vector<std::string> changed;
  std::function<void(const char*, int32_t)> onBlock;
};

// ---- blocks ----

TEST_F(Capture, BlocksAreFortyBuffersOfTheInputInOrder) {
  // Mono 16-bit at 22050 Hz for 100 ms is 4410 bytes per buffer. The default 4000 ms record buffer
  // holds 40 of them, so each block is 176400 bytes.
  Configure(1, 22050, DeviceNumber("wsramp"));
  ASSERT_TRUE(Run(6));
  ASSERT_EQ(blocks.size(), 6u);
  for (auto& b : blocks) EXPECT_EQ(b.size(), 40u * 4410u);
  ExpectRampPrefix();
  EXPECT_TRUE(ui.messages.empty());
  // Six full blocks, each of at least 4000 ms.
  EXPECT_GE(c->Get(DISPID_MilliSecondsRecorded).ToLong(), 6 * 4000);
}

TEST_F(Capture, StopOutsideTheEvent) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Status(), statusRunning);
  ASSERT_TRUE(ts::WaitFor([&] { return !blocks.empty(); }));
  // Stopped here between events rather than from the handler; Status reads terminated as soon as
  // Stop returns.
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Status(), statusTerminated);
  EXPECT_EQ(Volume(), 0);
  size_t count = blocks.size();
  QCoreApplication::processEvents();  // the stop's notices change nothing
  EXPECT_EQ(blocks.size(), count);
  for (auto& b : blocks) EXPECT_EQ(b.size(), 40u * 4410u);
  // Unpaced input may have run past the end of the file meanwhile.
  std::string all = Joined(), ramp = ts::ReadFile(RampFile());
  size_t n = std::min(all.size(), ramp.size());
  EXPECT_TRUE(all.compare(0, n, ramp, 0, n) == 0);
  // A second Stop on a stopped control returns 0 and shows nothing.
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Capture, StereoBlocksFollowTheSizes) {
  Configure(2, 11025, DeviceNumber("wsramp"));
  // 50 ms of stereo at 11025 Hz is 2205 bytes, an odd count; 1000 ms makes 20 buffers per block.
  c->Put(DISPID_WaveBufferLengthms, 50);
  c->Put(DISPID_TotalWaveBufferLengthms, 1000);
  ASSERT_TRUE(Run(4));
  // 2205-byte buffers of 4-byte frames: the driver fills whole frames.
  for (auto& b : blocks) EXPECT_EQ(b.size(), 20u * 2204u);
  ExpectRampPrefix();
}

TEST_F(Capture, ReturnBuffersDeliversThePartialBufferAlsoEmpty) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  // The handler runs again inside ReturnBuffers, which raises the event itself. asked is set first
  // so the nested call does not repeat this branch.
  bool asked = false;
  onBlock = [&](const char*, int32_t) {
    if (asked || blocks.size() != 2) return;
    asked = true;
    // The event comes before the buffer that did not fit is collected:
    // nothing yet.
    c->Call(DISPID_ReturnBuffers);
    c->Call(DISPID_ReturnBuffers);
    EXPECT_EQ(c->LastError(), plat::ax::S_OK);
  };
  ASSERT_TRUE(Run(7));
  ASSERT_EQ(blocks.size(), 7u);
  std::vector<size_t> sizes;
  for (auto& b : blocks) sizes.push_back(b.size());
  // Blocks 3 and 4 are the two empty ones from ReturnBuffers. The buffer that did not fit after
  // block 2 starts block 5, so no audio is lost.
  EXPECT_EQ(sizes, (std::vector<size_t>{176400, 176400, 0, 0, 176400, 176400, 176400}));
  ExpectRampPrefix();
}

TEST_F(Capture, ReturnBuffersOnANewControlRaisesAnEmptyBlock) {
  // Never started, yet ReturnBuffers still raises the event with an empty block, while
  // ClearSampleBuffer raises nothing.
  c->Call(DISPID_ReturnBuffers);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size(), 0u);
  c->Call(DISPID_ClearSampleBuffer);
  EXPECT_EQ(blocks.size(), 1u);
}

// The flush event comes before the buffer that did not fit is copied: a
// host that clears the record buffer in the event loses nothing of it.
TEST_F(Capture, ClearSampleBufferInTheFlushEventKeepsTheNextBuffer) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  onBlock = [&](const char*, int32_t) {
    // Acts only in the first block's event.
    if (blocks.size() != 1) return;
    c->Call(DISPID_ClearSampleBuffer);
    c->Call(DISPID_ReturnBuffers);  // nothing collected yet
  };
  ASSERT_TRUE(Run(3));
  ASSERT_EQ(blocks.size(), 3u);
  std::string ramp = ts::ReadFile(RampFile());
  // Block 2 is the empty one from ReturnBuffers. Block 3 starts at byte 40 * 4410 with the buffer
  // that did not fit, right after block 1's audio.
  EXPECT_TRUE(blocks[0] == ramp.substr(0, 40 * 4410));
  EXPECT_EQ(blocks[1].size(), 0u);
  EXPECT_TRUE(blocks[2] == ramp.substr(40 * 4410, 40 * 4410));
}

// ClearSampleBuffer outside the event drops what was collected.
TEST_F(Capture, ClearSampleBufferDropsWhatWasCollected) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  // The tap counts buffers handled, so the wait knows some were collected before they are cleared.
  NoticeTap::Install(c->Get(DISPID_hwnd).ToPtr());
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(ts::WaitFor([&] { return NoticeTap::buffers >= 5; }));
  c->Call(DISPID_ClearSampleBuffer);
  c->Call(DISPID_ReturnBuffers);
  Stop();
  ASSERT_FALSE(blocks.empty());
  // Whatever Stop hands over, the last block seen is empty: the cleared audio never reaches the
  // host.
  EXPECT_EQ(blocks.back().size(), 0u);
}

// A handler that waits in a message box before it writes the block: the
// block stays as it was, and the audio that comes meanwhile is delivered
// once, in order, after the handler is done.
TEST_F(Capture, BlockIsKeptWhileTheHandlerWaits) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  NoticeTap::Install(c->Get(DISPID_hwnd).ToPtr());
  // 70 buffers is more than the 40 a record buffer holds, so audio for more than one further block
  // arrives while the first block's handler waits.
  ui.more = 70;  // more than the record buffer holds
  bool waited = false;
  std::string file;
  onBlock = [&](const char* p, int32_t n) {
    if (!waited) {
      waited = true;
      int before = NoticeTap::buffers;
      plat::MsgBox("write failed");  // ModalLoopUi: 70 buffers come meanwhile
      EXPECT_GE(NoticeTap::buffers, before + 70);
    }
    // The block is written only after the box closes, so p must still hold the first block's audio
    // at that point.
    file.append(p, n);
  };
  ASSERT_TRUE(Run(6));
  EXPECT_TRUE(waited);
  for (auto& b : blocks) EXPECT_EQ(b.size(), 40u * 4410u);
  std::string ramp = ts::ReadFile(RampFile());
  // Six blocks of 176400 bytes, appended in delivery order, must match the start of the ramp.
  EXPECT_EQ(file.size(), 6u * 176400u);
  EXPECT_TRUE(file == ramp.substr(0, file.size())) << "audio written twice, lost or out of order";
}

// ---- level ----

struct LevelCase {
  const char* pcm;
  // The level every buffer of that input gives: the square wave at ±16384 gives 50, and a file
  // holding -32768 or 32767 gives 100.
  int16_t volume;
};
class Level : public Capture, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Level, VolumeOfTheInput) {
  Configure(1, 22050, DeviceNumber(GetParam().pcm));
  ASSERT_TRUE(Run(2));
  // Both blocks' events read the same level, the level of the input's buffers.
  EXPECT_EQ(volumes, std::vector<int16_t>(2, GetParam().volume));
  EXPECT_EQ(Volume(), 0);  // not running
}

INSTANTIATE_TEST_SUITE_P(Inputs, Level,
                         ::testing::Values(LevelCase{"wssilence", 0}, LevelCase{"wssquare", 50},
                                           LevelCase{"wsfull", 100}, LevelCase{"wspositive", 100}),
                         [](const auto& info) { return std::string(info.param.pcm); });

TEST_F(Capture, DontSampleVolumeKeepsVolumeAtZero) {
  Configure(1, 22050, DeviceNumber("wsfull"));
  changed.clear();
  // Putting this flag raises no property-changed notice, unlike the checked setters.
  c->Put(DISPID_DontSampleVolume, true);
  EXPECT_TRUE(changed.empty()) << "DontSampleVolume sends no notice";
  onBlock = [&](const char*, int32_t) {
    if (blocks.size() == 2) c->Put(DISPID_DontSampleVolume, false);  // the next buffer obeys
  };
  ASSERT_TRUE(Run(4));
  // Blocks 1 and 2 came while the flag was set; once it is cleared in block 2's event, blocks 3
  // and 4 read 100 again.
  EXPECT_EQ(volumes, (std::vector<int16_t>{0, 0, 100, 100}));
  for (auto& b : blocks) EXPECT_EQ(b.size(), 40u * 4410u);
}

struct PeakCase {
  const char* what;
  std::vector<std::pair<size_t, int16_t>> samples;  // byte offset, value
  uint32_t bytes;
  int16_t peak;
};

TEST(PeakLevel, SamplesEveryFiftyBytes) {
  // A sample is read at each multiple of 50 bytes where both of its bytes lie inside the buffer.
  // Its level is |v| * 100 / 32768, rounded, and the highest wins. 983 gives 2.99987, rounded to
  // 3; 26214 gives 79.998, rounded to 80; 32767 at offset 100 of a 101-byte buffer is not read.
  const PeakCase cases[] = {
      {"empty", {}, 0, 0},
      {"one byte", {{0, -32768}}, 1, 0},
      {"full scale negative", {{0, -32768}}, 2, 100},
      {"full scale positive", {{0, 32767}}, 2, 100},
      {"half scale", {{0, 16384}}, 2, 50},
      {"between positions", {{2, 32767}, {48, 32767}}, 100, 0},
      {"second position", {{50, -16384}}, 100, 50},
      {"last position", {{100, 8192}}, 102, 25},
      {"past the end", {{100, 32767}}, 101, 0},
      {"rounds half to even", {{0, 983}}, 2, 3},  // 2.99987 -> 3
      {"largest wins", {{0, 3277}, {50, 26214}, {100, 6554}}, 150, 80},
  };
  for (auto& k : cases) {
    // At least 200 zeroed bytes, so cases that place samples beyond bytes still have room to write
    // them.
    std::vector<char> buf(std::max<size_t>(k.bytes, 200), 0);
    for (auto [off, v] : k.samples) {
      buf[off] = static_cast<char>(v & 0xFF);
      buf[off + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    EXPECT_EQ(axWavespool::PeakLevel(buf.data(), k.bytes), k.peak) << k.what;
  }
}

// The peak as it grows sample by sample, each rise rounded.
int16_t GrowingPeak(const std::vector<char>& buf) {
  // A float reference model: a sample counts only when its unrounded level exceeds the rounded
  // peak so far, and each rise is rounded with nearbyint.
  int16_t peak = 0;
  for (size_t off = 0; off + 2 <= buf.size(); off += 50) {
    auto sample = static_cast<int16_t>(static_cast<unsigned char>(buf[off]) | (static_cast<unsigned char>(buf[off + 1]) << 8));
    float v = std::fabs(static_cast<float>(sample)) * 100.0f / 32768.0f;
    if (v > peak) peak = static_cast<int16_t>(std::nearbyint(v));
  }
  return peak;
}

TEST(PeakLevel, AgreesWithThePeakGrownSampleBySample) {
  std::mt19937 random(7);
  // Seed 7 repeats the same 2000 buffers on every run. Sizes of 1 to 400 bytes include odd ones
  // with a trailing half sample, and about one sample in 50 is -32768.
  for (int round = 0; round < 2000; ++round) {
    std::vector<char> buf(1 + random() % 400);
    int16_t limit = static_cast<int16_t>(1 + random() % 32767);
    for (size_t i = 0; i + 1 < buf.size(); i += 2) {
      int16_t v = static_cast<int16_t>(static_cast<int32_t>(random() % (2 * limit + 1)) - limit);
      if (random() % 50 == 0) v = -32768;
      buf[i] = static_cast<char>(v & 0xFF);
      buf[i + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    ASSERT_EQ(axWavespool::PeakLevel(buf.data(), static_cast<uint32_t>(buf.size())), GrowingPeak(buf)) << round;
  }
}

// ---- properties ----

struct BagCase {
  const char* what;
  std::map<std::string, Variant> stored;
  int32_t wave, total, channels, rate, device;
  bool dont;
};

TEST_F(Capture, PropertyBagLoads) {
  // Bag keys drop the ms of the property names. Missing keys take the bag defaults, where
  // WaveDeviceNumber is 1 although a new control has 0. An unreadable value ends as 0, numeric
  // text is converted, and load does no range checks and sends no notices.
  const BagCase cases[] = {
      {"feed window layout",
       {{"NumberChannels", 1}, {"SampleRate", 22050}, {"WaveDeviceNumber", 0}},
       100, 4000, 1, 22050, 0, false},
      {"empty bag", {}, 100, 4000, 2, 44100, 1, false},
      {"every key",
       {{"WaveBufferLength", 50}, {"TotalWaveBufferLength", 2000}, {"NumberChannels", 1},
        {"SampleRate", 8000}, {"WaveDeviceNumber", 3}, {"DontSampleVolume", true}},
       50, 2000, 1, 8000, 3, true},
      {"unreadable value left unset", {{"SampleRate", "fast"}}, 100, 4000, 2, 0, 1, false},
      {"no checks on load", {{"TotalWaveBufferLength", 10}, {"NumberChannels", 7}}, 100, 10, 7, 44100, 1, false},
      {"numeric text", {{"SampleRate", "48000"}}, 100, 4000, 2, 48000, 1, false},
  };
  for (auto& k : cases) {
    plat::ax::MemoryPropertyBag bag;
    bag.values = k.stored;
    changed.clear();
    c->Load(bag);
    EXPECT_EQ(c->Get(DISPID_WaveBufferLengthms).ToLong(), k.wave) << k.what;
    EXPECT_EQ(c->Get(DISPID_TotalWaveBufferLengthms).ToLong(), k.total) << k.what;
    EXPECT_EQ(c->Get(DISPID_NumberChannels).ToLong(), k.channels) << k.what;
    EXPECT_EQ(c->Get(DISPID_SampleRate).ToLong(), k.rate) << k.what;
    EXPECT_EQ(c->Get(DISPID_WaveDeviceNumber).ToLong(), k.device) << k.what;
    EXPECT_EQ(c->Get(DISPID_DontSampleVolume).ToBool(), k.dont) << k.what;
    EXPECT_TRUE(changed.empty()) << k.what;
  }
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Capture, PropertyBagStoresOnlyValuesOtherThanTheirDefault) {
  // Save writes a key only when its value differs from the bag default: 100, 4000, 2, 44100, 1 or
  // false.
  plat::ax::MemoryPropertyBag fresh;
  c->Save(fresh);  // a new control: only its device 0 differs from the bag default 1
  EXPECT_EQ(fresh.values, (std::map<std::string, Variant>{{"WaveDeviceNumber", 0}}));

  plat::ax::MemoryPropertyBag layout;
  layout.values = {{"NumberChannels", 1}, {"SampleRate", 22050}, {"WaveDeviceNumber", 0}};
  c->Load(layout);
  plat::ax::MemoryPropertyBag saved;
  c->Save(saved);
  EXPECT_EQ(saved.values, layout.values);

  // Device 1 equals the bag default, so WaveDeviceNumber drops out of the saved bag while
  // DontSampleVolume comes in.
  c->Put(DISPID_DontSampleVolume, true);
  c->Put(DISPID_WaveDeviceNumber, 1);
  plat::ax::MemoryPropertyBag after;
  c->Save(after);
  EXPECT_EQ(after.values, (std::map<std::string, Variant>{
                              {"NumberChannels", 1}, {"SampleRate", 22050}, {"DontSampleVolume", true}}));
}

struct SetterCase {
  plat::ax::DispId id;
  const char* name;
  int32_t value;
  bool accepted;
  std::string message;
};

TEST_F(Capture, SettersCheckAndReport) {
  // Device numbers run from 0, the default PCM, up to the device count; the messages show that
  // count as Max.
  int32_t count = static_cast<int32_t>(plat::waveInGetNumDevs());
  std::string devMax = "\nMax = " + std::to_string(count);
  // Cases run in order on one control, each against the value the earlier ones left.
  // WaveBufferLengthms 4000 passes because the total is still 4000. The total of 50 is accepted
  // although it is below the buffer length, which only Start checks.
  const SetterCase cases[] = {
      {DISPID_WaveDeviceNumber, "WaveDeviceNumber", count + 1, false,
       "Invalid WaveDeviceNumber Specified : " + std::to_string(count + 1) + devMax},
      {DISPID_WaveDeviceNumber, "WaveDeviceNumber", -1, false, "Invalid WaveDeviceNumber Specified : -1" + devMax},
      {DISPID_WaveDeviceNumber, "WaveDeviceNumber", count, true, ""},
      {DISPID_WaveDeviceNumber, "WaveDeviceNumber", 0, true, ""},
      {DISPID_SampleRate, "SampleRate", 32000, false,
       "Invalid SampleRate Specified, must be 8000, 11025, 22050, 33000, 33075, 44100, 48000"},
      {DISPID_SampleRate, "SampleRate", 33075, true, ""},
      {DISPID_SampleRate, "SampleRate", 8000, true, ""},
      {DISPID_SampleRate, "SampleRate", 0, false,
       "Invalid SampleRate Specified, must be 8000, 11025, 22050, 33000, 33075, 44100, 48000"},
      {DISPID_NumberChannels, "NumberChannels", 3, false, "Invalid NumberChannels Specified : \nMax = 2"},
      {DISPID_NumberChannels, "NumberChannels", 0, false, "Invalid NumberChannels Specified : \nMax = 2"},
      {DISPID_NumberChannels, "NumberChannels", 1, true, ""},
      {DISPID_WaveBufferLengthms, "WaveBufferLengthms", 0, false, "Invalid WaveBufferLength Specified \nMax = 4000"},
      {DISPID_WaveBufferLengthms, "WaveBufferLengthms", 4001, false,
       "Invalid WaveBufferLength Specified \nMax = 4000"},
      {DISPID_WaveBufferLengthms, "WaveBufferLengthms", 4000, true, ""},
      {DISPID_TotalWaveBufferLengthms, "TotalWaveBufferLengthms", 0, false, "Invalid totalWaveBufferLength Specified "},
      {DISPID_TotalWaveBufferLengthms, "TotalWaveBufferLengthms", -5, false,
       "Invalid totalWaveBufferLength Specified "},
      {DISPID_TotalWaveBufferLengthms, "TotalWaveBufferLengthms", 50, true, ""},  // below WaveBufferLengthms
  };
  for (auto& k : cases) {
    int32_t old = c->Get(k.id).ToLong();
    ui.messages.clear();
    changed.clear();
    // Put reports S_OK even for a refused value; only the unchanged property and the box show that
    // it was refused.
    EXPECT_EQ(c->Put(k.id, k.value), plat::ax::S_OK);
    EXPECT_EQ(c->Get(k.id).ToLong(), k.accepted ? k.value : old) << k.name << " " << k.value;
    if (k.accepted) {
      EXPECT_TRUE(ui.messages.empty()) << k.name << " " << k.value;
      EXPECT_EQ(changed, std::vector<std::string>{k.name});
    } else {
      ASSERT_EQ(ui.messages.size(), 1u) << k.name << " " << k.value;
      EXPECT_EQ(ui.messages[0].text, k.message);
      EXPECT_EQ(ui.messages[0].style, plat::vbOKOnly);
      EXPECT_EQ(ui.messages[0].title, kLibraryTitle);
      EXPECT_TRUE(changed.empty());
    }
  }
}

// ---- sizes and refused sizes ----

TEST(Sizes, WorkedOutAndRoundedHalfToEven) {
  // The buffer count rounds half to even: 125 / 50 = 2.5 gives 2 and 175 / 50 = 3.5 gives 4, so
  // recordBytes are 800 * 2 = 2000 and 800 * 4 = 2800.
  struct K {
    int32_t ms, total, ch, rate;
    double bytes, count, record;
  } cases[] = {
      {100, 4000, 2, 44100, 17640, 40, 705600},
      {100, 4000, 1, 22050, 4410, 40, 176400},
      {100, 4000, 1, 11025, 2205, 40, 88200},
      {50, 125, 1, 8000, 800, 2, 2000},   // 2.5 buffers -> 2
      {50, 175, 1, 8000, 800, 4, 2800},   // 3.5 buffers -> 4
      {4000, 4000, 2, 48000, 768000, 1, 768000},
  };
  for (auto& k : cases) {
    auto s = axWavespool::WorkOutSizes(k.ms, k.total, k.ch, k.rate);
    EXPECT_EQ(s.bufferBytes, k.bytes) << k.ms << "/" << k.total;
    EXPECT_EQ(s.bufferCount, k.count) << k.ms << "/" << k.total;
    EXPECT_EQ(s.recordBytes, k.record) << k.ms << "/" << k.total;
  }
}

TEST_F(Capture, SizesThatCannotWorkAreRefusedBeforeStarting) {
  // Each case has a buffer length of 0 or above the total. A bag gets them in, since Load checks
  // nothing while Put would refuse them.
  struct K {
    int32_t wave, total;
  } cases[] = {{100, 40}, {100, 49}, {200, 150}, {0, 4000}};
  for (auto& k : cases) {
    plat::ax::MemoryPropertyBag bag;
    bag.values = {{"WaveBufferLength", k.wave}, {"TotalWaveBufferLength", k.total},
                  {"NumberChannels", 1}, {"SampleRate", 22050},
                  {"WaveDeviceNumber", DeviceNumber("wsramp")}};
    c->Load(bag);
    ui.messages.clear();
    // Start refuses before opening anything: the state stays statusPleaseTerminate, and the only
    // message names the total as Max.
    EXPECT_EQ(Start(), -1) << k.wave << "/" << k.total;
    EXPECT_EQ(Status(), statusPleaseTerminate);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Invalid WaveBufferLength Specified \nMax = " +
                                                std::to_string(k.total)});
  }
  // One buffer filling the whole record buffer works.
  c->Put(DISPID_TotalWaveBufferLengthms, 100);
  // The total is set first because this setter allows at most the current total. Each block is
  // then a single 4410-byte buffer.
  c->Put(DISPID_WaveBufferLengthms, 100);
  ui.messages.clear();
  ASSERT_TRUE(Run(3));
  for (auto& b : blocks) EXPECT_EQ(b.size(), 4410u);
  ExpectRampPrefix();
}

// ---- states ----

TEST_F(Capture, NewControlIsPleaseTerminateAndStopDoesNothing) {
  // A new control reads statusPleaseTerminate, and Stop on it shows nothing and leaves that state.
  EXPECT_EQ(Status(), statusPleaseTerminate);
  EXPECT_EQ(Volume(), 0);
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Status(), statusPleaseTerminate);
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Capture, StartWhileRunningChangesNothing) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  onBlock = [&](const char*, int32_t) {
    if (blocks.size() != 1) return;
    c->Put(DISPID_NumberChannels, 2);  // takes effect at the next start only
    // A second Start while running returns 0 and leaves the run as it is.
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(Status(), statusRunning);
  };
  ASSERT_TRUE(Run(3));
  // Still mono sizes: the channel change waits for a next start that never comes.
  for (auto& b : blocks) EXPECT_EQ(b.size(), 40u * 4410u);
  ExpectRampPrefix();
}

// Notices left over from a stopped run are not taken for the new run.
TEST_F(Capture, RestartTakesNoLeftoverNotices) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  size_t restartedAt = 0;
  onBlock = [&](const char*, int32_t) {
    if (restartedAt || blocks.size() != 2) return;
    restartedAt = blocks.size();
    // The stop's notices are still queued when the new run starts.
    EXPECT_EQ(Stop(), 0);
    // The new run starts inside the event of the run just stopped, while that run's notices are
    // still queued.
    EXPECT_EQ(Start(), 0);
  };
  ASSERT_TRUE(Run(5));
  ASSERT_EQ(restartedAt, 2u);
  for (auto& b : blocks) EXPECT_EQ(b.size(), 40u * 4410u);
  std::string ramp = ts::ReadFile(RampFile());
  EXPECT_TRUE(blocks[0] + blocks[1] == ramp.substr(0, 2 * 176400));
  // The new run reads the ramp again from its first byte.
  EXPECT_TRUE(blocks[2] + blocks[3] + blocks[4] == ramp.substr(0, 3 * 176400)) << "new run not from its start";
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(Capture, LostBufferStopsCaptureWithOneMessage) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  NoticeTap::Install(c->Get(DISPID_hwnd).ToPtr());
  // The header whose user value is 3 is held back, so the control next sees the one with 4 and
  // reports the loss.
  NoticeTap::swallow = {3};
  // 20 more buffers must reach the control while the loss message is open, which shows the loss is
  // reported only once.
  ui.more = 20;
  // A fixed clock makes the date at the start of the message predictable.
  plat::SetClockForTests(plat::DateSerial(2026, 3, 7), 3600);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(ts::WaitFor([&] { return !ui.messages.empty(); }));
  // The box kept events going (ModalLoopUi) while further buffers came in.
  ASSERT_TRUE(ts::WaitFor([&] { return NoticeTap::notices >= 40; }));
  QCoreApplication::processEvents();
  plat::ResetClockForTests();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "07/03/2026Lost a wavhdr : receieved 4");
  EXPECT_EQ(ui.messages[0].title, kLibraryTitle);
  // After the loss the state reads statusPleaseTerminate rather than terminated, and Volume is 0.
  EXPECT_EQ(Status(), statusPleaseTerminate);
  EXPECT_EQ(Volume(), 0);
  // The first flush delivered buffers 1 and 2; later ones come empty.
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0].size(), 2u * 4410u);
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].size(), 0u);
  // Stop closes the device although the state says terminating.
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Status(), statusTerminated);
  EXPECT_EQ(ui.messages.size(), 1u);
  blocks.clear();
  // A fresh run after the stop works again from the start of the ramp.
  ASSERT_TRUE(Run(2));
  ExpectRampPrefix();
}

TEST_F(Capture, DestroyedWhileRunning) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(ts::WaitFor([&] { return !blocks.empty(); }));
  // The handle is kept to check that destroying the control also destroys its window.
  plat::HWND h = c->Get(DISPID_hwnd).ToPtr();
  EXPECT_TRUE(plat::IsWindow(h));
  c.reset();
  EXPECT_FALSE(plat::IsWindow(h));
  QCoreApplication::processEvents();  // leftover notices find no window
}

TEST_F(Capture, DestroyedByTheHostInsideItsEvent) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  // The host destroys the control inside its own event; the c check in onEvent keeps the
  // stop-after logic off the destroyed control.
  onBlock = [&](const char*, int32_t) { c.reset(); };
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(ts::WaitFor([&] { return !c; }));
  QCoreApplication::processEvents();
  // Exactly one block: nothing more comes once the control is gone.
  EXPECT_EQ(blocks.size(), 1u);
}

// ---- devices ----

TEST(Devices, NumberedFromTheNameHints) {
  uint32_t n = plat::waveInGetNumDevs();
  std::vector<std::string> names;
  for (uint32_t i = 0; i < n; ++i) names.push_back(plat::WaveInDeviceName(i));
  // Hints named default and null are not listed as devices. The order follows the asoundrc written
  // in main, with wslast last.
  EXPECT_EQ(std::count(names.begin(), names.end(), "default"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "null"), 0);
  auto at = [&](const char* s) { return std::find(names.begin(), names.end(), s) - names.begin(); };
  EXPECT_LT(at("wsramp"), at("wsbroken"));
  EXPECT_LT(at("wsbroken"), at("wslast"));
  EXPECT_EQ(names.back(), "wslast");
  // WAVE_MAPPER names the default PCM, and one past the last index names nothing.
  EXPECT_EQ(plat::WaveInDeviceName(plat::WAVE_MAPPER), "default");
  EXPECT_EQ(plat::WaveInDeviceName(n), "");

  plat::WAVEINCAPS caps;
  ASSERT_EQ(plat::waveInGetDevCaps(at("wsramp"), &caps, sizeof caps), plat::MMSYSERR_NOERROR);
  // The caps name is the PCM's description, not its name.
  EXPECT_STREQ(caps.szPname, "Ramp input");
  EXPECT_EQ(plat::waveInGetDevCaps(n, &caps, sizeof caps), plat::MMSYSERR_BADDEVICEID);
}

TEST_F(Capture, DeviceZeroIsTheDefaultPcm) {
  // Configure refuses 0, so a real device goes first. Device 0 then opens the default PCM, which
  // main points at the ramp file.
  Configure(1, 22050, 1);
  c->Put(DISPID_WaveDeviceNumber, 0);
  ASSERT_TRUE(Run(2));
  ExpectRampPrefix();
}

TEST_F(Capture, DeviceCountOpensTheLastDevice) {
  int32_t count = static_cast<int32_t>(plat::waveInGetNumDevs());
  // A WaveDeviceNumber equal to the count is index count - 1, the last device, wslast.
  Configure(1, 22050, count);
  ASSERT_TRUE(Run(1));
  EXPECT_EQ(blocks[0], wstest::Repeat({static_cast<int16_t>(kLastPattern)}, blocks[0].size() / 2));
}

TEST_F(Capture, DeviceThatCannotBeOpened) {
  // wsbroken has no file in the asoundrc, so opening it fails with MMSYSERR_NODRIVER.
  Configure(1, 22050, DeviceNumber("wsbroken"));
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(Status(), StatusProblem);
  ASSERT_EQ(Texts(), std::vector<std::string>{ErrorText(plat::MMSYSERR_NODRIVER)});
  EXPECT_FALSE(ui.messages[0].text.empty());
  EXPECT_EQ(Volume(), 0);
  // Stop reports each step on the device that never opened: stop, reset,
  // every buffer's unprepare, close; then the state is terminated.
  ui.messages.clear();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Status(), statusTerminated);
  // 1 + 1 + 40 + 1 messages, all MMSYSERR_INVALHANDLE: stop, reset, one unprepare for each of the
  // 40 buffers, then close.
  EXPECT_EQ(Texts(), std::vector<std::string>(1 + 1 + 40 + 1, ErrorText(plat::MMSYSERR_INVALHANDLE)));
  ui.messages.clear();
  // A second Stop finds nothing to close and shows nothing.
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(ui.messages.empty());
}

// ---- hosting ----

TEST_F(Capture, MembersByDispatchId) {
  // The defaults of a new control.
  EXPECT_EQ(c->Get(DISPID_WaveBufferLengthms).ToLong(), 100);
  EXPECT_EQ(c->Get(DISPID_TotalWaveBufferLengthms).ToLong(), 4000);
  EXPECT_EQ(c->Get(DISPID_NumberChannels).ToLong(), 2);
  EXPECT_EQ(c->Get(DISPID_SampleRate).ToLong(), 44100);
  EXPECT_EQ(c->Get(DISPID_WaveDeviceNumber).ToLong(), 0);
  EXPECT_EQ(c->Get(DISPID_MilliSecondsRecorded).ToLong(), 0);
  EXPECT_EQ(c->Get(DISPID_Volume).type(), Variant::Type::Integer);
  EXPECT_EQ(c->Get(DISPID_hwnd).type(), Variant::Type::LongPtr);
  EXPECT_TRUE(plat::IsWindow(c->Get(DISPID_hwnd).ToPtr()));
  // Status and Volume have no put.
  EXPECT_EQ(c->Put(DISPID_Status, 2), plat::ax::DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(c->Put(DISPID_Volume, 2), plat::ax::DISP_E_MEMBERNOTFOUND);
  // An unknown id fails with DISP_E_MEMBERNOTFOUND, read back through LastError.
  c->Get(0x12345);
  EXPECT_EQ(c->LastError(), plat::ax::DISP_E_MEMBERNOTFOUND);
  // Text that is not a number is a type mismatch, not a refused value with a box.
  EXPECT_EQ(c->Put(DISPID_SampleRate, "fast"), plat::ax::DISP_E_TYPEMISMATCH);
  // Names are matched ignoring case.
  EXPECT_EQ(c->IdOfName("startwavespool"), DISPID_StartWavespool);
  EXPECT_EQ(c->IdOfName("Volume"), DISPID_Volume);
  // Messages the control does not take go to the window's old procedure.
  plat::HWND h = c->Get(DISPID_hwnd).ToPtr();
  // fnWindowProc can be reached through Invoke with its four arguments; for this message it
  // returns 0.
  Variant r = c->Call(DISPID_fnWindowProc, {Variant(h), Variant(int32_t{0x0010}), Variant(int32_t{0}),
                                            Variant(int32_t{0})});
  EXPECT_EQ(c->LastError(), plat::ax::S_OK);
  EXPECT_EQ(r.ToPtr(), 0);
}

TEST(Registry, RegisterCreateAndUnregister) {
  ts::ScratchDir dir("registry");
  // The registry sits in a folder that does not exist yet, and CreateControl fails before anything
  // is registered there.
  std::string reg = dir / "sub/controls.reg";
  std::string saved = std::getenv("NEWSRIG_REGISTRY");
  ::setenv("NEWSRIG_REGISTRY", reg.c_str(), 1);
  std::string err;
  EXPECT_FALSE(plat::ax::CreateControl(kClsidWavespool, &err));
  EXPECT_FALSE(err.empty());

  std::string lib = ts::BinDir() + "/kxStream.so";
  // The second argument false registers; true, further down, unregisters.
  ASSERT_EQ(plat::ax::RegisterServerFile(lib, false, &err), plat::ax::S_OK) << err;
  auto entry = plat::ax::LookupClass(kClsidWavespool);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->progId, "Wavespool.axWavespool");
  // The library path is stored normalised.
  EXPECT_EQ(entry->library, std::filesystem::path(lib).lexically_normal().string());
  EXPECT_EQ(entry->typeLibId, kLibIdWavespool);
  EXPECT_EQ(entry->typeLibName, "Wavespool");
  EXPECT_EQ(entry->typeLibVersion, "1.0");
  auto byProgId = plat::ax::LookupClass("Wavespool.axWavespool");
  ASSERT_TRUE(byProgId);
  EXPECT_EQ(byProgId->clsid, kClsidWavespool);

  // Registering twice keeps one entry.
  ASSERT_EQ(plat::ax::RegisterServerFile(lib), plat::ax::S_OK);
  std::string text = ts::ReadFile(reg);
  // The class id appears once in the file: the first and last finds agree.
  EXPECT_EQ(text.find(kClsidWavespool), text.rfind(kClsidWavespool));

  {
    // Created through the registry entry, the control answers a Status get as a new control does.
    plat::ax::ControlPtr control = plat::ax::CreateControl(kClsidWavespool, &err);
    ASSERT_TRUE(control) << err;
    std::vector<Variant> args;
    Variant v;
    EXPECT_EQ(control->Invoke(DISPID_Status, plat::ax::DISPATCH_PROPERTYGET, args, &v), plat::ax::S_OK);
    EXPECT_EQ(v.ToLong(), statusPleaseTerminate);
  }
  // A class id that is not registered gives no control.
  EXPECT_FALSE(plat::ax::CreateControl("{00000000-0000-0000-0000-000000000000}", &err));

  ASSERT_EQ(plat::ax::RegisterServerFile(lib, true, &err), plat::ax::S_OK) << err;
  EXPECT_FALSE(plat::ax::LookupClass(kClsidWavespool));
  ::setenv("NEWSRIG_REGISTRY", saved.c_str(), 1);
}

// A library lying beside the registry is named by its file name and read
// relative to the registry's folder: the folder moved or copied keeps
// loading its own library. Other entries keep absolute paths, and a
// relative entry written by hand is read from the registry's folder too.
TEST(Registry, LibraryBesideTheRegistryIsNamedRelativeToIt) {
  ts::ScratchDir dir("registry-beside");
  std::string saved = std::getenv("NEWSRIG_REGISTRY");
  std::error_code ec;
  std::filesystem::create_directories(dir / "programs");
  ASSERT_TRUE(std::filesystem::copy_file(ts::BinDir() + "/kxStream.so", dir / "programs/kxStream.so", ec)) << ec;
  const std::string reg = dir / "programs/controls.reg";
  ::setenv("NEWSRIG_REGISTRY", reg.c_str(), 1);
  // Registered by regsvr: this test program has the build's library loaded
  // already, which would answer for the copy.
  auto regsvr = [](const std::string& library, const std::string& registry) {
    // Registers from a separate regsvr process that is given its own registry variable.
    ts::Child reg(ts::BinDir() + "/regsvr", {library}, {{"NEWSRIG_REGISTRY", registry}});
    return reg.Wait(60000) && reg.process().exitStatus() == QProcess::NormalExit && reg.ExitCode() == 0;
  };
  ASSERT_TRUE(regsvr(dir / "programs/kxStream.so", reg));
  std::string text = ts::ReadFile(reg);
  // The library beside the registry is written by file name only, with no absolute path anywhere
  // in the file.
  EXPECT_NE(text.find("Library=kxStream.so"), std::string::npos) << text;
  EXPECT_EQ(text.find("Library=/"), std::string::npos) << text;
  auto entry = plat::ax::LookupClass(kClsidWavespool);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->library, dir / "programs/kxStream.so");

  // Moved with its library: found at the new place.
  std::filesystem::rename(dir / "programs", dir / "moved", ec);
  // The whole folder moves, and a lookup through the moved registry resolves the library beside
  // it.
  ASSERT_FALSE(ec) << ec;
  ::setenv("NEWSRIG_REGISTRY", (dir / "moved/controls.reg").c_str(), 1);
  entry = plat::ax::LookupClass(kClsidWavespool);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->library, dir / "moved/kxStream.so");

  // A library elsewhere keeps its absolute path.
  const std::string other = dir / "other/controls.reg";
  ::setenv("NEWSRIG_REGISTRY", other.c_str(), 1);
  ASSERT_TRUE(regsvr(dir / "moved/kxStream.so", other));
  // A registry in a different folder gets the library's absolute path.
  EXPECT_NE(ts::ReadFile(other).find("Library=" + dir / "moved/kxStream.so"), std::string::npos);
  entry = plat::ax::LookupClass(kClsidWavespool);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->library, dir / "moved/kxStream.so");

  // A relative entry written by hand is read from the registry's folder.
  ts::WriteFile(other, "[" + std::string(kClsidWavespool) + "]\r\nProgID=Wavespool.axWavespool\r\n"
                       "Library=../moved/./kxStream.so\r\n");
  // The hand-written ../moved/./ path is resolved against the registry's folder and normalised.
  entry = plat::ax::LookupClass("Wavespool.axWavespool");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->library, dir / "moved/kxStream.so");
  ::setenv("NEWSRIG_REGISTRY", saved.c_str(), 1);
}

// regsvr over a registry it cannot read (EIO for its first read, or for
// good), registering and unregistering: it says it could not read the
// registry and why, ends with an error, and leaves the file byte for byte.
// Once the registry reads again, registering keeps the other library's
// classes.
TEST(Registry, RegsvrLeavesARegistryItCouldNotReadAsItWas) {
  ts::ScratchDir dir("registry-unread");
  const std::string reg = dir / "controls.reg";
  // Two libraries are registered first; together their classes make six sections.
  ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", reg));
  ASSERT_TRUE(ts::RegisterLibrary("kxStream.so", reg));
  const std::string before = ts::ReadFile(reg);
  // Counts section headers: each [ that starts a line, plus one if the text itself starts with [.
  auto classes = [](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1)) ++n;
    return n + (text.rfind("[", 0) == 0);
  };
  ASSERT_EQ(classes(before), 6u) << before;
  struct Case {
    const char* what;
    bool unregister;
    const char* failingReads;  // "" for good
  } cases[] = {
      {"register, first read", false, "1"},
      {"register, for good", false, ""},
      {"unregister, first read", true, "1"},
      {"unregister, for good", true, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The fault shim, preloaded into regsvr, makes reads of this registry file fail with EIO.
    // NEWSRIG_FAULT_READ_TIMES limits the failure to the first read; without it, every read fails.
    std::map<std::string, std::string> env{
        {"NEWSRIG_REGISTRY", reg}, {"LD_PRELOAD", ts::FaultShim()}, {"NEWSRIG_FAULT_READ", reg}};
    if (*k.failingReads) env["NEWSRIG_FAULT_READ_TIMES"] = k.failingReads;
    std::vector<std::string> args;
    if (k.unregister) args.push_back("/u");
    args.push_back(ts::BinDir() + "/kxStream.so");
    ts::Child r(ts::BinDir() + "/regsvr", args, env);
    ASSERT_TRUE(r.Wait(60000));
    const std::string said = r.Output();
    EXPECT_EQ(r.process().exitStatus(), QProcess::NormalExit);
    // Expected: exit code 1, the reason with the file path, no success line, and the file
    // unchanged byte for byte.
    EXPECT_EQ(r.ExitCode(), 1) << said;
    EXPECT_NE(said.find("could not read the control registry " + reg + ": Input/output error"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("registered in"), std::string::npos) << said;
    EXPECT_EQ(ts::ReadFile(reg), before);
  }
  // With reads working again, registering kxStream keeps kxControls' classes, so there are still
  // six.
  ASSERT_TRUE(ts::RegisterLibrary("kxStream.so", reg));
  EXPECT_EQ(classes(ts::ReadFile(reg)), 6u) << ts::ReadFile(reg);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The scratch folder lives until RUN_ALL_TESTS returns, since gDir points at it.
  ts::ScratchDir dir("wavespool");
  gDir = &dir;
  ts::WriteFile(dir / "ramp.raw", wstest::Ramp(kRampSamples));
  const size_t n = 400'000;
  // Inputs for the level tests: silence, a ±16384 square wave, and patterns that reach -32768 and
  // 32767.
  ts::WriteFile(dir / "silence.raw", wstest::Repeat({0}, n));
  ts::WriteFile(dir / "square.raw", wstest::Repeat({16384, 16384, -16384, -16384}, n));
  ts::WriteFile(dir / "full.raw", wstest::Repeat({-32768, 32767, 0}, n));
  ts::WriteFile(dir / "positive.raw", wstest::Repeat({32767}, n));
  ts::WriteFile(dir / "last.raw", wstest::Repeat({static_cast<int16_t>(kLastPattern)}, n));
  // Each PCM reads its raw file, wsbroken has none, and the last argument makes the ramp the
  // default PCM.
  wstest::WriteAsoundrc(dir,
                        {{"wsramp", "Ramp input", RampFile()},
                         {"wssilence", "Silence", dir / "silence.raw"},
                         {"wssquare", "Square wave", dir / "square.raw"},
                         {"wsfull", "Full scale", dir / "full.raw"},
                         {"wspositive", "Positive full scale", dir / "positive.raw"},
                         {"wsbroken", "Broken input", ""},
                         {"wslast", "Last input", dir / "last.raw"}},
                        RampFile());
  ::setenv("NEWSRIG_REGISTRY", (dir / "controls.reg").c_str(), 1);
  // Plain files stand in for devices and are read faster than real time.
  plat::SetWaveInRealTimeBound(false);
  QApplication app(argc, argv);
  std::string err;
  // The library is registered into the scratch registry once, before any test creates the control
  // by class id; a failure ends the run with exit code 1.
  if (plat::ax::Failed(plat::ax::RegisterServerFile(ts::BinDir() + "/kxStream.so", false, &err))) {
    fprintf(stderr, "cannot register kxStream: %s\n", err.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
