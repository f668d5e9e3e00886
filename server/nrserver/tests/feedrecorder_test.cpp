// The feed window's recorder on a real cart store, feed INI and WAV files,
// with the test clock and a stand-in for the window's controls.
#include <sys/mount.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "AudioRoutines.h"
#include "FeedRecorder.h"
#include "FeedSettings.h"
#include "GeneralConstants.h"
#include "cartstore_fixture.h"
#include "clock.h"
#include "errors.h"
#include "profile.h"
#include "smallfs.h"

using namespace cartstore_test;

namespace {

using ts::LE32;

// The feed window as the recorder sees it: a capture control whose record
// buffer the test fills, the status client and the panels.
class FakeWindow : public RecorderWindow {
 public:
  int16_t feed = 1;
  bool Recording = false;
  int32_t CurrentCart = 0;
  int32_t volume = 0;
  std::string pending;  // bytes collected by the control since its last event
  std::vector<std::string> status;
  std::vector<std::string> history;
  std::string cartNo;
  bool recordingLook = false;
  int returnBuffers = 0, redraws = 0;
  bool lost = false;  // the capture control in its error state
  FeedRecorder* recorder = nullptr;

  int16_t FeedNumber() override { return feed; }
  int32_t WaveChannels() override { return 1; }
  int32_t WaveSampleRate() override { return 22050; }
  int32_t WaveVolume() override { return volume; }
  bool WaveLost() override { return lost; }
  void WaveReturnBuffers() override {
    ++returnBuffers;
    std::string block;
    block.swap(pending);
    recorder->WaveInBufferReceived(block.data(), static_cast<int32_t>(block.size()));
  }
  void SendStatus(const std::string& text) override { status.push_back(text); }
  void ShowCartNumber(const std::string& text) override { cartNo = text; }
  void ShowRecording(bool recording) override { recordingLook = recording; }
  void ShowLevel(double, const std::string&, const std::string&) override {}
  void RedrawCartBrowser() override { ++redraws; }
  void History(const std::string& text) override { history.push_back(text); }

  // The control's buffer event with a full block.
  void Block(const std::string& bytes) {
    pending += bytes;
    std::string block;
    block.swap(pending);
    recorder->WaveInBufferReceived(block.data(), static_cast<int32_t>(block.size()));
  }
};

using ts::SmallFileSystem;

class FeedRecorderTest : public CartStoreTest {
 protected:
  void SetUp() override {
    CartStoreTest::SetUp();
    plat::SetAppTitle(kServerTitle);
    Connect();
    plat::SetClockForTests(plat::DateSerial(2026, 3, 14), 9 * 3600.0 + 26 * 60 + 53.5);
    window.recorder = &recorder;
  }
  void TearDown() override {
    plat::ResetClockForTests();
    CartStoreTest::TearDown();
  }
  // Writes the feed INI with these AudioCapture keys and loads it as feed 1.
  void Feed(const std::string& audioCapture) {
    ini = dir / "news/newsrig.ini";
    ts::WriteFile(ini,
                  "[General]\r\nName=Test Feed\r\n[AudioCapture]\r\n" + audioCapture +
                      "[RecordAudioFormat]\r\nChannels=1\r\nSampleRate=22050\r\n");
    plat::ScopedRecordingUi quiet;
    ASSERT_EQ(LoadFeedSettings(1, ini, false), ini);
  }
  std::string Audio(int32_t cart) { return ts::ReadFile(plat::ResolvePath(CartAudioFile(cart))); }
  std::string IniValue(const std::string& key) {
    return plat::GetPrivateProfileString("AudioCapture", key, "<none>", ini);
  }
  // Ticks of the level timer (and the monitor once a second) at `volume`.
  void Run(int32_t volume, double seconds) {
    window.volume = volume;
    int n = static_cast<int>(seconds * 20 + 0.5);
    for (int i = 0; i < n; ++i) {
      plat::AdvanceClockForTests(0.05);
      recorder.AudioLevelTick();
      if (++ticks % 20 == 0) recorder.RecordMonitorTick();
    }
  }
  // The start-up of a feed set up before the cart store was connected.
  void StartUp() {
    recorder.BeginStartUp();
    recorder.FinishStartUp();
  }
  void Occupy(int32_t from, int32_t to) {
    for (int32_t c = from; c <= to; ++c) {
      Put(c, Filled("cart " + std::to_string(c), 10));
      MakeFile(c, "WAV", "audio");
    }
  }

  std::string ini;
  FakeWindow window;
  FeedRecorder recorder{window, window.Recording, window.CurrentCart};
  plat::ScopedRecordingUi ui;
  long ticks = 0;
};

const char* kQuickFeed =
    "AudioActivationLevel=20\r\nAudioStartDuration=2\r\nAudioEndDuration=3\r\n";

TEST_F(FeedRecorderTest, SoundStartsARecordingAndSilenceEndsIt) {
  Feed(kQuickFeed);
  Occupy(9000, 9000);
  Run(15, 1);  // below the level
  Run(50, 1.9);
  EXPECT_FALSE(recorder.Recording);
  Run(50, 0.2);
  ASSERT_TRUE(recorder.Recording);
  EXPECT_EQ(recorder.CurrentCart, 9001);
  std::string wav = CartAudioFile(9001);
  ASSERT_EQ(window.status.size(), 2u);
  EXPECT_EQ(window.status[0], "Opened Audio File " + wav + ", handle = " + std::to_string(recorder.Wave.WaveFile));
  EXPECT_EQ(window.status[1], "Started Recording");
  EXPECT_EQ(window.cartNo, "9001");
  EXPECT_TRUE(window.recordingLook);
  EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "9001");
  CartInfo during = Get(9001);
  EXPECT_EQ(ts::TrimRight(GetCartDescription(during)), "Newsrig Server is recording into this cart");
  EXPECT_EQ(during.BackColor, 255);
  EXPECT_EQ(during.ForeColor, 0xFFFFFF);
  EXPECT_EQ(during.Length, 0);
  EXPECT_EQ(Feeds[1].CurrentMaxLength, 3600);

  // A block with pre-roll, then more sound, then the partial buffer.
  std::string audio;
  for (int i = 0; i < 352800; ++i) audio += static_cast<char>(i % 251);
  window.Block(audio.substr(0, 176400));
  Run(50, 1);
  window.pending = audio.substr(176400);
  Run(5, 2.9);
  EXPECT_TRUE(recorder.Recording);
  Run(5, 0.2);
  ASSERT_FALSE(recorder.Recording);
  EXPECT_EQ(window.returnBuffers, 1);
  ASSERT_EQ(window.status.size(), 4u);
  EXPECT_EQ(window.status[2], "Closed Audio File");
  EXPECT_EQ(window.status[3], "Stopped Recording");

  std::string b = Audio(9001);
  ASSERT_EQ(b.size(), 44 + audio.size());
  EXPECT_EQ(LE32(b, 40), audio.size());
  EXPECT_TRUE(b.compare(44, std::string::npos, audio) == 0);

