// The package installer: it calls apt-get only for packages that are
// missing, and every name it checks is a package this machine knows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

const std::string kScript = ts::SourceDir() + "/scripts/install-deps.sh";

// A folder of stand-ins put first on PATH: each logs its arguments to
// calls.log and ends with `code`.
class FakeBin {
 public:
  FakeBin() : dir_("fakebin") {}
  void Add(const std::string& name, const std::string& body = "exit 0") {
    std::string path = dir_ / name;
    ts::WriteFile(path, "#!/bin/sh\necho \"" + name + " $*\" >> \"" + Log() + "\"\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string Log() const { return dir_ / "calls.log"; }
  std::string Calls() const { return ts::ReadFile(Log()); }
  std::string Path() const { return dir_.str() + ":" + std::getenv("PATH"); }

  int Run(std::string* output = nullptr) {
    ts::Child c("/bin/bash", {kScript}, {{"PATH", Path()}});
    EXPECT_TRUE(c.Wait(120000));
    if (output) *output = c.Output();
    return c.ExitCode();
  }

 private:
  ts::ScratchDir dir_;
};

// The package names the script checks, read from the script itself.
std::vector<std::string> ListedPackages() {
  std::string text = ts::ReadFile(kScript);
  auto start = text.find("packages=(");
  auto end = text.find(')', start);
  std::vector<std::string> names;
  std::istringstream in(text.substr(start + 10, end - start - 10));
  for (std::string w; in >> w;) names.push_back(w);
  return names;
}

TEST(InstallDeps, EveryListedNameIsAnInstalledPackage) {
  auto names = ListedPackages();
  ASSERT_GT(names.size(), 10u);
  // The suite runs after the script installed what was missing, so each
  // name that dpkg does not report installed is no real package name.
  for (const std::string& p : names) {
    ts::Child q("dpkg-query", {"-W", "-f=${db:Status-Status}", p});
    ASSERT_TRUE(q.Wait());
    EXPECT_EQ(q.Output(), "installed") << p;
  }
}

TEST(InstallDeps, NothingMissingCallsNoAptGet) {
  FakeBin bin;
  bin.Add("apt-get");
  bin.Add("sudo");
  std::string out;
  EXPECT_EQ(bin.Run(&out), 0) << out;
  EXPECT_EQ(bin.Calls(), "");
  EXPECT_EQ(out, "");
}

// One package missing: the lists are refreshed and only that package is
// installed; offline (the refresh fails) the install is still tried with
// the lists at hand, and its failure is the script's.
TEST(InstallDeps, InstallsOnlyWhatIsMissing) {
  struct Case {
    const char* what;
    int updateCode, installCode;
    bool succeeds;
  };
  for (const Case& k : {Case{"online", 0, 0, true}, Case{"offline, package cached", 100, 0, true},
                        Case{"offline, nothing to install from", 100, 100, false}}) {
    SCOPED_TRACE(k.what);
    FakeBin bin;
    // Every package installed but sox.
    bin.Add("dpkg-query", "for a; do last=$a; done\n"
                          "[ \"$last\" = sox ] && { printf 'not-installed'; exit 0; }\n"
                          "printf installed");
    bin.Add("apt-get", "[ \"$1\" = update ] && exit " + std::to_string(k.updateCode) + "\nexit " +
                           std::to_string(k.installCode));
    bin.Add("sudo", "exec \"$@\"");
    int code = bin.Run();
    EXPECT_EQ(code == 0, k.succeeds) << code;
    std::string calls = bin.Calls();
    std::string apt;
    std::istringstream in(calls);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("apt-get ", 0) == 0) apt += l + "\n";
    EXPECT_EQ(apt, "apt-get update -qq\napt-get install -y -qq --no-install-recommends sox\n") << calls;
  }
}

// Without network (a network namespace of its own) and with sox missing,
// the real apt-get fails; the script says in one line which package and
// why, and ends with non-zero. apt-get works on lists, cache and package
// status of its own, so the machine's stay as they are.
TEST(InstallDeps, OfflineFailureNamesThePackageAndTheCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  ts::ScratchDir apt("apt");
  std::filesystem::create_directories(apt / "lists/partial");
  std::filesystem::create_directories(apt / "cache");
  ts::WriteFile(apt / "status", "");
  ts::WriteFile(apt / "apt.conf", "Dir::State::Lists \"" + (apt / "lists") + "\";\nDir::Cache \"" +
                                      (apt / "cache") + "\";\nDir::State::status \"" + (apt / "status") +
                                      "\";\nDebug::NoLocking \"true\";\n");
  FakeBin bin;
  bin.Add("dpkg-query", "for a; do last=$a; done\n"
                        "[ \"$last\" = sox ] && { printf 'not-installed'; exit 0; }\n"
                        "printf installed");
  ts::Child c("unshare", {"-n", "/bin/bash", kScript},
              {{"PATH", bin.Path()}, {"APT_CONFIG", apt / "apt.conf"}});
  ASSERT_TRUE(c.Wait(180000));
  const std::string out = c.Output();
  if (out.find("unshare:") == 0) GTEST_SKIP() << out;
  EXPECT_NE(c.ExitCode(), 0) << out;
  std::vector<std::string> said;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("install-deps: could not", 0) == 0) said.push_back(l);
  ASSERT_EQ(said.size(), 1u) << out;
  EXPECT_NE(said[0].find("could not install sox:"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("no network"), std::string::npos) << said[0];
}

}  // namespace
