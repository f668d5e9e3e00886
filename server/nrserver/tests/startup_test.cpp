// The real nrServer process: command line, feed windows, folder chooser,
// history lines, splash and shutdown, observed through its test report.
#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "realserver.h"
#include "reportlines.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char* kInvalid =
    "=== NewsrigServer | critical | OK\n"
    "Invalid .INI file in command line\n"
    "Correct form : nrserver[.exe] [IniFileName]\n";

// Splits text at each '\n' into lines in order; an empty text gives no lines, and a last line
// without a newline is still kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// One "form" line of a snapshot, filled from the groups of the regex in Parse; visible is true
// only when the report wrote 1, and positions are in the report's own units (the layout test
// counts its gaps of 60 in twips).
struct FormLine {
  std::string id;
  bool visible = false;
  int left = 0, top = 0, width = 0, height = 0;
  std::string caption;
};

// One snapshot of the report: its form lines and its label texts.
struct Snapshot {
  // Form lines in the order the report listed them.
  std::vector<FormLine> forms;
  std::map<std::string, std::string> labels;  // "frmX[tag] name" -> text
  // Picture lines as "<form> <name> <size>", e.g. "frmSplash[] picLogo 32x16".
  std::vector<std::string> pictures;

  // Returns the first form whose id matches exactly, or nullptr; the pointer is into forms, so it
  // lives only as long as this Snapshot.
  const FormLine* Form(const std::string& id) const {
    for (auto& f : forms)
      if (f.id == id) return &f;
    return nullptr;
  }
  // Counts ids that begin with name plus "[": Count("frmWireFeed") counts "frmWireFeed[1]" and
  // "frmWireFeed[3]" but not a "frmWireFeedSetup[...]" line.
  int Count(const std::string& name) const {
    int n = 0;
    for (auto& f : forms) n += f.id.rfind(name + "[", 0) == 0;
    return n;
  }
};

// Form and label lines from `from` on, up to the next snapshot or event.
Snapshot Parse(const std::vector<std::string>& lines, size_t from) {
  // Reads from index `from` and stops at the first line that is neither a form line nor a report
  // line with a kind, so only the block right after a marker is taken.
  Snapshot s;
  // Built once; left and top may be negative, width and height may not, ".*" skips the fields
  // between height and caption, and the caption takes the rest of the line.
  static const std::regex form(
      R"(form (\S+) visible=(\d) left=(-?\d+) top=(-?\d+) width=(\d+) height=(\d+) .* caption=(.*))");
  for (size_t i = from; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    std::smatch m;
    if (std::regex_match(l, m, form)) {
      s.forms.push_back({m[1], m[2] == "1", std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                         std::stoi(m[6]), m[7]});
    } else if (ts::ReportLine c = ts::ParseReportLine(l); !c.kind.empty()) {
      // Pictures keep their size; every other control line gives its "text" under "<form> <name>",
      // a later line with the same key replacing an earlier one.
      if (c.kind == "picture")
        s.pictures.push_back(c.form + " " + c.name + " " + c["size"]);
      else
        s.labels[c.form + " " + c.name] = c["text"];
    } else {
      break;
    }
  }
  return s;
}

