// Index rebuild: golden index from a fixture folder, its edge cases,
// replacement by copying, and stories filed or deleted while it runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <set>

#include "FeedSettings.h"
#include "Newsrig_Common_API.h"
#include "frmTallier.h"
#include "ansi.h"
#include "msgbox.h"
#include "paths.h"
#include "guiapp.h"
#include "startupcases.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The shared GUI application, made on the first call; SetUp calls it so every test has a
// QApplication before any window is built.
QApplication& App() {
  static QApplication* app = &ts::GuiApp();
  return *app;
}

// Encoded header bytes for a test story: both titles set to `title`, priority 3, the given
// category and cut number, and StoryHeader's defaults for the rest.
std::string HeaderBytes(const std::string& title, int32_t category, const std::string& cut = "") {
  StoryHeader h;
  h.Title = h.Title2 = title;
  h.Category = category;
  h.CutNo = cut;
  h.Priority = 3;
  return EncodeStoryHeader(h);
}

// An index as read back: the count from its count record, the decoded entries, and the file's size
// in bytes.
struct Index {
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  size_t fileSize = 0;
};

// Fails the test if ReadStoryIndex cannot read the file; the size is taken at the path
// plat::ResolvePath gives, and a sizing error is ignored.
Index ReadIndex(const std::string& path) {
  Index ix;
  EXPECT_TRUE(ReadStoryIndex(path, ix.count, ix.entries));
  std::error_code ec;
  ix.fileSize = fs::file_size(plat::ResolvePath(path), ec);
  return ix;
}

// Matches the entry the rebuild writes for an unreadable header: zero checksum, category, priority
// and flags, a title of 20 spaces and a cut number of 4 spaces. Date and sequence are not checked.
bool Blank(const StoryIndexEntry& e) {
  return e.Checksum == 0 && e.Title == std::string(20, ' ') && e.Category == 0 &&
         e.CutNo == std::string(4, ' ') && e.Priority == 0 && e.Flags == 0;
}

// Rebuilds the 18-digit header name from an entry's date serial and sequence; 2001-01-01 00:00:00
// with sequence 1 gives 200101010000000001.
std::string NameOf(const StoryIndexEntry& e) {
  StoryMoment m = StoryMomentFromSerial(e.StoryDate);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%04d", m.year, m.month, m.day, m.hour,
                m.minute, m.second, static_cast<int>(e.Sequence));
  return buf;
}

// Every header on disk has exactly one entry that is not blank, no entry
// names a story that is gone, and the count matches the file.
void ExpectIndexMatchesFolder(const std::string& dir) {
  Index ix = ReadIndex(dir + "/STORIES.IDX");
  // The file is exactly count + 1 records long; with count 3 that is 4 × kStoryIndexEntrySize
  // bytes.
  EXPECT_EQ(ix.fileSize, (static_cast<size_t>(ix.count) + 1) * kStoryIndexEntrySize);
  EXPECT_EQ(ix.entries.size(), static_cast<size_t>(ix.count));
  // Multisets, so a story indexed twice shows up as a mismatch instead of collapsing into one
  // name.
  std::multiset<std::string> indexed;
  for (auto& e : ix.entries)
    if (!Blank(e)) indexed.insert(NameOf(e));
  std::multiset<std::string> onDisk;
  for (auto& f : fs::directory_iterator(dir)) {
    std::string n = f.path().filename().string();
    // Only names of 18 characters plus ".STR" count as headers; the extension test is
    // case-sensitive.
    if (n.size() == 22 && n.substr(18) == ".STR") onDisk.insert(n.substr(0, 18));
  }
  EXPECT_EQ(indexed, onDisk);
}

