// The busy panel hosted by class id: layout, the cycling bar while shown,
// frozen while hidden, restarting on each showing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "axhost.h"
#include "controlsfixture.h"
#include "forms.h"
#include "kxControls_ids.h"
#include "kxStatus.h"

using namespace kxcontrols;
using plat::ax::HostedControl;
using plat::ax::MemoryPropertyBag;
using plat::ax::Variant;

namespace {

class Status : public ::testing::Test {
 protected:
  // Each test gets a fresh kxStatus hosted in user mode inside a 400×300 container. The child
  // widgets are found by object name, and every value the bar takes is appended to values so the
  // tick order can be checked.
  void SetUp() override {
    container = std::make_unique<QWidget>();
    container->resize(400, 300);
    std::string err;
    c = HostedControl::Create(kClsidKxStatus, container.get(), true, &err);
    ASSERT_TRUE(c) << err;
    // Records each property-change name, which CaptionIsNotStored checks.
    c->onPropertyChanged = [this](const std::string& n) { changed.push_back(n); };
    c->InitNew();
    surface = c->Surface();
    bar = surface->findChild<QProgressBar*>("ProgressBar");
    timer = surface->findChild<QTimer*>("Timer1");
    title = surface->findChild<QLabel*>("lblTitle");
    ASSERT_TRUE(bar && timer && title);
    QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) { values.push_back(v); });
  }
  void TearDown() override {
    // The hosted control goes first, while the container that holds its surface still exists.
    c.reset();
    container.reset();
  }
  // The class id is kxStatus's, so the hosted control is cast to it to reach Tick and layout.
  kxStatus& Ctl() { return *static_cast<kxStatus*>(c->control()); }

  std::unique_ptr<QWidget> container;
  std::unique_ptr<HostedControl> c;
  QWidget* surface = nullptr;
  QProgressBar* bar = nullptr;
  QTimer* timer = nullptr;
  QLabel* title = nullptr;
  std::vector<int> values;
  std::vector<std::string> changed;
};

TEST_F(Status, CreatedStopped) {
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  // A new control starts at 20 with its 100 ms timer stopped; cycling begins only once the surface
  // is shown.
  EXPECT_EQ(bar->value(), 20);
  EXPECT_EQ(timer->interval(), 100);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(title->text(), "Title");
}

struct LayoutCase {
  double w, h;
  kxStatus::Box bar, title;
};

class StatusLayouts : public Status, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(StatusLayouts, BarAndTitle) {
  const LayoutCase& k = GetParam();
  auto l = kxStatus::LayOut(k.w, k.h);
  auto same = [](const kxStatus::Box& a, const kxStatus::Box& b) {
    EXPECT_DOUBLE_EQ(a.left, b.left);
    EXPECT_DOUBLE_EQ(a.top, b.top);
    EXPECT_DOUBLE_EQ(a.width, b.width);
    EXPECT_DOUBLE_EQ(a.height, b.height);
  };
  same(l.bar, k.bar);
  same(l.title, k.title);
}

// Expected boxes keep a 100-twip margin on each side, so width is w − 200. The bar is a third of
// the height and ends 100 above the bottom; the title starts at 50 and fills the rest less 200. At
// h = 900 the bar top is 900 − 300 − 100 = 500 and the title height is 900 − 300 − 200 = 400. At
// 150 × 240 the bar is 80 high at 60, and the title's −40 height stops at 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StatusLayouts,
    ::testing::Values(LayoutCase{3000, 900, {100, 500, 2800, 300}, {100, 50, 2800, 400}},
                      LayoutCase{3000, 1000, {100, 1000 - 1000.0 / 3 - 100, 2800, 1000.0 / 3},
                                 {100, 50, 2800, 1000 - 1000.0 / 3 - 200}},
                      // Below 200 × 300 twips widths and heights stop at 0.
                      LayoutCase{150, 240, {100, 60, 0, 80}, {100, 50, 0, 0}},
                      LayoutCase{0, 0, {100, -100, 0, 0}, {100, 50, 0, 0}}),
    [](const auto& info) {
      // Names such as w3000h900, built from the size truncated to whole twips.
      return "w" + std::to_string(static_cast<int>(info.param.w)) + "h" +
             std::to_string(static_cast<int>(info.param.h));
    });

