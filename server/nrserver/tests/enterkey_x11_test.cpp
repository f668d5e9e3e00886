// The real nrServer on a private X display, driven by the keyboard alone:
// in every dialog with buttons, Tab to a button and Return presses that
// button (not the default one); Return in a one-line box presses the
// default button where there is one; a multi-line box keeps Return. The
// message boxes are shown and answered by keys.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cartstore_fixture.h"
#include "operator_fixture.h"
#include "privatexvfb.h"
#include "profile.h"
#include "realserver.h"

using namespace cartstore_test;

namespace {

class EnterOnX : public operator_test::ServerOnX {
 protected:
  using Snapshot = ts::RealServer::Snapshot;

  // Starts the server on feed 1 and the cart store, message boxes shown.
  void Start() {
    CloseCartboardParts();
    plat::FileCloseAll();
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(feedIni, "[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\nStartCartNumber=9001\r\n");
    ts::WriteFile(feedWords, "fire\r\n");
    std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                      "\r\nConfigFile=newsrig.ini\r\nNoIndexProcessing=1\r\n[FileLocations]\r\n";
    for (int i = 1; i <= 11; ++i) ini += "Carts" + std::to_string(i) + "=" + Folder(i) + "\r\n";
    ts::WriteFile(serverIni, ini);
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt",
                                              std::map<std::string, std::string>{{"NEWSRIG_UNATTENDED", ""}});
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 120000)) << server->Report();
  }

  // Gives the window of that caption the keyboard, then presses Tab until
  // the control ("<window> <name>") has the focus.
  bool TabTo(const std::string& caption, const std::string& control) {
    if (x.FocusWindow(caption).empty()) return false;
    return !server->SnapUntil([&](Snapshot& s) {
                     if (s[control]["focus"] == "1") return true;
                     x.Keys({"Tab"});
                     return false;
                   }).empty();
  }
  // Brings a tab of a window's tab control forward with Ctrl+Tab.
  bool SelectTab(const std::string& form, int tab) {
    return !server->SnapUntil([&](Snapshot& s) {
                     if (s[form + " TabStrip"].Int("selected") == tab) return true;
                     x.Keys({"ctrl+Tab"});
                     return false;
                   }).empty();
  }
  std::string Cell1() { return server->Snap()["frmCartBrowser CartNameL(1)"]["text"]; }

  std::string serverIni = dir / "nrServer.INI";
  std::string feedIni = dir / "news1/newsrig.ini";
  std::string feedWords = dir / "news1/HiLight.wrd";
};

// Settings, its Details, the set-up dialog, its Formatting and the
// highlight dialog, each button reached by Tab and pressed by Return.
TEST_F(EnterOnX, ReturnPressesTheFocusedButtonOfTheSetUpDialogs) {
  Start();
  if (HasFatalFailure()) return;
  server->Request("menu mnuSetupFeeds");
  ASSERT_NE(server->AwaitLine("load frmSettings"), "") << server->Report();

  // Details of feed 1.
  ASSERT_TRUE(TabTo("Settings", "frmSettings cmdDetails(0)"));
  x.Keys({"Return"});
  ASSERT_NE(server->AwaitLine("load frmWireFeedSetup"), "") << server->Report();

  // Formatting on the "Text " tab.
  ASSERT_FALSE(x.FocusWindow("Wire Feed Setup : 1").empty());
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3));
  ASSERT_TRUE(TabTo("Wire Feed Setup : 1", "frmWireFeedSetup cmdHighlight"));
  x.Keys({"Return"});
  ASSERT_NE(server->AwaitLine("load frmHighlightSettings"), "") << server->Report();

  // The words box keeps Return: a second line, the dialog stays.
  ASSERT_TRUE(TabTo("Highlight Formatting", "frmHighlightSettings txtHighlight"));
  x.Keys({"ctrl+Home", "End", "Return", "s", "t", "o", "r", "m"});
  ASSERT_FALSE(server->SnapUntil([](Snapshot& s) {
                         return s["frmHighlightSettings txtHighlight"]["text"].rfind("fire storm", 0) == 0;
                       }).empty())
      << server->Report();
  // Cancel by Tab and Return: nothing written.
  ASSERT_TRUE(TabTo("Highlight Formatting", "frmHighlightSettings Command2"));
  x.Keys({"Return"});
  ASSERT_NE(server->AwaitLine("unload frmHighlightSettings"), "") << server->Report();
  EXPECT_EQ(ts::ReadFile(feedWords), "fire\r\n");

  // OK of the set-up dialog: the feed INI written, the dialog closed.
  const std::string before = ts::ReadFile(feedIni);
  ASSERT_TRUE(TabTo("Wire Feed Setup : 1", "frmWireFeedSetup cmdOK"));
  x.Keys({"Return"});
  ASSERT_NE(server->AwaitLine("unload frmWireFeedSetup"), "") << server->Report();
  EXPECT_NE(ts::ReadFile(feedIni), before);
  EXPECT_EQ(plat::GetPrivateProfileString("TextData", "DiscardFileSize", "", feedIni), "70");

  // Apply of the settings dialog: its notice shown, answered by Return.
  ASSERT_TRUE(TabTo("Settings", "frmSettings cmdApply"));
  x.Keys({"Return"});
  const std::string notice = server->AwaitLine("message ");
  EXPECT_NE(notice.find("These settings will take effect next time you start Newsrig Server"), std::string::npos)
      << server->Report();
  ASSERT_TRUE(ts::WaitFor([&] { return !x.FindWindow("NewsrigServer").empty(); }));
  x.Xdotool({"windowfocus", "--sync", x.FindWindow("NewsrigServer")});
  x.Keys({"Return"});
  EXPECT_EQ(server->AwaitLine("message-answer "), "message-answer OK");
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed4", "NoIndexProcessing", "", serverIni), "0");

  // Cancel of the settings dialog.
  ASSERT_TRUE(TabTo("Settings", "frmSettings cmdCancel"));
  x.Keys({"Return"});
  ASSERT_NE(server->AwaitLine("unload frmSettings"), "") << server->Report();
  EXPECT_TRUE(server->Running());
  EXPECT_TRUE(server->Exit());
}

