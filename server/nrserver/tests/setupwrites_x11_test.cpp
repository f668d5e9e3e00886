// The real nrServer on a private X display: the set-up dialogs write only
// what the operator meant, where the operator meant. Highlight words and
// font of a feed whose typed folder has no feed INI go to that folder, not
// to the running feed's files nor to the root; a blank Directory writes no
// file at all; text pasted with line breaks (xclip, Ctrl+V) into one-line
// boxes and a grid cell adds no section or key to the feed INI or the
// server INI.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "paths.h"
#include "privatexvfb.h"
#include "profile.h"
#include "realserver.h"
#include "reportlines.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, ts::ReportLine>;

// The sections of an INI file in order, each with its keys in order.
std::vector<std::pair<std::string, std::vector<std::string>>> Layout(const std::string& text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') out.push_back({line, {}});
    else if (!out.empty()) out.back().second.push_back(line.substr(0, line.find('=')));
  }
  return out;
}

// What a file at the root is now: "" when there is none.
std::string RootFile(const std::string& name) {
  struct stat st;
  if (::stat(("/" + name).c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

class SetupWritesOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::CoreApp();
    if (!ts::PrivateXvfb::Installed() || !ts::OnPath("xclip")) GTEST_SKIP() << "Xvfb, xdotool or xclip missing";
    ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
    ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    rootIni = RootFile("newsrig.ini");
    rootWords = RootFile("HiLight.wrd");
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Exit());
    }
    // Nothing was made or replaced at the root.
    EXPECT_EQ(RootFile("newsrig.ini"), rootIni);
    EXPECT_EQ(RootFile("HiLight.wrd"), rootWords);
  }

  // Feed 1 set up in news1 (a word list, categories, a cart range), the
  // cart store, and the server started on them.
  void Start() {
    ts::WriteFile(feedIni,
                  "; feed one\r\n[General]\r\nName=Metro Wire\r\n[Categories]\r\nName1=News\r\nCode1=NWS\r\n"
                  "[TextData]\r\nHighLightFont=Serif\r\nHighLightSize=10\r\nCutOverride=\r\n"
                  "[AudioCapture]\r\nStartCartNumber=9001\r\nEndCartNumber=9099\r\n");
    ts::WriteFile(feedWords, "fire\r\n");
    ts::WriteFile(serverIni, "[WireFeed1]\r\nNewsPath=" + (dir / "news1") + "\r\nConfigFile=newsrig.ini\r\n"
                             "NoIndexProcessing=1\r\n" + ts::CartStore(dir));
    server = std::make_unique<ts::RealServer>(dir, x.Display(), report);
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n")) << server->Report() << Messages();
  }
  std::string Messages() { return ts::ReadFile(dir / "messages.txt"); }

  // The control lines of a fresh snapshot, by "<form> <name>".
  Snapshot Snap() { return server->Snap(); }
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred) { return server->SnapUntil(pred); }
  // Puts `text` on the clipboard.
  void Clip(const std::string& text) { ASSERT_TRUE(x.SetClipboard(text)); }
  // Clicks into a box and pastes `text` over what it holds.
  void PasteInto(const std::string& key, const std::string& text) {
    Clip(text);
    server->Click(x, key);
    x.Keys({"ctrl+a", "ctrl+v"});
  }
  // Brings a tab of a window's tab control forward: Ctrl+Tab from its tab
  // bar or a control inside it.
  bool SelectTab(const std::string& form, int tab) {
    return !SnapUntil([&](Snapshot& s) {
              if (s[form + " TabStrip"].Int("selected") == tab) return true;
              x.Keys({"ctrl+Tab"});
              return false;
            }).empty();
  }
  // The settings dialog, then Details of feed `feed` with `folder` typed as
  // its Directory.
  void DetailsFor(int feed, const std::string& folder) {
    server->Request("menu mnuSetupFeeds");
    ASSERT_TRUE(server->Await("load frmSettings")) << server->Report();
    const std::string i = std::to_string(feed - 1);
    if (feed > 1) {
      // The feed's own tab first.
      server->Click(x, "frmSettings txtNewsFeedPath(0)");
      ASSERT_TRUE(SelectTab("frmSettings", feed - 1));
    }
    PasteInto("frmSettings txtNewsFeedPath(" + i + ")", folder);
    if (folder.empty()) x.Keys({"BackSpace"});
    ASSERT_TRUE(ts::WaitFor([&] { return Snap()["frmSettings txtNewsFeedPath(" + i + ")"]["text"] == folder; }));
    server->Click(x, "frmSettings cmdDetails(" + i + ")");
    ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();
  }
  // Formatting on the "Text " tab of the set-up dialog, words typed, OK.
  // The set-up dialog has just opened (its tab bar has the focus).
  void FormattingWithWords(const std::string& words) {
    ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3));
    server->Click(x, "frmWireFeedSetup cmdHighlight");
    ASSERT_TRUE(server->Await("load frmHighlightSettings")) << server->Report();
    ts::ReportLine field = server->Control("frmHighlightSettings txtHighlight");
    shownWords = field["text"];
    server->Click(x, "frmHighlightSettings txtHighlight");
    x.Keys({"ctrl+a", "BackSpace"});
    x.Xdotool({"type", "--delay", "20", words});
    server->Click(x, "frmHighlightSettings Command1");
  }

  ts::PrivateXvfb x;
  ts::ScratchDir dir{"x11setupwrites"};
  std::string report = dir / "report.txt";
  std::string serverIni = dir / "nrServer.INI";
  std::string feedIni = dir / "news1/newsrig.ini";
  std::string feedWords = dir / "news1/HiLight.wrd";
  std::string rootIni, rootWords, shownWords;
  std::unique_ptr<ts::RealServer> server;
};

