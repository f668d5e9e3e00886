// The LED digit hosted by class id: layout, segment masks, the errors at run
// time and in a designer, the property bag, and its property pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "LED.h"
#include "axhost.h"
#include "controlsfixture.h"
#include "forms.h"
#include "kxControls_ids.h"
#include "msgbox.h"

using namespace kxcontrols;
using plat::ax::HostedControl;
using plat::ax::MemoryPropertyBag;
using plat::ax::Variant;

namespace {

// These are the default on and off colours. at() below packs a pixel with red in the low byte, so
// 255 reads as pure red.
constexpr int32_t kOn = 255, kOff = 0;
// The codes Put returns for a digit out of range and for a mask out of range.
constexpr plat::ax::HResult kOverFlow = static_cast<plat::ax::HResult>(0x80040064u);
constexpr plat::ax::HResult kInvalidMask = static_cast<plat::ax::HResult>(0x800400C8u);
// The texts behind those codes, seen through LastErrorDescription, GetErrorInfo and the designer's
// message box.
const char* const kOverFlowText = "Invalid Value:  Valid values are 0 to 9.";
const char* const kInvalidMaskText = "Invalid Value (Mask):  Valid values are 0 to 127.";

// A bag that records the order of reads and writes.
class LoggingBag : public MemoryPropertyBag {
 public:
  std::vector<std::string> reads, writes;
  std::optional<Variant> Read(const std::string& name) override {
    reads.push_back(name);
    return MemoryPropertyBag::Read(name);
  }
  bool Write(const std::string& name, const Variant& value) override {
    writes.push_back(name);
    return MemoryPropertyBag::Write(name, value);
  }
};

// Hosts one LED on a fresh 400 by 400 container. It records, in order, the names passed to
// onPropertyChanged.
class Led : public ::testing::Test {
 protected:
  void SetUp() override { Make(true); }
  void TearDown() override {
    c.reset();
    container.reset();
  }
  void Make(bool userMode) {
    // The old control is destroyed before the container it was hosted on is replaced.
    c.reset();
    container = std::make_unique<QWidget>();
    container->resize(400, 400);
    std::string err;
    c = HostedControl::Create(kClsidLED, container.get(), userMode, &err);
    ASSERT_TRUE(c) << err;
    c->onPropertyChanged = [this](const std::string& n) { changed.push_back(n); };
    c->InitNew();
  }
  LED& Ctl() { return *static_cast<LED*>(c->control()); }
  // The lit segments as a mask.
  int32_t Lit() {
    int32_t m = 0;
    for (int i = 0; i < 7; ++i) {
      int32_t col = Ctl().segment(i).colour;
      EXPECT_TRUE(col == Ctl().LEDColorOn() || col == Ctl().LEDColorOff());
      if (col == Ctl().LEDColorOn()) m |= 1 << i;
    }
    return m;
  }

  // Message boxes are recorded in ui.messages instead of shown, and colour choices are taken from
  // ui.colours.
  plat::ScopedRecordingUi ui;
  std::unique_ptr<QWidget> container;
  std::unique_ptr<HostedControl> c;
  std::vector<std::string> changed;
};

// Value is an Integer variant holding 0, and 125 is the mask of the digit 0. InitNew raises no
// change notice.
TEST_F(Led, NewControl) {
  EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), 0);
  EXPECT_EQ(c->Get(DISPID_Value).type(), Variant::Type::Integer);
  EXPECT_FALSE(c->Get(DISPID_ValueIsMask).ToBool());
  EXPECT_FALSE(c->Get(DISPID_ShowDecimal).ToBool());
  EXPECT_FALSE(c->Get(DISPID_ShowBorder).ToBool());
  EXPECT_EQ(c->Get(DISPID_LEDColorOn).ToLong(), 255);
  EXPECT_EQ(c->Get(DISPID_LEDColorOff).ToLong(), 0);
  EXPECT_EQ(Lit(), 125);  // the digit 0
  EXPECT_EQ(Ctl().point().colour, kOff);
  EXPECT_TRUE(changed.empty());
}

