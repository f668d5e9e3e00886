// The real nrServer with faults made to happen while it records: a header
// write failing, the sound device lost, a kill -9 and a restart, a stop
// signal, the feed window's close box.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Airdeck_Audio_Routines.h"
#include "profile.h"
#include "rigcarts.h"
#include "serverrig.h"
#include "wavein.h"

namespace {

using ts::LE32;

// Message boxes the server answered unattended.
int MessageCount(const std::string& log) {
  int n = 0;
  for (size_t p = log.find("=== "); p != std::string::npos; p = log.find("=== ", p + 1)) ++n;
  return n;
}

using ts::CpuSeconds;

class RecordingFaults : public ::testing::Test {
 protected:
  // One mono 22050 Hz feed that records at sound above 20 after 1 s and
  // stops after `endSeconds` of silence.
  ts::RigFeed& Feed(int endSeconds, const std::string& more = "") {
    ts::RigFeed& feed = rig.AddFeed(22050, 1);
    feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=" +
                        std::to_string(endSeconds) + "\r\n" + more;
    EXPECT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
    rig.WriteConfig();
    rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
    return feed;
  }
  bool StartedUp() {
    return ts::WaitFor(
        [&] { return ts::ReadFile(rig.dir / "report.txt").find("snapshot-end startup") != std::string::npos; },
        30000);
  }
  // The recording's samples are one unbroken stretch of the input.
  void ExpectWholeWav(const ts::RigFeed& feed, const std::string& wav) {
    std::string b = ts::ReadFile(wav);
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(b.substr(36, 4), "data");
    uint32_t dataSize = LE32(b, 40);
    EXPECT_EQ(b.size(), 44 + dataSize + (dataSize & 1));
    EXPECT_EQ(LE32(b, 4), b.size() - 8);
    std::string data = b.substr(44, dataSize);
    int64_t first = feed.input->Find(data, 120 * 22050);
    ASSERT_GE(first, 0) << "the recording is not a stretch of the input";
    EXPECT_TRUE(feed.input->Bytes(first, data.size() / 2) == data);
  }

  // The history lines of the running server, without their time stamps.
  std::vector<std::string> History(const std::string& why) {
    rig.Request("snapshot " + why);
    const std::string end = "snapshot-end " + why + "\n";
    const std::string report = rig.dir / "report.txt";
    if (!ts::WaitFor([&] { return ts::ReadFile(report).find(end) != std::string::npos; }, 60000)) return {};
    std::string r = ts::ReadFile(report);
    r = r.substr(r.find("snapshot " + why + "\n"));
    r = r.substr(0, r.find(end));
    static const std::regex stamp(R"(lblEventhist\((\d)\) .* text=\d\d/\d\d/\d{4} \d\d:\d\d:\d\d ([^\n]*))");
    std::vector<std::string> lines;
    for (std::sregex_iterator i(r.begin(), r.end(), stamp), e; i != e; ++i) lines.push_back((*i)[2]);
    return lines;
  }

