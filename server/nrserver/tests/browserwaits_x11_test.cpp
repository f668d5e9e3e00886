// The cart browser closed while one of its commands waits for the operator:
// the real nrServer on a private X display, every command of the cart's
// right-click menu that waits chosen by its key, the browser closed (its
// close box, or "Display Cart &Browser", which unloads it), then the box
// the command opened answered by keys, Enter and Esc, as it is shown. The
// server lives on and shows the browser again; a representative part also
// runs under valgrind's memcheck, which must find no invalid read or write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browser_fixture.h"
#include "operator_fixture.h"

using namespace operator_test;

namespace {

// How the box a command opened is answered.
enum class Box {
  InputBox,   // the input box: "x" typed, then the key
  Message,    // a message box
  FileOpen,   // the file chooser: Enter with the file typed
  MoveCopy,   // the move/copy dialog: Enter with a free destination typed
};

struct Command {
  const char* name;
  const char* key;    // its letter in the menu
  int32_t firstCart;  // the cart of the first case; each case takes the next
  bool filled;        // the carts hold a recording
  Box box;
  const char* title;  // the box's window caption
};

// Every command of the right-click menu that waits for the operator.
const Command kCommands[] = {
    {"Record", "r", 9010, false, Box::Message, "NewsrigServer"},
    {"TitleThenRecord", "t", 9010, false, Box::InputBox, "Enter Name for Cut"},
    {"TitleThenRecordRefused", "t", 500, false, Box::Message, "NewsrigServer"},
    {"Rename", "n", 9010, true, Box::InputBox, "Rename Cart"},
    {"Delete", "d", 9010, true, Box::Message, "NewsrigServer"},
    {"Import", "i", 9010, false, Box::FileOpen, ""},
    {"Move", "m", 9010, true, Box::MoveCopy, ""},
    {"Copy", "c", 9010, true, Box::MoveCopy, ""},
};

// How the browser is closed while the box waits.
enum class Close { CloseBox, MenuItem };

struct Case {
  Close close;
  const char* answer;  // xdotool key name
};
const Case kCases[] = {
    {Close::CloseBox, "Return"}, {Close::CloseBox, "Escape"}, {Close::MenuItem, "Return"}, {Close::MenuItem, "Escape"}};

class BrowserClosedDuringAWait : public OperatorOnX {
 protected:
  // Part 10's list with every cart of `carts` filled, and an audio file for
  // each.
  void Fill(const std::vector<int32_t>& carts) {
    std::string list;
    for (int32_t cart = 9001; cart <= 9999; ++cart) {
      bool filled = std::find(carts.begin(), carts.end(), cart) != carts.end();
      list += filled ? Bytes(Filled("CART " + std::to_string(cart), 5)) : WrittenEmpty();
    }
    ts::WriteFile(ListPath(10), list);
    for (int32_t cart : carts) MakeFile(cart, "WAV", "RIFF wave of " + std::to_string(cart));
  }
  // A window of the server whose caption is `title` shows.
  std::string WaitWindow(const std::string& title) {
    std::string id;
    ts::WaitFor([&] { return !(id = x.FindWindow(title)).empty() || !server->Running(); }, waitMs);
    return id;
  }
  bool Gone(const std::string& title) {
    return ts::WaitFor([&] { return x.FindWindow(title).empty() || !server->Running(); }, waitMs) &&
           x.FindWindow(title).empty();
  }
  // Types into the window `id` once it has the keyboard (asked again while
  // another window takes it); nothing when the window went (a message box
  // owned by the closed browser goes with it, answered by its default).
  void TypeInto(const std::string& id, const std::vector<std::string>& keys) {
    bool gone = false;
    ASSERT_TRUE(ts::WaitFor([&] {
      int rc = 0;
      x.Xdotool({"getwindowname", id}, &rc);
      if ((gone = rc != 0)) return true;
      x.Xdotool({"windowfocus", id});
      return x.Xdotool({"getwindowfocus"}).substr(0, id.size()) == id;
    }, waitMs));
    if (!gone) x.Keys(keys);
  }