// The cart tools: the input box, the move/copy dialog and the cart store
// folders dialog.
TEST_F(EnterOnX, ReturnPressesTheFocusedButtonOfTheCartTools) {
  std::string list;
  for (int32_t cart = 1; cart <= 1000; ++cart) list += cart == 100 ? Bytes(Filled("SOURCE", 5)) : WrittenEmpty();
  ts::WriteFile(ListPath(1), list);
  Start();
  if (HasFatalFailure()) return;
  server->Request("menu mnuCartBrowser");
  ASSERT_FALSE(server->SnapUntil([](Snapshot& s) { return ts::RealServer::Showing(s, "frmCartBrowser"); }).empty());
  const std::string browser = x.FocusWindow("Cart Browser");
  ASSERT_FALSE(browser.empty());

  // The jump box: Return in its box presses OK, the default.
  x.Keys({"j"});
  ASSERT_FALSE(x.FocusWindow("Jump to Cart").empty());
  x.Keys({"1", "0", "0", "Return"});
  ASSERT_TRUE(ts::WaitFor([&] { return Cell1().rfind(" 00100 : ", 0) == 0; })) << server->Report();
  // Tab to Cancel, Return: no jump.
  x.Xdotool({"windowfocus", "--sync", browser});
  x.Keys({"j"});
  ASSERT_FALSE(x.FocusWindow("Jump to Cart").empty());
  x.Keys({"7"});
  ASSERT_TRUE(TabTo("Jump to Cart", "frmGoodInputBox Command1"));
  x.Keys({"Return"});
  ASSERT_FALSE(server->SnapUntil([](Snapshot& s) { return !ts::RealServer::Showing(s, "frmGoodInputBox"); }).empty());
  EXPECT_EQ(Cell1().rfind(" 00100 : ", 0), 0u) << Cell1();

  // The move/copy dialog: a destination typed, Tab to Cancel, Return:
  // nothing copied.
  x.Xdotool({"windowfocus", "--sync", browser});
  x.Keys({"c"});
  ASSERT_FALSE(x.FocusWindow("Move/Copy Cart 100").empty());
  x.Keys({"5", "5"});
  ASSERT_TRUE(TabTo("Move/Copy Cart 100", "frmMoveCopyCart CancelB"));
  x.Keys({"Return"});
  ASSERT_FALSE(server->SnapUntil([](Snapshot& s) { return !ts::RealServer::Showing(s, "frmMoveCopyCart"); }).empty());
  EXPECT_TRUE(ts::ReadFile(ListPath(1)) == list);
  EXPECT_EQ(server->AwaitLine("message ", 1000), "");  // no question was asked

  // The cart store folders dialog: Tab to a Browse button, Return: the
  // folder chooser opens; Esc closes it, Esc leaves the dialog.
  server->Request("menu mnuSettingsAudio");
  ASSERT_NE(server->AwaitLine("load frmCartLocations"), "") << server->Report();
  ASSERT_TRUE(TabTo("Airdeck Cart Locations:", "frmCartLocations cmdChangeCartLocation(1)"));
  x.Keys({"Return"});
  const std::string chooser = x.FocusWindow("Select the directory that the audio is stored in");
  ASSERT_FALSE(chooser.empty()) << "Return on Browse opened no folder chooser";
  x.Keys({"Escape"});
  ASSERT_TRUE(ts::WaitFor([&] { return x.FindWindow("Select the directory that the audio is stored in").empty(); }));
  ASSERT_FALSE(x.FocusWindow("Airdeck Cart Locations:").empty());
  x.Keys({"Escape"});
  ASSERT_FALSE(server->SnapUntil([](Snapshot& s) { return !ts::RealServer::Showing(s, "frmCartLocations"); }).empty());
  EXPECT_TRUE(server->Running());
  EXPECT_TRUE(server->Exit());
}

}  // namespace
