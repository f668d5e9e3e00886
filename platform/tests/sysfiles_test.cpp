/*
 * Tests the file-system helpers: the temporary folder taken from TMPDIR, exclusive creation of
 * hex-numbered temporary files, and free space measured at a path's nearest existing folder.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <regex>
#include <set>

#include "sysfiles.h"
#include "testsupport.h"

namespace fs = std::filesystem;

// A slash is appended only if missing. Unset or empty TMPDIR falls back to /tmp/, and the old
// value is restored afterwards.
TEST(TempPath, FromEnvironment) {
  std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  struct Case {
    const char* env;
    const char* path;
  } cases[] = {{"/var/tmp", "/var/tmp/"}, {"/scratch/", "/scratch/"}, {nullptr, "/tmp/"}, {"", "/tmp/"}};
  for (const auto& c : cases) {
    if (c.env) ::setenv("TMPDIR", c.env, 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(plat::TempPath(), c.path);
  }
  if (old.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", old.c_str(), 1);
}

// Names use at most three prefix characters: NEWSRIG gives NEW, ab stays ab. Each created file is
// kept, so every next name must differ. A missing folder gives nonzero and an empty name.
TEST(TempFileName, CreatesExclusivelyWithHexNames) {
  ts::ScratchDir dir("tempname");
  std::set<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    std::string made;
    ASSERT_EQ(plat::TempFileName(dir.str(), "NEWSRIG", made), 0);
    EXPECT_TRUE(std::regex_match(fs::path(made).filename().string(), std::regex("NEW[0-9A-F]{1,4}\\.TMP")))
        << made;
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(fs::file_size(made), 0u);
    EXPECT_TRUE(seen.insert(made).second) << made;  // the file stays, so the next is new
  }
  std::string made;
  EXPECT_NE(plat::TempFileName(dir / "missing", "X", made), 0);
  EXPECT_EQ(made, "");
  ASSERT_EQ(plat::TempFileName(dir.str() + "/", "ab", made), 0);
  EXPECT_EQ(fs::path(made).parent_path(), dir.path());
  EXPECT_EQ(fs::path(made).filename().string().substr(0, 2), "ab");
}

// Paths not existing yet, such as a/b/c or x.wav, use the nearest existing folder. Results must
// lie within 64 MiB of f_bavail times f_frsize.
TEST(FreeBytesForUser, NearestExistingFolder) {
  ts::ScratchDir dir("free");
  struct statvfs vs;
  ASSERT_EQ(::statvfs(dir.str().c_str(), &vs), 0);
  const double want = static_cast<double>(vs.f_bavail) * vs.f_frsize;
  for (std::string p : {dir.str(), dir / "a/b/c", dir / "x.wav"}) {
    double got = static_cast<double>(plat::FreeBytesForUser(p));
    EXPECT_GT(got, 0) << p;
    EXPECT_NEAR(got, want, 64.0 * 1024 * 1024) << p;
  }
}
