// A reading of an INI that exists but cannot be read whole is told apart
// from an INI without the keys: the snapshot names the error, and the keys
// read through it give their defaults, not a half-read file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "profile.h"
#include "testsupport.h"

namespace {

TEST(ProfileReadError, TellsAnUnreadableFileFromMissingKeys) {
  ts::ScratchDir dir("profile-readerror");
  const std::string whole = dir / "whole.ini", missing = dir / "missing.ini", unreadable = dir / "folder.ini";
  ts::WriteFile(whole, "[AudioCapture]\r\nStartCartNumber=501\r\n");
  // A folder where the file should be: opened, but every read fails.
  std::filesystem::create_directories(unreadable);
  struct Case {
    std::string path;
    bool readable;
    int32_t start;
  } cases[] = {{whole, true, 501}, {missing, true, -5}, {unreadable, false, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const plat::ProfileSnapshot snapshot(c.path);
    EXPECT_EQ(snapshot.ReadError() == 0, c.readable) << snapshot.ReadError();
    if (!c.readable) {
      EXPECT_EQ(snapshot.ReadError(), EISDIR);
    }
    EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "StartCartNumber", -5, c.path), c.start);
    // A second reader of the same file shares the one reading and its error.
    const plat::ProfileSnapshot inner(c.path);
    EXPECT_EQ(inner.ReadError(), snapshot.ReadError());
  }
  // Nothing is written over a file that cannot be read.
  EXPECT_FALSE(plat::WritePrivateProfileString("AudioCapture", "StartCartNumber", "1", unreadable));
  EXPECT_TRUE(std::filesystem::is_directory(unreadable));
}

}  // namespace
