// The build's register tool writes every class of kxControls; each control
// is then made by its class id and each page by its own.
#include <gtest/gtest.h>

#include "axhost.h"
#include "controlsfixture.h"
#include "kxControls_ids.h"

using namespace kxcontrols;

namespace {

// One registered class: its class id and ProgID, whether it is a property page, and for controls a
// member name with the dispatch id GetIdOfName must give for it. Pages carry an empty name and 0.
struct ClassCase {
  const char* clsid;
  const char* progId;
  bool page;
  const char* member;  // a member reached by name
  int32_t dispId;
};

class Classes : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classes, RegisteredAndCreatedByClassId) {
  const ClassCase& k = GetParam();
  auto entry = plat::ax::LookupClass(k.clsid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->progId, k.progId);
  EXPECT_EQ(entry->typeLibName, "kxControls");
  EXPECT_EQ(entry->typeLibId, kLibIdKxControls);
  EXPECT_EQ(entry->typeLibVersion, "1.0");
  // A ProgID does not start with '{', so this lookup matches it against each section's ProgID key
  // and must lead back to the same class id.
  EXPECT_EQ(plat::ax::LookupClass(k.progId)->clsid, k.clsid);
  std::string err;
  // Pages and controls come from the same class object but do not stand in for each other: a page
  // id makes no control, and a control id makes no page.
  if (k.page) {
    EXPECT_TRUE(plat::ax::CreatePropertyPage(k.clsid, &err)) << err;
    EXPECT_FALSE(plat::ax::CreateControl(k.clsid, &err));
    return;
  }
  plat::ax::ControlPtr c = plat::ax::CreateControl(k.clsid, &err);
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(c->GetIdOfName(k.member), k.dispId);
  EXPECT_FALSE(plat::ax::CreatePropertyPage(k.clsid, &err));
}

INSTANTIATE_TEST_SUITE_P(
    All, Classes,
    ::testing::Values(ClassCase{kClsidAx3DBorder, "kxControls.ax3DBorder", false, "BorderStyle", DISPID_BorderStyle},
                      ClassCase{kClsidLED, "kxControls.LED", false, "Value", DISPID_Value},
                      ClassCase{kClsidLEDProperties, "kxControls.LEDProperties", true, "", 0},
                      ClassCase{kClsidKxStatus, "kxControls.kxStatus", false, "Caption", DISPID_Caption},
                      ClassCase{kClsidHWndGrab, "kxControls.HWndGrab", false, "MaxHeight", DISPID_MaxHeight}),
    [](const auto& info) {
      // Test names are the ProgID after its first dot, so "kxControls.LED" becomes "LED".
      const std::string progId = info.param.progId;
      return progId.substr(progId.find('.') + 1);
    });

TEST(Registry, UnregisterRemovesEveryClass) {
  ts::ScratchDir dir("kxreg");
  std::string reg = dir / "controls.reg";
  ASSERT_EQ(ctltest::RegisterWithTool(reg), "");
  ASSERT_EQ(ctltest::RegisterWithTool(reg), "");  // twice: one entry each
  std::string text = ts::ReadFile(reg);
  // find and rfind agree only when the id occurs at most once, so the second registration replaced
  // the section rather than adding one.
  EXPECT_EQ(text.find(kClsidLED), text.rfind(kClsidLED));
  // The true argument unregisters, after which none of the five class ids may remain in the file.
  ASSERT_EQ(ctltest::RegisterWithTool(reg, true), "");
  text = ts::ReadFile(reg);
  for (const char* id : {kClsidAx3DBorder, kClsidLED, kClsidLEDProperties, kClsidKxStatus, kClsidHWndGrab})
    EXPECT_EQ(text.find(id), std::string::npos) << id;
}

TEST(Registry, StandardColourPageNeedsNoRegistration) {
  // Made by CreatePropertyPage itself, with no registry entry, while an unregistered id fails with
  // a description.
  EXPECT_TRUE(plat::ax::CreatePropertyPage(plat::ax::kClsidStandardColorPage));
  std::string err;
  EXPECT_FALSE(plat::ax::CreatePropertyPage("{00000000-0000-0000-0000-000000000001}", &err));
  EXPECT_FALSE(err.empty());
}

}  // namespace

CONTROLS_TEST_MAIN("registry")
