// The feed set-up dialog: what it shows when it opens, and when it fills.
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QPushButton>

#include "axhost.h"
#include "kxControls_ids.h"
#include "colorref.h"
#include "setupdialog_fixture.h"

using namespace setuptest;

namespace {

using FeedSetupLoadTest = SetupDialogTest;

// Exercises the feed set-up dialog opened through the fixture's Open and OpenWith, which fill it
// from a fixture feed INI, with optional keys overridden. The first tests check the filled
// controls, grids and column widths. Table-driven tests then vary single INI keys (category
// indices, audio format, handshake, cut override) and check selection, enabling and back colour,
// cancelling the dialog between cases. The last tests check that activating the window again keeps
// unsaved edits, and that any way of closing discards them and writes nothing. A tag that names no
// feed unloads the dialog at once.
TEST_F(FeedSetupLoadTest, OpensOnTheFeedWithItsTabsAndValues) {
  frmWireFeedSetup* f = Open(2);
  EXPECT_EQ(f->Caption(), "Wire Feed Setup : 2");
  EXPECT_EQ(f->TabStrip->currentIndex(), 0);
  std::vector<std::string> tabs;
  for (int i = 0; i < f->TabStrip->count(); ++i) tabs.push_back(plat::ToAnsi(f->TabStrip->tabText(i)));
  // The captions are compared exactly, including their trailing spaces.
  EXPECT_EQ(tabs, (std::vector<std::string>{"General", "Categories", "Priorities ", "Text ", "Audio",
                                            "Bulletins", "NewsFlash Channels "}));
  EXPECT_TRUE(f->ControlsFilled());
  EXPECT_EQ(plat::GetText(f->txtWireName), "Metro Wire");
  EXPECT_TRUE(f->chkExpireAudio->isChecked());
  EXPECT_EQ(f->gridcategories->TextMatrix(0, 0), "Name");
  EXPECT_EQ(f->gridcategories->TextMatrix(0, 2), "Expiry");
  EXPECT_EQ(f->gridcategories->TextMatrix(2, 0), "Sport");
  EXPECT_EQ(f->gridcategories->TextMatrix(2, 1), "SPT");
  EXPECT_EQ(f->gridcategories->TextMatrix(2, 2), "3");
  // Row 4 has no expiry key in the INI, so it shows the default of 10.
  EXPECT_EQ(f->gridcategories->TextMatrix(4, 2), "10") << "missing expiry reads its default";
  EXPECT_EQ(plat::GetText(f->txtPriorityName[1]), "Urgent");
  EXPECT_EQ(f->pnlPriorityColour[1]->BackColor(), 0x8000);
  EXPECT_EQ(f->gridBulletinTypes->TextMatrix(1, 1), "Local");
  EXPECT_EQ(f->gridBulletinTypes->TextMatrix(3, 1), "Type C");
  // The row headers number the 26 bulletin types and the 99 flash channels.
  EXPECT_EQ(f->gridBulletinTypes->TextMatrix(26, 0), "26");
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(99, 0), "99");
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(1, 1), "Studio");
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(10, 1), "Channel 10");
  EXPECT_EQ(f->gridBulletinTypes->TextMatrix(0, 1), "Bulletin Type Description");
  EXPECT_EQ(f->gridNewsFlash->TextMatrix(0, 1), "Channel Name");
  EXPECT_EQ(f->ComboHandshake->currentIndex(), 1);
  EXPECT_EQ(plat::GetText(f->txtTitleLength), "40");
  EXPECT_EQ(plat::GetText(f->txtCatStart), "41");
  EXPECT_FALSE(f->txtStoryTextLength->isEnabled());
  EXPECT_EQ(plat::GetText(f->txtStoryTextLength), "0");
  EXPECT_EQ(plat::GetText(f->txtStartCode), "1");
  EXPECT_EQ(plat::GetText(f->txtEndCode), "4");
  EXPECT_EQ(plat::ToAnsi(f->comboAudioKhz->currentText()), "22050");
  EXPECT_EQ(plat::ToAnsi(f->comboAudioChannels->currentText()), "Mono");
  EXPECT_EQ(plat::ToAnsi(f->comboAudioFormat->currentText()), "PCM");
  EXPECT_EQ(plat::GetText(f->txtAudioActivationThreshold), "20");
  EXPECT_EQ(plat::GetText(f->txtCaptureCartStart), "9001");
  // The length limits are 3, 4 and 5 characters for activation threshold, discard size and maximum
  // cut length.
  EXPECT_EQ(f->txtAudioActivationThreshold->maxLength(), 3);
  EXPECT_EQ(f->txtDiscardChars->maxLength(), 4);
  EXPECT_EQ(f->txtMaxCutLength->maxLength(), 5);
  EXPECT_EQ(f->lblCutOverride->toolTip().toStdString(),
            "This text will be written into the Cut information regardless of the codes in the story.");
  EXPECT_EQ(plat::GetText(f->cmdHighlight), "Formatting");
  EXPECT_EQ(f->fraHighlight->title().toStdString(), "Highlight:");
}