// Each test gets a QApplication and a recording UI; TearDown clears all four seams so a hook set
// by one test cannot reach the next.
class TallierTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  void TearDown() override {
    tallier::SetRenameForTests(nullptr);
    tallier::SetUnlinkForTests(nullptr);
    tallier::SetAfterListingHookForTests(nullptr);
    tallier::SetBeforeReplaceHookForTests(nullptr);
  }
  // A news folder with a feed INI.
  std::string MakeFolder(const ts::ScratchDir& d) {
    // WriteFile makes the folder along with the INI, which names a feed but sets no other keys.
    std::string dir = d / "News";
    ts::WriteFile(dir + "/newsrig.ini", "[General]\r\nName=Test\r\n");
    return dir;
  }
  // Runs one job in a fresh window and closes it; the result is Run's own, true only when the
  // window would stay open for the operator.
  bool Run(const std::string& argument) {
    frmTallier w;
    bool stay = w.Run(argument);
    w.close();
    return stay;
  }
  // Catches each message box (text, style, title) instead of showing it, and supplies the file
  // dialog's answers through `files`.
  plat::ScopedRecordingUi ui;
};

TEST_F(TallierTest, GoldenIndexFromFixtureFolder) {
  ts::ScratchDir d("golden");
  const std::string fixtures = ts::SourceDir() + "/server/tallier/tests/fixtures";
  // A scratch copy, so the run rewrites that and leaves the fixtures as they are.
  fs::copy(fixtures + "/news", d / "News", fs::copy_options::recursive);
  const std::string dir = d / "News";
  auto sizeOf = [&](const char* n) { return fs::file_size(dir + "/" + n); };

  // The argument is taken in upper case; the path layer still finds the folder.
  frmTallier w;
  // False on success: the program ends without leaving the window open.
  EXPECT_FALSE(w.Run(dir + "/newsrig.ini"));
  EXPECT_EQ(plat::ToAnsi(w.lblConfigFile->text()), plat::UpperCase(dir + "/newsrig.ini"));
  w.close();

  // Byte-for-byte match with the golden index, so the blank slots written for the empty and the
  // short header are checked too.
  EXPECT_EQ(ts::ReadFile(dir + "/STORIES.IDX"), ts::ReadFile(fixtures + "/STORIES.IDX.golden"));
  EXPECT_FALSE(fs::exists(dir + "/STORIES.NEW"));
  EXPECT_TRUE(ui.messages.empty());
  // Headers are only read: the empty and the short one keep their size.
  EXPECT_EQ(sizeOf("200203041516170005.STR"), 0u);
  EXPECT_EQ(sizeOf("200203041516170006.STR"), 300u);
  EXPECT_EQ(sizeOf("200101051011120000.ORG"), 19u);
}

TEST_F(TallierTest, FolderWithoutHeadersGivesCountZero) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  // An old index of four junk records and no headers at all.
  ts::WriteFile(dir + "/STORIES.IDX", std::string(46 * 4, 'x'));
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  // Only a zero count record is left: the renamed new index replaced the whole file, junk
  // included.
  EXPECT_EQ(ts::ReadFile(dir + "/STORIES.IDX"), std::string(46, '\0'));
}

TEST_F(TallierTest, EntriesFollowNameOrderNotCreationOrder) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  // Created C, A, B; listed in whatever order the folder gives.
  ts::WriteFile(dir + "/200201010000000002.STR", HeaderBytes("Story C", 3));
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  ts::WriteFile(dir + "/200101010000000001.STR", HeaderBytes("Story B", 2));
  // The headers were created in the order C, A, B, yet the entries follow the sorted names.
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  Index ix = ReadIndex(dir + "/STORIES.IDX");
  ASSERT_EQ(ix.count, 3);
  EXPECT_EQ(ix.entries[0].Title, FixedText("Story A", 20));
  EXPECT_EQ(ix.entries[1].Title, FixedText("Story B", 20));
  EXPECT_EQ(ix.entries[2].Title, FixedText("Story C", 20));
  // Sequences come from the last four digits of each name.
  EXPECT_EQ(ix.entries[1].Sequence, 1);
  EXPECT_EQ(ix.entries[2].Sequence, 2);
}

