// The four programs started from a shell with what they cannot use: a
// request for their usage, an option nrServer does not take, a feed INI or
// raw story that is not there, a feed INI they cannot read. Each says so on
// standard error and ends with an error status at once (no window waits);
// the good starts end with 0 and print no notice of the platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

const char* kIni =
    "[Categories]\r\nCode1=NW\r\nUnknownCategory=4\r\n"
    "[TextData]\r\nDiscardFileSize=20\r\nTitleLineNumber=1\r\n";
const char* kStory = "Story title line\r\nA body line long enough to be kept as a story of its own.\r\n";

struct Case {
  const char* program;
  std::vector<std::string> args;  // "@" stands for the test's folder
  int status;
  const char* says;           // on standard error ("" for nothing asked)
  bool faultyRead = false;    // reads of the feed INI fail (EIO)
  const char* message = "";   // the unattended message it gave first
};

const Case kCases[] = {
    {"nrServer", {"--help"}, 2, "Usage: nrServer [/P <server ini>]"},
    {"nrServer", {"-h"}, 2, "Usage: nrServer [/P <server ini>]"},
    {"nrServer", {"/?"}, 2, "Usage: nrServer [/P <server ini>]"},
    {"nrServer", {"--ini", "@/nrServer.INI"}, 2, "Usage: nrServer [/P <server ini>]"},
    {"nrServer", {"@/nrServer.INI", "-x"}, 2, "Usage: nrServer [/P <server ini>]"},
    {"Tallier", {"--help"}, 2, "Usage: Tallier [<feed ini>]"},
    {"Tallier", {"-h"}, 2, "Usage: Tallier [<feed ini>]"},
    {"Tallier", {"@/missing.ini"}, 1, "Tallier: no feed INI @/missing.ini"},
    {"Tallier", {"@/empty.ini"}, 1, "", false, "No Newsrig information was found"},
    {"Tallier", {"@/newsrig.ini"}, 1, "", true, "could not be read"},
    {"Tallier", {"@/newsrig.ini"}, 0, ""},
    {"Purger", {"--help"}, 2, "Usage: Purger [<feed ini>]"},
    {"Purger", {"-h"}, 2, "Usage: Purger [<feed ini>]"},
    {"Purger", {"@/missing.ini"}, 1, "Purger: no feed INI @/missing.ini"},
    {"Purger", {"@/empty.ini"}, 1, "", false, "No Newsrig information was found"},
    {"Purger", {"@/newsrig.ini"}, 1, "", true, "could not be read"},
    {"Purger", {"@/newsrig.ini"}, 0, ""},
    {"Refiner", {"--help"}, 2, "Usage: Refiner [<raw story>[|<feed ini>]]"},
    {"Refiner", {"-h"}, 2, "Usage: Refiner [<raw story>[|<feed ini>]]"},
    {"Refiner", {"@/GONE.RA1|@/newsrig.ini"}, 1, "Refiner: no raw story @/GONE.RA1"},
    {"Refiner", {"@/NEW1.RA1|@/missing.ini"}, 1, "Refiner: no feed INI @/missing.ini", false,
     "No Newsrig information was found"},
    {"Refiner", {"@/NEW1.RA1|"}, 1, "Refiner: no feed INI (none after the |)"},
    {"Refiner", {"@/NEW1.RA1|@/newsrig.ini"}, 0, ""},
};

std::string Fill(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
  return s;
}

class StartedFromAShell : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ts::CoreApp(); }
  ts::ScratchDir dir{"cmdline"};
};

TEST_P(StartedFromAShell, SaysWhatItCannotUseAndEndsWithItsStatus) {
  const Case& c = GetParam();
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/empty.ini", "");
  ts::WriteFile(news + "/NEW1.RA1", kStory);
  fs::create_directories(dir / "ini");
  ts::WriteFile(dir / "ini/nrServer.INI", "");
  const std::string log = dir / "messages.log";
  std::map<std::string, std::string> env = {{"NEWSRIG_UNATTENDED", log}, {"NEWSRIG_INI_DIR", dir / "ini"},
                                            {"NEWSRIG_SHOW_STATE", "4"}, {"QT_QPA_PLATFORM", "offscreen"}};
  if (c.faultyRead) {
    env["LD_PRELOAD"] = ts::FaultShim();
    env["NEWSRIG_FAULT_READ"] = news + "/newsrig.ini";
  }
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(Fill(a, news));
  ts::Child child(ts::BinDir() + "/" + c.program, args, env);
  ASSERT_TRUE(child.Wait(120000)) << "it did not end";
  const std::string output = child.Output();
  EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.ExitCode(), c.status) << output;
  const std::string says = Fill(c.says, news);
  if (!says.empty()) {
    EXPECT_NE(output.find(says), std::string::npos) << output;
  }
  EXPECT_EQ(output.find("propagateSizeHints"), std::string::npos) << output;
  const std::string messages = fs::exists(log) ? ts::ReadFile(log) : "";
  if (*c.message) {
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
  } else if (c.status != 0 || std::string(c.program) != "nrServer") {
    EXPECT_EQ(messages, "");
  }
  // A request for the usage or an unknown option starts nothing: the server
  // made no report or history of a start.
  if (c.status == 2) {
    EXPECT_EQ(messages, "");
  }
  // Refiner handed a missing INI still does its job as ever: the raw story goes.
  if (std::string(c.program) == "Refiner" && c.status == 1 && says.find("feed INI") != std::string::npos) {
    EXPECT_FALSE(fs::exists(news + "/NEW1.RA1"));
  }
  if (std::string(c.program) == "Refiner" && c.status == 0) {
    EXPECT_TRUE(fs::exists(news + "/STORIES.IDX"));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StartedFromAShell, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string name = std::string(i.param.program) + "_" + std::to_string(i.index);
                           return name;
                         });

}  // namespace
