// The feed and history windows carry our own icons (drawn by
// scripts/make-pictures.sh), not the toolkit's default one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyle>

#include <cstdlib>

#include "FeedSettings.h"
#include "NewsrigServerAPI.h"
#include "forms.h"
#include "frmHistory.h"
#include "frmWireFeed.h"
#include "guiapp.h"
#include "mainarea.h"
#include "msgbox.h"
#include "testsupport.h"

namespace {

QImage Pixels(const QIcon& icon) {
  return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Size and the first differing pixel, for a failure message.
std::string Differs(const QImage& a, const QImage& b) {
  auto size = [](const QImage& i) { return std::to_string(i.width()) + "x" + std::to_string(i.height()); };
  if (a.size() != b.size()) return size(a) + " against " + size(b);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a.pixel(x, y)) +
               " against " + std::to_string(b.pixel(x, y));
  return "";
}

// The icon shown in the window's title bar is the picture file of ours.
void ExpectOurIcon(plat::Form* form, const std::string& picture) {
  SCOPED_TRACE(form->Name());
  ASSERT_NE(form->SubWindow(), nullptr);
  QImage drawn(QString::fromStdString(ts::SourceDir() + "/server/nrserver/pictures/windows/" + picture));
  ASSERT_FALSE(drawn.isNull()) << picture;
  drawn = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage shown = Pixels(form->SubWindow()->windowIcon());
  EXPECT_EQ(Differs(shown, drawn), "");
  EXPECT_EQ(Differs(Pixels(form->windowIcon()), drawn), "");
  EXPECT_NE(Differs(shown, Pixels(QApplication::style()->standardIcon(QStyle::SP_TitleBarMenuButton))), "");
  EXPECT_NE(Differs(shown, Pixels(QApplication::windowIcon())), "");
}

TEST(WindowIcons, HistoryWindow) {
  ts::GuiApp();
  MainArea();
  frmHistory* history = HistoryWindow();
  history->Show();
  ExpectOurIcon(history, "HistoryWindow.png");
  history->Unload();
}

TEST(WindowIcons, FeedWindow) {
  ts::GuiApp();
  MainArea();
  ts::ScratchDir dir("window-icons");
  ::setenv("NEWSRIG_INI_DIR", dir.str().c_str(), 1);
  ::setenv("NEWSRIG_REGISTRY", (dir / "controls.reg").c_str(), 1);
  plat::ScopedRecordingUi ui;
  // A sound card number of its own keeps the status port apart from other
  // servers on this machine; there is no such card.
  Feeds[2] = FeedSettings{};
  Feeds[2].SoundCard = static_cast<int16_t>(100 + ::getpid() % 20000);
  ASSERT_TRUE(ts::HoldPort(6960 + Feeds[2].SoundCard));
  Feeds[2].NewsPath = dir / "news2";
  const std::string ini = dir / "news2/newsrig.ini";
  ts::WriteFile(ini, "[General]\r\nName=Icon Wire\r\n");
  QPointer<frmWireFeed> feed = new frmWireFeed;
  FeedForms[2] = feed;
  feed->Load();
  feed->SetTag("2");
  feed->SetConfigFile(ini);
  ASSERT_TRUE(plat::IsLoaded(feed));
  feed->Show();
  ExpectOurIcon(feed, "FeedWindow.png");
  feed->Unload();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
