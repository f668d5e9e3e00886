// The cart browser closed while one of its commands waits for the operator:
// the real nrServer on a private X display, every command of the cart's
// right-click menu that waits chosen by its key, the browser closed (its
// close box, or "Display Cart &Browser", which unloads it), then the box
// the command opened answered by keys, Enter and Esc, as it is shown. The
// server lives on and shows the browser again; a representative part also
// runs under valgrind's memcheck, which must find no invalid read or write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <map>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "browser_fixture.h"
#include "operator_fixture.h"

using namespace operator_test;
namespace fs = std::filesystem;

namespace {

// How the box a command opened is answered.
enum class Box {
  InputBox,   // the input box: "x" typed, then the key
  Message,    // a message box
  FileOpen,   // the file chooser: Enter with the file typed
  MoveCopy,   // the move/copy dialog: Enter with a free destination typed
  Search,     // the search window: the key
  Editor,     // the audio editor: it ends
};

struct Command {
  const char* name;
  const char* key;    // its letter in the menu
  int32_t firstCart;  // the cart of the first case; each case takes the next
  bool filled;        // the carts hold a recording
  Box box;
  const char* title;  // the box's window caption
  bool followUp;      // Enter brings a message box after it
  const char* button; // the toolbar button that runs it, else nullptr (the menu)
};

// Every command of the right-click menu that waits for the operator.
const Command kCommands[] = {
    {"Record", "r", 9010, false, Box::Message, "NewsrigServer", false, nullptr},
    {"TitleThenRecord", "t", 9010, false, Box::InputBox, "Enter Name for Cut", true, nullptr},
    {"TitleThenRecordRefused", "t", 500, false, Box::Message, "NewsrigServer", false, nullptr},
    {"Rename", "n", 9010, true, Box::InputBox, "Rename Cart", false, nullptr},
    {"Delete", "d", 9010, true, Box::Message, "NewsrigServer", false, nullptr},
    {"Import", "i", 9010, false, Box::FileOpen, "", true, nullptr},
    {"Move", "m", 9010, true, Box::MoveCopy, "", true, nullptr},
    {"Copy", "c", 9010, true, Box::MoveCopy, "", true, nullptr},
};

// Every toolbar button whose command waits for the operator.
const Command kToolbarCommands[] = {
    {"Jump", "", 9010, false, Box::InputBox, "Jump to Cart", false, "JUMP"},
    {"Find", "", 9010, false, Box::Search, "Find a cart on the Cartboard", false, "FIND"},
    {"Move", "", 9010, true, Box::MoveCopy, "", true, "MOVE"},
    {"Copy", "", 9010, true, Box::MoveCopy, "", true, "COPY"},
    {"Edit", "", 9010, false, Box::Editor, "", false, "EDIT"},
    {"Delete", "", 9010, true, Box::Message, "NewsrigServer", false, "DELETE"},
};

// How the browser is closed while the box waits: the report's close (as
// its close box), "Display Cart &Browser", or Ctrl+F4 on the browser (only
// where the wait leaves the browser the keyboard).
enum class Close { CloseBox, MenuItem, CtrlF4 };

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

  // Right-clicks the selected cell once the browser has the keyboard (no
  // box over it), and chooses the command by its key once the menu shows. A
  // click that brought no menu window is given again. A toolbar command by a
  // click on its button.
  void Choose(const Command& c, const std::string& browser) {
    Snapshot s = SnapUntil([](Snapshot& s) { return SelectedCell(s) > 0; });
    ASSERT_FALSE(s.empty());
    if (c.button) {
      const std::string key = std::string("frmCartBrowser Toolbar1(") + c.button + ")";
      s = SnapUntil([&](Snapshot& s) { return s[key]["enabled"] == "1" && s[key].Rect(2) > 0; });
      ASSERT_FALSE(s.empty()) << key << " not shown";
      Click(s[key]);
      return;
    }
    s = SnapUntil([](Snapshot& s) { return SelectedCell(s) > 0 && !Showing(s, "frmGoodInputBox"); });
    ASSERT_FALSE(s.empty());
    const ts::ReportLine cell = s["frmCartBrowser CartNameL(" + std::to_string(SelectedCell(s)) + ")"];
    ASSERT_TRUE(ts::WaitFor([&] {
      x.Xdotool({"windowfocus", browser});
      return x.Xdotool({"getwindowfocus"}).substr(0, browser.size()) == browser;
    }, waitMs)) << "the browser did not take the keyboard";
    const size_t windows = x.Stack().size();
    auto shown = [](Snapshot& s) { return s["frmCartBrowser mnuRename"].Rect(2) > 0; };
    bool menu = false;
    for (int click = 0; click < 3 && !menu; ++click) {
      x.ClickAt(cell.CentreX(), cell.CentreY(), "3");
      menu = !server->SnapUntil(shown, click < 2 ? 20000 : waitMs).empty();
      // A menu window on the display that the report does not show yet is
      // waited for, not clicked again.
      if (!menu && x.Stack().size() > windows) {
        menu = !SnapUntil(shown).empty();
        break;
      }
    }
    ASSERT_TRUE(menu) << "the menu did not show\n" << x.Run("xwininfo", {"-root", "-tree"});
    x.Keys({c.key});
  }

