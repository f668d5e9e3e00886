// The real nrServer on a private X display, its message boxes shown and
// answered by keys: a set-up file that cannot be read is said so where it
// is loaded, and nothing is saved over it until it has been read whole. The
// fault shim fails reads of the feed INI or of the word list for a while
// and then not. A Directory of "/" or "\" gets no files at the root (the
// server runs where the root cannot be written).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "privatexvfb.h"
#include "realserver.h"
#include "reportlines.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, ts::ReportLine>;

// A feed INI with every section and none of the defaults.
const std::string kFullFeedIni =
    "[General]\r\nName=Northern Wire\r\nExpireAudio=1\r\n"
    "[Categories]\r\nName1=News\r\nCode1=NWS\r\nExpiry1=3\r\nName2=Sport\r\nCode2=SPT\r\nExpiry2=7\r\n"
    "Name3=Weather\r\nCode3=WX\r\nExpiry3=1\r\nUnknownCategory=2\r\nHighlightCategory=3\r\n"
    "[Priorities]\r\nName1=Flash\r\nCode1=F\r\nColour1=255\r\nName2=Urgent\r\nCode2=U\r\nColour2=0\r\n"
    "Name3=Routine\r\nCode3=R\r\nColour3=16711680\r\n"
    "[Bulletin]\r\nType A=Headlines\r\nType B=Business\r\nFlashChannel1=Studio One\r\nFlashChannel2=Studio Two\r\n"
    "[TextData]\r\nSettings=19200,e,7,1\r\nHandShaking=2\r\nTitleStart=5\r\nTitleLength=40\r\nAuthorStart=50\r\n"
    "AuthorLength=10\r\nCategoryStart=61\r\nCategoryLength=3\r\nPriorityStart=65\r\nPriorityLength=1\r\n"
    "StoryStart=80\r\nStoryLength=0\r\nDiscardFileSize=120\r\nCutOverride=\r\nHighLightFont=Serif\r\n"
    "HighLightSize=14\r\nHighLightBold=0\r\nHighLightColor=32768\r\n"
    "[AudioCapture]\r\nIndexCartNumber=500\r\nStartCartNumber=501\r\nEndCartNumber=599\r\nClearCartCount=4\r\n"
    "AudioActivationLevel=35\r\nAudioStartDuration=2\r\nAudioEndDuration=12\r\nMaxCutLength=900\r\n"
    "LastRecordedCartNumber=533\r\n"
    "[RecordAudioFormat]\r\nChannels=2\r\nSampleRate=22050\r\nFormat=1\r\n"
    "[StoryDelimiters]\r\nStartChar=2\r\nEndChar=3\r\n";

