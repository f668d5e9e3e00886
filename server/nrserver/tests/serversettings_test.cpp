// The server settings dialog in process: what it shows, what Apply and OK
// write to the server INI, Browse, and Details opening the feed set-up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "FeedSettings.h"
#include "NewsrigServerAPI.h"
#include "alsafixture.h"
#include "ansi.h"
#include "forms.h"
#include "frmSettings.h"
#include "frmWireFeedSetup.h"
#include "guiapp.h"
#include "msgbox.h"
#include "profile.h"
#include "setupdialog_fixture.h"
#include "testsupport.h"
#include "wavein.h"

namespace {

// The box that follows a successful Apply. It must not appear when the INI was unreadable at load.
const char* kNotice = "These settings will take effect next time you start Newsrig Server";

// The fixture lists two capture devices from a private ALSA config and writes a server INI with
// sections for feeds 1 and 3 only. Feeds 2 and 4 therefore show defaults. The recorder member
// catches every message box in a test.
class ServerSettingsTest : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"settings"};
  plat::ScopedRecordingUi ui;
  std::string server;

  void SetUp() override {
    // Two capture devices the dialog can list.
    wstest::WriteAsoundrc(dir, {{"mica", "Test Mic A", ""}, {"micb", "Test Mic B", ""}});
    ts::GuiApp();
    setuptest::RegisterControls(dir / "controls.reg");
    server = dir / "nrServer.INI";
    ServerIni = server;
    // Its start cart 501 differs from the default 9001, so the Details tests can tell whether
    // values came from this file.
    ts::WriteFile(dir / "news1/newsrig.ini", "[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\nStartCartNumber=501\r\n");
    ts::WriteFile(server,
                  "; the station's server\r\n"
                  "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n"
                  "CapturePort=1\r\nBouncePort=2\r\nSoundCard=0\r\nNoIndexProcessing=1\r\n"
                  "[WireFeed3]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n"
                  "CapturePort=3\r\nBouncePort=0\r\nSoundCard=0\r\nNoIndexProcessing=0\r\n");
  }
  // QPointer skips forms already deleted by the test. Feeds 1 to 4 are reset because Details loads
  // feed INIs into the running table.
  void TearDown() override {
    for (QPointer<plat::Form> f : {QPointer<plat::Form>(SettingsForm), QPointer<plat::Form>(WireFeedSetupForm)}) {
      if (f) {
        f->Unload();
        delete f.data();
      }
    }
    for (int n = 1; n <= 4; ++n) Feeds[n] = FeedSettings{};
  }

  // Registered in SettingsForm first, so code that looks the dialog up finds it. processEvents
  // lets the show complete before the test reads the controls.
  frmSettings* Open() {
    auto* f = new frmSettings;
    SettingsForm = f;
    f->Show();
    QApplication::processEvents();
    return f;
  }
  // "<missing>" tells an absent key apart from an empty value written by Apply.
  std::string Ini(int feed, const std::string& key) {
    return plat::GetPrivateProfileString("WireFeed" + std::to_string(feed), key, "<missing>", server);
  }
  // Runs `fn` on the feed set-up dialog once it shows (Details waits for it).
  void WhenSetupShows(std::function<void(frmWireFeedSetup*)> fn) {
    // Details runs the set-up dialog and only returns when it closes, so this 10 ms timer acts
    // inside that wait. It stops and deletes itself on the first hit, so fn runs once and only
    // after the controls are filled.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
      if (WireFeedSetupForm && WireFeedSetupForm->isVisible() && WireFeedSetupForm->ControlsFilled()) {
        timer->stop();
        timer->deleteLater();
        fn(WireFeedSetupForm);
      }
    });
    timer->start(10);
  }
  static std::string Text(QWidget* w) { return plat::GetText(w); }
};

// There are four tabs although the INI has two sections. Name labels begin with a blank. Port
// combos are indexed by port number: CapturePort=1 is index 1 and BouncePort=2 is index 2. The
// sound-card list is "Not Used" plus one entry per device.
TEST_F(ServerSettingsTest, ShowsTheFeedSectionsOfTheServerIni) {
  frmSettings* f = Open();
  EXPECT_EQ(f->Caption(), "Settings");
  ASSERT_EQ(f->TabStrip->count(), 4);
  EXPECT_EQ(f->TabStrip->tabText(3).toStdString(), "Wirefeed 4");
  EXPECT_EQ(f->TabStrip->currentIndex(), 0);
  EXPECT_EQ(Text(f->txtNewsFeedPath[0]), dir / "news1");
  EXPECT_EQ(Text(f->lblNewsrigName[0]), " Metro Wire");
  EXPECT_EQ(Text(f->txtNewsConfigFile[1]), "newsrig.ini") << "the default file name";
  EXPECT_EQ(Text(f->lblNewsrigName[1]), " Unknown") << "no folder, but a file name";
  EXPECT_EQ(f->comboComPort[0]->currentIndex(), 1);
  EXPECT_EQ(f->comboBouncePort[0]->currentIndex(), 2);
  EXPECT_EQ(f->comboComPort[2]->currentText().toStdString(), "Com 3");
  EXPECT_TRUE(f->chkNoIndexProcessing[0]->isChecked());
  EXPECT_FALSE(f->chkNoIndexProcessing[2]->isChecked());
  EXPECT_EQ(f->comboSoundCards[0]->itemText(0).toStdString(), "Not Used");
  EXPECT_EQ(f->comboSoundCards[0]->currentIndex(), 0);
  EXPECT_EQ(f->comboSoundCards[0]->count(), static_cast<int>(plat::waveInGetNumDevs()) + 1);
}

