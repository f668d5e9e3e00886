// The real nrServer with recording keys it cannot trust: cart numbers out
// of range in the feed INI, and a feed INI that cannot be written because
// its file system is full.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "profile.h"
#include "rigcarts.h"
#include "rigreport.h"
#include "serverrig.h"
#include "smallfs.h"
#include "wavein.h"

namespace {

// History lines holding `text`.
int HistoryLines(const std::vector<ts::ReportLine>& lines, const std::string& text) {
  int n = 0;
  for (const ts::ReportLine& r : lines)
    if (r.name.rfind("lblEventhist", 0) == 0 && r["text"].find(text) != std::string::npos) ++n;
  return n;
}

std::string ControlText(const std::vector<ts::ReportLine>& lines, const std::string& name) {
  const ts::ReportLine* r = ReportControl(lines, name);
  return r ? (*r)["text"] : "";
}

bool StartedUp(ts::ServerRig& rig) {
  return ts::WaitFor(
      [&] { return ts::ReadFile(rig.dir / "report.txt").find("snapshot-end startup") != std::string::npos; }, 60000);
}

// Every cart key read from the feed INI is checked when the feed is set up:
// a wrong one is named once in the history and the feed records nothing,
// while the server goes on answering its status client and ends at once on
// SIGTERM. A last recorded cart of 0 means none yet: that feed records.
// One server per case, each case a test of its own.
struct WrongKeyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
  std::string named;  // in the history line
  bool records;
};

std::vector<WrongKeyCase> WrongKeyCases() {
  std::vector<WrongKeyCase> cases;
  for (const char* key : {"StartCartNumber", "EndCartNumber", "IndexCartNumber", "LastRecordedCartNumber"})
    for (const char* value : {"0", "-1", "10000", "2147483647"}) {
      bool none = std::string(key) == "LastRecordedCartNumber" && std::string(value) == "0";
      std::string name = std::string(key) + "_" + (value[0] == '-' ? std::string("minus") + (value + 1) : value);
      cases.push_back({name, {{key, value}}, std::string(key) + " " + value, none});
    }
  cases.push_back({"StartAboveEnd", {{"StartCartNumber", "9030"}, {"EndCartNumber", "9010"}},
                   "StartCartNumber 9030 is above EndCartNumber 9010", false});
  return cases;
}

class CartNumbersOutOfRange : public ::testing::TestWithParam<WrongKeyCase> {};