// Runs nrServer as a child process and talks to it through files: requests are appended to
// "<report>.req", and its test report and its unattended messages are read back whole on each
// call.
class Server {
 public:
  Server(const ts::ScratchDir& dir, const std::vector<std::string>& args,
         std::map<std::string, std::string> env = {},
         const std::string& program = ts::BinDir() + "/nrServer")
      : report_(dir / "report.txt"), messages_(dir / "messages.txt") {
    // try_emplace keeps an INI folder the caller gave, even "", while the messages and report
    // paths are always set to this scratch folder's files.
    env.try_emplace("NEWSRIG_INI_DIR", dir.str());
    env["NEWSRIG_UNATTENDED"] = messages_;
    env["NEWSRIG_TEST_REPORT"] = report_;
    child_ = std::make_unique<ts::Child>(program, args, env);
  }
  // True once start-up is over; false when the program ended instead.
  bool Started() {
    // Polls for up to 120000 ms; the poll ends early either when the start-up marker appears or
    // when the child is no longer running.
    bool ok = ts::WaitFor(
        [&] {
          if (Has("snapshot-end startup\n")) return true;
          child_->Wait(5);  // notices the end without an event loop
          return !child_->Running();
        },
        120000);
    // Checking the marker again tells a finished start-up from a program that ended first; a child
    // that wrote the marker and then ended still counts as started.
    return ok && Has("snapshot-end startup\n");
  }
  // True at once when the child has already ended, otherwise waits up to ms for it.
  bool Ended(int ms = 60000) { return !child_->Running() || child_->Wait(ms); }
  int ExitCode() const { return child_->ExitCode(); }
  void Terminate() { child_->Terminate(); }
  void Request(const std::string& line) {
    // The temporary stream appends one line and closes at the end of the statement, so each
    // request is on the disk before the call returns.
    std::ofstream(report_ + ".req", std::ios::app | std::ios::binary) << line << "\n";
  }
  // Asks for a snapshot and reads it.
  Snapshot Snap(const std::string& why) {
    // `why` is part of both the request and the end marker; Last searches from the end, so reusing
    // a `why` yields the newest snapshot.
    Request("snapshot " + why);
    // A timeout is only an EXPECT failure; Last then finds no marker and an empty Snapshot comes
    // back.
    EXPECT_TRUE(ts::WaitFor([&] { return Has("snapshot-end " + why + "\n"); }, 60000));
    return Last("snapshot " + why);
  }
  // A marker must equal a whole line, so "unload frmSplash " needs its trailing space; with no
  // such line the result is an empty Snapshot.
  Snapshot Last(const std::string& marker) {
    auto lines = Lines(Report());
    for (size_t i = lines.size(); i-- > 0;)
      if (lines[i] == marker) return Parse(lines, i + 1);
    return {};
  }
  bool Has(const std::string& text) { return Report().find(text) != std::string::npos; }
  std::string Report() { return ts::ReadFile(report_); }
  std::string Messages() { return ts::ReadFile(messages_); }
  // Only load, unload and end lines, in report order; snapshot and control lines are dropped.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (auto& l : Lines(Report()))
      if (l.rfind("load ", 0) == 0 || l.rfind("unload ", 0) == 0 || l.rfind("end ", 0) == 0)
        out.push_back(l);
    return out;
  }
  // Asks for the main window to close, then expects the process to end within the default 60000
  // ms.
  void Exit() {
    Request("close frmNewsrigServer");
    EXPECT_TRUE(Ended());
  }

 private:
  std::string report_, messages_;
  std::unique_ptr<ts::Child> child_;
};

// A feed INI with only [General] Name, CRLF line ends as in the server INI.
void WriteFeedIni(const std::string& path, const std::string& name) {
  ts::WriteFile(path, "[General]\r\nName=" + name + "\r\n");
}

// FeedSection(2, "") gives "[WireFeed2]\r\nNewsPath=\r\n"; a ConfigFile key is added only when
// config is not empty.
std::string FeedSection(int n, const std::string& newsPath, const std::string& config = "") {
  std::string s = "[WireFeed" + std::to_string(n) + "]\r\nNewsPath=" + newsPath + "\r\n";
  if (!config.empty()) s += "ConfigFile=" + config + "\r\n";
  return s;
}

