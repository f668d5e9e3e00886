// The real nrServer on a private X display: text holding NUL and other
// control characters, pasted from the clipboard (xclip, Ctrl+V) into every
// kind of one-line box, reaches no INI file and no cart record. Tabs
// become blanks as line breaks do; every other control character goes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cartstore_fixture.h"
#include "operator_fixture.h"
#include "privatexvfb.h"
#include "profile.h"
#include "realserver.h"
#include "reportlines.h"

using namespace cartstore_test;
using namespace std::string_literals;

namespace {

// Control characters in `bytes` other than the CR LF line ends of a file.
std::string Controls(const std::string& bytes) {
  std::string found;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) found += "\\x" + std::to_string(c) + " at " + std::to_string(i) + "; ";
  }
  return found;
}

// What every paste below holds: NUL, a tab, escape, bell and DEL around
// text that would read as INI lines if the NULs split it.
const std::string kPasted = "Nul\0[AudioCapture]\0EndCartNumber=5\tX\x1b\x07\x7f"s;
const std::string kKept = "Nul[AudioCapture]EndCartNumber=5 X";

class ControlCharsOnX : public operator_test::ServerOnX {
 protected:
  using Snapshot = ts::RealServer::Snapshot;

  void SetUp() override {
    ServerOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!ts::OnPath("xclip")) GTEST_SKIP() << "Xvfb, xdotool or xclip missing";
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Exit());
    }
    ServerOnX::TearDown();
  }

  void Start() {
    CloseCartboardParts();
    plat::FileCloseAll();
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(feedIni,
                  "; feed one\r\n[General]\r\nName=Metro Wire\r\n[Categories]\r\nName1=News\r\nCode1=NWS\r\n"
                  "[TextData]\r\nCutOverride=\r\n[AudioCapture]\r\nStartCartNumber=9001\r\nEndCartNumber=9099\r\n");
    std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                      "\r\nConfigFile=newsrig.ini\r\nNoIndexProcessing=1\r\n[FileLocations]\r\n";
    for (int i = 1; i <= 11; ++i) ini += "Carts" + std::to_string(i) + "=" + Folder(i) + "\r\n";
    ts::WriteFile(serverIni, ini);
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt");
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 120000)) << server->Report();
  }
  std::string Messages() { return ts::ReadFile(dir / "messages.txt"); }
  // Clicks into a box, pastes the text over what it holds, and waits until
  // the box shows `shown`.
  void PasteInto(const std::string& key, const std::string& text, const std::string& shown) {
    ASSERT_TRUE(x.SetClipboard(text));
    server->Click(x, key);
    x.Keys({"ctrl+a", "ctrl+v"});
    ASSERT_TRUE(ts::WaitFor([&] { return server->Snap()[key]["text"] == shown; }))
        << key << " shows " << server->Snap()[key]["text"];
  }
  // Brings a tab of a window's tab control forward by a click on it.
  bool SelectTab(const std::string& form, int tab) {
    return !server->SnapUntil([&](Snapshot& s) {
                     if (s[form + " TabStrip"].Int("selected") == tab) return true;
                     ts::ReportLine t = Entry("tab", form, "TabStrip", std::to_string(tab));
                     if (t.Rect(2) > 0) x.ClickAt(t.CentreX(), t.CentreY());
                     return false;
                   }).empty();
  }
  // An entry line (a tab, a grid's cell) of a fresh snapshot, with its
  // rectangle on the screen.
  ts::ReportLine Entry(const std::string& kind, const std::string& form, const std::string& control,
                       const std::string& index) {
    server->Snap();
    std::istringstream in(server->Report());
    ts::ReportLine found;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(kind + " " + form + "[", 0) != 0) continue;
      ts::ReportLine r = ts::ParseReportLine(line);
      if (r.name == control && r["index"] == index) found = r;
    }
    return found;
  }
  // Pastes into a grid's cell editor: a click on the cell, the paste, Enter.
  void PasteIntoCell(const std::string& grid, const std::string& editor, int row, int col) {
    ts::ReportLine cell = Entry("cell", "frmWireFeedSetup", grid, std::to_string(row) + "," + std::to_string(col));
    ASSERT_GT(cell.Rect(2), 0) << grid << " " << row << "," << col;
    ASSERT_TRUE(x.SetClipboard(kPasted));
    x.ClickAt(cell.CentreX(), cell.CentreY());
    const std::string key = "frmWireFeedSetup " + editor;
    ASSERT_TRUE(ts::WaitFor([&] { return server->Snap()[key]["visible"] == "1"; })) << editor;
    x.Keys({"ctrl+a", "ctrl+v", "Return"});
    ASSERT_TRUE(ts::WaitFor([&] {
      ts::ReportLine e = server->Snap()[key];
      return e["visible"] == "0" && e["text"] == kKept;
    })) << editor << " shows " << server->Snap()[key]["text"];
  }

  std::string serverIni = dir / "nrServer.INI";
  std::string feedIni = dir / "news1/newsrig.ini";
};

