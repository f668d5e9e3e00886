// The real nrServer on a private X display, its message boxes shown and
// answered by keys: a server INI that cannot be read at start-up is said so
// and never written over, and Cart Locations that could not be written are
// not put in use. The fault shim fails reads or writes of the INI.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <cctype>

#include "privatexvfb.h"
#include "realserver.h"
#include "reportlines.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class ServerIniOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::CoreApp();
    if (!ts::PrivateXvfb::Installed() || !ts::OnPath("xclip")) GTEST_SKIP() << "Xvfb, xdotool or xclip missing";
    ASSERT_TRUE(x.Available()) << "Xvfb did not start";
    ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(dir / "news1/newsrig.ini",
                  "[General]\r\nName=Metro Wire\r\n[AudioCapture]\r\nStartCartNumber=9001\r\nEndCartNumber=9099\r\n");
    // Parts 1 to 5, 6 to 10 and 11 in three folders, each list file there.
    ini = "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\nNoIndexProcessing=1\r\n"
          "[FileLocations]\r\n";
    for (int n = 1; n <= 11; ++n) {
      const std::string folder = dir / (n <= 5 ? "carts/first" : n <= 10 ? "carts/second" : "carts/third");
      fs::create_directories(folder);
      if (n <= 10) ts::WriteFile(folder + "/Carts" + std::to_string(n) + ".lst", std::string(300, 'x'));
      ini += "Carts" + std::to_string(n) + "=" + folder + "\r\n";
    }
    ts::WriteFile(dir / "nrServer.INI", ini);
  }
  void TearDown() override {
    if (server && server->Running()) {
      EXPECT_TRUE(server->Exit());
    }
  }

  void Start(std::map<std::string, std::string> env) {
    env["NEWSRIG_UNATTENDED"] = "";
    env["LD_PRELOAD"] = ts::FaultShim();
    server = std::make_unique<ts::RealServer>(dir, x.Display(), report, env);
  }
  // Every file under the scratch folder with its bytes (only its name with
  // `bytes` false), the server's own report files left out.
  std::map<std::string, std::string> Files(bool bytes = true) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.str())) {
      const std::string p = e.path().string();
      if (!e.is_regular_file() || p.rfind(report, 0) == 0) continue;
      out[p] = bytes ? ts::ReadFile(p) : "";
    }
    return out;
  }
  // The next message box: on the display, answered by `keys` once it has
  // the keyboard; its text and the answer it took.
  std::pair<std::string, std::string> AnswerBox(const std::vector<std::string>& keys) {
    const std::string shown = server->AwaitLine("message ", 60000);
    if (shown.empty()) {
      ADD_FAILURE() << "no message box came: " << server->Report();
      return {};
    }
    const std::string id = x.FocusWindow("NewsrigServer");
    EXPECT_FALSE(id.empty()) << "the box is not on the display: " << shown;
    x.Keys(keys);
    const std::string answer = server->AwaitLine("message-answer ", 60000);
    EXPECT_FALSE(answer.empty()) << "the box was not answered: " << shown;
    const size_t icon = shown.find(" | ");
    return {shown.substr(shown.find(" | ", icon + 3) + 3), answer.substr(answer.find(' ') + 1)};
  }

  ts::ScratchDir dir{"inifaults"};
  ts::PrivateXvfb x;
  std::string report = dir / "report.txt";
  std::string ini;
  std::unique_ptr<ts::RealServer> server;
};