TEST_F(TallierTest, StartUpEndings) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  ts::WriteFile(dir + "/empty.ini", "");
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));

  // Each case gives the argument and the dialog answers, and says whether the window stays,
  // whether an index results and how many messages appear.
  for (auto& c : ts::StoryProgramStartUpCases(dir)) {
    SCOPED_TRACE(c.what);
    // Removed each round, so `works` tells whether this very case built an index.
    fs::remove(dir + "/STORIES.IDX");
    ui.messages.clear();
    ui.files.assign(c.dialog.begin(), c.dialog.end());
    EXPECT_EQ(Run(c.argument), c.stays);
    EXPECT_EQ(fs::exists(dir + "/STORIES.IDX"), c.works);
    ASSERT_EQ(ui.messages.size(), c.messages);
    if (c.messages) {
      EXPECT_NE(ui.messages[0].text.find("Warning : No Newsrig information was found"),
                std::string::npos);
      // Only the style bits under 0x70 are compared, so other style flags do not matter.
      EXPECT_EQ(ui.messages[0].style & 0x70, plat::vbCritical);
    }
  }
}

TEST_F(TallierTest, LeftoverNewIndexIsDeletedFirst) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  // Nine junk records, as an earlier run might leave.
  ts::WriteFile(dir + "/STORIES.NEW", std::string(46 * 9, 'j'));
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  EXPECT_FALSE(fs::exists(dir + "/STORIES.NEW"));
  // Count 1: nothing of the leftover reached the rebuilt index.
  EXPECT_EQ(ReadIndex(dir + "/STORIES.IDX").count, 1);
}

TEST_F(TallierTest, LeftoverNewIndexThatCannotBeDeletedStopsWithMessage) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  ts::WriteFile(dir + "/STORIES.NEW/inside", "x");  // a folder that refuses deletion
  // A zero count record followed by one record of 'o'; it must come through unchanged.
  const std::string old = std::string(46, '\0') + std::string(46, 'o');
  ts::WriteFile(dir + "/STORIES.IDX", old);
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));

  const std::string arg = dir + "/newsrig.ini";
  EXPECT_FALSE(Run(arg));
  ASSERT_EQ(ui.messages.size(), 1u);
  // Messages show the folder in upper case.
  const std::string newsPath = plat::UpperCase(dir);
  // rfind at position 0 checks the prefix only; the error description after it depends on the
  // system.
  EXPECT_EQ(ui.messages[0].text.rfind("Couldn't delete previous New index file : " + newsPath +
                                          "/STORIES.NEW, Error : ",
                                      0),
            0u)
      << ui.messages[0].text;
  EXPECT_EQ(ui.messages[0].style & 0x70, plat::vbCritical);
  EXPECT_EQ(ui.messages[0].title, "Tallier");
  // The old index is kept, since the job stopped before a new index was made.
  EXPECT_EQ(ts::ReadFile(dir + "/STORIES.IDX"), old);
}

TEST_F(TallierTest, CopiesOverTheIndexWhenTheRenameFails) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  // Old index: 10 entries. New: 4 stories.
  std::string old(46, '\0');
  // The count is the int32 at byte 34 of the first record: 10 entries.
  old[34] = 10;
  for (int k = 0; k < 10; ++k) old += std::string(46, static_cast<char>('a' + k));
  ts::WriteFile(dir + "/STORIES.IDX", old);
  for (int k = 0; k < 4; ++k)
    ts::WriteFile(dir + "/20010101000000000" + std::to_string(k) + ".STR",
                  HeaderBytes("Story " + std::to_string(k), k + 1));
  int renames = 0;
  // Each rename fails as a cross-device move would, so the job falls back to CopyOverIndex.
  tallier::SetRenameForTests([&](const char*, const char*) {
    ++renames;
    errno = EXDEV;
    return -1;
  });

  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  // One attempt only; the copy path does not try the rename again.
  EXPECT_EQ(renames, 1);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(fs::exists(dir + "/STORIES.NEW"));
  std::string idx = ts::ReadFile(dir + "/STORIES.IDX");
  // Still 11 records: the copy writes in place and never shortens the file, so 5 new records are
  // followed by 6 zeroed ones.
  ASSERT_EQ(idx.size(), 11u * 46);
  Index ix = ReadIndex(dir + "/STORIES.IDX");
  ASSERT_EQ(ix.count, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ix.entries[k].Title, FixedText("Story " + std::to_string(k), 20));
  EXPECT_EQ(idx.substr(5 * 46), std::string(6 * 46, '\0'));  // records 6 to 11 zeroed
}

