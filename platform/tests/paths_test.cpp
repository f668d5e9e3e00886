// The path layer: names matched without regard to case through a folder
// index that must stay right whoever changes the folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "paths.h"

namespace fs = std::filesystem;

namespace {

// Creates the file, or overwrites it, with one byte so the name exists before the next lookup. The
// temporary stream closes the file at the end of the statement.
void Touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

// Gives each test an empty folder of its own and sets the layer's test switches back afterwards,
// so one test's mode cannot leak into the next.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep concurrent runs and different tests from sharing
    // a folder.
    dir = fs::path(NEWSRIG_TEST_TMP) / ("paths-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything an earlier run with the same process number left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Turns change notices back on and sets the grain to 1, undoing tests that switched to change
    // times only or to an hour's grain (3600 × 10^9, so the unit is nanoseconds).
    plat::SetFolderWatchesForTest(true);
    plat::SetFolderTimeGrainForTest(1);
    fs::remove_all(dir);
  }
  // Joins with a forward slash and keeps rel's case as given, so each lookup is checked against
  // exactly what was asked.
  std::string In(const std::string& rel) { return dir.string() + "/" + rel; }
  // A missing name of many letters has too many spellings to try: the
  // folder gets its index.
  void MakeIndex(const std::string& rel) {
    // The counter must rise by exactly one, the listing that builds the index. It also fails if
    // the folder already had an index that still counted as valid, which is how later tests prove
    // an index was dropped.
    const uint64_t before = plat::FolderListings();
    EXPECT_EQ(plat::ResolvePath(In(rel + "/an-index-please")), In(rel + "/an-index-please"));
    EXPECT_EQ(plat::FolderListings(), before + 1) << rel;
  }
  fs::path dir;
};

// The two ways the index is kept right: change notices, and where there are
// none, the folder's change times.
enum class Mode { Notices, TimesOnly };
// Tests that loop over these run their steps once with notices and once with folder change times
// alone.
const Mode kModes[] = {Mode::Notices, Mode::TimesOnly};
const char* Name(Mode m) { return m == Mode::Notices ? "change notices" : "change times only"; }
// Notices off for TimesOnly, so the layer has only the folder's change time to tell it the index
// is stale.
void Use(Mode m) { plat::SetFolderWatchesForTest(m == Mode::Notices); }

// Each part of the path is matched regardless of case, backslashes and doubled separators act as
// one slash, and trailing blanks and dots on a given part are dropped when nothing matches it
// exactly. A stored name that ends in a blank is still found when asked with its blank.
TEST_F(PathsTest, EachPartMatchesWithoutRegardToCaseAndTrailingBlanksAndDots) {
  fs::create_directories(dir / "News" / "Feed1");
  Touch(dir / "News" / "Feed1" / "NEWSRIG.INI");
  Touch(dir / "News" / "Feed1" / "blank ");
  Touch(dir / "News" / "Feed1" / "\xC9t\xE9.txt");  // Été.txt
  const std::string feed = dir.string() + "/News/Feed1/";
  // given is appended to dir as it stands, so it brings its own leading separator. want is the
  // exact stored spelling. The accented case shows that case folding also covers single-byte
  // letters beyond ASCII.
  struct Case {
    std::string given, want;
  } cases[] = {
      {"\\news\\FEED1\\newsrig.ini", feed + "NEWSRIG.INI"},
      {"/news/feed1/NewsRig.Ini", feed + "NEWSRIG.INI"},
      {"//news\\\\feed1//newsrig.ini", feed + "NEWSRIG.INI"},
      {"/news/feed1/newsrig.ini ", feed + "NEWSRIG.INI"},
      {"/news/feed1/newsrig.ini. . ", feed + "NEWSRIG.INI"},
      {"/news /feed1./newsrig.ini", feed + "NEWSRIG.INI"},
      {"/news/feed1/BLANK ", feed + "blank "},
      {"/news/feed1/\xE9T\xC9.TXT", feed + "\xC9t\xE9.txt"},
      // Missing names keep their letters and blanks; the folders are found.
      {"/news/feed1/New.TXT", feed + "New.TXT"},
      {"/news/feed1/missing.ini ", feed + "missing.ini "},
      {"/news/nofeed/a.ini", dir.string() + "/News/nofeed/a.ini"},
  };
  // dir is passed in its real case, so only the parts below it are matched loosely.
  for (const Case& c : cases) EXPECT_EQ(plat::ResolvePath(dir.string() + c.given), c.want) << c.given;
}