// w and h are the size given to Layout. e, g and d are the expected measures, and width is the pen
// width every segment shares. top, upperRight and lowerLeft are segments 0, 4 and 5; point is the
// decimal point's rectangle.
struct LayoutCase {
  int32_t w, h;
  int16_t e, g, d;
  int width;
  LED::Segment top, upperRight, lowerLeft;
  LED::Point point;
};

class LedLayouts : public Led, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LedLayouts, SegmentsAndPoint) {
  const LayoutCase& k = GetParam();
  Ctl().Layout(k.w, k.h);
  EXPECT_EQ(Ctl().e(), k.e);
  EXPECT_EQ(Ctl().g(), k.g);
  EXPECT_EQ(Ctl().d(), k.d);
  auto same = [](const LED::Segment& a, const LED::Segment& b) {
    EXPECT_DOUBLE_EQ(a.x1, b.x1);
    EXPECT_DOUBLE_EQ(a.y1, b.y1);
    EXPECT_DOUBLE_EQ(a.x2, b.x2);
    EXPECT_DOUBLE_EQ(a.y2, b.y2);
  };
  same(Ctl().segment(0), k.top);
  same(Ctl().segment(4), k.upperRight);
  same(Ctl().segment(5), k.lowerLeft);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Ctl().segment(i).width, k.width);
  EXPECT_DOUBLE_EQ(Ctl().point().left, k.point.left);
  EXPECT_DOUBLE_EQ(Ctl().point().top, k.point.top);
  EXPECT_DOUBLE_EQ(Ctl().point().width, k.point.width);
  EXPECT_DOUBLE_EQ(Ctl().point().height, k.point.height);
}

// The expected e, g and d are 7.5, 10 and 15 percent of the smaller side: 1000 gives 75, 100 and
// 150, and 600 gives 45, 60 and 90. The point sits at W − d − e, H − d − e with side d: 1000 − 150
// − 75 = 775.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LedLayouts,
    ::testing::Values(
        // 0.05 × 150 = 7.5 rounds to 8.
        LayoutCase{1000, 1000, 75, 100, 150, 8, {175, 75, 525, 75}, {625, 175, 625, 400}, {75, 600, 75, 825},
                   {775, 775, 150, 150}},
        // 112.5 rounds to 112 (half to even); H / 2 is not rounded.
        LayoutCase{1500, 3001, 112, 150, 225, 11, {262, 112, 789, 112}, {939, 262, 939, 1350.5},
                   {112, 1650.5, 112, 2739}, {1163, 2664, 225, 225}},
        // The smaller side rules: a wide digit.
        LayoutCase{3000, 600, 45, 60, 90, 4, {105, 45, 2715, 45}, {2775, 105, 2775, 240}, {45, 360, 45, 495},
                   {2865, 465, 90, 90}}),
    [](const auto& info) { return "w" + std::to_string(info.param.w) + "h" + std::to_string(info.param.h); });

TEST_F(Led, SurfaceLaysOutItsInnerAreaAndDraws) {
  QWidget* s = c->Surface();
  container->show();
  s->show();
  // The size is in twips. A width of 1500 gives d = 0.15 × 1500 = 225.
  plat::MoveTw(s, 0, 0, 1500, 3000);
  EXPECT_EQ(Ctl().d(), 225);
  c->Put(DISPID_ShowBorder, true);  // one pixel of border all round
  EXPECT_EQ(Ctl().d(), 220);        // 0.15 × 1470 = 220.5, half to even
  // Adding 30 twips, one 15-twip pixel on each side, brings the inner area back to 1500 by 3000.
  plat::MoveTw(s, 0, 0, 1530, 3030);
  EXPECT_EQ(Ctl().d(), 225);
  EXPECT_DOUBLE_EQ(Ctl().segment(0).x1, 262);
  c->Put(DISPID_Value, int16_t{1});
  QImage img = s->grab().toImage();
  // Converts twips to pixels at 15 per pixel, plus 1 for the border, and returns the colour with
  // red in the low byte.
  auto at = [&](double x, double y) {  // twips inside the border
    QRgb p = img.pixel(1 + static_cast<int>(x / 15), 1 + static_cast<int>(y / 15));
    return static_cast<int32_t>(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16);
  };
  EXPECT_EQ(at(939, 800), kOn);    // upper right, lit for 1
  EXPECT_EQ(at(112, 800), kOff);   // upper left, off
  EXPECT_EQ(at(500, 112), kOff);   // top, off
  c->Put(DISPID_ShowDecimal, true);
  img = s->grab().toImage();
  // This point lies 112 twips inside the decimal point's square, which is lit in the on colour.
  EXPECT_EQ(at(1163 + 112, 2663 + 112), kOn);
}

