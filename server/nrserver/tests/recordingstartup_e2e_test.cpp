// The real nrServer starting its recording over what an earlier run left:
// killed at each file call of the start-up's repair, with the cart store's
// part missing at the first start, and after the feed's range was moved.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "clock.h"
#include "lebytes.h"
#include "profile.h"
#include "rigcarts.h"
#include "rigreport.h"
#include "serverrig.h"
#include "wavein.h"

namespace {

std::string Key(const ts::ServerRig& rig, const std::string& key) {
  return plat::GetPrivateProfileString("AudioCapture", key, "<none>", rig.FeedIni(1));
}

int HistoryLines(const std::vector<ts::ReportLine>& lines, const std::string& text) {
  int n = 0;
  for (const ts::ReportLine& r : lines)
    if (r.name.rfind("lblEventhist", 0) == 0 && r["text"].find(text) != std::string::npos) ++n;
  return n;
}

bool StartedUp(ts::ServerRig& rig) {
  return ts::WaitFor(
      [&] { return ts::ReadFile(rig.dir / "report.txt").find("snapshot-end startup") != std::string::npos; }, 60000);
}

void Date(const std::string& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A mono 22050 Hz WAV of `seconds` of samples; its sizes as the recorder
// leaves them when they were never written (0), or right.
std::string Wave(double seconds, bool sized) {
  const uint32_t data = static_cast<uint32_t>(seconds * 44100);
  std::string b = "RIFF";
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto le16 = [&](uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
  };
  le32(sized ? 36 + data : 0);
  b += "WAVEfmt ";
  le32(16);
  le16(1);
  le16(1);
  le32(22050);
  le32(44100);
  le16(2);
  le16(16);
  b += "data";
  le32(sized ? data : 0);
  for (uint32_t i = 0; i < data; ++i) b += static_cast<char>((i * 7) % 251);
  return b;
}

CartInfo Titled(const std::string& text, float length) {
  CartInfo info;
  info.BackColor = static_cast<int32_t>(0x8000000F);
  info.ForeColor = static_cast<int32_t>(0x80000012);
  SetCartDescription(text, info);
  info.Length = info.PlayLength = info.EndPoint = info.CuePoint3 = length;
  return info;
}

CartInfo Empty() {
  CartInfo info = Titled("", -1);
  info.CuePoint3 = 0;
  return info;
}

// The carts of part 10 as the recorder left them, 9001 to 9020 the feed's.
class PartTen {
 public:
  explicit PartTen(const ts::ServerRig& rig) : rig_(rig) {
    for (int32_t cart = 9001; cart <= 9999; ++cart) records_[cart] = Empty();
  }
  // A finished recording; `sized` false: its sizes were never written.
  void Recorded(int32_t cart, double seconds, time_t when, bool sized = true) {
    records_[cart] = Titled("Recorded by Newsrig Server 01/01/2026 08:" + std::to_string(cart % 60 + 10),
                            static_cast<float>(seconds));
    files_[cart] = {Wave(seconds, sized), when};
  }
  // A recording left running by a kill.
  void Running(int32_t cart, double seconds, time_t when) {
    CartInfo info = Titled("Newsrig Server is recording into this cart", 0);
    info.BackColor = 255;
    info.ForeColor = 0xFFFFFF;
    info.CuePoint3 = info.EndPoint = 0;
    records_[cart] = info;
    files_[cart] = {Wave(seconds, false), when};
  }
  void Title(int32_t cart, const std::string& text) { records_[cart] = Titled(text, 0); }
  void Write() const {
    // Parts 1 to 8 whole already, so that the start writes only what its
    // recorder does.
    std::string empties;
    for (int i = 0; i < 1000; ++i) {
      const auto bytes = EncodeCartInfo(Empty());
      empties.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    for (int part = 1; part <= 8; ++part)
      ts::WriteFile(rig_.CartFolder(part) + "/Carts" + std::to_string(part) + ".lst", empties);
    std::string list;
    for (auto& [cart, info] : records_) {
      const auto bytes = EncodeCartInfo(info);
      list.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ts::WriteFile(rig_.CartFolder(10) + "/Carts10.lst", list);
    for (auto& [cart, file] : files_) {
      ts::WriteFile(WavPath(rig_, cart), file.first);
      Date(WavPath(rig_, cart), file.second);
    }
  }
  // The index cart 9000 is part 9's.
  static void Index(const ts::ServerRig& rig, const std::string& text) {
    std::string list;
    for (int32_t cart = 8001; cart <= 9000; ++cart) {
      const auto bytes = EncodeCartInfo(cart == 9000 ? Titled(text, 0) : Empty());
      list.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ts::WriteFile(rig.CartFolder(9) + "/Carts9.lst", list);
  }
  std::string Samples(int32_t cart) const { return files_.at(cart).first.substr(44); }

 private:
  const ts::ServerRig& rig_;
  std::map<int32_t, CartInfo> records_;
  std::map<int32_t, std::pair<std::string, time_t>> files_;
};

// The crash states: killed while recording 9005, and killed between the
// INI's write and the index cart's at 9005's end; 9004's sizes were never
// written, and a start-up's repair of it may be cut short, which dates its
// file now.
struct CrashState {
  const char* name;
  bool finished;  // 9005's end record written, the INI naming it
};

// The kill points: more than the start-up's counted file calls.
constexpr int kKillPoints = 34;

// A rig laid out in a crash state.
class CrashRig : public ::testing::Test {
 protected:
  void LayOut(const CrashState& state) {
    feed_ = &rig.AddFeed(22050, 1);
    feed_->audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=2\r\n";
    ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
    rig.WriteConfig();
    PartTen carts(rig);
    const time_t now = ::time(nullptr);
    const time_t lap = now - 86400 * 3;
    for (int32_t cart = 9009; cart <= 9020; ++cart) carts.Recorded(cart, 1, lap + cart - 9000);
    for (int32_t cart = 9001; cart <= 9003; ++cart) carts.Recorded(cart, 1, now - 10800 + 60 * (cart - 9000));
    carts.Recorded(9004, 2, now - 7200, false);
    running_ = now - 3600;
    if (state.finished) {
      carts.Recorded(9005, 3, running_, false);
    } else {
      carts.Running(9005, 3, running_);
    }
    carts.Write();
    samples_ = carts.Samples(9005);
    samples4_ = carts.Samples(9004);
    PartTen::Index(rig, "Last recorded cart was : 9004");
    ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "LastRecordedCartNumber",
                                                state.finished ? "9005" : "9004", rig.FeedIni(1)));
    ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "9005",
                                                rig.FeedIni(1)));
  }
  void TearDown() override {
    if (rig.server && rig.server->process().state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(rig.server->Pid()), SIGKILL);
      rig.server->Wait(10000);
    }
    if (feed_) feed_->input->Stop();
  }
  // The start-up killed at counted call `at` of the rig's files (none when
  // the start-up makes fewer); false when the server neither died nor
  // finished its start-up.
  bool KilledAt(int at, const std::string& trace = "") {
    rig.extraEnv["LD_PRELOAD"] = ts::FaultShim();
    rig.extraEnv["NEWSRIG_FAULT_CALL"] = "all";
    rig.extraEnv["NEWSRIG_FAULT_CALL_IN"] = std::string(rig.dir / "");
    rig.extraEnv["NEWSRIG_FAULT_CALL_AT"] = std::to_string(at);
    rig.extraEnv["NEWSRIG_FAULT_CALL_DO"] = "kill";
    if (!trace.empty()) rig.extraEnv["NEWSRIG_FAULT_CALL_TRACE"] = trace;
    feed_->input->Start({{600, false}});
    if (!rig.Start()) return false;
    bool died = false;
    const bool done = ts::WaitFor(
        [&] { return (died = rig.server->Wait(50)) || Key(rig, "CurrentlyRecordingCartNumber") == "0"; }, 60000);
    if (!died) {
      ::kill(static_cast<pid_t>(rig.server->Pid()), SIGKILL);
      rig.server->Wait(10000);
    }
    feed_->input->Stop();
    for (auto& [k, v] : std::map<std::string, std::string>(rig.extraEnv))
      if (k.rfind("NEWSRIG_FAULT", 0) == 0 || k == "LD_PRELOAD") rig.extraEnv.erase(k);
    return done;
  }