// The label follows the folder and file fields as they are edited, without Apply. A trailing
// backslash gives Invalid, blanks around either field are ignored, and the file name matches in
// any case. A missing folder gives Unknown, and a folder without that file gives Unspecified.
TEST_F(ServerSettingsTest, NameLabels) {
  ts::WriteFile(dir / "bare/readme.txt", "x");
  frmSettings* f = Open();
  struct Case { std::string folder, file, label; };
  const std::vector<Case> cases = {
      {dir / "news1", "newsrig.ini", " Metro Wire"},
      {dir / "news1" + "\\", "newsrig.ini", " Invalid"},
      {" " + (dir / "news1") + "  ", " NEWSRIG.INI ", " Metro Wire"},
      {dir / "missing", "newsrig.ini", " Unknown"},
      {dir / "bare", "newsrig.ini", " Unspecified"},
      {dir / "news1", "other.ini", " Unspecified"},
  };
  for (const auto& c : cases) {
    plat::SetText(f->txtNewsConfigFile[1], c.file);
    plat::SetText(f->txtNewsFeedPath[1], c.folder);
    EXPECT_EQ(Text(f->lblNewsrigName[1]), c.label) << c.folder << " " << c.file;
  }
}

// The server INI cannot be read when the dialog loads (a folder stands where
// the file is, so every read fails): said so, and Apply and OK save nothing
// over the file that is there again by then.
TEST_F(ServerSettingsTest, AServerIniThatCouldNotBeReadIsNotWrittenOver) {
  const std::string before = ts::ReadFile(server);
  // With a folder at the INI's path, every read of it fails while the dialog loads.
  std::filesystem::rename(server, dir / "held.INI");
  std::filesystem::create_directories(server);
  frmSettings* f = Open();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("could not be read"), std::string::npos) << ui.messages[0].text;
  EXPECT_EQ(ui.messages[0].style, plat::vbCritical);
  EXPECT_EQ(Text(f->txtNewsFeedPath[0]), "");
  // The file is put back before Apply and OK. A refusal can then come only from the failed load,
  // not from the file's current state.
  std::filesystem::remove(server);
  std::filesystem::rename(dir / "held.INI", server);
  f->cmdApply->click();
  f->cmdOK->click();
  // One box from loading, one from Apply and one from OK.
  ASSERT_EQ(ui.messages.size(), 3u);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_NE(ui.messages[i].text.find("could not be read when this window opened"), std::string::npos)
        << ui.messages[i].text;
    EXPECT_EQ(ui.messages[i].text.find(kNotice), std::string::npos);
  }
  EXPECT_TRUE(f->isVisible()) << "OK closed the dialog";
  EXPECT_EQ(ts::ReadFile(server), before);
}

TEST_F(ServerSettingsTest, SoundCardsPresentAndNotPresent) {
  const int devices = static_cast<int>(plat::waveInGetNumDevs());
  ASSERT_GE(devices, 2);
  // Sound-card numbers are the device index plus one, because 0 means Not Used.
  int micB = 0;
  for (int d = 0; d < devices; ++d) {
    plat::WAVEINCAPS caps;
    plat::waveInGetDevCaps(d, &caps, sizeof caps);
    if (std::string(caps.szPname) == "Test Mic B") micB = d + 1;
  }
  ASSERT_GT(micB, 0);
  // devices + 1 names a card past the end of the list.
  plat::WritePrivateProfileStrings({{"WireFeed1", "SoundCard", std::to_string(micB)},
                                    {"WireFeed3", "SoundCard", std::to_string(devices + 1)}},
                                   server);
  frmSettings* f = Open();
  EXPECT_EQ(f->comboSoundCards[0]->currentText().toStdString(), "Test Mic B");
  EXPECT_EQ(f->comboSoundCards[0]->currentData().toInt(), micB);
  // Configured but missing now: an entry of its own, selected.
  EXPECT_EQ(f->comboSoundCards[2]->currentData().toInt(), devices + 1);
  EXPECT_NE(f->comboSoundCards[2]->currentText().toStdString().find("not present"), std::string::npos);
  f->cmdApply->click();
  EXPECT_EQ(Ini(1, "SoundCard"), std::to_string(micB));
  EXPECT_EQ(Ini(3, "SoundCard"), std::to_string(devices + 1)) << "kept, not turned off";
  f->comboSoundCards[0]->setCurrentIndex(0);
  f->cmdApply->click();
  EXPECT_EQ(Ini(1, "SoundCard"), "0");
}

