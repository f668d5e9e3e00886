// In-process: the feed window's set-up, layout, activation and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>

#include <cstdlib>

#include "FeedSettings.h"
#include "NewsrigServerAPI.h"
#include "forms.h"
#include "frmWireFeed.h"
#include "mainarea.h"
#include "msgbox.h"
#include "ptypair.h"
#include "serialport.h"
#include "tcpsocket.h"
#include "testsupport.h"
#include "textbox.h"

namespace {

// Tests a feed window in process. SetUp creates the main area, points NEWSRIG_INI_DIR and
// NEWSRIG_REGISTRY into a scratch directory, and clears every Feeds entry. SetUpFeed writes a feed
// INI, sets the feed's news path, registers a new frmWireFeed in FeedForms, then loads it, tags it
// with the feed number and gives it the INI. It shows the window only if that left it loaded. The
// tests check the caption, the published cart range, timers, the listening status socket, and
// serial ports opened on pseudo-terminal pairs. They also check that activation sets ActiveFeed
// and that the layout follows resizing. main runs everything offscreen unless a platform is
// already set.
class FeedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainArea();
    ::setenv("NEWSRIG_INI_DIR", dir.str().c_str(), 1);
    ::setenv("NEWSRIG_REGISTRY", (dir / "controls.reg").c_str(), 1);
    for (auto& f : Feeds) f = FeedSettings{};
  }
  void TearDown() override {
    if (plat::IsLoaded(window)) window->Unload();
    // Deleting the unloaded window is deferred, so posted deletes are flushed to finish it before
    // the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A feed window for feed n set up from a feed INI with `ini` as its text.
  frmWireFeed* SetUpFeed(int n, const std::string& ini) {
    std::string path = dir / ("news" + std::to_string(n) + "/newsrig.ini");
    // An empty text writes no file, which is how the missing-INI test is set up.
    if (!ini.empty()) ts::WriteFile(path, ini);
    Feeds[n].NewsPath = dir / ("news" + std::to_string(n));
    window = new frmWireFeed;
    FeedForms[n] = window;
    window->Load();
    window->SetTag(std::to_string(n));
    window->SetConfigFile(path);
    // SetConfigFile can unload the window, as it does when the INI is missing, so Show is called
    // only if the window is still loaded.
    if (plat::IsLoaded(window)) window->Show();
    return window;
  }

  ts::ScratchDir dir{"feedwin"};
  plat::ScopedRecordingUi ui;
  QPointer<frmWireFeed> window;
};

TEST_F(FeedWindowTest, SetUpNamesTheFeedAndPublishesItsCarts) {
  // A sound card number of its own keeps the status port apart from other
  // servers on this machine; there is no such card.
  Feeds[3].SoundCard = static_cast<int16_t>(100 + ::getpid() % 20000);
  ASSERT_TRUE(ts::HoldPort(6960 + Feeds[3].SoundCard));
  Feeds[3].NoIndexProcessing = 0;
  SetUpFeed(3, "[General]\r\nName=Wire Three\r\n[AudioCapture]\r\nStartCartNumber=301\r\n"
               "EndCartNumber=350\r\n");
  ASSERT_TRUE(plat::IsLoaded(window));
  EXPECT_EQ(window->Caption(), "Newsrig Server : Wire Three");
  // The INI's capture range 301..350 is published in these globals.
  EXPECT_EQ(EditableFirstCart, 301);
  EXPECT_EQ(EditableLastCart, 350);
  EXPECT_TRUE(window->timerIndexLogs->isActive());
  EXPECT_TRUE(window->tmrAudioLevel->isActive());
  EXPECT_TRUE(window->timerRecordMonitor->isActive());
  // The index log, audio level and record monitor timers run every 2000, 50 and 1000.
  EXPECT_EQ(window->timerIndexLogs->interval(), 2000);
  EXPECT_EQ(window->tmrAudioLevel->interval(), 50);
  EXPECT_EQ(window->timerRecordMonitor->interval(), 1000);
  EXPECT_EQ(window->winSockAudio->State(), plat::TcpSocket::sckListening);
  EXPECT_EQ(window->winSockAudio->LocalPort(), 6960 + Feeds[3].SoundCard);
  // Neither port is opened without a capture port.
  EXPECT_FALSE(window->commCapture->PortOpen());
  EXPECT_FALSE(window->commBouncePort->PortOpen());
}

