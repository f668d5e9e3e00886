// The cart store folders dialog, driven as the operator would.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "cartstore_fixture.h"
#include "forms.h"
#include "frmCartLocations.h"
#include "guimain.h"
#include "privatexvfb.h"
#include "profile.h"

using namespace cartstore_test;

namespace {

// Each test writes its own INI file with a comment line and one Carts1 key. Tests queue chooser
// folders and message answers in ui, then read back the messages and chooser titles it recorded.
class CartLocationsTest : public CartStoreTest {
 protected:
  std::string ini;
  plat::ScopedRecordingUi ui;

  void SetUp() override {
    CartStoreTest::SetUp();
    ini = dir / "server.ini";
    // The comment line is checked later to show that saving keeps the other lines of the file.
    ts::WriteFile(ini, "[FileLocations]\r\n; folders of the cart store\r\nCarts1=old\r\n");
  }
  void TearDown() override {
    if (CartLocationsForm) {
      CartLocationsForm->Unload();
      delete CartLocationsForm.data();
    }
    CartStoreTest::TearDown();
  }
  // IniFile is set before Show, so OK writes to this test's file.
  frmCartLocations* Open() {
    frmCartLocations* f = CartLocationsWindow();
    f->IniFile = ini;
    f->Show();
    return f;
  }
  static void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  }
  static std::string Text(QLineEdit* e) { return plat::GetText(e); }
  // "<missing>" tells a key that was never written apart from one stored empty.
  std::string IniValue(int i) {
    return plat::GetPrivateProfileString("FileLocations", "Carts" + std::to_string(i), "<missing>", ini);
  }
};

// There are eleven rows. Rows 1 to 10 cover 1000 carts each and row 11 is open-ended. Row 1 sits
// at 60 twips, row 2 at 780, and each further row is 360 twips lower, so row 11 is at 4020. Labels
// wider than 1530 twips push the text boxes (from 1620) and the Browse buttons (from 6660) right
// by the same amount.
TEST_F(CartLocationsTest, Layout) {
  frmCartLocations* f = Open();
  EXPECT_EQ(f->Caption(), "Airdeck Cart Locations:");
  EXPECT_EQ(f->objectName(), "frmCartLocations");
  EXPECT_EQ(plat::GetText(f->Label2[1]), "Carts 1 to 1000:");
  EXPECT_EQ(plat::GetText(f->Label2[2]), "Carts 1001 to 2000:");
  EXPECT_EQ(plat::GetText(f->Label2[10]), "Carts 9001 to 10000:");
  EXPECT_EQ(plat::GetText(f->Label2[11]), "Carts 10001 to...");
  EXPECT_EQ(plat::GetText(f->cmdChangeCartLocation[7]), "Browse");
  EXPECT_EQ(plat::GetText(f->chkUseOneCartLocation),
            "Use one directory for all the carts on the Cartboard");
  EXPECT_EQ(plat::GetText(f->cmdDone), "OK");
  EXPECT_EQ(plat::GetTop(f->txtCartLocations[1]), 60);
  EXPECT_EQ(plat::GetTop(f->txtCartLocations[2]), 780);
  EXPECT_EQ(plat::GetTop(f->txtCartLocations[11]), 780 + 9 * 360);
  // Labels wider than their usual 1530 twips move the rest of the row.
  const int shift = plat::GetWidth(f->Label2[1]) - 1530;
  EXPECT_GE(shift, 0);
  EXPECT_EQ(plat::GetLeft(f->txtCartLocations[3]), 1620 + shift);
  EXPECT_EQ(plat::GetLeft(f->cmdChangeCartLocation[3]), 6660 + shift);
  EXPECT_EQ(plat::GetTop(f->cmdDone), 4440);
}

