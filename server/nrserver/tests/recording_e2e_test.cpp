// The real nrServer records sound from a FIFO-fed ALSA PCM into a cart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "Airdeck_Audio_Routines.h"
#include "clock.h"
#include "profile.h"
#include "rigcarts.h"
#include "serverrig.h"
#include "wavein.h"
#include "wavheader.h"

namespace {

using ts::LE32;

class RecordingEndToEnd : public ::testing::Test {
 protected:
  // The feed window's recorder state, as the server reports it on request.
  std::string RecorderState(int feed) {
    std::string prefix = "recorder " + std::to_string(feed) + " ";
    auto count = [&] {
      int c = 0;
      std::string last;
      std::istringstream in(ts::ReadFile(rig.extraEnv["NEWSRIG_TEST_REPORT"]));
      for (std::string l; std::getline(in, l);)
        if (l.rfind(prefix, 0) == 0) ++c, last = l.substr(prefix.size());
      return std::make_pair(c, last);
    };
    int before = count().first;
    rig.Request(prefix + "state");
    std::string state;
    ts::WaitFor([&] {
      auto [c, last] = count();
      state = last;
      return c > before;
    }, 30000);
    return state;
  }

  ts::ServerRig rig{"rec-e2e"};
};

// Sound past the start duration starts a recording into the first cart of
// the range; silence past the end duration ends it. The cart's WAV holds the
// exact header and the very samples sent, from before the start on.
TEST_F(RecordingEndToEnd, SoundStartsAndSilenceEndsARecording) {
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=2\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  ASSERT_GT(feed.soundCard, 0) << "the FIFO PCM is not a wave-input device";
  rig.WriteConfig();
  // The record buffer's blocks are four seconds of the stream each. The
  // sound begins half a second into the second block and the recording
  // starts a second or two later, so that block, written first, holds
  // silence from before the sound; a machine that is slow to start the
  // recording still has seconds to spare before the block ends, and the
  // status client seconds to connect before the recording starts.
  const double silenceBefore = 4.5, sound = 4.0;
  feed.input->Start({{silenceBefore, false}, {sound, true}});
  int32_t today = plat::DateSerialToday();
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();

  int started = feed.status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 0) << rig.Messages();
  int stopped = feed.status.WaitFor("Stopped Recording", 60000);
  ASSERT_GE(stopped, 0) << rig.Messages();
  std::vector<std::string> t = feed.status.Texts();
  std::string wav = WavPath(rig, 9001);
  ASSERT_GE(started, 1);
  EXPECT_EQ(t[started - 1].rfind("Opened Audio File ", 0), 0u);
  EXPECT_NE(t[started - 1].find("ADK09001.WAV, handle = "), std::string::npos) << t[started - 1];
  EXPECT_EQ(t[stopped - 1], "Closed Audio File");
  for (const std::string& l : feed.status.Lines()) EXPECT_EQ(l.substr(0, 10), plat::ShortDate(today)) << l;

  std::string b = ts::ReadFile(wav);
  ASSERT_GT(b.size(), 44u);
  // Mono 22050 Hz, 16 bits; the data runs to the end of the file.
  ts::ExpectWavHeader(b, {1, 22050, 44100, 2, 16}, static_cast<uint32_t>(b.size() - 44));

  // The samples are one stretch of what was sent: it begins before the
  // sound (the record buffer's pre-roll) and holds all of the sound.
  std::string data = b.substr(44);
  int64_t first = feed.input->Find(data, 30 * 22050);
  ASSERT_GE(first, 0) << "the recording is not a stretch of the input";
  uint64_t frames = data.size() / 2;
  EXPECT_TRUE(feed.input->Bytes(first, frames) == data);
  EXPECT_LE(first, static_cast<int64_t>(silenceBefore * 22050));
  EXPECT_GE(first + static_cast<int64_t>(frames), static_cast<int64_t>((silenceBefore + sound) * 22050));

