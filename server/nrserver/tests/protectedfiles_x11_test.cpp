// The real nrServer on a private X display, run as a user other than root
// (dropped to nobody with setpriv when the test runs as root): a
// write-protected feed INI is not replaced by the set-up dialog's OK, nor a
// write-protected cart WAV by Import; each is refused with the system's
// message, shown and answered by keys, and the file stays byte for byte
// with its mode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "browser_fixture.h"
#include "cartstore_fixture.h"
#include "operator_fixture.h"
#include "privatexvfb.h"
#include "realserver.h"

using namespace cartstore_test;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class ProtectedFilesOnX : public operator_test::ServerOnX {
 protected:
  using Snapshot = ts::RealServer::Snapshot;

  void SetUp() override {
    ServerOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() == 0 && !ts::OnPath("setpriv")) GTEST_SKIP() << "setpriv missing";
  }

  // Feed 1 with a write-protected INI; a WAV to import. The server runs as
  // nobody (when this is root), its message boxes shown.
  void Start() {
    CloseCartboardParts();
    plat::FileCloseAll();
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(feedIni, "; feed one\r\n[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\nStartCartNumber=9001\r\n"
                           "EndCartNumber=9099\r\n");
    std::string ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                      "\r\nConfigFile=newsrig.ini\r\nNoIndexProcessing=1\r\n[FileLocations]\r\n";
    for (int i = 1; i <= 11; ++i) ini += "Carts" + std::to_string(i) + "=" + Folder(i) + "\r\n";
    ts::WriteFile(dir / "nrServer.INI", ini);
    cartWav = Folder(10) + "/ADK09050.WAV";
    ASSERT_FALSE(importFolder.path.empty()) << "no folder in the temporary folder: " << std::strerror(errno);
    ts::WriteFile(importWav, browser_test::WavBytes(1.5));
    ASSERT_EQ(::chmod((importFolder.path + "/import").c_str(), 0755), 0);
    for (const char* sub : {"home", "config", "run"}) fs::create_directories(dir / sub);
    const bool root = ::geteuid() == 0;
    if (root) {
      for (auto& e : fs::recursive_directory_iterator(dir.str())) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(dir.str().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod((dir / "run").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(feedIni.c_str(), 0444), 0);
    iniBefore = ts::ReadFile(feedIni);
    std::map<std::string, std::string> env = {{"NEWSRIG_UNATTENDED", ""},
                                              {"HOME", dir / "home"},
                                              {"XDG_CONFIG_HOME", dir / "config"},
                                              {"XDG_RUNTIME_DIR", dir / "run"}};
    std::vector<std::string> launcher;
    if (root) launcher = ts::AsNobodyLauncher();
    server = std::make_unique<ts::RealServer>(dir, x.Display(), dir / "report.txt", env, launcher);
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 120000)) << server->Report();
    if (root) {
      struct stat st;
      ASSERT_EQ(::stat((dir / "report.txt").c_str(), &st), 0);
      ASSERT_EQ(st.st_uid, kNobody) << "the server does not run as nobody";
    }
  }
  // The message box shown: its line; answered with Return (its OK).
  std::string AnswerMessage() {
    const std::string line = server->AwaitLine("message ");
    std::string box;
    EXPECT_TRUE(ts::WaitFor([&] { return !(box = x.FindWindow("NewsrigServer")).empty(); })) << "no box on the display";
    if (box.empty()) return line;
    x.Xdotool({"windowfocus", "--sync", box});
    x.Keys({"Return"});
    EXPECT_EQ(server->AwaitLine("message-answer "), "message-answer OK");
    return line;
  }

  std::string feedIni = dir / "news1/newsrig.ini";
  std::string cartWav;
  // The file to import: where nobody's file chooser finds it.
  ts::OpenTempFolder importFolder;
  std::string importWav = importFolder.path + "/import/NEWS.WAV";
  std::string iniBefore, wavBefore;
};