  // Right-clicks the selected cell and chooses the command by its key once the menu
  // shows.
  void Choose(const Command& c) {
    Snapshot s = SnapUntil([](Snapshot& s) { return SelectedCell(s) > 0; });
    ASSERT_FALSE(s.empty());
    const ts::ReportLine cell = s["frmCartBrowser CartNameL(" + std::to_string(SelectedCell(s)) + ")"];
    // The server sees the move before the click; the pointer may be there
    // already (no move to wait for).
    x.Xdotool({"mousemove", std::to_string(cell.CentreX()), std::to_string(cell.CentreY())});
    x.Xdotool({"click", "3"});
    ASSERT_FALSE(SnapUntil([](Snapshot& s) { return s["frmCartBrowser mnuRename"].Rect(2) > 0; }).empty())
        << "the menu did not show";
    x.Keys({c.key});
  }

  // One case: the command chosen on `cart`, the browser closed, the box
  // answered; the server alive.
  void RunCase(const Command& c, const Case& k, int32_t cart) {
    const std::string browser = OpenBrowser();
    ASSERT_FALSE(browser.empty());
    JumpTo(browser, std::to_string(cart));
    Choose(c);
    std::string title = c.title;
    if (c.box == Box::MoveCopy) title = "Move/Copy Cart " + std::to_string(cart);
    std::string box;
    if (c.box == Box::FileOpen) {
      // The chooser: the window above the browser that is no form.
      ASSERT_TRUE(ts::WaitFor([&] { return !(box = x.Xdotool({"getwindowfocus"})).empty() &&
                                           box.substr(0, browser.size()) != browser; }, waitMs));
      box = box.substr(0, box.find('\n'));
      ASSERT_TRUE(ts::WaitFor([&] { return !x.Xdotool({"getwindowname", box}).empty(); }, waitMs));
      title = x.Xdotool({"getwindowname", box});
      title = title.substr(0, title.find('\n'));
    } else {
      box = WaitWindow(title);
    }
    ASSERT_FALSE(box.empty()) << c.name << ": no box\n" << server->Report();

    const size_t unloads = InReport("unload frmCartBrowser"), loads = InReport("\nload frmCartBrowser");
    server->Request(k.close == Close::CloseBox ? "close frmCartBrowser" : "menu mnuCartBrowser");
    ASSERT_TRUE(ts::WaitFor([&] { return InReport("unload frmCartBrowser") > unloads || !server->Running(); }, waitMs));
    ASSERT_TRUE(server->Running());
    // The menu item shows a fresh browser.
    if (k.close == Close::MenuItem) {
      ASSERT_FALSE(SnapUntil([&](Snapshot& s) {
                     return InReport("\nload frmCartBrowser") > loads && Showing(s, "frmCartBrowser");
                   }).empty());
    }

    const bool enter = std::string(k.answer) == "Return";
    switch (c.box) {
      case Box::InputBox:
        TypeInto(box, {"x", k.answer});
        break;
      case Box::Message:
        TypeInto(box, {k.answer});
        break;
      case Box::FileOpen:
        if (enter) {
          x.Xdotool({"windowfocus", "--sync", box});
          x.Xdotool({"type", "--delay", "20", importFile});
        }
        TypeInto(box, {k.answer});
        break;
      case Box::MoveCopy: {
        std::vector<std::string> keys;
        if (enter)
          for (char ch : std::to_string(cart - 8000)) keys.push_back(std::string(1, ch));
        keys.push_back(k.answer);
        TypeInto(box, keys);
        break;
      }
    }
    // What follows an answer: the notice after a title, the question after
    // an import, the confirmation of a move or copy (over its dialog); each
    // answered with Enter.
    if (enter && (c.box == Box::InputBox || c.box == Box::FileOpen || c.box == Box::MoveCopy) &&
        std::string(c.name) != "Rename") {
      const std::string next = WaitWindow("NewsrigServer");
      ASSERT_FALSE(next.empty()) << c.name << ": no box after the answer\n" << x.Run("xwininfo", {"-root", "-tree"});
      TypeInto(next, {"Return"});
      ASSERT_TRUE(Gone("NewsrigServer"));
    }
    ASSERT_TRUE(Gone(title)) << c.name << ": the box stayed";
    ASSERT_TRUE(server->Running()) << c.name << ": the server ended, code " << server->ExitCode();
  }

