// The cart store in the server's start-up and in its menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "Airdeck_Audio_Routines.h"
#include "NewsrigServerAPI.h"
#include "filenums.h"
#include "forms.h"
#include "frmCartLocations.h"
#include "frmNewsrigServer.h"
#include "msgbox.h"
#include "paths.h"
#include "profile.h"
#include "testsupport.h"

namespace {

// The message expected when SetFolders(8) leaves Carts9 and Carts10 unset, so two of the counted
// locations are missing.
const char* kUnset = "2 locations of the Cartboard have not been set : Please check your configuration.";

// Each test builds a server.ini with one wire feed, which points at a copy of the sample
// newsrig.ini, and an empty [FileLocations] section that SetFolders fills. The start-up runs
// against this file.
class CartStartupTest : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"cartstart"};
  std::string ini;
  // Codes passed to the program's end handler; a start-up that gives up pushes a non-zero code
  // here instead of ending the test process.
  std::vector<int> ends;
  // Records every message box shown during a test and answers it from `answers`; with no answers
  // given, the creation questions go on to create the files, as the first test shows.
  plat::ScopedRecordingUi ui;

  void SetUp() override {
    // Replaces the real program end, so a failed start-up returns to the test, which then checks
    // `ends`.
    plat::SetEndHandler([this](int code) { ends.push_back(code); });
    std::filesystem::create_directories(dir / "news1");
    ts::WriteFile(dir / "news1/newsrig.ini", ts::ReadFile(ts::SourceDir() + "/sample/newsrig.ini"));
    ini = dir / "server.ini";
    std::string text = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                       "\r\nConfigFile=newsrig.ini\r\nSoundCard=0\r\nCapturePort=0\r\n[FileLocations]\r\n";
    ts::WriteFile(ini, text);
    // CartLocations is global, so paths and file numbers from an earlier test are cleared before
    // this one runs.
    for (auto& loc : CartLocations) loc = CartLocation{};
  }
  void TearDown() override {
    if (MainForm) MainForm->Unload();
    if (CartLocationsForm) {
      CartLocationsForm->Unload();
    }
    // Forms unloaded above may have been scheduled with deleteLater; flushing DeferredDelete
    // destroys them now, before the next test creates its own forms.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CloseCartboardParts();
    plat::FileCloseAll();
    plat::SetEndHandler(nullptr);
  }
  // Writes Carts1 to CartsN into the ini and creates each partN folder; keys above `count` stay
  // absent, which the start-up counts as unset.
  void SetFolders(int count) {
    for (int n = 1; n <= count; ++n) {
      std::string f = dir / ("part" + std::to_string(n));
      std::filesystem::create_directories(f);
      plat::WritePrivateProfileString("FileLocations", "Carts" + std::to_string(n), f, ini);
    }
  }
  void Start() {
    // "/P" followed by the ini path points the server's start-up at this test's ini instead of a
    // real one.
    CommandText = "/P " + ini;
    auto* main = new frmNewsrigServer;
    main->Load();
  }
  // Runs `act` once the folders dialog is shown.
  void WhenDialogShows(std::function<void(frmCartLocations*)> act) {
    // The dialog is modal, so Start() or the menu trigger does not return while it is open; a
    // timer polling every 10 ms runs inside that nested event loop and acts once the form is
    // visible.
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
      if (CartLocationsForm && CartLocationsForm->Visible()) {
        poll->stop();
        // deleteLater is used because the timer is still inside its own timeout slot here.
        poll->deleteLater();
        act(CartLocationsForm);
      }
    });
    poll->start(10);
  }
  static void Escape(frmCartLocations* f) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape is sent to a folder box rather than the form, and the dialog closes without storing
    // anything.
    QApplication::sendEvent(f->txtCartLocations[1], &press);
  }
  std::string ListFile(int n) { return dir / ("part" + std::to_string(n) + "/Carts" + std::to_string(n) + ".lst"); }
};

