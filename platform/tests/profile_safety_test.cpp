// What an INI write must never do: write a key or value the file cannot hold
// as one line, rewrite a file it could not read, or start a second section
// of a name the file holds because its lines end otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

class ProfileSafetyTest : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"profile-safety"};
  std::string ini = dir / "newsrig.ini";
  size_t FilesInDir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir.str()), fs::directory_iterator()));
  }
};

const std::string kFeedIni =
    "; feed one\r\n[General]\r\nName=Metro Wire\r\n\r\n[TextData]\r\nCutOverride=\r\n"
    "[AudioCapture]\r\nStartCartNumber=9001\r\nEndCartNumber=9099\r\n[WireFeed1]\r\nNewsPath=/news\r\n";

TEST_F(ProfileSafetyTest, KeysAndValuesThatWouldNotStayOneLineAreRefused) {
  struct Case {
    const char* name;
    std::string section, key, value;
  } cases[] = {
      {"CR LF in a value", "General", "Name", "Evil\r\n[AudioCapture]\r\nStartCartNumber=1\r\nX"},
      {"LF in a value", "TextData", "CutOverride", "X\n[AudioCapture]\nStartCartNumber=1\nEndCartNumber=50"},
      {"CR in a value", "WireFeed1", "NewsPath", "Evil\r[FileLocations]\rCarts1=/tmp"},
      {"CR LF at a value's end", "General", "Name", "Metro\r\n"},
      {"LF in a key", "General", "Na\nme", "x"},
      {"CR in a key", "General", "Name\r", "x"},
      {"= in a key", "AudioCapture", "StartCartNumber=1\x01", "x"},
      {"= alone as a key", "AudioCapture", "=", "x"},
      {"[ at a key's start", "General", "[AudioCapture]", "x"},
      {"[ after blanks at a key's start", "General", "  [AudioCapture]", "x"},
      {"; at a key's start", "General", ";Name", "x"},
      {"LF in a section", "General\n[AudioCapture]", "StartCartNumber", "1"},
      {"] in a section", "General]x", "Name", "x"},
      {"NUL in a value", "TextData", "CutOverride", std::string("Nul\0[AudioCapture]\0EndCartNumber=5", 34)},
      {"NUL in a folder", "WireFeed1", "NewsPath", std::string("/news/news2\0[FileLocations]", 27)},
      {"tab in a value", "General", "Name", "Metro\tWire"},
      {"escape in a value", "General", "Name", "a\x1b[2J"},
      {"DEL in a value", "General", "Name", "a\x7f"},
      {"NUL in a key", "General", std::string("Na\0me", 5), "x"},
      {"control character in a key", "General", "Name\x01", "x"},
      {"NUL in a section", std::string("General\0x", 9), "Name", "x"},
      {"tab in a section", "Gen\teral", "Name", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::WriteFile(ini, kFeedIni);
    errno = 0;
    EXPECT_FALSE(plat::WritePrivateProfileString(c.section, c.key, c.value, ini));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ts::ReadFile(ini), kFeedIni);
    // In a batch one refused write refuses them all.
    EXPECT_FALSE(plat::WritePrivateProfileStrings(
        {{"General", "Name", "Fine"}, {c.section, c.key, c.value}, {"General", "ExpireAudio", "1"}}, ini));
    EXPECT_EQ(ts::ReadFile(ini), kFeedIni);
    EXPECT_EQ(FilesInDir(), 1u);
  }
  // What the reader then sees is the file as it was.
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "StartCartNumber", 0, ini), 9001);
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "EndCartNumber", 0, ini), 9099);
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", ini), "Metro Wire");

  // A file name holding a NUL names no file that could be written.
  const std::string cut = std::string(ini) + std::string("\0.bak", 5);
  EXPECT_FALSE(plat::WritePrivateProfileString("General", "Name", std::string("x"), cut));
  EXPECT_FALSE(plat::WritePrivateProfileStrings({{"General", "Name", "x"}}, cut));
  EXPECT_EQ(ts::ReadFile(ini), kFeedIni);
  EXPECT_EQ(FilesInDir(), 1u);

  // Text that only looks like INI syntax on one line is written as it is.
  ASSERT_TRUE(plat::WritePrivateProfileString("General", "Name", std::string("Evil [AudioCapture] X=1"), ini));
  ASSERT_TRUE(plat::WritePrivateProfileString("TextData", "Key [1]", std::string("a=b"), ini));
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", ini), "Evil [AudioCapture] X=1");
  EXPECT_EQ(plat::GetPrivateProfileString("TextData", "Key [1]", "", ini), "a=b");
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "StartCartNumber", 0, ini), 9001);
}