  ts::ServerRig rig{"rec-startkill"};
  ts::RigFeed* feed_ = nullptr;
  time_t running_ = 0;
  std::string samples_, samples4_;
};

// What a kill at one counted file call (0: none) leaves, then a clean start.
class KilledInTheRepair : public CrashRig, public ::testing::WithParamInterface<std::tuple<CrashState, int>> {
 protected:
  void SetUp() override { LayOut(std::get<0>(GetParam())); }
};

// The start-up of a crash state, its file calls traced.
class StartUpCalls : public CrashRig, public ::testing::WithParamInterface<CrashState> {
 protected:
  void SetUp() override { LayOut(GetParam()); }
};

TEST_P(KilledInTheRepair, ReachesTheEndStateOfACleanStart) {
  const int at = std::get<1>(GetParam());
  if (at > 0) {
    ASSERT_TRUE(KilledAt(at));
  }

  // A clean start; the feed records after a while (once per crash state:
  // the rest check what the start-up leaves).
  const bool record = at == 0;
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  if (record)
    feed_->input->Start({{1.0, false}, {3.0, true}, {600, false}});
  else
    feed_->input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();
  EXPECT_EQ(Key(rig, "CurrentlyRecordingCartNumber"), "0");
  if (record) {
    ASSERT_TRUE(feed_->status.Connect(rig.StatusPort(*feed_))) << rig.Messages();
    const int started = feed_->status.WaitFor("Started Recording", 60000);
    ASSERT_GE(started, 1) << rig.Messages();
    EXPECT_NE(feed_->status.Texts()[started - 1].find("ADK09006.WAV, handle = "), std::string::npos)
        << feed_->status.Texts()[started - 1];
    ASSERT_GE(feed_->status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started)), 0);
  }

  // 9004 and 9005 keep their samples, their sizes and records right; 9005
  // is the last one before the new recording, its start taken from its
  // audio, whatever point the earlier start-up was killed at.
  for (int32_t cart : {9004, 9005}) {
    SCOPED_TRACE(cart);
    const std::string b = ts::ReadFile(WavPath(rig, cart));
    const std::string& samples = cart == 9005 ? samples_ : samples4_;
    ASSERT_EQ(b.size(), 44 + samples.size());
    EXPECT_TRUE(b.compare(44, std::string::npos, samples) == 0);
    EXPECT_EQ(plat::GetLE32(reinterpret_cast<const unsigned char*>(b.data()) + 40), samples.size());
    EXPECT_EQ(plat::GetLE32(reinterpret_cast<const unsigned char*>(b.data()) + 4), samples.size() + 36);
    const CartInfo info = StoredCart(rig, cart);
    EXPECT_NEAR(info.Length, samples.size() / 44100.0, 0.001);
    EXPECT_EQ(info.PlayLength, info.Length);
  }
  if (!std::get<0>(GetParam()).finished) {
    tm t {};
    const time_t began = running_ - 3;
    localtime_r(&began, &t);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", &t);
    EXPECT_EQ(StoredTitle(rig, 9005), "Recorded by Newsrig Server " +
                                          plat::ShortDate(plat::DateSerial(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday)) +
                                          " " + hhmm);
  } else {
    EXPECT_EQ(StoredTitle(rig, 9005).rfind("Recorded by Newsrig Server 01/01/2026 08:", 0), 0u);
  }
  for (int32_t cart = 9001; cart <= 9003; ++cart) EXPECT_EQ(ts::ReadFile(WavPath(rig, cart)).size(), 44u + 44100);
  const int32_t last = record ? 9006 : 9005;
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : " + std::to_string(last));
  EXPECT_EQ(Key(rig, "LastRecordedCartNumber"), std::to_string(last));
  if (record) {
    // The new recording went after it, and 9007 to 9009 were cleared for it.
    EXPECT_EQ(StoredTitle(rig, 9006).rfind("Recorded by Newsrig Server ", 0), 0u);
    for (int32_t cart = 9007; cart <= 9009; ++cart) EXPECT_EQ(StoredCart(rig, cart).Length, -1) << cart;
  } else {
    for (int32_t cart = 9006; cart <= 9008; ++cart) EXPECT_EQ(StoredCart(rig, cart).Length, -1) << cart;
    EXPECT_EQ(ts::ReadFile(WavPath(rig, 9009)).size(), 44u + 44100);
  }
  for (int32_t cart = 9010; cart <= 9020; ++cart) EXPECT_EQ(ts::ReadFile(WavPath(rig, cart)).size(), 44u + 44100);
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(rig.Messages(), "");
}