  CartInfo done = Get(9001);
  EXPECT_EQ(ts::TrimRight(GetCartDescription(done)), "Recorded by Newsrig Server 14/03/2026 09:26");
  EXPECT_FLOAT_EQ(done.Length, 8.0f);
  EXPECT_FLOAT_EQ(done.PlayLength, 8.0f);
  EXPECT_FLOAT_EQ(done.CuePoint3, 8.0f);
  EXPECT_FLOAT_EQ(done.EndPoint, 8.0f);
  EXPECT_EQ(done.CuePoint1, 0);
  EXPECT_EQ(done.CuePoint2, 0);
  EXPECT_EQ(done.StartPoint, 0);
  EXPECT_EQ(done.BackColor, EmptyCart.BackColor);
  EXPECT_EQ(done.ForeColor, EmptyCart.ForeColor);

  CartInfo index = Get(9000);
  EXPECT_EQ(ts::TrimRight(GetCartDescription(index)), "Last recorded cart was : 9001");
  EXPECT_EQ(index.Length, 0);
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9001");
  EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "0");
  EXPECT_EQ(Feeds[1].LastRecordedCartNumber, 9001);
  EXPECT_EQ(window.cartNo, "");
  EXPECT_FALSE(window.recordingLook);
  EXPECT_EQ(window.redraws, 1);
  EXPECT_EQ(recorder.CurrentCart, 0);
  EXPECT_TRUE(ui.messages.empty());

  // The next run of sound goes to the next cart.
  Run(50, 2.1);
  EXPECT_EQ(recorder.CurrentCart, 9002);
}

TEST_F(FeedRecorderTest, EjectEndsAtOnceWithoutStatusLine) {
  Feed(kQuickFeed);
  recorder.RecordClick();
  ASSERT_TRUE(recorder.Recording);
  EXPECT_EQ(window.status.back(), "Started Recording");
  window.Block(std::string(4410, 'a'));
  window.pending = std::string(100, 'b');
  Run(50, 1);
  recorder.EjectMouseUp();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(window.status.back(), "Closed Audio File");
  for (auto& s : window.status) EXPECT_NE(s, "Stopped Recording");
  EXPECT_EQ(Audio(9001).size(), 44u + 4510);
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9001");
  // Eject with nothing running does nothing.
  size_t lines = window.status.size();
  recorder.EjectMouseUp();
  EXPECT_EQ(window.status.size(), lines);
  EXPECT_EQ(window.returnBuffers, 1);
}

TEST_F(FeedRecorderTest, ClosingTheWindowEndsTheRecording) {
  Feed(kQuickFeed);
  recorder.RecordClick();
  ASSERT_TRUE(recorder.Recording);
  window.pending = std::string(4410, 'x');
  recorder.WindowClosing();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(Audio(9001).size(), 44u + 4410);
  EXPECT_EQ(ts::TrimRight(GetCartDescription(Get(9000))), "Last recorded cart was : 9001");
}

TEST_F(FeedRecorderTest, BlocksOutsideARecordingAreDropped) {
  Feed(kQuickFeed);
  window.Block(std::string(1000, 'z'));
  recorder.RecordClick();
  window.Block(std::string(10, 'y'));
  recorder.EjectMouseUp();
  window.Block(std::string(1000, 'z'));
  EXPECT_EQ(Audio(9001).substr(44), std::string(10, 'y'));
}

TEST_F(FeedRecorderTest, TheMaximumLengthEndsARecordingWithoutStatusLine) {
  Feed(std::string(kQuickFeed) + "MaxCutLength=4\r\n");
  Run(50, 2.1);
  ASSERT_TRUE(recorder.Recording);
  Run(50, 3.5);
  EXPECT_TRUE(recorder.Recording);
  EXPECT_EQ(recorder.CurrentCart, 9001);
  Run(50, 1.5);
  // Ended at its limit; the sound goes on, so the next one starts at once.
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9001");
  EXPECT_EQ(recorder.CurrentCart, 9002);
  EXPECT_EQ(window.status, (std::vector<std::string>{window.status[0], "Started Recording", "Closed Audio File",
                                                     window.status[3], "Started Recording"}));
  EXPECT_EQ(Audio(9001).size(), 44u);
}

// The limit holds for the audio written, not only for the time: blocks
// handed over faster than real time end the recording at the next check,
// and what comes once the limit is reached is not written.
TEST_F(FeedRecorderTest, TheMaximumLengthHoldsForTheAudioWritten) {
  Feed(std::string(kQuickFeed) + "MaxCutLength=4\r\n");
  recorder.RecordClick();
  ASSERT_TRUE(recorder.Recording);
  const std::string second(44100, 's');
  window.Block(second + second);
  window.Block(second + second + second);
  window.Block(second);
  EXPECT_TRUE(recorder.Recording);
  recorder.RecordMonitorTick();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(Audio(9001).size(), 44u + 5 * 44100);
  EXPECT_NEAR(Get(9001).Length, 5.0, 0.002);
  // The free space shortens the limit the same way.
  recorder.RecordClick();
  ASSERT_TRUE(recorder.Recording);
  Feeds[1].CurrentMaxLength = 2;
  window.Block(second + second + second);
  recorder.RecordMonitorTick();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(Audio(9002).size(), 44u + 3 * 44100);
}

// A capture device that fails ends the recording with what it gave, and
// the history says so.
TEST_F(FeedRecorderTest, AFailingSoundCardEndsTheRecordingInTheHistory) {
  Feed(kQuickFeed);
  recorder.RecordClick();
  ASSERT_TRUE(recorder.Recording);
  window.Block(std::string(4410, 'a'));
  window.pending = std::string(100, 'b');
  window.lost = true;
  recorder.RecordMonitorTick();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(Audio(9001).size(), 44u + 4510);
  EXPECT_EQ(window.history,
            std::vector<std::string>{"Feed 1 : The sound card failed : the recording into cart 9001 ended"});
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9001");
  recorder.RecordMonitorTick();
  EXPECT_EQ(window.history.size(), 1u);
}

