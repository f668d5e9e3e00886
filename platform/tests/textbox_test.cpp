#include <gtest/gtest.h>

#include <QApplication>

#include <random>

#include "ansi.h"
#include "guiapp.h"
#include "testsupport.h"
#include "textbox.h"

namespace {

QApplication* App() {
  static QApplication* app = &ts::GuiApp();
  return app;
}

// What the display must show for the bytes of the box.
QString Shown(const std::string& bytes) {
  std::string s;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      s += '\n';
      ++i;
    } else if (bytes[i] == '\r') {
      s += '\n';
    } else {
      s += bytes[i];
    }
  }
  return plat::FromAnsi(s);
}

struct Edit {
  size_t start, length;
  std::string text;
  std::string expect;
};

TEST(TextBox, SelectionEditsKeepTextAndDisplayInStep) {
  App();
  plat::TextBox box;
  box.SetText("AB\r\nCD");
  const Edit edits[] = {
      {6, 0, "E\r\n", "AB\r\nCDE\r\n"},
      {8, 1, "X", "AB\r\nCDE\rX"},       // the LF of a pair replaced: a lone CR
      {3, 0, "\n", "AB\r\n\nCDE\rX"},    // between CR and LF
      {2, 2, "", "AB\nCDE\rX"},          // the pair removed
      {0, 3, "", "CDE\rX"},              // a prefix removed
      {4, 0, "\n", "CDE\r\nX"},          // a lone CR becomes a pair
      {0, 0, "\xE9\x80", "\xE9\x80" "CDE\r\nX"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.expect);
    box.SetSelStart(e.start);
    box.SetSelLength(e.length);
    box.SetSelText(e.text);
    EXPECT_EQ(box.Text(), e.expect);
    box.FlushDisplay();
    EXPECT_EQ(box.toPlainText(), Shown(e.expect));
    EXPECT_EQ(box.SelStart(), e.start + e.text.size());
    EXPECT_EQ(box.SelLength(), 0u);
  }
}

TEST(TextBox, PositionsAreClampedToTheText) {
  App();
  plat::TextBox box;
  box.SetText("abc");
  box.SetSelStart(10);
  EXPECT_EQ(box.SelStart(), 3u);
  box.SetSelStart(1);
  box.SetSelLength(10);
  EXPECT_EQ(box.SelLength(), 2u);
  EXPECT_EQ(box.SelText(), "bc");
}

TEST(TextBox, RandomEditsMatchAFullRedraw) {
  App();
  plat::TextBox box;
  std::mt19937 rng(12345);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r', ' '};
  for (int round = 0; round < 600; ++round) {
    size_t len = box.Length();
    // Mostly near the end, where positions are counted from the end.
    size_t start = len ? (round % 3 ? len - rng() % std::min<size_t>(len + 1, 5) : rng() % (len + 1)) : 0;
    box.SetSelStart(start);
    box.SetSelLength(len ? rng() % 4 : 0);
    std::string t;
    for (int k = static_cast<int>(rng() % 9); k > 0; --k) t += alphabet[rng() % 6];
    box.SetSelText(t);
    // The display follows in batches of several edits.
    if (round % 7 == 6) {
      box.FlushDisplay();
      ASSERT_EQ(box.toPlainText(), Shown(box.Text())) << "round " << round;
    }
  }
}

TEST(TextBox, DisplayFollowsByItself) {
  App();
  plat::TextBox box;
  box.SetText("a");
  box.SetSelStart(1);
  box.SetSelText("b\r\nc");
  EXPECT_TRUE(ts::WaitFor([&] { return box.toPlainText() == "ab\nc"; }, 30000));
}

}  // namespace
