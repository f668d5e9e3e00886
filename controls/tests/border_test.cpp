// The 3-D border hosted by class id: colours by style, the lines on every
// resize, Resize after them, the property bag, the host's widgets inside it
// and the mouse events passed on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include "ax3DBorder.h"
#include "axhost.h"
#include "controlsfixture.h"
#include "forms.h"
#include "kxControls_ids.h"

using namespace kxcontrols;
using plat::ax::HostedControl;
using plat::ax::MemoryPropertyBag;
using plat::ax::Variant;
using Line = ax3DBorder::Line;

namespace {

// Colour values are packed with red in the low byte, as the rgb lambda below builds them; raised
// draws kLight on the top and left edges and kGrey on the right and bottom edges.
constexpr int32_t kLight = 0xE0E0E0, kGrey = 0x808080;

// Hosts a fresh border inside a 400 × 300 pixel container for each test and records every event,
// the four lines at each Resize and each property-change notice.
class Border : public ::testing::Test {
 protected:
  void SetUp() override {
    container = std::make_unique<QWidget>();
    container->resize(400, 300);
    std::string err;
    c = HostedControl::Create(kClsidAx3DBorder, container.get(), true, &err);
    ASSERT_TRUE(c) << err;
    c->onEvent = [this](plat::ax::DispId id, std::vector<Variant>& a) {
      events.push_back({id, a});
      // Taken inside the handler, so the test sees the lines exactly as a host's Resize handler
      // would.
      if (id == DISPID_Resize) linesAtResize.push_back(Lines());
    };
    c->onPropertyChanged = [this](const std::string& n) { changed.push_back(n); };
  }
  void TearDown() override {
    // The control goes first because its surface lives inside the container.
    c.reset();
    container.reset();
  }
  ax3DBorder& Ctl() { return *static_cast<ax3DBorder*>(c->control()); }
  // Always in the order top, left, right, bottom; the tests index this vector by position and also
  // by the ax3DBorder edge constants.
  std::vector<Line> Lines() {
    return {Ctl().line(ax3DBorder::kTop), Ctl().line(ax3DBorder::kLeft), Ctl().line(ax3DBorder::kRight),
            Ctl().line(ax3DBorder::kBottom)};
  }
  // Shows the frame and sizes it in twips.
  QWidget* Shown(int w, int h) {
    QWidget* f = c->Surface();
    f->move(0, 0);
    container->show();
    f->show();
    // Sizes are in twips; 1500 × 600 twips becomes a 100 × 40 pixel frame, which is 15 twips per
    // pixel.
    plat::MoveTw(f, 0, 0, w, h);
    return f;
  }
  std::vector<plat::ax::DispId> EventIds() const {
    std::vector<plat::ax::DispId> ids;
    for (auto& e : events) ids.push_back(e.first);
    return ids;
  }