TEST(Startup, WithoutCommandLineTheProfileFolderServerIniIsRead) {
  // Two letter cases of the file name, each in a fresh scratch folder with no command line, so the
  // INI folder from the environment is used.
  for (std::string fileName : {"nrServer.INI", "NRSERVER.ini"}) {
    ts::ScratchDir dir("srv");
    WriteFeedIni(dir / "news1/newsrig.ini", "Default Feed");
    ts::WriteFile(dir / fileName, FeedSection(1, dir / "news1") + ts::CartStore(dir));
    Server s(dir, {});
    ASSERT_TRUE(s.Started()) << fileName << "\n" << s.Messages();
    Snapshot snap = s.Last("snapshot startup");
    ASSERT_NE(snap.Form("frmWireFeed[1]"), nullptr) << s.Report();
    EXPECT_EQ(snap.Form("frmWireFeed[1]")->caption, "Newsrig Server : Default Feed");
    // The label shows the news folder joined with "/newsrig.ini".
    EXPECT_EQ(snap.labels["frmWireFeed[1] lblConfigFile"], dir / "news1" + "/newsrig.ini");
    EXPECT_EQ(s.Messages(), "");
    s.Exit();
  }
}

TEST(Startup, SlashPNamesTheServerIniInAnyLetterCase) {
  struct Case {
    std::vector<std::string> args;  // "@" stands for the INI's path
  } cases[] = {
      {{"/P", "@"}},
      {{"/p", "@"}},
      {{"/P", "", "@"}},  // blanks before the name
  };
  // A fresh folder per case holds both a default nrServer.INI (feed "Default Feed") and
  // Conf/Server.Ini (feed "Named Feed"), so the caption shows which one was read.
  for (auto& c : cases) {
    ts::ScratchDir dir("srv");
    WriteFeedIni(dir / "news1/newsrig.ini", "Default Feed");
    ts::WriteFile(dir / "nrServer.INI", FeedSection(1, dir / "news1"));
    WriteFeedIni(dir / "Other/Feed.Ini", "Named Feed");
    ts::WriteFile(dir / "Conf/Server.Ini", FeedSection(1, dir / "Other", "feed.ini") + ts::CartStore(dir));
    // The path in other letter case: the program reads it upper-cased.
    std::string given = dir / "conf/SERVER.ini";
    std::vector<std::string> args;
    // Each "@" is replaced by the path in other letter case; every other argument passes as it
    // stands.
    for (auto& a : c.args) args.push_back(a == "@" ? given : a);
    Server s(dir, args);
    ASSERT_TRUE(s.Started()) << args[0] << "\n" << s.Messages();
    Snapshot snap = s.Last("snapshot startup");
    ASSERT_NE(snap.Form("frmWireFeed[1]"), nullptr) << s.Messages() << s.Report();
    EXPECT_EQ(snap.Form("frmWireFeed[1]")->caption, "Newsrig Server : Named Feed");
    s.Exit();
  }
}

TEST(Startup, SlashPWithoutANameEndsTheProgram) {
  // A bare /P, /P as the last of two arguments, a lower-case /p, and /P joined to a name with no
  // space.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/P"}, {"extra", "/P"}, {"/p"}, {"/Pname.ini"}}) {
    ts::ScratchDir dir("srv");
    WriteFeedIni(dir / "news1/newsrig.ini", "Default Feed");
    ts::WriteFile(dir / "nrServer.INI", FeedSection(1, dir / "news1"));
    Server s(dir, args);
    // Start-up must not finish; Started returns false once the child has ended.
    EXPECT_FALSE(s.Started()) << args.back();
    ASSERT_TRUE(s.Ended());
    EXPECT_EQ(s.Messages(), kInvalid) << args.back();
    // Nothing was set up.
    for (auto& e : s.Events()) EXPECT_EQ(e.find("frmWireFeed"), std::string::npos) << e;
    EXPECT_NE(s.ExitCode(), 0);
  }
}