// Every "section/key" of an INI text with its value.
std::map<std::string, std::string> Values(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[section + "/" + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

class ReadFaultsOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ts::CoreApp();
    if (!ts::PrivateXvfb::Installed() || !ts::OnPath("xclip")) GTEST_SKIP() << "Xvfb, xdotool or xclip missing";
    ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();
    ASSERT_TRUE(ts::HoldPort(6960));  // feed 1's status port (no sound card)
    ASSERT_TRUE(ts::RegisterLibrary("kxControls.so", dir / "controls.reg"));
    ts::WriteFile(dir / "news1/newsrig.ini",
                  "[General]\r\nName=Metro Wire\r\n[TextData]\r\nHighLightFont=Serif\r\nHighLightSize=10\r\n"
                  "[AudioCapture]\r\nStartCartNumber=9001\r\nEndCartNumber=9099\r\n");
    ts::WriteFile(dir / "nrServer.INI", "[WireFeed1]\r\nNewsPath=" + (dir / "news1") +
                                            "\r\nConfigFile=newsrig.ini\r\nNoIndexProcessing=1\r\n" + ts::CartStore(dir));
  }
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->Exit());
    }
  }

  // The server with real message boxes, `env` added; run by `launcher`
  // when one is given.
  void Start(std::map<std::string, std::string> env, std::vector<std::string> launcher = {}) {
    env["NEWSRIG_UNATTENDED"] = "";
    server = std::make_unique<ts::RealServer>(dir, x.Display(), report, env, launcher);
    ASSERT_TRUE(server->WaitFor("snapshot-end startup\n")) << server->Report();
    EXPECT_EQ(Boxes().size(), 0u) << server->Report();
  }
  // The texts of the message boxes shown so far.
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    // "message <title> | <icon> | <text>"
    for (const std::string& line : server->Lines("message ")) {
      const size_t icon = line.find(" | ");
      out.push_back(line.substr(line.find(" | ", icon + 3) + 3));
    }
    return out;
  }
  // The next message box: shown on the display, its text, answered with
  // Return (its OK) once it has the keyboard; then gone.
  std::string AnswerBox() {
    const size_t n = answered_ + 1;
    std::vector<std::string> said;
    if (!ts::WaitFor([&] { return (said = Boxes()).size() >= n; })) {
      ADD_FAILURE() << "no message box came: " << server->Report();
      return "";
    }
    ++answered_;
    const std::string id = x.FocusWindow("NewsrigServer");
    EXPECT_FALSE(id.empty()) << "the box is not on the display: " << said[n - 1];
    x.Keys({"Return"});
    EXPECT_TRUE(ts::WaitFor([&] { return x.FindWindow("NewsrigServer") != id; })) << "the box stayed";
    return said[n - 1];
  }

  Snapshot Snap() { return server->Snap(); }
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred) { return server->SnapUntil(pred); }
  void PasteInto(const std::string& key, const std::string& text) {
    ASSERT_TRUE(x.SetClipboard(text));
    server->Click(x, key);
    x.Keys({"ctrl+a", "ctrl+v"});
  }
  // Brings a tab of a window's tab control forward: Ctrl+Tab from a control
  // inside it, `inside` clicked first.
  bool SelectTab(const std::string& form, int tab, const std::string& inside = "") {
    if (!inside.empty()) server->Click(x, form + " " + inside);
    return !SnapUntil([&](Snapshot& s) {
              if (s[form + " TabStrip"].Int("selected") == tab) return true;
              x.Keys({"ctrl+Tab"});
              return false;
            }).empty();
  }
  // The settings dialog with `folder` pasted as feed `feed`'s Directory,
  // once the name label shows `label`.
  void SettingsWithDirectory(int feed, const std::string& folder, const std::string& label) {
    server->Request("menu mnuSetupFeeds");
    ASSERT_TRUE(server->Await("load frmSettings")) << server->Report();
    const std::string i = std::to_string(feed - 1);
    if (feed > 1) {
      server->Click(x, "frmSettings txtNewsFeedPath(0)");
      ASSERT_TRUE(SelectTab("frmSettings", feed - 1));
    }
    PasteInto("frmSettings txtNewsFeedPath(" + i + ")", folder);
    ASSERT_TRUE(ts::WaitFor([&] {
      Snapshot s = Snap();
      return s["frmSettings txtNewsFeedPath(" + i + ")"]["text"] == folder &&
             s["frmSettings lblNewsrigName(" + i + ")"]["text"] == label;
    })) << Snap()["frmSettings lblNewsrigName(" + i + ")"]["text"];
  }
  size_t Faults() {
    std::istringstream in(ts::ReadFile(faultLog));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("fault read ", 0) == 0;
    return n;
  }

  ts::PrivateXvfb x;
  ts::ScratchDir dir{"x11readfaults"};
  std::string report = dir / "report.txt";
  std::string faultLog = dir / "faults.log";
  std::unique_ptr<ts::RealServer> server;
  size_t answered_ = 0;
};