  std::unique_ptr<QWidget> container;
  std::unique_ptr<HostedControl> c;
  std::vector<std::pair<plat::ax::DispId, std::vector<Variant>>> events;
  std::vector<std::vector<Line>> linesAtResize;
  std::vector<std::string> changed;
};

// InitNew sets the style through its setter, hence exactly one BorderStyle notice; the default
// back colour 0x8000000F reads back as a negative 32-bit value.
TEST_F(Border, NewControlIsRaisedAndRecordsTheChange) {
  c->InitNew();
  EXPECT_EQ(c->Get(DISPID_BorderStyle).ToLong(), Raised);
  EXPECT_EQ(Lines()[0].colour, kLight);
  EXPECT_EQ(Lines()[1].colour, kLight);
  EXPECT_EQ(Lines()[2].colour, kGrey);
  EXPECT_EQ(Lines()[3].colour, kGrey);
  EXPECT_EQ(changed, std::vector<std::string>{"BorderStyle"});
  EXPECT_EQ(c->Get(DISPID_BackColor).ToLong(), static_cast<int32_t>(0x8000000Fu));
}

struct StyleCase {
  int32_t style;
  int32_t topLeft, bottomRight;
};

class BorderStyles : public Border, public ::testing::WithParamInterface<StyleCase> {};

// Only style 1 draws raised; 0 and also out-of-range values such as 5 and −1 are kept as given and
// drawn lowered.
TEST_P(BorderStyles, ColoursOfTheLinesAndTheValueKept) {
  const StyleCase& k = GetParam();
  c->InitNew();
  changed.clear();
  ASSERT_EQ(c->Put(DISPID_BorderStyle, k.style), plat::ax::S_OK);
  EXPECT_EQ(c->Get(DISPID_BorderStyle).ToLong(), k.style);
  auto l = Lines();
  EXPECT_EQ(l[0].colour, k.topLeft);
  EXPECT_EQ(l[1].colour, k.topLeft);
  EXPECT_EQ(l[2].colour, k.bottomRight);
  EXPECT_EQ(l[3].colour, k.bottomRight);
  EXPECT_EQ(changed, std::vector<std::string>{"BorderStyle"});

  // What is drawn: the top and left edges in one colour, bottom and right
  // in the other, the back colour inside.
  QWidget* f = Shown(1500, 600);
  QImage img = f->grab().toImage();
  ASSERT_EQ(img.width(), 100);
  ASSERT_EQ(img.height(), 40);
  auto rgb = [&](int x, int y) {
    QRgb p = img.pixel(x, y);
    return static_cast<int32_t>(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16);
  };
  // Probe points are the middles of the top (50, 0), left (0, 20), right (99, 20) and bottom (50,
  // 39) edges, plus the interior, which must equal the translated back colour.
  EXPECT_EQ(rgb(50, 0), k.topLeft);
  EXPECT_EQ(rgb(0, 20), k.topLeft);
  EXPECT_EQ(rgb(99, 20), k.bottomRight);
  EXPECT_EQ(rgb(50, 39), k.bottomRight);
  EXPECT_EQ(static_cast<uint32_t>(rgb(50, 20)), *plat::ax::TranslateColor(static_cast<int32_t>(0x8000000Fu)));
}

INSTANTIATE_TEST_SUITE_P(Styles, BorderStyles,
                         ::testing::Values(StyleCase{1, kLight, kGrey}, StyleCase{0, kGrey, kLight},
                                           StyleCase{5, kGrey, kLight}, StyleCase{-1, kGrey, kLight}),
                         [](const auto& info) {
                           const int32_t s = info.param.style;
                           // Test names cannot contain a minus sign, so −1 is named styleMinus1.
                           return std::string(s < 0 ? "styleMinus" : "style") + std::to_string(s < 0 ? -s : s);
                         });

struct SizeCase {
  int w, h;
  // Lines are in twips: the right line lies one pixel in from the width (1500 − 15 = 1485) and the
  // bottom one pixel in from the height (600 − 15 = 585).
  Line top, left, right, bottom;  // colours not compared
};

class BorderSizes : public Border, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BorderSizes, LinesPlacedBeforeResizeIsRaised) {
  const SizeCase& k = GetParam();
  c->InitNew();
  // Showing at 3000 × 3000 first makes the move to the case's size a real change that raises
  // exactly one Resize.
  Shown(3000, 3000);
  events.clear();
  linesAtResize.clear();
  plat::MoveTw(c->Surface(), 0, 0, k.w, k.h);
  ASSERT_EQ(EventIds(), std::vector<plat::ax::DispId>{DISPID_Resize});
  // Resize carries no arguments.
  ASSERT_EQ(events[0].second.size(), 0u);
  // The host's handler already saw the lines of the new size.
  std::vector<Line> seen = linesAtResize.at(0);
  std::vector<Line> want = {k.top, k.left, k.right, k.bottom};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].x1, want[i].x1);
    EXPECT_EQ(seen[i].y1, want[i].y1);
    EXPECT_EQ(seen[i].x2, want[i].x2);
    EXPECT_EQ(seen[i].y2, want[i].y2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BorderSizes,
    ::testing::Values(SizeCase{1500, 600, {0, 0, 1500, 0}, {0, 0, 0, 600}, {1485, 0, 1485, 600}, {0, 585, 1500, 585}},
                      // One pixel wide: the right line lies on the left one.
                      SizeCase{15, 600, {0, 0, 15, 0}, {0, 0, 0, 600}, {0, 0, 0, 600}, {0, 585, 15, 585}},
                      SizeCase{4500, 15, {0, 0, 4500, 0}, {0, 0, 0, 15}, {4485, 0, 4485, 15}, {0, 0, 4500, 0}}),
    [](const auto& info) { return "w" + std::to_string(info.param.w) + "h" + std::to_string(info.param.h); });

// Sized while hidden, Resize comes only on showing and may come later, hence the wait; 1485 is
// 1500 − 15.
TEST_F(Border, HiddenFrameRaisesResizeWhenShown) {
  c->InitNew();
  QWidget* f = c->Surface();
  plat::MoveTw(f, 0, 0, 1500, 600);
  events.clear();
  linesAtResize.clear();
  container->show();
  f->show();
  ASSERT_TRUE(ts::WaitFor([&] { return !linesAtResize.empty(); }));
  EXPECT_EQ(linesAtResize.back()[ax3DBorder::kRight].x1, 1485);
}

