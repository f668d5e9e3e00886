// The input box: modeless, on top, the caller waiting while everything
// else runs; its limit, keys, cancel mark and close box.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "browser_fixture.h"
#include "guimain.h"
#include "modGoodInputBox.h"

using namespace browser_test;

namespace {

class InputBox : public ::testing::Test {
 protected:
  void TearDown() override {
    // Deletes the global box form after each test, so every test starts with a fresh one. No
    // connection or cart set-up is needed here.
    if (GoodInputBoxForm) {
      GoodInputBoxForm->Unload();
      delete GoodInputBoxForm.data();
    }
  }
  static QLineEdit* Field() { return GoodInputBoxForm->Text1; }
  static bool Showing() { return GoodInputBoxForm && GoodInputBoxForm->Visible(); }
};

TEST_F(InputBox, Answers) {
  const std::string seventy(70, 'x'), sixty(60, 'y');
  struct Case {
    const char* what;
    std::string defaultText;
    int32_t maxLength;
    std::function<void()> act;
    bool cancelled;
    std::string result;
  } cases[] = {
      {"empty OK", "", 10, [] { GoodInputBoxForm->Command2->click(); }, false, ""},
      {"Esc", "abc", 10, [] { Key(Field(), Qt::Key_Escape); }, true, ""},
      {"Cancel", "abc", 10, [] { GoodInputBoxForm->Command1->click(); }, true, ""},
      {"Enter in the field", "abc", 10, [] { Key(Field(), Qt::Key_Return, "\r"); }, false, "abc"},
      {"typing over the selected default", "abc", 10,
       [] { Type(Field(), "new"); Key(Field(), Qt::Key_Enter, "\r"); }, false, "new"},
      {"limit 5 stops typing", "", 5, [] { Type(Field(), "abcdefgh"); Key(Field(), Qt::Key_Return, "\r"); }, false,
       "abcde"},
      {"limit 0: no limit", "", 0,
       [] { Type(Field(), std::string(300, 'z')); Key(Field(), Qt::Key_Return, "\r"); }, false,
       std::string(300, 'z')},
      {"long default stays whole", seventy, 60, [] { Key(Field(), Qt::Key_Return, "\r"); }, false, seventy},
      {"long default: no more typing, shortening allowed", seventy, 60,
       [] {
         // The default has 70 characters against a limit of 60. The first q is refused at the end,
         // and the backspace leaves 69. The second q is refused too, because 69 is still over 60,
         // so the result is 69 characters.
         Field()->end(false);
         Type(Field(), "q");
         Key(Field(), Qt::Key_Backspace, "\b");
         Type(Field(), "q");
         Key(Field(), Qt::Key_Return, "\r");
       },
       false, std::string(69, 'x')},
      {"blanks kept", "", 60, [] { Type(Field(), "  two words  "); Key(Field(), Qt::Key_Return, "\r"); }, false,
       "  two words  "},
      {"after a limit of 5, a 60-character default", sixty, 60, [] { Key(Field(), Qt::Key_Return, "\r"); }, false,
       sixty},
      {"close box", "abc", 10, [] { GoodInputBoxForm->close(); }, true, ""},
      {"after the close box", "def", 10, [] { Key(Field(), Qt::Key_Return, "\r"); }, false, "def"},
  };
  // Every case runs against the same form object, in order. The cases named "after ..." check that
  // nothing an earlier case left behind, such as its typing limit or a close through the close
  // box, affects the next request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Activated, the box puts the focus into the field, which selects the
    // whole text.
    auto selected = [&] { return Field()->selectedText().toStdString() == c.defaultText; };
    bool wasSelected = false;
    When([&] { return Showing() && selected(); }, [&] {
      wasSelected = selected();
      c.act();
    });
    // Starting from "unchanged" shows that every outcome writes the result, and that a cancel
    // writes "".
    std::string result = "unchanged";
    // A return of true means cancelled. The prompt and title are passed with extra blanks to show
    // that the box trims them.
    EXPECT_EQ(GoodInputBox(" Prompt text ", "  Title ", c.defaultText, c.maxLength, result, nullptr), c.cancelled);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(Showing());
    EXPECT_TRUE(wasSelected);
  }
}