  // One case: the command chosen on `cart`, the browser closed, the box
  // answered; the server alive.
  void RunCase(const Command& c, const Case& k, int32_t cart) {
    const std::string browser = OpenBrowser();
    ASSERT_FALSE(browser.empty());
    JumpTo(browser, std::to_string(cart));
    Choose(c, browser);
    std::string title = c.title;
    if (c.box == Box::MoveCopy) title = "Move/Copy Cart " + std::to_string(cart);
    std::string box;
    if (c.box == Box::Editor) {
      ASSERT_TRUE(ts::WaitFor([&] { return fs::exists(dir / "editor/started") || !server->Running(); }, waitMs));
      fs::remove(dir / "editor/started");
    } else if (c.box == Box::FileOpen) {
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
    ASSERT_TRUE(c.box == Box::Editor || !box.empty()) << c.name << ": no box\n" << server->Report();

    const size_t unloads = InReport("unload frmCartBrowser"), loads = InReport("\nload frmCartBrowser");
    if (k.close == Close::CtrlF4) KeysTo(browser, {"ctrl+F4"});
    else server->Request(k.close == Close::CloseBox ? "close frmCartBrowser" : "menu mnuCartBrowser");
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
      case Box::Search:
        // It closed with its browser.
        ASSERT_TRUE(Gone(title)) << "the search window stayed";
        break;
      case Box::Editor:
        // The editor ends; the empty audio file made for it goes.
        fs::remove(dir / "editor/hold");
        ASSERT_TRUE(ts::WaitFor([&] { return !fs::exists(CartAudioFile(cart)) || !server->Running(); }, waitMs));
        ts::WriteFile(dir / "editor/hold", "");
        break;
    }
    // What follows an answer: the notice after a title, the question after
    // an import, the confirmation of a move or copy (over its dialog); each
    // answered with Enter.
    if (enter && c.followUp) {
      const std::string next = WaitWindow("NewsrigServer");
      ASSERT_FALSE(next.empty()) << c.name << ": no box after the answer\n" << x.Run("xwininfo", {"-root", "-tree"});
      TypeInto(next, {"Return"});
      ASSERT_TRUE(Gone("NewsrigServer"));
    }
    if (!title.empty()) {
      ASSERT_TRUE(Gone(title)) << c.name << ": the box stayed";
    }
    ASSERT_TRUE(server->Running()) << c.name << ": the server ended, code " << server->ExitCode();
  }

