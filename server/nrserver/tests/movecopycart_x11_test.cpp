// The real nrServer on a private X display, its message boxes shown and
// answered with the keyboard as an operator answers them: the move/copy
// dialog checks its cart at every showing however the one before ended,
// a copy or move into a part whose file system fills up leaves nothing
// behind, and an audio editor still running at exit leaves no empty file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cartstore_fixture.h"
#include "privatexvfb.h"
#include "realserver.h"
#include "smallfs.h"

using namespace cartstore_test;
namespace fs = std::filesystem;

namespace {

constexpr int kSelectedBack = 0xC00000;

// Every file under a folder (hidden ones too) with its bytes, by path.
using FileState = std::map<std::string, std::string>;

class CartsOnX : public CartStoreTest {
 protected:
  void SetUp() override {
    CartStoreTest::SetUp();
    ts::CoreApp();
    if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
    ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)
  }
  void TearDown() override {
    server.reset();
    CartStoreTest::TearDown();
  }

  // Starts the server on the cart store as the test left it, feed 1 set up
  // on carts of part 6 that the tests leave alone, message boxes shown.
  void Start(const std::string& editor = "") {
    CloseCartboardParts();
    plat::FileCloseAll();
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(dir / "news1/newsrig.ini",
                  "[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\nIndexCartNumber=5000\r\n"
                  "StartCartNumber=5001\r\nEndCartNumber=5010\r\n");
    std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n[FileLocations]\r\n";
    for (int i = 1; i <= 11; ++i) ini += "Carts" + std::to_string(i) + "=" + Folder(i) + "\r\n";
    if (!editor.empty()) ini += "AudioEditor=" + editor + "\r\n";
    ts::WriteFile(dir / "nrServer.INI", ini);
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt",
                                              std::map<std::string, std::string>{{"NEWSRIG_UNATTENDED", ""}});
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 120000)) << server->Report();
  }

  // The cart store on disk: every file of every part folder.
  FileState Store() {
    FileState s;
    for (int part = 1; part <= 11; ++part)
      for (const auto& e : fs::directory_iterator(Folder(part)))
        if (e.is_regular_file()) s[e.path().string()] = ts::ReadFile(e.path().string());
    return s;
  }
  std::string Wav(int32_t cart) {
    char name[32];
    std::snprintf(name, sizeof name, "/ADK%05d.WAV", cart);
    return Folder((cart - 1) / 1000 + 1) + name;
  }
  // The store with the list record of `cart` set to `record`.
  void SetRecord(FileState& s, int32_t cart, const std::string& record) {
    const int part = (cart - 1) / 1000 + 1;
    s[ListPath(part)].replace(static_cast<size_t>(cart - (part - 1) * 1000 - 1) * 300, 300, record);
  }
  std::string RecordIn(FileState& s, int32_t cart) {
    const int part = (cart - 1) / 1000 + 1;
    return s[ListPath(part)].substr(static_cast<size_t>(cart - (part - 1) * 1000 - 1) * 300, 300);
  }
  // Names of the files that differ between two states.
  static std::string Differences(const FileState& want, const FileState& got) {
    std::string d;
    for (const auto& [path, bytes] : want)
      if (!got.count(path)) d += "missing " + path + "\n";
      else if (got.at(path) != bytes) d += "changed " + path + "\n";
    for (const auto& [path, bytes] : got)
      if (!want.count(path)) d += "added " + path + "\n";
    return d;
  }

  using Snapshot = ts::RealServer::Snapshot;
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred) { return server->SnapUntil(pred); }
  static bool Showing(Snapshot& s, const std::string& window) { return ts::RealServer::Showing(s, window); }
  static std::string Cell(Snapshot& s, int i) { return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"]["text"]; }
  static int Back(Snapshot& s, int i) { return s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"].Int("back"); }
  void Click(const ts::ReportLine& r) { x.Click(r.CentreX(), r.CentreY()); }
  void KeysTo(const std::string& window, const std::vector<std::string>& keys) {
    x.Xdotool({"windowfocus", "--sync", window});
    x.Keys(keys);
  }
  static std::vector<std::string> Digits(const std::string& number) {
    std::vector<std::string> keys;
    for (char c : number) keys.push_back(std::string(1, c));
    return keys;
  }

  std::string OpenBrowser() {
    server->Request("menu mnuCartBrowser");
    EXPECT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmCartBrowser"); }).empty()) << server->Report();
    return x.FocusWindow("Cart Browser");
  }
  // The jump box, `cart` and Enter: the cart's cell selected (on the page
  // shown when it is there, else in cell 1 of a new page); that cell.
  int JumpTo(const std::string& browser, const std::string& cart) {
    KeysTo(browser, {"j"});
    const std::string box = x.FocusWindow("Jump to Cart");
    EXPECT_FALSE(box.empty());
    std::vector<std::string> keys = Digits(cart);
    keys.push_back("Return");
    KeysTo(box, keys);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, " %05d : ", std::stoi(cart));
    int cell = 0;
    SnapUntil([&](Snapshot& s) {
      if (Showing(s, "frmGoodInputBox")) return false;
      for (int i = 1; i <= 19; ++i)
        if (Cell(s, i).rfind(prefix, 0) == 0 && Back(s, i) == kSelectedBack) cell = i;
      return cell > 0;
    });
    EXPECT_GT(cell, 0) << "no jump to " << cart << "\n" << server->Report();
    return cell;
  }

  // The report's length now: messages after this mark are looked for.
  size_t Mark() { return server->Report().size(); }
  // The text of the first message box shown after `mark`, once it is on
  // the display ("" when none came).
  std::string Message(size_t mark, const std::string& title = "NewsrigServer") {
    std::string text;
    bool shown = ts::WaitFor([&] {
      const std::string r = server->Report();
      size_t at = r.find("\nmessage ", mark > 0 ? mark - 1 : 0);
      if (at == std::string::npos) return false;
      const size_t end = r.find('\n', at + 1);
      if (end == std::string::npos) return false;
      const std::string line = r.substr(at + 9, end - at - 9);
      const size_t bar = line.find(" | ", line.find(" | ") + 3);
      text = bar == std::string::npos ? line : line.substr(bar + 3);
      return true;
    });
    if (!shown) return "";
    box_ = x.FocusWindow(title);
    EXPECT_FALSE(box_.empty()) << "no box titled " << title;
    return text;
  }
  // Answers the box `Message` found with keys; the answer it gave.
  std::string Answer(const std::vector<std::string>& keys) {
    const size_t mark = Mark();
    KeysTo(box_, keys);
    std::string answer;
    ts::WaitFor([&] {
      const std::string r = server->Report();
      size_t at = r.find("\nmessage-answer ", mark > 0 ? mark - 1 : 0);
      if (at == std::string::npos) return false;
      answer = r.substr(at + 16, r.find('\n', at + 1) - at - 16);
      return true;
    });
    return answer;
  }

  // Carts 9001, 9002 and 9030 hold a record and a WAV of their own; the
  // others of part 10 are empty.
  void FillPartTen() {
    std::string list;
    for (int32_t cart = 9001; cart <= 9999; ++cart) {
      const bool used = cart == 9001 || cart == 9002 || cart == 9030;
      list += used ? Bytes(Filled("CART " + std::to_string(cart), 5)) : WrittenEmpty();
    }
    ts::WriteFile(ListPath(10), list);
    for (int32_t cart : {9001, 9002, 9030}) ts::WriteFile(Wav(cart), "RIFF wave of cart " + std::to_string(cart));
  }

  ts::PrivateXvfb x;
  std::unique_ptr<ts::RealServer> server;
  std::string box_;
};

