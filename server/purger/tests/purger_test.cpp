// Expired story deletion: the expiry rules with an injected "today", the
// files of a story, entries blanked by name, refusals tried again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>

#include <csignal>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "FeedSettings.h"
#include "Newsrig_Common_API.h"
#include "clock.h"
#include "frmStoryDelete.h"
#include "msgbox.h"
#include "guiapp.h"
#include "startupcases.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Splits text at each newline; a last line without one still counts, and an empty text gives no
// lines. Used to count traced calls and to scan logged messages.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The pointer is static, so ts::GuiApp is asked for only once; every fixture's SetUp calls App so
// a QApplication exists before any window is built.
QApplication& App() {
  static QApplication* app = &ts::GuiApp();
  return *app;
}

// Only an exact half is a tie: 10.5 goes down to the even 10 and 11.5 up to the even 12, while
// 10.4999 and 10.5001 round normally; -1.5 shows that negative ties also go to the even -2.
TEST(PurgerRounding, HalfToEven) {
  struct {
    double in, out;
  } cases[] = {{10.5, 10}, {11.5, 12}, {10.4999, 10}, {10.5001, 11}, {10.0, 10},
               {36901.25, 36901}, {36901.75, 36902}, {-1.5, -2}};
  for (auto& c : cases) EXPECT_EQ(purger::RoundHalfEven(c.in), c.out) << c.in;
}

// Categories 1 and 7 keep two days and 26 keeps one, while 5 and 6 have zero and negative
// expiries; each case gives a header's own expiry day (0 for none), its category, whether the name
// was read, the filing moment and today.
TEST(PurgerExpiry, Rules) {
  FeedSettings feed;
  feed.Categories[1].Expiry = 2;
  feed.Categories[5].Expiry = 0;
  feed.Categories[6].Expiry = -3;
  feed.Categories[7].Expiry = 2;
  feed.Categories[26].Expiry = 1;
  const int32_t d = plat::DateSerial(2001, 1, 10);
  // at turns a day and hour into a serial with a fractional day: at(d, 9) is d + 0.375, which
  // rounds to d, so with category 7's two days the story expires on d + 2; at(d, 15) is d + 0.625,
  // which rounds to d + 1 and expires on d + 3.
  auto at = [&](int32_t day, int hour) { return day + hour / 24.0; };
  // Noon is an exact half, so its rounding hangs on the day's parity: at(even, 12) stays on even
  // and, with category 26's one day, expires on even + 1, while at(odd, 12) moves to odd + 1 and
  // expires on odd + 2. Since even is d or d + 1, the cases hold whatever d is.
  const int32_t even = d % 2 == 0 ? d : d + 1;
  const int32_t odd = even + 1;

  struct Case {
    const char* what;
    int32_t expiryDay;
    int32_t category;
    bool nameRead;
    double filed;
    int32_t today;
    bool expired;
  } cases[] = {
      {"own expiry day today", d + 5, 5, true, at(d, 9), d + 5, true},
      {"own expiry day yesterday", d + 4, 5, true, at(d, 9), d + 5, true},
      {"own expiry day tomorrow rules over the category", d + 6, 1, true, at(d, 9), d + 5, false},
      {"expiry day 0: category, 09:00, one day on", 0, 7, true, at(d, 9), d + 1, false},
      {"expiry day 0: category, 09:00, two days on", 0, 7, true, at(d, 9), d + 2, true},
      {"filed 15:00 counts from the next day", 0, 7, true, at(d, 15), d + 2, false},
      {"filed 15:00, three days on", 0, 7, true, at(d, 15), d + 3, true},
      {"noon on an even day stays on it", 0, 26, true, at(even, 12), even + 1, true},
      {"noon on an odd day goes to the next", 0, 26, true, at(odd, 12), odd + 1, false},
      {"noon on an odd day, two days on", 0, 26, true, at(odd, 12), odd + 2, true},
      {"category 0 uses category 1", 0, 0, true, at(d, 9), d + 2, true},
      {"category 0 uses category 1, too early", 0, 0, true, at(d, 9), d + 1, false},
      {"category 99 uses category 1", 0, 99, true, at(d, 9), d + 2, true},
      {"negative category uses category 1", 0, -4, true, at(d, 9), d + 2, true},
      {"category expiry 0 keeps for ever", 0, 5, true, at(d, 9), d + 10000, false},
      {"category expiry negative keeps for ever", 0, 6, true, at(d, 9), d + 10000, false},
      {"category expiry 0, own expiry day reached", d + 3, 5, true, at(d, 9), d + 3, true},
      {"name not read: no category rule", 0, 1, false, 0, d + 10000, false},
      {"name not read: own expiry day still counts", d, 1, false, 0, d, true},
  };
  // Only ExpiryDay and Category are set on the header; the case text names which rule failed.
  for (auto& c : cases) {
    StoryHeader h;
    h.ExpiryDay = c.expiryDay;
    h.Category = c.category;
    EXPECT_EQ(purger::IsStoryExpired(h, c.nameRead, c.filed, feed, c.today), c.expired) << c.what;
  }
}

