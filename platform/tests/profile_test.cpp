/*
 * Tests the INI routines in plat against real files in a fresh folder for each test: reading
 * strings and numbers, writing and deleting keys, matching file names without regard to case, and
 * following links. SetUp points NEWSRIG_INI_DIR at that folder, so a bare name such as "a.ini" is
 * found there, while Write and Read work on the same folder directly. The fsync defined here
 * replaces the library's fsync for the whole test program, so one test can make every flush fail
 * by setting g_fsyncFails around a single write and clearing it right after.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "paths.h"
#include "profile.h"

namespace fs = std::filesystem;

// The disk refuses to flush while this is set, as a failing disk does.
static bool g_fsyncFails = false;

// Because it is declared extern "C" in the program itself, calls to fsync reach this function
// first; when failure is off it hands the call on to the next fsync in link order.
extern "C" int fsync(int fd) {
  if (g_fsyncFails) {
    errno = EIO;
    return -1;
  }
  using Fn = int (*)(int);
  // Looked up once, on the first call that gets this far; RTLD_NEXT skips this definition and
  // finds the one behind it.
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps two runs of this program apart, and remove_all clears
    // anything left by an earlier run that had the same id.
    dir = fs::path(NEWSRIG_TEST_TMP) / ("profile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("NEWSRIG_INI_DIR", dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes in binary so that CR LF, lone CR and a missing last line end reach the disk exactly as
  // given; returns the full path.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir;
};

// The same key, Mixed, sits in two sections, so a lookup that matched the wrong section would be
// caught; the other values test quotes, blanks around keys and values, and text after digits.
const char* kIni =
    "; settings\r\n"
    "[Feed]\r\n"
    "Empty=\r\n"
    "Mixed=12abc\r\n"
    "Word=abc\r\n"
    "Neg=-42\r\n"
    "Quoted=\"  spaced value  \"\r\n"
    "Blanks =   padded   \r\n"
    "Number=  17\r\n"
    "\r\n"
    "[Other]\r\n"
    "Mixed=99\r\n";

// The section and key match without regard to case, the quotes are removed but the blanks inside
// them stay, the blanks around key and value are trimmed, and an empty value gives "" rather than
// the default.
TEST_F(ProfileTest, ReadsValuesAsWindowsDoes) {
  std::string f = Write("a.ini", kIni);
  struct Case {
    const char *section, *key, *def;
    std::string want;
  } cases[] = {
      {"Feed", "Missing", "dflt", "dflt"},
      {"Feed", "Empty", "dflt", ""},
      {"feed", "MIXED", "", "12abc"},
      {"FEED", "quoted", "", "  spaced value  "},
      {"Feed", "Blanks", "", "padded"},
      {"Nowhere", "Mixed", "x", "x"},
      {"Other", "mixed", "", "99"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::GetPrivateProfileString(c.section, c.key, c.def, f), c.want)
        << c.section << "/" << c.key;
}

// Only a missing key gives the default: an empty value or one with no leading digits reads as 0,
// "12abc" as 12, and "  17" as 17 once the blanks are skipped.
TEST_F(ProfileTest, ReadsNumbersAsTheLeadingInteger) {
  std::string f = Write("a.ini", kIni);
  struct Case {
    const char* key;
    int def, want;
  } cases[] = {
      {"Missing", 7, 7}, {"Empty", 7, 0}, {"Mixed", 7, 12}, {"Word", 7, 0},
      {"Neg", 7, -42},   {"Number", 7, 17},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::GetPrivateProfileInt("Feed", c.key, c.def, f), c.want) << c.key;
}

// Without a size the 300-byte value comes back cut to 254 bytes; a size of 1000 gives all 300.
TEST_F(ProfileTest, LongValueIsCutToTheBuffer) {
  std::string longValue(300, 'v');
  std::string f = Write("a.ini", "[S]\nK=" + longValue + "\n");
  EXPECT_EQ(plat::GetPrivateProfileString("S", "K", "", f).size(), 254u);
  EXPECT_EQ(plat::GetPrivateProfileString("S", "K", "", f, 1000), longValue);
}

// The file is named in a different case from the section and key; the expected text is kIni with
// only the 8 bytes "Word=abc" changed, so the comment, the blank line and every CR LF must
// survive.
TEST_F(ProfileTest, WriteKeepsEveryOtherByte) {
  Write("a.ini", kIni);
  ASSERT_TRUE(plat::WritePrivateProfileString("feed", "WORD", std::string("new"), "a.ini"));
  std::string want = kIni;
  want.replace(want.find("Word=abc"), 8, "Word=new");
  EXPECT_EQ(Read("a.ini"), want);
}

// A new key goes after the last key of its section and before the blank line; because [B] has no
// final line end, one is added before w=4, and the new section C is added at the end with the
// file's LF. A value of nullopt deletes the key.
TEST_F(ProfileTest, WriteAddsKeysAndSections) {
  Write("a.ini", "[A]\nx=1\n\n[B]\ny=2");
  ASSERT_TRUE(plat::WritePrivateProfileString("a", "z", std::string("3"), "a.ini"));
  ASSERT_TRUE(plat::WritePrivateProfileString("B", "w", std::string("4"), "a.ini"));
  ASSERT_TRUE(plat::WritePrivateProfileString("C", "v", std::string("5"), "a.ini"));
  EXPECT_EQ(Read("a.ini"), "[A]\nx=1\nz=3\n\n[B]\ny=2\nw=4\n[C]\nv=5\n");
  ASSERT_TRUE(plat::WritePrivateProfileString("A", "x", std::nullopt, "a.ini"));
  EXPECT_EQ(plat::GetPrivateProfileString("A", "x", "gone", "a.ini"), "gone");
}

TEST_F(ProfileTest, NewFileUsesCrLf) {
  ASSERT_TRUE(plat::WritePrivateProfileString("S", "K", std::string("V"), "new.ini"));
  EXPECT_EQ(Read("new.ini"), "[S]\r\nK=V\r\n");
}

// The write fails rather than creating the missing folders.
TEST_F(ProfileTest, WriteIntoMissingFolderFails) {
  EXPECT_FALSE(plat::WritePrivateProfileString("S", "K", std::string("V"),
                                               (dir / "no" / "such" / "x.ini").string()));
}

TEST_F(ProfileTest, FileNameIsMatchedWithoutRegardToCase) {
  Write("nrServer.INI", "[WireFeed1]\nNewsPath=/news\n");
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed1", "NewsPath", "", "NRSERVER.INI"), "/news");
  ASSERT_TRUE(plat::WritePrivateProfileString("WireFeed1", "NewsPath", std::string("/x"), "nrserver.ini"));
  // This fails only if two distinct files now exist whose names differ only in case.
  EXPECT_FALSE(fs::exists(dir / "nrserver.ini") && fs::exists(dir / "nrServer.INI") &&
               !fs::equivalent(dir / "nrserver.ini", dir / "nrServer.INI"));
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed1", "NewsPath", "", "nrServer.INI"), "/x");
}

// Either kind of quote is removed before the leading integer is read. In "\"9" only the opening
// quote is present, so it is kept, no digit leads, and the value reads 0, not the default 70.
TEST_F(ProfileTest, NumbersInQuotesReadAsTheirValue) {
  std::string f = Write("a.ini",
                        "[TextData]\r\nDiscardFileSize=\"5000\"\r\nSingle='42'\r\nNeg=\"-7\"\r\n"
                        "Mixed=\"12abc\"\r\nEmpty=\"\"\r\nHalf=\"9\r\nWord=\"abc\"\r\n");
  struct Case {
    const char* key;
    int want;
  } cases[] = {{"DiscardFileSize", 5000}, {"Single", 42}, {"Neg", -7}, {"Mixed", 12},
               {"Empty", 0},             {"Half", 0},    {"Word", 0}};
  for (const Case& c : cases) EXPECT_EQ(plat::GetPrivateProfileInt("TextData", c.key, 70, f), c.want) << c.key;
}

// A lone CR counts as a line end, so the new line starts after it and x=1 is not joined to the new
// key; a file without a final line end first gets one in its own style. A key that already exists
// is replaced with its lone CR kept.
TEST_F(ProfileTest, AWriteStartsItsLineOnANewLine) {
  struct Case {
    const char* name;
    std::string before;
    const char *section, *key;
    std::string after;
  } cases[] = {
      {"lone CR, same section", "[A]\r\nx=1\r", "A", "y", "[A]\r\nx=1\r\ny=2\r\n"},
      {"lone CR, new section", "[A]\r\nx=1\r", "B", "y", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      {"no line end, LF file", "[A]\nx=1", "A", "y", "[A]\nx=1\ny=2\n"},
      {"no line end, new section", "[A]\nx=1", "B", "y", "[A]\nx=1\n[B]\ny=2\n"},
      {"key replaced in place", "[A]\r\nx=1\r\ny=0\r", "A", "y", "[A]\r\nx=1\r\ny=2\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = Write("a.ini", c.before);
    ASSERT_TRUE(plat::WritePrivateProfileString(c.section, c.key, std::string("2"), f));
    EXPECT_EQ(Read("a.ini"), c.after);
    EXPECT_EQ(plat::GetPrivateProfileString(c.section, c.key, "", f), "2");
  }
  // The key before the lone CR keeps its value.
  std::string f = Write("a.ini", "[A]\r\nx=1\r");
  ASSERT_TRUE(plat::WritePrivateProfileString("A", "y", std::string("2"), f));
  // x reads as 1, showing that the CR is not taken as part of its value.
  EXPECT_EQ(plat::GetPrivateProfileInt("A", "x", 0, f), 1);
}

// The write must reach the real file through a relative link and through a link to a link, leave
// both links as links, and keep the target's mode 0640. The owner is checked only when running as
// root, since only root may chown to these ids.
TEST_F(ProfileTest, AWriteGoesThroughLinksAndKeepsModeAndOwner) {
  fs::create_directories(dir / "real");
  const std::string target = (dir / "real" / "feed.ini").string();
  std::ofstream(target, std::ios::binary) << "[General]\r\nName=Wire\r\n";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 4321, 5432), 0);
  }
  fs::create_symlink("real/feed.ini", dir / "hop.ini");  // relative
  fs::create_symlink(dir / "hop.ini", dir / "newsrig.ini");  // a link to a link

  struct Case {
    const char* name;
    std::string path;
  } cases[] = {{"the file", target}, {"a link", (dir / "hop.ini").string()},
               {"a link to a link, other case", (dir / "NEWSRIG.INI").string()}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = "v" + std::to_string(++n);
    ASSERT_TRUE(plat::WritePrivateProfileString("General", "Name", value, c.path));
    EXPECT_TRUE(fs::is_symlink(dir / "hop.ini"));
    EXPECT_TRUE(fs::is_symlink(dir / "newsrig.ini"));
    EXPECT_EQ(plat::GetPrivateProfileString("General", "Name", "", (dir / "newsrig.ini").string()), value);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 5432u);
    }
  }
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

// While flushing fails the write must return false and leave the old bytes; the single entry in
// the folder shows that no working copy remains. The flag is cleared before the checks so that the
// retry, and any later test, flushes normally.
TEST_F(ProfileTest, AWriteTheDiskCannotFlushLeavesTheFileAsItWas) {
  const std::string before = "[AudioCapture]\r\nLastRecordedCartNumber=9001\r\n";
  std::string f = Write("newsrig.ini", before);
  g_fsyncFails = true;
  const bool written = plat::WritePrivateProfileString("AudioCapture", "LastRecordedCartNumber",
                                                       std::string("9002"), f);
  g_fsyncFails = false;
  EXPECT_FALSE(written);
  EXPECT_EQ(Read("newsrig.ini"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  ASSERT_TRUE(plat::WritePrivateProfileString("AudioCapture", "LastRecordedCartNumber", std::string("9002"), f));
  EXPECT_EQ(plat::GetPrivateProfileInt("AudioCapture", "LastRecordedCartNumber", 0, f), 9002);
}

// Under umask 022 a new file ends up 0644. The old mask is restored right after the write so that
// other tests keep the process's own mask.
TEST_F(ProfileTest, ANewFileGetsTheUsualMode) {
  const mode_t old = ::umask(022);
  ASSERT_TRUE(plat::WritePrivateProfileString("S", "K", std::string("V"), "fresh.ini"));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((dir / "fresh.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Backslashes are taken as separators, and each part is matched without regard to case against
// what is on disk, giving back the stored spelling.
TEST_F(ProfileTest, ResolvePathMatchesEachPartWithoutRegardToCase) {
  fs::create_directories(dir / "News" / "Feed1");
  Write("News/Feed1/NEWSRIG.INI", "");
  std::string given = dir.string() + "\\news\\FEED1\\newsrig.ini";
  EXPECT_EQ(plat::ResolvePath(given), (dir / "News" / "Feed1" / "NEWSRIG.INI").string());
  // A missing last part keeps its letters; the folders are found.
  EXPECT_EQ(plat::ResolvePath(dir.string() + "/news/feed1/New.TXT"),
            (dir / "News" / "Feed1" / "New.TXT").string());
}

TEST(CaseFolding, Windows1252Letters) {
  EXPECT_TRUE(plat::EqualsNoCase("\xE9t\xE9", "\xC9T\xC9"));  // été / ÉTÉ
  EXPECT_TRUE(plat::EqualsNoCase("\x9A", "\x8A"));            // š / Š
  EXPECT_FALSE(plat::EqualsNoCase("\xF7", "\xD7"));           // ÷ and × are not letters
  // Upper-casing folds 0xFF to 0x9F, a capital that lies outside the Latin-1 range, so the folding
  // must use the Windows-1252 table.
  EXPECT_EQ(plat::UpperCase("a\xFF"), "A\x9F");
}

}  // namespace
