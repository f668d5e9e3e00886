// "Learn" in the feed set-up dialog: the loudest level of the feed's running
// capture over ten seconds of the clock, with a real capture control on an
// ALSA file PCM fed through a FIFO.
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "NewsrigServerAPI.h"
#include "clock.h"
#include "frmWireFeed.h"
#include "mainarea.h"
#include "setupdialog_fixture.h"
#include "wavein.h"

using namespace setuptest;

namespace {

// Writes 16-bit mono samples into a FIFO in real time: silence, and from
// Burst() on half a second of a square wave of magnitude `magnitude`.
class BurstWriter {
 public:
  // Makes the FIFO and starts the writer thread at once. The thread's open for writing blocks
  // until a reader opens the FIFO, so no sample is written before the capture control reads it.
  BurstWriter(std::string fifo, int rate, int16_t magnitude)
      : fifo_(std::move(fifo)), rate_(rate), magnitude_(magnitude) {
    ::mkfifo(fifo_.c_str(), 0600);
    thread_ = std::thread([this] { Run(); });
  }
  void Burst() { burst_ = true; }
  // Opening the FIFO for reading, without blocking, gives a writer thread still blocked in open()
  // a reader. Its open then returns, it sees stop_ and ends. Without this, join() could wait
  // forever when no capture ever opened the FIFO.
  ~BurstWriter() {
    stop_ = true;
    int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (fd >= 0) ::close(fd);
  }

 private:
  void Run() {
    // With SIGPIPE ignored, a write after the reader has closed fails with an error instead of
    // ending the test program. The n <= 0 branch below then stops the loop.
    std::signal(SIGPIPE, SIG_IGN);
    int fd = ::open(fifo_.c_str(), O_WRONLY);
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // At 22050 Hz a piece is 2205 frames, or 4410 bytes of 16-bit mono.
    const int piece = rate_ / 10;  // 100 ms
    uint64_t frame = 0, burstFrom = UINT64_MAX;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      std::string b(static_cast<size_t>(piece) * 2, '\0');
      // The burst start is latched once, at the first piece built after Burst(), so a burst always
      // begins on a 100 ms boundary.
      if (burst_ && burstFrom == UINT64_MAX) burstFrom = frame;
      for (int i = 0; i < piece; ++i, ++frame) {
        int16_t s = 0;
        // The square wave has a period of 40 frames, 20 at +magnitude and 20 at -magnitude. It
        // lasts rate_ / 2 frames, which is 11025 frames, half a second at 22050 Hz.
        if (frame >= burstFrom && frame < burstFrom + rate_ / 2) s = (frame % 40 < 20) ? magnitude_ : -magnitude_;
        // Samples are stored low byte first (little-endian).
        b[2 * i] = static_cast<char>(s & 0xFF);
        b[2 * i + 1] = static_cast<char>((s >> 8) & 0xFF);
      }
      size_t done = 0;
      // The 100 ms poll timeout lets stop_ be checked even while the reader is not draining the
      // FIFO.
      while (done < b.size() && !stop_) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
          stop_ = true;
          break;
        }
        done += static_cast<size_t>(n);
      }
      // The deadline moves on by a fixed 100 ms from the previous one, not from now, so the stream
      // keeps real-time pace without drift. When writing fell behind, sleep_until returns at once.
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  std::string fifo_;
  int rate_;
  int16_t magnitude_;
  std::atomic<bool> stop_{false}, burst_{false};
  std::thread thread_;
};

