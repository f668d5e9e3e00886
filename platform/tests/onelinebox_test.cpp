// One-line text boxes never hold a line break or another control character:
// pasted, typed, dropped or set from code, each CR LF, CR, LF or tab becomes
// one blank, every other control character (NUL included) goes, and a
// validator of the box's own still decides after that.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <string>

#include "ansi.h"
#include "forms.h"
#include "guiapp.h"

namespace {

class Window : public plat::Form {
 public:
  Window() : plat::Form("frmBoxes") {
    plain = new QLineEdit(Client());
    digits = new QLineEdit(Client());
    digits->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9 ]*"), digits));
    shortBox = new QLineEdit(Client());
    shortBox->setMaxLength(8);
    plat::MoveTw(digits, 0, 400, 2000, 315);
    plat::MoveTw(shortBox, 0, 800, 2000, 315);
  }
  QLineEdit* plain;
  QLineEdit* digits;
  QLineEdit* shortBox;
};

QString Paste(QLineEdit* box, const std::string& clip) {
  QGuiApplication::clipboard()->setText(plat::FromAnsi(clip));
  box->selectAll();
  box->paste();
  return box->text();
}

TEST(OneLineBox, LineBreaksNeverReachTheText) {
  ts::GuiApp();
  auto* w = new Window;
  // Set from code before the window is first shown.
  plat::SetText(w->plain, "Metro\r\nWire");
  EXPECT_EQ(w->plain->text(), "Metro Wire");
  w->Show();
  QApplication::processEvents();

  struct Case {
    const char* name;
    std::string clip;
    const char* want;
  } cases[] = {
      {"CR LF", "Evil\r\n[AudioCapture]\r\nStartCartNumber=1\r\nX", "Evil [AudioCapture] StartCartNumber=1 X"},
      {"LF", "X\n[AudioCapture]\nStartCartNumber=1", "X [AudioCapture] StartCartNumber=1"},
      {"lone CR", "a\rb", "a b"},
      {"LF CR", "a\n\rb", "a  b"},
      {"trailing line break", "/news/feed2\r\n", "/news/feed2 "},
      {"no line break", "plain text", "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Paste(w->plain, c.clip).toStdString(), c.want);
    EXPECT_EQ(plat::GetText(w->plain), c.want);
  }
  // Typed (a key's text) and set from code once shown.
  w->plain->clear();
  w->plain->insert("one\r\ntwo");
  EXPECT_EQ(w->plain->text(), "one two");
  EXPECT_EQ(w->plain->cursorPosition(), 7);
  w->plain->setText("x\ny");
  EXPECT_EQ(w->plain->text(), "x y");
  plat::SetText(w->plain, "p\rq");
  EXPECT_EQ(w->plain->text(), "p q");

  // The box's own validator decides on the text without line breaks.
  EXPECT_EQ(Paste(w->digits, "12\r\n34").toStdString(), "12 34");
  EXPECT_EQ(Paste(w->digits, "12\nab").toStdString(), "12 34");  // refused whole, as before
  // A limited box keeps what fits.
  EXPECT_EQ(Paste(w->shortBox, "1234\n5678").toStdString(), "1234 567");
  w->Unload();
}

TEST(OneLineBox, ControlCharactersNeverReachTheText) {
  using namespace std::string_literals;
  ts::GuiApp();
  auto* w = new Window;
  plat::SetText(w->plain, "Nul\0[AudioCapture]\0EndCartNumber=5"s);
  EXPECT_EQ(w->plain->text(), "Nul[AudioCapture]EndCartNumber=5");
  // A box with a typing limit, as the input box has.
  auto* limited = new QLineEdit(w->Client());
  plat::MoveTw(limited, 0, 1200, 2000, 315);
  plat::SetTypingLimit(limited, 4);
  w->Show();
  QApplication::processEvents();

  struct Case {
    const char* name;
    std::string clip;
    const char* want;
  } cases[] = {
      {"NUL", "Nul\0[AudioCapture]\0EndCartNumber=5"s, "Nul[AudioCapture]EndCartNumber=5"},
      {"NUL in a folder", "/news/news2\0[FileLocations]"s, "/news/news2[FileLocations]"},
      {"NUL at the end", "abc\0"s, "abc"},
      {"tab", "Metro\tWire", "Metro Wire"},
      {"escape and bell", "a\x1b[2Jb\x07" "c", "a[2Jbc"},
      {"DEL and the other low codes", "x\x7f\x01\x02\x1fy", "xy"},
      {"control characters with line breaks", "a\0\r\n\tb"s, "a  b"},
      {"Windows-1252 letters stay", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Paste(w->plain, c.clip).toStdString(), c.want);
    for (char ch : plat::GetText(w->plain))
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << static_cast<int>(ch);
  }
  // Typed in the middle, the insertion point follows what stays.
  w->plain->setText("AB");
  w->plain->setCursorPosition(1);
  w->plain->insert(QString::fromLatin1("1\0\x01" "2", 4));
  EXPECT_EQ(w->plain->text(), "A12B");
  EXPECT_EQ(w->plain->cursorPosition(), 3);
  // Digits that a NUL kept apart read as one number; a typing limit counts
  // only what stays.
  EXPECT_EQ(Paste(w->digits, "90\0" "12"s).toStdString(), "9012");
  EXPECT_EQ(Paste(limited, "90\0\0\0" "12"s).toStdString(), "9012");
  w->Unload();
}

}  // namespace