TEST_F(ControlCharsOnX, PastesIntoEveryKindOfOneLineBoxReachNoIniFile) {
  Start();
  if (HasFatalFailure()) return;
  server->Request("menu mnuSetupFeeds");
  ASSERT_TRUE(server->Await("load frmSettings"));
  server->Click(x, "frmSettings cmdDetails(0)");
  ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();

  // The set-up dialog's text boxes: general, priorities, text.
  PasteInto("frmWireFeedSetup txtWireName", kPasted, kKept);
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 2));
  PasteInto("frmWireFeedSetup txtPriorityName(0)", kPasted, kKept);
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3));
  PasteInto("frmWireFeedSetup txtCutOverride", kPasted, kKept);
  PasteInto("frmWireFeedSetup txtDiscardChars", "7\0"s "5", "75");
  // The three grids' cell editors.
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 1));
  PasteIntoCell("gridcategories", "txtCategoryEntry", 1, 0);
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 5));
  PasteIntoCell("gridBulletinTypes", "txtBulletinType", 1, 1);
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 6));
  PasteIntoCell("gridNewsFlash", "txtNewsFlash", 1, 1);
  if (HasFatalFailure()) return;
  server->Click(x, "frmWireFeedSetup cmdOK");
  ASSERT_TRUE(server->Await("unload frmWireFeedSetup")) << server->Report() << Messages();

  // The settings dialog's Directory and Config File of feed 2; OK.
  server->Click(x, "frmSettings txtNewsFeedPath(0)");
  ASSERT_TRUE(SelectTab("frmSettings", 1));
  PasteInto("frmSettings txtNewsFeedPath(1)", dir / "news2" + "\0[FileLocations]\tCarts1=/tmp"s,
            dir / "news2" + "[FileLocations] Carts1=/tmp");
  PasteInto("frmSettings txtNewsConfigFile(1)", "newsrig\0.ini\x01"s, "newsrig.ini");
  server->Click(x, "frmSettings cmdOK");
  ASSERT_TRUE(server->Await("unload frmSettings")) << Messages();

  // A folder box of the cart store folders dialog; OK.
  server->Request("menu mnuSettingsAudio");
  ASSERT_TRUE(server->Await("load frmCartLocations")) << server->Report();
  PasteInto("frmCartLocations txtCartLocations(11)", "/tmp/x\0[WireFeed2]\tNewsPath=/tmp"s,
            "/tmp/x[WireFeed2] NewsPath=/tmp");
  server->Click(x, "frmCartLocations cmdDone");
  ASSERT_TRUE(ts::WaitFor([&] { return plat::GetPrivateProfileString("FileLocations", "Carts11", "", serverIni) != ""; }))
      << ts::ReadFile(serverIni) << Messages();

  const std::string feed = ts::ReadFile(feedIni), servers = ts::ReadFile(serverIni);
  EXPECT_EQ(Controls(feed), "") << feed;
  EXPECT_EQ(Controls(servers), "") << servers;
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", feedIni), kKept);
  EXPECT_EQ(plat::GetPrivateProfileString("Priorities", "Name1", "", feedIni), kKept);
  EXPECT_EQ(plat::GetPrivateProfileString("TextData", "CutOverride", "", feedIni), kKept);
  EXPECT_EQ(plat::GetPrivateProfileString("TextData", "DiscardFileSize", "", feedIni), "75");
  EXPECT_EQ(plat::GetPrivateProfileString("Categories", "Name1", "", feedIni), kKept);
  EXPECT_EQ(plat::GetPrivateProfileString("Bulletin", "Type A", "", feedIni), kKept);
  EXPECT_EQ(plat::GetPrivateProfileString("Bulletin", "FlashChannel1", "", feedIni), kKept);
  // The cart range stays as it was, one key of each.
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "EndCartNumber", 0, feedIni), 9099);
  EXPECT_EQ(feed.find("\nEndCartNumber="), feed.rfind("\nEndCartNumber="));
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed2", "NewsPath", "", serverIni),
            dir / "news2" + "[FileLocations] Carts1=/tmp");
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed2", "ConfigFile", "", serverIni), "newsrig.ini");
  EXPECT_EQ(plat::GetPrivateProfileString("FileLocations", "Carts1", "", serverIni), plat::UpperCase(Folder(1)));
  EXPECT_EQ(plat::GetPrivateProfileString("FileLocations", "Carts11", "", serverIni), "/TMP/X[WIREFEED2] NEWSPATH=/TMP");
}