// Bit i of a mask lights segment(i). 8 lights all seven segments (127), and 0 lights all but bit 1
// (125). Digits outside 0 to 9 map to an empty mask.
TEST_F(Led, DigitMasks) {
  const int32_t masks[] = {125, 80, 55, 87, 90, 79, 111, 81, 127, 95};
  for (int16_t d = 0; d <= 9; ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(LED::DigitToSegmentMask(d), masks[d]);
    ASSERT_EQ(c->Put(DISPID_Value, d), plat::ax::S_OK);
    EXPECT_EQ(Lit(), masks[d]);
  }
  EXPECT_EQ(LED::DigitToSegmentMask(10), 0);
  EXPECT_EQ(LED::DigitToSegmentMask(-1), 0);
  c->Put(DISPID_Value, int16_t{8});
  EXPECT_EQ(Lit(), 127);
  c->Put(DISPID_Value, int16_t{1});
  EXPECT_EQ(Lit(), (1 << 4) | (1 << 6));
}

struct ValueCase {
  bool mask;
  int16_t value;
  plat::ax::HResult hr;
  int32_t lit;  // when accepted
};

class LedValues : public Led, public ::testing::WithParamInterface<ValueCase> {};

// At run time a rejected value returns the error code, keeps 7 and its lit segments, raises no
// notice and shows no message box.
TEST_P(LedValues, RunTimeErrorKeepsTheOldValue) {
  const ValueCase& k = GetParam();
  c->Put(DISPID_ValueIsMask, k.mask);
  c->Put(DISPID_Value, int16_t{7});
  changed.clear();
  int32_t before = Lit();
  EXPECT_EQ(c->Put(DISPID_Value, k.value), k.hr);
  if (k.hr == plat::ax::S_OK) {
    EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), k.value);
    EXPECT_EQ(Lit(), k.lit);
    EXPECT_EQ(changed, std::vector<std::string>{"Value"});
  } else {
    EXPECT_EQ(c->LastErrorDescription(), k.hr == kOverFlow ? kOverFlowText : kInvalidMaskText);
    EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), 7);
    EXPECT_EQ(Lit(), before);
    EXPECT_TRUE(changed.empty());
  }
  EXPECT_TRUE(ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, LedValues,
                         ::testing::Values(ValueCase{false, 9, plat::ax::S_OK, 95},
                                           ValueCase{false, 10, kOverFlow, 0}, ValueCase{false, -1, kOverFlow, 0},
                                           ValueCase{true, 0, plat::ax::S_OK, 0},
                                           ValueCase{true, 127, plat::ax::S_OK, 127},
                                           ValueCase{true, 64, plat::ax::S_OK, 64},
                                           ValueCase{true, 128, kInvalidMask, 0},
                                           ValueCase{true, -5, kInvalidMask, 0}),
                         [](const auto& info) {
                           const int v = info.param.value;
                           // Produces names such as valueMinus1 and mask128.
                           return std::string(info.param.mask ? "mask" : "value") + (v < 0 ? "Minus" : "") +
                                  std::to_string(v < 0 ? -v : v);
                         });

// In a designer, a rejected value is shown in a message box and replaced by 0. Put still returns
// S_OK, and Value raises its change notice.
TEST_F(Led, DesignerShowsTheMessageAndTakesZero) {
  Make(false);
  c->Put(DISPID_Value, int16_t{5});
  changed.clear();
  EXPECT_EQ(c->Put(DISPID_Value, int16_t{12}), plat::ax::S_OK);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, kOverFlowText);
  EXPECT_EQ(ui.messages[0].title, "LED Error");
  EXPECT_EQ(ui.messages[0].style, plat::vbExclamation);
  EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), 0);
  EXPECT_EQ(Lit(), 125);
  EXPECT_EQ(changed, std::vector<std::string>{"Value"});
  c->Put(DISPID_ValueIsMask, true);
  c->Put(DISPID_Value, int16_t{200});
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text, kInvalidMaskText);
  // The rejected mask is replaced by 0, and a mask of 0 lights nothing.
  EXPECT_EQ(Lit(), 0);
}