// In each mode, changes made straight through the file system and not through the layer must show
// in the very next lookup. The index is built first, so a stale index would give the old answer.
TEST_F(PathsTest, LookUpsFollowChangesMadeOutsideTheLayer) {
  for (Mode mode : kModes) {
    SCOPED_TRACE(Name(mode));
    Use(mode);
    // Cleared at the start of each mode, so the renames of the first pass do not carry over.
    fs::remove_all(dir / "f");
    fs::create_directories(dir / "f");
    Touch(dir / "f" / "Old.txt");
    Touch(dir / "f" / "Gone.txt");
    MakeIndex("f");
    EXPECT_EQ(plat::ResolvePath(In("f/OLD.TXT")), In("f/Old.txt"));
    // NEW.TXT is missed once before it exists, so the created step shows that an answer based on
    // the old state is not kept.
    EXPECT_EQ(plat::ResolvePath(In("f/NEW.TXT")), In("f/NEW.TXT"));

    // The steps build on each other. Old.txt becomes OLD.txt, then Other.txt, then Back.TXT, so
    // their order cannot change.
    struct Step {
      const char* what;
      std::function<void()> change;
      std::string given, want;
    } steps[] = {
        {"created", [&] { Touch(dir / "f" / "New.txt"); }, "f/new.TXT", "f/New.txt"},
        {"deleted", [&] { fs::remove(dir / "f" / "Gone.txt"); }, "f/GONE.TXT", "f/GONE.TXT"},
        {"renamed in case", [&] { fs::rename(dir / "f" / "Old.txt", dir / "f" / "OLD.txt"); }, "f/old.txt",
         "f/OLD.txt"},
        {"renamed away", [&] { fs::rename(dir / "f" / "OLD.txt", dir / "f" / "Other.txt"); }, "f/old.txt",
         "f/old.txt"},
        {"renamed in", [&] { fs::rename(dir / "f" / "Other.txt", dir / "f" / "Back.TXT"); }, "f/back.txt",
         "f/Back.TXT"},
    };
    for (const Step& s : steps) {
      s.change();
      // When a name no longer exists, want equals given: deleted and renamed-away names fall back
      // to the spelling that was asked for.
      EXPECT_EQ(plat::ResolvePath(In(s.given)), In(s.want)) << s.what;
    }
  }
}

// Once the index is built, 500 misses, along with files created and removed in between, must not
// cause another listing. The index has to follow those changes by itself.
TEST_F(PathsTest, LookUpsOfMissingNamesListTheFolderOnce) {
  fs::create_directories(dir / "news");
  for (int i = 0; i < 200; ++i) Touch(dir / "news" / ("STORY" + std::to_string(i) + ".STR"));
  // This first miss builds the index. Its listing is left out of the count because listed is read
  // after it.
  plat::ResolvePath(In("news/nothing"));
  const uint64_t listed = plat::FolderListings();
  for (int i = 0; i < 500; ++i) {
    const std::string name = "raw" + std::to_string(i) + ".ra1";
    // ASSERT stops the loop at the first wrong answer instead of piling up 500 failures.
    ASSERT_EQ(plat::ResolvePath(In("news/" + name)), In("news/" + name));
    // Others keep filing stories meanwhile; their names are found at once.
    Touch(dir / "news" / ("NEW" + std::to_string(i) + ".STR"));
    // The name is asked in lower case and stored in upper case, so the answer has to come from an
    // index that already holds the new name.
    ASSERT_EQ(plat::ResolvePath(In("news/new" + std::to_string(i) + ".str")),
              In("news/NEW" + std::to_string(i) + ".STR"));
    // Odd i removes its file again, so 250 of the 500 NEW files (the even i) remain for the count
    // below.
    if (i % 2) fs::remove(dir / "news" / ("NEW" + std::to_string(i) + ".STR"));
  }
  EXPECT_EQ(plat::FolderListings(), listed);
  std::vector<std::string> names;
  // The prefix new matches only the surviving NEW files, without regard to case. The STORY and raw
  // names do not match, and the answer still comes from the index.
  ASSERT_EQ(plat::ListFolder(In("news"), "new", names), 0);
  EXPECT_EQ(names.size(), 250u);
  EXPECT_EQ(plat::FolderListings(), listed);
}