TEST_F(ControlCharsOnX, PastesIntoTheJumpAndRenameBoxesReachNoRecord) {
  Start();
  if (HasFatalFailure()) return;
  server->Request("menu mnuCartBrowser");
  ASSERT_FALSE(server->SnapUntil([](Snapshot& s) { return ts::RealServer::Showing(s, "frmCartBrowser"); }).empty());
  const std::string browser = x.FocusWindow("Cart Browser");
  ASSERT_FALSE(browser.empty());

  // The jump box: a NUL between digits keeps no number apart.
  ASSERT_TRUE(x.SetClipboard("90\0"s "12"));
  x.Keys({"j"});
  ASSERT_FALSE(x.FocusWindow("Jump to Cart").empty());
  x.Keys({"ctrl+v"});
  ASSERT_TRUE(ts::WaitFor([&] { return server->Snap()["frmGoodInputBox Text1"]["text"] == "9012"; }))
      << server->Snap()["frmGoodInputBox Text1"]["text"];
  x.Keys({"Return"});
  // Cart 9012 is selected (on the page shown).
  ts::ReportLine cell;
  ASSERT_TRUE(FindSelectedCart(9012, cell)) << server->Report();

  // Rename of cart 9012 (the feed's range) from its menu.
  ASSERT_TRUE(OpenCartMenu(cell, "mnuRename")) << server->Report();
  x.Keys({"n"});
  ASSERT_FALSE(x.FocusWindow("Rename Cart").empty()) << server->Report();
  ASSERT_TRUE(x.SetClipboard("News\0Bulletin\x01\tTwo\x1b"s));
  x.Keys({"ctrl+a", "ctrl+v"});
  ASSERT_TRUE(ts::WaitFor([&] { return server->Snap()["frmGoodInputBox Text1"]["text"] == "NewsBulletin Two"; }))
      << server->Snap()["frmGoodInputBox Text1"]["text"];
  x.Keys({"Return"});
  ASSERT_TRUE(ts::WaitFor([&] { return StoredRecord(9012).substr(0, 16) == "NewsBulletin Two"; }))
      << StoredRecord(9012).substr(0, 60) << Messages();
  EXPECT_EQ(Controls(StoredRecord(9012).substr(0, 60)), "");
  EXPECT_EQ(StoredRecord(9012).substr(0, 60), "NewsBulletin Two" + std::string(44, ' '));
}

}  // namespace