// ---- the move/copy dialog's opening checks ----------------------------------

// How the first showing of the dialog (for cart 9001) ends.
enum class Ending { CopyDone, MoveDone, Escape, CloseBox, RefusedThenCancel };

std::string Name(Ending e) {
  switch (e) {
    case Ending::CopyDone: return "CopyDone";
    case Ending::MoveDone: return "MoveDone";
    case Ending::Escape: return "Escape";
    case Ending::CloseBox: return "CloseBox";
    case Ending::RefusedThenCancel: return "RefusedThenCancel";
  }
  return "unknown";
}
void PrintTo(Ending e, std::ostream* os) { *os << Name(e); }
std::string EndingName(const ::testing::TestParamInfo<Ending>& p) { return Name(p.param); }

class MoveCopyShowings : public CartsOnX, public ::testing::WithParamInterface<Ending> {
 protected:
  // Waits until the dialog is gone and the browser has the selection in
  // cell `cell`; false when the dialog shows instead.
  bool BrowserTookKeys(int cell) {
    Snapshot s = SnapUntil([&](Snapshot& s) { return Showing(s, "frmMoveCopyCart") || Back(s, cell) == kSelectedBack; });
    return !s.empty() && !Showing(s, "frmMoveCopyCart") && Back(s, cell) == kSelectedBack;
  }
};