// A configured feed pointed at a new empty folder, and a feed not set up
// with an existing empty folder: the typed folder's (empty) list is shown,
// and the words and font go to that folder.
TEST_F(SetupWritesOnX, HighlightOfAFeedWithoutIniGoesToTheTypedFolder) {
  Start();
  if (HasFatalFailure()) return;
  const std::string iniBefore = ts::ReadFile(feedIni), wordsBefore = ts::ReadFile(feedWords);
  struct Case {
    const char* name;
    int feed;
    std::string folder, words;
  } cases[] = {{"configured feed, new folder", 1, dir / "news2", "storm"},
               {"feed not set up", 2, dir / "news3", "flood"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.folder);
    DetailsFor(c.feed, c.folder);
    if (HasFatalFailure()) return;
    FormattingWithWords(c.words);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server->Await("unload frmHighlightSettings")) << server->Report() << Messages();
    EXPECT_EQ(shownWords, "");
    EXPECT_EQ(ts::ReadFile(c.folder + "/HiLight.wrd"), c.words + "\r\n");
    EXPECT_NE(plat::GetPrivateProfileString("TextData", "HighLightFont", "", c.folder + "/newsrig.ini"), "");
    // The running feed's files keep every byte.
    EXPECT_EQ(ts::ReadFile(feedWords), wordsBefore);
    EXPECT_EQ(ts::ReadFile(feedIni), iniBefore);
    server->Click(x, "frmWireFeedSetup cmdCancel");
    ASSERT_TRUE(server->Await("unload frmWireFeedSetup"));
    server->Click(x, "frmSettings cmdCancel");
    ASSERT_TRUE(server->Await("unload frmSettings"));
  }
  EXPECT_EQ(ts::ReadFile(feedWords), wordsBefore);
  EXPECT_EQ(ts::ReadFile(feedIni), iniBefore);
}

