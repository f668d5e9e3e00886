// Captions a window shows cut: every label, check box, option button and
// frame of a window whose text, measured in the control's own font, is
// wider than the control, or runs under another control beside it.
//
// In-process tests that measure on a real X display start it before the
// QApplication (XGuiMain), so the fonts are the ones the platform gives.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guiapp.h"
#include "privatexvfb.h"

namespace ts {

namespace captionfit {

inline std::string Name(const QWidget* w) {
  std::string path;
  for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget())
    if (!p->objectName().isEmpty()) {
      path = p->objectName().toStdString();
      break;
    }
  return path.empty() ? std::string(w->metaObject()->className()) : path;
}

// The text's extent across the control, in the parent's coordinates.
inline QRect LabelTextRect(const QLabel* l, int textWidth) {
  QRect c = l->contentsRect();
  int m = l->margin();
  int indent = l->indent() < 0 ? 0 : l->indent();
  int left = c.left() + m + indent;
  int right = c.right() - m;
  Qt::Alignment a = QStyle::visualAlignment(l->layoutDirection(), l->alignment());
  int x = left;
  if (a & Qt::AlignRight) x = right - textWidth + 1;
  else if (a & Qt::AlignHCenter) x = left + (right - left + 1 - textWidth) / 2;
  return QRect(QPoint(x, 0), QSize(textWidth, l->height())).translated(l->pos());
}

// What the control needs across (and down, for a wrapped label), and where
// its text lies.
struct Need {
  int width = 0, height = 0;
  QRect text;  // in the parent's coordinates; empty: no check for overlap
};

inline bool Measure(const QWidget* w, std::string& text, Need& need) {
  if (auto* l = qobject_cast<const QLabel*>(w)) {
    if (l->text().isEmpty() || !l->pixmap().isNull()) return false;
    text = l->text().toStdString();
    QFontMetrics fm(l->font());
    int frame = l->width() - l->contentsRect().width();
    int extra = frame + 2 * l->margin() + (l->indent() < 0 ? 0 : l->indent());
    if (l->wordWrap()) {
      // Each word on a line of its own at most; the lines fit down.
      int longest = 0;
      for (const QString& word : l->text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        longest = std::max(longest, fm.horizontalAdvance(word));
      need.width = longest + extra;
      need.height = l->heightForWidth(l->width());
      return true;
    }
    int widest = 0, lines = 0;
    for (const QString& line : l->text().split('\n')) {
      widest = std::max(widest, fm.horizontalAdvance(line));
      ++lines;
    }
    need.width = widest + extra;
    need.height = lines > 1 ? lines * fm.lineSpacing() + frame : 0;
    need.text = LabelTextRect(l, widest);
    return true;
  }
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
    if (!qobject_cast<const QCheckBox*>(w) && !qobject_cast<const QRadioButton*>(w)) return false;
    if (b->text().isEmpty()) return false;
    text = b->text().toStdString();
    need.width = b->sizeHint().width();
    need.text = QRect(b->pos(), QSize(need.width, b->height()));
    return true;
  }
  if (auto* g = qobject_cast<const QGroupBox*>(w)) {
    if (g->title().isEmpty()) return false;
    text = g->title().toStdString();
    need.width = g->minimumSizeHint().width();
    return true;
  }
  return false;
}

}  // namespace captionfit

// One line per caption that does not show whole in `window`.
inline std::vector<std::string> CutCaptions(QWidget* window) {
  using namespace captionfit;
  std::vector<std::string> cut;
  window->ensurePolished();
  if (window->layout()) {  // the places its layout gives at its size
    window->resize(window->size().expandedTo(window->minimumSizeHint()));
    window->layout()->invalidate();
    window->layout()->activate();
  }
  for (QWidget* w : window->findChildren<QWidget*>()) {
    w->ensurePolished();
    std::string text;
    Need need;
    if (!Measure(w, text, need)) continue;
    std::string what = window->objectName().toStdString() + " " + Name(w) + " \"" + text + "\"";
    if (need.width > w->width())
      cut.push_back(what + ": needs " + std::to_string(need.width) + " px across, has " +
                    std::to_string(w->width()));
    if (need.height > w->height())
      cut.push_back(what + ": needs " + std::to_string(need.height) + " px down, has " +
                    std::to_string(w->height()));
    // What lies beside a caption shown later (hidden now) is the state of
    // that later moment; only captions in view are checked against it.
    if (need.text.isEmpty() || !w->parentWidget() || w->isHidden()) continue;
    for (QObject* o : w->parentWidget()->children()) {
      auto* sibling = qobject_cast<QWidget*>(o);
      if (!sibling || sibling == w || sibling->isWindow() || sibling->isHidden()) continue;
      if (auto* sl = qobject_cast<QLabel*>(sibling); sl && sl->text().isEmpty() && sl->pixmap().isNull()) continue;
      if (sibling->geometry().intersects(need.text))
        cut.push_back(what + ": runs under " + Name(sibling));
    }
  }
  return cut;
}

// Fails the test with a line per caption of `window` not shown whole; for
// a test program on the private X display (XGuiMain).
inline void ExpectCaptionsWhole(QWidget* window) {
  ASSERT_EQ(QApplication::platformName(), "xcb");
  std::vector<std::string> cut = CutCaptions(window);
  std::string all;
  for (const auto& c : cut) all += "\n  " + c;
  EXPECT_TRUE(cut.empty()) << all;
}

// The private X display of a test program that measures in process; made
// once, before the QApplication, and left to end with the program.
inline PrivateXvfb* XDisplay() {
  static PrivateXvfb* x = [] {
    if (!PrivateXvfb::Installed()) return static_cast<PrivateXvfb*>(nullptr);
    auto* d = new PrivateXvfb;
    if (!d->Available()) {
      std::fprintf(stderr, "Xvfb did not start: %s\n", d->Why().c_str());
      return static_cast<PrivateXvfb*>(nullptr);
    }
    ::setenv("DISPLAY", d->Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return d;
  }();
  return x;
}

// The main of such a program: the display (not when only listing the
// tests), then the one QApplication.
inline int XGuiMain(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    XDisplay();
    GuiApp();
  }
  return RUN_ALL_TESTS();
}

}  // namespace ts