// Encodes a whole header, so Story gives it an index entry; both titles match, so kept entries can
// be compared with one padded title. An expiryDay of 0 leaves the category rule to decide, and a
// substr of the result gives a cut header.
std::string HeaderBytes(int32_t category, int32_t expiryDay = 0, const std::string& title = "Same title") {
  StoryHeader h;
  h.Title = h.Title2 = title;
  h.Category = category;
  h.Priority = 3;
  h.ExpiryDay = expiryDay;
  return EncodeStoryHeader(h);
}

class PurgerTest : public ::testing::Test {
 protected:
  // Fixes the clock at 20 January 2001, 12:00 (12 * 3600 seconds into the day), so every expiry in
  // these tests is worked from the same today.
  void SetUp() override {
    App();
    today = plat::DateSerial(2001, 1, 20);
    plat::SetClockForTests(today, 12 * 3600);
  }
  // Clears the clock and both seams, so an injected unlink or listing hook cannot reach the next
  // test.
  void TearDown() override {
    plat::ResetClockForTests();
    purger::SetUnlinkForTests(nullptr);
    purger::SetAfterListingHookForTests(nullptr);
  }

  // Files a story: header, index entry and the other files given.
  void Story(const std::string& name, const std::string& header,
             const std::vector<std::string>& others = {"ORG"}) {
    ts::WriteFile(dir + "/" + name, header);
    // Drops the four-character extension, .STR or .str, to get the base that the story's other
    // files share.
    std::string base = name.substr(0, name.size() - 4);
    // Only a full-size header gets an index entry, so empty and cut headers stand as stories with
    // no entry of their own.
    if (header.size() == kStoryHeaderSize) {
      ASSERT_TRUE(AddToStoryIndexAt(dir, name, DecodeStoryHeader(header)));
    }
    for (auto& ext : others) ts::WriteFile(dir + "/" + base + "." + ext, "text of " + base);
  }
  void MakeFolder(const ts::ScratchDir& d) {
    dir = d / "News";
    ts::WriteFile(dir + "/newsrig.ini",
                  "[Categories]\r\nExpiry1=2\r\nExpiry3=0\r\n");  // others: 10 days
  }
  // Builds a fresh window for each call and closes it afterwards, so no window outlives the check;
  // returns Run's answer on whether the window was to stay open.
  bool Run(const std::string& argument) {
    frmStoryDelete w;
    bool stay = w.Run(argument);
    w.close();
    return stay;
  }
  bool Exists(const std::string& name) { return fs::exists(dir + "/" + name); }
  // The index entry with this name's date and sequence.
  StoryIndexEntry EntryOf(const std::string& name) {
    // Parses the name into the date and sequence that the index stores and looks the entry up by
    // both; with no match it records a failure and returns an empty entry, so the test goes on.
    double date = 0;
    int16_t seq = 0;
    EXPECT_EQ(ParseStoryFileName(name, date, seq), 0);
    int32_t count;
    std::vector<StoryIndexEntry> entries;
    EXPECT_TRUE(ReadStoryIndex(dir + "/STORIES.IDX", count, entries));
    for (auto& e : entries)
      if (e.StoryDate == date && e.Sequence == seq) return e;
    ADD_FAILURE() << "no entry for " << name;
    return {};
  }
  // Returns the count that ReadStoryIndex reports, not the number of entries it read.
  int32_t Count() {
    int32_t count;
    std::vector<StoryIndexEntry> entries;
    EXPECT_TRUE(ReadStoryIndex(dir + "/STORIES.IDX", count, entries));
    return count;
  }