TEST_F(FeedWindowTest, NoIndexProcessingStopsTheDailyTimer) {
  Feeds[1].NoIndexProcessing = 1;
  SetUpFeed(1, "[General]\r\nName=N\r\n");
  ASSERT_TRUE(plat::IsLoaded(window));
  EXPECT_FALSE(window->timerIndexLogs->isActive());
  EXPECT_TRUE(window->tmrAudioLevel->isActive());
}

TEST_F(FeedWindowTest, MissingFeedIniClosesTheWindow) {
  SetUpFeed(2, "");
  EXPECT_FALSE(plat::IsLoaded(window));
  // With no INI the window unloads and shows exactly one message.
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("No Newsrig information was found"), std::string::npos);
}

TEST_F(FeedWindowTest, SerialSettingsReachBothPorts) {
  ts::ScratchDir ports("feedports");
  ts::PtyPair cap(ports.str(), "c"), bounce(ports.str(), "b");
  ::setenv("NEWSRIG_COM3", cap.a().c_str(), 1);
  ::setenv("NEWSRIG_COM4", bounce.a().c_str(), 1);
  Feeds[1].CapturePort = 3;
  Feeds[1].BouncePort = 4;
  // The settings string reaches both ports as written, lower-case parity included, and so does
  // handshake 2.
  SetUpFeed(1, "[TextData]\r\nSettings=19200,e,7,2\r\nHandShaking=2\r\n");
  ASSERT_TRUE(plat::IsLoaded(window));
  EXPECT_TRUE(window->commCapture->PortOpen());
  EXPECT_TRUE(window->commBouncePort->PortOpen());
  for (plat::SerialPort* p : {window->commCapture, window->commBouncePort}) {
    EXPECT_EQ(p->Settings(), "19200,e,7,2");
    EXPECT_EQ(p->Handshaking(), 2);
  }
  EXPECT_EQ(window->commCapture->CommPort(), 3);
  EXPECT_EQ(window->commBouncePort->CommPort(), 4);
  EXPECT_TRUE(ui.messages.empty());
  // Closing the window closes its ports (the pair itself holds one more).
  auto openHere = [](const std::string& device) {
    std::string real = std::filesystem::canonical(device).string();
    std::error_code ec;
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
      if (std::filesystem::read_symlink(e.path(), ec).string() == real) ++n;
    return n;
  };
  EXPECT_EQ(openHere(cap.a()), 2);
  EXPECT_EQ(openHere(bounce.a()), 2);
  window->Unload();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(openHere(cap.a()), 1);
  EXPECT_EQ(openHere(bounce.a()), 1);
  ::unsetenv("NEWSRIG_COM3");
  ::unsetenv("NEWSRIG_COM4");
}

TEST_F(FeedWindowTest, RefusedSerialSettingsLeaveTheDefaultsAndThePortOpens) {
  ts::ScratchDir ports("feedports");
  ts::PtyPair cap(ports.str(), "c");
  ::setenv("NEWSRIG_COM3", cap.a().c_str(), 1);
  Feeds[2].CapturePort = 3;
  // Parity "x" and handshake 7 are refused without a message. The port still opens, on
  // "9600,n,8,1" with no handshaking.
  SetUpFeed(2, "[TextData]\r\nSettings=9600,x,8,1\r\nHandShaking=7\r\n");
  ASSERT_TRUE(plat::IsLoaded(window));
  EXPECT_TRUE(window->commCapture->PortOpen());
  EXPECT_EQ(window->commCapture->Settings(), "9600,n,8,1");
  EXPECT_EQ(window->commCapture->Handshaking(), 0);
  EXPECT_TRUE(ui.messages.empty());
  ::unsetenv("NEWSRIG_COM3");
}