TEST_F(CartLocationsTest, EveryRowLabelHasTheRoomItsTextNeeds) {
  frmCartLocations* f = Open();
  // For each of the 11 rows: the label is at least its size hint, its text box starts at or after
  // the label's right edge, and its Browse button ends inside the window.
  for (int i = 1; i <= 11; ++i) {
    SCOPED_TRACE(i);
    QLabel* l = f->Label2[i];
    const QSize need = l->sizeHint();
    EXPECT_GE(l->width(), need.width());
    EXPECT_GE(l->height(), need.height());
    // Nothing of the row lies over it, and the row fits the window.
    EXPECT_LE(l->geometry().right(), f->txtCartLocations[i]->geometry().left());
    EXPECT_LE(f->cmdChangeCartLocation[i]->geometry().right(), f->width());
  }
  EXPECT_LE(f->Label2[1]->geometry().right(), f->chkUseOneCartLocation->geometry().left());
}

// Dialog rows are 1-based while CartLocations is 0-based, so row 2 shows CartLocations[1]. Loading
// shows the folder upper-cased and resets the hourglass. Focus selects the whole text.
TEST_F(CartLocationsTest, LoadingSetsTheNormalPointerAndFocusSelectsTheWholeText) {
  CartLocations[1].Path = "somewhere";
  plat::SetScreenMousePointer(plat::vbHourglass);
  frmCartLocations* f = Open();
  EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
  f->txtCartLocations[2]->deselect();
  QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
  QApplication::sendEvent(f->txtCartLocations[2], &focus);
  QApplication::processEvents();
  EXPECT_EQ(f->txtCartLocations[2]->selectedText(), "SOMEWHERE");
}

// Rows 1 to 9 take the cases in order. Row r is stored in CartLocations[r-1] and in INI key Carts
// r. Stored text is trimmed, upper-cased, and loses one trailing separator, so "d:\carts\\" keeps
// one. "C:\" becomes "C:", but "/" stays "/".
TEST_F(CartLocationsTest, FoldersAreStoredTrimmedUpperCaseWithoutOneTrailingSeparator) {
  struct Case {
    std::string typed, stored;
  } cases[] = {
      {"c:\\carts\\", "C:\\CARTS"},   {" d:\\audio ", "D:\\AUDIO"},       {"C:\\", "C:"},
      {"d:\\carts\\\\", "D:\\CARTS\\"}, {"  ", ""},                       {"e:\\sp\xe9" "cial", "E:\\SP\xc9" "CIAL"},
      {"/srv/carts/", "/SRV/CARTS"},  {"/srv/audio//", "/SRV/AUDIO/"}, {"/", "/"},
  };
  // Row 11 differs from the others, so the one-directory box stays unticked and row 1 is not
  // copied over the other rows.
  CartLocations[10].Path = "eleventh";  // folders differ: rows stay apart
  frmCartLocations* f = Open();
  ASSERT_FALSE(f->chkUseOneCartLocation->isChecked());
  int row = 1;
  for (const Case& c : cases) plat::SetText(f->txtCartLocations[row++], c.typed);
  f->cmdDone->click();
  EXPECT_FALSE(f->Visible());
  row = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(CartLocations[row - 1].Path, c.stored);
    EXPECT_EQ(IniValue(row), c.stored);
    EXPECT_EQ(Text(f->txtCartLocations[row]), c.stored);
    ++row;
  }
  // Only row 10 is left, untouched, and it is stored empty.
  for (; row <= 10; ++row) EXPECT_EQ(IniValue(row), "");
  EXPECT_EQ(IniValue(11), "ELEVENTH");
  // Every other line of the INI file stays.
  EXPECT_NE(ts::ReadFile(ini).find("; folders of the cart store"), std::string::npos);
}