  ts::ServerRig rig{"rec-faults"};
};

// A size field of the recording's WAV that cannot be written: the RIFF
// size at byte 4, the data size at byte 40.
class SizeWriteFails : public RecordingFaults, public ::testing::WithParamInterface<int> {};

// One header write fails in the middle of a recording: the samples still
// go to the end of the data, the failure is reported once, and the next
// block's update puts the header right.
TEST_P(SizeWriteFails, AFailedHeaderUpdateLeavesTheFileWhole) {
  const int offset = GetParam();
  ts::RigFeed& feed = Feed(2);
  // Two blocks of four seconds on disk, then the update fails.
  rig.extraEnv["LD_PRELOAD"] = ts::FaultShim();
  rig.extraEnv["NEWSRIG_FAULT_WRITE"] = "ADK09001.WAV";
  rig.extraEnv["NEWSRIG_FAULT_WRITE_OFFSET"] = std::to_string(offset);
  rig.extraEnv["NEWSRIG_FAULT_WRITE_AFTER"] = std::to_string(44 + 2 * 176400);
  rig.extraEnv["NEWSRIG_FAULT_WRITE_TIMES"] = "1";
  rig.extraEnv["NEWSRIG_FAULT_LOG"] = rig.dir / "faults.log";
  feed.input->Start({{1.0, false}, {16.0, true}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  int started = feed.status.WaitFor("Started Recording", 30000);
  ASSERT_GE(started, 0) << rig.Messages() << ::testing::PrintToString(feed.status.Texts());
  ASSERT_GE(feed.status.WaitFor("Stopped Recording", 60000, false, started), 0) << rig.Messages();

  std::string wav = WavPath(rig, 9001);
  // The one update really failed.
  std::string faults = ts::ReadFile(rig.dir / "faults.log");
  EXPECT_EQ(faults.find("fault write "), 0u) << faults;
  EXPECT_EQ(faults.find('\n'), faults.size() - 1) << faults;
  EXPECT_NE(faults.find("ADK09001.WAV\n"), std::string::npos) << faults;
  ExpectWholeWav(feed, wav);
  // The sound is in it up to its end. How much of its first second is in
  // it depends on where a block of the capture fell (the recording starts
  // after 1 s of sound), so only a lost block is looked for at the start.
  const std::string b = ts::ReadFile(wav);
  const std::string data = b.substr(44);
  const int64_t first = feed.input->Find(data, 120 * 22050);
  EXPECT_GE(first + static_cast<int64_t>(data.size() / 2), 17 * 22050) << "the end of the sound is missing";
  EXPECT_GE(b.size(), 44u + 14 * 44100);
  std::string log = rig.Messages();
  EXPECT_EQ(MessageCount(log), 1) << log;
  EXPECT_NE(log.find("the code was: 262"), std::string::npos) << log;
  CartInfo cart = StoredCart(rig, 9001);
  EXPECT_NEAR(cart.Length, (ts::ReadFile(wav).size() - 44) / 44100.0, 0.002);

  rig.Request("close frmNewsrigServer");
  ASSERT_TRUE(rig.server->Wait(20000));
  feed.status.Close();
  feed.input->Stop();
}

// A size field of the WAV that cannot be written from its first block on
// (a write at that offset fails, appends work): the failure is reported
// once, the record says what the file holds, and after a restart the file's
// sizes say so too.
TEST_P(SizeWriteFails, TheRecordAndTheFileSayWhatIsThere) {
  const int offset = GetParam();
  ts::RigFeed& feed = Feed(2);
  rig.extraEnv["LD_PRELOAD"] = ts::FaultShim();
  rig.extraEnv["NEWSRIG_FAULT_WRITE"] = "ADK09001.WAV";
  rig.extraEnv["NEWSRIG_FAULT_WRITE_OFFSET"] = std::to_string(offset);
  rig.extraEnv["NEWSRIG_FAULT_WRITE_AFTER"] = "1000";
  rig.extraEnv["NEWSRIG_FAULT_LOG"] = rig.dir / "faults.log";
  feed.input->Start({{1.0, false}, {5.0, true}, {600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  int started = feed.status.WaitFor("Started Recording", 30000);
  ASSERT_GE(started, 0) << rig.Messages();
  ASSERT_GE(feed.status.WaitFor("Stopped Recording", 60000, false, started), 0) << rig.Messages();
  const std::string wav = WavPath(rig, 9001);
  const std::string faults = ts::ReadFile(rig.dir / "faults.log");
  EXPECT_EQ(faults.rfind("fault write ", 0), 0u) << faults;
  std::string b = ts::ReadFile(wav);
  ASSERT_GT(b.size(), 44u + 2 * 44100);
  // The field as it was before the file grew.
  EXPECT_EQ(LE32(b, offset), offset == 40 ? 0u : 36u);
  const double held = (b.size() - 44) / 44100.0;
  EXPECT_NEAR(StoredCart(rig, 9001).Length, held, 0.002);
  // Its samples are one unbroken stretch of the input.
  const std::string data = b.substr(44);
  const int64_t first = feed.input->Find(data, 120 * 22050);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(feed.input->Bytes(first, data.size() / 2) == data);
  const std::string log = rig.Messages();
  EXPECT_EQ(MessageCount(log), 1) << log;
  EXPECT_NE(log.find("the code was: 262"), std::string::npos) << log;
  rig.Request("close frmNewsrigServer");
  ASSERT_TRUE(rig.server->Wait(20000));
  feed.status.Close();

  // Started again with the fault gone.
  for (const char* key :
       {"LD_PRELOAD", "NEWSRIG_FAULT_WRITE", "NEWSRIG_FAULT_WRITE_OFFSET", "NEWSRIG_FAULT_WRITE_AFTER"})
    rig.extraEnv.erase(key);
  std::filesystem::remove(rig.dir / "report.txt");
  feed.input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp()) << rig.Messages();
  const std::string before = b;
  b = ts::ReadFile(wav);
  EXPECT_EQ(b.size(), before.size());
  EXPECT_TRUE(b.substr(44) == data);
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(LE32(b, 40), b.size() - 44);
  EXPECT_EQ(LE32(b, 4), b.size() - 8);
  CartInfo cart = StoredCart(rig, 9001);
  EXPECT_EQ(ts::TrimRight(cart.Line1 + cart.Line2 + cart.Line3).rfind("Recorded by Newsrig Server ", 0), 0u);
  EXPECT_NEAR(cart.Length, LE32(b, 40) / 44100.0, 0.002);
  EXPECT_EQ(cart.PlayLength, cart.Length);
  EXPECT_EQ(MessageCount(rig.Messages()), 1) << rig.Messages();
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
}

INSTANTIATE_TEST_SUITE_P(RecordingFaults, SizeWriteFails, ::testing::Values(40, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 40 ? "DataSize" : "RiffSize");
                         });

// The sound device goes away during sound: the recording ends with its
// audio, one message, no new recording, the server idle; once the device
// is back capture starts again.
TEST_F(RecordingFaults, ALostSoundDeviceEndsTheRecordingAndComesBack) {
  ts::RigFeed& feed = Feed(30);
  std::string gone = rig.dir / "pcm-gone";
  rig.extraEnv["LD_PRELOAD"] = ts::FaultShim();
  rig.extraEnv["NEWSRIG_FAULT_PCM_GONE"] = gone;
  rig.extraEnv["NEWSRIG_FAULT_LOG"] = rig.dir / "faults.log";
  feed.input->Start({{1.0, false}, {300, true}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  int started = feed.status.WaitFor("Started Recording", 30000);
  ASSERT_GE(started, 0) << rig.Messages();
  std::string wav = WavPath(rig, 9001);
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() >= 44 + 176400; }, 30000));

  ts::WriteFile(gone, "");
  int closed = feed.status.WaitFor("Closed Audio File", 30000, false, started);
  ASSERT_GE(closed, 0) << rig.Messages();
  EXPECT_EQ(ts::ReadFile(rig.dir / "faults.log").rfind("fault pcm " + gone + "\n", 0), 0u);
  ExpectWholeWav(feed, wav);
  CartInfo cart = StoredCart(rig, 9001);
  EXPECT_EQ(ts::TrimRight(cart.Line1 + cart.Line2 + cart.Line3).rfind("Recorded by Newsrig Server ", 0), 0u);
  EXPECT_NEAR(cart.Length, (ts::ReadFile(wav).size() - 44) / 44100.0, 0.002);
  EXPECT_GT(cart.Length, 3.0f);

  // Idle while the device stays away: no spinning, no new recording.
  double cpu0 = CpuSeconds(rig.server->Pid());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(feed.status.WaitFor("Opened Audio File ", 8000, true, closed), -1);
  double cpu = CpuSeconds(rig.server->Pid()) - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(cpu / wall, 0.05) << cpu << " s of CPU in " << wall << " s";
  std::string log = rig.Messages();
  EXPECT_EQ(MessageCount(log), 1) << log;
  EXPECT_NE(log.find("The sound input device could not be found or opened."), std::string::npos) << log;

  // Back: capture starts again by itself, and sound records again.
  std::filesystem::remove(gone);
  EXPECT_GE(feed.status.WaitFor("Started Recording", 60000, false, closed), 0) << rig.Messages();
  EXPECT_EQ(MessageCount(rig.Messages()), 1) << rig.Messages();
}

// The writer of the FIFO device goes away while a recording runs: the
// device then gives stale data as fast as it is read. The recording ends
// with no more audio than the writer gave (and the bound's slack), the
// history says why, the server stays idle, and once a writer gives samples
// at the rate again the feed records again.
TEST_F(RecordingFaults, ADeviceFloodingAfterItsWriterLeftIsTreatedAsFailing) {
  ts::RigFeed& feed = Feed(30, "MaxCutLength=30\r\n");
  feed.input->Start({{1.0, false}, {300, true}}, 100);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  int started = feed.status.WaitFor("Started Recording", 30000);
  ASSERT_GE(started, 0) << rig.Messages();
  const std::string wav = WavPath(rig, 9001);
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() >= 44 + 176400; }, 30000));