// The start-up of each crash state, traced: it makes fewer counted calls
// than there are kill points.
TEST_P(StartUpCalls, AreFewerThanTheKillPoints) {
  const std::string trace = rig.dir / "calls.txt";
  ASSERT_TRUE(KilledAt(0, trace));
  const std::string calls = ts::ReadFile(trace);
  const long n = std::count(calls.begin(), calls.end(), '\n');
  EXPECT_GT(n, 3) << calls;
  EXPECT_LT(n, kKillPoints) << calls;
}

INSTANTIATE_TEST_SUITE_P(RecordingStartUpE2E, StartUpCalls,
                         ::testing::Values(CrashState{"Running", false}, CrashState{"Finished", true}),
                         [](const ::testing::TestParamInfo<CrashState>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(RecordingStartUpE2E, KilledInTheRepair,
                         ::testing::Combine(::testing::Values(CrashState{"Running", false},
                                                              CrashState{"Finished", true}),
                                            ::testing::Range(0, kKillPoints + 1)),
                         [](const ::testing::TestParamInfo<std::tuple<CrashState, int>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_at" +
                                  std::to_string(std::get<1>(i.param));
                         });

// Killed while recording 9005, then started with part 10's folder empty
// (a share not mounted, No to creating its list): the INI goes on naming 9005
// until a later start, with the share back, finishes it; the feed goes on
// after it.
TEST(RecordingStartUpE2E, APartMissingAtTheFirstStartKeepsTheInterruptedRecordingForALaterOne) {
  ts::ServerRig rig{"rec-partgone"};
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=2\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  rig.WriteConfig();
  PartTen carts(rig);
  const time_t now = ::time(nullptr);
  for (int32_t cart = 9001; cart <= 9004; ++cart) carts.Recorded(cart, 1, now - 7200 + cart - 9000);
  carts.Running(9005, 3, now - 3600);
  carts.Write();
  PartTen::Index(rig, "Last recorded cart was : 9004");
  ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "LastRecordedCartNumber", "9004", rig.FeedIni(1)));
  ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "9005", rig.FeedIni(1)));
  const std::string samples = carts.Samples(9005);

  // The share's mount point empty.
  const std::string part = rig.CartFolder(10), away = rig.dir / "p10-away";
  std::filesystem::rename(part, away);
  std::filesystem::create_directories(part);
  ts::WriteFile(rig.dir / "answers.txt", "No\n");
  rig.extraEnv["NEWSRIG_UNATTENDED_ANSWERS"] = rig.dir / "answers.txt";
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  feed.input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();
  EXPECT_NE(rig.Messages().find("Part 10 of the Cartboard has not been found."), std::string::npos)
      << rig.Messages();
  rig.Request("close frmNewsrigServer");
  ASSERT_TRUE(rig.server->Wait(20000));
  feed.input->Stop();
  EXPECT_EQ(Key(rig, "CurrentlyRecordingCartNumber"), "9005");
  EXPECT_EQ(Key(rig, "LastRecordedCartNumber"), "9004");
  EXPECT_TRUE(std::filesystem::is_empty(part));

  // The share back.
  std::filesystem::remove(part);
  std::filesystem::rename(away, part);
  rig.extraEnv.erase("NEWSRIG_UNATTENDED_ANSWERS");
  std::filesystem::remove(rig.dir / "report.txt");
  std::filesystem::remove(rig.dir / "report.txt.req");
  std::filesystem::remove(rig.dir / "messages.log");
  feed.input->Start({{1.0, false}, {3.0, true}, {600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();
  EXPECT_EQ(StoredTitle(rig, 9005).rfind("Recorded by Newsrig Server ", 0), 0u) << StoredTitle(rig, 9005);
  EXPECT_NEAR(StoredCart(rig, 9005).Length, 3.0, 0.001);
  const std::string b = ts::ReadFile(WavPath(rig, 9005));
  ASSERT_EQ(b.size(), 44 + samples.size());
  EXPECT_TRUE(b.compare(44, std::string::npos, samples) == 0);
  ASSERT_TRUE(feed.status.Connect(rig.StatusPort(feed))) << rig.Messages();
  const int started = feed.status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 1) << rig.Messages();
  EXPECT_NE(feed.status.Texts()[started - 1].find("ADK09006.WAV, handle = "), std::string::npos)
      << feed.status.Texts()[started - 1];
  ASSERT_GE(feed.status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started)), 0);
  EXPECT_EQ(Key(rig, "LastRecordedCartNumber"), "9006");
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9006");
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(rig.Messages(), "");
  feed.input->Stop();
}