TEST_F(FeedRecorderTest, TheNextCartOnTheStore) {
  struct Case {
    std::string name;
    int32_t last;
    std::function<void()> setup;
    int32_t expect;
    bool clearedAudio;
  } cases[] = {
      {"next occupied, the one after empty", 9050, [this] { Occupy(9051, 9051); }, 9052,
       false},
      {"every cart occupied", 9050, [this] { Occupy(9001, 9099); }, 9051, true},
      {"last recorded 0", 0, [] {}, 9001, false},
      {"only carts before the last are empty", 9050,
       [this] {
         Occupy(9001, 9099);
         CartInfo e = EmptyCart;
         Put(9020, e);
       },
       9020, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed("LastRecordedCartNumber=" + std::to_string(c.last) + "\r\n");
    for (int32_t x = 9001; x <= 9099; ++x) DeleteCart(x, true, true);
    c.setup();
    EXPECT_EQ(recorder.GetNextRecordCartNumber(), c.expect);
    if (c.clearedAudio) {
      EXPECT_LT(SafeFileLen(CartAudioFile(c.expect)), 0);
      EXPECT_EQ(Get(c.expect).Length, -1);
    }
  }
}

// Starting cart 9095 of 9001 to 9099 with ten to clear: 9096 to 9098, then
// 9001 to 9007; the cart being recorded and the range's end stay.
TEST_F(FeedRecorderTest, StartingClearsTheCartsAhead) {
  Feed("LastRecordedCartNumber=9094\r\n");
  Occupy(9001, 9099);
  ASSERT_EQ(recorder.GetNextRecordCartNumber(), 9095);
  ASSERT_EQ(recorder.StartRecording(9095), 0);
  for (int32_t c = 9001; c <= 9099; ++c) {
    bool cleared = (c >= 9096 && c <= 9098) || (c >= 9001 && c <= 9007);
    SCOPED_TRACE(c);
    if (c == 9095) continue;
    EXPECT_EQ(Get(c).Length == -1, cleared);
    EXPECT_EQ(SafeFileLen(CartAudioFile(c)) < 0, cleared);
  }
  recorder.EndRecording();
}

TEST_F(FeedRecorderTest, AStartThatCannotOpenItsFileChangesNothing) {
  Feed(kQuickFeed);
  std::string wav = CartAudioFile(9001);
  ts::WriteFile(plat::ResolvePath(wav) + "/in-the-way", "x");
  EXPECT_EQ(recorder.StartRecording(9001), plat::kErrPathFileAccess);
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(recorder.CurrentCart, 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Cannot delete " + wav);
  EXPECT_TRUE(window.status.empty());
  EXPECT_EQ(Get(9001).Length, -1);
  EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "<none>");
  EXPECT_EQ(recorder.StartRecording(0), -1);
  EXPECT_EQ(recorder.StartRecording(10000), -1);
}

// A cart folder with room for less than ten seconds refuses the start
// silently, and the start is tried again as the sound goes on.
TEST_F(FeedRecorderTest, TooLittleDiskSpaceRefusesTheStart) {
  Feed(kQuickFeed);
  SmallFileSystem small(Folder(10), "320k");
  if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  // 22050 Hz mono: ten seconds are 441000 bytes; 320 KiB hold less.
  EXPECT_EQ(recorder.StartRecording(9001), -2);
  Run(50, 2.5);
  EXPECT_FALSE(recorder.Recording);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(window.status.empty());
  EXPECT_LT(SafeFileLen(CartAudioFile(9001)), 0);
}

// While a start's message box is open its modal loop goes on running the
// timers: they must not pile further attempts (and boxes) on top of it.
TEST_F(FeedRecorderTest, TimersWaitWhileAStartShowsItsMessage) {
  Feed(kQuickFeed);
  std::string wav = CartAudioFile(9001);
  ts::WriteFile(plat::ResolvePath(wav) + "/in-the-way", "x");
  struct TickingUi : plat::ScopedRecordingUi {
    std::function<void()> duringBox;
    int open = 0, deepest = 0;
    int MessageBox(const std::string& text, int style, const std::string& title) override {
      ++open;
      deepest = std::max(deepest, open);
      if (duringBox) duringBox();
      --open;
      return ScopedRecordingUi::MessageBox(text, style, title);
    }
  } boxes;
  boxes.duringBox = [this] {
    for (int i = 0; i < 40; ++i) {
      plat::AdvanceClockForTests(0.05);
      recorder.AudioLevelTick();
      recorder.RecordMonitorTick();
    }
  };
  Run(50, 2.1);
  EXPECT_EQ(boxes.deepest, 1);
  ASSERT_FALSE(boxes.messages.empty());
  EXPECT_EQ(boxes.messages[0].text, "Cannot delete " + wav);
  EXPECT_FALSE(recorder.Recording);
  // Once the box is gone the start is tried again at the next tick.
  size_t shown = boxes.messages.size();
  boxes.duringBox = nullptr;
  Run(50, 0.05);
  EXPECT_EQ(boxes.messages.size(), shown + 1);
}

// Cart keys out of range: one history line naming the key, no recording,
// nothing cleared, whatever the sound does.
TEST_F(FeedRecorderTest, AWrongCartKeyStopsTheFeedWithOneLine) {
  struct Case {
    std::string keys, named;
  } cases[] = {
      {"EndCartNumber=2147483647\r\n", "EndCartNumber 2147483647"},
      {"StartCartNumber=-1\r\n", "StartCartNumber -1"},
      {"IndexCartNumber=10000\r\n", "IndexCartNumber 10000"},
      {"LastRecordedCartNumber=2147483647\r\n", "LastRecordedCartNumber 2147483647"},
      {"StartCartNumber=9050\r\nEndCartNumber=9010\r\n", "StartCartNumber 9050 is above EndCartNumber 9010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    window.history.clear();
    Occupy(9001, 9099);
    Feed(c.keys + kQuickFeed);
    StartUp();
    Run(50, 4);
    recorder.RecordClick();
    EXPECT_FALSE(recorder.Recording);
    ASSERT_EQ(window.history.size(), 1u);
    EXPECT_NE(window.history[0].find(c.named), std::string::npos) << window.history[0];
    EXPECT_NE(window.history[0].find("the feed does not record"), std::string::npos);
    EXPECT_TRUE(window.status.empty());
    for (int32_t cart = 9001; cart <= 9099; ++cart) ASSERT_EQ(Audio(cart), "audio") << cart;
    EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "<none>");
  }
  // Mended, the feed records again.
  window.history.clear();
  Feed(kQuickFeed);
  recorder.CheckRecordingKeys();
  EXPECT_TRUE(window.history.empty());
  Run(50, 2.5);
  EXPECT_TRUE(recorder.Recording);
  recorder.EndRecording();
  // Keys loaded later (the set-up dialog reloads the feed INI) are checked
  // before they are used.
  Feeds[1].EndCartNumber = INT32_MAX;
  Run(5, 1);
  Run(50, 4);
  recorder.RecordClick();
  EXPECT_FALSE(recorder.Recording);
  ASSERT_EQ(window.history.size(), 1u);
  EXPECT_NE(window.history[0].find("EndCartNumber 2147483647"), std::string::npos) << window.history[0];
}

// A part whose list file is not open takes no audio: nothing is cleared or
// written there, and the history says why once.
TEST_F(FeedRecorderTest, NoAudioGoesIntoAPartWhoseListIsNotOpen) {
  Feed(kQuickFeed);
  Occupy(9001, 9099);
  CloseCartboardParts();
  Run(50, 3);
  recorder.RecordClick();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(recorder.StartRecording(9001), -3);
  ASSERT_EQ(window.history.size(), 1u);
  EXPECT_NE(window.history[0].find("Nothing recorded : part 10 of the Cartboard is not connected"),
            std::string::npos)
      << window.history[0];
  for (int32_t cart = 9001; cart <= 9099; ++cart) ASSERT_EQ(Audio(cart), "audio") << cart;
  EXPECT_TRUE(window.status.empty());
}

// A part whose list file could be opened for reading only: no audio goes
// into it, as its records could not be written, and the history says why
// once.
TEST_F(FeedRecorderTest, NoAudioGoesIntoAPartWhoseListCannotBeWritten) {
  Feed(kQuickFeed);
  Occupy(9001, 9099);
  const std::string list = ListPath(10), listBefore = ts::ReadFile(list);
  std::unique_ptr<Undeletable> lock;
  if (::geteuid() == 0) {
    lock = std::make_unique<Undeletable>(list);
    if (!lock->Ok()) GTEST_SKIP() << "cannot make a file immutable here";
  } else {
    ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
  }
  ReopenPartList(10);
  Run(50, 3);
  recorder.RecordClick();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(recorder.StartRecording(9001), -3);
  ASSERT_EQ(window.history.size(), 1u);
  EXPECT_EQ(window.history[0], "Feed 1 : Nothing recorded : the cart list " + list +
                                   " cannot be written : Permission denied");
  for (int32_t cart = 9001; cart <= 9099; ++cart) ASSERT_EQ(Audio(cart), "audio") << cart;
  lock.reset();
  ::chmod(list.c_str(), 0644);
  EXPECT_TRUE(ts::ReadFile(list) == listBefore);
}

// The feed INI's folder is full: the recordings still go on, the failure is
// one history line, and the keys are written once there is room again.
TEST_F(FeedRecorderTest, RecordingKeysThatCannotBeWrittenAreWrittenLater) {
  std::string news = dir / "news";
  std::filesystem::create_directories(news);
  SmallFileSystem small(news, "64k");
  if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here";
  Feed(kQuickFeed);
  const std::string before = ts::ReadFile(ini);
  {
    std::ofstream fill(news + "/filler", std::ios::binary);
    std::string block(4096, 'x');
    while (fill.write(block.data(), block.size()) && fill.flush()) {
    }
  }
  auto recordOnce = [&] {
    for (int i = 0; i < 80 && !recorder.Recording; ++i) Run(50, 0.05);
    ASSERT_TRUE(recorder.Recording);
    window.Block(std::string(44100, '\x01'));
    Run(5, 3.5);
    ASSERT_FALSE(recorder.Recording);
  };
  recordOnce();
  recordOnce();
  EXPECT_EQ(ts::ReadFile(ini), before);
  ASSERT_EQ(window.history.size(), 1u);
  EXPECT_EQ(window.history[0], "Feed 1 : Could not write the recording keys to " + ini + " : Disk full");
  for (int32_t cart : {9001, 9002}) EXPECT_EQ(Audio(cart).size(), 44u + 44100) << cart;
  CartInfo index = Get(9000);
  EXPECT_EQ(ts::TrimRight(index.Line1 + index.Line2 + index.Line3), "Last recorded cart was : 9002");

  // Room again: the next recording's start writes both keys.
  std::filesystem::remove(news + "/filler");
  for (int i = 0; i < 80 && !recorder.Recording; ++i) Run(50, 0.05);
  ASSERT_TRUE(recorder.Recording);
  EXPECT_EQ(recorder.CurrentCart, 9003);
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9002");
  EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "9003");
  Run(5, 3.5);
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9003");
  EXPECT_EQ(window.history.size(), 1u);
}

