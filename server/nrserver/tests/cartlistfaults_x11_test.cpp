// The real nrServer on a private X display, its message boxes shown and
// answered by keys, over a part 10 cart list it cannot read (the fault
// shim fails its reads, for a while and for good) or cannot write (mode
// 0444 with the server run as nobody, or its writes failing): a record
// that could not be read shows as an empty cart and is never written, and
// copy, delete, move, swap and rename are each whole or nothing, refused
// with the system's reason; every file of the store stays byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "browser_fixture.h"
#include "operator_fixture.h"

using namespace cartstore_test;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
using FileState = std::map<std::string, std::string>;

class CartListFaultsOnX : public operator_test::OperatorOnX {
 protected:
  // Carts 9001 to 9005 hold a record and a WAV of one second that agree.
  void FillPartTen() {
    std::string list;
    for (int32_t cart = 9001; cart <= 9999; ++cart)
      list += cart <= 9005 ? Bytes(Filled("CART " + std::to_string(cart), 1.0f)) : WrittenEmpty();
    ts::WriteFile(ListPath(10), list);
    for (int32_t cart = 9001; cart <= 9005; ++cart) ts::WriteFile(Wav(cart), browser_test::WavBytes(1.0));
  }
  std::string Wav(int32_t cart) {
    char name[32];
    std::snprintf(name, sizeof name, "/ADK%05d.WAV", cart);
    return Folder((cart - 1) / 1000 + 1) + name;
  }
  // Starts the server with real boxes, feed 1 on `carts` ("first-last,
  // index"), `env` added; as nobody when `asNobody` and this is root.
  void StartWith(const std::string& feedCarts, std::map<std::string, std::string> env, bool asNobody) {
    CloseCartboardParts();
    plat::FileCloseAll();
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(dir / "news1/newsrig.ini", "[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\n" + feedCarts);
    std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                      "\r\nConfigFile=newsrig.ini\r\nNoIndexProcessing=1\r\n[FileLocations]\r\n";
    for (int i = 1; i <= 11; ++i) ini += "Carts" + std::to_string(i) + "=" + Folder(i) + "\r\n";
    ts::WriteFile(dir / "nrServer.INI", ini);
    env["NEWSRIG_UNATTENDED"] = "";
    std::vector<std::string> launcher;
    if (asNobody && ::geteuid() == 0) {
      if (!ts::OnPath("setpriv")) GTEST_SKIP() << "setpriv missing";
      for (const char* sub : {"home", "config", "run"}) fs::create_directories(dir / sub);
      env["HOME"] = dir / "home";
      env["XDG_CONFIG_HOME"] = dir / "config";
      env["XDG_RUNTIME_DIR"] = dir / "run";
      for (auto& e : fs::recursive_directory_iterator(dir.str()))
        ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(dir.str().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chmod((dir / "run").c_str(), 0700), 0);
      launcher = ts::AsNobodyLauncher();
    }
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt", env, launcher);
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 120000)) << server->Report();
  }

  // Every file of every part folder with its bytes.
  FileState Store() {
    FileState s;
    for (int part = 1; part <= 11; ++part)
      for (const auto& e : fs::directory_iterator(Folder(part)))
        if (e.is_regular_file()) s[e.path().string()] = ts::ReadFile(e.path().string());
    return s;
  }
  static std::string Differences(const FileState& want, const FileState& got) {
    std::string d;
    for (const auto& [path, bytes] : want)
      if (!got.count(path)) d += "missing " + path + "\n";
      else if (got.at(path) != bytes) d += "changed " + path + "\n";
    for (const auto& [path, bytes] : got)
      if (!want.count(path)) d += "added " + path + "\n";
    return d;
  }

  // The next message box: its text once it is on the display.
  std::string NextBox() {
    const std::string line = server->AwaitLine("message ");
    if (line.empty()) return "";
    box_ = x.FocusWindow("NewsrigServer");
    EXPECT_FALSE(box_.empty()) << "the box is not on the display: " << line;
    const size_t bar = line.find(" | ", line.find(" | ") + 3);
    return bar == std::string::npos ? line : line.substr(bar + 3);
  }
  // Answers that box by keys; the answer it gave.
  std::string Answer(const std::vector<std::string>& keys) {
    KeysTo(box_, keys);
    const std::string line = server->AwaitLine("message-answer ");
    return line.empty() ? "" : line.substr(15);
  }
  static std::vector<std::string> Digits(const std::string& number) {
    std::vector<std::string> keys;
    for (char c : number) keys.push_back(std::string(1, c));
    return keys;
  }
  // History lines holding `text`.
  int HistoryLines(const std::string& text) {
    Snapshot s = server->Snap();
    int n = 0;
    for (auto& [key, line] : s)
      if (key.rfind("frmHistory lblEventhist", 0) == 0 && line["text"].find(text) != std::string::npos) ++n;
    return n;
  }

  std::string box_;
};

// ---- a cart list that cannot be read -------------------------------------------