TEST_P(MoveCopyShowings, EveryShowingChecksItsCartHoweverTheLastEnded) {
  Connect();
  FillPartTen();
  Start();
  FileState want = Store();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  ASSERT_GT(JumpTo(browser, "9001"), 0);

  // The first showing, and its end.
  const Ending ending = GetParam();
  KeysTo(browser, {ending == Ending::MoveDone ? "m" : "c"});
  const std::string dialog = x.FocusWindow("Move/Copy Cart 9001");
  ASSERT_FALSE(dialog.empty()) << server->Report();
  const std::string source = RecordIn(want, 9001), sourceWav = want[Wav(9001)];
  switch (ending) {
    case Ending::CopyDone:
    case Ending::MoveDone: {
      const int32_t to = ending == Ending::CopyDone ? 9032 : 9033;
      size_t mark = Mark();
      std::vector<std::string> keys = Digits(std::to_string(to));
      keys.push_back("Return");
      KeysTo(dialog, keys);
      EXPECT_EQ(Message(mark), std::string("Please confirm that you want to ") +
                                   (ending == Ending::CopyDone ? "COPY" : "MOVE") + "  Cart : 9001 to Cart : " +
                                   std::to_string(to));
      EXPECT_EQ(Answer({"Return"}), "Yes");
      SetRecord(want, to, source);
      want[Wav(to)] = sourceWav;
      if (ending == Ending::MoveDone) {
        SetRecord(want, 9001, WrittenEmpty());
        want.erase(Wav(9001));
      }
      break;
    }
    case Ending::Escape:
      KeysTo(dialog, {"Escape"});
      break;
    case Ending::CloseBox:
      server->Request("close frmMoveCopyCart");
      break;
    case Ending::RefusedThenCancel: {
      size_t mark = Mark();
      KeysTo(dialog, {"1", "2", "0", "0", "0", "Return"});
      EXPECT_EQ(Message(mark), "You must specify a cart from 1 to 9999");
      EXPECT_EQ(Answer({"Return"}), "OK");
      // The copy itself refused: No to overwriting cart 9030.
      mark = Mark();
      KeysTo(dialog, {"End", "shift+Home", "9", "0", "3", "0", "Return"});
      EXPECT_EQ(Message(mark), "Please confirm that you want to COPY  Cart : 9001 to Cart : 9030");
      mark = Mark();
      EXPECT_EQ(Answer({"Return"}), "Yes");
      EXPECT_EQ(Message(mark), "There is already something in cart 9030, Do you want to overwrite it?");
      EXPECT_EQ(Answer({"Return"}), "No");
      Snapshot s = SnapUntil([](Snapshot& s) { return Showing(s, "frmMoveCopyCart"); });
      ASSERT_FALSE(s.empty());
      Click(s["frmMoveCopyCart CancelB"]);
      break;
    }
  }
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty()) << server->Report();
  EXPECT_EQ(Differences(want, Store()), "");

  // "c" and "m" on the empty carts 9003 and 9004: no dialog, the keys after
  // them reach the browser.
  int cell = JumpTo(browser, "9003");
  ASSERT_GT(cell, 0);
  KeysTo(browser, {"c", "Down"});
  ASSERT_TRUE(BrowserTookKeys(cell + 1)) << "a dialog for the empty cart 9003";
  KeysTo(browser, {"m", "Up"});
  ASSERT_TRUE(BrowserTookKeys(cell)) << "a dialog for the empty cart 9004";
  // And on cart 10000, the grey cell after 9999.
  cell = JumpTo(browser, "9999");
  ASSERT_GT(cell, 0);
  for (const char* key : {"c", "m"}) {
    SCOPED_TRACE(key);
    Snapshot s = server->Snap();
    ASSERT_EQ(Cell(s, cell + 1), "");
    // The browser on top, and the pointer off the cell first: a move to
    // where it is never ends.
    x.Xdotool({"windowraise", browser});
    x.Xdotool({"mousemove", "0", "0"});
    Click(s["frmCartBrowser CartNameL(" + std::to_string(cell + 1) + ")"]);
    ASSERT_FALSE(SnapUntil([&](Snapshot& s) { return Back(s, cell + 1) == kSelectedBack; }).empty());
    KeysTo(browser, {key, "Up"});
    ASSERT_TRUE(BrowserTookKeys(cell)) << "a dialog for cart 10000";
  }

  // The next showings are fresh: their cart's caption, Move or Copy as
  // asked, the focus in the destination box with its text selected, and
  // Enter runs OK.
  JumpTo(browser, "9002");
  KeysTo(browser, {"m"});
  std::string again = x.FocusWindow("Move/Copy Cart 9002");
  ASSERT_FALSE(again.empty()) << server->Report();
  KeysTo(again, {"7", "7"});
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmMoveCopyCart txtDestCart"]["text"] == "77"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(s["frmMoveCopyCart optMove"]["value"], "1");
  EXPECT_EQ(s["frmMoveCopyCart optCopy"]["value"], "0");
  size_t mark = Mark();
  KeysTo(again, {"Return"});
  EXPECT_EQ(Message(mark), "Please confirm that you want to MOVE  Cart : 9002 to Cart : 77");
  EXPECT_EQ(Answer({"Escape"}), "No");
  KeysTo(again, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());

  KeysTo(browser, {"c"});
  again = x.FocusWindow("Move/Copy Cart 9002");
  ASSERT_FALSE(again.empty()) << server->Report();
  KeysTo(again, {"5"});
  s = SnapUntil([](Snapshot& s) { return s["frmMoveCopyCart txtDestCart"]["text"] == "5"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  EXPECT_EQ(s["frmMoveCopyCart optCopy"]["value"], "1");
  KeysTo(again, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());

  // Nothing else changed: every list file and WAV file byte for byte.
  EXPECT_EQ(Differences(want, Store()), "");
  EXPECT_TRUE(server->Exit());
}

INSTANTIATE_TEST_SUITE_P(Endings, MoveCopyShowings,
                         ::testing::Values(Ending::CopyDone, Ending::MoveDone, Ending::Escape, Ending::CloseBox,
                                           Ending::RefusedThenCancel),
                         EndingName);

// The source emptied while the dialog is open (written from outside, as the
// playout system does): OK copies nothing over the occupied destination,
// and says so.
TEST_F(CartsOnX, ASourceEmptiedMeanwhileIsNotCopiedOverAnotherCart) {
  Connect();
  FillPartTen();
  Start();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9002");
  KeysTo(browser, {"c"});
  const std::string dialog = x.FocusWindow("Move/Copy Cart 9002");
  ASSERT_FALSE(dialog.empty()) << server->Report();
  PutFromOutside(9002, EmptyCart);
  fs::remove(Wav(9002));
  const FileState want = Store();
  size_t mark = Mark();
  KeysTo(dialog, {"9", "0", "3", "0", "Return"});
  EXPECT_EQ(Message(mark), "Please confirm that you want to COPY  Cart : 9002 to Cart : 9030");
  mark = Mark();
  EXPECT_EQ(Answer({"Return"}), "Yes");
  // The operator is told, and the dialog closes; no question about cart
  // 9030.
  EXPECT_EQ(Message(mark), "Cart 9002 has changed in the meantime, so nothing was done.");
  mark = Mark();
  EXPECT_EQ(Answer({"Return"}), "OK");
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());
  const std::string after = server->Report().substr(mark);
  EXPECT_EQ(after.find("\nmessage "), std::string::npos) << after.substr(after.find("\nmessage "), 200);
  EXPECT_EQ(Differences(want, Store()), "");
  EXPECT_TRUE(server->Exit());
}