// Feed 2's Directory set to a folder holding a full feed INI whose reads
// fail at first (the name label's and Details'): Details says so, and OK,
// Apply and Formatting save nothing over it. Once the file reads again,
// Details shows it and OK changes only what the operator changed.
TEST_F(ReadFaultsOnX, AFeedIniThatCouldNotBeReadIsNotWrittenOver) {
  const std::string ini = dir / "news2/newsrig.ini";
  ts::WriteFile(ini, kFullFeedIni);
  Start({{"LD_PRELOAD", ts::FaultShim()},
         {"NEWSRIG_FAULT_READ", "news2/newsrig.ini"},
         {"NEWSRIG_FAULT_READ_TIMES", "2"},
         {"NEWSRIG_FAULT_LOG", faultLog}});
  if (HasFatalFailure()) return;
  SettingsWithDirectory(2, dir / "news2", " Unspecified");
  if (HasFatalFailure()) return;
  EXPECT_EQ(Faults(), 1u) << "the name label's read";

  server->Click(x, "frmSettings cmdDetails(1)");
  std::string said = AnswerBox();
  EXPECT_NE(said.find("could not be read"), std::string::npos) << said;
  EXPECT_NE(said.find("news2\\newsrig.ini"), std::string::npos) << said;
  ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();
  EXPECT_EQ(Faults(), 2u) << "Details' read";
  EXPECT_EQ(server->Control("frmWireFeedSetup txtWireName")["text"], "");

  for (const std::string button : {"cmdOK", "cmdApply"}) {
    SCOPED_TRACE(button);
    server->Click(x, "frmWireFeedSetup " + button);
    said = AnswerBox();
    EXPECT_NE(said.find("could not be read when this window opened"), std::string::npos) << said;
    EXPECT_EQ(ts::ReadFile(ini), kFullFeedIni);
  }
  // The highlight font shown would be the defaults: Formatting is refused.
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3, "txtWireName"));
  server->Click(x, "frmWireFeedSetup cmdHighlight");
  said = AnswerBox();
  EXPECT_NE(said.find("could not be read when this window opened"), std::string::npos) << said;
  EXPECT_TRUE(server->Lines("load frmHighlightSettings").empty());
  Snapshot now = Snap();
  EXPECT_TRUE(ts::RealServer::Showing(now, "frmWireFeedSetup")) << "OK closed the dialog";
  server->Click(x, "frmWireFeedSetup cmdCancel");
  ASSERT_TRUE(server->Await("unload frmWireFeedSetup"));
  EXPECT_EQ(ts::ReadFile(ini), kFullFeedIni);

  // The file reads again: Details shows it, a new name is typed, OK.
  server->Click(x, "frmSettings cmdDetails(1)");
  ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();
  ASSERT_TRUE(ts::WaitFor([&] { return Snap()["frmWireFeedSetup txtWireName"]["text"] == "Northern Wire"; }));
  PasteInto("frmWireFeedSetup txtWireName", "Northern Wire Two");
  ASSERT_TRUE(ts::WaitFor([&] { return Snap()["frmWireFeedSetup txtWireName"]["text"] == "Northern Wire Two"; }));
  server->Click(x, "frmWireFeedSetup cmdOK");
  ASSERT_TRUE(server->Await("unload frmWireFeedSetup")) << server->Report();
  EXPECT_EQ(Boxes().size(), 4u) << server->Report();
  EXPECT_EQ(Faults(), 2u);

  // Every value the file held is there as it was, but the name.
  std::map<std::string, std::string> before = Values(kFullFeedIni), after = Values(ts::ReadFile(ini));
  before["[General]/Name"] = "Northern Wire Two";
  for (const auto& [key, value] : before) EXPECT_EQ(after[key], value) << key;
  server->Click(x, "frmSettings cmdCancel");
  ASSERT_TRUE(server->Await("unload frmSettings"));
}

// The word list cannot be read when Formatting opens: said so, and OK saves
// neither the words typed nor the font over it. Opened again once it reads,
// a word added and OK: the list keeps its words.
TEST_F(ReadFaultsOnX, AWordListThatCouldNotBeReadIsNotWrittenOver) {
  const std::string words = dir / "news1/HiLight.wrd", ini = dir / "news1/newsrig.ini";
  ts::WriteFile(words, "election\r\nstorm warning\r\n");
  Start({{"LD_PRELOAD", ts::FaultShim()},
         {"NEWSRIG_FAULT_READ", "news1/HiLight.wrd"},
         {"NEWSRIG_FAULT_READ_TIMES", "1"},
         {"NEWSRIG_FAULT_LOG", faultLog}});
  if (HasFatalFailure()) return;
  // As the running feed left it.
  const std::string iniBefore = ts::ReadFile(ini);
  server->Request("menu mnuSetupFeeds");
  ASSERT_TRUE(server->Await("load frmSettings")) << server->Report();
  server->Click(x, "frmSettings cmdDetails(0)");
  ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3));

  server->Click(x, "frmWireFeedSetup cmdHighlight");
  ASSERT_TRUE(server->Await("load frmHighlightSettings")) << server->Report();
  std::string said = AnswerBox();
  EXPECT_NE(said.find("highlight words"), std::string::npos) << said;
  EXPECT_NE(said.find("could not be read"), std::string::npos) << said;
  EXPECT_EQ(Faults(), 1u);
  EXPECT_EQ(server->Control("frmHighlightSettings txtHighlight")["text"], "");
  server->Click(x, "frmHighlightSettings txtHighlight");
  x.Xdotool({"type", "--delay", "20", "flood"});
  ASSERT_TRUE(ts::WaitFor([&] { return Snap()["frmHighlightSettings txtHighlight"]["text"] == "flood"; }));
  server->Click(x, "frmHighlightSettings Command1");
  said = AnswerBox();
  EXPECT_NE(said.find("could not be read when this window opened"), std::string::npos) << said;
  EXPECT_EQ(ts::ReadFile(words), "election\r\nstorm warning\r\n");
  EXPECT_EQ(ts::ReadFile(ini), iniBefore);
  server->Click(x, "frmHighlightSettings Command2");
  ASSERT_TRUE(server->Await("unload frmHighlightSettings"));

  // Read whole this time: the words show, one is added, OK saves.
  server->Click(x, "frmWireFeedSetup cmdHighlight");
  ASSERT_TRUE(server->Await("load frmHighlightSettings")) << server->Report();
  ASSERT_TRUE(ts::WaitFor([&] {
    return Snap()["frmHighlightSettings txtHighlight"]["text"].rfind("election storm warning", 0) == 0;
  })) << Snap()["frmHighlightSettings txtHighlight"]["text"];
  server->Click(x, "frmHighlightSettings txtHighlight");
  x.Keys({"ctrl+End"});
  x.Xdotool({"type", "--delay", "20", "flood"});
  ASSERT_TRUE(ts::WaitFor([&] {
    const std::string t = Snap()["frmHighlightSettings txtHighlight"]["text"];
    return t.size() >= 5 && t.compare(t.size() - 5, 5, "flood") == 0;
  }));
  server->Click(x, "frmHighlightSettings Command1");
  ASSERT_TRUE(server->Await("unload frmHighlightSettings")) << server->Report();
  EXPECT_EQ(ts::ReadFile(words), "election\r\nstorm warning\r\nflood\r\n");
  EXPECT_EQ(Boxes().size(), 2u) << server->Report();
  EXPECT_EQ(Faults(), 1u);

  server->Click(x, "frmWireFeedSetup cmdCancel");
  ASSERT_TRUE(server->Await("unload frmWireFeedSetup"));
  server->Click(x, "frmSettings cmdCancel");
  ASSERT_TRUE(server->Await("unload frmSettings"));
}