// An extension matches only as the last one after a dot, without regard to case and only whole:
// RA2, RA12, .RA1.bak and names with no dot before RA1 are left out.
TEST_F(PathsTest, NamesByExtensionComeFromTheIndexWithoutAListingEachTime) {
  fs::create_directories(dir / "News");
  // 300 names with another extension, so most of the folder must be passed over.
  for (int i = 0; i < 300; ++i) Touch(dir / "News" / ("2026121700000" + std::to_string(1000 + i) + ".STR"));
  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {"NEW1A2B.RA1", true}, {"new3c4d.ra1", true}, {"x.y.Ra1", true},   {"NEW5E6F.RA2", false},
      {"NEW7A8B.RA12", false}, {"NEW9C0D.RA1.bak", false}, {"RA1", false}, {"NEWRA1", false},
  };
  for (const Case& c : cases) Touch(dir / "News" / c.name);
  // Sorted because the order of the results is not what this test checks.
  auto found = [&] {
    std::vector<std::string> names;
    EXPECT_EQ(plat::ListFolderByExtension(In("news"), "RA1", names), 0);
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> want;
  for (const Case& c : cases)
    if (c.found) want.push_back(c.name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found(), want);

  // Raw stories come and go; the index follows without listing the folder.
  const uint64_t listed = plat::FolderListings();
  // The index is already built by the first call. One RA1 added and one removed must show in the
  // next answer, and the listing count must stay the same.
  Touch(dir / "News" / "NEWFFFF.RA1");
  fs::remove(dir / "News" / "new3c4d.ra1");
  want.push_back("NEWFFFF.RA1");
  std::erase(want, std::string("new3c4d.ra1"));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found(), want);
  EXPECT_EQ(plat::FolderListings(), listed);

  std::vector<std::string> none;
  // A missing folder gives ENOENT and adds nothing to the vector.
  EXPECT_EQ(plat::ListFolderByExtension(In("missing"), "RA1", none), ENOENT);
  EXPECT_TRUE(none.empty());
}

// Folder times of a coarse file system: a change within the same grain as
// the listing leaves them as they were, so a folder changed lately is listed
// again on a miss.
TEST_F(PathsTest, WithoutNoticesARecentlyChangedFolderIsListedAgainOnAMiss) {
  Use(Mode::TimesOnly);
  // An hour's grain, so every change in this test falls within the grain of the folder's last
  // listing.
  plat::SetFolderTimeGrainForTest(3600LL * 1000000000LL);
  fs::create_directories(dir / "f");
  // The first miss lists the empty folder. Its change time lies within the grain, so the result is
  // not trusted.
  EXPECT_EQ(plat::ResolvePath(In("f/LATE.TXT")), In("f/LATE.TXT"));
  Touch(dir / "f" / "late.txt");
  // late.txt came after that listing and must still be found under the spelling asked for.
  EXPECT_EQ(plat::ResolvePath(In("f/LATE.TXT")), In("f/late.txt"));
  std::vector<std::string> names;
  Touch(dir / "f" / "later.txt");
  ASSERT_EQ(plat::ListFolder(In("f"), "LATE", names), 0);
  // later.txt, also made after the listing, must be in the list. Names come back ordered without
  // regard to case, as the last test's lists show.
  EXPECT_EQ(names, (std::vector<std::string>{"late.txt", "later.txt"}));
}