TEST_F(Led, ErrorTexts) {
  EXPECT_EQ(LED::ErrorText(LEDOverFlow), kOverFlowText);
  EXPECT_EQ(LED::ErrorText(LEDInvalidMask), kInvalidMaskText);
  EXPECT_EQ(LED::ErrorText(300), "Unknown Error!");
}

// Switching ValueIsMask reinterprets the stored value without checking it. As a digit, 100 maps to
// mask 0, so no segment lights and no error occurs.
TEST_F(Led, ValueIsMaskSwitchesTheMeaningWithoutChecking) {
  c->Put(DISPID_ValueIsMask, true);
  c->Put(DISPID_Value, int16_t{100});
  EXPECT_EQ(Lit(), 100);
  changed.clear();
  c->Put(DISPID_ValueIsMask, false);
  EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), 100);
  EXPECT_EQ(Lit(), 0);
  EXPECT_EQ(changed, std::vector<std::string>{"ValueIsMask"});
  c->Put(DISPID_ValueIsMask, false);  // unchanged: nothing
  EXPECT_EQ(changed.size(), 1u);
}

TEST_F(Led, ColoursRecolourAtOnce) {
  c->Put(DISPID_Value, int16_t{1});
  c->Put(DISPID_ShowDecimal, true);
  c->Put(DISPID_LEDColorOn, int32_t{0x00FF00});
  EXPECT_EQ(Ctl().segment(4).colour, 0x00FF00);
  EXPECT_EQ(Ctl().segment(0).colour, kOff);
  // The point, shown at this moment, takes the on colour. Once hidden, it takes the off colour.
  EXPECT_EQ(Ctl().point().colour, 0x00FF00);
  c->Put(DISPID_LEDColorOff, int32_t{0x202020});
  EXPECT_EQ(Ctl().segment(0).colour, 0x202020);
  c->Put(DISPID_ShowDecimal, false);
  EXPECT_EQ(Ctl().point().colour, 0x202020);
  EXPECT_EQ(changed, (std::vector<std::string>{"Value", "ShowDecimal", "LEDColorOn", "LEDColorOff", "ShowDecimal"}));
  c->Put(DISPID_BackStyle, int32_t{Opaque});
  EXPECT_EQ(c->Get(DISPID_BackStyle).ToLong(), Opaque);
  // Opaque makes the surface fill its own background.
  EXPECT_TRUE(c->Surface()->autoFillBackground());
}

// Load reads ValueIsMask before Value, so 64 is accepted as a mask. Properties missing from the
// bag are still read, in a fixed order.
TEST_F(Led, LoadsAMaskAboveNineAndInOrder) {
  LoggingBag bag;
  bag.Set("ValueIsMask", true);
  bag.Set("Value", int16_t{64});
  bag.Set("BackStyle", int32_t{1});
  c->Load(bag);
  EXPECT_EQ(Lit(), 64);  // only the lower right segment
  EXPECT_EQ(bag.reads, (std::vector<std::string>{"ValueIsMask", "Value", "ShowDecimal", "LEDColorOn",
                                                 "LEDColorOff", "ShowBorder", "BackStyle"}));
  EXPECT_EQ(c->Get(DISPID_BackStyle).ToLong(), 1);
  // Through the setters, except BackStyle.
  EXPECT_EQ(changed, (std::vector<std::string>{"ValueIsMask", "Value", "ShowDecimal", "LEDColorOn", "LEDColorOff",
                                               "ShowBorder"}));
}

// Value 12 fails, so loading stops there. ShowDecimal and LEDColorOn, read later, keep their
// defaults, and the error text is left for GetErrorInfo.
TEST_F(Led, LoadingEndsAtTheFirstError) {
  MemoryPropertyBag bag;
  bag.Set("Value", int16_t{12});
  bag.Set("ShowDecimal", true);
  bag.Set("LEDColorOn", int32_t{0xFF0000});
  c->Load(bag);
  EXPECT_EQ(plat::ax::GetErrorInfo(), kOverFlowText);
  EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), 0);
  EXPECT_FALSE(c->Get(DISPID_ShowDecimal).ToBool());
  EXPECT_EQ(c->Get(DISPID_LEDColorOn).ToLong(), 255);
}

