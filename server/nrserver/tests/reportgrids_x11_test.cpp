// The real nrServer on a private X display, its tables read through the
// window report's grid and cell lines and clicked where the cell lines say:
// the cart search results (a double-click picks a cart) and the feed set-up
// dialog's categories (a click opens the cell's editor over the cell).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "Airdeck_Audio_Routines.h"
#include "privatexvfb.h"
#include "profile.h"
#include "realserver.h"
#include "reportlines.h"
#include "testsupport.h"

namespace {

using Snapshot = std::map<std::string, ts::ReportLine>;

class GridsOnX : public ::testing::Test {
 protected:
  // A fresh snapshot (entry, tab and cell lines whole by
  // "<kind> <form> <name> <index>"); empty when the server did not answer.
  Snapshot Snap() { return server->Snap(); }
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred) { return server->SnapUntil(pred); }
  static bool Shown(Snapshot& s, const std::string& form) {
    return s["form " + form]["line"].find(" visible=1 ") != std::string::npos;
  }
  void Click(const ts::ReportLine& r) { x.Click(r.CentreX(), r.CentreY()); }

  // A server with feed 1 (no sound card, no serial port) whose feed INI
  // holds `feedIni`, and the list file of the cart store's part 1, when
  // given.
  void Start(const std::string& feedIni, const std::string& part1 = "") {
    ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port
    ts::WriteFile(dir / "news1/newsrig.ini", feedIni);
    ts::WriteFile(dir / "nrServer.INI", "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                                            "\r\nConfigFile=newsrig.ini\r\n" + ts::CartStore(dir));
    if (!part1.empty()) ts::WriteFile(dir / "carts/part1/Carts1.lst", part1);
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt");
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n")) << server->Report() << Messages();
  }
  std::string Messages() { return ts::ReadFile(dir / "messages.txt"); }

  ts::PrivateXvfb x;
  ts::ScratchDir dir{"report-grids"};
  std::unique_ptr<ts::RealServer> server;
};

TEST_F(GridsOnX, CartSearchResultsAreReadAndPickedThroughTheirCells) {
  ts::CoreApp();
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
  // Part 1 of the cart store: carts 10, 500 and 501 hold descriptions.
  InitEmptyCart();
  std::map<int, std::string> carts = {{10, "MORNING NEWS"}, {500, "Sports Roundup"}, {501, "evening news"}};
  std::string list;
  for (int cart = 1; cart <= 1000; ++cart) {
    CartInfo info = EmptyCart;
    if (carts.count(cart)) {
      SetCartDescription(carts[cart], info);
      info.Length = info.PlayLength = info.EndPoint = 5;
    }
    auto bytes = EncodeCartInfo(info);
    list.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  Start("[General]\r\nName=Search Wire\r\n", list);
  if (HasFatalFailure()) return;

  server->Request("menu mnuCartBrowser");
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Shown(s, "frmCartBrowser"); }).empty()) << server->Report();
  server->Request("menu Toolbar1(FIND)");
  Snapshot s = SnapUntil([](Snapshot& s) { return Shown(s, "frmFindCart"); });
  ASSERT_FALSE(s.empty()) << server->Report();
  // Before a search: the heading row only.
  EXPECT_EQ(s["frmFindCart gridResults"]["rows"], "1");
  EXPECT_EQ(s["frmFindCart gridResults"]["cols"], "5");
  EXPECT_EQ(s["cell frmFindCart gridResults 0,1"]["text"], "Cart");

  // From the first cart on, whichever cart the browser has selected.
  Click(s["frmFindCart chkSearchFromStart"]);
  s = SnapUntil([](Snapshot& s) { return s["frmFindCart chkSearchFromStart"]["value"] == "1"; });
  ASSERT_FALSE(s.empty());
  Click(s["frmFindCart cmbSearchText"]);
  ASSERT_FALSE(x.FocusWindow("Find a cart on the Cartboard").empty());
  x.Xdotool({"type", "--delay", "50", "news"});
  s = SnapUntil([](Snapshot& s) { return s["frmFindCart cmbSearchText"]["text"] == "news"; });
  ASSERT_FALSE(s.empty());
  x.Keys({"Return"});
  s = SnapUntil([](Snapshot& s) {
    return s["frmFindCart gridResults"]["rows"] == "3" && s["frmFindCart cmdFind"]["enabled"] == "1";
  });
  ASSERT_FALSE(s.empty()) << server->Report();

  // Every cell of the results: the hidden first column, the cart number and
  // the three description lines.
  auto cell = [&](int row, int col) -> ts::ReportLine& {
    return s["cell frmFindCart gridResults " + std::to_string(row) + "," + std::to_string(col)];
  };
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 5; ++col) EXPECT_EQ(cell(row, col).kind, "cell") << row << "," << col;
  EXPECT_EQ(cell(1, 1)["text"], "10");
  EXPECT_EQ(cell(1, 2)["text"].rfind("MORNING NEWS", 0), 0u) << cell(1, 2)["text"];
  EXPECT_EQ(cell(2, 1)["text"], "501");
  EXPECT_EQ(cell(2, 2)["text"].rfind("evening news", 0), 0u) << cell(2, 2)["text"];
  EXPECT_EQ(cell(1, 0)["rect"], "0,0,0,0");  // a column of width 0
  // The results lie one under the other in the grid, right of each other
  // along a row.
  ts::ReportLine grid = s["frmFindCart gridResults"];
  EXPECT_EQ(cell(2, 1).Rect(1), cell(1, 1).Rect(1) + cell(1, 1).Rect(3));
  EXPECT_EQ(cell(1, 2).Rect(0), cell(1, 1).Rect(0) + cell(1, 1).Rect(2));
  EXPECT_GE(cell(0, 1).Rect(1), grid.Rect(1));
  EXPECT_LE(cell(2, 4).Rect(0) + cell(2, 4).Rect(2), grid.Rect(0) + grid.Rect(2));

  // A double-click on cart 501's cell picks it: the search window goes and
  // the browser selects the cart.
  x.Xdotool({"mousemove", "--sync", std::to_string(cell(2, 1).CentreX()), std::to_string(cell(2, 1).CentreY())});
  x.Xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
  s = SnapUntil([](Snapshot& s) {
    if (Shown(s, "frmFindCart")) return false;
    for (int i = 1; i <= 19; ++i) {
      ts::ReportLine& l = s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"];
      if (l["tag"] == "501") return l.Int("back") == 0xC00000;
    }
    return false;
  });
  EXPECT_FALSE(s.empty()) << server->Report();
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(Messages(), "");
}