// At start-up the index cart and the feed INI may disagree about the last
// recorded cart: the later recording of the two counts, and no cart whose
// audio is newer than it is cleared.
TEST_F(FeedRecorderTest, StartUpGoesOnFromTheLaterOfTheIniAndTheIndexCart) {
  using namespace std::chrono_literals;
  auto at = [&](int32_t cart, std::chrono::seconds age) {
    std::filesystem::last_write_time(plat::ResolvePath(CartAudioFile(cart)),
                                     std::filesystem::file_time_type::clock::now() - age);
  };
  auto index = [&](const std::string& text) {
    CartInfo info = EmptyCart;
    SetCartDescription(text, info);
    info.Length = 0;
    info.PlayLength = 0;
    Put(9000, info);
  };
  struct Case {
    std::string name;
    int32_t iniLast;
    std::string indexText;
    int32_t last;                   // taken at start-up
    std::vector<int32_t> cleared;   // of 9001..9010
  } cases[] = {
      // The INI could not be written after 9004 and 9005 were recorded.
      {"the index cart is later", 9003, "Last recorded cart was : 9005", 9005, {9006, 9007, 9008}},
      // The index cart could not be written after 9005.
      {"the INI is later", 9005, "Last recorded cart was : 9003", 9005, {9006, 9007, 9008}},
      // Neither knows of 9005: it stays, being newer than both.
      {"a newer recording than both", 9003, "Last recorded cart was : 9004", 9004, {9006, 9007}},
      {"they agree", 9005, "Last recorded cart was : 9005", 9005, {9006, 9007, 9008}},
      {"no index title", 9005, "Something else", 9005, {9006, 9007, 9008}},
      {"an index cart out of the range", 9005, "Last recorded cart was : 12", 9005, {9006, 9007, 9008}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Occupy(9001, 9010);
    // 9001..9005 recorded in turn, the rest long ago.
    for (int32_t cart = 9001; cart <= 9010; ++cart)
      at(cart, cart <= 9005 ? std::chrono::seconds(100 * (9006 - cart)) : 100000s);
    index(c.indexText);
    Feed("ClearCartCount=3\r\nLastRecordedCartNumber=" + std::to_string(c.iniLast) + "\r\n" + kQuickFeed);
    StartUp();
    EXPECT_EQ(Feeds[1].LastRecordedCartNumber, c.last);
    EXPECT_EQ(IniValue("LastRecordedCartNumber"), std::to_string(c.last));
    std::vector<int32_t> cleared;
    for (int32_t cart = 9001; cart <= 9010; ++cart)
      if (Get(cart).Length == -1) cleared.push_back(cart);
    EXPECT_EQ(cleared, c.cleared);
  }
}

// The start-up over recording keys against the feed's range 9001 to 9010
// (index cart 9000): 9001 to 9005 recorded in turn, 9006 to 9010 long ago,
// cart 1, 8999 and 9011 belonging to others. A key outside the range is
// refused with one history line, and then no cart changes and nothing is
// recorded; otherwise the newest recording counts, no cart outside the
// range changes, no recording newer than the last one is cleared, and the
// next recording goes after it.
TEST_F(FeedRecorderTest, StartUpOverRecordingKeysAgainstTheRange) {
  using namespace std::chrono_literals;
  const int32_t kOthers[] = {1, 8999, 9011};
  auto age = [&](int32_t cart, std::chrono::seconds a) {
    std::filesystem::last_write_time(plat::ResolvePath(CartAudioFile(cart)),
                                     std::filesystem::file_time_type::clock::now() - a);
  };
  auto titled = [&](int32_t cart, const std::string& text, float length) {
    CartInfo info = EmptyCart;
    SetCartDescription(text, info);
    info.Length = info.PlayLength = length;
    Put(cart, info);
  };
  // A recording cut off by a kill: its header counts one block of two.
  auto running = [&](int32_t cart) {
    titled(cart, "Newsrig Server is recording into this cart", 0);
    CartWaveHeader h = MakeCartWaveHeader(22050, 16, 1);
    h.DataLength = 22050;
    h.RiffLength = 36 + 22050;
    MakeFile(cart, "WAV", EncodeCartWaveHeader(h) + std::string(44100, '\x05'));
  };
  struct Case {
    std::string name;
    int32_t current;                   // 0: no key
    std::string last;                  // "": no key
    std::string index;                 // the index cart's title, "": empty
    std::function<void()> more;        // runs after the carts are laid out
    std::string refused;               // the key named, "" when the feed records
    int32_t expectLast = 0;
    std::vector<int32_t> cleared{};    // of 9001..9010
    std::string expectIndex{};
    int32_t next = 0;                  // the next recording's cart
  } cases[] = {
      {"current inside and newest", 9006, "9005", "Last recorded cart was : 9005",
       [&] {
         running(9006);
         age(9006, 10s);
       },
       "", 9006, {9007, 9008, 9009}, "Last recorded cart was : 9006", 9007},
      {"current inside, older than the index cart", 9004, "9003", "Last recorded cart was : 9005", {},
       "", 9005, {9006, 9007, 9008}, "Last recorded cart was : 9005", 9006},
      {"current inside, still running but older", 9004, "9003", "Last recorded cart was : 9005",
       [&] { running(9004); age(9004, 200s); }, "", 9005, {9006, 9007, 9008}, "Last recorded cart was : 9005", 9006},
      {"current below the range", 1, "9003", "Last recorded cart was : 9003", {}, "CurrentlyRecordingCartNumber 1"},
      {"current above the range", 9011, "9005", "Last recorded cart was : 9005", {},
       "CurrentlyRecordingCartNumber 9011"},
      {"current the index cart", 9000, "9005", "Last recorded cart was : 9005", {},
       "CurrentlyRecordingCartNumber 9000"},
      {"current no cart", 12000, "9005", "Last recorded cart was : 9005", {}, "CurrentlyRecordingCartNumber 12000"},
      // A last cart outside the range: none yet in it; the index cart names 9005.
      {"last below the range", 0, "12", "Last recorded cart was : 9005", {}, "", 9005, {9006, 9007, 9008},
       "Last recorded cart was : 9005", 9006},
      {"last above the range", 0, "9011", "Last recorded cart was : 9005", {}, "", 9005, {9006, 9007, 9008},
       "Last recorded cart was : 9005", 9006},
      {"last no cart, current inside", 9005, "12000", "Last recorded cart was : 9004", [&] { running(9005); },
       "LastRecordedCartNumber 12000"},
      {"last no cart, current the index cart", 9000, "12000", "Last recorded cart was : 9004", {},
       "LastRecordedCartNumber 12000"},
      {"index title newer", 0, "9003", "Last recorded cart was : 9005", {}, "", 9005, {9006, 9007, 9008},
       "Last recorded cart was : 9005", 9006},
      {"index title older", 0, "9005", "Last recorded cart was : 9003", {}, "", 9005, {9006, 9007, 9008},
       "Last recorded cart was : 9005", 9006},
      {"index title missing", 0, "9005", "", {}, "", 9005, {9006, 9007, 9008}, "", 9006},
      {"index title missing, current inside and newest", 9006, "9005", "", [&] { running(9006); age(9006, 10s); },
       "", 9006, {9007, 9008, 9009}, "Last recorded cart was : 9006", 9007},
      // 9005 recorded after the last one known, neither key naming it.
      {"a recording newer than the keys", 0, "9004", "Last recorded cart was : 9004", {}, "", 9004, {9006, 9007},
       "Last recorded cart was : 9004", 9006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.history.clear();
    window.status.clear();
    if (recorder.Recording) recorder.EndRecording();
    for (int32_t cart = 9001; cart <= 9010; ++cart) {
      Put(cart, Filled("Recorded by Newsrig Server 14/03/2026 09:" + std::to_string(cart - 8950), 10));
      MakeFile(cart, "WAV", "audio");
      age(cart, cart <= 9005 ? std::chrono::seconds(100 * (9006 - cart)) : 100000s);
    }
    Put(1, Filled("STATION JINGLE", 30));
    MakeFile(1, "WAV", "jingle");
    for (int32_t cart : {8999, 9011}) {
      Put(cart, Filled("cart " + std::to_string(cart), 10));
      MakeFile(cart, "WAV", "other");
    }
    if (c.index.empty())
      Put(9000, EmptyCart);
    else
      titled(9000, c.index, 0);
    if (c.more) c.more();
    std::string keys = "StartCartNumber=9001\r\nEndCartNumber=9010\r\nClearCartCount=3\r\n";
    if (!c.last.empty()) keys += "LastRecordedCartNumber=" + c.last + "\r\n";
    if (c.current != 0) keys += "CurrentlyRecordingCartNumber=" + std::to_string(c.current) + "\r\n";
    Feed(keys + kQuickFeed);
    // Every cart's record and audio as laid out.
    std::map<int32_t, std::string> records, audio;
    for (int32_t cart : {1, 8999, 9000, 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008, 9009, 9010, 9011}) {
      records[cart] = Bytes(Get(cart));
      audio[cart] = Audio(cart);
    }
    const std::string ini = ts::ReadFile(this->ini);

    StartUp();
    for (int32_t cart : kOthers) {
      EXPECT_EQ(Bytes(Get(cart)), records[cart]) << cart;
      EXPECT_EQ(Audio(cart), audio[cart]) << cart;
    }
    if (!c.refused.empty()) {
      Run(50, 3);
      recorder.RecordClick();
      EXPECT_FALSE(recorder.Recording);
      EXPECT_TRUE(window.status.empty());
      ASSERT_EQ(window.history.size(), 1u);
      EXPECT_NE(window.history[0].find(c.refused + " "), std::string::npos) << window.history[0];
      EXPECT_NE(window.history[0].find("the feed does not record"), std::string::npos) << window.history[0];
      for (auto& [cart, bytes] : records) {
        EXPECT_EQ(Bytes(Get(cart)), bytes) << cart;
        EXPECT_EQ(Audio(cart), audio[cart]) << cart;
      }
      EXPECT_EQ(ts::ReadFile(this->ini), ini);
      continue;
    }
    EXPECT_TRUE(window.history.empty()) << window.history[0];
    EXPECT_EQ(Feeds[1].LastRecordedCartNumber, c.expectLast);
    EXPECT_EQ(IniValue("LastRecordedCartNumber"), std::to_string(c.expectLast));
    EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "0");
    EXPECT_EQ(ts::TrimRight(GetCartDescription(Get(9000))), c.expectIndex);
    std::vector<int32_t> cleared;
    for (int32_t cart = 9001; cart <= 9010; ++cart)
      if (Get(cart).Length == -1) {
        cleared.push_back(cart);
        EXPECT_EQ(SafeFileLen(CartAudioFile(cart)), -1) << cart;
      }
    EXPECT_EQ(cleared, c.cleared);
    // A recording left running is finished, its audio put right (what it
    // holds is what the record says); the others stay as they were.
    for (int32_t cart = 9001; cart <= 9010; ++cart) {
      const CartInfo info = Get(cart);
      if (info.Length == -1) continue;
      if (records[cart].find("Newsrig Server is recording into this cart") == 0) {
        EXPECT_EQ(GetCartDescription(info).rfind("Recorded by Newsrig Server ", 0), 0u) << cart;
        const std::string b = Audio(cart);
        ASSERT_EQ(b.size(), 44u + 44100) << cart;
        EXPECT_EQ(LE32(b, 40), 44100u) << cart;
        EXPECT_EQ(LE32(b, 4), 36u + 44100) << cart;
        EXPECT_NEAR(info.Length, 1.0, 0.001) << cart;
        EXPECT_EQ(info.PlayLength, info.Length) << cart;
      } else {
        EXPECT_EQ(Bytes(info), records[cart]) << cart;
        EXPECT_EQ(Audio(cart), audio[cart]) << cart;
      }
    }
    Run(50, 2.5);
    ASSERT_TRUE(recorder.Recording);
    EXPECT_EQ(recorder.CurrentCart, c.next);
    recorder.EndRecording();
  }
}

// The start-up over what the recorder left behind, each row a station's
// state after a stop, a kill or a change of settings: the INI's last cart
// and cart being recorded, the index cart's title (inside the range or
// not), the records and audio of the carts, their file times (a clock
// stepped, a repair cut short), and the range. In every row no recording is
// lost, the last cart does not move back, nothing outside the range is
// touched, the index cart is never recorded into, and the feed records
// again into the cart that follows the last one.
TEST_F(FeedRecorderTest, StartUpDecidesFromTheRecordersOwnEvidence) {
  // What a cart holds: a finished recording, one whose sizes were never
  // written, one left running by a kill, an empty cart, another program's
  // cart, and a cart whose recording was killed before its first record.
  enum Kind { R, U, P, E, O, W };
  struct Case {
    std::string name;
    int32_t start = 9001, end = 9010, index = 9000, clear = 3;
    std::map<int32_t, Kind> carts;       // the rest of start..end: older recordings
    std::map<int32_t, double> dated;     // seconds ahead of now (negative: ago)
    std::string last, current, indexText;
    int32_t expectLast;                  // start - 1: none yet in the range
    int32_t next;
    std::vector<int32_t> recorded{};     // carts whose recordings must stay
  };
  auto seq = [](int32_t from, int32_t to, Kind k) {
    std::map<int32_t, Kind> m;
    for (int32_t c = from; c <= to; ++c) m[c] = k;
    return m;
  };
  auto with = [](std::map<int32_t, Kind> m, std::map<int32_t, Kind> more) {
    for (auto& [c, k] : more) m[c] = k;
    return m;
  };
  // 9001..9005 recorded in turn, 9006..9008 cleared ahead, 9009 and 9010
  // from the lap before.
  const std::map<int32_t, Kind> ring = with(seq(9001, 9005, R), seq(9006, 9008, E));
  const std::vector<int32_t> ringRecorded = {9001, 9002, 9003, 9004, 9005};
  std::vector<Case> cases = {
      {"a clean stop", 9001, 9010, 9000, 3, ring, {}, "9005", "0", "Last recorded cart was : 9005", 9005, 9006,
       ringRecorded},
      {"killed while recording", 9001, 9010, 9000, 3, with(ring, {{9006, P}, {9009, E}}), {}, "9005", "9006",
       "Last recorded cart was : 9005", 9006, 9007, {9001, 9002, 9003, 9004, 9005, 9006}},
      {"killed while recording, the clock stepped back since the last one", 9001, 9010, 9000, 3,
       with(seq(9001, 9003, R), {{9004, P}, {9005, E}, {9006, E}, {9007, E}}), {{9003, 3600}}, "9003", "9004",
       "Last recorded cart was : 9003", 9004, 9005, {9001, 9002, 9003, 9004}},
      {"killed while recording, the last one's repair cut short", 9001, 9010, 9000, 3,
       with(ring, {{9004, U}, {9005, P}}), {{9004, 0}}, "9004", "9005", "Last recorded cart was : 9004", 9005, 9006,
       ringRecorded},
      {"killed between the INI and the index at a recording's end", 9001, 9010, 9000, 3, ring, {{9004, 0}}, "9005",
       "9005", "Last recorded cart was : 9004", 9005, 9006, ringRecorded},
      {"killed before the first record of a recording", 9001, 9010, 9000, 3, with(ring, {{9006, W}}), {}, "9005",
       "9006", "Last recorded cart was : 9005", 9005, 9006, ringRecorded},
      {"the INI behind the index, its writes having failed", 9001, 9010, 9000, 3, ring, {{9003, 3600}}, "9003", "0",
       "Last recorded cart was : 9005", 9005, 9006, ringRecorded},
      {"the index behind the INI, its write having failed", 9001, 9010, 9000, 3, ring, {{9003, 3600}}, "9005", "0",
       "Last recorded cart was : 9003", 9005, 9006, ringRecorded},
      {"the INI's current cart stale after a full disk", 9001, 9010, 9000, 3, ring, {{9001, 3600}}, "0", "9001",
       "Last recorded cart was : 9005", 9005, 9006, ringRecorded},
      {"a recording left running whose key was lost", 9001, 9010, 9000, 3, with(ring, {{9005, P}}), {{9005, -3600}},
       "9004", "0", "Last recorded cart was : 9004", 9004, 9006, ringRecorded},
      {"the cart being recorded holds another program's cart", 9001, 9010, 9000, 3, with(ring, {{9006, O}}), {},
       "9005", "9006", "Last recorded cart was : 9005", 9005, 9007, ringRecorded},
      {"the index cart inside the range", 9001, 9010, 9005, 3, with(seq(9001, 9004, R), {{9005, E}}), {},
       "9004", "0", "Last recorded cart was : 9004", 9004, 9006, {9001, 9002, 9003, 9004}},
      {"the index cart inside the range, killed while recording after it", 9001, 9010, 9005, 3,
       with(ring, {{9005, E}, {9006, P}}), {}, "9004", "9006", "Last recorded cart was : 9004", 9006, 9007,
       {9001, 9002, 9003, 9004, 9006}},
      {"the index cart inside the range, every cart recorded", 9001, 9010, 9005, 0,
       with(seq(9001, 9010, R), {{9005, E}}), {}, "9004", "0", "Last recorded cart was : 9004", 9004, 9006,
       {9001, 9002, 9003, 9004, 9007, 9008, 9009, 9010}},
      {"the INI's current cart stale, its last cart written", 9001, 9010, 9000, 3, ring, {{9003, 3600}}, "9005",
       "9003", "Last recorded cart was : 9005", 9005, 9006, ringRecorded},
      {"the range moved up", 9021, 9030, 9000, 3, seq(9021, 9030, E), {}, "9005", "0",
       "Last recorded cart was : 9005", 9020, 9021},
      {"the range moved down", 8001, 8010, 9000, 3, seq(8001, 8010, R), {}, "9005", "0",
       "Last recorded cart was : 9005", 8000, 8001},
      {"the range moved over the last cart's end", 8991, 9003, 9000, 3, with(seq(8991, 8999, E), seq(9001, 9003, R)),
       {}, "9005", "0", "Last recorded cart was : 9005", 8990, 8991},
      {"the range moved, killed in its first recording", 9021, 9030, 9000, 3,
       with(seq(9021, 9030, E), {{9021, P}}), {}, "9005", "9021", "Last recorded cart was : 9005", 9021, 9022,
       {9021}},
      {"nothing cleared ahead, every cart recorded", 9001, 9010, 9000, 0, seq(9001, 9010, R), {}, "9005", "0",
       "Last recorded cart was : 9005", 9005, 9006, {9001, 9002, 9003, 9004, 9005, 9007, 9008, 9009, 9010}},
  };
  // Cart 1, 8000, 8999 and 9011..9031 belong to others, as do the old
  // range's carts once the range moved; the index cart outside the range
  // changes only by its title.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.history.clear();
    window.status.clear();
    if (recorder.Recording) recorder.EndRecording();
    for (int32_t cart : {1, 8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8009, 8010})
      DeleteCart(cart, true, true);
    for (int32_t cart = 8990; cart <= 9031; ++cart) DeleteCart(cart, true, true);
    std::map<int32_t, std::string> records, audio;
    auto wave = [](size_t samples, bool sized) {
      CartWaveHeader h = MakeCartWaveHeader(22050, 16, 1);
      h.DataLength = sized ? static_cast<uint32_t>(samples) : 0;
      h.RiffLength = 36 + h.DataLength;
      std::string b = EncodeCartWaveHeader(h);
      for (size_t i = 0; i < samples; ++i) b += static_cast<char>(i % 199);
      return b;
    };
    // Every cart of the range not laid out holds a recording of the lap
    // before, dated long ago.
    std::map<int32_t, Kind> lay = c.carts;
    for (int32_t cart = c.start; cart <= c.end; ++cart)
      if (!lay.count(cart) && cart != c.index) lay[cart] = R;
    int32_t order = 0;
    for (auto& [cart, kind] : lay) {
      if (cart == c.index) continue;
      ++order;
      switch (kind) {
        case R:
        case U:
          Put(cart, Filled("Recorded by Newsrig Server 14/03/2026 09:" + std::to_string(10 + order), 2));
          MakeFile(cart, "WAV", wave(88200, kind == R));
          break;
        case P: {
          CartInfo info = EmptyCart;
          SetCartDescription("Newsrig Server is recording into this cart", info);
          info.Length = info.PlayLength = 0;
          info.BackColor = 255;
          info.ForeColor = 0xFFFFFF;
          Put(cart, info);
          MakeFile(cart, "WAV", wave(132300, false));
          break;
        }
        case E:
          Put(cart, EmptyCart);
          break;
        case O: {
          Put(cart, Filled("STATION ID", 4));
          CartWaveHeader h = MakeCartWaveHeader(22050, 16, 1);
          MakeFile(cart, "WAV", EncodeCartWaveHeader(h) + std::string(1000, '\x07'));
          break;
        }
        case W:
          Put(cart, EmptyCart);
          MakeFile(cart, "WAV", wave(0, true));
          break;
      }
      if (kind != E) {
        // The lap before long ago, this lap in turn up to a minute ago.
        const bool thisLap = c.carts.count(cart) != 0;
        double at = thisLap ? -60.0 * (100 - order) / 100 - 60 : -100000.0 + order;
        if (c.dated.count(cart)) at = c.dated.at(cart);
        std::filesystem::last_write_time(
            plat::ResolvePath(CartAudioFile(cart)),
            std::filesystem::file_time_type::clock::now() +
                std::chrono::duration_cast<std::filesystem::file_time_type::duration>(std::chrono::duration<double>(at)));
      }
    }
    // The old range's recordings, once the range moved away from them.
    for (int32_t cart = 9001; cart <= 9010; ++cart)
      if (cart < c.start || cart > c.end) {
        Put(cart, Filled("Recorded by Newsrig Server 13/03/2026 10:" + std::to_string(cart - 8960), 2));
        MakeFile(cart, "WAV", wave(88200, true));
      }
    // Carts of others all round.
    for (int32_t cart : {1, 8000, 9011, 9020, 9031}) {
      if (cart >= c.start && cart <= c.end) continue;
      Put(cart, Filled("cart " + std::to_string(cart), 10));
      MakeFile(cart, "WAV", "other");
    }
    if (c.index < c.start || c.index > c.end) Put(c.index, EmptyCart);
    CartInfo title = EmptyCart;
    SetCartDescription(c.indexText, title);
    title.Length = title.PlayLength = 0;
    Put(c.index, title);
    for (int32_t cart = 8990; cart <= 9031; ++cart) {
      records[cart] = Bytes(Get(cart));
      audio[cart] = Audio(cart);
    }
    for (int32_t cart : {1, 8000, 8001, 8005, 8010}) {
      records[cart] = Bytes(Get(cart));
      audio[cart] = Audio(cart);
    }
    std::string keys = "StartCartNumber=" + std::to_string(c.start) + "\r\nEndCartNumber=" + std::to_string(c.end) +
                       "\r\nIndexCartNumber=" + std::to_string(c.index) +
                       "\r\nClearCartCount=" + std::to_string(c.clear) + "\r\nLastRecordedCartNumber=" + c.last +
                       "\r\nCurrentlyRecordingCartNumber=" + c.current + "\r\n";
    Feed(keys + kQuickFeed);

    StartUp();
    EXPECT_TRUE(window.history.empty()) << window.history[0];
    EXPECT_EQ(Feeds[1].LastRecordedCartNumber, c.expectLast);
    // (None yet: the key stays until a recording is made.)
    EXPECT_EQ(IniValue("LastRecordedCartNumber"), c.expectLast >= c.start ? std::to_string(c.expectLast) : c.last);
    EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "0");
    // Outside the range nothing changed; the index cart at most its title.
    for (auto& [cart, bytes] : records) {
      if (cart >= c.start && cart <= c.end) continue;
      if (cart == c.index) continue;
      EXPECT_EQ(Bytes(Get(cart)), bytes) << cart;
      EXPECT_EQ(Audio(cart), audio[cart]) << cart;
    }
    // No recording lost: each keeps its samples and a finished record.
    for (int32_t cart : c.recorded) {
      const CartInfo info = Get(cart);
      EXPECT_EQ(GetCartDescription(info).rfind("Recorded by Newsrig Server ", 0), 0u) << cart;
      const std::string before = audio[cart], now = Audio(cart);
      ASSERT_GT(before.size(), 44u) << cart;
      EXPECT_EQ(now.size(), before.size()) << cart;
      EXPECT_TRUE(now.compare(44, std::string::npos, before, 44) == 0) << cart;
      EXPECT_EQ(LE32(now, 40), now.size() - 44) << cart;
      EXPECT_EQ(LE32(now, 4), now.size() - 8) << cart;
      EXPECT_NEAR(info.Length, (now.size() - 44) / 44100.0, 0.001) << cart;
    }
    // Another program's cart stays as it is, wherever it is.
    for (auto& [cart, kind] : lay)
      if (kind == O) {
        EXPECT_EQ(Bytes(Get(cart)), records[cart]) << cart;
        EXPECT_EQ(Audio(cart), audio[cart]) << cart;
      }
    if (c.index >= c.start && c.index <= c.end) {
      EXPECT_EQ(Audio(c.index), audio[c.index]);
      EXPECT_EQ(ts::TrimRight(GetCartDescription(Get(c.index))).rfind("Last recorded cart was : ", 0), 0u);
    }
    // The feed records again, after the last cart, and never into the index
    // cart.
    if (c.index >= c.start && c.index <= c.end) {
      EXPECT_EQ(recorder.StartRecording(c.index), -1);
    }
    Run(50, 2.5);
    ASSERT_TRUE(recorder.Recording);
    EXPECT_EQ(recorder.CurrentCart, c.next);
    window.Block(std::string(4410, '\x09'));
    recorder.EndRecording();
    EXPECT_EQ(ts::TrimRight(GetCartDescription(Get(c.index))), "Last recorded cart was : " + std::to_string(c.next));
    EXPECT_EQ(GetCartDescription(Get(c.next)).rfind("Recorded by Newsrig Server ", 0), 0u);
    EXPECT_EQ(Audio(c.next).size(), 44u + 4410);
    // (The new recording clears its own carts ahead; the last one stays.)
    if (c.expectLast >= c.start) {
      EXPECT_EQ(Audio(c.expectLast).size(), audio[c.expectLast].size());
    }
  }
}