TEST_F(TallierTest, NewIndexLeftAfterCopyingGivesMessageAndWindowStays) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  // The rename is refused, so the index is copied over and STORIES.NEW must be deleted afterwards.
  tallier::SetRenameForTests([](const char*, const char*) {
    errno = EACCES;
    return -1;
  });
  bool firstUnlink = true;  // the leftover check finds nothing to delete
  tallier::SetUnlinkForTests([&](const char* p) {
    // Only the first unlink of an existing STORIES.NEW fails, and that is the deletion after the
    // copy.
    if (firstUnlink && std::string(p).ends_with("STORIES.NEW") && fs::exists(p)) {
      firstUnlink = false;
      errno = EACCES;
      return -1;
    }
    return ::unlink(p);
  });
  // True: the window stays open so the operator can read the message.
  EXPECT_TRUE(Run(dir + "/newsrig.ini"));
  ASSERT_EQ(ui.messages.size(), 1u);
  // EACCES is shown through its system description.
  EXPECT_EQ(ui.messages[0].text, "Couldn't delete New index file : " + plat::UpperCase(dir) +
                                     "/STORIES.NEW, Error : Permission denied");
  // The copy still put the rebuilt index in place.
  EXPECT_EQ(ReadIndex(dir + "/STORIES.IDX").count, 1);
}

TEST_F(TallierTest, HeaderDeletedMeanwhileIsLeftOutAndNotRecreated) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1, "AAAA"));
  ts::WriteFile(dir + "/200101010000000001.STR", HeaderBytes("Story B", 2, "BBBB"));
  ts::WriteFile(dir + "/200101010000000002.STR", HeaderBytes("Story C", 3, "CCCC"));
  // Runs between the listing and the reading, so the name is listed but the open fails and no slot
  // is made.
  tallier::SetAfterListingHookForTests([&] { fs::remove(dir + "/200101010000000001.STR"); });
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  // The rebuild only opens headers for reading; nothing brings the deleted one back.
  EXPECT_FALSE(fs::exists(dir + "/200101010000000001.STR"));
  Index ix = ReadIndex(dir + "/STORIES.IDX");
  ASSERT_EQ(ix.count, 2);
  // Story C moves up to the second slot and keeps its own cut number and category.
  EXPECT_EQ(ix.entries[1].Title, FixedText("Story C", 20));
  EXPECT_EQ(ix.entries[1].CutNo, "CCCC");
  EXPECT_EQ(ix.entries[1].Category, 3);
  ExpectIndexMatchesFolder(dir);
}