  void RunCommand(const Command& c, const std::vector<Case>& cases) {
    std::vector<int32_t> carts;
    for (size_t i = 0; i < cases.size(); ++i)
      if (c.filled) carts.push_back(c.firstCart + static_cast<int32_t>(i));
    Fill(carts);
    importFile = dir / "Morning News.wav";
    ts::WriteFile(importFile, browser_test::WavBytes(1));
    Start(/*realBoxes=*/true, launcher, launcher.empty() ? 120000 : 300000);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].close == Close::CloseBox ? "close box, " : "menu item, ") + cases[i].answer);
      const int32_t cart = c.firstCart + static_cast<int32_t>(i);
      RunCase(c, cases[i], cart);
      if (HasFatalFailure()) return;
      // What the answer did to the cart.
      const bool enter = std::string(cases[i].answer) == "Return";
      const std::string title = ts::TrimRight(DecodeCartInfo(reinterpret_cast<const uint8_t*>(
                                                                  StoredRecord(cart).data())).Line1);
      const std::string name = c.name;
      if (name == "Rename") {
        EXPECT_EQ(title, enter ? "x" : "CART " + std::to_string(cart));
      } else if (name == "Delete") {
        EXPECT_EQ(title, "CART " + std::to_string(cart));  // No is the default
      } else if (name == "Import") {
        EXPECT_EQ(title, enter ? "Morning News" : "");
      }
      if (c.box == Box::MoveCopy) {
        const int32_t dest = cart - 8000;
        const std::string destTitle =
            ts::TrimRight(DecodeCartInfo(reinterpret_cast<const uint8_t*>(StoredRecord(dest).data())).Line1);
        EXPECT_EQ(destTitle, enter ? "CART " + std::to_string(cart) : "") << dest;
      }
      if (std::string(c.name) == "Import" && enter) ts::WriteFile(importFile, browser_test::WavBytes(1));
    }
    // The browser shows again and takes keys.
    const std::string browser = OpenBrowser();
    ASSERT_FALSE(browser.empty());
    JumpTo(browser, "9050");
    EXPECT_TRUE(server->Exit(launcher.empty() ? 30000 : 120000));
    EXPECT_EQ(server->ExitCode(), 0) << server->Report();
  }

  std::string importFile;
  std::vector<std::string> launcher;
};

class EveryCommand : public BrowserClosedDuringAWait, public ::testing::WithParamInterface<Command> {};

TEST_P(EveryCommand, ServerLivesAndShowsTheBrowserAgain) {
  RunCommand(GetParam(), {std::begin(kCases), std::end(kCases)});
}

INSTANTIATE_TEST_SUITE_P(RightClickMenu, EveryCommand, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& i) { return std::string(i.param.name); });

// Under valgrind's memcheck, which sees invalid writes made in Qt's own
// code: the two commands that wait in the input box, each with the browser
// closed both ways. (Every command runs above without it; memcheck makes
// the server many times slower.)
class UnderMemcheck : public BrowserClosedDuringAWait, public ::testing::WithParamInterface<Command> {};

TEST_P(UnderMemcheck, NoInvalidReadOrWrite) {
  ASSERT_TRUE(ts::OnPath("valgrind")) << "valgrind missing (scripts/install-deps.sh installs it)";
  const std::string log = dir / "memcheck.txt";
  launcher = {"valgrind", "--tool=memcheck", "--leak-check=no", "--log-file=" + log};
  // Many times slower, more so on a loaded machine.
  waitMs = 240000;
  RunCommand(GetParam(), {{Close::CloseBox, "Return"}, {Close::MenuItem, "Escape"}});
  const std::string found = ts::ReadFile(log);
  for (const char* error : {"Invalid read", "Invalid write", "Invalid free", "Jump to the invalid address"})
    EXPECT_EQ(found.find(error), std::string::npos) << found;
}