// The comparison ignores spaces and case, so "  x:\carts" equals "x:\Carts " and all eleven rows
// tick the box. That disables rows 2 to 11 and makes row 11 show row 1. An empty eleventh folder
// differs from the rest, so the box stays unticked.
TEST_F(CartLocationsTest, LoadingShowsTheFoldersAndTicksOneDirectoryWhenAllEqual) {
  struct Case {
    std::string name;
    std::string eleventh;
    bool ticked;
  } cases[] = {{"all equal", "  x:\\carts", true}, {"eleventh empty", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 10; ++i) CartLocations[i].Path = "x:\\Carts ";
    CartLocations[10].Path = c.eleventh;
    frmCartLocations* f = Open();
    EXPECT_EQ(Text(f->txtCartLocations[1]), "X:\\CARTS");
    EXPECT_EQ(f->chkUseOneCartLocation->isChecked(), c.ticked);
    for (int i = 2; i <= 11; ++i) {
      EXPECT_EQ(f->txtCartLocations[i]->isEnabled(), !c.ticked);
      EXPECT_EQ(f->cmdChangeCartLocation[i]->isEnabled(), !c.ticked);
      EXPECT_EQ(f->Label2[i]->isEnabled(), !c.ticked);
    }
    EXPECT_TRUE(f->txtCartLocations[1]->isEnabled());
    EXPECT_EQ(Text(f->txtCartLocations[11]), c.ticked ? "X:\\CARTS" : "");
    f->Unload();
    delete f;
  }
}

TEST_F(CartLocationsTest, OneDirectoryDrivesAllRows) {
  CartLocations[0].Path = "old";
  frmCartLocations* f = Open();
  ASSERT_FALSE(f->chkUseOneCartLocation->isChecked());
  plat::SetText(f->txtCartLocations[4], "kept");
  // Ticking the box copies row 1 as loaded over every row, replacing the typed "kept".
  f->chkUseOneCartLocation->setChecked(true);
  EXPECT_EQ(Text(f->txtCartLocations[4]), "OLD");  // row 1 as loaded

  // Browse on row 1 puts the chosen folder into all eleven rows.
  ui.folders = {" /srv/Carts "};
  // Browse on row 1 with the box ticked fills all eleven rows with the chosen folder, trimmed and
  // upper-cased.
  f->cmdChangeCartLocation[1]->click();
  ASSERT_EQ(ui.chooserTitles.size(), 1u);
  EXPECT_EQ(ui.chooserTitles[0], "Select the directory that the audio is stored in");
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(Text(f->txtCartLocations[i]), "/SRV/CARTS");
  // Typing in row 1 too.
  plat::SetText(f->txtCartLocations[1], "/srv/one");
  // Typing copies row 1's raw text to the other rows. Only OK upper-cases it.
  for (int i = 2; i <= 11; ++i) EXPECT_EQ(Text(f->txtCartLocations[i]), "/srv/one");
  f->cmdDone->click();
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(IniValue(i), "/SRV/ONE");

  // Unticking enables the rows with the copied folders still in them.
  f = Open();
  EXPECT_TRUE(f->chkUseOneCartLocation->isChecked());
  f->chkUseOneCartLocation->setChecked(false);
  for (int i = 2; i <= 11; ++i) {
    EXPECT_TRUE(f->txtCartLocations[i]->isEnabled());
    EXPECT_EQ(Text(f->txtCartLocations[i]), "/SRV/ONE");
  }
  // A cancelled chooser changes nothing.
  f->cmdChangeCartLocation[3]->click();
  EXPECT_EQ(Text(f->txtCartLocations[3]), "/SRV/ONE");
}

// Esc hides the dialog without unloading it. Nothing is stored and no message is shown. The typed
// text survives into the next showing. Closing through the title bar unloads the dialog, so the
// next load shows the stored "OLD3".
TEST_F(CartLocationsTest, EscapeHidesWithoutStoring) {
  CartLocations[2].Path = "OLD3";
  frmCartLocations* f = Open();
  plat::SetText(f->txtCartLocations[3], "typed");
  Key(f->txtCartLocations[3], Qt::Key_Escape);
  EXPECT_FALSE(f->Visible());
  EXPECT_TRUE(f->IsLoaded());
  EXPECT_EQ(CartLocations[2].Path, "OLD3");
  EXPECT_EQ(IniValue(3), "<missing>");
  EXPECT_TRUE(ui.messages.empty());
  // Shown again: the typed text is still there.
  f = Open();
  EXPECT_EQ(Text(f->txtCartLocations[3]), "typed");

  // Closing through the title bar unloads: the next showing loads again.
  f->close();
  QApplication::processEvents();
  f = Open();
  EXPECT_EQ(Text(f->txtCartLocations[3]), "OLD3");
}