  void RunCommand(const Command& c, const std::vector<Case>& cases) {
    std::vector<int32_t> carts;
    for (size_t i = 0; i < cases.size(); ++i)
      if (c.filled) carts.push_back(c.firstCart + static_cast<int32_t>(i));
    Fill(carts);
    importFile = dir / "Morning News.wav";
    ts::WriteFile(importFile, browser_test::WavBytes(1));
    if (c.box == Box::Editor) {
      audioEditor = dir / "editor/edit.sh";
      ts::WriteFile(audioEditor,
                    "#!/bin/sh\n"
                    "d=$(dirname \"$0\")\n"
                    "touch \"$d/started\"\n"
                    "while [ -f \"$d/hold\" ]; do sleep 0.05; done\n");
      fs::permissions(audioEditor, fs::perms::owner_all);
      ts::WriteFile(dir / "editor/hold", "");
    }
    Start(/*realBoxes=*/true, launcher, launcher.empty() ? 120000 : 300000);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i].close == Close::CloseBox   ? "close box, "
                               : cases[i].close == Close::MenuItem ? "menu item, "
                                                                   : "Ctrl+F4, ") +
                   cases[i].answer);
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
    if (c.box == Box::Editor) fs::remove(dir / "editor/hold");
    // The browser shows again and takes keys.
    const std::string browser = OpenBrowser();
    ASSERT_FALSE(browser.empty());
    JumpTo(browser, "9050");
    EXPECT_TRUE(server->Exit(launcher.empty() ? 30000 : 120000));
    EXPECT_EQ(server->ExitCode(), 0) << server->Report();
  }

  // The report's length now: messages after this mark are looked for.
  size_t Mark() { return server->Report().size(); }
  // The text of the first message box shown after `mark` (its window in
  // box_), "" when none came before `stop` held or the wait ended.
  std::string MessageAfter(size_t mark, const std::function<bool()>& stop = [] { return false; }) {
    std::string text;
    const bool shown = ts::WaitFor([&] {
      const std::string r = server->Report();
      const size_t at = r.find("\nmessage ", mark > 0 ? mark - 1 : 0);
      const size_t end = at == std::string::npos ? at : r.find('\n', at + 1);
      if (end == std::string::npos) return stop() || !server->Running();
      const std::string line = r.substr(at + 9, end - at - 9);
      const size_t bar = line.find(" | ", line.find(" | ") + 3);
      text = bar == std::string::npos ? line : line.substr(bar + 3);
      return true;
    }, waitMs);
    box_.clear();
    if (!shown || text.empty()) return "";
    box_ = WaitWindow("NewsrigServer");
    return text;
  }
  // The answer given after `mark` ("" when none came in time).
  std::string AnswerAfter(size_t mark) {
    std::string answer;
    ts::WaitFor([&] {
      const std::string r = server->Report();
      const size_t at = r.find("\nmessage-answer ", mark > 0 ? mark - 1 : 0);
      if (at == std::string::npos) return !server->Running();
      answer = r.substr(at + 16, r.find('\n', at + 1) - at - 16);
      return true;
    }, waitMs);
    return answer;
  }
  // Answers the box MessageAfter found with keys; the answer it gave.
  std::string Answer(const std::vector<std::string>& keys) {
    if (box_.empty()) return "";
    const size_t mark = Mark();
    TypeInto(box_, keys);
    return AnswerAfter(mark);
  }
  // The move or copy dialog for the selected cart `cart`, by its key; its
  // window, once it has the keyboard.
  std::string MoveCopyDialog(const std::string& browser, const char* key, int32_t cart) {
    KeysTo(browser, {key});
    return x.FocusWindow("Move/Copy Cart " + std::to_string(cart));
  }
  static std::vector<std::string> Digits(const std::string& number) {
    std::vector<std::string> keys;
    for (char c : number) keys.push_back(std::string(1, c));
    return keys;
  }

  std::string importFile;
  std::vector<std::string> launcher;
  std::string box_;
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
  const Command& c = GetParam();
  // A toolbar command: one case, which is enough to free its button under
  // its click, and keeps the case under a minute on a loaded machine.
  if (c.button) RunCommand(c, {{c.box == Box::MoveCopy ? Close::MenuItem : Close::CloseBox, "Return"}});
  else RunCommand(c, {{Close::CloseBox, "Return"}, {Close::MenuItem, "Escape"}});
  const std::string found = ts::ReadFile(log);
  for (const char* error : {"Invalid read", "Invalid write", "Invalid free", "Jump to the invalid address"})
    EXPECT_EQ(found.find(error), std::string::npos) << found;
}

INSTANTIATE_TEST_SUITE_P(InputBoxCommands, UnderMemcheck, ::testing::Values(kCommands[1], kCommands[3]),
                         [](const ::testing::TestParamInfo<Command>& i) { return std::string(i.param.name); });

// The same for the toolbar's buttons: each command that waits, the browser
// closed each way while it waits (Ctrl+F4 where the wait leaves the browser
// the keyboard), its box answered.
class EveryButton : public BrowserClosedDuringAWait, public ::testing::WithParamInterface<Command> {};

TEST_P(EveryButton, ServerLivesAndShowsTheBrowserAgain) {
  const Command& c = GetParam();
  std::vector<Case> cases = {{Close::CloseBox, "Return"}, {Close::MenuItem, "Escape"}};
  if (c.box == Box::InputBox || c.box == Box::Search || c.box == Box::Editor)
    cases.push_back({Close::CtrlF4, "Return"});
  else
    cases.push_back({Close::CloseBox, "Escape"});
  RunCommand(c, cases);
}