TEST_F(ProtectedFilesOnX, AWriteProtectedFeedIniAndCartWavAreRefusedAndKept) {
  Start();
  if (HasFatalFailure()) return;
  const auto newsBefore = FilesIn(dir / "news1");
  const std::string recordBefore = StoredRecord(9050);

  // The set-up dialog's OK over the write-protected feed INI.
  server->Request("menu mnuSetupFeeds");
  ASSERT_NE(server->AwaitLine("load frmSettings"), "") << server->Report();
  server->Click(x, "frmSettings cmdDetails(0)");
  ASSERT_NE(server->AwaitLine("load frmWireFeedSetup"), "") << server->Report();
  server->Click(x, "frmWireFeedSetup cmdOK");
  const std::string refused = AnswerMessage();
  EXPECT_NE(refused.find("The settings could not be written to"), std::string::npos) << server->Report();
  EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
  // The dialog stays open; Cancel.
  Snapshot open = server->Snap();
  EXPECT_TRUE(ts::RealServer::Showing(open, "frmWireFeedSetup"));
  server->Click(x, "frmWireFeedSetup cmdCancel");
  ASSERT_NE(server->AwaitLine("unload frmWireFeedSetup"), "") << server->Report();
  server->Click(x, "frmSettings cmdCancel");
  ASSERT_NE(server->AwaitLine("unload frmSettings"), "") << server->Report();
  EXPECT_TRUE(ts::ReadFile(feedIni) == iniBefore) << ts::ReadFile(feedIni);
  EXPECT_EQ(ModeOf(feedIni), 0444u);
  EXPECT_EQ(FilesIn(dir / "news1"), newsBefore);

  // Import into cart 9050 over its write-protected WAV.
  server->Request("menu mnuCartBrowser");
  ASSERT_FALSE(server->SnapUntil([](Snapshot& s) { return ts::RealServer::Showing(s, "frmCartBrowser"); }).empty());
  const std::string browser = x.FocusWindow("Cart Browser");
  ASSERT_FALSE(browser.empty());
  x.Keys({"j"});
  ASSERT_FALSE(x.FocusWindow("Jump to Cart").empty());
  x.Keys({"9", "0", "5", "0", "Return"});
  // Cart 9050 selected (on the page shown).
  ts::ReportLine cell;
  ASSERT_TRUE(FindSelectedCart(9050, cell)) << server->Report();
  ASSERT_TRUE(OpenCartMenu(cell, "mnuImport")) << server->Report();
  // While the menu is open, a write-protected WAV of the user's appears
  // for the empty cart (as another program may leave one).
  ts::WriteFile(cartWav, browser_test::WavBytes(0.5));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(cartWav.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(cartWav.c_str(), 0444), 0);
  wavBefore = ts::ReadFile(cartWav);
  const auto partBefore = FilesIn(Folder(10));
  x.Keys({"i"});
  // The file chooser takes the keyboard: the file's path, Return.
  ASSERT_TRUE(ts::WaitFor([&] {
    const std::string focus = x.Xdotool({"getwindowfocus", "getwindowname"});
    return !focus.empty() && focus.rfind("Cart Browser", 0) != 0;
  })) << "no file chooser";
  x.Xdotool({"type", "--delay", "20", importWav});
  x.Keys({"Return"});
  const std::string problem = AnswerMessage();
  EXPECT_NE(problem.find("There was a problem importing to Cart: 9050"), std::string::npos) << server->Report();
  EXPECT_NE(problem.find("Permission denied"), std::string::npos) << problem;
  EXPECT_TRUE(ts::ReadFile(cartWav) == wavBefore) << ts::ReadFile(cartWav);
  EXPECT_EQ(ModeOf(cartWav), 0444u);
  EXPECT_EQ(FilesIn(Folder(10)), partBefore);
  EXPECT_TRUE(StoredRecord(9050) == recordBefore);
  // No further question (the original is not offered for deletion).
  EXPECT_EQ(server->AwaitLine("message ", 2000), "");
  EXPECT_TRUE(fs::exists(importWav));
  EXPECT_TRUE(server->Running());
  EXPECT_TRUE(server->Exit());
}

}  // namespace