  CartInfo cart = StoredCart(rig, 9001);
  std::string title = ts::TrimRight(cart.Line1 + cart.Line2 + cart.Line3);
  EXPECT_EQ(title.rfind("Recorded by Newsrig Server " + plat::ShortDate(today) + " ", 0), 0u) << title;
  ASSERT_EQ(title.size(), 27u + 10 + 1 + 5) << title;
  // The time is the recording's start (to the minute, its seconds rounded).
  const std::string& startLine = feed.status.Lines()[started];
  int stampSeconds = std::stoi(startLine.substr(11, 2)) * 3600 + std::stoi(startLine.substr(14, 2)) * 60 +
                     std::stoi(startLine.substr(17, 2));
  int titleSeconds = std::stoi(title.substr(38, 2)) * 3600 + std::stoi(title.substr(41, 2)) * 60;
  EXPECT_LE(std::abs(titleSeconds - stampSeconds), 61) << title << " / " << startLine;
  float seconds = static_cast<float>(frames) / 22050.0f;
  EXPECT_NEAR(cart.Length, seconds, 0.002);
  EXPECT_EQ(cart.PlayLength, cart.Length);
  EXPECT_EQ(cart.CuePoint3, cart.Length);
  EXPECT_EQ(cart.EndPoint, cart.Length);
  EXPECT_EQ(cart.StartPoint, 0);

  CartInfo index = StoredCart(rig, 9000);
  EXPECT_EQ(ts::TrimRight(index.Line1 + index.Line2 + index.Line3), "Last recorded cart was : 9001");
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "LastRecordedCartNumber", "", rig.FeedIni(1)), "9001");
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", "", rig.FeedIni(1)),
            "0");
  EXPECT_EQ(rig.Messages(), "");
}

// Killed while recording: the WAV on disk is whole up to its last block.
TEST_F(RecordingEndToEnd, AKilledServerLeavesAPlayableRecording) {
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=30\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  ASSERT_GT(feed.soundCard, 0);
  rig.WriteConfig();
  feed.input->Start({{1.0, false}, {120, true}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  ASSERT_GE(feed.status.WaitFor("Started Recording", 60000), 0) << rig.Messages();
  std::string wav = WavPath(rig, 9001);
  // Two blocks of the record buffer (four seconds each) are on disk.
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() >= 44 + 2 * 4 * 44100; }, 60000));
  rig.server->Kill();

  std::string b = ts::ReadFile(wav);
  ASSERT_GT(b.size(), 44u);
  EXPECT_EQ(LE32(b, 40), b.size() - 44);
  EXPECT_EQ(LE32(b, 4), b.size() - 8);
  ts::Child soxi("/usr/bin/soxi", {"-s", wav});
  ASSERT_TRUE(soxi.Wait());
  EXPECT_EQ(soxi.ExitCode(), 0);
  EXPECT_EQ(std::stoll(soxi.Output()), static_cast<long long>((b.size() - 44) / 2));
  ts::Child sox("/usr/bin/sox", {wav, "-n", "stat"});
  ASSERT_TRUE(sox.Wait());
  EXPECT_EQ(sox.ExitCode(), 0) << sox.Output();
}

