// Back colours of controls: the colour each kind fills itself with, and
// the stored colour read back as it was set.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <functional>
#include <memory>
#include <vector>

#include "colorref.h"
#include "guiapp.h"

namespace {

// A kind of control, how to make one, and the palette roles that show its back colour.
struct KindCase {
  const char* name;
  std::function<QWidget*()> make;
  std::vector<QPalette::ColorRole> fills;  // the roles that show the colour
};

class BackColour : public ::testing::TestWithParam<KindCase> {};

TEST_P(BackColour, FillsWhatTheControlShows) {
  ts::GuiApp();
  const KindCase& k = GetParam();
  std::unique_ptr<QWidget> w(k.make());
  // A plain colour value and two system colour constants.
  for (int32_t ref : {0x0000FF, plat::vbButtonFace, plat::vbWindowBackground}) {
    SCOPED_TRACE(ref);
    // The stored value must read back as set, even a system constant. The shown roles must get
    // ColourOf it in all three groups, so the colour stays the same when the window is inactive or
    // the control is disabled.
    plat::SetBackColor(w.get(), ref);
    EXPECT_EQ(plat::BackColor(w.get()), ref);
    for (auto role : k.fills) {
      for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(w->palette().color(group, role), plat::ColourOf(ref)) << role << " " << group;
    }
  }
}

// A combo box shows the colour in both its edit area and its button.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BackColour,
    ::testing::Values(KindCase{"label", [] { return new QLabel; }, {QPalette::Window}},
                      KindCase{"textBox", [] { return new QLineEdit; }, {QPalette::Base}},
                      KindCase{"comboBox", [] { return new QComboBox; }, {QPalette::Base, QPalette::Button}},
                      KindCase{"list", [] { return new QListWidget; }, {QPalette::Base}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