  feed.input->Stop();
  const uint64_t written = feed.input->FramesWritten();
  int closed = feed.status.WaitFor("Closed Audio File", 30000, false, started);
  ASSERT_GE(closed, 0) << rig.Messages();
  const std::string b = ts::ReadFile(wav);
  ASSERT_GT(b.size(), 44u);
  const std::string data = b.substr(44);
  // No more than the writer gave, with the bound's second and buffer.
  EXPECT_LE(data.size() / 44100.0, written / 22050.0 + 1.5 + 0.1) << written;
  const int64_t first = feed.input->Find(data, 120 * 22050);
  ASSERT_GE(first, 0) << "the recording does not start with the input";
  CartInfo cart = StoredCart(rig, 9001);
  EXPECT_EQ(ts::TrimRight(cart.Line1 + cart.Line2 + cart.Line3).rfind("Recorded by Newsrig Server ", 0), 0u);
  EXPECT_NEAR(cart.Length, (b.size() - 44) / 44100.0, 0.002);
  EXPECT_LE(cart.Length, 30.0f);
  const std::vector<std::string> history = History("flooded");
  auto said = [&](const std::string& text) {
    return std::find(history.begin(), history.end(), text) != history.end();
  };
  EXPECT_TRUE(said("Feed 1 : The sound card failed : the recording into cart 9001 ended"))
      << ::testing::PrintToString(history);
  EXPECT_TRUE(said("Feed 1 : Sound card " + std::to_string(feed.soundCard) +
                   " failed : capture starts again once it delivers at its rate"))
      << ::testing::PrintToString(history);
  char text[128];
  plat::waveInGetErrorText(plat::WAVERR_TOOFAST, text, sizeof text);
  EXPECT_NE(rig.Messages().find(text), std::string::npos) << rig.Messages();