struct ReadCase {
  const char* name;
  const char* times;  // NEWSRIG_FAULT_READ_TIMES, "" for good
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class UnreadableList : public CartListFaultsOnX, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(UnreadableList, RecordsThatCouldNotBeReadAreShownEmptyAndNeverWritten) {
  FillPartTen();
  const FileState before = Store();
  const std::string faults = dir / "faults.log";
  std::map<std::string, std::string> env = {{"LD_PRELOAD", ts::FaultShim()},
                                            {"NEWSRIG_FAULT_READ", "Carts10.lst"},
                                            {"NEWSRIG_FAULT_LOG", faults}};
  const bool forGood = std::string(GetParam().times).empty();
  if (!forGood) env["NEWSRIG_FAULT_READ_TIMES"] = GetParam().times;
  // The feed on part 6: nothing reads part 10 until the browser shows it.
  StartWith("IndexCartNumber=5000\r\nStartCartNumber=5001\r\nEndCartNumber=5010\r\n", env, false);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  JumpTo(browser, "9001");
  if (HasFatalFailure()) return;
  // Their reads failed: cells 1 to 5 show carts 9001 to 9005 as empty.
  Snapshot s = server->Snap();
  for (int i = 1; i <= 5; ++i) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, " %05d : ", 9000 + i);
    EXPECT_EQ(ts::TrimRight(Cell(s, i)), ts::TrimRight(prefix)) << i;
    EXPECT_EQ(s["frmCartBrowser CartNameL(" + std::to_string(i) + ")"]["tag"], "0") << i;
  }
  EXPECT_GE(ts::ReadFile(faults).size(), 1u);
  EXPECT_EQ(Differences(before, Store()), "");
  // Page down and up: each redraw reads again; reads that work show the
  // records as they are, reads that fail show them empty again.
  for (int round = 0; round < 3; ++round) {
    KeysTo(browser, {"Next"});
    ASSERT_FALSE(SnapUntil([](Snapshot& s) { return Cell(s, 1).rfind(" 09020 : ", 0) == 0; }).empty());
    KeysTo(browser, {"Prior"});
    s = SnapUntil([](Snapshot& s) { return Cell(s, 1).rfind(" 09001 : ", 0) == 0; });
    ASSERT_FALSE(s.empty());
  }
  for (int i = 1; i <= 5; ++i) {
    const std::string want = forGood ? "" : "CART " + std::to_string(9000 + i);
    EXPECT_EQ(ts::TrimRight(Cell(s, i).substr(9)), want) << i;
  }
  EXPECT_EQ(server->Report().find("New Audio Found"), std::string::npos);
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(Differences(before, Store()), "");
}

