// Every control of the library outlives the container that held its
// surface: the host deletes the container (and with it the surface), and
// the control's members, a new surface and its release still work.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include "axhost.h"
#include "controlsfixture.h"
#include "kxControls_ids.h"

using namespace kxcontrols;
using plat::ax::HostedControl;
using plat::ax::Variant;

namespace {

struct ControlCase {
  const char* name;
  const char* clsid;
  plat::ax::DispId member;
  Variant before, after;  // put before and after the container goes
  bool kept;              // the value set before is still read afterwards
};

class SurfaceGone : public ::testing::TestWithParam<ControlCase> {};

TEST_P(SurfaceGone, ControlGoesOn) {
  const ControlCase& k = GetParam();
  auto container = std::make_unique<QWidget>();
  container->resize(300, 200);
  std::string err;
  auto c = HostedControl::Create(k.clsid, container.get(), true, &err);
  ASSERT_TRUE(c) << err;
  c->InitNew();
  QPointer<QWidget> first = c->Surface();
  ASSERT_TRUE(first);
  container->show();
  first->show();
  ASSERT_EQ(c->Put(k.member, k.before), plat::ax::S_OK);

  container.reset();
  ASSERT_FALSE(first) << "the surface goes with its container";

  Variant read = c->Get(k.member);
  EXPECT_EQ(c->LastError(), plat::ax::S_OK);
  if (k.kept) {
    EXPECT_EQ(read.AsString(), k.before.AsString());
  }
  EXPECT_EQ(c->Put(k.member, k.after), plat::ax::S_OK);
  EXPECT_EQ(c->Get(k.member).AsString(), k.after.AsString());

  // A new surface, with no container to sit in.
  QPointer<QWidget> second = c->Surface();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->parentWidget(), nullptr);
  second->show();
  QApplication::processEvents();
  EXPECT_EQ(c->Get(k.member).AsString(), k.after.AsString());

  c.reset();
  EXPECT_FALSE(second) << "the control's own surface goes with it";
}

INSTANTIATE_TEST_SUITE_P(
    Controls, SurfaceGone,
    ::testing::Values(ControlCase{"kxStatus", kClsidKxStatus, DISPID_Caption, Variant(std::string("Busy")),
                                  Variant(std::string("Still busy")), false},
                      ControlCase{"ax3DBorder", kClsidAx3DBorder, DISPID_BorderStyle, Variant(int32_t{0}),
                                  Variant(int32_t{1}), true},
                      ControlCase{"LED", kClsidLED, DISPID_ShowBorder, Variant(true), Variant(false), true},
                      ControlCase{"HWndGrab", kClsidHWndGrab, DISPID_MinWidth, Variant(int32_t{2000}),
                                  Variant(int32_t{3000}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The busy panel's title read from the surface it has now.
TEST(SurfaceGoneStatus, CaptionOfTheNewSurface) {
  auto container = std::make_unique<QWidget>();
  auto c = HostedControl::Create(kClsidKxStatus, container.get());
  ASSERT_TRUE(c);
  c->InitNew();
  c->Surface();
  container.reset();
  EXPECT_EQ(c->Get(DISPID_Caption).AsString(), "Title");
  ASSERT_EQ(c->Put(DISPID_Caption, Variant(std::string("Filing"))), plat::ax::S_OK);
  auto* title = c->Surface()->findChild<QLabel*>("lblTitle");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "Filing");
}

}  // namespace

CONTROLS_TEST_MAIN("surface")