// ---- a copy or move into a part whose file system fills up -------------------

struct FullCase {
  const char* name;
  const char* key;     // the browser's key: "c" copy, "m" move
  const char* dest;    // cart 1500 is empty, cart 1234 holds a WAV
  std::vector<std::string> overwrite;  // keys for the overwrite question; none when not asked
  std::string answer;  // the answer those keys give
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullPart : public CartsOnX, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullPart, AFailedCopyLeavesTheDestinationAsItWas) {
  const FullCase& c = GetParam();
  // Part 2 (carts 1001 to 2000) on a file system of 3 MB; cart 9002's
  // audio is 5 MB.
  fs::create_directories(dir / "p2");
  ts::SmallFileSystem small(dir / "p2", "3m");
  ASSERT_TRUE(small.mounted) << "no tmpfs here";
  Connect();
  FillPartTen();
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  ts::WriteFile(Wav(9002), big);
  Put(1234, Filled("SMALL ONE", 2));
  ts::WriteFile(Wav(1234), "RIFF wave of cart 1234");
  MakeFile(1234, "TXT", "notes of cart 1234");
  Start();
  const FileState want = Store();

  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9002");
  KeysTo(browser, {c.key});
  const std::string dialog = x.FocusWindow("Move/Copy Cart 9002");
  ASSERT_FALSE(dialog.empty()) << server->Report();
  size_t mark = Mark();
  std::vector<std::string> keys = Digits(c.dest);
  keys.push_back("Return");
  KeysTo(dialog, keys);
  EXPECT_EQ(Message(mark), std::string("Please confirm that you want to ") + (*c.key == 'c' ? "COPY" : "MOVE") +
                               "  Cart : 9002 to Cart : " + c.dest);
  mark = Mark();
  EXPECT_EQ(Answer({"Return"}), "Yes");
  if (!c.overwrite.empty()) {
    const std::string question = Message(mark);
    EXPECT_EQ(question.rfind("There is already something in cart " + std::string(c.dest) +
                                 ", Do you want to overwrite it?",
                             0),
              0u)
        << question;
    mark = Mark();
    EXPECT_EQ(Answer(c.overwrite), c.answer);
  }
  EXPECT_EQ(Message(mark), "There was a problem copying the file : ADK09002.WAV");
  EXPECT_EQ(Answer({"Return"}), "OK");
  // The dialog stays for another number; Esc leaves it.
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmMoveCopyCart"); }).empty());
  KeysTo(dialog, {"Escape"});
  ASSERT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());

  // Nothing left at the destination, no other file made, every record and
  // file as it was, byte for byte.
  EXPECT_EQ(Differences(want, Store()), "");
  // The browser's page of the destination finds no new audio there.
  JumpTo(browser, c.dest);
  EXPECT_EQ(Differences(want, Store()), "");
  EXPECT_TRUE(server->Exit());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullPart,
    ::testing::Values(FullCase{"CopyToAnEmptyCart", "c", "1500", {}, ""},
                      FullCase{"CopyOverAnOccupiedCart", "c", "1234", {"shift+Tab", "space"}, "Yes"},
                      FullCase{"MoveToAnEmptyCart", "m", "1500", {}, ""},
                      FullCase{"MoveOverAnOccupiedCart", "m", "1234", {"shift+Tab", "space"}, "Yes"},
                      FullCase{"SwapWithAnOccupiedCart", "m", "1234", {"Return"}, "No"}),
    [](const ::testing::TestParamInfo<FullCase>& p) { return std::string(p.param.name); });