TEST_F(TallierTest, StoriesFiledOrDeletedWhileRebuildingKeepOneEntryEach) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  const std::string news = plat::UpperCase(dir);
  // Files a story as a filer does: the header written, then an entry appended to the index.
  auto file = [&](const std::string& name, const std::string& title) {
    StoryHeader h;
    h.Title = h.Title2 = title;
    h.Category = 1;
    ASSERT_TRUE(WriteStoryHeader(dir + "/" + name + ".STR", h));
    ASSERT_TRUE(AddToStoryIndexAt(dir, name, h));
  };
  file("200101010000000000", "Indexed before");
  file("200101010000000001", "Deleted meanwhile");
  // Read by the rebuild and appended after its listing.
  ts::WriteFile(dir + "/200101010000000002.STR", HeaderBytes("Appended late", 1));
  // Reserved (empty) when read, filed before the replacement.
  ts::WriteFile(dir + "/200101010000000003.STR", "");

  // After the listing, story 4 is filed too late to be listed, so only the index tail brings it
  // in. Story 2's appended entry repeats a story already read, so it is skipped.
  tallier::SetAfterListingHookForTests([&] {
    file("200101010000000004", "Filed after listing");
    StoryHeader h = DecodeStoryHeader(HeaderBytes("Appended late", 1));
    AddToStoryIndexAt(dir, "200101010000000002", h);
  });
  // Before the replacement, story 3 is written and indexed, so its appended entry fills the blank
  // slot its empty header gave. Story 1 is deleted, so its slot is left out.
  tallier::SetBeforeReplaceHookForTests([&] {
    file("200101010000000003", "Written late");
    fs::remove(dir + "/200101010000000001.STR");
    RemoveFromStoryIndexAt(dir, StoryDateSerial(2001, 1, 1, 0, 0, 0), 1);
    // Filed and deleted again while the rebuild ran.
    file("200101010000000005", "Come and gone");
    fs::remove(dir + "/200101010000000005.STR");
    RemoveFromStoryIndexAt(dir, StoryDateSerial(2001, 1, 1, 0, 0, 0), 5);
  });
  // The argument is in upper case; the path layer still finds the folder.
  EXPECT_FALSE(Run(news + "/NEWSRIG.INI"));
  ExpectIndexMatchesFolder(dir);
  Index ix = ReadIndex(dir + "/STORIES.IDX");
  std::vector<std::string> titles;
  for (auto& e : ix.entries) titles.push_back(e.Title);
  // Listed slots come in name order (0, 2, 3), then the carried entry for 4. Stories 1 and 5 are
  // gone.
  EXPECT_EQ(titles, (std::vector<std::string>{FixedText("Indexed before", 20),
                                              FixedText("Appended late", 20),
                                              FixedText("Written late", 20),
                                              FixedText("Filed after listing", 20)}));
}

TEST_F(TallierTest, RebuildWhileRefinersAndPurgerWorkKeepsOneEntryPerStory) {
  ts::ScratchDir d("busy");
  std::string dir = MakeFolder(d);
  const std::string ini = dir + "/newsrig.ini";
  // Gives category 1, which every test story here uses, an expiry.
  ts::WriteFile(ini, "[General]\r\nName=Busy\r\n[Categories]\r\nExpiry1=2\r\n");
  // Old stories for the Purger (filed in 2001, long expired) and some it keeps.
  for (int k = 0; k < 150; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "20010110090000%04d", k);
    StoryHeader h = DecodeStoryHeader(HeaderBytes("Old story " + std::to_string(k), 1));
    if (k % 3 == 0) h.ExpiryDay = 2000000;  // far ahead: kept
    ASSERT_TRUE(WriteStoryHeader(dir + "/" + name + ".STR", h));
    ts::WriteFile(dir + "/" + name + ".ORG", "old text");
    ASSERT_TRUE(AddToStoryIndexAt(dir, name, h));
  }
  // Each refiner takes one raw file, and all 100 must end as headers.
  const int refiners = 100;
  for (int k = 0; k < refiners; ++k) {
    std::string text = "WIRE STORY " + std::to_string(k) + "\r\n";
    while (text.size() < 400) text += "Words of the story that fill a line of wire copy.\r\n";
    ts::WriteFile(dir + "/RAW" + std::to_string(k) + ".RA1", text);
  }

  const std::string log = d / "messages.log";
  // Children run with NEWSRIG_UNATTENDED naming a log file, and the test expects no such log at
  // the end.
  const std::map<std::string, std::string> env{{"NEWSRIG_UNATTENDED", log}};
  std::vector<std::unique_ptr<ts::Child>> children;
  auto refiner = [&](int k) {
    children.push_back(std::make_unique<ts::Child>(
        ts::BinDir() + "/Refiner", std::vector<std::string>{dir + "/RAW" + std::to_string(k) + ".RA1|" + ini},
        env));
  };
  // Half the refiners start first, then the Purger and one Tallier, then the rest, with a second
  // Tallier after the 76th refiner (k == 75).
  for (int k = 0; k < refiners / 2; ++k) refiner(k);
  children.push_back(std::make_unique<ts::Child>(ts::BinDir() + "/Purger", std::vector<std::string>{ini}, env));
  children.push_back(std::make_unique<ts::Child>(ts::BinDir() + "/Tallier", std::vector<std::string>{ini}, env));
  for (int k = refiners / 2; k < refiners; ++k) {
    refiner(k);
    if (k == refiners * 3 / 4)
      children.push_back(std::make_unique<ts::Child>(ts::BinDir() + "/Tallier", std::vector<std::string>{ini}, env));
  }
  // Each child gets up to 120 seconds.
  for (auto& c : children) ASSERT_TRUE(c->Wait(120000));
  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);

  ExpectIndexMatchesFolder(dir);
  int fresh = 0, old = 0, raw = 0;
  for (auto& f : fs::directory_iterator(dir)) {
    std::string n = f.path().filename().string();
    if (n.ends_with(".RA1")) ++raw;
    if (!n.ends_with(".STR")) continue;
    (n.starts_with("2001") ? old : fresh)++;
  }
  // Every raw file was consumed.
  EXPECT_EQ(raw, 0);
  EXPECT_EQ(fresh, refiners);
  EXPECT_EQ(old, 50);
}