TEST_F(FeedSetupLoadTest, NameColumnFollowsTheGridWidth) {
  frmWireFeedSetup* f = Open();
  // The three grids sit in lowered 3-D borders hosted by class id.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(f->BorderControl(i), nullptr) << i;
    // All three hosted borders must use the Lowered style.
    EXPECT_EQ(f->BorderControl(i)->Get(kxcontrols::DISPID_BorderStyle).ToLong(), kxcontrols::Lowered);
  }
  EXPECT_EQ(f->gridcategories->parentWidget(), f->brdCategories);
  EXPECT_EQ(f->gridNewsFlash->parentWidget(), f->ax3DBorder2);
  EXPECT_EQ(f->txtNewsFlash->parentWidget(), f->ax3DBorder2);
  EXPECT_EQ(plat::GetWidth(f->gridcategories), 7335);
  // The name column takes what the other columns leave: 7335 − 900 − 600 − 240 = 5595. The
  // bulletin grid works the same way: 7335 − 500 − 240.
  EXPECT_EQ(f->gridcategories->ColWidth(0), 5595);
  EXPECT_EQ(f->gridcategories->ColWidth(1), 900);
  EXPECT_EQ(f->gridcategories->ColWidth(2), 600);
  EXPECT_EQ(f->gridBulletinTypes->ColWidth(0), 500);
  EXPECT_EQ(f->gridBulletinTypes->ColWidth(1), 7335 - 500 - 240);
  // The categories grid follows its frame, 60 twips smaller each way.
  f->TabStrip->setCurrentIndex(1);
  QApplication::processEvents();
  plat::SetWidth(f->brdCategories, 6000);
  plat::SetHeight(f->brdCategories, 3000);
  QApplication::processEvents();
  // A 6000 × 3000 frame gives a 5940 × 2940 grid.
  EXPECT_EQ(plat::GetWidth(f->gridcategories), 6000 - 60);
  EXPECT_EQ(plat::GetHeight(f->gridcategories), 3000 - 60);
}

TEST_F(FeedSetupLoadTest, CategoryListsAndForcedCategory) {
  struct Case {
    const char* unknown;
    const char* highlight;
    int unknownIndex;  // -1 none
    bool forced;
    int overrideIndex;
  };
  // UnknownCategory 1..26 selects index value−1, and anything else selects none. HighlightCategory
  // 1..26 ticks Force and selects value−1 in an enabled override combo. 0, 27 and negative values
  // leave it unticked, disabled, unselected and button-face coloured. For example, "27"/"3" gives
  // no unknown selection and a forced override at index 2.
  const std::vector<Case> cases = {
      {"0", "0", -1, false, -1},
      {"27", "3", -1, true, 2},
      {"1", "26", 0, true, 25},
      {"26", "27", 25, false, -1},
      {"-1", "-3", -1, false, -1},
  };
  for (const auto& c : cases) {
    frmWireFeedSetup* f = OpenWith({{"Categories", "UnknownCategory", c.unknown},
                                    {"Categories", "HighlightCategory", c.highlight}});
    SCOPED_TRACE(std::string(c.unknown) + "/" + c.highlight);
    EXPECT_EQ(f->comboUnknown->count(), 26);
    EXPECT_EQ(f->comboCategoryOverride->count(), 26);
    EXPECT_EQ(f->comboUnknown->currentIndex(), c.unknownIndex);
    EXPECT_EQ(f->chkForceCategory->isChecked(), c.forced);
    EXPECT_EQ(f->comboCategoryOverride->isEnabled(), c.forced);
    EXPECT_EQ(f->comboCategoryOverride->currentIndex(), c.overrideIndex);
    EXPECT_EQ(plat::BackColor(f->comboCategoryOverride),
              c.forced ? plat::vbWindowBackground : plat::vbButtonFace);
    // Lets the closing finish before the next case opens the dialog again.
    f->cmdCancel->click();
    QApplication::processEvents();
  }
}

TEST_F(FeedSetupLoadTest, BlankCategoryNamesAreEntriesToo) {
  frmWireFeedSetup* f = Open();
  // Both combos list all 26 categories, and a blank name still takes its place, so an index always
  // equals the category number − 1.
  auto items = Items(f->comboUnknown);
  ASSERT_EQ(items.size(), 26u);
  EXPECT_EQ(items[0], "News");
  EXPECT_EQ(items[2], "Weather");
  EXPECT_EQ(items[3], "");
  EXPECT_EQ(items[25], "");
  EXPECT_EQ(Items(f->comboCategoryOverride), items);
}

