// The cart search window on real cart store folders.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdlib>

#include "cartstore_fixture.h"
#include "flexgrid.h"
#include "forms.h"
#include "NewsrigServerAPI.h"
#include "frmFindCart.h"
#include "frmHistory.h"
#include "guiapp.h"

using namespace cartstore_test;

namespace {

// Each test starts from a connected cart store holding a fixed set of carts. The set is chosen so
// that searches can show case folding, a phrase split across two description lines, text found
// only in notes, a literal star, and an empty cart. TearDown unloads and deletes any search window
// still open, so no window outlives its test.
class FindCartTest : public CartStoreTest {
 protected:
  void SetUp() override {
    CartStoreTest::SetUp();
    ts::GuiApp();
    Connect();
    // The recent search texts and the picked cart are shared state that the window reads and
    // writes. Clearing them here keeps one test's searches out of the next test's combo box and
    // results.
    for (auto& s : LastSearches) s.clear();
    FoundCart = 0;
    // The cart numbers 1, 499, 500, 501, 3000 and 9999 lie on both sides of 500. A start cart of
    // 500 therefore splits them into an earlier group and a later group, and the SearchTable
    // expectations rely on exactly this set.
    Put(1, Filled("MORNING NEWS", 5));
    // "WEATHER" runs from the end of line 1 into line 2.
    Put(499, Filled("Local forecast: WEATHER REPORT", 5));
    Put(500, Filled("Sports Roundup", 5));
    Put(501, Filled("evening news", 5));
    // The description of cart 3000 holds no search word. "Mayor" appears only in its TXT notes
    // file, which separates searches made with notes from searches made without them.
    Put(3000, Filled("NOTES ONLY", 5));
    MakeFile(3000, "TXT", "Interview with the Mayor");
    // The star inside this description lets a search for "c*d" show that a star within a longer
    // text matches only itself.
    Put(9999, Filled("Traffic*Desk", 5));
    CartInfo hidden = EmptyCart;  // an empty cart never matches
    // The description contains NEWS. Cart 2000 is still missing from every news result, which
    // shows that its emptiness, not its text, keeps it out.
    SetCartDescription("NEWS IN AN EMPTY CART", hidden);
    Put(2000, hidden);
  }
  void TearDown() override {
    if (FindCartForm) {
      FindCartForm->Unload();
      delete FindCartForm.data();
    }
    CartStoreTest::TearDown();
  }
  // Sets the start cart before showing the window, the way callers do.
  frmFindCart* Open(int32_t start) {
    frmFindCart* w = FindCartWindow();
    w->CartStartNumber = start;
    w->Show();
    return w;
  }
  // Reads column 1, the cart number, from every result row. Row 0 is skipped because it holds the
  // headers. std::stoi throws if a cell is not a number, which fails the test.
  static std::vector<int32_t> Carts(frmFindCart* w) {
    std::vector<int32_t> v;
    for (int r = 1; r < w->gridResults->Rows(); ++r) v.push_back(std::stoi(w->gridResults->TextMatrix(r, 1)));
    return v;
  }
  // Returns the combo box entries in their order, newest first, which is the order the tests
  // expect.
  static std::vector<std::string> Recent(frmFindCart* w) {
    std::vector<std::string> v;
    for (int i = 0; i < w->cmbSearchText->count(); ++i) v.push_back(w->cmbSearchText->itemText(i).toStdString());
    return v;
  }
  // Sends only a key press, with no release, straight to the widget without going through focus.
  static void Key(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
  }
};

// Without the border's library registered a plain frame stands in, and the
// history window says so once, however often the window opens.
TEST_F(FindCartTest, MissingBorderControlSaidOnceInHistory) {
  // Points the registry variable at a file in an empty scratch folder, so the border's library
  // looks unregistered. The previous value is kept in saved and put back afterwards.
  ts::ScratchDir reg("noreg");
  const std::string saved = std::getenv("NEWSRIG_REGISTRY") ? std::getenv("NEWSRIG_REGISTRY") : "";
  ::setenv("NEWSRIG_REGISTRY", (reg / "controls.reg").c_str(), 1);
  // The window is opened and unloaded twice to show that the message is written once, not once per
  // load.
  for (int open = 0; open < 2; ++open) {
    frmFindCart* w = Open(1);
    ASSERT_NE(w->brdFindResults, nullptr);
    EXPECT_EQ(w->gridResults->parentWidget(), w->brdFindResults);
    w->Unload();
    delete FindCartForm.data();
  }
  ::setenv("NEWSRIG_REGISTRY", saved.c_str(), 1);
  frmHistory* h = HistoryWindow();
  std::vector<std::string> said;
  // Only the first six history lines are read. Any line naming frmFindCart counts.
  for (int k = 0; k < 6; ++k) {
    std::string text = plat::GetText(h->lblEventhist[k]);
    if (text.find("frmFindCart") != std::string::npos) said.push_back(text);
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("frmFindCart: a control cannot be created (class not registered"), std::string::npos)
      << said[0];
  h->Unload();
}

TEST_F(FindCartTest, SearchTable) {
  struct Case {
    const char* name;
    std::string text;
    int32_t start;
    bool backwards, fromEdge, notes;
    int lines;  // -1: all description lines; else a mask of the ticked lines
    std::vector<int32_t> carts;
  };
  const Case cases[] = {
      {"star lists every cart", " * ", 0, false, false, false, -1, {1, 499, 500, 501, 3000, 9999}},
      {"empty text lists every cart", "", 0, false, false, false, -1, {1, 499, 500, 501, 3000, 9999}},
      {"lower case finds capitals", "news", 0, false, false, false, -1, {1, 501}},
      {"mixed case", "NeWs", 1, false, false, false, -1, {1, 501}},
      {"phrase across lines, all lines", "weather", 1, false, false, false, -1, {499}},
      {"phrase across lines, limited", "weather", 1, false, false, false, 7, {}},
      {"one limited line", "report", 1, false, false, false, 2, {499}},
      {"notes not searched", "mayor", 1, false, false, false, -1, {}},
      {"notes searched", "mayor", 1, false, false, true, -1, {3000}},
      {"empty text, no line ticked, notes", "", 1, false, false, true, 0, {3000}},
      {"star inside a text is a character", "c*d", 1, false, false, false, -1, {9999}},
      {"start cart is examined first", "*", 500, false, false, false, -1, {500, 501, 3000, 9999}},
      {"from the start whatever the start cart", "*", 500, false, true, false, -1, {1, 499, 500, 501, 3000, 9999}},
      {"backwards from 500", "*", 500, true, false, false, -1, {500, 499, 1}},
      {"backwards from the end", "*", 500, true, true, false, -1, {9999, 3000, 501, 500, 499, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frmFindCart* w = Open(c.start);
    w->CartStartNumber = c.start;
    w->cmbSearchDirection->setCurrentIndex(c.backwards ? 1 : 0);
    w->chkSearchFromStart->setChecked(c.fromEdge);
    w->chkNotes->setChecked(c.notes);
    w->tbsFind->setCurrentIndex(1);  // the Advanced panel takes clicks only when shown
    if (c.lines < 0) {
      w->optSearchAll->click();
    } else {
      w->optLimit->click();
      for (int i = 1; i <= 3; ++i) w->chkLine[i]->setChecked((c.lines >> (i - 1)) & 1);
    }
    w->tbsFind->setCurrentIndex(0);
    w->cmbSearchText->setEditText(QString::fromStdString(c.text));
    // The search runs to the end before cmdFind_Click returns. Afterwards Find is enabled again,
    // Stop is disabled, and no cart has been picked.
    w->cmdFind_Click();
    EXPECT_EQ(Carts(w), c.carts);
    // The no-results label is shown exactly when the list is empty.
    EXPECT_EQ(w->lblNoResults->isVisible(), c.carts.empty());
    EXPECT_TRUE(w->cmdFind->isEnabled());
    EXPECT_FALSE(w->cmdStop->isEnabled());
    EXPECT_EQ(FoundCart, 0);
  }
  // The last case searched backwards, and the edge box's text follows the direction.
  EXPECT_EQ(plat::GetText(FindCartForm->chkSearchFromStart), "Search from the end of the Cartboard");
}

TEST_F(FindCartTest, ResultRowsHoldNumberAndWholeLines) {
  frmFindCart* w = Open(1);
  w->cmbSearchText->setEditText("weather");
  w->cmdFind_Click();
  ASSERT_EQ(w->gridResults->Rows(), 2);
  EXPECT_EQ(w->gridResults->TextMatrix(0, 1), "Cart");
  EXPECT_EQ(w->gridResults->TextMatrix(0, 4), "Line 3");
  EXPECT_EQ(w->gridResults->ColWidth(0), 0);
  EXPECT_EQ(w->gridResults->TextMatrix(1, 1), "499");
  EXPECT_EQ(w->gridResults->TextMatrix(1, 2), "Local forecast: WEAT");
  EXPECT_EQ(w->gridResults->TextMatrix(1, 3), "HER REPORT          ");
  EXPECT_EQ(w->gridResults->TextMatrix(1, 4), std::string(20, ' '));
  EXPECT_EQ(w->gridResults->Row(), 1);
  EXPECT_EQ(w->gridResults->ColSel(), 4);
}

// The list keeps six entries, newest first. Searching "f" again leaves the order alone. "c" moves
// to the top without a duplicate. "  g " is trimmed to "g" and pushes out the oldest entry, "a".
// An empty text is not stored. "G" is kept apart from "g", so it drops "b".
TEST_F(FindCartTest, RecentSearchesMoveAndDropTheOldest) {
  frmFindCart* w = Open(9999);
  auto find = [&](const std::string& t) {
    w->cmbSearchText->setEditText(QString::fromStdString(t));
    w->cmdFind_Click();
  };
  for (const char* t : {"a", "b", "c", "d", "e", "f"}) find(t);
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"f", "e", "d", "c", "b", "a"}));
  find("f");
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"f", "e", "d", "c", "b", "a"}));
  find("c");
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"c", "f", "e", "d", "b", "a"}));
  find("  g ");
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"g", "c", "f", "e", "d", "b"}));
  find("");
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"g", "c", "f", "e", "d", "b"}));
  find("G");
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"G", "g", "c", "f", "e", "d"}));
}