// ---- the audio editor at exit -------------------------------------------------

// File > Exit while the editor runs on an empty cart: the empty WAV made
// for the editor goes, as the editor's end would have taken it.
TEST_F(CartsOnX, ExitWhileTheEditorRunsLeavesNoEmptyWav) {
  Connect();
  FillPartTen();
  const std::string editor = dir / "editor/edit.sh";
  ts::WriteFile(editor,
                "#!/bin/sh\n"
                "d=$(dirname \"$0\")\n"
                "touch \"$d/started\"\n"
                "while [ -f \"$d/hold\" ]; do sleep 0.05; done\n");
  fs::permissions(editor, fs::perms::owner_all);
  ts::WriteFile(dir / "editor/hold", "");
  Start(editor);
  const FileState want = Store();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9050");
  Snapshot s = SnapUntil([](Snapshot& s) { return s["frmCartBrowser Toolbar1(EDIT)"]["enabled"] == "1"; });
  ASSERT_FALSE(s.empty()) << server->Report();
  Click(s["frmCartBrowser Toolbar1(EDIT)"]);
  ASSERT_TRUE(ts::WaitFor([&] { return fs::exists(dir / "editor/started"); }, 30000)) << server->Report();
  EXPECT_EQ(ts::ReadFile(Wav(9050)).size(), 44u);

  server->Request("menu mnuExit");
  EXPECT_TRUE(ts::WaitFor([&] { return !server->Running(); }, 30000));
  EXPECT_FALSE(fs::exists(Wav(9050)));
  EXPECT_EQ(Differences(want, Store()), "");
  fs::remove(dir / "editor/hold");
}

}  // namespace