// What a file at the root is now: "" when there is none.
std::string RootFile(const std::string& name) {
  struct stat st;
  if (::stat(("/" + name).c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Runs a program in a mount namespace of its own where the root folder
// cannot be written and every folder below it can: "$@" after the script.
const char* const kRootReadOnly =
    "for d in /*/; do d=${d%/}; [ -L \"$d\" ] && continue; mountpoint -q \"$d\" && continue; "
    "mount --bind \"$d\" \"$d\" || exit 97; done; mount -o remount,bind,ro / || exit 98; exec \"$@\"";

// "/" and "\" as a Directory (the label says " Invalid"): Details, then OK
// and Apply, and Formatting with a word and OK, are refused as a blank
// Directory is; nothing appears at the root.
TEST_F(ReadFaultsOnX, ARootDirectoryGetsNoFiles) {
  std::vector<std::string> launcher;
  if (::geteuid() == 0) {
    // As root the root folder is writable: the server runs where it is not.
    launcher = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", kRootReadOnly, "sh"};
    std::vector<std::string> probe(launcher.begin() + 1, launcher.end());
    probe.push_back("/bin/true");
    ts::Child child(launcher[0], probe);
    if (!child.Wait(30000) || child.ExitCode() != 0)
      GTEST_SKIP() << "no mount namespace with a read-only root: " << child.Output();
  } else if (::access("/", W_OK) == 0) {
    GTEST_SKIP() << "the root folder is writable";
  }
  const std::string rootIni = RootFile("newsrig.ini"), rootWords = RootFile("HiLight.wrd");
  Start({}, launcher);
  if (HasFatalFailure()) return;
  for (const std::string folder : {"/", "\\"}) {
    SCOPED_TRACE(folder);
    SettingsWithDirectory(3, folder, " Invalid");
    if (HasFatalFailure()) return;
    server->Click(x, "frmSettings cmdDetails(2)");
    if (rootIni.empty()) {
      const std::string said = AnswerBox();
      EXPECT_NE(said.find("No Newsrig information was found"), std::string::npos) << said;
    }
    ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();
    for (const std::string button : {"cmdOK", "cmdApply"}) {
      SCOPED_TRACE(button);
      server->Click(x, "frmWireFeedSetup " + button);
      const std::string said = AnswerBox();
      EXPECT_NE(said.find("is not valid, so this feed's settings cannot be saved"), std::string::npos) << said;
    }
    ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3, "txtWireName"));
    server->Click(x, "frmWireFeedSetup cmdHighlight");
    ASSERT_TRUE(server->Await("load frmHighlightSettings")) << server->Report();
    server->Click(x, "frmHighlightSettings txtHighlight");
    x.Xdotool({"type", "--delay", "20", "quake"});
    ASSERT_TRUE(ts::WaitFor([&] { return Snap()["frmHighlightSettings txtHighlight"]["text"] == "quake"; }));
    server->Click(x, "frmHighlightSettings Command1");
    const std::string said = AnswerBox();
    EXPECT_NE(said.find("is not valid, so this feed's settings cannot be saved"), std::string::npos) << said;
    server->Click(x, "frmHighlightSettings Command2");
    ASSERT_TRUE(server->Await("unload frmHighlightSettings"));
    server->Click(x, "frmWireFeedSetup cmdCancel");
    ASSERT_TRUE(server->Await("unload frmWireFeedSetup"));
    server->Click(x, "frmSettings cmdCancel");
    ASSERT_TRUE(server->Await("unload frmSettings"));
    EXPECT_EQ(RootFile("newsrig.ini"), rootIni);
    EXPECT_EQ(RootFile("HiLight.wrd"), rootWords);
  }
  for (const std::string& said : Boxes()) EXPECT_EQ(said.find("could not be written"), std::string::npos) << said;
}

// The fixed dialogs ask the window manager for no minimise and no maximise
// (their Motif hints give neither the function nor the button) and keep one
// size; they are dialogs.
TEST_F(ReadFaultsOnX, FixedDialogsHaveNoMinimiseOrMaximise) {
  if (!ts::OnPath("xprop")) GTEST_SKIP() << "xprop missing";
  Start({});
  if (HasFatalFailure()) return;
  server->Request("menu mnuSetupFeeds");
  ASSERT_TRUE(server->Await("load frmSettings")) << server->Report();
  server->Click(x, "frmSettings cmdDetails(0)");
  ASSERT_TRUE(server->Await("load frmWireFeedSetup")) << server->Report();
  ASSERT_TRUE(SelectTab("frmWireFeedSetup", 3));
  server->Click(x, "frmWireFeedSetup cmdHighlight");
  ASSERT_TRUE(server->Await("load frmHighlightSettings")) << server->Report();
  for (const std::string name : {"Settings", "Wire Feed Setup : 1", "Highlight Formatting"}) {
    SCOPED_TRACE(name);
    std::string id;
    ASSERT_TRUE(ts::WaitFor([&] { return !(id = x.FindWindow(name)).empty(); }));
    const std::string props = x.Run("xprop", {"-id", id, "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS", "_NET_WM_WINDOW_TYPE"});
    // flags, functions, decorations, ...
    std::vector<unsigned long> motif;
    const size_t eq = props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
    ASSERT_NE(eq, std::string::npos) << props;
    std::istringstream in(props.substr(props.find("= ", eq) + 2));
    for (std::string v; motif.size() < 3 && std::getline(in, v, ',');) motif.push_back(std::stoul(v, nullptr, 16));
    ASSERT_EQ(motif.size(), 3u) << props;
    ASSERT_TRUE(motif[0] & 1) << "functions given: " << props;
    EXPECT_FALSE(motif[1] & 1) << "all functions: " << props;
    EXPECT_FALSE(motif[1] & 0x08) << "minimise: " << props;
    EXPECT_FALSE(motif[1] & 0x10) << "maximise: " << props;
    ASSERT_TRUE(motif[0] & 2) << "decorations given: " << props;
    EXPECT_FALSE(motif[2] & 1) << "all decorations: " << props;
    EXPECT_FALSE(motif[2] & 0x20) << "minimise button: " << props;
    EXPECT_FALSE(motif[2] & 0x40) << "maximise button: " << props;
    auto size = [&](const std::string& what) {
      const size_t at = props.find("program specified " + what + " size: ");
      return at == std::string::npos ? std::string("none") : props.substr(at + what.size() + 25, props.find('\n', at) - at - what.size() - 25);
    };
    EXPECT_NE(size("minimum"), "none") << props;
    EXPECT_EQ(size("minimum"), size("maximum")) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << props;
  }
  server->Click(x, "frmHighlightSettings Command2");
  ASSERT_TRUE(server->Await("unload frmHighlightSettings"));
  server->Click(x, "frmWireFeedSetup cmdCancel");
  ASSERT_TRUE(server->Await("unload frmWireFeedSetup"));
  server->Click(x, "frmSettings cmdCancel");
  ASSERT_TRUE(server->Await("unload frmSettings"));
}

}  // namespace