TEST_F(FindCartTest, RecentSearchesSurviveHidingAndUnloading) {
  frmFindCart* w = Open(9999);
  w->cmbSearchText->setEditText("alpha");
  w->cmdFind_Click();
  w->cmbSearchText->setEditText("beta");
  w->cmdFind_Click();
  // With no search running, Esc hides the window and leaves no cart picked. LastSearches keeps the
  // texts from index 1, newest first.
  Key(w->cmbSearchText, Qt::Key_Escape);
  EXPECT_FALSE(w->Visible());
  EXPECT_EQ(FoundCart, 0);
  EXPECT_EQ(LastSearches[1], "beta");
  EXPECT_EQ(LastSearches[2], "alpha");
  // Shown again, the window refills the combo box from LastSearches and pre-fills the newest text.
  // The results border stays hidden until a search is run.
  w = Open(9999);
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_EQ(w->cmbSearchText->currentText().toStdString(), "beta");
  EXPECT_FALSE(w->brdFindResults->isVisible());
  w->close();  // the close box unloads
  EXPECT_FALSE(plat::IsLoaded(FindCartForm));
  delete FindCartForm.data();
  // After a full unload, a new window still gets the texts, because they live in LastSearches.
  w = Open(9999);
  EXPECT_EQ(Recent(w), (std::vector<std::string>{"beta", "alpha"}));
}