TEST_P(CartNumbersOutOfRange, StopOnlyTheRecording) {
  const WrongKeyCase& c = GetParam();
  SCOPED_TRACE(c.named);
  ts::ServerRig rig{"rec-keys"};
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  // Sound from the start: a recording would begin after one second.
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=30\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  rig.WriteConfig();
  for (const auto& [key, value] : c.keys)
    ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", key, value, rig.FeedIni(1)));
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  // Carts recorded earlier, which nothing may clear.
  FillPartTen(rig, 9001, 9005);
  feed.input->Start({{600, true}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();

  // The status client is answered at once.
  ASSERT_TRUE(feed.status.Connect(rig.StatusPort(feed), 2000));
  EXPECT_GE(feed.status.WaitFor("Log Name          : Recorder Feed 1", 2000), 0);

  if (c.records) {
    EXPECT_GE(feed.status.WaitFor("Started Recording", 30000), 0) << rig.Messages();
  } else {
    // Sound long past the start duration, and the record button pressed.
    int probe = 0;
    bool longSound = ts::WaitFor(
        [&] {
          auto lines = RigSnapshot(rig, "probe" + std::to_string(++probe));
          return std::atof(ControlText(lines, "pnlTimeIn").c_str()) >= 2.5;
        },
        60000);
    ASSERT_TRUE(longSound);
    rig.Request("recorder 1 record");
    rig.Request("recorder 1 state");
    ASSERT_TRUE(ts::WaitFor(
        [&] { return ts::ReadFile(rig.dir / "report.txt").find("recorder 1 recording=") != std::string::npos; }));
    EXPECT_NE(ts::ReadFile(rig.dir / "report.txt").find("recorder 1 recording=0 cart=0"), std::string::npos);
    auto lines = RigSnapshot(rig, "after");
    EXPECT_EQ(HistoryLines(lines, "the feed does not record"), 1);
    EXPECT_EQ(HistoryLines(lines, c.named), 1) << c.named;
    EXPECT_EQ(feed.status.WaitFor("Started Recording", 0), -1);
    for (int32_t cart = 9001; cart <= 9999; ++cart) {
      ASSERT_EQ(StoredCart(rig, cart).Length, 12.5f) << cart;
      ASSERT_EQ(std::filesystem::exists(WavPath(rig, cart)), cart <= 9005) << cart;
    }
  }
  // Answered all along, and ended within two seconds of the signal.
  ts::StatusClient again;
  feed.status.Close();
  ASSERT_TRUE(again.Connect(rig.StatusPort(feed), 2000));
  EXPECT_GE(again.WaitFor("Log Name          : Recorder Feed 1", 2000), 0);
  ::kill(static_cast<pid_t>(rig.server->Pid()), SIGTERM);
  EXPECT_TRUE(rig.server->Wait(2000)) << "no exit within 2 s of SIGTERM";
  rig.server->Wait(20000);
  EXPECT_EQ(rig.server->ExitCode(), 0);
  EXPECT_EQ(rig.Messages(), "");
  feed.input->Stop();
}

INSTANTIATE_TEST_SUITE_P(RecordingKeysE2E, CartNumbersOutOfRange, ::testing::ValuesIn(WrongKeyCases()),
                         [](const ::testing::TestParamInfo<WrongKeyCase>& i) { return i.param.name; });

// The feed's folder is on a full file system: the recordings go on into
// their carts, the history says once that the keys could not be written,
// and a restart after room was made goes on from the index cart's last
// recorded cart, clearing nothing recorded meanwhile.
TEST(RecordingKeysE2E, AFullFeedFolderLosesNoRecordingAcrossARestart) {
  ts::ServerRig rig{"rec-full"};
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=2\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  const std::string news = rig.dir / "news1";
  std::filesystem::create_directories(news);
  ts::SmallFileSystem small(news, "64k");
  rig.WriteConfig();
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  const std::string ini = rig.FeedIni(1);
  if (small.mounted) {
    std::ofstream fill(news + "/filler", std::ios::binary);
    std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
    }
  } else {
    // No mount here: every write into the feed's folder fails as on a full disk.
    rig.extraEnv["LD_PRELOAD"] = ts::FaultShim();
    rig.extraEnv["NEWSRIG_FAULT_WRITE"] = news + "/";
  }
  const std::string before = ts::ReadFile(ini);

  feed.input->Start({{1.0, false}, {3.0, true}, {4.0, false}, {3.0, true}, {600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(rig.StatusPort(feed))) << rig.Messages();
  int second = -1;
  for (int i = 0, from = 0; i < 2; ++i) {
    int started = feed.status.WaitFor("Started Recording", 60000, false, static_cast<size_t>(from));
    ASSERT_GE(started, 0) << rig.Messages();
    from = feed.status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started));
    ASSERT_GE(from, 0) << rig.Messages();
    second = from;
  }
  ASSERT_GE(second, 0);
  auto lines = RigSnapshot(rig, "full");
  EXPECT_EQ(HistoryLines(lines, "Feed 1 : Could not write the recording keys to " + ini + " : Disk full"), 1);
  EXPECT_EQ(ts::ReadFile(ini), before);
  std::map<int32_t, std::string> wav;
  for (int32_t cart : {9001, 9002}) {
    wav[cart] = ts::ReadFile(WavPath(rig, cart));
    EXPECT_GT(wav[cart].size(), 44u + 44100) << cart;
    EXPECT_EQ(StoredTitle(rig, cart).rfind("Recorded by Newsrig Server ", 0), 0u) << cart;
  }
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9002");
  ::kill(static_cast<pid_t>(rig.server->Pid()), SIGTERM);
  ASSERT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(ts::ReadFile(ini), before);
  feed.status.Close();

  // Room again, and a restart with sound a little later.
  if (small.mounted) {
    std::filesystem::remove(news + "/filler");
  } else {
    rig.extraEnv.erase("LD_PRELOAD");
    rig.extraEnv.erase("NEWSRIG_FAULT_WRITE");
  }
  std::filesystem::remove(rig.dir / "report.txt");
  feed.input->Start({{8.0, false}, {3.0, true}, {600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();
  for (int32_t cart : {9001, 9002}) {
    EXPECT_TRUE(ts::ReadFile(WavPath(rig, cart)) == wav[cart]) << cart;
    EXPECT_EQ(StoredTitle(rig, cart).rfind("Recorded by Newsrig Server ", 0), 0u) << cart;
  }
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "LastRecordedCartNumber", "", ini), "9002");

  // The next recording goes after them.
  ts::StatusClient status;
  ASSERT_TRUE(status.Connect(rig.StatusPort(feed))) << rig.Messages();
  int started = status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 0) << rig.Messages();
  ASSERT_GE(status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started)), 0);
  EXPECT_EQ(StoredTitle(rig, 9003).rfind("Recorded by Newsrig Server ", 0), 0u);
  for (int32_t cart : {9001, 9002}) EXPECT_TRUE(ts::ReadFile(WavPath(rig, cart)) == wav[cart]) << cart;
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "LastRecordedCartNumber", "", ini), "9003");
  EXPECT_EQ(HistoryLines(RigSnapshot(rig, "after"), "Could not write"), 0);
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(rig.Messages(), "");
}