// Save writes only the values that differ from their defaults, and writes ValueIsMask last. Load
// reads ValueIsMask first, which lets the other control take 99 as a mask.
TEST_F(Led, SavesInOrderAgainstDefaults) {
  LoggingBag bag;
  c->Save(bag);
  EXPECT_TRUE(bag.writes.empty());
  c->Put(DISPID_ValueIsMask, true);
  c->Put(DISPID_Value, int16_t{99});
  c->Put(DISPID_ShowDecimal, true);
  c->Put(DISPID_LEDColorOn, int32_t{1});
  c->Put(DISPID_LEDColorOff, int32_t{2});
  c->Put(DISPID_ShowBorder, true);
  c->Put(DISPID_BackStyle, int32_t{1});
  c->Save(bag);
  EXPECT_EQ(bag.writes, (std::vector<std::string>{"Value", "ShowDecimal", "LEDColorOn", "LEDColorOff", "ShowBorder",
                                                  "BackStyle", "ValueIsMask"}));
  auto other = HostedControl::Create(kClsidLED, container.get());
  ASSERT_TRUE(other);
  other->Load(bag);
  EXPECT_EQ(other->Get(DISPID_Value).ToInteger(), 99);
  EXPECT_TRUE(other->Get(DISPID_ShowBorder).ToBool());
  EXPECT_EQ(other->Get(DISPID_LEDColorOff).ToLong(), 2);
}

// Names are matched without regard to case. 70000 does not fit the 16-bit Value, so Put reports an
// overflow. The pages are the LED's own page followed by the standard colour page.
TEST_F(Led, MembersByName) {
  EXPECT_EQ(c->IdOfName("value"), DISPID_Value);
  EXPECT_EQ(c->IdOfName("LEDColorOff"), DISPID_LEDColorOff);
  EXPECT_EQ(c->IdOfName("BackStyle"), DISPID_BackStyle);
  EXPECT_EQ(c->Put(DISPID_Value, "x"), plat::ax::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(c->Put(DISPID_Value, int32_t{70000}), plat::ax::DISP_E_OVERFLOW);
  EXPECT_EQ(c->control()->PropertyPages(),
            (std::vector<std::string>{kClsidLEDProperties, plat::ax::kClsidStandardColorPage}));
}

// ---- property pages ----

class LedPage : public Led {
 protected:
  // Opens the first property page on a fresh dialog for a new control. It records each Changed
  // mark the page raises.
  void Open(bool userMode) {
    Make(userMode);
    std::string err;
    page = plat::ax::CreatePropertyPage(c->control()->PropertyPages().at(0), &err);
    ASSERT_TRUE(page) << err;
    page->onChanged = [this](bool ch) { marks.push_back(ch); };
    dialog = std::make_unique<QWidget>();
    surface = page->Surface(dialog.get());
    page->SetSelectedControls({c->control()});
  }
  template <typename T>
  T* Find(const char* name) {
    T* w = surface->findChild<T*>(name);
    EXPECT_TRUE(w) << name;
    return w;
  }

  std::unique_ptr<plat::ax::PropertyPage> page;
  std::unique_ptr<QWidget> dialog;
  QWidget* surface = nullptr;
  std::vector<bool> marks;
};

TEST_F(LedPage, FillsFromTheControl) {
  Open(true);
  c->Put(DISPID_ShowDecimal, true);
  c->Put(DISPID_Value, int16_t{7});
  page->SetSelectedControls({c->control()});
  EXPECT_TRUE(Find<QCheckBox>("chkShowDecimal")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("chkShowBorder")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("chkValueIsMask")->isChecked());
  EXPECT_EQ(Find<QCheckBox>("chkValueIsMask")->text(), "ValueIsMask");
  EXPECT_EQ(Find<QLineEdit>("txtValue")->text(), "7");
  EXPECT_FALSE(page->Changed());
  EXPECT_EQ(page->Caption(), "LEDProperties");
}

// Apply writes every field, ShowDecimal included even though it was not edited. ValueIsMask is
// written before Value, so 64 is accepted as a mask. Each edit marks the page changed, and Apply
// clears the mark.
TEST_F(LedPage, EditsMarkChangedAndApplyWritesInOrder) {
  Open(true);
  Find<QCheckBox>("chkValueIsMask")->click();
  EXPECT_TRUE(page->Changed());
  Find<QCheckBox>("chkShowBorder")->click();
  QLineEdit* txt = Find<QLineEdit>("txtValue");
  txt->selectAll();
  txt->insert("64");  // as typed
  changed.clear();
  ASSERT_EQ(page->Apply(), plat::ax::S_OK);
  EXPECT_EQ(changed, (std::vector<std::string>{"ShowBorder", "ShowDecimal", "ValueIsMask", "Value"}));
  EXPECT_TRUE(c->Get(DISPID_ShowBorder).ToBool());
  EXPECT_TRUE(c->Get(DISPID_ValueIsMask).ToBool());
  EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), 64);
  EXPECT_FALSE(page->Changed());
  EXPECT_EQ(marks, (std::vector<bool>{true, true, true, false}));
}

