// The real nrServer on a private X display, driven with the keyboard, the
// mouse and the clipboard as an operator would: the cart browser as the
// feed set-up dialog's picker with the windows it opens, F during a long
// search, Space, pastes into the move/copy dialog and the jump box, and the
// letter case of a search text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "cartstore_fixture.h"
#include "privatexvfb.h"
#include "realserver.h"

using namespace cartstore_test;

namespace {

constexpr int kSelectedBack = 0xC00000;

class OperatorOnX : public CartStoreTest {
 protected:
  void SetUp() override {
    CartStoreTest::SetUp();
    ts::CoreApp();
    if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(x.Available()) << "Xvfb did not start";
    ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)
    Connect();
  }
  void TearDown() override {
    server.reset();
    CartStoreTest::TearDown();
  }

  // Every record of part 1's list file: empty but for `filled`.
  void FillPartOne(const std::map<int32_t, CartInfo>& filled) {
    std::string list;
    for (int32_t cart = 1; cart <= 1000; ++cart)
      list += filled.count(cart) ? Bytes(filled.at(cart)) : WrittenEmpty();
    ts::WriteFile(ListPath(1), list);
  }

  // Starts the server, feed 1 set up, on the cart store as the test left it.
  void Start() {
    CloseCartboardParts();
    plat::FileCloseAll();
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(dir / "news1/newsrig.ini",
                  "[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\nStartCartNumber=9001\r\n");
    std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n[FileLocations]\r\n";
    for (int i = 1; i <= 11; ++i) ini += "Carts" + std::to_string(i) + "=" + Folder(i) + "\r\n";
    ts::WriteFile(dir / "nrServer.INI", ini);
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt");
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 120000)) << server->Report() << Messages();
  }
  std::string Messages() { return ts::ReadFile(dir / "messages.txt"); }

  using Snapshot = ts::RealServer::Snapshot;
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred) { return server->SnapUntil(pred); }
  static bool Showing(Snapshot& s, const std::string& window) { return ts::RealServer::Showing(s, window); }
  static std::string Cell(Snapshot& s, int i) { return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"]["text"]; }
  static int Back(Snapshot& s, int i) { return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"].Int("back"); }
  void Click(const ts::ReportLine& r) { x.Click(r.CentreX(), r.CentreY()); }
  // Gives the window the keyboard and types the keys (xdotool names).
  void KeysTo(const std::string& window, const std::vector<std::string>& keys) {
    x.Xdotool({"windowfocus", "--sync", window});
    x.Keys(keys);
  }

  // The browser from the main window's menu; its window id.
  std::string OpenBrowser() {
    server->Request("menu mnuCartBrowser");
    EXPECT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty()) << server->Report();
    return x.FocusWindow("Cart Browser");
  }
  // The jump box from the browser, typed `cart` and Enter; the browser ends
  // with that cart in cell 1, selected.
  void JumpTo(const std::string& browser, const std::string& cart) {
    KeysTo(browser, {"j"});
    const std::string box = x.FocusWindow("Jump to Cart");
    ASSERT_FALSE(box.empty());
    std::vector<std::string> keys;
    for (char c : cart) keys.push_back(std::string(1, c));
    keys.push_back("Return");
    KeysTo(box, keys);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, " %05d : ", std::stoi(cart));
    ASSERT_FALSE(SnapUntil([&](Snapshot& s) {
                   return !Showing(s, "frmGoodInputBox") && Cell(s, 1).rfind(prefix, 0) == 0 &&
                          Back(s, 1) == kSelectedBack;
                 }).empty())
        << server->Report();
  }

  ts::PrivateXvfb x;
  std::unique_ptr<ts::RealServer> server;
};