INSTANTIATE_TEST_SUITE_P(Toolbar, EveryButton, ::testing::ValuesIn(kToolbarCommands),
                         [](const ::testing::TestParamInfo<Command>& i) { return std::string(i.param.name); });

// Under memcheck: JUMP (a modeless box) closed by its close box and MOVE (a
// modal dialog) closed by the menu item, while each waits.
INSTANTIATE_TEST_SUITE_P(Toolbar, UnderMemcheck, ::testing::Values(kToolbarCommands[0], kToolbarCommands[2]),
                         [](const ::testing::TestParamInfo<Command>& i) { return std::string(i.param.name); });

// ---- answers that come after their cart changed ------------------------------

// The rename box of cart 9010 left open while the cart is moved to 9040 or
// deleted in the browser; then Enter in the box: the operator is told, and
// no record is written (9010 stays empty, not a named cart without audio).
class RenameBoxLeftOpen : public BrowserClosedDuringAWait, public ::testing::WithParamInterface<const char*> {};

TEST_P(RenameBoxLeftOpen, WritesNothingOnceItsCartChanged) {
  const std::string change = GetParam();
  Fill({9010});
  Start(/*realBoxes=*/true);
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9010");
  Choose(kCommands[3], browser);
  const std::string rename = WaitWindow("Rename Cart");
  ASSERT_FALSE(rename.empty()) << server->Report();
  // Off the browser, whose toolbar it would cover.
  x.Xdotool({"windowmove", "--sync", rename, "500", "420"});
  TypeInto(rename, {"ctrl+a", "e", "v", "e", "n", "i", "n", "g"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return s["frmGoodInputBox Text1"]["text"] == "evening"; }).empty());

  size_t mark = Mark();
  if (change == "Moved") {
    const std::string dialog = MoveCopyDialog(browser, "m", 9010);
    ASSERT_FALSE(dialog.empty()) << server->Report();
    TypeInto(dialog, {"9", "0", "4", "0", "Return"});
    EXPECT_EQ(MessageAfter(mark), "Please confirm that you want to MOVE  Cart : 9010 to Cart : 9040");
    EXPECT_EQ(Answer({"Return"}), "Yes");
    ASSERT_TRUE(ts::WaitFor([&] { return StoredRecord(9040) == Bytes(Filled("CART 9010", 5)); }, waitMs));
  } else {
    Choose(kToolbarCommands[5], browser);
    EXPECT_EQ(MessageAfter(mark), "Are you sure you want to delete cart 9010?");
    EXPECT_EQ(Answer({"shift+Tab", "space"}), "Yes");
  }
  ASSERT_TRUE(ts::WaitFor([&] { return StoredRecord(9010) == WrittenEmpty(); }, waitMs));

  // Enter in the box: a message, and the record stays empty.
  mark = Mark();
  TypeInto(rename, {"Return"});
  EXPECT_EQ(MessageAfter(mark, [&] { return StoredRecord(9010) != WrittenEmpty(); }),
            "Cart 9010 has changed in the meantime, so nothing was done.");
  EXPECT_EQ(Answer({"Return"}), "OK");
  EXPECT_EQ(StoredRecord(9010), WrittenEmpty());
  if (change == "Moved") {
    EXPECT_EQ(StoredRecord(9040), Bytes(Filled("CART 9010", 5)));
  }
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cart, RenameBoxLeftOpen, ::testing::Values("Moved", "Deleted"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// The overwrite question of a copy or move of 9010 over 9030 waits while
// 9010 is emptied from outside (as the playout system does); Yes then
// copies nothing: the operator is told, and every record and file stays as
// the outside change left it.
class OverwriteQuestion : public BrowserClosedDuringAWait, public ::testing::WithParamInterface<const char*> {
 protected:
  // The list and audio files of part 10, by path.
  std::map<std::string, std::string> PartTen() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(Folder(10)))
      if (e.is_regular_file()) files[e.path().string()] = ts::ReadFile(e.path().string());
    return files;
  }
  // The dialog for 9010 with 9030 typed, confirmed: the overwrite question
  // is shown (its text), its box in box_.
  std::string AskOverwrite(const std::string& browser, const char* key) {
    const std::string dialog = MoveCopyDialog(browser, key, 9010);
    EXPECT_FALSE(dialog.empty()) << server->Report();
    dialog_ = dialog;
    size_t mark = Mark();
    TypeInto(dialog, {"9", "0", "3", "0", "Return"});
    EXPECT_EQ(MessageAfter(mark).rfind("Please confirm that you want to ", 0), 0u);
    mark = Mark();
    EXPECT_EQ(Answer({"Return"}), "Yes");
    return MessageAfter(mark);
  }
  std::string dialog_;
};