class LearnTest : public SetupDialogTest {
 protected:
  void SetUp() override {
    SetupDialogTest::SetUp();
    // The main area must exist before a feed window is loaded into it.
    MainArea();
    ASSERT_TRUE(ts::RegisterLibrary("kxStream.so", dir / "controls.reg"));
  }
  void TearDown() override {
    // The set-up dialog is unloaded before the feed window. Flushing deferred deletes then lets
    // the QPointer window read null in later checks. The clock goes back to real time for the next
    // test.
    if (WireFeedSetupForm) WireFeedSetupForm->Unload();
    if (plat::IsLoaded(window)) window->Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    plat::ResetClockForTests();
    SetupDialogTest::TearDown();
  }
  // Feed 1's window capturing from wave-input device `card` - 1 (0: none).
  void StartFeedWindow(int card) {
    const std::string path = dir / "news1/newsrig.ini";
    // The 22050 Hz mono format matches the rate the tests give BurstWriter.
    ts::WriteFile(path, "[General]\r\nName=Feed One\r\n[RecordAudioFormat]\r\nSampleRate=22050\r\nChannels=1\r\n");
    Feeds[1] = FeedSettings{};
    Feeds[1].NewsPath = dir / "news1";
    Feeds[1].SoundCard = static_cast<int16_t>(card);
    if (card > 0) {
      ASSERT_TRUE(ts::HoldPort(6960 + card));
    }
    window = new frmWireFeed;
    FeedForms[1] = window;
    window->Load();
    window->SetTag("1");
    window->SetConfigFile(path);
    ASSERT_TRUE(plat::IsLoaded(window));
    window->Show();
  }
  // Device number + 1 of the capture PCM named `pcm`.
  static int CardOf(const std::string& pcm) {
    // Device index d gives d + 1, so the third device returns 3. No match returns 0, the "no sound
    // card" value StartFeedWindow takes.
    for (uint32_t d = 0; d < plat::waveInGetNumDevs(); ++d)
      if (plat::WaveInDeviceName(d) == pcm) return static_cast<int>(d) + 1;
    return 0;
  }
  // Runs Learn with the clock standing still and moved on one second every
  // 200 ms; what the button showed at each step.
  struct Seen {
    std::vector<std::string> captions;
    bool enabledWhileRunning = true;
    bool closedWhileRunning = false;
  };
  Seen Learn(frmWireFeedSetup* f, BurstWriter* writer = nullptr, const std::string& peak = "") {
    // The clock is frozen at 12:00:00.25, and each tick moves it on one second. The ten-second
    // measurement therefore takes about ten ticks, roughly two seconds of real time.
    plat::SetClockForTests(plat::DateSerial(2026, 12, 16), 12 * 3600 + 0.25);
    Seen seen;
    QTimer step;
    int steps = 0, held = 0;
    // The ticks are handled while click() below has not yet returned, so the measurement itself
    // must keep processing events.
    QObject::connect(&step, &QTimer::timeout, [&] {
      seen.captions.push_back(plat::GetText(f->cmdLearnThreshold));
      // The flag is overwritten on every tick, so it holds the state seen at the last tick.
      if (f->cmdLearnThreshold->isEnabled()) seen.enabledWhileRunning = true;
      else seen.enabledWhileRunning = false;
      // At the fourth tick every closing route is tried: close(), Cancel and OK. The QPointer goes
      // null if the form was deleted, and IsLoaded on it then reports the form gone.
      if (steps == 3) {
        QPointer<frmWireFeedSetup> guard(f);
        f->close();
        f->cmdCancel->click();
        f->cmdOK->click();
        QApplication::processEvents();
        seen.closedWhileRunning = !plat::IsLoaded(guard);
      }
      if (steps == 1 && writer) writer->Burst();
      // Mid-way the clock stands until the burst has been heard (the
      // measurement reads the level between these ticks), for at most 30 s.
      if (steps == 5 && !peak.empty() && plat::GetText(f->txtAudioActivationThreshold) != peak && ++held < 150)
        return;
      ++steps;
      plat::AdvanceClockForTests(1.0);
    });
    step.start(200);
    f->cmdLearnThreshold->click();
    step.stop();
    return seen;
  }

  QPointer<frmWireFeed> window;
};