TEST_F(TallierTest, StoryFiledUnderTheIndexLockMeanwhileIsIndexedOnce) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  const std::string name = "200101010000000001";
  ts::WriteFile(dir + "/" + name + ".STR", "");  // reserved when the folder is listed
  StoryHeader h = DecodeStoryHeader(HeaderBytes("Being filed", 2));
  const std::string header = EncodeStoryHeader(h);
  const std::string entry = EncodeStoryIndexEntry(MakeStoryIndexEntry(name, h));
  const std::string headerPath = dir + "/" + name + ".STR";
  const std::string indexPath = dir + "/STORIES.IDX";
  const std::string lockPath = dir + "/STORIES.LCK";

  // A filer writes the header and, a while later, the entry, holding the
  // index lock throughout; the rebuild reads the whole header in between.
  pid_t pid = -1;
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // The hook forks a filer after the listing, so the name is listed while its header is still
  // empty.
  tallier::SetAfterListingHookForTests([&] {
    pid = ::fork();
    // The child holds STORIES.LCK while it writes the whole header, signals the parent, waits 0.3
    // s, then appends the entry by hand and raises the count.
    if (pid == 0) {
      int lfd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
      ::flock(lfd, LOCK_EX);
      int hfd = ::open(headerPath.c_str(), O_WRONLY | O_TRUNC);
      (void)!::write(hfd, header.data(), header.size());
      ::close(hfd);
      char c = 0;
      (void)!::write(pipefd[1], &c, 1);
      ::usleep(300000);
      int ifd = ::open(indexPath.c_str(), O_RDWR | O_CREAT, 0666);
      char rec[46] = {};
      (void)!::pread(ifd, rec, sizeof rec, 0);
      int32_t count;
      // The count is the int32 at byte 34 of the first record; the entry goes at record count + 1.
      std::memcpy(&count, rec + 34, 4);
      (void)!::pwrite(ifd, entry.data(), entry.size(), (count + 1) * 46);
      ++count;
      (void)!::pwrite(ifd, &count, 4, 34);
      ::close(ifd);
      ::_exit(0);
    }
    // The parent waits for the signal, so ReadHeaders finds the whole header. The entry appended
    // later matches a slot already read, so it is not added again.
    char c;
    (void)!::read(pipefd[0], &c, 1);
  });
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  ASSERT_GT(pid, 0);
  ::waitpid(pid, nullptr, 0);
  ExpectIndexMatchesFolder(dir);
  // Two entries: story A and the story being filed, each once.
  EXPECT_EQ(ReadIndex(indexPath).count, 2);
}