// A small file system mounted over a folder while it lives.
struct SmallFileSystem {
  SmallFileSystem(std::string folder, const std::string& size) : path(std::move(folder)) {
    std::filesystem::create_directories(path);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  // Fills it up with one file.
  void Fill() {
    std::ofstream fill(path + "/filler", std::ios::binary);
    std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
    }
  }
  std::string path;
  bool mounted = false;
};

// The feed's folder fills while 9001 records, so the feed INI keeps naming
// 9001 as being recorded; 9002 is recorded after it (the index cart names
// it). A SIGTERM and a start, with room made again or not: both carts keep
// their records and audio, and the next recording goes into 9003.
class FullDuringARecording : public ::testing::TestWithParam<bool> {};

TEST_P(FullDuringARecording, KeepsBothRecordingsAcrossARestart) {
  const bool room = GetParam();
  ts::ServerRig rig{"rec-fills"};
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=2\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  SmallFileSystem news(rig.dir / "news1", "256k");
  if (!news.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  rig.WriteConfig();
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  const std::string ini = rig.FeedIni(1);

  feed.input->Start({{1.0, false}, {4.0, true}, {4.0, false}, {3.0, true}, {600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(rig.StatusPort(feed))) << rig.Messages();
  int started = feed.status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 0) << rig.Messages();
  ASSERT_EQ(plat::GetPrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "", ini), "9001");
  news.Fill();
  int stopped = feed.status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started));
  ASSERT_GE(stopped, 0) << rig.Messages();
  started = feed.status.WaitFor("Started Recording", 60000, false, static_cast<size_t>(stopped));
  ASSERT_GE(started, 0) << rig.Messages();
  ASSERT_GE(feed.status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started)), 0);
  EXPECT_EQ(HistoryLines(RigSnapshot(rig, "full"), "Feed 1 : Could not write the recording keys to " + ini), 1);
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "", ini), "9001");
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9002");
  ::kill(static_cast<pid_t>(rig.server->Pid()), SIGTERM);
  ASSERT_TRUE(rig.server->Wait(20000));
  feed.status.Close();
  std::map<int32_t, std::string> wav;
  std::map<int32_t, CartInfo> record;
  for (int32_t cart : {9001, 9002}) {
    wav[cart] = ts::ReadFile(WavPath(rig, cart));
    record[cart] = StoredCart(rig, cart);
    EXPECT_GT(wav[cart].size(), 44u + 44100) << cart;
    EXPECT_EQ(StoredTitle(rig, cart).rfind("Recorded by Newsrig Server ", 0), 0u) << cart;
  }

  if (room) std::filesystem::remove(news.path + "/filler");
  std::filesystem::remove(rig.dir / "report.txt");
  feed.input->Start({{8.0, false}, {3.0, true}, {600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();
  auto same = [&](int32_t cart) {
    EXPECT_TRUE(ts::ReadFile(WavPath(rig, cart)) == wav[cart]) << cart;
    EXPECT_EQ(EncodeCartInfo(StoredCart(rig, cart)), EncodeCartInfo(record[cart])) << cart;
  };
  for (int32_t cart : {9001, 9002}) same(cart);
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9002");
  if (room) {
    EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "LastRecordedCartNumber", "", ini), "9002");
    EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "", ini), "0");
  }

  // The next recording goes after them.
  ts::StatusClient status;
  ASSERT_TRUE(status.Connect(rig.StatusPort(feed))) << rig.Messages();
  started = status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 0) << rig.Messages();
  const std::vector<std::string> t = status.Texts();
  ASSERT_GE(started, 1);
  EXPECT_NE(t[started - 1].find("ADK09003.WAV, handle = "), std::string::npos) << t[started - 1];
  ASSERT_GE(status.WaitFor("Stopped Recording", 60000, false, static_cast<size_t>(started)), 0);
  EXPECT_EQ(StoredTitle(rig, 9003).rfind("Recorded by Newsrig Server ", 0), 0u);
  for (int32_t cart : {9001, 9002}) same(cart);
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9003");
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
}