INSTANTIATE_TEST_SUITE_P(InputBoxCommands, UnderMemcheck, ::testing::Values(kCommands[1], kCommands[3]),
                         [](const ::testing::TestParamInfo<Command>& i) { return std::string(i.param.name); });

// Carts 20 to 24 have empty records beside damaged audio files: a redraw
// of their page asks about each file it cannot measure, in a box that
// waits. The browser closed meanwhile, the box answered: the redraw ends
// there.
TEST_F(BrowserClosedDuringAWait, ARedrawsErrorBox) {
  for (int32_t cart = 20; cart <= 24; ++cart) MakeFile(cart, "WAV", "RIFF\x10\0\0\0WAVEjunk" + std::to_string(cart));
  Start(/*realBoxes=*/true);
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.close == Close::CloseBox ? "close box, " : "menu item, ") + k.answer);
    const std::string browser = OpenBrowser();
    ASSERT_FALSE(browser.empty());
    KeysTo(browser, {"j"});
    const std::string jump = WaitWindow("Jump to Cart");
    ASSERT_FALSE(jump.empty());
    TypeInto(jump, {"2", "0", "Return"});
    const std::string box = WaitWindow("MCI ERROR: 263");
    ASSERT_FALSE(box.empty()) << server->Report();
    const size_t unloads = InReport("unload frmCartBrowser");
    server->Request(k.close == Close::CloseBox ? "close frmCartBrowser" : "menu mnuCartBrowser");
    ASSERT_TRUE(ts::WaitFor([&] { return InReport("unload frmCartBrowser") > unloads || !server->Running(); }, waitMs));
    TypeInto(box, {k.answer});
    ASSERT_TRUE(ts::WaitFor([&] { return x.FindWindow("MCI ERROR: 263").empty() || !server->Running(); }, waitMs));
    ASSERT_TRUE(server->Running()) << "the server ended, code " << server->ExitCode();
    // No box of the closed browser's redraw follows.
    Snapshot s = server->Snap();
    EXPECT_TRUE(x.FindWindow("MCI ERROR: 263").empty());
  }
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9050");
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
}

// The browser as the feed set-up dialog's picker: the window it opened (the
// search window, the jump box) ends with it, however the picker ends, and
// the set-up dialog beneath keeps its contents; a cancelled picker writes
// into no box, also when another picker is used while its wait is undone.
TEST_F(OperatorOnX, PickerWindowsEndWithThePicker) {
  Start();
  const std::string setup = OpenFeedSetupAudio();
  ASSERT_FALSE(setup.empty());
  struct Way {
    const char* key;      // opens the window in the picker
    const char* window;   // its form
    bool closeBox;        // the picker ends by its close box, else Esc
  } ways[] = {{"f", "frmFindCart", false}, {"j", "frmGoodInputBox", false}, {"f", "frmFindCart", true},
              {"j", "frmGoodInputBox", true}};
  for (const Way& w : ways) {
    SCOPED_TRACE(std::string(w.key) + (w.closeBox ? ", close box" : ", Esc"));
    Snapshot s = SnapUntil([](Snapshot& s) { return s["frmWireFeedSetup cmdAutoCaptIndex"]["visible"] == "1"; });
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartindex"]["text"], "9000");
    Click(s["frmWireFeedSetup cmdAutoCaptIndex"]);
    ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty());
    const std::string browser = x.FocusWindow("Cart Browser");
    ASSERT_FALSE(browser.empty());
    KeysTo(browser, {w.key});
    const std::string window = w.window;
    ASSERT_FALSE(SnapUntil([&](Snapshot& s) { return Showing(s, window); }).empty()) << server->Report();
    if (w.closeBox) server->Request("close frmCartBrowser");
    else KeysTo(browser, {"Escape"});
    s = SnapUntil([&](Snapshot& s) { return !Showing(s, "frmCartBrowser") && !Showing(s, window); });
    ASSERT_FALSE(s.empty()) << "the window stayed\n" << server->Report();
    EXPECT_TRUE(Showing(s, "frmWireFeedSetup"));
    EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartindex"]["text"], "9000");
    EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartStart"]["text"], "9001");
  }

  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
}