// Reads of the INI fail (EIO) for the first reads or for good. The box says
// so with the reason; Retry reads again and Cancel (Esc) ends the server.
// Nothing is asked of feed 1's folder or the cart folders, nothing is
// written, and no list file is made anywhere.
TEST_F(ServerIniOnX, AServerIniThatCouldNotBeReadIsSaidAndNeverWrittenOver) {
  struct Case {
    const char* what;
    const char* failingReads;  // "" for good
    int retries;               // Retry answers before the last answer
    bool started;
  } cases[] = {
      {"for a while, then Retry", "1", 1, true},
      {"for good, Retry then Esc", "", 1, false},
      {"for good, Esc", "", 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::map<std::string, std::string> before = Files(), names = Files(false);
    std::map<std::string, std::string> env{{"NEWSRIG_FAULT_READ", dir / "nrServer.INI"}};
    if (*k.failingReads) env["NEWSRIG_FAULT_READ_TIMES"] = k.failingReads;
    Start(env);
    const std::string said = "The server settings in " + (dir / "nrServer.INI") +
                             " could not be read (Input/output error), so the server cannot start";
    for (int r = 0; r < k.retries; ++r) {
      // Cancel is the default: Tab brings the focus to Retry.
      auto [text, answer] = AnswerBox({"Tab", "Return"});
      EXPECT_EQ(text.rfind(said, 0), 0u) << text;
      EXPECT_EQ(answer, "Retry");
    }
    if (k.started) {
      ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 60000)) << server->Report();
      ts::RealServer::Snapshot s = server->Snap();
      EXPECT_TRUE(ts::RealServer::Showing(s, "frmWireFeed")) << server->Report();
      EXPECT_EQ(server->Lines("message ").size(), 1u) << server->Report();
      EXPECT_TRUE(server->Exit());
    } else {
      auto [text, answer] = AnswerBox({"Escape"});
      EXPECT_EQ(text.rfind(said, 0), 0u) << text;
      EXPECT_EQ(answer, "Cancel");
      ASSERT_TRUE(ts::WaitFor([&] { return !server->Running(); }, 60000));
      EXPECT_NE(server->ExitCode(), 0);
      EXPECT_EQ(server->Report().find("load frmCartLocations"), std::string::npos);
      EXPECT_EQ(server->Report().find("load frmWireFeed"), std::string::npos);
    }
    EXPECT_EQ(server->Report().find("Select Primary News Feed Directory"), std::string::npos);
    server.reset();
    EXPECT_EQ(ts::ReadFile(dir / "nrServer.INI"), ini);
    // A run that started pads the list files; no file is made anywhere.
    EXPECT_EQ(Files(false), names);
    if (!k.started) {
      EXPECT_EQ(Files(), before);
    }
    fs::remove(report);
    fs::remove(report + ".req");
  }
}

// Writing the INI fails (ENOSPC): OK says so with the reason, and the new
// folder is not used: no question of making its list file, the INI byte for
// byte as it was, and the dialog loaded again shows the folders in use.
TEST_F(ServerIniOnX, CartLocationsThatCouldNotBeWrittenAreNotPutInUse) {
  fs::create_directories(dir / "carts/new");
  // The fresh file that would replace the INI is named after it.
  Start({{"NEWSRIG_FAULT_WRITE", "nrServer.INI"}});
  ASSERT_TRUE(server->WaitFor("snapshot-end startup\n", 60000)) << server->Report();
  const std::map<std::string, std::string> before = Files();

  server->Request("menu mnuSettingsAudio");
  ASSERT_TRUE(server->Await("load frmCartLocations")) << server->Report();
  ASSERT_TRUE(x.SetClipboard(dir / "carts/new"));
  server->Click(x, "frmCartLocations txtCartLocations(1)");
  x.Keys({"ctrl+a", "ctrl+v"});
  ASSERT_FALSE(server->SnapUntil([&](ts::RealServer::Snapshot& s) {
                       return s["frmCartLocations txtCartLocations(1)"]["text"] == dir / "carts/new";
                     }).empty());
  x.Keys({"Return"});
  auto [text, answer] = AnswerBox({"Return"});
  EXPECT_EQ(text, "The cart locations could not be written to " + (dir / "nrServer.INI") + " Disk full");
  EXPECT_EQ(answer, "OK");
  // A question of making the new part's list file would have come before
  // this snapshot is taken.
  ts::RealServer::Snapshot s = server->Snap();
  EXPECT_EQ(server->Lines("message ").size(), 1u) << server->Report();
  EXPECT_TRUE(ts::RealServer::Showing(s, "frmCartLocations")) << "the dialog stays for Esc or another try";
  EXPECT_EQ(ts::ReadFile(dir / "nrServer.INI"), ini);
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(fs::is_empty(dir / "carts/new"));

  // Closed and shown again: it loads the folders in use.
  server->Request("close frmCartLocations");
  ASSERT_TRUE(server->Await("unload frmCartLocations")) << server->Report();
  server->Request("menu mnuSettingsAudio");
  ASSERT_TRUE(server->Await("load frmCartLocations")) << server->Report();
  s = server->SnapUntil([&](ts::RealServer::Snapshot& s) { return ts::RealServer::Showing(s, "frmCartLocations"); });
  EXPECT_EQ(s["frmCartLocations txtCartLocations(1)"]["text"], Upper(dir / "carts/first"));
  EXPECT_EQ(s["frmCartLocations txtCartLocations(6)"]["text"], Upper(dir / "carts/second"));
  x.Keys({"Escape"});
}

}  // namespace