TEST(Startup, FeedWindowsStandSideBySideInFeedOrder) {
  ts::ScratchDir dir("srv");
  WriteFeedIni(dir / "one/newsrig.ini", "One");
  WriteFeedIni(dir / "three/newsrig.ini", "Three");
  // Feed 2 has an empty NewsPath, so only feeds 1 and 3 get windows.
  ts::WriteFile(dir / "nrServer.INI", FeedSection(1, dir / "one") + FeedSection(2, "") +
                                          FeedSection(3, dir / "three") + ts::CartStore(dir));
  Server s(dir, {});
  ASSERT_TRUE(s.Started()) << s.Messages();
  Snapshot snap = s.Last("snapshot startup");
  EXPECT_EQ(snap.Count("frmWireFeed"), 2);
  const FormLine* one = snap.Form("frmWireFeed[1]");
  const FormLine* three = snap.Form("frmWireFeed[3]");
  ASSERT_TRUE(one && three) << s.Report();
  EXPECT_TRUE(one->visible && three->visible);
  EXPECT_EQ(one->left, 0);
  // If feed 1 is 4000 wide, feed 3 starts at 4060: the gap is 60, and feed 3 fills the second
  // place, not the third.
  EXPECT_EQ(three->left, one->width + 60);
  EXPECT_EQ(three->top, one->top);
  EXPECT_EQ(snap.labels["frmWireFeed[3] lblConfigFile"], dir / "three" + "/newsrig.ini");

  // The history window lies below them at the bottom left, the feeds end
  // 60 twips above it; both are the main window's inner width / 2.2 wide.
  const FormLine* main = snap.Form("frmNewsrigServer[]");
  const FormLine* history = snap.Form("frmHistory[]");
  ASSERT_TRUE(main && history);
  EXPECT_EQ(main->caption, "Corvane Newsrig Server");
  EXPECT_EQ(history->caption, "History:");
  EXPECT_EQ(history->left, 30);
  EXPECT_EQ(one->top + one->height, history->top - 60 + 30);
  // The two widths may differ by up to 15, allowing for rounding when the inner width is divided
  // by 2.2.
  EXPECT_NEAR(one->width, history->width, 15);
  EXPECT_EQ(s.Messages(), "");
  s.Exit();
}

TEST(Startup, AFeedWithoutItsFeedIniGetsNoWindow) {
  ts::ScratchDir dir("srv");
  WriteFeedIni(dir / "one/newsrig.ini", "One");
  WriteFeedIni(dir / "three/newsrig.ini", "Three");
  // An empty feed INI counts as missing, like folder two, which has none.
  ts::WriteFile(dir / "empty/newsrig.ini", "");
  fs::create_directories(dir / "two");
  ts::WriteFile(dir / "nrServer.INI", FeedSection(1, dir / "one") + FeedSection(2, dir / "two") +
                                          FeedSection(3, dir / "three") +
                                          FeedSection(4, dir / "empty") + ts::CartStore(dir));
  Server s(dir, {});
  ASSERT_TRUE(s.Started()) << s.Messages();
  Snapshot snap = s.Last("snapshot startup");
  EXPECT_EQ(snap.Count("frmWireFeed"), 2);
  const FormLine* one = snap.Form("frmWireFeed[1]");
  const FormLine* three = snap.Form("frmWireFeed[3]");
  ASSERT_TRUE(one && three) << s.Report();
  // Feed 3 takes the place that feed 2 would have had.
  EXPECT_EQ(three->left, one->width + 60);
  std::string warning =
      "=== NewsrigServer | critical | OK\n"
      "Warning : No Newsrig information was found in the specifed news directory: ";
  // One warning per windowless feed in feed order, two before empty, each naming the feed INI
  // path.
  EXPECT_EQ(s.Messages(), warning + dir / "two" + "/newsrig.ini\n" + warning + dir / "empty" +
                              "/newsrig.ini\n");
  s.Exit();
}