TEST_F(OperatorOnX, PickerWindowsTakeInputAndAClosedSettingsDialogIsLeftAlone) {
  Start();
  // "&Setup Wirefeeds", feed 1's Details, the "Audio" tab, "Browse" beside
  // "Start:".
  server->Request("menu mnuSetupFeeds");
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmSettings cmdDetails(0)"]["visible"] == "1"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  Click(s["frmSettings cmdDetails(0)"]);
  std::string setup;
  ASSERT_TRUE(ts::WaitFor([&] { return !(setup = x.FindWindow("Wire Feed Setup : 1")).empty(); }, 60000));
  x.Xdotool({"windowfocus", "--sync", setup});
  auto toAudioTab = [&] {
    return SnapUntil([&](Snapshot& s) {
      const int tab = s["frmWireFeedSetup TabStrip"].Int("selected");
      if (tab == 4 && s["frmWireFeedSetup cmdAutoCaptStart"]["visible"] == "1") return true;
      x.Xdotool({"key", tab < 4 ? "Right" : "Left"});
      return false;
    });
  };
  s = toAudioTab();
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartStart"]["text"], "9001");
  Click(s["frmWireFeedSetup cmdAutoCaptStart"]);
  ASSERT_FALSE(SnapUntil([](Snapshot& s) {
                 return Showing(s, "frmCartBrowser") && Cell(s, 1).rfind(" 09001 : ", 0) == 0;
               }).empty())
      << server->Report();
  std::string browser = x.FocusWindow("Cart Browser");
  ASSERT_FALSE(browser.empty());

  // The search window opened over the modal picker takes keys.
  KeysTo(browser, {"f"});
  const std::string find = x.FocusWindow("Find a cart on the Cartboard");
  ASSERT_FALSE(find.empty());
  KeysTo(find, {"z", "z"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return s["frmFindCart cmbSearchText"]["text"] == "zz"; }).empty())
      << server->Report();
  KeysTo(find, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmFindCart") && Showing(s, "frmCartBrowser"); })
                   .empty());

  // So does the jump box: the typed cart is the one Enter then picks.
  JumpTo(browser, "500");
  KeysTo(browser, {"Return"});
  s = SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartBrowser"); });
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartStart"]["text"], "500");

  // The picker again, its jump box open; the operator leaves the browser,
  // the set-up dialog and the settings dialog (its close box), then
  // confirms the jump box that was left open.
  s = SnapUntil([](Snapshot& s) { return s["frmWireFeedSetup cmdAutoCaptStart"]["visible"] == "1"; });
  Click(s["frmWireFeedSetup cmdAutoCaptStart"]);
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty());
  browser = x.FocusWindow("Cart Browser");
  KeysTo(browser, {"j"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmGoodInputBox"); }).empty());
  KeysTo(browser, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartBrowser"); }).empty());
  KeysTo(setup, {"Escape"});
  ASSERT_TRUE(server->WaitFor("unload frmWireFeedSetup")) << server->Report();
  server->Request("close frmSettings");
  ASSERT_TRUE(server->WaitFor("unload frmSettings")) << server->Report();
  const std::string box = x.FocusWindow("Jump to Cart");
  ASSERT_FALSE(box.empty());
  KeysTo(box, {"7"});
  s = SnapUntil([](Snapshot& s) { return s["frmGoodInputBox Text1"]["text"] == "7"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  Click(s["frmGoodInputBox Command2"]);  // OK takes a click too
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmGoodInputBox"); }).empty()) << server->Report();
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(ts::ReadFile(dir / "news1/newsrig.ini").find("StartCartNumber=500"), std::string::npos);
  EXPECT_TRUE(server->Exit());
}

TEST_F(OperatorOnX, FDuringALongSearchBringsTheWindowForwardAndStopEndsTheSearch) {
  // Every cart filled, each with a notes file of 4 MB (sparse) that does
  // not hold the text: the search reads every one, and takes a while.
  for (int part = 1; part <= 10; ++part) {
    std::string list;
    for (int32_t cart = (part - 1) * 1000 + 1; cart <= std::min(part * 1000, 9999); ++cart)
      list += Bytes(Filled("CART " + std::to_string(cart), 5));
    ts::WriteFile(ListPath(part), list);
  }
  for (int32_t cart = 1; cart <= 9999; ++cart) {
    const std::string notes = CartNotesFile(cart);
    const int fd = ::open(notes.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << notes;
    ASSERT_EQ(::ftruncate(fd, 4 << 20), 0);
    ::close(fd);
  }
  Start();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  KeysTo(browser, {"f"});
  const std::string find = x.FocusWindow("Find a cart on the Cartboard");
  ASSERT_FALSE(find.empty());
  KeysTo(find, {"n", "e", "e", "d", "l", "e"});
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmFindCart cmbSearchText"]["text"] == "needle"; });
  ASSERT_FALSE(s.empty());
  Click(s["frmFindCart chkNotes"]);
  s = SnapUntil([](Snapshot& s) { return s["frmFindCart chkNotes"]["value"] == "1"; });
  ASSERT_FALSE(s.empty());
  Click(s["frmFindCart cmdFind"]);
  auto reached = [](Snapshot& s) {
    const std::string n = s["frmFindCart lblSearchCartNumber"]["text"];
    return n.empty() ? 0 : std::stoi(n);
  };
  s = SnapUntil([&](Snapshot& s) { return s["frmFindCart lblSearchCart"]["visible"] == "1" && reached(s) >= 200; });
  ASSERT_FALSE(s.empty()) << server->Report();

  // F in the browser while the search runs: the window comes forward and
  // the walk goes on.
  KeysTo(browser, {"f"});
  EXPECT_TRUE(ts::WaitFor([&] { return x.Xdotool({"getwindowfocus"}).substr(0, find.size()) == find; }, 30000));
  const int atF = reached(s = server->Snap());
  s = SnapUntil([&](Snapshot& s) { return reached(s) >= atF + 300; });
  ASSERT_FALSE(s.empty()) << "the search stopped walking at " << atF;
  EXPECT_EQ(s["frmFindCart cmdFind"]["enabled"], "0");

  // Stop ends the search.
  Click(s["frmFindCart cmdStop"]);
  s = SnapUntil([](Snapshot& s) {
    return s["frmFindCart lblSearchCart"]["visible"] == "0" && s["frmFindCart cmdFind"]["enabled"] == "1" &&
           s["frmFindCart cmdStop"]["enabled"] == "0";
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_LT(reached(s), 9999);
  KeysTo(find, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmFindCart") && Showing(s, "frmCartBrowser"); })
                   .empty());
  EXPECT_TRUE(server->Exit());
}

TEST_F(OperatorOnX, SpaceLeavesPageAndSelectionAlone) {
  Start();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "100");
  KeysTo(browser, {"Down", "Down"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Back(s, 3) == kSelectedBack; }).empty());
  // Three Spaces, then Down: once Down shows, the Spaces were handled.
  KeysTo(browser, {"space", "space", "space", "Down"});
  Snapshot s = SnapUntil([](Snapshot& s) { return Back(s, 4) == kSelectedBack; });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(Cell(s, 1).rfind(" 00100 : ", 0), 0u) << Cell(s, 1);
  for (int i : {1, 2, 3, 5}) EXPECT_NE(Back(s, i), kSelectedBack) << i;
  EXPECT_TRUE(server->Exit());
}

TEST_F(OperatorOnX, PastesIntoTheMoveCopyDialogKeepTheirDigits) {
  ASSERT_TRUE(ts::OnPath("xclip")) << "xclip missing (scripts/install-deps.sh installs it)";
  FillPartOne({{100, Filled("SOURCE", 5)}});
  const std::string sourceWav = "RIFF wave of cart 100";
  MakeFile(100, "WAV", sourceWav);
  const std::string wav100 = plat::ResolvePath(CartFileBase(100) + ".WAV");
  auto wavOf = [&](int32_t cart) {
    char name[32];
    std::snprintf(name, sizeof name, "/ADK%05d.WAV", cart);
    return Folder(1) + name;
  };
  Start();
  std::string list = ts::ReadFile(ListPath(1));
  ASSERT_EQ(list.size(), 300000u);
  const std::string source = list.substr(99 * 300, 300);

  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "100");
  struct Case {
    const char* pasted;
    std::string box;
    int32_t dest;  // 0: refused
  } cases[] = {
      {"5.5", "55", 55}, {"1e3", "13", 13}, {"-5", "5", 5}, {"0.4", "04", 4}, {"abc", "", 0}, {"0012", "0012", 12},
  };
  std::set<int32_t> copied = {100};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted);
    ASSERT_TRUE(x.SetClipboard(c.pasted));
    KeysTo(browser, {"c"});
    const std::string dialog = x.FocusWindow("Move/Copy Cart 100");
    ASSERT_FALSE(dialog.empty());
    // The box has the focus with its text selected; the paste replaces it.
    KeysTo(dialog, {"shift+Insert"});
    Snapshot s = SnapUntil([&](Snapshot& s) { return s["frmMoveCopyCart txtDestCart"].has("text") &&
                                                     s["frmMoveCopyCart txtDestCart"]["text"] == c.box; });
    ASSERT_FALSE(s.empty()) << server->Report();
    const size_t before = Messages().size();
    KeysTo(dialog, {"Return"});
    ASSERT_TRUE(ts::WaitFor([&] { return Messages().size() > before; }, 30000));
    const std::string message = Messages().substr(before);
    if (c.dest == 0) {
      EXPECT_NE(message.find("You must specify a destination cart no to copy a cart"), std::string::npos) << message;
      ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmMoveCopyCart"); }).empty());
      KeysTo(dialog, {"Escape"});
    } else {
      EXPECT_NE(message.find("Please confirm that you want to COPY \nCart : 100 to Cart : " + std::to_string(c.dest)),
                std::string::npos)
          << message;
      copied.insert(c.dest);
      list.replace(static_cast<size_t>(c.dest - 1) * 300, 300, source);
    }
    ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());
    // The list file holds the source's record exactly there and nowhere
    // else; the WAV files are the source's, only for those carts.
    EXPECT_TRUE(ts::ReadFile(ListPath(1)) == list);
    for (int32_t cart = 1; cart <= 1000; ++cart) {
      const bool has = ::access(wavOf(cart).c_str(), F_OK) == 0;
      EXPECT_EQ(has, copied.count(cart) == 1) << cart;
      if (has) EXPECT_EQ(ts::ReadFile(wavOf(cart)), sourceWav) << cart;
    }
  }
  EXPECT_EQ(ts::ReadFile(wav100), sourceWav);
  EXPECT_TRUE(server->Exit());
}

TEST_F(OperatorOnX, APasteIntoTheJumpBoxTakesWhatFits) {
  ASSERT_TRUE(ts::OnPath("xclip")) << "xclip missing (scripts/install-deps.sh installs it)";
  Start();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  ASSERT_TRUE(x.SetClipboard("98765"));
  KeysTo(browser, {"j"});
  const std::string box = x.FocusWindow("Jump to Cart");
  ASSERT_FALSE(box.empty());
  KeysTo(box, {"ctrl+v"});
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmGoodInputBox Text1"]["text"] == "9876"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(s["frmGoodInputBox Text1"]["maxlength"], "4");
  KeysTo(box, {"Return"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) {
                 return !Showing(s, "frmGoodInputBox") && Cell(s, 1).rfind(" 09876 : ", 0) == 0;
               }).empty());
  EXPECT_TRUE(server->Exit());
}