// Return in a row acts as OK: it stores the rows upper-cased and hides the dialog.
TEST_F(CartLocationsTest, EnterPressesOk) {
  CartLocations[0].Path = "one";
  frmCartLocations* f = Open();
  plat::SetText(f->txtCartLocations[2], "entered");
  Key(f->txtCartLocations[2], Qt::Key_Return);
  EXPECT_FALSE(f->Visible());
  EXPECT_EQ(IniValue(2), "ENTERED");
}

// All eleven folders are set, then row 5 is blanked. OK shows one message counting the rows left
// unset, stores row 5 empty, and still closes.
TEST_F(CartLocationsTest, OkWithOneBlankPartReportsItAndStillCloses) {
  for (int i = 0; i < 11; ++i) CartLocations[i].Path = dir / ("p" + std::to_string(i + 1));
  frmCartLocations* f = Open();
  plat::SetText(f->txtCartLocations[5], "   ");
  f->cmdDone->click();
  EXPECT_FALSE(f->Visible());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "1 locations of the Cartboard have not been set : Please check your configuration.");
  EXPECT_EQ(IniValue(5), "");
  for (int n = 1; n <= 10; ++n) EXPECT_LT(CartLocations[n - 1].FileNumber, 1);
}

// Cart 1500 belongs to part 2, which covers carts 1001 to 2000, and sits in the old folder p2.
// Each changed part whose folder holds no list raises one question. No keeps part 2 on p2, so cart
// 1500 and its audio path stay there. Yes creates Carts3.lst in NEW3, where cart 2500 is then
// written and read.
TEST_F(CartLocationsTest, OkConnectsThePartsAtOnce) {
  Connect();
  Put(1500, Filled("old folder", 3));
  std::filesystem::create_directories(dir / "NEW2");
  std::filesystem::create_directories(dir / "NEW3");
  frmCartLocations* f = Open();
  // Folders are stored in upper case: use folders named that way.
  plat::SetText(f->txtCartLocations[2], dir / "NEW2");
  plat::SetText(f->txtCartLocations[3], dir / "NEW3");
  ui.answers = {plat::vbNo, plat::vbYes};  // part 2 not created, part 3 created
  f->cmdDone->click();
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_NE(ui.messages[0].text.find("Part 2 of the Cartboard has not been found."), std::string::npos);
  // Part 3 now uses the new folder's list; part 2 stays on its old folder.
  EXPECT_EQ(std::filesystem::file_size(dir / "NEW3/Carts3.lst"), 300000u);
  EXPECT_EQ(Get(1500).Line1, "old folder          ");
  EXPECT_EQ(CartAudioFile(1500), (dir / "p2") + "/ADK01500.WAV");
  EXPECT_FALSE(std::filesystem::exists(dir / "NEW2/Carts2.lst"));
  Put(2500, Filled("new folder", 3));
  EXPECT_EQ(Get(2500).Line1, "new folder          ");
}