TEST(Startup, FeedOneWithoutNewsFolderAsksForOne) {
  ts::ScratchDir dir("srv");
  std::string chosen = dir / "Chosen";
  WriteFeedIni(chosen + "/newsrig.ini", "Chosen Feed");
  std::string carts = ts::CartStore(dir);
  // [WireFeed1] has no NewsPath key, which is what brings the folder chooser.
  ts::WriteFile(dir / "nrServer.INI", "[WireFeed1]\r\nConfigFile=newsrig.ini\r\n" + carts);
  // The answers file holds the chooser's reply, one per line.
  ts::WriteFile(dir / "answers.txt", chosen + "\n");
  Server s(dir, {}, {{"NEWSRIG_UNATTENDED_ANSWERS", dir / "answers.txt"}});
  ASSERT_TRUE(s.Started()) << s.Messages();
  EXPECT_EQ(s.Messages(),
            "=== Select Primary News Feed Directory | folder chooser | " + chosen + "\n\n"
            "=== NewsrigServer | information | OK\n"
            "You should now choose Setup Feed 1 from the Settings menu\n");
  // NewsPath is written into [WireFeed1] after ConfigFile and before the cart store text, which
  // stays byte for byte.
  EXPECT_EQ(ts::ReadFile(dir / "nrServer.INI"),
            "[WireFeed1]\r\nConfigFile=newsrig.ini\r\nNewsPath=" + chosen + "\r\n" + carts);
  Snapshot snap = s.Last("snapshot startup");
  ASSERT_NE(snap.Form("frmWireFeed[1]"), nullptr);
  EXPECT_EQ(snap.Form("frmWireFeed[1]")->caption, "Newsrig Server : Chosen Feed");
  s.Exit();
}