TEST_F(ProfileSafetyTest, LinesEndingInALoneCrAreLinesToReaderAndWriter) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<plat::ProfileWrite> writes;
    std::string after;
  } cases[] = {
      {"lone CR file: key replaced in its section",
       "[General]\rName=Metro\r[AudioCapture]\rStartCartNumber=501\rCurrentlyRecordingCartNumber=7\r",
       {{"AudioCapture", "CurrentlyRecordingCartNumber", "0"}},
       "[General]\rName=Metro\r[AudioCapture]\rStartCartNumber=501\rCurrentlyRecordingCartNumber=0\r"},
      {"lone CR file: new key joins the section with the file's line end",
       "[AudioCapture]\rStartCartNumber=501\r[TextData]\rSettings=9600,n,8,1\r",
       {{"AudioCapture", "LastRecordedCartNumber", "502"}},
       "[AudioCapture]\rStartCartNumber=501\rLastRecordedCartNumber=502\r[TextData]\rSettings=9600,n,8,1\r"},
      {"lone CR file without a last line end",
       "[AudioCapture]\rStartCartNumber=501",
       {{"audiocapture", "CurrentlyRecordingCartNumber", "0"}},
       "[AudioCapture]\rStartCartNumber=501\rCurrentlyRecordingCartNumber=0\r"},
      {"mixed line ends",
       "[General]\r\nName=Metro\n[AudioCapture]\rStartCartNumber=501\r\n",
       {{"AudioCapture", "EndCartNumber", "599"}, {"General", "Name", "City"}},
       "[General]\r\nName=City\n[AudioCapture]\rStartCartNumber=501\r\nEndCartNumber=599\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::WriteFile(ini, c.before);
    EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "StartCartNumber", 0, ini), 501);
    ASSERT_TRUE(plat::WritePrivateProfileStrings(c.writes, ini));
    EXPECT_EQ(ts::ReadFile(ini), c.after);
    // One key at a time gives the same file.
    ts::WriteFile(ini, c.before);
    for (const auto& w : c.writes)
      ASSERT_TRUE(plat::WritePrivateProfileString(w.section, w.key, w.value, ini));
    EXPECT_EQ(ts::ReadFile(ini), c.after);
    const std::string after = ts::ReadFile(ini);
    size_t sections = 0;
    for (size_t at = after.find("[AudioCapture]"); at != std::string::npos; at = after.find("[AudioCapture]", at + 1))
      ++sections;
    EXPECT_EQ(sections, 1u);
    for (const auto& w : c.writes) EXPECT_EQ(plat::GetPrivateProfileString(w.section, w.key, "", ini), w.value);
  }
}

TEST_F(ProfileSafetyTest, AFileThatExistsButCannotBeReadIsNeverRewritten) {
  // A folder where the INI should be: it opens, but reading it fails.
  fs::create_directories(dir / "folder.ini");
  EXPECT_FALSE(plat::WritePrivateProfileString("General", "Name", std::string("x"), dir / "folder.ini"));
  EXPECT_FALSE(plat::WritePrivateProfileStrings({{"General", "Name", "x"}}, dir / "folder.ini"));
  EXPECT_FALSE(plat::DeleteProfileSection("General", dir / "folder.ini"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.ini"));
  // A file that is not there reads as empty and is made.
  ASSERT_TRUE(plat::WritePrivateProfileString("General", "Name", std::string("x"), dir / "new.ini"));
  EXPECT_EQ(ts::ReadFile(dir / "new.ini"), "[General]\r\nName=x\r\n");
}

// What the copy of this program does: the recording keys, one at a time
// and as a batch, with the outcome the parent expects.
void WriteTheRecordingKeys(const std::string& ini, bool written) {
  EXPECT_EQ(plat::WritePrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", std::string("0"), ini),
            written);
  EXPECT_EQ(plat::WritePrivateProfileStrings({{"AudioCapture", "LastRecordedCartNumber", "9043"},
                                              {"AudioCapture", "CurrentlyRecordingCartNumber", "0"}},
                                             ini),
            written);
  // A reader that cannot read gets the defaults.
  if (!written) {
    EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "StartCartNumber", -5, ini), -5);
  }
}

// The fault shim fails reads of the INI (EIO) in a copy of this program:
// one key and a batch of keys are refused, and the file keeps every byte.
TEST_F(ProfileSafetyTest, AFailedReadDuringAKeyWriteLeavesTheIniByteIdentical) {
  if (const char* childIni = std::getenv("NEWSRIG_PROFILE_CHILD_INI")) {
    WriteTheRecordingKeys(childIni, std::string(std::getenv("NEWSRIG_PROFILE_CHILD_EXPECT")) == "written");
    return;
  }
  const std::string before = kFeedIni + "[AudioCapture2]\r\nLastRecordedCartNumber=9042\r\n";
  ts::WriteFile(ini, before);
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string log = dir / "faults.log";
  auto run = [&](const std::string& failing, const std::string& expect) {
    ts::Child child(self, {"--gtest_filter=ProfileSafetyTest.AFailedReadDuringAKeyWriteLeavesTheIniByteIdentical"},
                    {{"LD_PRELOAD", ts::FaultShim()},
                     {"NEWSRIG_FAULT_READ", failing},
                     {"NEWSRIG_FAULT_LOG", log},
                     {"NEWSRIG_PROFILE_CHILD_INI", ini},
                     {"NEWSRIG_PROFILE_CHILD_EXPECT", expect}});
    EXPECT_TRUE(child.Wait(60000));
    EXPECT_EQ(child.ExitCode(), 0) << child.Output();
    return child.Output();
  };
  const std::string out = run("newsrig.ini", "refused");
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_NE(ts::ReadFile(log).find("fault read " + ini), std::string::npos) << ts::ReadFile(log);
  EXPECT_EQ(ts::ReadFile(ini), before);
  EXPECT_EQ(FilesInDir(), 2u);  // the INI and the fault log
  // Without the fault the same child writes.
  run("no-such-file", "written");
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "CurrentlyRecordingCartNumber", -1, ini), 0);
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", ini), "Metro Wire");
}

}  // namespace