TEST_F(Status, SurfacePlacesTheWidgets) {
  container->show();
  // MoveTw takes twips. The expected pixel rectangles equal the twip boxes divided by 15 and
  // rounded: 2800/15 ≈ 186.7 gives 187 and 500/15 ≈ 33.3 gives 33.
  plat::MoveTw(surface, 0, 0, 3000, 900);
  surface->show();
  EXPECT_DOUBLE_EQ(Ctl().layout().bar.top, 500);
  EXPECT_EQ(bar->geometry(), QRect(7, 33, 187, 20));    // 100, 500, 2800, 300 twips
  EXPECT_EQ(title->geometry(), QRect(7, 3, 187, 27));   // 100, 50, 2800, 400
  plat::MoveTw(surface, 0, 0, 150, 240);
  EXPECT_EQ(bar->width(), 0);
  EXPECT_EQ(title->height(), 0);
}

TEST(StatusTicks, NextValue) {
  struct Case {
    int value, next;
  } cases[] = {{20, 40}, {80, 100}, {100, 0}, {90, 0}, {0, 20}};
  QWidget container;
  auto c = HostedControl::Create(kClsidKxStatus, &container);
  ASSERT_TRUE(c);
  auto* bar = c->Surface()->findChild<QProgressBar*>("ProgressBar");
  for (auto k : cases) {
    bar->setValue(k.value);
    static_cast<kxStatus*>(c->control())->Tick();
    EXPECT_EQ(bar->value(), k.next) << k.value;
  }
}

TEST_F(Status, CyclesWhileShown) {
  container->show();
  surface->show();
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(bar->value(), 20);
  ASSERT_TRUE(ts::WaitFor([&] { return values.size() >= 7; }, 30000));
  EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 7),
            (std::vector<int>{40, 60, 80, 100, 0, 20, 40}));
}

TEST_F(Status, FrozenWhileHiddenAndRestartedWhenShown) {
  container->show();
  surface->show();
  ASSERT_TRUE(ts::WaitFor([&] { return values.size() >= 2; }, 30000));
  // Hiding stops the timer at once, so the value stays wherever the last tick left it.
  surface->hide();
  EXPECT_FALSE(timer->isActive());
  int frozen = bar->value();
  values.clear();
  QTimer later;  // three ticks' worth of events
  later.setSingleShot(true);
  // 350 ms spans three and a half periods of the 100 ms timer, so a running timer would have
  // changed the value.
  later.start(350);
  ASSERT_TRUE(ts::WaitFor([&] { return !later.isActive(); }));
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(bar->value(), frozen);
  // Setting 80 first shows that showing again resets the bar rather than resuming from where it
  // stopped.
  bar->setValue(80);
  values.clear();
  surface->show();
  EXPECT_EQ(bar->value(), 20);  // minimum + 20
  EXPECT_TRUE(timer->isActive());
  ASSERT_TRUE(ts::WaitFor([&] { return values.size() >= 2; }, 30000));
  // values[0] is the reset to 20 itself, so the first tick after showing is values[1], which is
  // 40.
  EXPECT_EQ(values[1], 40);
}

TEST_F(Status, CaptionIsNotStored) {
  ASSERT_EQ(c->Put(DISPID_Caption, "Searching..."), plat::ax::S_OK);
  EXPECT_EQ(title->text(), "Searching...");
  EXPECT_EQ(c->Get(DISPID_Caption).AsString(), "Searching...");
  EXPECT_EQ(changed, std::vector<std::string>{"Caption"});
  // Name lookup ignores case, so "caption" resolves to the Caption id.
  EXPECT_EQ(c->IdOfName("caption"), DISPID_Caption);
  MemoryPropertyBag bag;
  c->Save(bag);
  // The caption is not persisted: Save writes nothing, and Load ignores a stored Caption, so the
  // value set at run time stays.
  EXPECT_TRUE(bag.values.empty());
  bag.Set("Caption", "stored");
  c->Load(bag);
  EXPECT_EQ(c->Get(DISPID_Caption).AsString(), "Searching...");
}

}  // namespace

CONTROLS_TEST_MAIN("status")
