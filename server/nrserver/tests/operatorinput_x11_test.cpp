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

#include "operator_fixture.h"

using namespace operator_test;

namespace {

TEST_F(OperatorOnX, PickerWindowsTakeInputAndAClosedSettingsDialogIsLeftAlone) {
  Start();
  // "&Setup Wirefeeds", feed 1's Details, the "Audio" tab, "Browse" beside
  // "Start:".
  const std::string setup = OpenFeedSetupAudio();
  ASSERT_FALSE(setup.empty());
  Snapshot s = server->Snap();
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

  // The picker again, its jump box open; the operator leaves the browser:
  // the jump box goes with it, the set-up dialog stays as it was. Then the
  // set-up dialog and the settings dialog (its close box) are left.
  s = SnapUntil([](Snapshot& s) { return s["frmWireFeedSetup cmdAutoCaptStart"]["visible"] == "1"; });
  Click(s["frmWireFeedSetup cmdAutoCaptStart"]);
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty());
  browser = x.FocusWindow("Cart Browser");
  KeysTo(browser, {"j"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmGoodInputBox"); }).empty());
  KeysTo(browser, {"Escape"});
  s = SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartBrowser") && !Showing(s, "frmGoodInputBox"); });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_TRUE(Showing(s, "frmWireFeedSetup"));
  EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartStart"]["text"], "500");
  KeysTo(setup, {"Escape"});
  ASSERT_TRUE(server->WaitFor("unload frmWireFeedSetup")) << server->Report();
  server->Request("close frmSettings");
  ASSERT_TRUE(server->WaitFor("unload frmSettings")) << server->Report();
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
  // A hundred carts on: their notes take a while to read on a busy machine.
  s = SnapUntil([&](Snapshot& s) { return reached(s) >= atF + 100; });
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
      if (has) {
        EXPECT_EQ(ts::ReadFile(wavOf(cart)), sourceWav) << cart;
      }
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