INSTANTIATE_TEST_SUITE_P(ReadFaults, UnreadableList,
                         ::testing::Values(ReadCase{"ForAWhile", "25"}, ReadCase{"ForGood", ""}),
                         [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// ---- a cart list that cannot be written ------------------------------------------

struct WriteCase {
  const char* name;
  bool writeProtected;  // 0444 and the server as nobody; else its writes fail
  const char* reason;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class UnwritableList : public CartListFaultsOnX, public ::testing::WithParamInterface<WriteCase> {
 protected:
  // The move/copy dialog for the selected cart by `key` ("c" or "m"), the
  // destination typed, OK and Yes; the problem said; the dialog cancelled.
  std::string MoveOrCopy(const std::string& browser, const std::string& key, int32_t source, int32_t dest) {
    KeysTo(browser, {key});
    const std::string dialog = x.FocusWindow("Move/Copy Cart " + std::to_string(source));
    EXPECT_FALSE(dialog.empty()) << server->Report();
    if (dialog.empty()) return "";
    std::vector<std::string> keys = Digits(std::to_string(dest));
    keys.push_back("Return");
    KeysTo(dialog, keys);
    EXPECT_NE(NextBox().find("Please confirm that you want to "), std::string::npos);
    EXPECT_EQ(Answer({"Return"}), "Yes");
    std::string said = NextBox();
    if (said.rfind("There is already something in cart ", 0) == 0) {
      EXPECT_EQ(Answer({"Return"}), "No");  // a swap
      said = NextBox();
    }
    EXPECT_EQ(Answer({"Return"}), "OK");
    // The dialog stays open for another number; Esc.
    EXPECT_FALSE(SnapUntil([](Snapshot& s) { return Showing(s, "frmMoveCopyCart"); }).empty());
    KeysTo(dialog, {"Escape"});
    EXPECT_FALSE(SnapUntil([](Snapshot& s) { return !Showing(s, "frmMoveCopyCart"); }).empty());
    return said;
  }
};

TEST_P(UnwritableList, EveryCartOperationIsWholeOrNothing) {
  const WriteCase& c = GetParam();
  FillPartTen();
  std::map<std::string, std::string> env;
  if (c.writeProtected) {
    ASSERT_EQ(::chmod(ListPath(10).c_str(), 0444), 0);
  } else {
    env = {{"LD_PRELOAD", ts::FaultShim()}, {"NEWSRIG_FAULT_WRITE", "Carts10.lst"}};
  }
  const FileState before = Store();
  StartWith("StartCartNumber=9001\r\nEndCartNumber=9099\r\nLastRecordedCartNumber=9090\r\n", env,
            c.writeProtected);
  if (HasFatalFailure() || IsSkipped()) return;
  // A list opened for reading only is said once, at the connection.
  EXPECT_EQ(HistoryLines("The cart list " + ListPath(10) + " cannot be written : Permission denied"),
            c.writeProtected ? 1 : 0)
      << server->Report();
  const std::string browser = OpenBrowser();
  ASSERT_FALSE(browser.empty());
  auto check = [&](const std::string& what, const std::string& said, const std::string& problem) {
    SCOPED_TRACE(what);
    EXPECT_NE(said.find(problem), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(Differences(before, Store()), "");
  };

  JumpTo(browser, "9001");
  if (HasFatalFailure()) return;
  check("copy 9001 to 9020", MoveOrCopy(browser, "c", 9001, 9020), "There was a problem writing the record of cart ");

  JumpTo(browser, "9002");
  ts::ReportLine cell;
  ASSERT_TRUE(FindSelectedCart(9002, cell));
  ASSERT_TRUE(OpenCartMenu(cell, "mnuDelete"));
  KeysTo(browser, {"d"});
  EXPECT_EQ(NextBox(), "Are you sure you want to delete cart 9002?");
  EXPECT_EQ(Answer({"shift+Tab", "space"}), "Yes");
  const std::string deleted = NextBox();
  EXPECT_EQ(Answer({"Return"}), "OK");
  check("delete 9002", deleted, "There was a problem writing the record of cart 9002");

  JumpTo(browser, "9004");
  if (HasFatalFailure()) return;
  check("move 9004 to 9021", MoveOrCopy(browser, "m", 9004, 9021), "There was a problem writing the record of cart ");

  JumpTo(browser, "9001");
  if (HasFatalFailure()) return;
  check("swap 9001 and 9005", MoveOrCopy(browser, "m", 9001, 9005), "There was a problem writing the record of cart ");

  JumpTo(browser, "9003");
  ASSERT_TRUE(FindSelectedCart(9003, cell));
  ASSERT_TRUE(OpenCartMenu(cell, "mnuRename"));
  KeysTo(browser, {"n"});
  const std::string input = x.FocusWindow("Rename Cart");
  ASSERT_FALSE(input.empty());
  KeysTo(input, {"ctrl+a", "N", "E", "W", "Return"});
  const std::string renamed = NextBox();
  EXPECT_EQ(Answer({"Return"}), "OK");
  check("rename 9003", renamed, "There was a problem renaming the cart: ");
  EXPECT_EQ(renamed, std::string("There was a problem renaming the cart: ") + c.reason);

  // Import into the empty cart 9010.
  // Where nobody's file chooser finds it.
  ts::OpenTempFolder importFolder;
  ASSERT_FALSE(importFolder.path.empty());
  const std::string importWav = importFolder.path + "/import/NEWS.WAV";
  ts::WriteFile(importWav, browser_test::WavBytes(1.5));
  ASSERT_EQ(::chmod((importFolder.path + "/import").c_str(), 0755), 0);
  if (c.writeProtected && ::geteuid() == 0) {
    ASSERT_EQ(::chown((importFolder.path + "/import").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(importWav.c_str(), kNobody, kNobody), 0);
  }
  JumpTo(browser, "9010");
  ASSERT_TRUE(FindSelectedCart(9010, cell));
  ASSERT_TRUE(OpenCartMenu(cell, "mnuImport"));
  KeysTo(browser, {"i"});
  ASSERT_TRUE(ts::WaitFor([&] {
    const std::string focus = x.Xdotool({"getwindowfocus", "getwindowname"});
    return !focus.empty() && focus.rfind("Cart Browser", 0) != 0;
  })) << "no file chooser";
  x.Xdotool({"type", "--delay", "20", importWav});
  x.Keys({"Return"});
  const std::string imported = NextBox();
  EXPECT_EQ(Answer({"Return"}), "OK");
  check("import into 9010", imported, "There was a problem importing to Cart: 9010");
  EXPECT_EQ(server->AwaitLine("message ", 2000), "");
  EXPECT_TRUE(fs::exists(importWav));

  EXPECT_EQ(server->Report().find("New Audio Found"), std::string::npos);
  EXPECT_TRUE(server->Exit());
  EXPECT_EQ(Differences(before, Store()), "");
  if (c.writeProtected) {
    struct stat st;
    ASSERT_EQ(::stat(ListPath(10).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, UnwritableList,
                         ::testing::Values(WriteCase{"WriteProtected", true, "Permission denied"},
                                           WriteCase{"WritesFailing", false, "Disk full"}),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

}  // namespace