  std::string dir;
  int32_t today = 0;
  // Records the messages the program shows, with their text and title, and holds the file names
  // the file dialog is to return.
  plat::ScopedRecordingUi ui;
};

TEST_F(PurgerTest, DeletesExpiredStoriesWithAllTheirFiles) {
  // With today the 20th, the story filed on the 10th at 09:00 in category 1 rounds to the 10th and
  // expires on the 12th. The one filed on the 19th at 15:00 rounds to the 20th and lasts to the
  // 22nd. The lower-case category 2 story from the 1st expires on the 11th under ten days.
  ts::ScratchDir d;
  MakeFolder(d);
  Story("200101100900000000.STR", HeaderBytes(1), {"ORG", "WAV"});   // 10th 09:00 + 2 days
  // This base has one digit more than the story's, so the test shows that a file is not taken as
  // the story's just because its name starts with the story's base.
  ts::WriteFile(dir + "/2001011009000000001.ORG", "nineteen");        // not one of its files
  Story("200101191500000000.STR", HeaderBytes(1));                    // counts from the 20th
  Story("200101010000000000.STR", HeaderBytes(3));                    // category never expires
  Story("200101190000000001.STR", HeaderBytes(3, today));             // own expiry day today
  Story("200101010000000002.STR", HeaderBytes(1, today + 1));         // own expiry day tomorrow
  // With no readable header, the feed's longest expiry of ten days counts from the name's date:
  // the 1st gives the 11th, so that story goes, and the 15th gives the 25th, so that one stays.
  Story("200101010000000003.STR", "");                                // reserved, not written: longest expiry
  Story("200101150000000005.STR", "");                                // reserved 5 days ago: kept (10 days)
  // A cut header still gives its category from its first bytes: category 1 from the 15th is gone
  // by the 17th, while category 3 never expires.
  Story("200101150000000006.STR", HeaderBytes(1).substr(0, 210));     // cut header of category 1: 2 days
  Story("200101150000000007.STR", HeaderBytes(3).substr(0, 210));     // cut header of category 3: never
  // A seventeen-digit name cannot be read, so with no date the story is left alone.
  Story("20010101000000000.STR", HeaderBytes(1));                     // name not read
  Story("200101010000000004.str", HeaderBytes(2));                    // 10 days, lower case
  const int32_t count = Count();

  // Run returns false here, so the program ends instead of keeping the window open, and no message
  // may be shown.
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  EXPECT_TRUE(ui.messages.empty());

  struct {
    const char* name;
    bool deleted;
  } expect[] = {{"200101100900000000", true},  {"200101191500000000", false},
                {"200101010000000000", false}, {"200101190000000001", true},
                {"200101010000000002", false}, {"200101010000000004", true}};
  // Every story keeps its entry, deleted or not. A deleted story's entry has a zero checksum and a
  // title of 20 spaces, while a kept story's entry shows the title padded to 20 by FixedText. The
  // lower-case story is looked up as .STR because EntryOf goes by date and sequence.
  for (auto& e : expect) {
    SCOPED_TRACE(e.name);
    std::string n = e.name;
    EXPECT_EQ(Exists(n + ".STR") || Exists(n + ".str"), !e.deleted);
    EXPECT_EQ(Exists(n + ".ORG"), !e.deleted);
    StoryIndexEntry entry = EntryOf(n + ".STR");
    EXPECT_EQ(entry.Checksum == 0, e.deleted);
    EXPECT_EQ(entry.Title, e.deleted ? std::string(20, ' ') : FixedText("Same title", 20));
  }
  EXPECT_FALSE(Exists("200101100900000000.WAV"));
  EXPECT_TRUE(Exists("2001011009000000001.ORG"));
  // Stories whose header cannot be read go by the date in their name.
  EXPECT_FALSE(Exists("200101010000000003.STR"));
  EXPECT_FALSE(Exists("200101010000000003.ORG"));
  EXPECT_TRUE(Exists("200101150000000005.STR"));
  EXPECT_TRUE(Exists("200101150000000005.ORG"));
  EXPECT_FALSE(Exists("200101150000000006.STR"));
  EXPECT_FALSE(Exists("200101150000000006.ORG"));
  EXPECT_TRUE(Exists("200101150000000007.STR"));
  EXPECT_TRUE(Exists("20010101000000000.STR"));
  EXPECT_EQ(Count(), count);  // blanking keeps every slot
}