// Killed while recording 9005, then started with part 10's folder gone
// (No to creating it): nothing is recorded and the INI keeps naming 9005;
// once the part is connected again, the start-up finishes 9005 and the
// feed goes on after it.
TEST_F(FeedRecorderTest, AnInterruptedRecordingWaitsForItsPart) {
  for (int32_t cart = 9001; cart <= 9004; ++cart) {
    Put(cart, Filled("Recorded by Newsrig Server 14/03/2026 09:1" + std::to_string(cart - 9000), 1));
    CartWaveHeader h = MakeCartWaveHeader(22050, 16, 1);
    h.DataLength = 44100;
    h.RiffLength = 36 + 44100;
    MakeFile(cart, "WAV", EncodeCartWaveHeader(h) + std::string(44100, '\x04'));
  }
  CartInfo running = EmptyCart;
  SetCartDescription("Newsrig Server is recording into this cart", running);
  running.Length = running.PlayLength = 0;
  Put(9005, running);
  MakeFile(9005, "WAV", EncodeCartWaveHeader(MakeCartWaveHeader(22050, 16, 1)) + std::string(132300, '\x05'));
  CartInfo index = EmptyCart;
  SetCartDescription("Last recorded cart was : 9004", index);
  index.Length = index.PlayLength = 0;
  Put(9000, index);
  Feed("LastRecordedCartNumber=9004\r\nCurrentlyRecordingCartNumber=9005\r\n" + std::string(kQuickFeed));

  const std::string folder = Folder(10);
  CloseCartboardParts();
  std::filesystem::rename(folder, folder + "-away");
  {
    plat::ScopedRecordingUi no;
    no.answers = {plat::vbNo};
    ASSERT_EQ(ConnectCartboardParts(), 0);
  }
  StartUp();
  Run(50, 2.5);
  recorder.RecordClick();
  EXPECT_FALSE(recorder.Recording);
  EXPECT_EQ(IniValue("CurrentlyRecordingCartNumber"), "9005");
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9004");
  ASSERT_EQ(window.history.size(), 1u);
  EXPECT_NE(window.history[0].find("part 10 of the Cartboard is not connected"), std::string::npos)
      << window.history[0];

  // The share back, connected again from the cart store folders dialog.
  std::filesystem::rename(folder + "-away", folder);
  ASSERT_EQ(ConnectCartboardParts(), 0);
  Run(50, 0.1);
  ASSERT_TRUE(recorder.Recording);
  EXPECT_EQ(recorder.CurrentCart, 9006);
  const CartInfo done = Get(9005);
  EXPECT_EQ(GetCartDescription(done).rfind("Recorded by Newsrig Server ", 0), 0u);
  EXPECT_NEAR(done.Length, 3.0, 0.001);
  EXPECT_EQ(Audio(9005).size(), 44u + 132300);
  EXPECT_EQ(LE32(Audio(9005), 40), 132300u);
  EXPECT_EQ(IniValue("LastRecordedCartNumber"), "9005");
  recorder.EndRecording();
  EXPECT_EQ(ts::TrimRight(GetCartDescription(Get(9000))), "Last recorded cart was : 9006");
}