TEST_P(OverwriteQuestion, AnsweredAfterTheSourceWasEmptiedCopiesNothing) {
  const std::string key = GetParam();
  Fill({9010, 9030});
  Start(/*realBoxes=*/true);
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9010");
  const std::string question = AskOverwrite(browser, key.c_str());
  ASSERT_EQ(question.rfind("There is already something in cart 9030, Do you want to overwrite it?", 0), 0u)
      << question;
  const std::string box = box_;
  PutFromOutside(9010, EmptyCart);
  fs::remove(CartAudioFile(9010));
  const auto want = PartTen();

  size_t mark = Mark();
  // Yes: the first button, before the default No.
  EXPECT_EQ(Answer({"shift+Tab", "space"}), "Yes");
  EXPECT_EQ(MessageAfter(mark, [&] { return PartTen() != want; }),
            "Cart 9010 has changed in the meantime, so nothing was done.");
  EXPECT_EQ(Answer({"Return"}), "OK");
  EXPECT_TRUE(PartTen() == want) << "the store changed";
  KeysTo(dialog_, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());
  EXPECT_TRUE(PartTen() == want) << "the store changed";
  EXPECT_TRUE(server->Exit());
}

INSTANTIATE_TEST_SUITE_P(CopyOrMove, OverwriteQuestion, ::testing::Values("c", "m"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(*i.param == 'c' ? "Copy" : "Move");
                         });

// ---- questions ended without a choice -----------------------------------------

// The move's "overwrite or swap" question (Yes, No, Cancel; No the default)
// ended by Esc, or by its dialog closing under it: Cancel, and nothing is
// moved or swapped.
class SwapQuestion : public OverwriteQuestion {};

