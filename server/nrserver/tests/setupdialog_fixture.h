// The feed set-up dialog in process, opened on a scratch feed INI as the
// server settings dialog's Details opens it, and driven with input events.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>

#include <functional>
#include <string>

#include "FeedSettings.h"
#include "ansi.h"
#include "flexgrid.h"
#include "forms.h"
#include "frmWireFeedSetup.h"
#include "guiapp.h"
#include "msgbox.h"
#include "profile.h"
#include "testsupport.h"

namespace setuptest {

// The dialog is opened on feed 2 by default, and this text is its INI. It uses CRLF line endings,
// starts with a comment line, and holds a [TextData] section of keys the dialog does not show, so
// a test can look for those lines after a save. Colour2 is written in &H form, not in decimal.
inline const char* kFeedIni =
    "; Metro wire feed, set up by hand\r\n"
    "[General]\r\n"
    "Name=Metro Wire\r\n"
    "ExpireAudio=1\r\n"
    "\r\n"
    "[Categories]\r\n"
    "Name1=News\r\n"
    "Code1=NWS\r\n"
    "Expiry1=7\r\n"
    "Name2=Sport\r\n"
    "Code2=SPT\r\n"
    "Expiry2=3\r\n"
    "Name3=Weather\r\n"
    "Code3=WX\r\n"
    "Expiry3=1\r\n"
    "UnknownCategory=2\r\n"
    "HighlightCategory=3\r\n"
    "\r\n"
    "[Priorities]\r\n"
    "Name1=Flash\r\n"
    "Code1=F\r\n"
    "Colour1=255\r\n"
    "Name2=Urgent\r\n"
    "Code2=U\r\n"
    "Colour2=&H8000\r\n"
    "Name3=Routine\r\n"
    "Code3=R\r\n"
    "Colour3=0\r\n"
    "\r\n"
    "[Bulletin]\r\n"
    "Type A=Local\r\n"
    "FlashChannel1=Studio\r\n"
    "\r\n"
    "[TextData]\r\n"
    "; hand-set keys the dialog does not show\r\n"
    "TitleLineNumber=2\r\n"
    "RemoveChar1=7\r\n"
    "HighLightFont=Arial\r\n"
    "HighLightUnderline=1\r\n"
    "Settings=9600,n,8,1\r\n"
    "HandShaking=1\r\n"
    "TitleStart=1\r\n"
    "TitleLength=40\r\n"
    "CategoryStart=41\r\n"
    "CategoryLength=3\r\n"
    "StoryStart=60\r\n"
    "StoryLength=0\r\n"
    "DiscardFileSize=70\r\n"
    "\r\n"
    "[StoryDelimiters]\r\n"
    "StartChar=1\r\n"
    "EndChar=4\r\n"
    "HeaderEndChar=10\r\n"
    "\r\n"
    "[AudioCapture]\r\n"
    "IndexCartNumber=9000\r\n"
    "StartCartNumber=9001\r\n"
    "EndCartNumber=9099\r\n"
    "LastRecordedCartNumber=9050\r\n"
    "CurrentlyRecordingCartNumber=0\r\n"
    "ClearCartCount=10\r\n"
    "AudioActivationLevel=20\r\n"
    "AudioStartDuration=5\r\n"
    "AudioEndDuration=25\r\n"
    "MaxCutLength=3600\r\n"
    "\r\n"
    "[RecordAudioFormat]\r\n"
    "Channels=1\r\n"
    "SampleRate=22050\r\n"
    "Format=1\r\n";

// Registers the display controls in a scratch registry that this program
// (and the programs it starts) use.
inline void RegisterControls(const std::string& registry) {
  ::setenv("NEWSRIG_REGISTRY", registry.c_str(), 1);
  // A failed ASSERT here returns only from this helper. SetUp still goes on, and the test is
  // marked as fatally failed.
  ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", registry));
}

// Each test gets its own scratch folder and recording UI. SetUp writes the INI there, Open loads
// it into Feeds and shows the dialog, and TearDown unloads the form and clears the feed slots.
class SetupDialogTest : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"setup"};
  // Captures message boxes instead of showing them. Messages() reads their texts back.
  plat::ScopedRecordingUi ui;
  std::string ini;

  void SetUp() override {
    ts::GuiApp();
    RegisterControls(dir / "controls.reg");
    // The INI sits in the news2 folder under the scratch directory.
    ini = dir / "news2/newsrig.ini";
    ts::WriteFile(ini, kFeedIni);
  }
  void TearDown() override {
    // The form is unloaded before it is deleted, and only when the pointer is still set.
    if (WireFeedSetupForm) {
      WireFeedSetupForm->Unload();
      delete WireFeedSetupForm.data();
    }
    // Slots 1 to 4 are reset so that settings loaded by one test are not seen by the next.
    for (int n = 1; n <= 4; ++n) Feeds[n] = FeedSettings{};
  }

  // Opens the dialog on feed `feed` as Details does, shown without a modal
  // wait so the test can drive it.
  frmWireFeedSetup* Open(int feed = 2) {
    // The feed's settings are loaded from the scratch INI before the window is fetched and filled
    // in.
    LoadFeedSettings(static_cast<int16_t>(feed), ini, true);
    frmWireFeedSetup* f = WireFeedSetupWindow();
    plat::SetText(f->txtFullNewsConfig, ini);
    // The tag carries the feed number as text, for example "2".
    f->SetTag(std::to_string(feed));
    f->Show();
    f->activateWindow();
    // The wait's result is not checked, so the form is returned even if it never becomes active.
    ts::WaitFor([&] { return f->isActiveWindow(); }, 3000);
    return f;
  }
  // Opens on a feed INI changed by `edit` (key, value) pairs first.
  frmWireFeedSetup* OpenWith(const std::vector<plat::ProfileWrite>& edits, int feed = 2) {
    // The edits are written before Open, so the dialog reads the changed file. An empty list
    // leaves the file as written.
    if (!edits.empty()) plat::WritePrivateProfileStrings(edits, ini);
    return Open(feed);
  }

  std::string IniKey(const std::string& section, const std::string& key) {
    // The "<missing>" default tells an absent key apart from an empty value.
    return plat::GetPrivateProfileString(section, key, "<missing>", ini);
  }
  // The raw line "key=..." of the file, "" when missing.
  std::string RawLine(const std::string& key) {
    std::string text = ts::ReadFile(ini);
    // Matching after "\n" finds keys only at the start of a line, and only the first such line in
    // the file. For example, "Name1" finds the [Categories] line, and "Colour2" gives
    // "Colour2=&H8000".
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    size_t end = text.find('\r', at + 1);
    return text.substr(at + 1, end - at - 1);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> m;
    for (auto& x : ui.messages) m.push_back(x.text);
    return m;
  }

  static void Key(QWidget* w, int key, const QString& text = {}) {
    // Press and release are delivered at once through sendEvent, without going through the event
    // queue.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
  }
  static void Type(QWidget* w, const std::string& text) {
    for (char c : text) {
      // Letters of either case map to Qt::Key_A to Key_Z, with the character kept as the event
      // text. Any other character is used as its own key code, so '7' gives 0x37, which is
      // Qt::Key_7.
      int key = c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : c >= 'A' && c <= 'Z' ? Qt::Key_A + (c - 'A') : c;
      Key(w, key, QString(QChar(c)));
    }
  }
  // Clicks cell (row, col) of a grid on the dialog's showing tab.
  static void ClickCell(plat::FlexGrid* g, int row, int col) {
    // The target cell is made current only to read its position in twips.
    g->SetRow(row);
    g->SetCol(col);
    QPoint vp = g->viewport()->geometry().topLeft();
    // This gives the cell's centre in pixels, shifted by the viewport's offset inside the grid, so
    // the point is in viewport coordinates.
    QPoint p(plat::TwipsToPixels(g->CellLeft() + g->CellWidth() / 2) - vp.x(),
             plat::TwipsToPixels(g->CellTop() + g->CellHeight() / 2) - vp.y());
    // The current cell is put back on the first unfixed cell, so it is not the target when the
    // click arrives.
    g->SetRow(g->FixedRows());
    g->SetCol(g->FixedCols());
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(p), g->viewport()->mapToGlobal(QPointF(p)), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(g->viewport(), &e);
    }
    // Runs the handlers that the click queued.
    QApplication::processEvents();
  }
  static std::vector<std::string> Items(QComboBox* c) {
    std::vector<std::string> v;
    // Each item is turned back to an ANSI string with ToAnsi.
    for (int i = 0; i < c->count(); ++i) v.push_back(plat::ToAnsi(c->itemText(i)));
    return v;
  }
};

}  // namespace setuptest