// Apply writes sections for all four feeds, including 2 and 4, which had none. Feed 2 gets
// CapturePort 4 from its combo index, plus the default config file and SoundCard 0. Feed 3's
// cleared folder is written as an empty value.
TEST_F(ServerSettingsTest, ApplyWritesAllFourSectionsAndStaysOpen) {
  frmSettings* f = Open();
  plat::SetText(f->txtNewsFeedPath[2], "");
  f->comboComPort[1]->setCurrentIndex(4);
  f->chkNoIndexProcessing[3]->setChecked(true);
  plat::SetText(f->txtNewsConfigFile[3], " feed4.ini ");
  f->cmdApply->click();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kNotice);
  EXPECT_EQ(ui.messages[0].style, plat::vbInformation);
  EXPECT_TRUE(f->isVisible());
  struct Want { int feed; const char* key; std::string value; };
  const std::vector<Want> wants = {
      {3, "NewsPath", ""},          {3, "ConfigFile", "newsrig.ini"}, {3, "CapturePort", "3"},
      {3, "NoIndexProcessing", "0"}, {1, "NoIndexProcessing", "1"},   {1, "BouncePort", "2"},
      {2, "NewsPath", ""},           {2, "CapturePort", "4"},         {2, "SoundCard", "0"},
      {4, "ConfigFile", "feed4.ini"}, {4, "NoIndexProcessing", "1"},
  };
  for (const auto& w : wants) EXPECT_EQ(Ini(w.feed, w.key), w.value) << w.feed << " " << w.key;
  // The profile reader trims values, but the file keeps the blanks typed into the field.
  EXPECT_NE(ts::ReadFile(server).find("ConfigFile= feed4.ini \r\n"), std::string::npos) << "as typed";
  // The leading comment line of the INI stays first.
  EXPECT_EQ(ts::ReadFile(server).rfind("; the station's server\r\n", 0), 0u);
}

// OK writes the INI and unloads the dialog. The second dialog reads port 4 back from the file, and
// Apply writes it again.
TEST_F(ServerSettingsTest, OpeningAgainShowsWhatTheLastApplyWrote) {
  frmSettings* f = Open();
  f->comboComPort[0]->setCurrentIndex(4);
  f->cmdOK->click();
  QApplication::processEvents();
  EXPECT_FALSE(plat::IsLoaded(SettingsForm));
  frmSettings* again = Open();
  EXPECT_EQ(again->comboComPort[0]->currentIndex(), 4);
  again->cmdApply->click();
  EXPECT_EQ(Ini(1, "CapturePort"), "4") << "a second Apply keeps the first one's change";
}

// Port 7 is not among the listed ports, so it gets its own "Com 7" entry and is written back
// unchanged.
TEST_F(ServerSettingsTest, PortsOutsideTheListAreKept) {
  plat::WritePrivateProfileString("WireFeed1", "CapturePort", "7", server);
  frmSettings* f = Open();
  EXPECT_EQ(f->comboComPort[0]->currentText().toStdString(), "Com 7");
  f->cmdApply->click();
  EXPECT_EQ(Ini(1, "CapturePort"), "7");
}

// The INI's parent path is a plain file, so the write fails. Exactly one box names the file, and
// the QPointer shows the dialog was not deleted.
TEST_F(ServerSettingsTest, ServerIniThatCannotBeWrittenIsReported) {
  ts::WriteFile(dir / "ro", "a plain file");
  ServerIni = dir / "ro/nrServer.INI";
  frmSettings* f = Open();
  QPointer<frmSettings> guard(f);
  f->cmdOK->click();
  QApplication::processEvents();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("nrServer.INI"), std::string::npos) << ui.messages[0].text;
  EXPECT_TRUE(plat::IsLoaded(guard)) << "OK keeps the dialog open";
}

// Cancel writes nothing and shows no box, even after a field was changed.
TEST_F(ServerSettingsTest, CancelWritesNothing) {
  const std::string before = ts::ReadFile(server);
  frmSettings* f = Open();
  plat::SetText(f->txtNewsFeedPath[0], "elsewhere");
  f->cmdCancel->click();
  QApplication::processEvents();
  EXPECT_EQ(ts::ReadFile(server), before);
  EXPECT_TRUE(ui.messages.empty());
}