// While OK's creation questions wait, events run: a part whose folder
// changed keeps its list and its cart files in the old folder meanwhile,
// and after No it stays there.
TEST_F(CartLocationsTest, PartsWhoseFolderChangedStayWholeWhileTheQuestionWaits) {
  // Each question reads carts 1 and 1500, writes cart 1, records what it saw, and answers No. The
  // first question is about part 1 and still sees the old list, the old audio folder, and a write
  // result of 0. The second question sees that write. After both Nos, the second write sits at the
  // start of p1/Carts1.lst, and no list is created in NEW1.
  Connect();
  Put(1, Filled("old part one", 3));
  Put(1500, Filled("old part two", 3));
  std::filesystem::create_directories(dir / "NEW1");
  std::filesystem::create_directories(dir / "NEW2");

  struct Seen {
    std::string question;
    std::string lineOne, lineTwo;
    int32_t writeOne;
    std::string audioOne;
  };
  struct AskingUi : plat::ScopedRecordingUi {
    std::vector<Seen> seen;
    int MessageBox(const std::string& text, int style, const std::string& title) override {
      CartInfo info;
      Seen s{text, "", "", 0, CartAudioFile(1)};
      ReadCartInfo(info, 1);
      s.lineOne = info.Line1;
      ReadCartInfo(info, 1500);
      s.lineTwo = info.Line1;
      info = Filled("written meanwhile " + std::to_string(seen.size()), 2);
      s.writeOne = WriteCartInfo(info, 1);
      seen.push_back(s);
      return plat::vbNo;
    }
  } asking;

  frmCartLocations* f = Open();
  plat::SetText(f->txtCartLocations[1], dir / "NEW1");
  plat::SetText(f->txtCartLocations[2], dir / "NEW2");
  f->cmdDone->click();
  ASSERT_EQ(asking.seen.size(), 2u);
  const Seen& first = asking.seen[0];
  EXPECT_NE(first.question.find("Part 1 of the Cartboard has not been found."), std::string::npos);
  // Part 1 reads and takes records from its old list, its files in the old
  // folder; part 2 the same while part 1 is asked about.
  EXPECT_EQ(first.lineOne, "old part one        ");
  EXPECT_EQ(first.writeOne, 0);
  EXPECT_EQ(first.audioOne, (dir / "p1") + "/ADK00001.WAV");
  EXPECT_EQ(first.lineTwo, "old part two        ");
  EXPECT_EQ(asking.seen[1].lineOne, "written meanwhile 0 ");
  // After No both stay on their old folders, with what was written meanwhile.
  EXPECT_EQ(Get(1).Line1, "written meanwhile 1 ");
  EXPECT_EQ(ts::ReadFile(dir / "p1/Carts1.lst").substr(0, 20), "written meanwhile 1 ");
  EXPECT_EQ(CartAudioFile(1), (dir / "p1") + "/ADK00001.WAV");
  EXPECT_FALSE(std::filesystem::exists(dir / "NEW1/Carts1.lst"));
}

// ShowCartLocations returns only after the dialog hides. The single shot runs inside its modal
// loop, checks modality, and presses Esc. The dialog keeps the INI file passed in.
TEST_F(CartLocationsTest, ShownModallyUntilOk) {
  CartLocations[0].Path = "one";
  bool clicked = false;
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(CartLocationsForm && CartLocationsForm->Visible());
    EXPECT_TRUE(CartLocationsForm->isModal());
    clicked = true;
    Key(CartLocationsForm->txtCartLocations[1], Qt::Key_Escape);
  });
  ShowCartLocations(ini, nullptr);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(CartLocationsForm->IniFile, ini);
  EXPECT_FALSE(CartLocationsForm->Visible());
}

// The same on a real X display, with the fonts the operator sees: this test
// program runs the label test again there.
TEST(CartLocationsOnX, EveryRowLabelHasTheRoomItsTextNeeds) {
  ts::PrivateXvfb x;
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "no Xvfb or xdotool";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ts::Child run(self, {"--gtest_filter=CartLocationsTest.EveryRowLabelHasTheRoomItsTextNeeds"}, x.ClientEnv());
  ASSERT_TRUE(run.Wait(240000)) << run.Output();
  const std::string out = run.Output();
  EXPECT_TRUE(run.process().exitStatus() == QProcess::NormalExit && run.ExitCode() == 0)
      << "the label test failed on the X display\n"
      << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

}  // namespace