// New folders stored while a recording runs into the part: the part moves
// once the recording has ended, so its audio and its record stay together.
TEST_F(FeedRecorderTest, APartMovesOnlyAfterTheRecordingIntoItEnds) {
  Feed(kQuickFeed);
  const std::string old = Folder(10);
  const std::string moved = dir / "moved10";
  std::filesystem::create_directories(moved);
  ASSERT_EQ(recorder.StartRecording(9001), 0);
  window.Block(std::string(22050, '\x02'));
  CartLocations[9].Path = moved;
  ui.answers = {plat::vbYes};
  EXPECT_EQ(ConnectCartboardParts(), 0);
  EXPECT_EQ(Folder(10), old);
  EXPECT_FALSE(std::filesystem::exists(moved + "/Carts10.lst"));
  window.Block(std::string(22050, '\x03'));
  recorder.EndRecording();

  CartInfo info;
  std::string list = ts::ReadFile(old + "/Carts10.lst");
  DecodeCartInfoInto(reinterpret_cast<const uint8_t*>(list.data()), info);
  EXPECT_EQ(ts::TrimRight(info.Line1 + info.Line2 + info.Line3).rfind("Recorded by Newsrig Server ", 0), 0u);
  EXPECT_NEAR(info.Length, 1.0, 0.001);
  EXPECT_EQ(ts::ReadFile(old + "/ADK09001.WAV").size(), 44u + 44100);
  // Now in the new folder, with a list of its own.
  EXPECT_EQ(Folder(10), moved);
  EXPECT_EQ(std::filesystem::file_size(moved + "/Carts10.lst"), 299700u);
  EXPECT_EQ(Get(9001).Length, -1);
}

}  // namespace
