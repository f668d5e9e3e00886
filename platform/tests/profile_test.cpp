#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "paths.h"
#include "profile.h"

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(NEWSRIG_TEST_TMP) / ("profile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("NEWSRIG_INI_DIR", dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }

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

TEST_F(ProfileTest, LongValueIsCutToTheBuffer) {
  std::string longValue(300, 'v');
  std::string f = Write("a.ini", "[S]\nK=" + longValue + "\n");
  EXPECT_EQ(plat::GetPrivateProfileString("S", "K", "", f).size(), 254u);
  EXPECT_EQ(plat::GetPrivateProfileString("S", "K", "", f, 1000), longValue);
}

TEST_F(ProfileTest, WriteKeepsEveryOtherByte) {
  Write("a.ini", kIni);
  ASSERT_TRUE(plat::WritePrivateProfileString("feed", "WORD", std::string("new"), "a.ini"));
  std::string want = kIni;
  want.replace(want.find("Word=abc"), 8, "Word=new");
  EXPECT_EQ(Read("a.ini"), want);
}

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

TEST_F(ProfileTest, WriteIntoMissingFolderFails) {
  EXPECT_FALSE(plat::WritePrivateProfileString("S", "K", std::string("V"),
                                               (dir / "no" / "such" / "x.ini").string()));
}

TEST_F(ProfileTest, FileNameIsMatchedWithoutRegardToCase) {
  Write("nrServer.INI", "[WireFeed1]\nNewsPath=/news\n");
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed1", "NewsPath", "", "NRSERVER.INI"), "/news");
  ASSERT_TRUE(plat::WritePrivateProfileString("WireFeed1", "NewsPath", std::string("/x"), "nrserver.ini"));
  EXPECT_FALSE(fs::exists(dir / "nrserver.ini") && fs::exists(dir / "nrServer.INI") &&
               !fs::equivalent(dir / "nrserver.ini", dir / "nrServer.INI"));
  EXPECT_EQ(plat::GetPrivateProfileString("WireFeed1", "NewsPath", "", "nrServer.INI"), "/x");
}

TEST_F(ProfileTest, ResolvePathMatchesEachPartWithoutRegardToCase) {
  fs::create_directories(dir / "News" / "Feed1");
  Write("News/Feed1/NEWSRIG.INI", "");
  std::string spec = dir.string() + "\\news\\FEED1\\newsrig.ini";
  EXPECT_EQ(plat::ResolvePath(spec), (dir / "News" / "Feed1" / "NEWSRIG.INI").string());
  // A missing last part keeps its letters; the folders are found.
  EXPECT_EQ(plat::ResolvePath(dir.string() + "/news/feed1/New.TXT"),
            (dir / "News" / "Feed1" / "New.TXT").string());
}

TEST(CaseFolding, Windows1252Letters) {
  EXPECT_TRUE(plat::EqualsNoCase("\xE9t\xE9", "\xC9T\xC9"));  // été / ÉTÉ
  EXPECT_TRUE(plat::EqualsNoCase("\x9A", "\x8A"));            // š / Š
  EXPECT_FALSE(plat::EqualsNoCase("\xF7", "\xD7"));           // ÷ and × are not letters
  EXPECT_EQ(plat::UpperCase("a\xFF"), "A\x9F");
}

}  // namespace