// value is the control's Value after Apply, and messages is the number of message boxes shown.
struct ApplyCase {
  const char* name;
  bool userMode;
  const char* text;
  plat::ax::HResult hr;
  int16_t value;  // afterwards
  size_t messages;
};

class LedPageApply : public LedPage, public ::testing::WithParamInterface<ApplyCase> {};

// ShowDecimal is written before the value, so it stays even when the value fails. A failed Apply
// leaves the page marked changed. Surrounding spaces in the text are accepted.
TEST_P(LedPageApply, ValueFromTheTextBox) {
  const ApplyCase& k = GetParam();
  Open(k.userMode);
  c->Put(DISPID_Value, int16_t{3});
  page->SetSelectedControls({c->control()});
  Find<QCheckBox>("chkShowDecimal")->click();
  Find<QLineEdit>("txtValue")->setText(k.text);
  EXPECT_EQ(page->Apply(), k.hr);
  EXPECT_EQ(plat::ax::GetErrorInfo(), k.hr == kOverFlow ? kOverFlowText : "");
  EXPECT_EQ(c->Get(DISPID_Value).ToInteger(), k.value);
  EXPECT_TRUE(c->Get(DISPID_ShowDecimal).ToBool());  // written before the value
  EXPECT_EQ(ui.messages.size(), k.messages);
  EXPECT_EQ(page->Changed(), plat::ax::Failed(k.hr));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LedPageApply,
    ::testing::Values(ApplyCase{"overflow", true, "12", kOverFlow, 3, 0},
                      ApplyCase{"notANumber", true, "twelve", plat::ax::DISP_E_TYPEMISMATCH, 3, 0},
                      ApplyCase{"digit", true, " 8 ", plat::ax::S_OK, 8, 0},
                      ApplyCase{"designerOverflow", false, "12", plat::ax::S_OK, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Row 1 of the list is LEDColorOff. cmdEdit takes its colour from ui.colours, and the control
// keeps its old colour until Apply.
TEST_F(LedPage, StandardColourPage) {
  Open(true);
  std::string err;
  auto colours = plat::ax::CreatePropertyPage(c->control()->PropertyPages().at(1), &err);
  ASSERT_TRUE(colours) << err;
  QWidget* s = colours->Surface(dialog.get());
  colours->SetSelectedControls({c->control()});
  auto* list = s->findChild<QListWidget*>("lstProperties");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "LEDColorOn");
  list->setCurrentRow(1);
  ui.colours.push_back(0x00FFFF);
  s->findChild<QPushButton*>("cmdEdit")->click();
  EXPECT_TRUE(colours->Changed());
  EXPECT_EQ(c->Get(DISPID_LEDColorOff).ToLong(), 0);  // not before Apply
  ASSERT_EQ(colours->Apply(), plat::ax::S_OK);
  EXPECT_EQ(c->Get(DISPID_LEDColorOff).ToLong(), 0x00FFFF);
  EXPECT_FALSE(colours->Changed());
}

}  // namespace

// Registers the controls in a scratch registry under the tag led, then runs the tests.
CONTROLS_TEST_MAIN("led")