TEST_F(FeedWindowTest, ActivationSetsTheActiveFeed) {
  ActiveFeed = 0;
  SetUpFeed(4, "[General]\r\nName=Four\r\n");
  ASSERT_TRUE(plat::IsLoaded(window));
  // Asks the MDI area to activate the window until ActiveFeed becomes 4, for up to 30000.
  ASSERT_TRUE(ts::WaitFor([&] {
    MainArea()->MdiArea()->setActiveSubWindow(window->SubWindow());
    return ActiveFeed == 4;
  }, 30000));
}

// True when a and b differ by at most 30, to allow for rounding in the layout.
int Near(int a, int b) { return std::abs(a - b) <= 30; }

TEST_F(FeedWindowTest, LayoutFollowsTheWindowSize) {
  SetUpFeed(1, "[General]\r\nName=N\r\n");
  ASSERT_TRUE(plat::IsLoaded(window));
  window->SetWidth(2000);
  // A width of 2000 is raised to 3000, so 3000 acts as the minimum width.
  ASSERT_TRUE(ts::WaitFor([&] { return window->Width() == 3000; }, 30000)) << window->Width();

  window->Move(0, 0, 6990, 6000);
  ASSERT_TRUE(ts::WaitFor([&] { return window->Width() == 6990; }, 30000)) << window->Width();
  QCoreApplication::processEvents();
  const int w = window->ScaleWidth(), h = window->ScaleHeight();
  auto* f = window.data();
  // Expected layout: the audio panel sits 30 above the bottom edge and is 60 narrower than the
  // window. Other controls keep 60 (and 90 for the capture box's bottom) margins.
  EXPECT_TRUE(Near(plat::GetTop(f->pnlAudio), h - plat::GetHeight(f->pnlAudio) - 30));
  EXPECT_TRUE(Near(plat::GetWidth(f->pnlAudio), w - 60));
  EXPECT_TRUE(Near(plat::GetLeft(f->picControls),
                   plat::GetWidth(f->pnlAudio) - plat::GetWidth(f->picControls) - 60));
  EXPECT_EQ(plat::GetLeft(f->pnlTimeOut), plat::GetLeft(f->picControls));
  EXPECT_TRUE(Near(plat::GetWidth(f->pnlTimeFlood),
                   plat::GetLeft(f->pnlTimeOut) - plat::GetLeft(f->pnlTimeFlood) - 60));
  EXPECT_EQ(plat::GetWidth(f->pnlVolume), plat::GetWidth(f->pnlTimeFlood));
  EXPECT_EQ(plat::GetWidth(f->pnlWavespoolCaption), plat::GetWidth(f->pnlTimeFlood));
  EXPECT_TRUE(Near(plat::GetWidth(f->frameTextCapture), w - 2 * plat::GetLeft(f->frameTextCapture)));
  EXPECT_TRUE(Near(plat::GetHeight(f->frameTextCapture),
                   plat::GetTop(f->pnlAudio) - plat::GetTop(f->frameTextCapture) - 60));
  EXPECT_TRUE(Near(plat::GetWidth(f->txtCapture),
                   plat::GetWidth(f->frameTextCapture) - 2 * plat::GetLeft(f->txtCapture)));
  EXPECT_TRUE(Near(plat::GetHeight(f->txtCapture),
                   plat::GetHeight(f->frameTextCapture) - plat::GetTop(f->txtCapture) - 90));
  EXPECT_TRUE(Near(plat::GetWidth(f->lblConfigFile), w - plat::GetLeft(f->lblConfigFile) - 60));
  // The controls of the window.
  EXPECT_EQ(f->frameTextCapture->title(), "Text Capture:");
  EXPECT_EQ(plat::GetText(f->Label1), "Config:");
  EXPECT_EQ(plat::GetText(f->Label2), "Wavespool");
  EXPECT_EQ(plat::GetText(f->Label3), "TM");
  EXPECT_EQ(f->txtCapture->font().family(), "Courier New");
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the QApplication is built, or no platform would be chosen for it.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