// With no INI given, the default INI folder ($XDG_CONFIG_HOME/newsrig) is
// made when the folder chosen at the first start is saved, so the next start
// does not ask again; when the folder cannot be made, the operator is told
// why. The start-up then shows the empty Cart Locations, which is closed.
TEST(Startup, TheFolderChosenAtTheFirstStartIsSavedWhereTheIniFolderIsMissing) {
  struct Case {
    const char* what;
    const char* config;  // XDG_CONFIG_HOME under the scratch folder
    bool saved;
  } cases[] = {
      {"folders missing", "home/.config", true},
      {"under a plain file", "plainfile/config", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ts::ScratchDir dir("srv");
    const std::string chosen = dir / "Chosen";
    WriteFeedIni(chosen + "/newsrig.ini", "Chosen Feed");
    // The plain file is made in both cases; only the second case puts the config folder under it,
    // so the folder cannot be made.
    ts::WriteFile(dir / "plainfile", "not a folder\n");
    const std::string config = dir / k.config;
    const std::string ini = config + "/newsrig/nrServer.INI";
    // Each start writes its own answers and deletes the old messages file, so the text returned is
    // from this start alone; the INI folder is set to "" so the default folder applies.
    auto start = [&](const std::string& answers) {
      ts::WriteFile(dir / "answers.txt", answers);
      std::filesystem::remove(dir / "messages.txt");
      auto s = std::make_unique<Server>(dir, std::vector<std::string>{},
                                        std::map<std::string, std::string>{
                                            {"NEWSRIG_INI_DIR", ""},
                                            {"XDG_CONFIG_HOME", config},
                                            {"HOME", dir / "home"},
                                            {"NEWSRIG_UNATTENDED_ANSWERS", dir / "answers.txt"}});
      // No cart store yet: its dialog comes; SIGTERM ends the start there.
      EXPECT_TRUE(ts::WaitFor([&] { return s->Has("load frmCartLocations"); }, 60000)) << s->Report();
      s->Terminate();
      EXPECT_TRUE(s->Ended());
      return s->Messages();
    };
    const std::string first = start(chosen + "\n");
    EXPECT_EQ(first.rfind("=== Select Primary News Feed Directory | folder chooser | " + chosen + "\n\n", 0), 0u)
        << first;
    const std::string failed = "=== NewsrigServer | exclamation | OK\nThe news directory could not be written to " + ini;
    if (k.saved) {
      EXPECT_EQ(first.find(failed), std::string::npos) << first;
      EXPECT_EQ(ts::ReadFile(ini), "[WireFeed1]\r\nNewsPath=" + chosen + "\r\n");
      struct stat st {};
      ASSERT_EQ(::stat((config + "/newsrig").c_str(), &st), 0);
      // Only the permission bits are compared: the made folder is owner-only, 0700.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      // The next start reads it: no chooser.
      const std::string second = start("");
      EXPECT_EQ(second.find("Select Primary News Feed Directory"), std::string::npos) << second;
      EXPECT_EQ(ts::ReadFile(ini), "[WireFeed1]\r\nNewsPath=" + chosen + "\r\n");
    } else {
      EXPECT_NE(first.find(failed + "\n"), std::string::npos) << first;
      // The failure is reported before the hint to set up feed 1.
      EXPECT_LT(first.find(failed), first.find("You should now choose Setup Feed 1")) << first;
      EXPECT_EQ(ts::ReadFile(dir / "plainfile"), "not a folder\n");
    }
  }
}

TEST(Startup, CancelledFolderChooserEndsTheProgram) {
  ts::ScratchDir dir("srv");
  // An empty NewsPath and no answers file: the chooser reports Cancel.
  std::string ini = "[WireFeed1]\r\nNewsPath=\r\n";
  ts::WriteFile(dir / "nrServer.INI", ini);
  Server s(dir, {});
  EXPECT_FALSE(s.Started());
  ASSERT_TRUE(s.Ended());
  EXPECT_EQ(s.Messages(), "=== Select Primary News Feed Directory | folder chooser | Cancel\n\n");
  // Cancelling leaves the server INI byte for byte.
  EXPECT_EQ(ts::ReadFile(dir / "nrServer.INI"), ini);
  EXPECT_NE(s.ExitCode(), 0);
}

TEST(Startup, SevenHistoryLinesShowTheLastSix) {
  ts::ScratchDir dir("srv");
  WriteFeedIni(dir / "one/newsrig.ini", "One");
  ts::WriteFile(dir / "nrServer.INI", FeedSection(1, dir / "one") + ts::CartStore(dir));
  Server s(dir, {});
  ASSERT_TRUE(s.Started());
  Snapshot first = s.Last("snapshot startup");
  // Before any history request, all six labels are blank.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(first.labels["frmHistory[] lblEventhist(" + std::to_string(i) + ")"], "");
  for (int i = 1; i <= 7; ++i) s.Request("history Feed 1 : line " + std::to_string(i));
  Snapshot snap = s.Snap("history");
  // A stamp of two digits, two digits, four digits, a time, then the text; only the hour and
  // minute ranges are checked after it.
  static const std::regex stamped(R"((\d\d/\d\d/\d{4}) (\d\d):(\d\d):(\d\d) (.*))");
  for (int i = 0; i < 6; ++i) {
    std::string text = snap.labels["frmHistory[] lblEventhist(" + std::to_string(i) + ")"];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, stamped)) << text;
    EXPECT_EQ(m[5], "Feed 1 : line " + std::to_string(i + 2));
    EXPECT_LT(std::stoi(m[2]), 24);
    EXPECT_LT(std::stoi(m[3]), 60);
  }
  s.Exit();
}