// A folder whose change time lies an hour back counts as settled. After one listing, 100 misses
// are answered from its index, and a new file then changes the folder's time and causes exactly
// one more listing.
TEST_F(PathsTest, WithoutNoticesASettledFolderIsTrustedUntilItChanges) {
  Use(Mode::TimesOnly);
  fs::create_directories(dir / "f");
  Touch(dir / "f" / "a.txt");
  // Last changed an hour ago.
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  // This miss builds the index the loop below relies on.
  plat::ResolvePath(In("f/nonexistent"));
  const uint64_t listed = plat::FolderListings();
  for (int i = 0; i < 100; ++i) plat::ResolvePath(In("f/missing" + std::to_string(i)));
  EXPECT_EQ(plat::FolderListings(), listed);
  Touch(dir / "f" / "B.txt");
  EXPECT_EQ(plat::ResolvePath(In("f/b.TXT")), In("f/B.txt"));
  EXPECT_EQ(plat::FolderListings(), listed + 1);
}

// A folder deleted and made again, or a parent renamed with a new folder of the same name put in
// its place, must get a new index. MakeIndex costing one listing each time shows that, and the old
// names must no longer be found there.
TEST_F(PathsTest, AFolderReplacedOrMovedAwayIsNotTakenForTheOldOne) {
  for (Mode mode : kModes) {
    SCOPED_TRACE(Name(mode));
    Use(mode);
    fs::remove_all(dir / "top");
    fs::create_directories(dir / "top" / "f");
    Touch(dir / "top" / "f" / "A.txt");
    MakeIndex("top/f");
    EXPECT_EQ(plat::ResolvePath(In("top/f/a.txt")), In("top/f/A.txt"));
    EXPECT_EQ(plat::ResolvePath(In("top/f/b.txt")), In("top/f/b.txt"));

    // The folder deleted and made again with other names.
    fs::remove_all(dir / "top" / "f");
    // Same path, different folder. The old index, which knew A.txt, must not be used.
    fs::create_directories(dir / "top" / "f");
    Touch(dir / "top" / "f" / "B.txt");
    MakeIndex("top/f");
    EXPECT_EQ(plat::ResolvePath(In("top/f/a.txt")), In("top/f/a.txt"));
    EXPECT_EQ(plat::ResolvePath(In("top/f/b.txt")), In("top/f/B.txt"));

    // Its parent renamed and another folder of the same name put in place.
    fs::rename(dir / "top", dir / "old");
    fs::create_directories(dir / "top" / "f");
    Touch(dir / "top" / "f" / "C.txt");
    MakeIndex("top/f");
    EXPECT_EQ(plat::ResolvePath(In("top/f/b.txt")), In("top/f/b.txt"));
    EXPECT_EQ(plat::ResolvePath(In("top/f/c.txt")), In("top/f/C.txt"));
    // The moved folder is still resolved correctly under its new path.
    EXPECT_EQ(plat::ResolvePath(In("old/f/b.txt")), In("old/f/B.txt"));
    // Removed so the next mode can rename top to old again.
    fs::remove_all(dir / "old");
  }
}

// Makes more files than the kernel's inotify queue holds, so notices are lost. The layer must then
// list the folder again rather than trust an index that is missing names.
TEST_F(PathsTest, MoreChangesThanTheNoticesHoldListTheFolderAgain) {
  long queue = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  // Skips when the limit cannot be read, or when it is too large to flood in reasonable time.
  if (queue <= 0 || queue > 100000) GTEST_SKIP() << "notice queue of " << queue;
  fs::create_directories(dir / "f");
  MakeIndex("f");
  // Makes queue + 11 files, more than the queue holds.
  for (long i = 0; i <= queue + 10; ++i) Touch(dir / "f" / ("n" + std::to_string(i)));
  // Made after the flood, so its notice comes last.
  Touch(dir / "f" / "First-Of-All");
  EXPECT_EQ(plat::ResolvePath(In("f/FIRST-of-all")), In("f/First-Of-All"));
  EXPECT_EQ(plat::ResolvePath(In("f/N5")), In("f/n5"));
}