TEST_F(PurgerTest, FileThatRefusesDeletionKeepsTheStoryForTheNextRun) {
  ts::ScratchDir d;
  MakeFolder(d);
  const std::string name = "200101100900000000";
  Story(name + ".STR", HeaderBytes(1), {"ORG", "WAV"});
  // The seam makes each .WAV deletion fail with EBUSY and passes every other path to unlink. A
  // story with one refused file keeps its header and its live entry and raises no message; once
  // the seam is removed, the next run deletes all three files and blanks the entry.
  purger::SetUnlinkForTests([](const char* p) {
    if (std::string(p).ends_with(".WAV")) {
      errno = EBUSY;
      return -1;
    }
    return ::unlink(p);
  });
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  EXPECT_TRUE(Exists(name + ".STR"));
  EXPECT_TRUE(Exists(name + ".WAV"));
  EXPECT_NE(EntryOf(name + ".STR").Checksum, 0);
  EXPECT_TRUE(ui.messages.empty());

  purger::SetUnlinkForTests(nullptr);
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  EXPECT_FALSE(Exists(name + ".STR"));
  EXPECT_FALSE(Exists(name + ".WAV"));
  EXPECT_FALSE(Exists(name + ".ORG"));
  EXPECT_EQ(EntryOf(name + ".STR").Checksum, 0);
}

TEST_F(PurgerTest, HeaderGoneAfterListingIsSkippedNotRecreated) {
  ts::ScratchDir d;
  MakeFolder(d);
  const std::string name = "200101100900000000";
  Story(name + ".STR", HeaderBytes(1), {"ORG"});
  // The hook removes the header between listing and deleting; the run must not write it back and
  // must leave the .ORG, so a story whose header vanished is skipped.
  purger::SetAfterListingHookForTests([&] { fs::remove(dir + "/" + name + ".STR"); });
  EXPECT_FALSE(Run(dir + "/newsrig.ini"));
  EXPECT_FALSE(Exists(name + ".STR"));
  EXPECT_TRUE(Exists(name + ".ORG"));
}

TEST_F(PurgerTest, ClosingTheWindowFinishesTheStoryInHand) {
  ts::ScratchDir d;
  MakeFolder(d);
  // Sixty stories, all filed on the 10th at 09:00 in category 1, so every one has expired and only
  // the close can stop the run.
  for (int k = 0; k < 60; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "20010110090000%04d.STR", k);
    Story(name, HeaderBytes(1), {"ORG"});
  }
  frmStoryDelete w;
  // The operator closes the window while the first story is deleted.
  bool asked = false;
  purger::SetUnlinkForTests([&](const char* p) {
    // singleShot with 0 queues the close for the next time Qt processes events, which happens
    // inside Run rather than within this unlink call; asked limits this to the first deletion.
    if (!asked) QTimer::singleShot(0, &w, [&] { w.close(); });
    asked = true;
    return ::unlink(p);
  });
  EXPECT_FALSE(w.Run(dir + "/newsrig.ini"));
  int deleted = 0;
  // Each story must be all or nothing: its header, its .ORG and its entry's zero checksum go
  // together, and exactly one story is finished after the close.
  for (int k = 0; k < 60; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "20010110090000%04d", k);
    bool gone = !Exists(std::string(name) + ".STR");
    EXPECT_EQ(gone, !Exists(std::string(name) + ".ORG")) << name;
    EXPECT_EQ(gone, EntryOf(std::string(name) + ".STR").Checksum == 0) << name;
    deleted += gone;
  }
  EXPECT_EQ(deleted, 1);
}