// Index's picker left with its jump box open; then Start's picker: its jump
// box to 7, Enter. Start gets 7, Index keeps 9000.
TEST_F(OperatorOnX, ACancelledPickerWritesNothing) {
  Start();
  const std::string setup = OpenFeedSetupAudio();
  ASSERT_FALSE(setup.empty());
  Snapshot s = server->Snap();
  Click(s["frmWireFeedSetup cmdAutoCaptIndex"]);
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty());
  std::string browser = x.FocusWindow("Cart Browser");
  KeysTo(browser, {"j"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmGoodInputBox"); }).empty());
  KeysTo(browser, {"Escape"});
  s = SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartBrowser"); });
  ASSERT_FALSE(s.empty());
  Click(s["frmWireFeedSetup cmdAutoCaptStart"]);
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty());
  browser = x.FocusWindow("Cart Browser");
  JumpTo(browser, "7");
  KeysTo(browser, {"Return"});
  s = SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartBrowser") && !Showing(s, "frmGoodInputBox"); });
  ASSERT_FALSE(s.empty());
  s = SnapUntil([](Snapshot& s) { return s["frmWireFeedSetup txtCaptureCartStart"]["text"] == "7"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartindex"]["text"], "9000");
  EXPECT_TRUE(Showing(s, "frmWireFeedSetup"));
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
}

// A triple click on a cell of the picker: the double click picks, and the
// third click does not fall through to the "Browse" button beneath.
TEST_F(OperatorOnX, ATripleClickInThePickerPicksOnce) {
  Start();
  const std::string setup = OpenFeedSetupAudio();
  ASSERT_FALSE(setup.empty());
  // Where the picker's cell 10 lies: the picker once, left with Esc.
  Snapshot s = server->Snap();
  Click(s["frmWireFeedSetup cmdAutoCaptIndex"]);
  s = SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser") && SelectedCell(s) == 1; });
  ASSERT_FALSE(s.empty()) << server->Report();
  const ts::ReportLine cell = s["frmCartBrowser CartNameL(10)"];
  KeysTo(x.FocusWindow("Cart Browser"), {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartBrowser"); }).empty());
  // The set-up dialog moved so that its "Browse" lies under that cell.
  s = server->Snap();
  int left = 0, top = 0;
  ASSERT_TRUE(x.WindowOrigin(setup, left, top));
  const ts::ReportLine browse = s["frmWireFeedSetup cmdAutoCaptIndex"];
  x.Xdotool({"windowmove", "--sync", setup, std::to_string(left + cell.CentreX() - browse.CentreX()),
             std::to_string(top + cell.CentreY() - browse.CentreY())});
  s = SnapUntil([&](Snapshot& s) {
    const ts::ReportLine b = s["frmWireFeedSetup cmdAutoCaptIndex"];
    return std::abs(b.CentreX() - cell.CentreX()) <= 2 && std::abs(b.CentreY() - cell.CentreY()) <= 2;
  });
  ASSERT_FALSE(s.empty()) << "the dialog did not move";

  Click(s["frmWireFeedSetup cmdAutoCaptIndex"]);
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser") && SelectedCell(s) == 1; }).empty());
  x.Xdotool({"click", "--repeat", "3", "--delay", "60", "1"});
  // Then clicks into the start box and a key, until the key is there (a
  // click soon after the pick is taken as part of the triple click): by
  // then the third click has been handled.
  const ts::ReportLine start = s["frmWireFeedSetup txtCaptureCartStart"];
  s = SnapUntil([&](Snapshot& s) {
    const std::string text = s["frmWireFeedSetup txtCaptureCartStart"]["text"];
    if (Showing(s, "frmCartBrowser") || (text.size() > 4 && text.rfind("9001", 0) == 0)) return true;
    if (!Showing(s, "frmCartBrowser") && s["frmWireFeedSetup txtCaptureCartindex"]["text"] == "9009") {
      Click(start);
      x.Keys({"End", "5"});
    }
    return false;
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_FALSE(Showing(s, "frmCartBrowser")) << "the picker opened again";
  EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartindex"]["text"], "9009");
  EXPECT_TRUE(server->Exit());
}

}  // namespace