TEST_F(LearnTest, NoRunningCaptureGivesTheMessageAndNinetyNine) {
  const char* kMessage =
      "You must already have a Newsrig Audio stream running to use the 'Learn' feature.\n"
      "Finish adjusting the audio settings and click OK. Then quit from Newsrig Server and restart the "
      "software.\nYou can then use the 'Learn' Feature";
  // Both with no feed window and with a window on card 0 there is no running capture. The test
  // checks that the typed 20 becomes 99.
  for (bool withWindow : {false, true}) {
    SCOPED_TRACE(withWindow ? "feed window without a sound card" : "no feed window");
    ui.messages.clear();
    if (withWindow) StartFeedWindow(0);
    frmWireFeedSetup* f = Open(1);
    plat::SetText(f->txtAudioActivationThreshold, "20");
    f->cmdLearnThreshold->click();
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, kMessage);
    EXPECT_EQ(ui.messages[0].style, plat::vbOKOnly);
    EXPECT_EQ(plat::GetText(f->txtAudioActivationThreshold), "99");
    EXPECT_TRUE(f->cmdLearnThreshold->isEnabled());
    f->cmdCancel->click();
    QApplication::processEvents();
  }
}

TEST_F(LearnTest, LoudestLevelOfTenSecondsWithTheCountdown) {
  struct Case {
    const char* name;
    int16_t magnitude;
    std::string result;
  };
  // 12124 / 32768 is 37 % of full scale; the burst ends long before the
  // measurement does.
  const std::vector<Case> cases = {{"silence", 0, "0"}, {"burst", 12124, "37"}};
  ts::ScratchDir alsa("learnalsa");
  const std::string fifo = alsa / "in.fifo";
  // Defines a capture PCM named learnmic whose input is read from the FIFO. XDG_CONFIG_HOME points
  // the configuration lookup at this scratch folder.
  ts::WriteFile(alsa / "alsa/asoundrc",
                "pcm.learnmic {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  infile \"" + fifo +
                    "\"\n  format \"raw\"\n  hint { show on description \"learnmic\" }\n}\n");
  ::setenv("XDG_CONFIG_HOME", alsa.str().c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The writer comes first so the FIFO exists when ALSA lists learnmic and when the feed window
    // opens it.
    BurstWriter writer(fifo, 22050, c.magnitude);
    const int card = CardOf("learnmic");
    ASSERT_GT(card, 0);
    StartFeedWindow(card);
    frmWireFeedSetup* f = Open(1);
    // Only the burst case passes its expected peak. Silence never holds the clock, since "0" is
    // reached without waiting.
    Seen seen = Learn(f, &writer, c.magnitude > 0 ? c.result : "");
    EXPECT_EQ(plat::GetText(f->txtAudioActivationThreshold), c.result);
    std::vector<std::string> countdown;
    // Several ticks can show the same caption, so consecutive repeats are collapsed before the
    // comparison.
    for (const auto& s : seen.captions)
      if (countdown.empty() || countdown.back() != s) countdown.push_back(s);
    EXPECT_EQ(countdown, (std::vector<std::string>{"Learning: 10", "Learning: 9", "Learning: 8", "Learning: 7",
                                                   "Learning: 6", "Learning: 5", "Learning: 4", "Learning: 3",
                                                   "Learning: 2", "Learning: 1"}));
    EXPECT_FALSE(seen.enabledWhileRunning);
    EXPECT_FALSE(seen.closedWhileRunning) << "no way of closing while it measures";
    EXPECT_EQ(plat::GetText(f->cmdLearnThreshold), "Learn");
    EXPECT_TRUE(f->cmdLearnThreshold->isEnabled());
    EXPECT_FALSE(f->LearnRunning());
    f->cmdCancel->click();
    QApplication::processEvents();
    // Each case ends with its own feed window unloaded and the clock real again, so the next case
    // loads a fresh window on a fresh writer.
    window->Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    plat::ResetClockForTests();
  }
}

}  // namespace