// One hundred matching carts, 1100 to 1199, follow the start cart. The timer fires during
// cmdFind_Click, so the search runs events while it walks. Stop is clicked once there are four
// rows (a header plus three carts). A full run would give 101 rows.
TEST_F(FindCartTest, StopKeepsRowsFoundSoFar) {
  for (int32_t cart = 1100; cart < 1200; ++cart) Put(cart, Filled("STOP ME", 2));
  frmFindCart* w = Open(1000);
  w->cmbSearchText->setEditText("stop me");
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (w->gridResults->Rows() >= 4) w->cmdStop->click();
  });
  timer.start(0);
  w->cmdFind_Click();
  timer.stop();
  const int rows = w->gridResults->Rows();
  EXPECT_GE(rows, 4);
  EXPECT_LT(rows, 101);
  // Stopping keeps the window open with the rows found so far. The no-results label stays hidden
  // because rows exist.
  EXPECT_TRUE(w->Visible());
  EXPECT_FALSE(w->lblNoResults->isVisible());
  EXPECT_FALSE(w->gridResults->hasFocus());
  EXPECT_TRUE(w->cmdFind->isEnabled());
  EXPECT_EQ(FoundCart, 0);
}

// Esc is pressed while the progress label shows cart 200. Only the header row remains. The label
// stays hidden because the search did not finish, and the progress number shows the walk stopped
// before 9999.
TEST_F(FindCartTest, StopWithNothingFoundShowsNoLabel) {
  frmFindCart* w = Open(1);
  w->cmbSearchText->setEditText("nothing like this");
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (plat::GetText(w->lblSearchCartNumber) == "200") Key(w->cmbSearchText, Qt::Key_Escape);
  });
  timer.start(0);
  w->cmdFind_Click();
  EXPECT_TRUE(w->Visible());  // Esc during a search only stops it
  EXPECT_EQ(w->gridResults->Rows(), 1);
  EXPECT_FALSE(w->lblNoResults->isVisible());
  EXPECT_LT(std::stoi(plat::GetText(w->lblSearchCartNumber)), 9999);
}