// The feed's range moved to carts after, before or over the last recorded
// one, as the set-up dialog stores it, and a restart: the feed records from
// the new range's start, and the carts of the old range outside the new one
// stay as they were.
struct MovedRange {
  const char* name;
  int32_t start, end;
};

class RangeMoved : public ::testing::TestWithParam<MovedRange> {};

TEST_P(RangeMoved, RecordsFromItsStartAfterARestart) {
  const MovedRange& range = GetParam();
  ts::ServerRig rig{"rec-moved"};
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=2\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  rig.WriteConfig();
  PartTen carts(rig);
  const time_t now = ::time(nullptr);
  for (int32_t cart = 9001; cart <= 9005; ++cart) carts.Recorded(cart, 1, now - 7200 + cart - 9000);
  carts.Write();
  PartTen::Index(rig, "Last recorded cart was : 9005");
  ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "LastRecordedCartNumber", "9005", rig.FeedIni(1)));
  ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "0", rig.FeedIni(1)));
  ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "StartCartNumber", std::to_string(range.start),
                                              rig.FeedIni(1)));
  ASSERT_TRUE(
      plat::WritePrivateProfileString("AudioCapture", "EndCartNumber", std::to_string(range.end), rig.FeedIni(1)));
  std::map<int32_t, std::string> wav;
  std::map<int32_t, std::vector<uint8_t>> record;
  for (int32_t cart = 9001; cart <= 9005; ++cart) {
    wav[cart] = ts::ReadFile(WavPath(rig, cart));
    const auto bytes = EncodeCartInfo(StoredCart(rig, cart));
    record[cart] = {bytes.begin(), bytes.end()};
  }

  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  feed.input->Start({{1.0, false}, {3.0, true}, {600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();
  ASSERT_TRUE(feed.status.Connect(rig.StatusPort(feed))) << rig.Messages();
  const int started = feed.status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 1) << rig.Messages();
  char name[24];
  std::snprintf(name, sizeof name, "ADK%05d.WAV, handle = ", range.start);
  EXPECT_NE(feed.status.Texts()[started - 1].find(name), std::string::npos) << feed.status.Texts()[started - 1];
  ASSERT_GE(feed.status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started)), 0);
  EXPECT_EQ(Key(rig, "LastRecordedCartNumber"), std::to_string(range.start));
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : " + std::to_string(range.start));
  for (int32_t cart = 9001; cart <= 9005; ++cart)
    if (cart < range.start || cart > range.end) {
      const auto bytes = EncodeCartInfo(StoredCart(rig, cart));
      EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == record[cart]) << cart;
      EXPECT_TRUE(ts::ReadFile(WavPath(rig, cart)) == wav[cart]) << cart;
    }
  EXPECT_EQ(HistoryLines(RigSnapshot(rig, "after"), "the feed does not record"), 0);
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(rig.Messages(), "");
  feed.input->Stop();
}

INSTANTIATE_TEST_SUITE_P(RecordingStartUpE2E, RangeMoved,
                         ::testing::Values(MovedRange{"After", 9021, 9030}, MovedRange{"Before", 8001, 8010},
                                           MovedRange{"OverTheLastCartsEnd", 8991, 9003}),
                         [](const ::testing::TestParamInfo<MovedRange>& i) { return std::string(i.param.name); });

}  // namespace