TEST_F(PurgerTest, StartUpEndings) {
  ts::ScratchDir d;
  MakeFolder(d);
  ts::WriteFile(dir + "/empty.ini", "");
  const std::string name = "200101100900000000";

  for (auto& c : ts::StoryProgramStartUpCases(dir)) {
    SCOPED_TRACE(c.what);
    // The header is written again each round because a case that works deletes it; before Run, the
    // messages are cleared and the dialog's answers are loaded from the case.
    ts::WriteFile(dir + "/" + name + ".STR", HeaderBytes(1));
    ui.messages.clear();
    ui.files.assign(c.dialog.begin(), c.dialog.end());
    EXPECT_EQ(Run(c.argument), c.stays);
    EXPECT_EQ(!Exists(name + ".STR"), c.works);
    ASSERT_EQ(ui.messages.size(), c.messages);
    // A case that shows a message must show the no-information warning under the program's title.
    if (c.messages) {
      EXPECT_NE(ui.messages[0].text.find("Warning : No Newsrig information was found"),
                std::string::npos);
      EXPECT_EQ(ui.messages[0].title, "Newsrig Mass Story Delete");
    }
  }
}

TEST_F(PurgerTest, ProgramTakesTheWholeArgumentInUpperCase) {
  ts::ScratchDir d;
  // The folder name has a space, so the real program must take the whole argument as one path;
  // NEWSRIG_UNATTENDED sends messages to the log, and the log's absence afterwards means none were
  // shown.
  dir = d / "Wire News";
  ts::WriteFile(dir + "/newsrig.ini", "[Categories]\r\nExpiry1=2\r\n");
  Story("200101100900000000.STR", HeaderBytes(1));
  Story("200101191500000000.STR", HeaderBytes(1));
  const std::string log = d / "messages.log";
  ts::Child child(ts::BinDir() + "/Purger", {dir + "/newsrig.ini"},
                  {{"NEWSRIG_UNATTENDED", log}, {"NEWSRIG_TEST_CLOCK", "2001-01-20 12:00:00"}});
  ASSERT_TRUE(child.Wait(60000));
  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
  EXPECT_FALSE(Exists("200101100900000000.STR"));
  EXPECT_FALSE(Exists("200101100900000000.ORG"));
  EXPECT_TRUE(Exists("200101191500000000.STR"));
  EXPECT_EQ(EntryOf("200101100900000000.STR").Checksum, 0);
}


TEST_F(PurgerTest, DamagedIndexCountsAreReadAsTheEntriesPresent) {
  // Each value is far above the four entries present; 4 ^ (1 << 21) is 2097156, the true count
  // with one high bit flipped.
  const int32_t counts[] = {0x7FFFFFF0, 2147483647, 4 ^ (1 << 21)};
  for (int32_t bad : counts) {
    SCOPED_TRACE(bad);
    ts::ScratchDir d;
    MakeFolder(d);
    Story("200101100900000000.STR", HeaderBytes(1));  // expired
    Story("200101191500000000.STR", HeaderBytes(1));  // kept
    Story("200101100900000001.STR", HeaderBytes(1));  // expired
    Story("200101191500000001.STR", HeaderBytes(1));  // kept
    {
      std::fstream f(dir + "/STORIES.IDX", std::ios::in | std::ios::out | std::ios::binary);
      // Writes the value lowest byte first over the four bytes at offset 34. The run must leave
      // the file size unchanged and the count at 4, and blank only the two expired entries.
      char b[4] = {char(bad & 0xFF), char((bad >> 8) & 0xFF), char((bad >> 16) & 0xFF), char((bad >> 24) & 0xFF)};
      f.seekp(34);
      f.write(b, 4);
    }
    const auto size = fs::file_size(dir + "/STORIES.IDX");
    EXPECT_FALSE(Run(dir + "/newsrig.ini"));
    EXPECT_EQ(fs::file_size(dir + "/STORIES.IDX"), size);
    EXPECT_EQ(Count(), 4);
    for (const char* n : {"200101100900000000", "200101100900000001"}) {
      EXPECT_FALSE(Exists(std::string(n) + ".STR"));
      EXPECT_FALSE(Exists(std::string(n) + ".ORG"));
      EXPECT_EQ(EntryOf(std::string(n) + ".STR").Checksum, 0);
    }
    for (const char* n : {"200101191500000000", "200101191500000001"}) {
      EXPECT_TRUE(Exists(std::string(n) + ".STR"));
      EXPECT_NE(EntryOf(std::string(n) + ".STR").Checksum, 0);
    }
  }
}