// Starting at 1000, row 1 is cart 1100 and row 2 is cart 1101. A double-click on row 2 during the
// search picks that cart, hides the window, and still records "pick" as the newest search.
TEST_F(FindCartTest, DoubleClickDuringSearchPicksAndHides) {
  for (int32_t cart = 1100; cart < 1200; ++cart) Put(cart, Filled("PICK ME", 2));
  frmFindCart* w = Open(1000);
  w->cmbSearchText->setEditText("pick");
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (w->gridResults->Rows() >= 3 && w->Searching()) {
      w->gridResults->SetRow(2);
      emit w->gridResults->DblClick();
    }
  });
  timer.start(0);
  w->cmdFind_Click();
  timer.stop();
  EXPECT_FALSE(w->Visible());
  EXPECT_EQ(FoundCart, 1101);
  EXPECT_LT(w->gridResults->Rows(), 101);
  EXPECT_EQ(LastSearches[1], "pick");
}

// Carts recorded while the walk runs, by a feed of this server or by the
// playout system, are found when the walk reaches them.
TEST_F(FindCartTest, CartsRecordedDuringTheSearchAreFound) {
  // When the progress label reads 1000, three carts are added ahead of the walk: one through this
  // server and two from outside it. All three are found. Empty cart 2000 is still skipped, which
  // gives 1, 501, 1999, 5000, 6000.
  frmFindCart* w = Open(1);
  w->cmbSearchText->setEditText("news");
  bool recorded = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (recorded || plat::GetText(w->lblSearchCartNumber) != "1000") return;
    recorded = true;
    Put(5000, Filled("LATE NEWS", 5));
    PutFromOutside(6000, Filled("AIRDECK NEWS", 5));
    PutFromOutside(1999, Filled("NEWS NEXT DOOR", 5));
  });
  timer.start(0);
  w->cmdFind_Click();
  timer.stop();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(Carts(w), (std::vector<int32_t>{1, 501, 1999, 5000, 6000}));
}

