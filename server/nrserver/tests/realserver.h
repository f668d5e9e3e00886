// The real nrServer as a child program for the tests that drive it on a
// display: a scratch folder holds its INI files, registry, messages and
// window report.
#pragma once
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "privatexvfb.h"
#include "reportlines.h"
#include "testsupport.h"

namespace ts {

// The cart store's section of nrServer.INI, its ten part folders and their
// list files.
inline std::string CartStore(const ScratchDir& dir) {
  std::string s = "[FileLocations]\r\n";
  for (int n = 1; n <= 10; ++n) {
    std::string folder = dir / ("carts/part" + std::to_string(n));
    WriteFile(folder + "/Carts" + std::to_string(n) + ".lst", "");
    s += "Carts" + std::to_string(n) + "=" + folder + "\r\n";
  }
  return s;
}

// The launcher that runs nrServer as nobody (uid and gid 65534, no other
// groups). nobody keeps the right to read and pass through any folder, not
// to write: the clone may lie in a folder only its owner may enter.
inline std::vector<std::string> AsNobodyLauncher() {
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_read_search",
          "--ambient-caps=+dac_read_search"};
}

// A folder of the test's own in the temporary folder that anyone may enter
// (0755), removed with it. A file nobody's file chooser must find lies
// there: the chooser asks access(), which the right to pass through folders
// does not answer, so a clone in a folder only its owner may enter would
// hide the file. `path` is empty when the folder could not be made.
struct OpenTempFolder {
  std::string path;
  OpenTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/newsrig-import-XXXXXX";
    if (!::mkdtemp(path.data())) path.clear();
    else ::chmod(path.c_str(), 0755);
  }
  ~OpenTempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  OpenTempFolder(const OpenTempFolder&) = delete;
  OpenTempFolder& operator=(const OpenTempFolder&) = delete;
};

// nrServer with its INI files in `dir`, messages answered unattended into
// dir/messages.txt, and its window report in `report`; on `display` (an X
// display) when one is given, else headless. With a `launcher`, that
// program is run with its arguments and nrServer's path after them (it
// must exec nrServer in its own process).
class RealServer {
 public:
  RealServer(const ScratchDir& dir, const std::string& display, const std::string& report,
             std::map<std::string, std::string> env = {}, std::vector<std::string> launcher = {})
      : report_(report) {
    env["NEWSRIG_INI_DIR"] = dir.str();
    env["NEWSRIG_REGISTRY"] = dir / "controls.reg";
    // "" for NEWSRIG_UNATTENDED shows real message boxes.
    env.try_emplace("NEWSRIG_UNATTENDED", dir / "messages.txt");
    env["NEWSRIG_TEST_REPORT"] = report;
    if (!display.empty()) {
      env["DISPLAY"] = display;
      env["QT_QPA_PLATFORM"] = "xcb";
    }
    if (launcher.empty()) {
      child_ = std::make_unique<Child>(BinDir() + "/nrServer", std::vector<std::string>{}, env);
    } else {
      launcher.push_back(BinDir() + "/nrServer");
      child_ = std::make_unique<Child>(launcher[0], std::vector<std::string>(launcher.begin() + 1, launcher.end()),
                                       env);
    }
  }
  ~RealServer() {
    if (child_->Running()) {
      Request("close frmNewsrigServer");
      if (!child_->Wait(20000)) child_->Kill();
    }
  }
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;

  // Waits for `text` in the report; false at once when the program ends
  // without it.
  bool WaitFor(const std::string& text, int ms = 30000) {
    return ts::WaitFor(
               [&] {
                 child_->Wait(5);
                 return Report().find(text) != std::string::npos || !child_->Running();
               },
               ms) &&
           Report().find(text) != std::string::npos;
  }
  std::string Report() { return ReadFile(report_); }
  bool Running() { return child_->Running(); }
  // Once it ended: its exit code, -1 when a signal ended it.
  int ExitCode() {
    return child_->process().exitStatus() == QProcess::NormalExit ? child_->ExitCode() : -1;
  }

  // The control lines of a fresh snapshot by "<window> <control>", and each
  // window's form line by "form <window>" (its whole line under "line");
  // empty when the server did not answer.
  using Snapshot = std::map<std::string, ReportLine>;
  Snapshot Snap() {
    const std::string why = "s" + std::to_string(snaps_++);
    Request("snapshot " + why);
    if (!WaitFor("snapshot-end " + why + "\n", 60000)) return {};
    return SnapshotLines(Report(), why);
  }
  // Snapshots until one satisfies `pred`; that one, or empty.
  Snapshot SnapUntil(const std::function<bool(Snapshot&)>& pred, int ms = 60000) {
    Snapshot s;
    if (ts::WaitFor([&] { return !(s = Snap()).empty() && pred(s); }, ms)) return s;
    return {};
  }
  // A window is loaded and shown, by its form line.
  static bool Showing(Snapshot& s, const std::string& window) {
    return s["form " + window]["line"].find(" visible=1 ") != std::string::npos;
  }
  // A control ("<window> <name>") of a window that is showing, once it
  // shows with a size.
  ReportLine Control(const std::string& key, int ms = 60000) {
    Snapshot s = SnapUntil([&](Snapshot& s) { return s.count(key) && s[key]["visible"] == "1" && s[key].Rect(2) > 0; }, ms);
    EXPECT_FALSE(s.empty()) << key << " did not show: " << Report();
    return s.empty() ? ReportLine{} : s[key];
  }
  // Clicks the centre of a control on `x`'s display once it shows.
  void Click(const PrivateXvfb& x, const std::string& key) {
    const ReportLine r = Control(key);
    if (r.Rect(2) > 0) x.ClickAt(r.CentreX(), r.CentreY());
  }
  // The report lines beginning with `text`.
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(Report());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(text, 0) == 0) out.push_back(line);
    return out;
  }
  // Waits for one more report line beginning with `text` than was waited
  // for before; that line, "" when none came in time.
  std::string AwaitLine(const std::string& text, int ms = 30000) {
    size_t& seen = awaited_[text];
    std::string line;
    auto found = [&] {
      const std::vector<std::string> lines = Lines(text);
      if (lines.size() <= seen) return false;
      line = lines[seen];
      return true;
    };
    if (!ts::WaitFor(found, ms)) return "";
    ++seen;
    return line;
  }
  bool Await(const std::string& text, int ms = 30000) { return !AwaitLine(text, ms).empty(); }
  void Request(const std::string& line) {
    std::ofstream(report_ + ".req", std::ios::app | std::ios::binary) << line << "\n";
  }
  // Closes the main window as its close box; true once the program ended.
  bool Exit(int ms = 30000) {
    Request("close frmNewsrigServer");
    return child_->Wait(ms);
  }

 private:
  std::string report_;
  std::unique_ptr<Child> child_;
  int snaps_ = 0;
  std::map<std::string, size_t> awaited_;
};

}  // namespace ts
