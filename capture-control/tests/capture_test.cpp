// The capture control on the real ALSA path: PCMs of type file reading raw
// files, hosted by class id.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>

#include "alsa_fixture.h"
#include "axWavespool.h"
#include "axhost.h"
#include "msgbox.h"
#include "wavein.h"

using namespace wavespool;
using plat::ax::HostedControl;
using plat::ax::Variant;

namespace {

ts::ScratchDir* gDir = nullptr;
constexpr size_t kRampSamples = 2'000'000;

std::string RampFile() { return *gDir / "ramp.raw"; }

// Index + 1 of the named PCM among the capture devices (a WaveDeviceNumber).
int32_t DeviceNumber(const std::string& name) {
  uint32_t n = plat::waveInGetNumDevs();
  for (uint32_t i = 0; i < n; ++i)
    if (plat::WaveInDeviceName(i) == name) return static_cast<int32_t>(i + 1);
  return -1;
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    c = HostedControl::Create(kClsidWavespool, nullptr, true, &err);
    ASSERT_TRUE(c) << err;
    c->InitNew();
    c->onEvent = [this](plat::ax::DispId id, std::vector<Variant>& a) {
      ASSERT_EQ(id, DISPID_WaveInBufferReceived);
      ASSERT_EQ(a.size(), 2u);
      EXPECT_EQ(a[0].type(), Variant::Type::LongPtr);
      const char* p = reinterpret_cast<const char*>(a[0].ToPtr());
      int32_t n = a[1].ToLong();
      blocks.emplace_back(p ? std::string(p, n) : std::string());
      if (onBlock) onBlock(p, n);
    };
    c->onPropertyChanged = [this](const std::string& name) { changed.push_back(name); };
  }
  void TearDown() override { c.reset(); }

  void Configure(int32_t channels, int32_t rate, int32_t device) {
    c->Put(DISPID_NumberChannels, channels);
    c->Put(DISPID_SampleRate, rate);
    c->Put(DISPID_WaveDeviceNumber, device);
    ASSERT_EQ(c->Get(DISPID_WaveDeviceNumber).ToLong(), device);
  }
  int32_t Start() { return c->Call(DISPID_StartWavespool).ToLong(); }
  int32_t Stop() { return c->Call(DISPID_StopWavespool).ToLong(); }
  int32_t Status() { return c->Get(DISPID_Status).ToLong(); }
  std::string Joined() const {
    std::string s;
    for (auto& b : blocks) s += b;
    return s;
  }

  plat::ScopedRecordingUi ui;
  std::unique_ptr<HostedControl> c;
  std::vector<std::string> blocks;
  std::vector<std::string> changed;
  std::function<void(const char*, int32_t)> onBlock;
};

TEST_F(Capture, MonoBlocksAreFortyBuffersOfTheRampInOrder) {
  Configure(1, 22050, DeviceNumber("wsramp"));
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Status(), statusRunning);
  ASSERT_TRUE(ts::WaitFor([&] { return blocks.size() >= 4; }));
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Status(), statusTerminated);
  for (auto& b : blocks) EXPECT_EQ(b.size(), 40u * 4410u);
  std::string all = Joined();
  EXPECT_TRUE(all == ts::ReadFile(RampFile()).substr(0, all.size()));
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ts::ScratchDir dir("wavespool");
  gDir = &dir;
  ts::WriteFile(dir / "ramp.raw", wstest::Ramp(kRampSamples));
  wstest::WriteAsoundrc(dir, {{"wsramp", "Ramp input", RampFile()}}, RampFile());
  ::setenv("NEWSRIG_REGISTRY", (dir / "controls.reg").c_str(), 1);
  QApplication app(argc, argv);
  std::string err;
  if (plat::ax::Failed(plat::ax::RegisterServerFile(ts::BinDir() + "/kxStream.so", false, &err))) {
    fprintf(stderr, "cannot register kxStream: %s\n", err.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