// A search with no results shows the label and shrinks the grid to 240 twips. The next successful
// search hides the label and brings the grid back to the border's height minus 80.
TEST_F(FindCartTest, NoResultsThenNextSearchRestoresTheGrid) {
  frmFindCart* w = Open(1);
  w->cmbSearchText->setEditText("zzz");
  w->cmdFind_Click();
  EXPECT_TRUE(w->lblNoResults->isVisible());
  EXPECT_EQ(plat::GetHeight(w->gridResults), 240);
  EXPECT_EQ(plat::GetText(w->lblNoResults), "There were no carts found that matched your criteria.");
  w->cmbSearchText->setEditText("news");
  w->cmdFind_Click();
  EXPECT_FALSE(w->lblNoResults->isVisible());
  // Twips are kept in whole pixels of 15 twips.
  EXPECT_NEAR(plat::GetHeight(w->gridResults), plat::GetHeight(w->brdFindResults) - 80, 15);
  EXPECT_EQ(Carts(w), (std::vector<int32_t>{1, 501}));
}

// The caller's side: Enter in the grid picks the current row.
TEST_F(FindCartTest, CallerWaitsAndReadsThePickedCart) {
  // FindCartFrom runs events until the window hides, then returns the picked cart. The timer first
  // searches "news", then presses Down from row 1 (cart 1) to row 2 (cart 501) and presses Return.
  bool searched = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    frmFindCart* w = FindCartForm;
    if (!w || !w->Visible() || w->Searching()) return;
    if (!searched) {
      searched = true;
      w->cmbSearchText->setEditText("news");
      w->cmdFind_Click();
    } else {
      Key(w->gridResults, Qt::Key_Down);
      Key(w->gridResults, Qt::Key_Return);
    }
  });
  timer.start(10);
  EXPECT_EQ(FindCartFrom(1), 501);
  // Esc with nothing running: the caller gets 0.
  searched = true;
  QTimer esc;
  QObject::connect(&esc, &QTimer::timeout, [&] {
    if (FindCartForm && FindCartForm->Visible()) Key(FindCartForm->cmbSearchText, Qt::Key_Escape);
  });
  timer.stop();
  esc.start(10);
  EXPECT_EQ(FindCartFrom(1), 0);
}

// The Advanced panel is disabled while hidden. Shift+Ctrl+Tab from the text box brings up tab 1.
// The hidden panel moves to about -20000 twips and is disabled, while the shown panel sits 120
// twips right of the tab strip.
TEST_F(FindCartTest, AdvancedOptionsAndTabs) {
  frmFindCart* w = Open(1);
  EXPECT_TRUE(w->optSearchAll->isChecked());
  EXPECT_FALSE(w->picFind[1]->isEnabled());
  QKeyEvent ctrlTab(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
  QApplication::sendEvent(w->cmbSearchText, &ctrlTab);
  EXPECT_EQ(w->tbsFind->currentIndex(), 1);
  EXPECT_EQ(plat::GetLeft(w->picFind[1]), plat::GetLeft(w->tbsFind) + 120);
  EXPECT_NEAR(plat::GetLeft(w->picFind[0]), -20000, 15);
  EXPECT_FALSE(w->picFind[0]->isEnabled());
  // With "search all", every line box is ticked and disabled. Limit enables them. Going back to
  // "search all" ticks them all again.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(w->chkLine[i]->isChecked());
    EXPECT_FALSE(w->chkLine[i]->isEnabled());
  }
  w->optLimit->click();
  w->chkLine[2]->setChecked(false);
  EXPECT_TRUE(w->chkLine[1]->isEnabled());
  EXPECT_FALSE(w->chkLine[2]->isChecked());
  w->optSearchAll->click();
  EXPECT_TRUE(w->chkLine[2]->isChecked());
  EXPECT_FALSE(w->chkLine[2]->isEnabled());
  // The text of the edge box follows the direction: end when backwards, start when forwards.
  w->cmbSearchDirection->setCurrentIndex(1);
  EXPECT_EQ(plat::GetText(w->chkSearchFromStart), "Search from the end of the Cartboard");
  w->cmbSearchDirection->setCurrentIndex(0);
  EXPECT_EQ(plat::GetText(w->chkSearchFromStart), "Search from the start of the Cartboard");
}

}  // namespace