TEST_P(SwapQuestion, EndedWithoutAChoiceCancels) {
  const std::string ending = GetParam();
  Fill({9010, 9030});
  Start(/*realBoxes=*/true);
  const auto want = PartTen();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9010");
  const std::string question = AskOverwrite(browser, "m");
  ASSERT_EQ(question.rfind("There is already something in cart 9030, Do you want to overwrite it? (If you choose NO", 0),
            0u)
      << question;
  const size_t mark = Mark();
  if (ending == "Escape") {
    EXPECT_EQ(Answer({"Escape"}), "Cancel");
    // The dialog stays for another number; Esc leaves it.
    ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmMoveCopyCart"); }).empty());
    KeysTo(dialog_, {"Escape"});
  } else {
    server->Request("close frmMoveCopyCart");
    EXPECT_EQ(AnswerAfter(mark), "Cancel");
  }
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());
  EXPECT_TRUE(PartTen() == want) << "carts moved or swapped";
  // The browser still takes keys, and nothing more was done meanwhile.
  JumpTo(browser, "9030");
  EXPECT_TRUE(PartTen() == want) << "carts moved or swapped";
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Move, SwapQuestion, ::testing::Values("Escape", "DialogClosed"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Cart Locations with a new folder for part 2, OK: "Part 2 ... Do you wish
// to create it" (Yes, No, Cancel; Yes the default) ended by Esc, or by the
// dialog closing under it: Cancel, and no list file is made there.
class CreatePartQuestion : public BrowserClosedDuringAWait, public ::testing::WithParamInterface<const char*> {};

TEST_P(CreatePartQuestion, EndedWithoutAChoiceCancels) {
  const std::string ending = GetParam();
  Start(/*realBoxes=*/true);
  const std::string folder = dir / "newpart2";
  fs::create_directories(folder);
  server->Request("menu mnuSettingsAudio");
  Snapshot s = SnapUntil([](Snapshot& s) {
    return s["frmCartLocations cmdDone"]["visible"] == "1" && s["frmCartLocations cmdDone"].Rect(2) > 0;
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  Click(s["frmCartLocations txtCartLocations(2)"]);
  x.Keys({"ctrl+a"});
  x.Xdotool({"type", "--delay", "20", folder});
  std::string upper = folder;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_FALSE(SnapUntil([&](Snapshot& s) { return s["frmCartLocations txtCartLocations(2)"]["text"] == folder ||
                                                   s["frmCartLocations txtCartLocations(2)"]["text"] == upper; })
                   .empty());
  size_t mark = Mark();
  Click(s["frmCartLocations cmdDone"]);
  const std::string question = MessageAfter(mark);
  ASSERT_EQ(question.rfind("Part 2 of the Cartboard has not been found.", 0), 0u) << question;
  mark = Mark();
  if (ending == "Escape") {
    EXPECT_EQ(Answer({"Escape"}), "Cancel");
  } else {
    server->Request("close frmCartLocations");
    EXPECT_EQ(AnswerAfter(mark), "Cancel");
  }
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartLocations"); }).empty());
  EXPECT_TRUE(fs::is_empty(folder)) << "a list file was made";
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
  EXPECT_TRUE(fs::is_empty(folder)) << "a list file was made";
}

INSTANTIATE_TEST_SUITE_P(CartLocations, CreatePartQuestion, ::testing::Values("Escape", "DialogClosed"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// ---- smaller items ----------------------------------------------------------------

// Esc in the Settings dialog cancels it: it closes and writes nothing.
TEST_F(OperatorOnX, EscapeCancelsTheSettingsDialog) {
  Start();
  const std::string before = ts::ReadFile(dir / "nrServer.INI");
  server->Request("menu mnuSetupFeeds");
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmSettings txtNewsConfigFile(0)"]["visible"] == "1"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  const std::string settings = x.FocusWindow("Settings");
  ASSERT_FALSE(settings.empty());
  Click(s["frmSettings txtNewsConfigFile(0)"]);
  x.Keys({"End", "x"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return s["frmSettings txtNewsConfigFile(0)"]["text"] == "newsrig.inix"; })
                   .empty());
  KeysTo(settings, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmSettings"); }).empty()) << "Esc did not close it";
  EXPECT_EQ(ts::ReadFile(dir / "nrServer.INI"), before);
  EXPECT_TRUE(server->Exit());
}

// A "menu" request for a dialog that is showing, while its box waits: no
// second showing inside the first; the box is answered and the dialog
// ends as usual.
TEST_F(BrowserClosedDuringAWait, ADialogShowingIsNotShownAgainInsideItself) {
  Start(/*realBoxes=*/true);
  server->Request("menu mnuSettingsAudio");
  Snapshot s = SnapUntil([](Snapshot& s) {
    return s["frmCartLocations txtCartLocations(2)"]["visible"] == "1" &&
           s["frmCartLocations txtCartLocations(2)"].Rect(2) > 0;
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  const std::string folder = dir / "newpart2";
  fs::create_directories(folder);
  Click(s["frmCartLocations txtCartLocations(2)"]);
  x.Keys({"ctrl+a"});
  x.Xdotool({"type", "--delay", "20", folder});
  ASSERT_FALSE(SnapUntil([&](Snapshot& s) { return s["frmCartLocations txtCartLocations(2)"]["text"].size() ==
                                                   folder.size(); }).empty());
  Click(s["frmCartLocations cmdDone"]);
  ASSERT_FALSE(WaitWindow("NewsrigServer").empty());
  const size_t refused = InReport("\nrefused frmCartLocations");
  server->Request("menu mnuSettingsAudio");
  ASSERT_TRUE(ts::WaitFor([&] { return InReport("\nrefused frmCartLocations") > refused || !server->Running(); },
                          waitMs))
      << server->Report();
  // Escape: Cancel; the dialog hides once.
  TypeInto(WaitWindow("NewsrigServer"), {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartLocations"); }).empty());
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
}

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
    // No box of the closed browser's redraw follows: watched for a while.
    EXPECT_FALSE(ts::WaitFor([&] { return !x.FindWindow("MCI ERROR: 263").empty(); }, 3000))
        << "the closed browser's redraw went on";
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

// Index's picker left with Esc while its audio editor runs (a wait that
// is no window of the browser's and cannot be closed with it); then
// Start's picker: 7, Enter; then the editor ends. Start gets 7, Index keeps
// 9000: the answer is what the picker held when its showing ended.
TEST_F(OperatorOnX, APickerLeftDuringAnEditWritesNothing) {
  audioEditor = dir / "editor/edit.sh";
  ts::WriteFile(audioEditor,
                "#!/bin/sh\n"
                "d=$(dirname \"$0\")\n"
                "touch \"$d/started\"\n"
                "while [ -f \"$d/hold\" ]; do sleep 0.05; done\n");
  fs::permissions(audioEditor, fs::perms::owner_all);
  ts::WriteFile(dir / "editor/hold", "");
  Start();
  const std::string setup = OpenFeedSetupAudio();
  ASSERT_FALSE(setup.empty());
  Snapshot s = server->Snap();
  Click(s["frmWireFeedSetup cmdAutoCaptIndex"]);
  s = SnapUntil([](Snapshot& s) {
    return Showing(s, "frmCartBrowser") && s["frmCartBrowser Toolbar1(EDIT)"]["enabled"] == "1" &&
           s["frmCartBrowser Toolbar1(EDIT)"].Rect(2) > 0;
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  std::string browser = x.FocusWindow("Cart Browser");
  Click(s["frmCartBrowser Toolbar1(EDIT)"]);
  ASSERT_TRUE(ts::WaitFor([&] { return fs::exists(dir / "editor/started"); }, 60000)) << server->Report();
  KeysTo(browser, {"Escape"});
  s = SnapUntil([](Snapshot& s) { return !Showing(s, "frmCartBrowser"); });
  ASSERT_FALSE(s.empty());
  Click(s["frmWireFeedSetup cmdAutoCaptStart"]);
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty());
  browser = x.FocusWindow("Cart Browser");
  JumpTo(browser, "7");
  KeysTo(browser, {"Return"});
  s = SnapUntil([](Snapshot& s) { return s["frmWireFeedSetup txtCaptureCartStart"]["text"] == "7"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  // The editor ends: the edit's wait, and Index's showing under it, end.
  const std::string audio = CartAudioFile(9000);
  fs::remove(dir / "editor/hold");
  ASSERT_TRUE(ts::WaitFor([&] { return !fs::exists(audio); }, 60000)) << server->Report();
  // Index's box must not change: watched for a while after the edit ended.
  std::string index = "9000";
  EXPECT_FALSE(ts::WaitFor([&] {
    Snapshot now = server->Snap();
    if (!now.empty()) index = now["frmWireFeedSetup txtCaptureCartindex"]["text"];
    return index != "9000";
  }, 5000)) << "Index got " << index;
  s = server->Snap();
  EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartStart"]["text"], "7");
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(server->ExitCode(), 0);
}

// A triple click on a cell of the picker: the double click picks once, and
// the third click, at any spacing a hand gives it, does not fall through to
// the "Browse" button beneath.
class TripleClick : public OperatorOnX, public ::testing::WithParamInterface<int> {};

TEST_P(TripleClick, InThePickerPicksOnce) {
  const int spacing = GetParam();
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
  const size_t loads = InReport("\nload frmCartBrowser");
  // A double click, and the third click `spacing` ms after its second.
  char pause[16];
  std::snprintf(pause, sizeof pause, "%.3f", spacing / 1000.0);
  x.Xdotool({"click", "--repeat", "2", "--delay", "60", "1", "sleep", pause, "click", "1"});
  // The pick lands in the index box (once the picker has gone).
  s = SnapUntil([&](Snapshot& s) { return s["frmWireFeedSetup txtCaptureCartindex"]["text"] == "9009"; });
  ASSERT_FALSE(s.empty()) << "no pick\n" << server->Report();
  // Then a click into the start box and a key, until the key is there: by
  // then every click before them has been handled.
  const ts::ReportLine start = s["frmWireFeedSetup txtCaptureCartStart"];
  s = SnapUntil([&](Snapshot& s) {
    const std::string text = s["frmWireFeedSetup txtCaptureCartStart"]["text"];
    if (Showing(s, "frmCartBrowser") || (text.size() > 4 && text.rfind("9001", 0) == 0)) return true;
    Click(start);
    x.Keys({"End", "5"});
    return false;
  });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_FALSE(Showing(s, "frmCartBrowser")) << "the picker opened again";
  EXPECT_EQ(InReport("\nload frmCartBrowser"), loads);
  EXPECT_EQ(s["frmWireFeedSetup txtCaptureCartindex"]["text"], "9009");
  EXPECT_TRUE(server->Exit());
}

INSTANTIATE_TEST_SUITE_P(Spacing, TripleClick, ::testing::Values(60, 150, 250, 350, 400),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param) + "ms"; });

}  // namespace
