// The real nrServer on a private X display, driven with the keyboard, the
// mouse and the clipboard as an operator would, on a cart store of the
// test's own: feed 1 set up with the carts 9001 to 9099.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cartstore_fixture.h"
#include "privatexvfb.h"
#include "realserver.h"

namespace operator_test {

using namespace cartstore_test;

constexpr int kSelectedBack = 0xC00000;

// The private display up, feed 1's status port held and the cart store
// connected; the server, once a test starts it, ended before the store.
class ServerOnX : public CartStoreTest {
 protected:
  void SetUp() override {
    CartStoreTest::SetUp();
    ts::CoreApp();
    if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
    ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)
    Connect();
  }
  void TearDown() override {
    server.reset();
    CartStoreTest::TearDown();
  }

  // Into `cell` the browser's cell of `cart` once it shows that cart
  // selected and no input box; false when that does not come.
  bool FindSelectedCart(int32_t cart, ts::ReportLine& cell) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, " %05d : ", cart);
    return !server
                ->SnapUntil([&](ts::RealServer::Snapshot& s) {
                  if (ts::RealServer::Showing(s, "frmGoodInputBox")) return false;
                  for (int i = 1; i <= 40; ++i) {
                    ts::ReportLine c = s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"];
                    if (c["text"].rfind(prefix, 0) == 0 && c.Int("back") == kSelectedBack) {
                      cell = c;
                      return true;
                    }
                  }
                  return false;
                })
                .empty();
  }
  // The right-click menu of `cell`, open once its `item` is shown enabled.
  bool OpenCartMenu(const ts::ReportLine& cell, const std::string& item) {
    x.ClickAt(cell.CentreX(), cell.CentreY(), "3");
    const std::string key = "frmCartBrowser " + item;
    return !server
                ->SnapUntil([&](ts::RealServer::Snapshot& s) { return s[key]["enabled"] == "1" && s[key].Rect(2) > 0; })
                .empty();
  }

  ts::PrivateXvfb x;
  std::unique_ptr<ts::RealServer> server;
};

class OperatorOnX : public ServerOnX {
 protected:

  // Every record of part 1's list file: empty but for `filled`.
  void FillPartOne(const std::map<int32_t, CartInfo>& filled) {
    std::string list;
    for (int32_t cart = 1; cart <= 1000; ++cart)
      list += filled.count(cart) ? Bytes(filled.at(cart)) : WrittenEmpty();
    ts::WriteFile(ListPath(1), list);
  }

  // Starts the server, feed 1 set up, on the cart store as the test left it.
  // Message boxes are shown when `realBoxes`; `launcher` runs the server
  // (valgrind) when given.
  void Start(bool realBoxes = false, const std::vector<std::string>& launcher = {}, int ms = 120000) {
    CloseCartboardParts();
    plat::FileCloseAll();
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(dir / "news1/newsrig.ini",
                  "[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\nStartCartNumber=9001\r\n"
                  "LastRecordedCartNumber=9090\r\n");
    std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n[FileLocations]\r\n";
    for (int i = 1; i <= 11; ++i) ini += "Carts" + std::to_string(i) + "=" + Folder(i) + "\r\n";
    if (!audioEditor.empty()) ini += "AudioEditor=" + audioEditor + "\r\n";
    ts::WriteFile(dir / "nrServer.INI", ini);
    std::map<std::string, std::string> env;
    if (realBoxes) env["NEWSRIG_UNATTENDED"] = "";
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt", env, launcher);
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", ms)) << server->Report() << Messages();
  }
  std::string Messages() { return ts::ReadFile(dir / "messages.txt"); }
  // The audio editor the server is set up with ("": none).
  std::string audioEditor;