  // Idle while no writer comes: no spinning, no recording, the WAV stays.
  double cpu0 = CpuSeconds(rig.server->Pid());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(feed.status.WaitFor("Opened Audio File ", 8000, true, closed), -1);
  double cpu = CpuSeconds(rig.server->Pid()) - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(cpu / wall, 0.05) << cpu << " s of CPU in " << wall << " s";
  EXPECT_EQ(ts::ReadFile(wav).size(), b.size());

  // A writer at the rate again: capture comes back and sound records again.
  feed.input->Start({{1.0, false}, {300, true}}, 100);
  int again = feed.status.WaitFor("Started Recording", 60000, false, closed);
  ASSERT_GE(again, 0) << rig.Messages();
  const std::string wav2 = WavPath(rig, 9002);
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav2).size() >= 44 + 176400; }, 30000));
  EXPECT_GE(feed.input->Find(ts::ReadFile(wav2).substr(44), 120 * 22050), 0);
  const std::vector<std::string> later = History("again");
  EXPECT_NE(std::find(later.begin(), later.end(),
                      "Feed 1 : Sound card " + std::to_string(feed.soundCard) + " works again"),
            later.end())
      << ::testing::PrintToString(later);
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  feed.status.Close();
  feed.input->Stop();
}

// Killed while recording, then started again: the cart keeps its WAV and
// gets its final record; the carts ahead are cleared after it.
TEST_F(RecordingFaults, ARestartAfterACrashFinishesTheInterruptedCart) {
  ts::RigFeed& feed = Feed(30);
  feed.input->Start({{1.0, false}, {120, true}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  ASSERT_GE(feed.status.WaitFor("Started Recording", 30000), 0) << rig.Messages();
  std::string wav = WavPath(rig, 9001);
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() >= 44 + 2 * 176400; }, 30000));
  ::kill(static_cast<pid_t>(rig.server->Pid()), SIGKILL);
  ASSERT_TRUE(rig.server->Wait(10000));
  std::string before = ts::ReadFile(wav);
  ASSERT_EQ(plat::GetPrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "", rig.FeedIni(1)),
            "9001");
  CartInfo during = StoredCart(rig, 9001);
  EXPECT_EQ(ts::TrimRight(during.Line1 + during.Line2 + during.Line3), "Newsrig Server is recording into this cart");

  feed.status.Close();
  feed.input->Start({{600, false}});
  std::filesystem::remove(rig.dir / "report.txt");
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp()) << rig.Messages();

  EXPECT_TRUE(ts::ReadFile(wav) == before);
  CartInfo cart = StoredCart(rig, 9001);
  EXPECT_EQ(ts::TrimRight(cart.Line1 + cart.Line2 + cart.Line3).rfind("Recorded by Newsrig Server ", 0), 0u)
      << cart.Line1 + cart.Line2 + cart.Line3;
  EXPECT_NEAR(cart.Length, (before.size() - 44) / 44100.0, 0.002);
  EXPECT_EQ(cart.PlayLength, cart.Length);
  CartInfo index = StoredCart(rig, 9000);
  EXPECT_EQ(ts::TrimRight(index.Line1 + index.Line2 + index.Line3), "Last recorded cart was : 9001");
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "LastRecordedCartNumber", "", rig.FeedIni(1)), "9001");
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "", rig.FeedIni(1)),
            "0");
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
  EXPECT_EQ(rig.Messages(), "");
}