struct BagCase {
  const char* name;
  std::vector<std::pair<std::string, Variant>> stored;
  int32_t style;
  int32_t backColour;
  int32_t topColour;
  // notices is 2 whenever both properties are applied, even for an empty bag, since the defaults
  // go through the setters too; an unreadable BackColor is skipped, leaving 1.
  size_t notices;  // each value applied through its setter
};

class BorderBags : public Border, public ::testing::WithParamInterface<BagCase> {};

TEST_P(BorderBags, Loads) {
  const BagCase& k = GetParam();
  MemoryPropertyBag bag;
  for (auto& [key, v] : k.stored) bag.Set(key, v);
  c->Load(bag);
  EXPECT_EQ(c->Get(DISPID_BorderStyle).ToLong(), k.style);
  EXPECT_EQ(c->Get(DISPID_BackColor).ToLong(), k.backColour);
  EXPECT_EQ(Lines()[ax3DBorder::kTop].colour, k.topColour);
  EXPECT_EQ(changed.size(), k.notices);
}

INSTANTIATE_TEST_SUITE_P(
    Bags, BorderBags,
    ::testing::Values(
        BagCase{"lowered", {{"BorderStyle", Variant(int32_t{0})}}, 0, static_cast<int32_t>(0x8000000Fu), kGrey, 2},
        BagCase{"empty", {}, 1, static_cast<int32_t>(0x8000000Fu), kLight, 2},
        BagCase{"colour", {{"BackColor", Variant(int32_t{0x00FF00})}}, 1, 0x00FF00, kLight, 2},
        BagCase{"unsignedColour", {{"BackColor", Variant(2147483653.0)}}, 1, static_cast<int32_t>(0x80000005u),
                kLight, 2},
        // A value that cannot be read is skipped.
        BagCase{"badColour", {{"BorderStyle", Variant(int32_t{0})}, {"BackColor", Variant("blue")}}, 0,
                static_cast<int32_t>(0x8000000Fu), kGrey, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// After InitNew nothing differs from the defaults, so the bag stays empty; once both values
// change, both are written and a second control restores them from the bag.
TEST_F(Border, SavesOnlyValuesOtherThanTheirDefault) {
  c->InitNew();
  MemoryPropertyBag bag;
  c->Save(bag);
  EXPECT_TRUE(bag.values.empty());
  c->Put(DISPID_BorderStyle, int32_t{Lowered});
  c->Put(DISPID_BackColor, int32_t{0x123456});
  c->Save(bag);
  EXPECT_EQ(bag.values.at("BorderStyle").ToLong(), 0);
  EXPECT_EQ(bag.values.at("BackColor").ToLong(), 0x123456);

  auto other = HostedControl::Create(kClsidAx3DBorder, container.get());
  ASSERT_TRUE(other);
  other->Load(bag);
  EXPECT_EQ(other->Get(DISPID_BorderStyle).ToLong(), 0);
  EXPECT_EQ(other->Get(DISPID_BackColor).ToLong(), 0x123456);
}

TEST_F(Border, MembersByDispatchIdAndName) {
  c->InitNew();
  changed.clear();
  // A double above the 32-bit signed range is taken as unsigned, so 2147483663 is stored with the
  // bits of 0x8000000F.
  EXPECT_EQ(c->Put(DISPID_BackColor, 2147483663.0), plat::ax::S_OK);  // &H8000000F unsigned
  EXPECT_EQ(c->Get(DISPID_BackColor).ToLong(), static_cast<int32_t>(0x8000000Fu));
  EXPECT_EQ(changed, std::vector<std::string>{"BackColor"});
  // A string for the style is refused with a type mismatch and the style stays 1.
  EXPECT_EQ(c->Put(DISPID_BorderStyle, "raised"), plat::ax::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(c->Get(DISPID_BorderStyle).ToLong(), 1);
  // The border has no member with this id, so Get fails and LastError reports it.
  c->Get(0x68030001);
  EXPECT_EQ(c->LastError(), plat::ax::DISP_E_MEMBERNOTFOUND);
  // Name lookup ignores case and also finds event names.
  EXPECT_EQ(c->IdOfName("borderstyle"), DISPID_BorderStyle);
  EXPECT_EQ(c->IdOfName("BackColor"), DISPID_BackColor);
  EXPECT_EQ(c->IdOfName("MouseMove"), DISPID_MouseMove);
  EXPECT_FALSE(c->IdOfName("ForeColor"));
}

TEST_F(Border, HostWidgetsInsideTheFrame) {
  c->InitNew();
  QWidget* f = Shown(3000, 1500);
  auto* grid = new QLabel("grid", f);
  c->onEvent = [&](plat::ax::DispId id, std::vector<Variant>&) {
    // The host keeps its widget 15 twips inside the frame: 1500 × 600 twips gives (1500 − 30) / 15
    // = 98 by (600 − 30) / 15 = 38 pixels at (1, 1).
    if (id == DISPID_Resize) plat::MoveTw(grid, 15, 15, plat::GetWidth(f) - 30, plat::GetHeight(f) - 30);
  };
  grid->show();
  plat::MoveTw(f, 0, 0, 1500, 600);
  EXPECT_EQ(grid->parentWidget(), f);
  EXPECT_EQ(grid->geometry(), QRect(1, 1, 98, 38));
  EXPECT_TRUE(grid->isVisible());
  // Destroying the control removes the frame and any host widget placed inside it.
  c.reset();  // the frame goes with the control, and the host's widget inside it
  EXPECT_EQ(container->findChildren<QLabel*>().size(), 0);
}

// Pixel positions become twips ×15, so (10, 4) gives 150, 60; the button codes are left 1, right 2
// and middle 4, and the shift codes are Shift 1, Ctrl 2 and Alt 4, so Shift with Ctrl gives 3.
TEST_F(Border, MouseEventsPassedOnInTwips) {
  c->InitNew();
  QWidget* f = Shown(1500, 600);
  events.clear();
  auto send = [&](QEvent::Type t, QPointF pos, Qt::MouseButton b, Qt::MouseButtons bs, Qt::KeyboardModifiers m) {
    QMouseEvent e(t, pos, f->mapToGlobal(pos), b, bs, m);
    QApplication::sendEvent(f, &e);
  };
  send(QEvent::MouseButtonPress, {10, 4}, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
  send(QEvent::MouseMove, {12, 5}, Qt::NoButton, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier);
  send(QEvent::MouseButtonRelease, {12, 5}, Qt::RightButton, Qt::NoButton, Qt::AltModifier);
  send(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  send(QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  send(QEvent::MouseButtonDblClick, {1, 1}, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  send(QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  // Released outside the frame: no click.
  send(QEvent::MouseButtonPress, {1, 1}, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
  // Released at x = 200, beyond the 100-pixel-wide frame: MouseUp is raised but Click is not.
  send(QEvent::MouseButtonRelease, {200, 1}, Qt::MiddleButton, Qt::NoButton, Qt::NoModifier);

  // A double-click: MouseDown, MouseUp, Click, DblClick, MouseUp (one Click).
  std::vector<plat::ax::DispId> want = {DISPID_MouseDown, DISPID_MouseMove, DISPID_MouseUp, DISPID_Click,
                                        DISPID_MouseDown, DISPID_MouseUp,   DISPID_Click,   DISPID_DblClick,
                                        DISPID_MouseUp,   DISPID_MouseDown, DISPID_MouseUp};
  ASSERT_EQ(EventIds(), want);
  struct Args {
    int16_t button, shift;
    double x, y;
  };
  auto args = [&](size_t i) {
    auto& a = events[i].second;
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].type(), Variant::Type::Integer);
    EXPECT_EQ(a[2].type(), Variant::Type::Double);
    return Args{a[0].ToInteger(), a[1].ToInteger(), a[2].ToDouble(), a[3].ToDouble()};
  };
  auto a = args(0);
  EXPECT_EQ(a.button, 2);
  EXPECT_EQ(a.shift, 1);
  EXPECT_EQ(a.x, 150);
  EXPECT_EQ(a.y, 60);
  a = args(1);
  EXPECT_EQ(a.button, 2);
  EXPECT_EQ(a.shift, 3);
  EXPECT_EQ(a.x, 180);
  EXPECT_EQ(a.y, 75);
  a = args(2);
  EXPECT_EQ(a.button, 2);
  EXPECT_EQ(a.shift, 4);
  // Event 9 is the middle-button MouseDown.
  EXPECT_EQ(args(9).button, 4);
  // Click carries no arguments.
  EXPECT_EQ(events[3].second.size(), 0u);
}

// Clicks after a double-click count again, one Click each.
TEST_F(Border, ClickAfterADoubleClick) {
  c->InitNew();
  QWidget* f = Shown(1500, 600);
  auto send = [&](QEvent::Type t) {
    bool down = t != QEvent::MouseButtonRelease;
    QMouseEvent e(t, QPointF(5, 5), f->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                  down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(f, &e);
  };
  events.clear();
  for (auto t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                 QEvent::MouseButtonRelease, QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    send(t);
  std::vector<plat::ax::DispId> want = {DISPID_MouseDown, DISPID_MouseUp,   DISPID_Click, DISPID_DblClick,
                                        DISPID_MouseUp,   DISPID_MouseDown, DISPID_MouseUp, DISPID_Click};
  EXPECT_EQ(EventIds(), want);
}

}  // namespace

CONTROLS_TEST_MAIN("border")