TEST_F(GridsOnX, FeedCategoriesAreReadAndEditedThroughTheirCells) {
  ts::CoreApp();
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
  Start("[General]\r\nName=Grid Wire\r\n[Categories]\r\nName1=General\r\nCode1=GEN\r\nExpiry1=7\r\n"
        "Name2=Sport\r\nCode2=SPT\r\nExpiry2=3\r\n");
  if (HasFatalFailure()) return;

  server->Request("menu mnuSetupFeeds");
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmSettings cmdDetails(0)"]["visible"] == "1"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  Click(s["frmSettings cmdDetails(0)"]);
  s = SnapUntil([](Snapshot& s) { return Shown(s, "frmWireFeedSetup"); });
  ASSERT_FALSE(s.empty()) << server->Report();

  // The tab strip's tabs by their rectangles: "Categories", then back.
  ts::ReportLine categoriesTab = s["tab frmWireFeedSetup TabStrip 1"];
  ASSERT_EQ(categoriesTab["text"], "Categories");
  ASSERT_GT(categoriesTab.Rect(2), 0);
  Click(categoriesTab);
  s = SnapUntil([](Snapshot& s) { return s["frmWireFeedSetup TabStrip"]["selected"] == "1"; });
  ASSERT_FALSE(s.empty()) << server->Report();

  ts::ReportLine grid = s["frmWireFeedSetup gridcategories"];
  EXPECT_EQ(grid["rows"], "27");
  EXPECT_EQ(grid["cols"], "3");
  auto cell = [&](int row, int col) -> ts::ReportLine& {
    return s["cell frmWireFeedSetup gridcategories " + std::to_string(row) + "," + std::to_string(col)];
  };
  const char* expected[3][3] = {{"Name", "Code", "Expiry"}, {"General", "GEN", "7"}, {"Sport", "SPT", "3"}};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      EXPECT_EQ(cell(row, col)["text"], expected[row][col]) << row << "," << col;
  EXPECT_EQ(cell(26, 0)["rect"], "0,0,0,0");  // below the shown rows

  // A click on Sport's code opens the cell editor over that cell, with its
  // text; a new code and Enter write it into the cell.
  ts::ReportLine code = cell(2, 1);
  ASSERT_GT(code.Rect(2), 0) << code["rect"];
  Click(code);
  s = SnapUntil([](Snapshot& s) {
    return s["frmWireFeedSetup txtCategoryEntry"]["visible"] == "1" &&
           s["frmWireFeedSetup txtCategoryEntry"]["text"] == "SPT";
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(s["frmWireFeedSetup gridcategories"]["row"], "2");
  EXPECT_EQ(s["frmWireFeedSetup gridcategories"]["col"], "1");
  ts::ReportLine editor = s["frmWireFeedSetup txtCategoryEntry"];
  EXPECT_NEAR(editor.Rect(0), code.Rect(0), 2) << editor["rect"] << " " << code["rect"];
  EXPECT_NEAR(editor.Rect(1), code.Rect(1), 2) << editor["rect"] << " " << code["rect"];
  x.Keys({"S", "P", "X", "Return"});
  s = SnapUntil([](Snapshot& s) {
    return s["cell frmWireFeedSetup gridcategories 2,1"]["text"] == "SPX" &&
           s["frmWireFeedSetup txtCategoryEntry"]["visible"] == "0";
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(cell(2, 0)["text"], "Sport");

  // Cancel, Cancel: the feed INI stays as it was.
  Click(s["frmWireFeedSetup cmdCancel"]);
  ASSERT_TRUE(server->WaitFor("unload frmWireFeedSetup")) << server->Report();
  s = SnapUntil([](Snapshot& s) { return s["frmSettings cmdCancel"]["visible"] == "1"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  Click(s["frmSettings cmdCancel"]);
  ASSERT_TRUE(server->WaitFor("unload frmSettings")) << server->Report();
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(plat::GetPrivateProfileString("Categories", "Code2", "", dir / "news1/newsrig.ini"), "SPT");
}

}  // namespace