INSTANTIATE_TEST_SUITE_P(RecordingKeysE2E, FullDuringARecording, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "RoomMadeAgain" : "StillFull");
                         });

// Killed while the start-up rewrites the feed INI: the rewrite's fresh file
// stays in the news folder; the next start removes it, and only it.
TEST(RecordingKeysE2E, AKilledIniRewriteLeavesNothingAfterTheNextStart) {
  ts::ServerRig rig{"rec-leftover"};
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  rig.WriteConfig();
  const std::string news = rig.dir / "news1";
  // Names that are not the rewrite's own.
  const std::vector<std::string> others = {"newsrig.ini.~wrAbC123", ".newsrig.ini.~wrAbC12", ".newsrig.ini.~wrAbC1234",
                                           ".newsrig.ini.~xyAbC123", ".~wrAbC123", ".newsrig.ini.~wrAb-123"};
  for (const std::string& name : others) ts::WriteFile(news + "/" + name, "keep");
  std::filesystem::create_directories(news + "/.folder.~wrAbCdEf");
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  rig.extraEnv["LD_PRELOAD"] = ts::FaultShim();
  rig.extraEnv["NEWSRIG_FAULT_CALL"] = "rename";
  rig.extraEnv["NEWSRIG_FAULT_CALL_IN"] = news + "/";
  rig.extraEnv["NEWSRIG_FAULT_CALL_AT"] = "1";
  rig.extraEnv["NEWSRIG_FAULT_CALL_DO"] = "kill";
  feed.input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.server->Wait(60000));
  EXPECT_NE(rig.server->process().exitStatus(), QProcess::NormalExit);
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (auto& e : std::filesystem::directory_iterator(news)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".newsrig.ini.~wr", 0) == 0 && std::find(others.begin(), others.end(), name) == others.end())
        found.push_back(name);
    }
    return found;
  };
  ASSERT_EQ(leftovers().size(), 1u) << "the kill left no fresh file";

  for (const char* key : {"LD_PRELOAD", "NEWSRIG_FAULT_CALL", "NEWSRIG_FAULT_CALL_IN", "NEWSRIG_FAULT_CALL_AT",
                          "NEWSRIG_FAULT_CALL_DO"})
    rig.extraEnv.erase(key);
  std::filesystem::remove(rig.dir / "report.txt");
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp(rig)) << rig.Messages();
  EXPECT_TRUE(leftovers().empty());
  for (const std::string& name : others) EXPECT_EQ(ts::ReadFile(news + "/" + name), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_directory(news + "/.folder.~wrAbCdEf"));
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", rig.FeedIni(1)), "Recorder Feed 1");
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(rig.Messages(), "");
}

}  // namespace