TEST_F(OperatorOnX, TheSearchTextIsWhatWasTyped) {
  FillPartOne({{10, Filled("FERRY TIMES", 5)}, {20, Filled("Ferry news", 5)}});
  Start();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  auto search = [&](const std::vector<std::string>& keys) {
    KeysTo(browser, {"f"});
    const std::string find = x.FocusWindow("Find a cart on the Cartboard");
    EXPECT_FALSE(find.empty());
    KeysTo(find, keys);
    // The focus leaves the box before Find runs.
    KeysTo(find, {"Tab"});
    Snapshot s = SnapUntil([](Snapshot& s) { return s["frmFindCart cmdFind"]["enabled"] == "1"; });
    Click(s["frmFindCart cmdFind"]);
    // The results frame shows from the search's start; the search is over
    // once Find is enabled again.
    s = SnapUntil([](Snapshot& s) {
      return s["frmFindCart brdFindResults"]["visible"] == "1" && s["frmFindCart lblSearchCart"]["visible"] == "0" &&
             s["frmFindCart cmdFind"]["enabled"] == "1";
    });
    EXPECT_FALSE(s.empty()) << server->Report();
    KeysTo(find, {"Escape"});
    EXPECT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmFindCart"); }).empty());
    return s;
  };
  search({"F", "E", "R", "R", "Y"});
  // The next showing offers FERRY (selected); the operator types Ferry.
  Snapshot s = search({"F", "e", "r", "r", "y"});
  EXPECT_EQ(s["frmFindCart cmbSearchText"]["text"], "Ferry");
  EXPECT_EQ(s["frmFindCart cmbSearchText"]["entry 0"], "Ferry");
  EXPECT_EQ(s["frmFindCart cmbSearchText"]["entry 1"], "FERRY");
  EXPECT_EQ(s["frmFindCart cmbSearchText"].Int("count"), 2);
  EXPECT_TRUE(server->Exit());
}

}  // namespace