// Purger killed at moments through its run: never an entry standing whose
// header is gone, and the next run finishes the job.
TEST_F(PurgerTest, KilledAtAnyMomentLeavesNoEntryWithoutItsHeader) {
  ts::ScratchDir d;
  MakeFolder(d);
  // 1500 stories make the run long enough to be killed part-way three times in the same folder;
  // each later child carries on from what the last one left.
  const int kStories = 1500;
  std::vector<std::string> names;
  for (int k = 0; k < kStories; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "20010110090000%04d", k);
    names.push_back(name);
    Story(std::string(name) + ".STR", HeaderBytes(1), {"ORG"});
  }
  // Counts the .ORG files still present, one for each story not yet deleted.
  auto countLeft = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".ORG";
    return n;
  };
  // Rebuilds each live entry's name from its date and sequence, in the same 18-digit form as the
  // names made above, and requires that header to exist; the count must stay 1500, since entries
  // are blanked and never removed.
  auto expectConsistent = [&] {
    int32_t count;
    std::vector<StoryIndexEntry> entries;
    ASSERT_TRUE(ReadStoryIndex(dir + "/STORIES.IDX", count, entries));
    ASSERT_EQ(count, kStories);
    for (const auto& e : entries) {
      if (e.Checksum == 0) continue;
      char name[32];
      StoryMoment m = StoryMomentFromSerial(e.StoryDate);
      std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%04d", m.year, m.month, m.day, m.hour,
                    m.minute, m.second, static_cast<int>(e.Sequence));
      EXPECT_TRUE(Exists(std::string(name) + ".STR")) << "entry left for a deleted story " << name;
    }
  };
  const std::map<std::string, std::string> env = {{"NEWSRIG_UNATTENDED", d / "messages.log"},
                                                  {"NEWSRIG_TEST_CLOCK", "2001-01-20 12:00:00"}};
  // Kills the child once at most this many stories remain, or once it has ended; the thresholds
  // fall, so each run must delete more before it dies, and SIGKILL gives it no chance to tidy up.
  for (int left : {kStories - 1, kStories - 300, kStories - 800}) {
    ts::Child child(ts::BinDir() + "/Purger", {dir + "/newsrig.ini"}, env);
    // A run that stops deleting fails here, not as the next case's timeout.
    ASSERT_TRUE(ts::WaitFor([&] { return countLeft() <= left || !child.Running(); }, 180000))
        << countLeft() << " stories left";
    ::kill(static_cast<pid_t>(child.Pid()), SIGKILL);
    ASSERT_TRUE(child.Wait(10000));
    expectConsistent();
  }
  // A last undisturbed run must finish every story and show no message.
  ts::Child child(ts::BinDir() + "/Purger", {dir + "/newsrig.ini"}, env);
  ASSERT_TRUE(child.Wait(240000));
  expectConsistent();
  for (const auto& n : names) {
    EXPECT_FALSE(Exists(n + ".STR"));
    EXPECT_EQ(EntryOf(n + ".STR").Checksum, 0);
  }
  EXPECT_FALSE(fs::exists(d / "messages.log"));
}

