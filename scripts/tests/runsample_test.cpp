// The run command says the cart store is connected only once the server
// holds its list files open: list files left by an earlier run are not
// enough. It runs in a network namespace of its own (the status port).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "testsupport.h"

namespace {

TEST(RunSample, SaysConnectedOnlyOnceTheServerHasConnected) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  struct Case {
    const char* what;
    int partsSet;  // parts of the cart store named in nrServer.INI
    bool connects;
  };
  for (const Case& k : {Case{"every part set", 10, true}, Case{"nine parts not set", 1, false}}) {
    SCOPED_TRACE(k.what);
    ts::ScratchDir sample("sample");
    ts::WriteFile(sample / "news1/newsrig.ini", "[General]\r\nName=Sample\r\n");
    std::string ini = "[WireFeed1]\r\nNewsPath=" + sample / "news1" + "\r\n[FileLocations]\r\n";
    for (int n = 1; n <= 10; ++n) {
      std::string folder = sample / ("carts/part" + std::to_string(n));
      ts::WriteFile(folder + "/Carts" + std::to_string(n) + ".lst", "");  // from an earlier run
      ini += "Carts" + std::to_string(n) + "=" + (n <= k.partsSet ? folder : "") + "\r\n";
    }
    ts::WriteFile(sample / "nrServer.INI", ini);
    ts::Child run("unshare", {"-n", "sh", "-c", "ip link set lo up && exec bash \"$0\"",
                              ts::SourceDir() + "/scripts/run-sample.sh"},
                  // The script's server finds its own build's controls, not this test's.
                  {{"NEWSRIG_SAMPLE_DIR", sample.str()}, {"XDG_RUNTIME_DIR", ""}, {"DISPLAY", ""}, {"NEWSRIG_REGISTRY", ""}});
    std::string out;
    auto said = [&] {
      out += run.Output();
      return out.find("its cart store is connected") != std::string::npos;
    };
    auto ended = [&] {
      run.Wait(5);
      return !run.Running();
    };
    ASSERT_TRUE(ts::WaitFor([&] { return said() || ended(); }, 240000)) << out;
    said();
    if (k.connects) {
      ASSERT_TRUE(said()) << out;
      EXPECT_EQ(out.find("XDG_RUNTIME_DIR"), std::string::npos) << out;
      run.Terminate();
      EXPECT_TRUE(ts::WaitFor(ended, 60000));
    } else {
      EXPECT_TRUE(ended()) << out;
      EXPECT_NE(run.ExitCode(), 0) << out;
      EXPECT_FALSE(said()) << out;
      EXPECT_NE(ts::ReadFile(sample / "messages.log").find("have not been set"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// Asked for its usage, or given an argument it does not take, the script
// says so and starts nothing: no install, no build, no sample folder.
TEST(RunSample, HelpPrintsTheUsageAndStartsNothing) {
  struct Case {
    const char* arg;
    int status;
    const char* says;
  };
  for (const Case& k : {Case{"--help", 0, "Usage: scripts/run-sample.sh [--help]"},
                        Case{"-h", 0, "Usage: scripts/run-sample.sh [--help]"},
                        Case{"--bogus", 2, "it takes no arguments"}}) {
    SCOPED_TRACE(k.arg);
    ts::ScratchDir sample("sample");
    const std::string folder = sample / "laid-out";
    ts::Child run("bash", {ts::SourceDir() + "/scripts/run-sample.sh", k.arg}, {{"NEWSRIG_SAMPLE_DIR", folder}});
    ASSERT_TRUE(run.Wait(60000));
    const std::string out = run.Output();
    EXPECT_EQ(run.ExitCode(), k.status) << out;
    EXPECT_NE(out.find(k.says), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(folder)) << out;
  }
}

}  // namespace
