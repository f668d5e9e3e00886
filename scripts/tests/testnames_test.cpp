// Every test of the build has a name that ctest can be given back (`-R`,
// `--rerun-failed`): no parameter printed as bytes, which hold addresses
// that change from build to build.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "testsupport.h"

namespace {

TEST(TestNames, EveryNameIsReadable) {
  const std::string build = std::filesystem::path(ts::BinDir()).parent_path();
  ts::Child list("ctest", {"-N", "--test-dir", build});
  ASSERT_TRUE(list.Wait(120000));
  ASSERT_EQ(list.ExitCode(), 0);
  std::istringstream in(list.Output());
  const std::regex test(R"(\s*Test +#\d+: (.*))");
  const std::regex readable(R"([A-Za-z0-9_]+|[A-Za-z0-9_]+\.[A-Za-z0-9_]+(/[A-Za-z0-9_]+)?|[A-Za-z0-9_]+/[A-Za-z0-9_]+\.[A-Za-z0-9_]+/[A-Za-z0-9_]+)");
  int names = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, test)) continue;
    ++names;
    EXPECT_TRUE(std::regex_match(m[1].str(), readable)) << m[1];
  }
  EXPECT_GT(names, 0);
}

}  // namespace