// Shutting the server down finishes a running recording: the WAV, the
// cart's record, the index cart and the feed INI are as after silence, and
// no "Stopped Recording" is sent.
TEST_F(RecordingEndToEnd, ShutdownFinishesARunningRecording) {
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=30\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  ASSERT_GT(feed.soundCard, 0);
  rig.WriteConfig();
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  feed.input->Start({{1.0, false}, {120, true}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  int started = feed.status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 0) << rig.Messages();
  std::string wav = WavPath(rig, 9001);
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() > 44; }, 60000));
  rig.Request("close frmNewsrigServer");
  ASSERT_TRUE(rig.server->Wait(60000));
  EXPECT_GE(feed.status.WaitFor("Closed Audio File", 30000, false, started), 0);
  EXPECT_EQ(feed.status.WaitFor("Stopped Recording", 0), -1);

  std::string b = ts::ReadFile(wav);
  ASSERT_GT(b.size(), 44u);
  uint32_t dataSize = LE32(b, 40);
  EXPECT_EQ(b.size(), 44 + dataSize + (dataSize & 1));
  EXPECT_EQ(LE32(b, 4), b.size() - 8);
  std::string data = b.substr(44, dataSize);
  int64_t first = feed.input->Find(data, 60 * 22050);
  ASSERT_GE(first, 0);
  EXPECT_TRUE(feed.input->Bytes(first, data.size() / 2) == data);
  CartInfo cart = StoredCart(rig, 9001);
  EXPECT_EQ(ts::TrimRight(cart.Line1 + cart.Line2 + cart.Line3).rfind("Recorded by Newsrig Server ", 0), 0u);
  EXPECT_NEAR(cart.Length, dataSize / 44100.0, 0.002);
  CartInfo index = StoredCart(rig, 9000);
  EXPECT_EQ(ts::TrimRight(index.Line1 + index.Line2 + index.Line3), "Last recorded cart was : 9001");
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "LastRecordedCartNumber", "", rig.FeedIni(1)), "9001");
  EXPECT_EQ(rig.Messages(), "");
}

// The record button starts a recording into the next cart and the eject
// button ends it at once, without "Stopped Recording"; the panel and the
// buttons follow.
TEST_F(RecordingEndToEnd, RecordAndEjectButtons) {
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.audioCapture = "AudioActivationLevel=20\r\nLastRecordedCartNumber=9004\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  ASSERT_GT(feed.soundCard, 0);
  rig.WriteConfig();
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  feed.input->Start({{600, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(feed.status.Connect(6960 + feed.soundCard)) << rig.Messages();
  ASSERT_GE(feed.status.WaitFor("Status Information:", 60000), 0);
  EXPECT_EQ(RecorderState(1), "recording=0 cart=0 record=1 eject=0 back=face cartno=0");

  rig.Request("recorder 1 eject");  // nothing to end
  rig.Request("recorder 1 record");
  int started = feed.status.WaitFor("Started Recording", 60000);
  ASSERT_GE(started, 1) << rig.Messages();
  EXPECT_EQ(feed.status.Texts()[started - 1].rfind("Opened Audio File ", 0), 0u);
  EXPECT_NE(feed.status.Texts()[started - 1].find("ADK09005.WAV"), std::string::npos);
  EXPECT_EQ(RecorderState(1), "recording=1 cart=9005 record=0 eject=1 back=red cartno=9005");
  CartInfo during = StoredCart(rig, 9005);
  EXPECT_EQ(ts::TrimRight(during.Line1 + during.Line2 + during.Line3), "Newsrig Server is recording into this cart");
  EXPECT_EQ(during.BackColor, 255);
  EXPECT_EQ(during.ForeColor, 0xFFFFFF);

  std::string wav = WavPath(rig, 9005);
  ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(wav).size() > 44; }, 60000));
  rig.Request("recorder 1 eject");
  int closed = feed.status.WaitFor("Closed Audio File", 30000, false, started);
  ASSERT_GT(closed, started);
  EXPECT_EQ(RecorderState(1), "recording=0 cart=0 record=1 eject=0 back=face cartno=");
  EXPECT_EQ(feed.status.WaitFor("Stopped Recording", 500), -1);
  EXPECT_EQ(static_cast<int>(feed.status.Texts().size()), closed + 1);

  CartInfo cart = StoredCart(rig, 9005);
  EXPECT_EQ(ts::TrimRight(cart.Line1 + cart.Line2 + cart.Line3).rfind("Recorded by Newsrig Server ", 0), 0u);
  EXPECT_NEAR(cart.Length, (ts::ReadFile(wav).size() - 44) / 44100.0, 0.002);
  EXPECT_EQ(plat::GetPrivateProfileString("AudioCapture", "LastRecordedCartNumber", "", rig.FeedIni(1)), "9005");
  EXPECT_EQ(rig.Messages(), "");
}

}  // namespace