TEST_F(TallierTest, IndexStoredInOtherLetterCaseIsTheOneReplaced) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  // An index stored under a lower-case name, three junk records long.
  ts::WriteFile(dir + "/stories.idx", std::string(46 * 3, 'o'));
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  // Never two index files side by side: the existing lower-case one was replaced.
  EXPECT_FALSE(fs::exists(dir + "/STORIES.IDX") && fs::exists(dir + "/stories.idx"));
  EXPECT_EQ(ReadIndex(plat::ResolvePath(dir + "/STORIES.IDX")).count, 1);
  // Appends go to the same file.
  StoryHeader h = DecodeStoryHeader(HeaderBytes("Story B", 2));
  ts::WriteFile(dir + "/200101010000000001.STR", EncodeStoryHeader(h));
  // An append after the rebuild must land in the same file for the count to reach 2.
  ASSERT_TRUE(AddToStoryIndexAt(dir, "200101010000000001", h));
  ExpectIndexMatchesFolder(dir);
  EXPECT_EQ(ReadIndex(plat::ResolvePath(dir + "/STORIES.IDX")).count, 2);
}

TEST_F(TallierTest, ClosingTheWindowEndsAtOnceAndLeavesTheIndex) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  const std::string old = std::string(46, '\0');
  ts::WriteFile(dir + "/STORIES.IDX", old);
  for (int k = 0; k < 5; ++k)
    ts::WriteFile(dir + "/20010101000000000" + std::to_string(k) + ".STR", HeaderBytes("Story", 1));
  frmTallier w;
  // A queued close after the listing: the window shuts while headers are read, and ReadHeaders'
  // DoEvents sees it and stops.
  tallier::SetAfterListingHookForTests([&] { QTimer::singleShot(0, &w, [&] { w.close(); }); });
  EXPECT_FALSE(w.Run(dir + "/newsrig.ini"));
  // The old index is untouched; STORIES.NEW stays behind for the next run.
  EXPECT_EQ(ts::ReadFile(dir + "/STORIES.IDX"), old);
  // The next run clears what was left and rebuilds.
  tallier::SetAfterListingHookForTests(nullptr);
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  EXPECT_EQ(ReadIndex(dir + "/STORIES.IDX").count, 5);
  EXPECT_FALSE(fs::exists(dir + "/STORIES.NEW"));
}

TEST_F(TallierTest, SecondRebuildOnTheSameFolderEndsQuietly) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  const std::string old = std::string(46, '\0');
  ts::WriteFile(dir + "/STORIES.IDX", old);
  // A STORIES.NEW belonging to the rebuild that is running.
  ts::WriteFile(dir + "/STORIES.NEW", "in progress");
  // A first rebuild holds the folder (in another process).
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // The child holds an exclusive flock on the folder itself, the lock LockFolder tries without
  // waiting.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_EX);
    char c = 0;
    (void)!::write(pipefd[1], &c, 1);
    // Holds on until the test kills it, however slow the machine.
    for (;;) ::pause();
  }
  char c;
  // Goes on only once the child holds the lock.
  ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // No message, and both files untouched: LockFolder fails before the leftover is deleted.
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ts::ReadFile(dir + "/STORIES.IDX"), old);
  EXPECT_EQ(ts::ReadFile(dir + "/STORIES.NEW"), "in progress");
}

// Records messages and whether the story index lock was free while each
// one waited for the operator.
struct LockProbeUi : plat::RecordingUi {
  std::string lockPath;
  std::vector<bool> lockFree;
  // Tries the index lock without waiting while the message is raised, records whether it was free,
  // and releases it by closing.
  int MessageBox(const std::string& text, int style, const std::string& title) override {
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    lockFree.push_back(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    if (fd >= 0) ::close(fd);
    return plat::RecordingUi::MessageBox(text, style, title);
  }
};

TEST_F(TallierTest, MessageAfterCopyingWaitsWithTheIndexLockFree) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  tallier::SetRenameForTests([](const char*, const char*) {
    errno = EACCES;
    return -1;
  });
  tallier::SetUnlinkForTests([&](const char* p) {
    // Only a STORIES.NEW holding more than one record refuses deletion, so the failure comes after
    // the body is written.
    if (std::string(p).ends_with("STORIES.NEW") && fs::exists(p) && fs::file_size(p) > 46) {
      errno = EACCES;
      return -1;
    }
    return ::unlink(p);
  });
  LockProbeUi probe;
  probe.lockPath = StoryIndexLockPath(dir);
  // Puts the probe in as the UI for this run and restores the previous one afterwards.
  plat::UiService* old = plat::SetUiService(&probe);
  EXPECT_TRUE(Run(dir + "/newsrig.ini"));
  plat::SetUiService(old);
  ASSERT_EQ(probe.messages.size(), 1u);
  EXPECT_EQ(probe.messages[0].text.rfind("Couldn't delete New index file : ", 0), 0u);
  // The one message came with the lock free: ReplaceIndex released it on returning, before Run
  // showed the message.
  EXPECT_EQ(probe.lockFree, std::vector<bool>{true});
  EXPECT_EQ(ReadIndex(dir + "/STORIES.IDX").count, 1);
}