  using Snapshot = ts::RealServer::Snapshot;
  // How long a wait for the server may take (longer for a server under valgrind).
  int waitMs = 60000;
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred) { return server->SnapUntil(pred, waitMs); }
  static bool Showing(Snapshot& s, const std::string& window) { return ts::RealServer::Showing(s, window); }
  static std::string Cell(Snapshot& s, int i) { return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"]["text"]; }
  static int Back(Snapshot& s, int i) { return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"].Int("back"); }
  void Click(const ts::ReportLine& r) { x.Click(r.CentreX(), r.CentreY()); }
  // Gives the window the keyboard and types the keys (xdotool names).
  void KeysTo(const std::string& window, const std::vector<std::string>& keys) {
    x.Xdotool({"windowfocus", "--sync", window});
    x.Keys(keys);
  }

  // How often `text` stands in the report.
  size_t InReport(const std::string& text) {
    const std::string r = server->Report();
    size_t n = 0;
    for (size_t at = r.find(text); at != std::string::npos; at = r.find(text, at + 1)) ++n;
    return n;
  }
  // The browser from the main window's menu (a fresh one each time); its
  // window id, once its first activation went to the cart of its tag text.
  std::string OpenBrowser() {
    const size_t loads = InReport("\nload frmCartBrowser");
    server->Request("menu mnuCartBrowser");
    Snapshot s = SnapUntil([&](Snapshot& s) {
      return InReport("\nload frmCartBrowser") > loads && Showing(s, "frmCartBrowser");
    });
    EXPECT_FALSE(s.empty()) << server->Report();
    const std::string id = x.FocusWindow("Cart Browser");
    const std::string line = s["form frmCartBrowser"]["line"];
    const size_t open = line.find('['), close = line.find(']');
    const int tag = open == std::string::npos || close == open + 1 ? 0 : std::atoi(line.c_str() + open + 1);
    if (tag > 0) {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, " %05d : ", tag);
      EXPECT_FALSE(SnapUntil([&](Snapshot& s) { return Cell(s, 1).rfind(prefix, 0) == 0 && Back(s, 1) == kSelectedBack; })
                       .empty())
          << "not activated";
    }
    return id;
  }
  // "&Setup Wirefeeds", feed 1's "Details", its "Audio" tab: the set-up
  // dialog's window id, "" when it did not come.
  std::string OpenFeedSetupAudio() {
    server->Request("menu mnuSetupFeeds");
    Snapshot s = SnapUntil([](Snapshot& s) { return s["frmSettings cmdDetails(0)"]["visible"] == "1"; });
    EXPECT_FALSE(s.empty()) << server->Report();
    if (s.empty()) return "";
    Click(s["frmSettings cmdDetails(0)"]);
    std::string setup;
    if (!ts::WaitFor([&] { return !(setup = x.FindWindow("Wire Feed Setup : 1")).empty(); }, 60000)) return "";
    x.Xdotool({"windowfocus", "--sync", setup});
    s = SnapUntil([&](Snapshot& s) {
      const int tab = s["frmWireFeedSetup TabStrip"].Int("selected");
      if (tab == 4 && s["frmWireFeedSetup cmdAutoCaptStart"]["visible"] == "1") return true;
      x.Xdotool({"key", tab < 4 ? "Right" : "Left"});
      return false;
    });
    EXPECT_FALSE(s.empty()) << server->Report();
    return s.empty() ? "" : setup;
  }
  // The cell painted as selected, 0 when none is.
  static int SelectedCell(Snapshot& s) {
    for (int i = 1; i <= 19; ++i)
      if (Back(s, i) == kSelectedBack) return i;
    return 0;
  }
  // The jump box from the browser, typed `cart` and Enter; the browser ends
  // with that cart selected (in cell 1 when it was not on the page).
  void JumpTo(const std::string& browser, const std::string& cart) {
    KeysTo(browser, {"j"});
    const std::string box = x.FocusWindow("Jump to Cart");
    ASSERT_FALSE(box.empty());
    std::vector<std::string> keys;
    for (char c : cart) keys.push_back(std::string(1, c));
    KeysTo(box, keys);
    // Enter once the box shows the number (a slow server may still be
    // giving the box the keyboard).
    int polls = 0;
    ASSERT_FALSE(SnapUntil([&](Snapshot& s) {
                   const std::string typed = s["frmGoodInputBox Text1"]["text"];
                   if (typed == cart) return true;
                   // Lost or doubled keys: typed again, now and then.
                   if (++polls % 5 == 0 && (typed.empty() || cart.rfind(typed, 0) != 0)) {
                     std::vector<std::string> again = {"ctrl+a"};
                     again.insert(again.end(), keys.begin(), keys.end());
                     KeysTo(box, again);
                   }
                   return false;
                 }).empty())
        << server->Report();
    KeysTo(box, {"Return"});
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, " %05d : ", std::stoi(cart));
    ASSERT_FALSE(SnapUntil([&](Snapshot& s) {
                   const int i = SelectedCell(s);
                   return !Showing(s, "frmGoodInputBox") && i > 0 && Cell(s, i).rfind(prefix, 0) == 0;
                 }).empty())
        << server->Report();
  }

};

}  // namespace operator_test
