// The captions of the library's pages and surfaces show whole on a real X
// display: the digit's property page, the standard colour page, the busy
// panel and the window grabber.
#include <gtest/gtest.h>

#include <QWidget>

#include <cstring>

#include "axhost.h"
#include "captionfit.h"
#include "controlsfixture.h"
#include "kxControls_ids.h"

using namespace kxcontrols;

namespace {

TEST(CaptionsOnX, PropertyPagesShowWhole) {
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  QWidget host;
  auto led = plat::ax::HostedControl::Create(kClsidLED, &host);
  ASSERT_TRUE(led);
  led->InitNew();
  for (const std::string& clsid : led->control()->PropertyPages()) {
    SCOPED_TRACE(clsid);
    std::string err;
    auto page = plat::ax::CreatePropertyPage(clsid, &err);
    ASSERT_TRUE(page) << err;
    QWidget dialog;
    QWidget* surface = page->Surface(&dialog);
    page->SetSelectedControls({led->control()});
    surface->adjustSize();
    ts::ExpectCaptionsWhole(surface);
  }
}

TEST(CaptionsOnX, SurfacesShowWhole) {
  if (!ts::XDisplay()) GTEST_SKIP() << "Xvfb or xdotool missing";
  QWidget host;
  for (const char* clsid : {kClsidKxStatus, kClsidHWndGrab}) {
    SCOPED_TRACE(clsid);
    auto c = plat::ax::HostedControl::Create(clsid, &host);
    ASSERT_TRUE(c);
    c->InitNew();
    QWidget* s = c->Surface();
    s->resize(s->sizeHint().expandedTo(QSize(200, 60)));
    ts::ExpectCaptionsWhole(&host);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strstr(argv[i], "gtest_list_tests")) listing = true;
  if (!listing) ts::XDisplay();
  return ctltest::Main("captionsx", argc, argv);
}