// With all ten folders set, each part list is created after one question, and every part ends up
// with an open file number. Part 10 is 299700 bytes, 999 records of 300, while the other parts
// hold 1000 records.
TEST_F(CartStartupTest, FoldersSetListFilesAreCreatedAndOpened) {
  SetFolders(10);
  Start();
  EXPECT_TRUE(ends.empty());
  EXPECT_FALSE(CartLocationsForm && CartLocationsForm->Visible());
  ASSERT_EQ(ui.messages.size(), 10u);  // the ten creation questions, answered Yes
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(std::filesystem::file_size(ListFile(n)), n == 10 ? 299700u : 300000u);
    EXPECT_TRUE(plat::FileIsOpen(CartLocations[n - 1].FileNumber));
  }
}

TEST_F(CartStartupTest, UnsetFoldersEndTheProgram) {
  SetFolders(8);
  Start();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kUnset);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0], 0);
  // The count of unset folders is checked before any list file is created, so none exists
  // afterwards.
  for (int n = 1; n <= 10; ++n) EXPECT_FALSE(std::filesystem::exists(ListFile(n)));
}

// The first question is answered Yes and the second Cancel: part 1's file is created, part 2's is
// not, and the program ends.
TEST_F(CartStartupTest, CancelledCreationEndsTheProgram) {
  SetFolders(10);
  ui.answers = {plat::vbYes, plat::vbCancel};
  Start();
  EXPECT_EQ(ui.messages.size(), 2u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0], 0);
  EXPECT_TRUE(std::filesystem::exists(ListFile(1)));
  EXPECT_FALSE(std::filesystem::exists(ListFile(2)));
}

TEST_F(CartStartupTest, FirstFolderUnsetOpensTheDialogFirst) {
  SetFolders(10);
  // std::nullopt removes the Carts1 key, so the start-up opens the folders dialog before
  // connecting anything.
  plat::WritePrivateProfileString("FileLocations", "Carts1", std::nullopt, ini);
  bool shown = false;
  WhenDialogShows([&](frmCartLocations* f) {
    shown = true;
    EXPECT_TRUE(f->isModal());
    EXPECT_TRUE(plat::EqualsNoCase(f->IniFile, ini));
    plat::SetText(f->txtCartLocations[1], dir / "part1");
    f->cmdDone->click();
  });
  Start();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(ends.empty());
  // The dialog's OK stored the folder and connected; the start-up connected again.
  EXPECT_TRUE(plat::EqualsNoCase(plat::GetPrivateProfileString("FileLocations", "Carts1", "", ini),
                                 dir / "part1"));
  EXPECT_EQ(std::filesystem::file_size(ListFile(1)), 300000u);
  EXPECT_TRUE(plat::FileIsOpen(CartLocations[0].FileNumber));
}

TEST_F(CartStartupTest, FirstFolderLeftUnsetEndsTheProgram) {
  SetFolders(10);
  // A value of only blanks counts as unset, just like a missing key.
  plat::WritePrivateProfileString("FileLocations", "Carts1", "  ", ini);
  WhenDialogShows([](frmCartLocations* f) { Escape(f); });
  Start();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "1 locations of the Cartboard have not been set : Please check your configuration.");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0], 0);
}

TEST_F(CartStartupTest, MenuOpensTheDialogModally) {
  SetFolders(10);
  Start();
  ASSERT_TRUE(ends.empty());
  ui.messages.clear();
  bool shown = false;
  WhenDialogShows([&](frmCartLocations* f) {
    shown = true;
    EXPECT_TRUE(f->isModal());
    EXPECT_EQ(f->IniFile, ServerIni);
    Escape(f);
  });
  MainForm->mnuSettingsAudio->trigger();
  EXPECT_TRUE(shown);
  // The menu item named mnuSettingsAudio carries the Cart Locations text and opens the folders
  // dialog on the server's own ini.
  EXPECT_EQ(MainForm->mnuSettingsAudio->text(), "&Cart Locations");
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests run without a display unless the environment already chooses a Qt platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  plat::SetAppTitle("NewsrigServer");
  return RUN_ALL_TESTS();
}