TEST_F(FeedSetupLoadTest, SampleRateChannelsAndHandshake) {
  struct Case {
    const char* rate;
    const char* channels;
    const char* handshake;
    std::string shownRate, shownChannels;
    int handshakeIndex;
  };
  // The cases as expected: 33075 is shown as it stands, 32000 shows 44100, channel count 3 shows
  // nothing, and handshake 7 selects nothing (−1).
  const std::vector<Case> cases = {
      {"33075", "2", "3", "33075", "Stereo", 3},
      {"32000", "1", "0", "44100", "Mono", 0},
      {"8000", "3", "7", "8000", "", -1},
      {"48000", "2", "2", "48000", "Stereo", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    frmWireFeedSetup* f = OpenWith({{"RecordAudioFormat", "SampleRate", c.rate},
                                    {"RecordAudioFormat", "Channels", c.channels},
                                    {"TextData", "HandShaking", c.handshake}});
    EXPECT_EQ(plat::ToAnsi(f->comboAudioKhz->currentText()), c.shownRate);
    EXPECT_EQ(plat::ToAnsi(f->comboAudioChannels->currentText()), c.shownChannels);
    EXPECT_EQ(f->ComboHandshake->currentIndex(), c.handshakeIndex);
    f->cmdCancel->click();
    QApplication::processEvents();
  }
}

TEST_F(FeedSetupLoadTest, CutOverrideLocksTheCutNumberBoxes) {
  struct Case { const char* value; bool locked; };
  // An empty CutOverride leaves the cut number boxes enabled on window background. Any text
  // disables them and paints them button face.
  for (Case c : std::vector<Case>{{"", false}, {"X1", true}}) {
    frmWireFeedSetup* f = OpenWith({{"TextData", "CutOverride", c.value}});
    EXPECT_EQ(f->txtCutStart->isEnabled(), !c.locked) << c.value;
    EXPECT_EQ(f->txtCutLength->isEnabled(), !c.locked);
    EXPECT_EQ(plat::BackColor(f->txtCutStart),
              c.locked ? plat::vbButtonFace : plat::vbWindowBackground);
    f->cmdCancel->click();
    QApplication::processEvents();
  }
}

TEST_F(FeedSetupLoadTest, LaterActivationsKeepTheEdits) {
  frmWireFeedSetup* f = Open();
  plat::SetText(f->txtWireName, "Edited");
  plat::SetText(f->txtCaptureCartStart, "9010");
  f->gridcategories->SetTextMatrix(1, 0, "Changed");
  // The file changes meanwhile; returning from a chooser or picker
  // activates the dialog again.
  ts::WriteFile(ini, std::string(kFeedIni) + "");
  Feeds[2].Name = "Other";
  QEvent deactivate(QEvent::WindowDeactivate), activate(QEvent::WindowActivate);
  QApplication::sendEvent(f, &deactivate);
  QApplication::sendEvent(f, &activate);
  EXPECT_EQ(plat::GetText(f->txtWireName), "Edited");
  EXPECT_EQ(plat::GetText(f->txtCaptureCartStart), "9010");
  EXPECT_EQ(f->gridcategories->TextMatrix(1, 0), "Changed");
}

TEST_F(FeedSetupLoadTest, EveryWayOfClosingFillsAgainFromTheFileNextTime) {
  struct Case {
    const char* how;
    std::function<void(frmWireFeedSetup*)> close;
  };
  // Cancel, the close box and Escape in a text box are the three ways of closing checked here.
  const std::vector<Case> cases = {
      {"cancel", [](frmWireFeedSetup* f) { f->cmdCancel->click(); }},
      {"close box", [](frmWireFeedSetup* f) { f->close(); }},
      {"escape", [](frmWireFeedSetup* f) { Key(f->txtWireName, Qt::Key_Escape, "\x1b"); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    frmWireFeedSetup* f = Open();
    QPointer<frmWireFeedSetup> guard(f);
    plat::SetText(f->txtWireName, "Typed but not applied");
    c.close(f);
    // The QPointer turns null once the dialog is deleted. The test waits up to 5000 for it to
    // count as unloaded.
    ASSERT_TRUE(ts::WaitFor([&] { return !plat::IsLoaded(guard); }, 5000));
    EXPECT_FALSE(f->ControlsFilled());
    const std::string name = "Metro Wire " + std::to_string(++round);
    // A different name is written each round, so the next Open can only show it by reading the
    // file again. After three rounds the name is "Metro Wire 3".
    plat::WritePrivateProfileString("General", "Name", name, ini);
    frmWireFeedSetup* again = Open();
    EXPECT_EQ(plat::GetText(again->txtWireName), name);
    again->cmdCancel->click();
    QApplication::processEvents();
  }
  EXPECT_EQ(IniKey("General", "Name"), "Metro Wire 3") << "nothing written by closing";
}

TEST_F(FeedSetupLoadTest, TagWithoutAFeedClosesAtOnce) {
  // "0", "", "abc" and "-2" all name no feed. The dialog must unload without changing a byte of
  // the INI.
  for (const char* tag : {"0", "", "abc", "-2"}) {
    frmWireFeedSetup* f = WireFeedSetupWindow();
    QPointer<frmWireFeedSetup> guard(f);
    plat::SetText(f->txtFullNewsConfig, ini);
    f->SetTag(tag);
    f->Show();
    EXPECT_TRUE(ts::WaitFor([&] { return !plat::IsLoaded(guard); }, 5000)) << tag;
    EXPECT_EQ(ts::ReadFile(ini), kFeedIni);
  }
}

}  // namespace
