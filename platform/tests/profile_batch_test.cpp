// Many keys written as one replacement of the file, and reads of one
// consistent state of a file that is replaced meanwhile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "profile.h"
#include "testsupport.h"

namespace {

// Each test gets a scratch folder, with ini as the path of feed.ini inside it. Each test makes the
// file itself or leaves it missing.
class ProfileBatchTest : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"profile-batch"};
  std::string ini = dir / "feed.ini";
};

// Each case writes a batch into a given file and compares every byte. Existing keys and sections
// keep their stored spelling and are matched without regard to case, a key set to empty stays as
// key=, and the file's line end (CR LF or LF) is used for new lines.
TEST_F(ProfileBatchTest, WritesEveryKeyAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<plat::ProfileWrite> writes;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"replace keeps stored spelling, comments and blank lines",
       "; feed\r\n[General]\r\nNAME=Old\r\n\r\n; categories\r\n[Categories]\r\nName1=A\r\nTitleLineNumber=3\r\n",
       {{"general", "Name", "New"}, {"Categories", "Name1", " padded "}},
       "; feed\r\n[General]\r\nNAME=New\r\n\r\n; categories\r\n[Categories]\r\nName1= padded \r\nTitleLineNumber=3\r\n"},
      {"new keys go after the section's last line with content, in order",
       "[TextData]\r\nSettings=9600,n,8,1\r\n\r\n[Other]\r\nX=1\r\n",
       {{"TextData", "TitleStart", "5"}, {"TextData", "TitleLength", "10"}, {"TextData", "Settings", ""}},
       "[TextData]\r\nSettings=\r\nTitleStart=5\r\nTitleLength=10\r\n\r\n[Other]\r\nX=1\r\n"},
      {"new keys go ahead of comments that lead into the next section",
       "[A]\r\nk=1\r\n\r\n; about B\r\n[B]\r\nx=1\r\n",
       {{"A", "n", "2"}, {"B", "y", "3"}},
       "[A]\r\nk=1\r\nn=2\r\n\r\n; about B\r\n[B]\r\nx=1\r\ny=3\r\n"},
      {"new sections at the end; a last line without a line end gets one",
       "[General]\nName=x",
       {{"AudioCapture", "StartCartNumber", "9001"}, {"General", "ExpireAudio", "0"}},
       "[General]\nName=x\nExpireAudio=0\n[AudioCapture]\nStartCartNumber=9001\n"},
      {"a last line ending in a lone CR is closed before a new line",
       "[General]\r\nName=x\r",
       {{"General", "ExpireAudio", "1"}},
       "[General]\r\nName=x\r\nExpireAudio=1\r\n"},
      {"missing file is made",
       "",
       {{"General", "Name", "Metro"}},
       "[General]\r\nName=Metro\r\n"},
  };
  for (const auto& c : cases) {
    // An empty before means no file at all, not an empty file.
    if (c.before.empty()) std::filesystem::remove(ini);
    else ts::WriteFile(ini, c.before);
    EXPECT_TRUE(plat::WritePrivateProfileStrings(c.writes, ini)) << c.name;
    EXPECT_EQ(ts::ReadFile(ini), c.after) << c.name;
  }
}

// Twenty writes cycle through keys k0 to k6 in A and in C, a section that does not exist yet, so
// keys repeat within the batch. The batch must produce the same bytes as the same writes made one
// at a time in order, which includes the last value of a repeated key winning.
TEST_F(ProfileBatchTest, SameResultAsOneKeyAtATime) {
  // Holds both [A] and [a] and an empty [B], so the batch must choose the same section and place
  // new lines as single writes do.
  const std::string start = "; x\r\n[A]\r\nk1=1\r\n[B]\r\n\r\n[a]\r\nk9=9\r\n";
  std::vector<plat::ProfileWrite> writes;
  for (int i = 0; i < 20; ++i)
    writes.push_back({i % 3 ? "A" : "C", "k" + std::to_string(i % 7), std::to_string(i)});
  ts::WriteFile(ini, start);
  for (const auto& w : writes) plat::WritePrivateProfileString(w.section, w.key, w.value, ini);
  std::string oneByOne = ts::ReadFile(ini);
  ts::WriteFile(ini, start);
  ASSERT_TRUE(plat::WritePrivateProfileStrings(writes, ini));
  EXPECT_EQ(ts::ReadFile(ini), oneByOne);
}

// A batch that cannot be written returns false, and any file already there keeps its old content.
TEST_F(ProfileBatchTest, FailedWriteReportsAndLeavesNothing) {
  // The folder is a plain file: nothing can be made there.
  ts::WriteFile(dir / "notafolder", "x");
  std::string bad = dir / "notafolder/feed.ini";
  EXPECT_FALSE(plat::WritePrivateProfileStrings({{"General", "Name", "x"}}, bad));
  // A file that cannot be replaced (its folder read-only) stays as it was.
  if (::geteuid() != 0) {
    std::string sub = dir / "ro";
    ts::WriteFile(sub + "/feed.ini", "[General]\r\nName=Old\r\n");
    ::chmod(sub.c_str(), 0555);
    EXPECT_FALSE(plat::WritePrivateProfileStrings({{"General", "Name", "New"}}, sub + "/feed.ini"));
    EXPECT_EQ(ts::ReadFile(sub + "/feed.ini"), "[General]\r\nName=Old\r\n");
    ::chmod(sub.c_str(), 0755);
  }
}

// While a ProfileSnapshot lives, reads of ini see the state from when it was taken. A batch
// written meanwhile changes the file but not those reads, a nested snapshot keeps the same state,
// and the new values show only once the outer snapshot ends.
TEST_F(ProfileBatchTest, SnapshotReadsOneStateWhileTheFileIsReplaced) {
  ts::WriteFile(ini, "[General]\r\nName=Old\r\nExpireAudio=1\r\n");
  {
    plat::ProfileSnapshot snap(ini);
    ASSERT_TRUE(plat::WritePrivateProfileStrings({{"General", "Name", "New"}, {"General", "ExpireAudio", "0"}}, ini));
    EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", ini), "Old");
    {
      plat::ProfileSnapshot nested(ini);
      // The nested snapshot still gives the old 1, not the 0 just written.
      EXPECT_EQ(plat::GetPrivateProfileInt("General", "ExpireAudio", 7, ini), 1);
    }
    // After the nested snapshot ends, the outer one still holds. Section and key are matched
    // without regard to case.
    EXPECT_EQ(plat::GetPrivateProfileInt("general", "expireaudio", 7, ini), 1);
    EXPECT_EQ(plat::GetPrivateProfileString("General", "Missing", "dflt", ini), "dflt");
  }
  // The outer snapshot has ended, so reads now come from the replaced file.
  EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", ini), "New");
  EXPECT_EQ(plat::GetPrivateProfileInt("General", "ExpireAudio", 7, ini), 0);
}

}  // namespace