TEST_F(InputBox, APasteTakesWhatFits) {
  const std::string seventy(70, 'x');
  struct Case {
    const char* what;
    std::string defaultText;
    int32_t maxLength;
    std::function<void()> place;  // where the paste goes
    std::string pasted;
    std::string result;
  } cases[] = {
      {"over the limit", "", 4, [] {}, "98765", "9876"},
      {"after the default", "ab", 5, [] { Field()->end(false); }, "cdefg", "abcde"},
      {"over the selected default", "ab", 5, [] {}, "cdefg", "cdefg"},
      {"no limit", "", 0, [] {}, std::string(300, 'p'), std::string(300, 'p')},
      {"a longer default keeps its length", seventy, 60, [] { Field()->setSelection(0, 5); }, std::string(10, 'p'),
       std::string(5, 'p') + std::string(65, 'x')},
  };
  // A paste is cut to what fits the limit: "98765" with limit 4 gives "9876", and "ab" plus
  // "cdefg" with limit 5 gives "abcde". When 5 of a 70-character default are selected, only 5 of
  // the 10 pasted characters go in, so the length stays 70.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t limit = -1;
    When([&] { return Showing() && Field()->selectedText().toStdString() == c.defaultText; }, [&] {
      // The typing limit reported for the field equals the maxLength passed, 0 included.
      limit = plat::TypingLimit(Field());
      c.place();
      QGuiApplication::clipboard()->setText(QString::fromStdString(c.pasted));
      Field()->paste();
      Key(Field(), Qt::Key_Return, "\r");
    });
    std::string result;
    EXPECT_FALSE(GoodInputBox("p", "t", c.defaultText, c.maxLength, result, nullptr));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(limit, c.maxLength);  // what the window report shows
  }
}

TEST_F(InputBox, ModelessOnTopAndTrimmed) {
  // A 5 ms timer counts ticks while GoodInputBox waits. Requiring more than 5 ticks before
  // answering shows the caller's wait lets other events run.
  int ticks = 0;
  QTimer feed;
  QObject::connect(&feed, &QTimer::timeout, [&] { ++ticks; });
  feed.start(5);
  std::string caption, prompt;
  bool onTop = false, modal = true;
  When([&] { return Showing() && ticks > 5; }, [&] {
    caption = GoodInputBoxForm->Caption();
    prompt = plat::GetText(GoodInputBoxForm->Label1);
    onTop = GoodInputBoxForm->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    modal = GoodInputBoxForm->isModal();
    GoodInputBoxForm->Command2->click();
  });
  std::string result;
  EXPECT_FALSE(GoodInputBox("  Please enter  ", " Name ", "x", 5, result, nullptr));
  EXPECT_EQ(caption, "Name");
  EXPECT_EQ(prompt, "Please enter");
  EXPECT_TRUE(onTop);
  EXPECT_FALSE(modal);
  EXPECT_GT(ticks, 5);  // other events ran while the caller waited
}

TEST_F(InputBox, ASecondRequestTakesTheBoxOverAndTheFirstEndsCancelled) {
  std::string first = "unchanged", second = "unchanged";
  bool firstCancelled = false, secondCancelled = true;
  // While the rename waits, the jump box asks too; the operator answers it.
  When(Showing, [&] {
    When([] { return Showing() && GoodInputBoxForm->Caption() == "Jump to Cart"; }, [] {
      Type(Field(), "500");
      Key(Field(), Qt::Key_Return, "\r");
    });
    secondCancelled = GoodInputBox("Enter Cart Number", "Jump to Cart", "", 4, second, nullptr);
  });
  firstCancelled = GoodInputBox("New name", "Rename Cart", "OLD NAME", 60, first, nullptr);
  EXPECT_FALSE(secondCancelled);
  EXPECT_EQ(second, "500");
  EXPECT_TRUE(firstCancelled);
  EXPECT_EQ(first, "");
  // The box serves the next request as usual.
  When(Showing, [] { Key(Field(), Qt::Key_Return, "\r"); });
  // After the takeover the box works normally, and its default is pre-selected again.
  EXPECT_FALSE(GoodInputBox("p", "t", "NEXT", 60, first, nullptr));
  EXPECT_EQ(first, "NEXT");
}

TEST_F(InputBox, TheCallersWindowIsShownAgain) {
  // The caller window is shown and then hidden before the request. After Cancel it must be visible
  // again, so the box itself shows the window passed to it.
  plat::Form caller("frmCaller");
  caller.Show();
  caller.hide();
  When(Showing, [] { GoodInputBoxForm->Command1->click(); });
  std::string result;
  EXPECT_TRUE(GoodInputBox("p", "t", "", 0, result, &caller));
  EXPECT_TRUE(caller.isVisible());
}

}  // namespace
