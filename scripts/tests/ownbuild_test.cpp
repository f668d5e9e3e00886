// Builds keep to their own tree: two copies of the source tree, built one
// after the other by scripts/build.sh with an empty home folder, each
// register their control libraries beside their programs, and each copy's
// nrServer maps that copy's libraries. The home folder stays empty. A build
// waits while another one holds the same build folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The source tree without its builds and its repository.
void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename();
    if (name == ".git" || name.rfind("build", 0) == 0) continue;
    fs::copy(e.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

// Every file and folder below `dir`.
std::vector<std::string> Contents(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path());
  return names;
}

// The paths of the control libraries a process has mapped.
std::vector<std::string> MappedControls(qint64 pid) {
  std::vector<std::string> found;
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(in, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    std::string file = fs::path(path).filename();
    if ((file == "kxStream.so" || file == "kxControls.so") &&
        std::find(found.begin(), found.end(), path) == found.end())
      found.push_back(path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Settings that would lead a program elsewhere than its own build: blank,
// as for a user who has none of them.
std::map<std::string, std::string> UserEnvironment(const std::string& home) {
  return {{"HOME", home},           {"XDG_CONFIG_HOME", ""}, {"XDG_CACHE_HOME", ""},
          {"XDG_DATA_HOME", ""},    {"NEWSRIG_INI_DIR", ""}, {"NEWSRIG_REGISTRY", ""},
          {"NEWSRIG_TEST_REPORT", ""}};
}

// Starts the program folder's nrServer on a feed and a cart store of its
// own, opens the cart search (whose frame is a display control; the feed
// window holds the capture control) and gives the control libraries the
// server has mapped then; none when it did not get that far.
std::vector<std::string> ControlsOfServer(const std::string& programs, const std::string& home) {
  ts::ScratchDir run("ownbuild-run");
  ts::WriteFile(run / "news1/newsrig.ini", "[General]\r\nName=Feed\r\n");
  // A sound card number of this run's own (there is no such card) keeps
  // the feed's status port apart from other runs on this machine.
  const int card = 100 + static_cast<int>(::getpid() % 20000);
  std::string ini = "[WireFeed1]\r\nNewsPath=" + run / "news1" + "\r\nSoundCard=" + std::to_string(card) +
                    "\r\n[FileLocations]\r\n";
  for (int n = 1; n <= 10; ++n) {
    std::string folder = run / ("carts/part" + std::to_string(n));
    ts::WriteFile(folder + "/Carts" + std::to_string(n) + ".lst", "");
    ini += "Carts" + std::to_string(n) + "=" + folder + "\r\n";
  }
  ts::WriteFile(run / "nrServer.INI", ini);
  auto env = UserEnvironment(home);
  env["NEWSRIG_UNATTENDED"] = run / "messages.txt";
  env["NEWSRIG_TEST_REPORT"] = run / "report.txt";
  env["QT_QPA_PLATFORM"] = "offscreen";
  ts::Child server(programs + "/nrServer", {"/P", run / "nrServer.INI"}, env);
  auto reportHas = [&](const std::string& text) {
    return ts::ReadFile(run / "report.txt").find(text) != std::string::npos;
  };
  auto ended = [&] {
    server.Wait(5);  // notices the end without an event loop
    return !server.Running();
  };
  std::vector<std::string> mapped;
  EXPECT_TRUE(ts::WaitFor([&] { return reportHas("snapshot-end startup\n") || ended(); }, 120000));
  if (!reportHas("snapshot-end startup\n")) {
    ADD_FAILURE() << server.Output() << ts::ReadFile(run / "messages.txt");
    return mapped;
  }
  std::ofstream(run / "report.txt.req", std::ios::app) << "menu Toolbar1(FIND)\n";
  EXPECT_TRUE(ts::WaitFor([&] { return reportHas("load frmFindCart") || ended(); }, 60000));
  mapped = MappedControls(server.Pid());
  std::ofstream(run / "report.txt.req", std::ios::app) << "snapshot find\n";
  EXPECT_TRUE(ts::WaitFor([&] { return reportHas("snapshot-end find\n") || ended(); }, 60000));
  EXPECT_FALSE(reportHas("a control cannot be created"));
  server.Kill();
  return mapped;
}

TEST(OwnBuild, TwoCopiesBuiltOneAfterTheOtherEachLoadTheirOwnControls) {
  ts::ScratchDir root("ownbuild");
  const std::string home = root / "home";
  fs::create_directories(home);
  const std::vector<std::string> copies = {root / "one", root / "two"};

  for (const std::string& copy : copies) {
    CopyTree(ts::SourceDir(), copy);
    auto env = UserEnvironment(home);
    // The cache of the build that runs this test, so the copies need not
    // compile everything again; never one in the home folder.
    if (!std::getenv("CCACHE_DIR")) env["CCACHE_DIR"] = fs::path(ts::BinDir()).parent_path() / "ccache";
    // The first copy's build waits while another build holds its build/.
    int held = -1;
    if (copy == copies.front()) {
      fs::create_directories(copy + "/build");
      held = ::open((copy + "/build/.build.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    ts::Child build("/bin/bash", {copy + "/scripts/build.sh", "nrServer", "register_kxStream", "register_kxControls"},
                    env);
    std::string out;
    if (held >= 0) {
      EXPECT_TRUE(ts::WaitFor(
          [&] {
            build.Wait(5);
            out += build.Output();
            return out.find("another build is running") != std::string::npos || !build.Running();
          },
          120000))
          << out;
      EXPECT_TRUE(build.Running()) << out;
      EXPECT_FALSE(fs::exists(copy + "/build/CMakeCache.txt")) << "configured while another build ran";
      ::close(held);
    }
    ASSERT_TRUE(build.Wait(1700000)) << copy;
    out += build.Output();
    ASSERT_EQ(build.ExitCode(), 0) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    // The build's registry lies beside its programs and names its libraries,
    // which lie beside it, relative to its folder.
    std::string registry = ts::ReadFile(copy + "/build/bin/controls.reg");
    EXPECT_NE(registry.find("Library=kxStream.so"), std::string::npos) << registry;
    EXPECT_NE(registry.find("Library=kxControls.so"), std::string::npos) << registry;
    EXPECT_EQ(registry.find("Library=/"), std::string::npos) << registry;
  }
  EXPECT_EQ(Contents(home), std::vector<std::string>{}) << "the builds wrote into the home folder";

  for (const std::string& copy : copies) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(ControlsOfServer(copy + "/build/bin", home),
              (std::vector<std::string>{copy + "/build/bin/kxControls.so", copy + "/build/bin/kxStream.so"}));
  }
  EXPECT_EQ(Contents(home), std::vector<std::string>{}) << "the programs wrote into the home folder";
}

// The program folder copied elsewhere (as an installation copies it), and
// copied again from there, the first copy then removed: the second copy's
// programs load the libraries of their own folder, not the build's, nor
// those of the folder it was copied from.
TEST(OwnBuild, ProgramFolderCopiedElsewhereLoadsItsOwnControls) {
  ts::ScratchDir root("ownfolder");
  const std::string home = root / "home";
  fs::create_directories(home);
  const std::string first = root / "first", second = root / "second";
  fs::copy(ts::BinDir(), first, fs::copy_options::recursive);
  fs::copy(first, second, fs::copy_options::recursive);
  fs::remove_all(first);
  ASSERT_FALSE(fs::exists(first));
  EXPECT_EQ(ControlsOfServer(second, home),
            (std::vector<std::string>{second + "/kxControls.so", second + "/kxStream.so"}));
  EXPECT_EQ(Contents(home), std::vector<std::string>{}) << "the programs wrote into the home folder";
}

}  // namespace