// A stop signal runs the shutdown of "E&xit": the recording is finished
// and the program ends with 0.
TEST_F(RecordingFaults, StopSignalsFinishTheRecordingAndExitZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    rig.feeds.clear();
    rig.server.reset();
    ts::RigFeed& feed = Feed(30);
    int32_t cart = 9001;
    std::string wav = WavPath(rig, cart);
    std::filesystem::remove(wav);
    feed.input->Start({{1.0, false}, {120, true}});
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
    int started = feed.status.WaitFor("Started Recording", 30000);
    ASSERT_GE(started, 0) << rig.Messages();
    ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() > 44; }, 30000));
    ::kill(static_cast<pid_t>(rig.server->Pid()), sig);
    ASSERT_TRUE(rig.server->Wait(20000));
    EXPECT_EQ(rig.server->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(rig.server->ExitCode(), 0);
    EXPECT_GE(feed.status.WaitFor("Closed Audio File", 5000, false, started), 0);
    ExpectWholeWav(feed, wav);
    CartInfo stored = StoredCart(rig, cart);
    EXPECT_EQ(ts::TrimRight(stored.Line1 + stored.Line2 + stored.Line3).rfind("Recorded by Newsrig Server ", 0), 0u);
    EXPECT_NEAR(stored.Length, (ts::ReadFile(wav).size() - 44) / 44100.0, 0.002);
    EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "", rig.FeedIni(1)),
              "0");
    EXPECT_EQ(rig.Messages(), "");
    feed.status.Close();
    feed.input->Stop();
    // The next round starts from an empty range again.
    ts::WriteFile(rig.CartFolder(10) + "/Carts10.lst", "");
  }
}

// The feed window's close box is refused: the window stays and its status
// port goes on answering.
TEST_F(RecordingFaults, TheFeedWindowCloseBoxIsRefused) {
  ts::RigFeed& feed = Feed(30);
  feed.input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(StartedUp()) << rig.Messages();
  rig.Request("close frmWireFeed");
  rig.Request("snapshot after-close");
  ASSERT_TRUE(ts::WaitFor(
      [&] { return ts::ReadFile(rig.dir / "report.txt").find("snapshot-end after-close") != std::string::npos; },
      20000));
  std::string report = ts::ReadFile(rig.dir / "report.txt");
  EXPECT_EQ(report.find("unload frmWireFeed"), std::string::npos);
  size_t snap = report.find("snapshot after-close");
  ASSERT_NE(snap, std::string::npos);
  EXPECT_NE(report.find("form frmWireFeed", snap), std::string::npos);
  ts::StatusClient client;
  ASSERT_TRUE(client.Connect(6960 + feed.soundCard));
  EXPECT_GE(client.WaitFor("Log Name          : Recorder Feed 1", 10000), 0);
  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(20000));
}

}  // namespace