TEST(Startup, ExitClosesEveryFeedWindowBeforeTheMainWindow) {
  // Both the window close and the Exit menu must give the same unload order.
  for (std::string how : {"close frmNewsrigServer", "menu mnuExit"}) {
    ts::ScratchDir dir("srv");
    WriteFeedIni(dir / "one/newsrig.ini", "One");
    WriteFeedIni(dir / "two/newsrig.ini", "Two");
    ts::WriteFile(dir / "nrServer.INI",
                  FeedSection(1, dir / "one") + FeedSection(2, dir / "two") + ts::CartStore(dir));
    Server s(dir, {});
    ASSERT_TRUE(s.Started());
    // The history window refuses its own close box.
    s.Request("close frmHistory");
    Snapshot after = s.Snap("after");
    ASSERT_NE(after.Form("frmHistory[]"), nullptr);
    EXPECT_TRUE(after.Form("frmHistory[]")->visible);

    s.Request(how);
    ASSERT_TRUE(s.Ended()) << how;
    EXPECT_EQ(s.ExitCode(), 0);
    std::vector<std::string> events = s.Events();
    // The index of an event, or events.size() when absent, so a missing unload sorts after every
    // present one.
    auto at = [&](const std::string& e) {
      return std::find(events.begin(), events.end(), e) - events.begin();
    };
    auto last = static_cast<long>(events.size());
    // The main window's unload must be present before the order of the others is compared against
    // it.
    ASSERT_LT(at("unload frmNewsrigServer "), last) << s.Report();
    EXPECT_LT(at("unload frmWireFeed 1"), at("unload frmNewsrigServer "));
    EXPECT_LT(at("unload frmWireFeed 2"), at("unload frmNewsrigServer "));
    EXPECT_LT(at("unload frmHistory "), at("unload frmNewsrigServer "));
    // The last event is the process end with code 0.
    EXPECT_EQ(events.back(), "end 0");
  }
}

TEST(Startup, SplashShowsVersionProductAndLogo) {
  ts::ScratchDir dir("srv");
  // A program folder of its own, with a logo.
  fs::create_directories(dir / "bin");
  // The copy gives the program a folder of its own, where LOGO.BMP is put beside it.
  fs::copy_file(ts::BinDir() + "/nrServer", dir / "bin/nrServer");
  // A 32 by 16 image, which the splash reports as size "32x16".
  QImage logo(32, 16, QImage::Format_RGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(logo.save(QString::fromStdString(dir / "bin/LOGO.BMP"), "BMP"));
  WriteFeedIni(dir / "one/newsrig.ini", "One");
  ts::WriteFile(dir / "nrServer.INI", FeedSection(1, dir / "one") + ts::CartStore(dir));
  {
    Server s(dir, {}, {}, dir / "bin/nrServer");
    ASSERT_TRUE(s.Started());
    // The splash's labels and picture are the lines reported right after its unload event.
    Snapshot splash = s.Last("unload frmSplash ");
    EXPECT_EQ(splash.labels["frmSplash[] lblVersion"],
              "Version " + std::to_string(NEWSRIG_VERSION_MAJOR) + "." +
                  std::to_string(NEWSRIG_VERSION_MINOR) + "." +
                  std::to_string(NEWSRIG_VERSION_PATCH));
    EXPECT_EQ(splash.labels["frmSplash[] lblProductName"], NEWSRIG_PRODUCT);
    EXPECT_EQ(splash.labels["frmSplash[] lblCompanyProduct"], NEWSRIG_COMPANY);
    EXPECT_EQ(splash.labels["frmSplash[] lblCopyright"], NEWSRIG_COPYRIGHT);
    EXPECT_EQ(splash.labels["frmSplash[] lblPlatform"], "Platform");
    EXPECT_EQ(splash.labels["frmSplash[] cmdOK"], "OK");
    EXPECT_EQ(splash.pictures, std::vector<std::string>{"frmSplash[] picLogo 32x16"});
    // The splash closes before the start-up is over.
    EXPECT_EQ(s.Last("snapshot startup").Count("frmSplash"), 0);
    s.Exit();
  }
  // An empty logo file shows nothing.
  ts::WriteFile(dir / "bin/LOGO.BMP", "");
  // Removing the first run's report means markers can only come from the second run.
  fs::remove(dir / "report.txt");
  Server s(dir, {}, {}, dir / "bin/nrServer");
  ASSERT_TRUE(s.Started());
  EXPECT_TRUE(s.Last("unload frmSplash ").pictures.empty());
  // With an empty logo file, no picture line is reported and picLogo has no text.
  EXPECT_EQ(s.Last("unload frmSplash ").labels["frmSplash[] picLogo"], "");
  s.Exit();
}

}  // namespace