// Purger killed, or failing, at each of its file-changing calls in turn:
// never a live entry whose text or header is gone, and the next run
// finishes the job.
TEST_F(PurgerTest, FaultAtEachFileChangingCallLeavesNoLiveEntryWithoutItsFiles) {
  // With today the 20th, the first two stories expire on the 12th under category 1. The third
  // expires by its own expiry day, today, though category 2's ten days from the 11th would keep
  // it. The kept story lasts to the 22nd.
  const std::vector<std::string> expired = {"200101100900000000", "200101100900000001", "200101110900000002"};
  const std::string kept = "200101191500000000";
  auto lay = [&](const ts::ScratchDir& d) {
    MakeFolder(d);
    Story(expired[0] + ".STR", HeaderBytes(1), {"ORG", "WAV"});
    Story(expired[1] + ".STR", HeaderBytes(1), {"ORG"});
    Story(kept + ".STR", HeaderBytes(1), {"ORG"});
    Story(expired[2] + ".STR", HeaderBytes(2, today), {"ORG"});
  };
  // Returns whether the child crashed, which is how a kill fault shows.
  auto run = [&](const ts::ScratchDir& d, std::map<std::string, std::string> env) {
    env["NEWSRIG_UNATTENDED"] = d / "messages.log";
    env["NEWSRIG_TEST_CLOCK"] = "2001-01-20 12:00:00";
    ts::Child child(ts::BinDir() + "/Purger", {dir + "/newsrig.ini"}, env);
    EXPECT_TRUE(child.Wait(120000));
    return child.process().exitStatus() == QProcess::CrashExit;
  };
  // Finds an entry by date and sequence and counts it only when IsBlankStoryIndexEntry says it is
  // not blank.
  auto live = [&](const std::string& name) {
    int32_t count;
    std::vector<StoryIndexEntry> entries;
    EXPECT_TRUE(ReadStoryIndex(dir + "/STORIES.IDX", count, entries));
    double date = 0;
    int16_t seq = 0;
    EXPECT_EQ(ParseStoryFileName(name, date, seq), 0);
    for (auto& e : entries)
      if (e.StoryDate == date && e.Sequence == seq && !IsBlankStoryIndexEntry(e)) return true;
    return false;
  };

  // The calls of an undisturbed run.
  int calls = 0;
  {
    ts::ScratchDir d;
    lay(d);
    const std::string trace = d / "calls.log";
    // The shim traces each file-changing call in the folder, one line each, and counting those
    // lines gives the number of calls a fault can be placed at.
    run(d, {{"LD_PRELOAD", ts::FaultShim()}, {"NEWSRIG_FAULT_CALL", "all"}, {"NEWSRIG_FAULT_CALL_IN", dir},
            {"NEWSRIG_FAULT_CALL_TRACE", trace}});
    calls = static_cast<int>(LinesOf(ts::ReadFile(trace)).size());
    for (auto& n : expired) EXPECT_FALSE(Exists(n + ".STR"));
  }
  // Requiring at least ten calls guards against a trace that caught nothing, which would leave the
  // loop below testing nothing.
  ASSERT_GE(calls, 10);

  for (const char* what : {"kill", "ENOSPC"}) {
    // Each call in turn is faulted in a fresh folder, by a kill or an ENOSPC failure; the fault
    // log shows the fault fired, and only the kill may crash the child.
    for (int at = 1; at <= calls; ++at) {
      SCOPED_TRACE(std::string(what) + " at call " + std::to_string(at));
      ts::ScratchDir d;
      lay(d);
      const std::string faults = d / "faults.log";
      const bool killed = run(d, {{"LD_PRELOAD", ts::FaultShim()}, {"NEWSRIG_FAULT_CALL", "all"},
                                  {"NEWSRIG_FAULT_CALL_IN", dir}, {"NEWSRIG_FAULT_CALL_AT", std::to_string(at)},
                                  {"NEWSRIG_FAULT_CALL_DO", what}, {"NEWSRIG_FAULT_LOG", faults}});
      ASSERT_TRUE(fs::exists(faults));
      EXPECT_EQ(killed, std::string(what) == "kill");
      // An expired story's live entry needs both its header and its .ORG, and the kept story stays
      // live whatever the fault.
      for (const auto& n : expired) {
        if (live(n + ".STR")) {
          EXPECT_TRUE(Exists(n + ".STR")) << n;
          EXPECT_TRUE(Exists(n + ".ORG")) << n;
        }
      }
      EXPECT_TRUE(live(kept + ".STR"));
      // The next run finishes the job.
      run(d, {});
      // After the clean run, every expired file, the .WAV too, is gone with its entry blanked, the
      // kept story is untouched and no message was shown.
      for (const auto& n : expired) {
        EXPECT_FALSE(Exists(n + ".STR")) << n;
        EXPECT_FALSE(Exists(n + ".ORG")) << n;
        EXPECT_FALSE(live(n + ".STR")) << n;
      }
      EXPECT_FALSE(Exists(expired[0] + ".WAV"));
      EXPECT_TRUE(Exists(kept + ".ORG"));
      EXPECT_TRUE(live(kept + ".STR"));
      EXPECT_FALSE(fs::exists(d / "messages.log"));
    }
  }
}