// The first chooser answer is empty and leaves feed 2's empty folder field as it was. The second
// fills the field, and the name label follows at once.
TEST_F(ServerSettingsTest, BrowseReplacesTheFolder) {
  frmSettings* f = Open();
  ui.folders.push_back("");
  ui.folders.push_back(dir / "news1");
  f->cmdBrowseFeedDirectory[1]->click();
  EXPECT_EQ(Text(f->txtNewsFeedPath[1]), "") << "cancelled";
  f->cmdBrowseFeedDirectory[1]->click();
  EXPECT_EQ(Text(f->txtNewsFeedPath[1]), dir / "news1");
  EXPECT_EQ(Text(f->lblNewsrigName[1]), " Metro Wire");
}

// Details loads feed 1's INI into the running record: the name and start cart 501 replace the
// values set here. Cancel leaves the server INI untouched.
TEST_F(ServerSettingsTest, DetailsLoadsTheFeedIniAndCancelKeepsIt) {
  Feeds[1].Name = "Running name";
  Feeds[1].StartCartNumber = 9001;
  frmSettings* f = Open();
  const std::string before = ts::ReadFile(server);
  std::string caption, shownName;
  // In the middle of the screen, where the larger set-up dialog fits around it.
  const QRect area = f->screen()->availableGeometry();
  // The settings dialog is moved to the screen centre, so the larger set-up dialog centred over it
  // stays on screen.
  f->move(area.center() - QPoint(f->frameGeometry().width() / 2, f->frameGeometry().height() / 2));
  QPoint setupCentre, settingsCentre = f->frameGeometry().center();
  QRect setupFrame;
  WhenSetupShows([&](frmWireFeedSetup* s) {
    setupFrame = s->frameGeometry();
    setupCentre = setupFrame.center();
    caption = s->Caption();
    shownName = Text(s->txtWireName);
    s->cmdCancel->click();
  });
  f->cmdDetails[0]->click();
  EXPECT_EQ(caption, "Wire Feed Setup : 1");
  // A screen too small to hold the set-up dialog stops the test here rather than failing the
  // centring check.
  ASSERT_TRUE(area.contains(setupFrame)) << "the screen is too small for this check";
  EXPECT_LE((setupCentre - settingsCentre).manhattanLength(), 4) << "centred over the settings dialog";
  EXPECT_EQ(shownName, "Metro Wire");
  EXPECT_EQ(Feeds[1].Name, "Metro Wire") << "the running record holds the feed INI";
  EXPECT_EQ(Feeds[1].StartCartNumber, 501);
  EXPECT_EQ(ts::ReadFile(server), before);
}

// OK in the set-up dialog writes the name into the feed INI's [General] section, and the settings
// label shows it with its leading blank.
TEST_F(ServerSettingsTest, DetailsThenOkChangesTheNameLabel) {
  frmSettings* f = Open();
  WhenSetupShows([&](frmWireFeedSetup* s) {
    plat::SetText(s->txtWireName, "Metro Wire Two");
    s->cmdOK->click();
  });
  f->cmdDetails[0]->click();
  EXPECT_EQ(Text(f->lblNewsrigName[0]), " Metro Wire Two");
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", dir / "news1/newsrig.ini"), "Metro Wire Two");
}

// Feed 2's folder is changed to news2, which does not exist, while the running record points at
// news1 with cart range 501 to 599.
TEST_F(ServerSettingsTest, DetailsOnAFeedWithoutAnIniLeavesTheRunningFeedAlone) {
  Feeds[2].Name = "Running";
  Feeds[2].StartCartNumber = 501;
  Feeds[2].EndCartNumber = 599;
  Feeds[2].NewsPath = dir / "news1";
  frmSettings* f = Open();
  plat::SetText(f->txtNewsFeedPath[1], dir / "news2");
  std::string start, end;
  WhenSetupShows([&](frmWireFeedSetup* s) {
    start = Text(s->txtCaptureCartStart);
    end = Text(s->txtCaptureCartEnd);
    s->cmdCancel->click();
  });
  f->cmdDetails[1]->click();
  ASSERT_EQ(ui.messages.size(), 1u);
  // With no feed INI found, a warning appears, the dialog shows the default 9001 to 9099, and the
  // running record keeps its own range, name and folder.
  EXPECT_EQ(ui.messages[0].text.rfind("Warning : No Newsrig information was found in the specifed news directory: ", 0), 0u);
  EXPECT_EQ(start, "9001") << "the dialog shows the defaults";
  EXPECT_EQ(end, "9099");
  EXPECT_EQ(Feeds[2].StartCartNumber, 501) << "the running feed keeps its range";
  EXPECT_EQ(Feeds[2].EndCartNumber, 599);
  EXPECT_EQ(Feeds[2].Name, "Running");
  EXPECT_EQ(Feeds[2].NewsPath, dir / "news1");
}

}  // namespace