TEST_F(SetupWritesOnX, DetailsAndOkWithABlankDirectoryWriteNoFile) {
  Start();
  if (HasFatalFailure()) return;
  auto files = [&] {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir.str()))
      if (e.path().filename() != "report.txt" && e.path().filename() != "report.txt.req" &&
          e.path().filename() != "messages.txt")
        out.insert(e.path().string() + "=" +
                   (e.is_regular_file() ? std::to_string(std::hash<std::string>()(ts::ReadFile(e.path().string())))
                                        : "folder"));
    return out;
  };
  const auto before = files();
  DetailsFor(3, "");
  if (HasFatalFailure()) return;
  // The highlight dialog's OK is refused, so are the set-up dialog's OK and
  // Apply.
  FormattingWithWords("quake");
  if (HasFatalFailure()) return;
  auto refusals = [&] {
    std::string m = Messages();
    size_t n = 0;
    for (size_t at = m.find("No news directory"); at != std::string::npos; at = m.find("No news directory", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(ts::WaitFor([&] { return refusals() == 1; })) << Messages();
  server->Click(x, "frmHighlightSettings Command2");
  ASSERT_TRUE(server->Await("unload frmHighlightSettings"));
  // The defaults are shown.
  EXPECT_EQ(Snap()["frmWireFeedSetup txtCaptureCartStart"]["text"], "9001");
  server->Click(x, "frmWireFeedSetup cmdOK");
  ASSERT_TRUE(ts::WaitFor([&] { return refusals() == 2; })) << Messages();
  server->Click(x, "frmWireFeedSetup cmdApply");
  ASSERT_TRUE(ts::WaitFor([&] { return refusals() == 3; })) << Messages();
  server->Click(x, "frmWireFeedSetup cmdCancel");
  ASSERT_TRUE(server->Await("unload frmWireFeedSetup"));
  server->Click(x, "frmSettings cmdCancel");
  ASSERT_TRUE(server->Await("unload frmSettings"));
  EXPECT_EQ(files(), before);
}

TEST_F(SetupWritesOnX, PastedLineBreaksAddNoSectionOrKey) {
  Start();
  if (HasFatalFailure()) return;

  server->Request("menu mnuSetupFeeds");
  ASSERT_TRUE(server->Await("load frmSettings"));
  server->Click(x, "frmSettings cmdDetails(0)");
  ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();

  PasteInto("frmWireFeedSetup txtWireName", "Evil\r\n[AudioCapture]\r\nStartCartNumber=1\r\nX");
  ASSERT_TRUE(ts::WaitFor([&] {
    return Snap()["frmWireFeedSetup txtWireName"]["text"] == "Evil [AudioCapture] StartCartNumber=1 X";
  })) << Snap()["frmWireFeedSetup txtWireName"]["text"];

  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3));
  PasteInto("frmWireFeedSetup txtCutOverride", "X\r\n[AudioCapture]\r\nStartCartNumber=1\r\nEndCartNumber=50");

  // Categories: the editor of the first name cell.
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 1));
  ts::ReportLine grid = server->Control("frmWireFeedSetup gridcategories");
  Clip("Sport\n[AudioCapture]\nEndCartNumber=50");
  x.ClickAt(grid.Rect(0) + 20, grid.Rect(1) + 24);  // row 1, the name column
  ASSERT_TRUE(ts::WaitFor([&] { return Snap()["frmWireFeedSetup txtCategoryEntry"]["visible"] == "1"; }));
  x.Keys({"ctrl+a", "ctrl+v", "Return"});
  // The editor closes on Enter, its text in the cell (checked in the file).
  ASSERT_TRUE(ts::WaitFor([&] {
    ts::ReportLine editor = Snap()["frmWireFeedSetup txtCategoryEntry"];
    return editor["visible"] == "0" && editor["text"] == "Sport [AudioCapture] EndCartNumber=50";
  })) << Snap()["frmWireFeedSetup txtCategoryEntry"]["text"];

  server->Click(x, "frmWireFeedSetup cmdOK");
  ASSERT_TRUE(server->Await("unload frmWireFeedSetup")) << server->Report() << Messages();

  // The server settings' Directory box of feed 2; Apply, OK.
  server->Click(x, "frmSettings txtNewsFeedPath(0)");
  ASSERT_TRUE(SelectTab("frmSettings", 1));
  PasteInto("frmSettings txtNewsFeedPath(1)", "Evil\r\n[FileLocations]\r\nCarts1=/tmp\r\n[WireFeed1]\r\nNewsPath=/tmp");
  server->Click(x, "frmSettings cmdApply");
  ASSERT_TRUE(ts::WaitFor([&] { return Messages().find("These settings will take effect") != std::string::npos; }));
  server->Click(x, "frmSettings cmdOK");
  ASSERT_TRUE(server->Await("unload frmSettings")) << Messages();

  // A folder box of the cart store folders dialog (the 11th row); OK.
  server->Request("menu mnuSettingsAudio");
  ASSERT_TRUE(server->Await("load frmCartLocations")) << server->Report();
  PasteInto("frmCartLocations txtCartLocations(11)", "/tmp/x\r\n[WireFeed2]\r\nNewsPath=/tmp");
  server->Click(x, "frmCartLocations cmdDone");
  ASSERT_TRUE(ts::WaitFor([&] { return plat::GetPrivateProfileString("FileLocations", "Carts11", "", serverIni) != ""; }))
      << ts::ReadFile(serverIni) << Messages();

  // The feed INI: only its own sections, one of each, each key once, and
  // in [AudioCapture] only the keys the dialog and the feed window write.
  const std::string feed = ts::ReadFile(feedIni);
  EXPECT_EQ(feed.rfind("; feed one\r\n[General]\r\n", 0), 0u) << feed;
  const std::set<std::string> feedSections = {"[General]", "[Categories]", "[Priorities]", "[Bulletin]", "[TextData]",
                                              "[AudioCapture]", "[RecordAudioFormat]", "[StoryDelimiters]"};
  std::set<std::string> seen;
  for (const auto& [section, keys] : Layout(feed)) {
    EXPECT_TRUE(feedSections.count(section)) << section << "\n" << feed;
    EXPECT_TRUE(seen.insert(section).second) << "second " << section << "\n" << feed;
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << section << "\n" << feed;
    if (section != "[AudioCapture]") continue;
    for (const auto& key : keys) {
      EXPECT_TRUE(std::set<std::string>({"IndexCartNumber", "StartCartNumber", "EndCartNumber", "ClearCartCount",
                                         "AudioActivationLevel", "AudioStartDuration", "AudioEndDuration",
                                         "MaxCutLength", "LastRecordedCartNumber",
                                         "CurrentlyRecordingCartNumber"}).count(key)) << key;
    }
  }
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", feedIni), "Evil [AudioCapture] StartCartNumber=1 X");
  EXPECT_EQ(plat::GetPrivateProfileString("Categories", "Name1", "", feedIni), "Sport [AudioCapture] EndCartNumber=50");
  EXPECT_EQ(plat::GetPrivateProfileString("TextData", "CutOverride", "", feedIni),
            "X [AudioCapture] StartCartNumber=1 EndCartNumber=50");
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "StartCartNumber", 0, feedIni), 9001);
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "EndCartNumber", 0, feedIni), 9099);

  // The server INI: one section of each name, only the keys it has.
  const auto layout = Layout(ts::ReadFile(serverIni));
  std::set<std::string> names;
  for (const auto& [section, keys] : layout) {
    EXPECT_TRUE(names.insert(section).second) << "second " << section << "\n" << ts::ReadFile(serverIni);
    for (const auto& key : keys) {
      if (section == "[FileLocations]") {
        EXPECT_EQ(key.rfind("Carts", 0), 0u) << key;
      } else {
        EXPECT_TRUE(std::set<std::string>({"NewsPath", "ConfigFile", "CapturePort", "BouncePort", "SoundCard",
                                           "NoIndexProcessing"}).count(key)) << section << " " << key;
      }
    }
  }
  EXPECT_EQ(layout.front().first, "[WireFeed1]");
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed1", "NewsPath", "", serverIni), dir / "news1");
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed2", "NewsPath", "", serverIni),
            "Evil [FileLocations] Carts1=/tmp [WireFeed1] NewsPath=/tmp");
  EXPECT_EQ(plat::GetPrivateProfileString("FileLocations", "Carts1", "", serverIni), plat::UpperCase(dir / "carts/part1"));
  EXPECT_EQ(plat::GetPrivateProfileString("FileLocations", "Carts11", "", serverIni), "/TMP/X [WIREFEED2] NEWSPATH=/TMP");
}

}  // namespace