// The folder listing fails (EIO) at its start or part-way in the real
// program: it says so and deletes nothing, so no story loses a file its
// listing missed; a whole listing then does the job.
TEST_F(PurgerTest, AListingThatFailsSaysSoAndDeletesNothing) {
  // The listing fails with EIO after 0, 1 or 7 names, so at its first name and part-way through;
  // twelve expired stories give a folder longer than any of these points.
  for (const char* after : {"0", "1", "7"}) {
    SCOPED_TRACE(std::string("listing fails after ") + after + " names");
    ts::ScratchDir d;
    MakeFolder(d);
    std::vector<std::string> stories;
    for (int k = 0; k < 12; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "20010110090000%04d", k);
      stories.push_back(name);
      Story(stories.back() + ".STR", HeaderBytes(1), {"ORG"});
    }
    auto files = [&] {
      std::map<std::string, std::string> all;
      // Maps each name to its content, so the comparison also catches a rewritten index or header,
      // not only removed files.
      for (const auto& e : fs::directory_iterator(dir)) all[e.path().filename()] = ts::ReadFile(e.path());
      return all;
    };
    const auto before = files();
    const std::string log = d / "messages.log", faults = d / "faults.log";
    std::map<std::string, std::string> env = {{"NEWSRIG_UNATTENDED", log},
                                              {"NEWSRIG_TEST_CLOCK", "2001-01-20 12:00:00"}};
    {
      auto faulty = env;
      // NEWSRIG_FAULT_READDIR_IN aims the failure at the listing of the News folder.
      faulty.insert({{"LD_PRELOAD", ts::FaultShim()},
                     {"NEWSRIG_FAULT_READDIR_AFTER", after},
                     {"NEWSRIG_FAULT_READDIR_IN", "/News"},
                     {"NEWSRIG_FAULT_LOG", faults}});
      ts::Child child(ts::BinDir() + "/Purger", {dir + "/newsrig.ini"}, faulty);
      ASSERT_TRUE(child.Wait(120000));
    }
    ASSERT_TRUE(fs::exists(faults));
    ASSERT_TRUE(fs::exists(log));
    const std::vector<std::string> said = LinesOf(ts::ReadFile(log));
    // Input/output error is the system's text for EIO, so the message carries the real reason.
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& l) {
      return l.find("Couldn't list the news folder : ") != std::string::npos &&
             l.find("Input/output error") != std::string::npos;
    })) << ts::ReadFile(log);
    EXPECT_TRUE(files() == before);

    // Removes the log so that the clean run's silence can be checked.
    fs::remove(log);
    ts::Child child(ts::BinDir() + "/Purger", {dir + "/newsrig.ini"}, env);
    ASSERT_TRUE(child.Wait(120000));
    EXPECT_FALSE(fs::exists(log));
    for (const std::string& n : stories) {
      EXPECT_FALSE(Exists(n + ".STR")) << n;
      EXPECT_FALSE(Exists(n + ".ORG")) << n;
    }
  }
}

}  // namespace