// The parent builds an index and misses KID.TXT. The forked child creates kid.txt and must find it
// itself, and afterwards the parent must find it too, so whatever the child does with the state it
// inherited must not stop the parent's notices.
TEST_F(PathsTest, AForkedChildLeavesItsParentsNoticesAlone) {
  fs::create_directories(dir / "f");
  MakeIndex("f");
  EXPECT_EQ(plat::ResolvePath(In("f/KID.TXT")), In("f/KID.TXT"));
  pid_t pid = ::fork();
  if (pid == 0) {
    Touch(dir / "f" / "kid.txt");
    // The child reports only through its exit status. _exit keeps it from running gtest's and
    // other teardown that belongs to the parent.
    const bool ok = plat::ResolvePath(In("f/KID.TXT")) == In("f/kid.txt");
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(plat::ResolvePath(In("f/KID.TXT")), In("f/kid.txt"));
}

// Names with few letters are found by trying their case spellings, not by listing the folder, even
// for missing ones such as Ab2.Txt or an all-digit name. A long, mixed-case missing name causes
// exactly one listing.
TEST_F(PathsTest, NamesOfFewLettersAreLookedUpWithoutListingAFolderWithoutIndex) {
  fs::create_directories(dir / "f");
  Touch(dir / "f" / "Ab1.Txt");
  Touch(dir / "f" / "NEWSRIG.INI");
  const uint64_t before = plat::FolderListings();
  struct Case {
    std::string given, want;
  } cases[] = {
      {"f/AB1.TXT", "f/Ab1.Txt"}, {"f/ab1.txt", "f/Ab1.Txt"}, {"f/aB1.tXt", "f/Ab1.Txt"},
      {"f/Ab2.Txt", "f/Ab2.Txt"}, {"f/newsrig.ini", "f/NEWSRIG.INI"}, {"f/NewsRig.Ini", "f/NEWSRIG.INI"},
      {"f/12345678.STR", "f/12345678.STR"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::ResolvePath(In(c.given)), In(c.want)) << c.given;
  EXPECT_EQ(plat::FolderListings(), before);
  // A name of many letters in mixed case lists it once.
  EXPECT_EQ(plat::ResolvePath(In("f/nEWSrig.inI.missing")), In("f/nEWSrig.inI.missing"));
  EXPECT_EQ(plat::FolderListings(), before + 1);
}

// ListFolder returns the names that start with the prefix regardless of case, ordered without
// regard to case, with folders and dot-names included. Passing true returns only names equal to
// the prefix.
TEST_F(PathsTest, ListFolderGivesTheNamesWithAPrefixWithoutRegardToCase) {
  fs::create_directories(dir / "carts" / "ADK00042.dir");
  for (const char* n : {"ADK00042.WAV", "adk00042.txt", "ADK00042.FLK", "ADK000420.WAV", "ADK00043.WAV",
                        ".ADK00042.hidden", "Carts1.lst"})
    Touch(dir / "carts" / n);
  struct Case {
    std::string prefix;
    std::vector<std::string> want;
  } cases[] = {
      {"adk00042.", {"ADK00042.dir", "ADK00042.FLK", "adk00042.txt", "ADK00042.WAV"}},
      {"ADK0004", {"ADK00042.dir", "ADK00042.FLK", "adk00042.txt", "ADK00042.WAV", "ADK000420.WAV",
                   "ADK00043.WAV"}},
      {".", {".ADK00042.hidden"}},
      {"carts1.LST", {"Carts1.lst"}},
      {"nothing", {}},
  };
  // The first question reads the folder through, the later ones use its index.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      std::vector<std::string> names;
      ASSERT_EQ(plat::ListFolder(In("CARTS"), c.prefix, names), 0);
      EXPECT_EQ(names, c.want) << c.prefix << " round " << round;
      // Whole-name matching. Of these prefixes, only carts1.LST equals a stored name.
      ASSERT_EQ(plat::ListFolder(In("CARTS"), c.prefix, names, true), 0);
      std::vector<std::string> same;
      for (const std::string& n : c.want)
        if (plat::EqualsNoCase(n, c.prefix)) same.push_back(n);
      EXPECT_EQ(names, same) << c.prefix << " whole, round " << round;
    }
  std::vector<std::string> names;
  // A missing folder gives ENOENT, and a path that names a file gives ENOTDIR.
  EXPECT_EQ(plat::ListFolder(In("no-such"), "", names), ENOENT);
  EXPECT_EQ(plat::ListFolder(In("carts/Carts1.lst"), "", names), ENOTDIR);
}

}  // namespace