// The folder listing fails part-way in the real program: the old index stays.
TEST_F(TallierTest, ListingThatFailsPartWayKeepsTheOldIndex) {
  ts::ScratchDir d;
  std::string dir = MakeFolder(d);
  for (int k = 0; k < 10; ++k) {
    const std::string name = "20010101000000000" + std::to_string(k);
    ts::WriteFile(dir + "/" + name + ".STR", HeaderBytes("Story " + std::to_string(k), 1));
    // Each story also gets an entry, so the old index holds 10.
    ASSERT_TRUE(AddToStoryIndexAt(dir, name, DecodeStoryHeader(HeaderBytes("Story " + std::to_string(k), 1))));
  }
  const std::string old = ts::ReadFile(dir + "/STORIES.IDX");
  const std::string log = d / "messages.log", faults = d / "faults.log";
  {
    // The preloaded fault shim, set by these variables, makes the listing of the news folder fail
    // part-way and writes to `faults`.
    ts::Child child(ts::BinDir() + "/Tallier", {dir + "/newsrig.ini"},
                    {{"NEWSRIG_UNATTENDED", log},
                     {"LD_PRELOAD", ts::FaultShim()},
                     {"NEWSRIG_FAULT_READDIR_AFTER", "5"},
                     {"NEWSRIG_FAULT_READDIR_IN", "/News"},
                     {"NEWSRIG_FAULT_LOG", faults}});
    ASSERT_TRUE(child.Wait(180000));
  }
  // The fault log exists, so the listing really did fail.
  EXPECT_TRUE(fs::exists(faults));
  EXPECT_EQ(ts::ReadFile(dir + "/STORIES.IDX"), old);
  // A failed listing also deletes STORIES.NEW.
  EXPECT_FALSE(fs::exists(dir + "/STORIES.NEW"));

  // A whole listing rebuilds it.
  ts::Child child(ts::BinDir() + "/Tallier", {dir + "/newsrig.ini"}, {{"NEWSRIG_UNATTENDED", log}});
  ASSERT_TRUE(child.Wait(180000));
  EXPECT_EQ(ReadIndex(dir + "/STORIES.IDX").count, 10);
  ExpectIndexMatchesFolder(dir);
}

TEST_F(TallierTest, ProgramTakesTheWholeArgumentAndEnds) {
  ts::ScratchDir d;
  // A folder name with a space, so the whole argument has to be taken as one path.
  std::string dir = d / "Wire News";
  ts::WriteFile(dir + "/newsrig.ini", "[General]\r\nName=Test\r\n");
  ts::WriteFile(dir + "/200101010000000000.STR", HeaderBytes("Story A", 1));
  const std::string log = d / "messages.log";
  ts::Child child(ts::BinDir() + "/Tallier", {dir + "/newsrig.ini"},
                  {{"NEWSRIG_UNATTENDED", log}, {"NEWSRIG_SHOW_STATE", "4"}});
  ASSERT_TRUE(child.Wait(180000));
  // Exit code 0 once the run ends by itself.
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
  EXPECT_EQ(ReadIndex(dir + "/STORIES.IDX").count, 1);
}

}  // namespace
