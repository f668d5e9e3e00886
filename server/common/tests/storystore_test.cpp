/*
 * Tests the story store. This covers the header checksum, the byte-exact 512-byte header and
 * 46-byte index records, and story names made from a yyyymmddhhmmss time plus a 4-digit sequence.
 * It also covers the search for a free name and the STORIES.IDX file. The index's first record
 * carries the entry count as a 32-bit value at offset 34, and entries follow it. Removal blanks an
 * entry in place and keeps the count. The last tests fork processes to check that the index lock
 * nests within one process and excludes others, and that concurrent appends lose nothing.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "Newsrig_Common_API.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Both titles get the same text, and only the title and category are set, so every other field
// keeps its default.
StoryHeader HeaderWith(const std::string& title, int32_t category) {
  StoryHeader h;
  h.Title = title;
  h.Title2 = title;
  h.Category = category;
  return h;
}

// ---- checksum ------------------------------------------------------------

struct ChecksumCase {
  std::string title;
  int32_t category;
  int32_t expected;
};

// Worked case "AB", 5: 65 + 66 plus 28 padding blanks at 32 (896) makes 1027 for the 30-character
// title. Four more characters "AB  " add 195, and the category adds 5, giving 1227. Category -5
// gives 1217, so the category is added signed.
TEST(StoryChecksum, Table) {
  const ChecksumCase cases[] = {
      {"AB", 5, 65 + 66 + 28 * 32 + (65 + 66 + 32 + 32) + 5},  // 1227
      {std::string(30, ' '), 0, 34 * 32},                     // 1088
      {"", 0, 34 * 32},                                       // padded like blanks
      // A byte above 127 counts 0..255, never negative.
      {"\xC9T", 2, 201 + 84 + 28 * 32 + (201 + 84 + 32 + 32) + 2},
      {std::string(30, '\xFF'), 0, 34 * 255},
      // Only 30 characters of a longer title count.
      {std::string(30, 'A') + "ZZZZ", 1, 34 * 65 + 1},
      {"AB", -5, 1227 - 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoryChecksum(HeaderWith(c.title, c.category)), c.expected) << "title '" << c.title << "'";
  }
  EXPECT_EQ(1227, StoryChecksum(HeaderWith("AB", 5)));
}

// ---- record layouts ------------------------------------------------------

TEST(StoryHeaderRecord, LayoutIsByteExact) {
  StoryHeader h;
  h.Title = "Fire in town";
  h.Title2 = h.Title;
  h.Author = "Jo";
  h.Author2 = "Jo";
  h.Category = 0x01020304;
  h.Destination = "DESTINATION-LONG";
  h.AudioOut = "out";
  h.CutNo = "A1";
  h.CartNo = -2;
  h.CopyTime = 150.0f;
  h.AudioTime = 1.5f;
  h.TotalTime = -1.0f;
  h.Priority = 2;
  h.Flags = 1;
  h.ExpiryDay = 40000;
  // Offsets checked: titles at 0 and 30 (30 chars each), author at 60 (20). 100-199 are blanks,
  // and the little-endian category is at 200. Destination is cut to 10 chars at 210, and CutNo is
  // padded to 4 at 240. Then come CartNo (i32) at 244, CopyTime (float) at 248, TotalTime at 256,
  // Priority and Flags (i16) at 260 and 262, and ExpiryDay (i32) at 264. The rest, to 512, is
  // zero.
  std::string b = EncodeStoryHeader(h);
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(b.substr(0, 30), "Fire in town" + std::string(18, ' '));
  EXPECT_EQ(b.substr(30, 30), b.substr(0, 30));
  EXPECT_EQ(b.substr(60, 20), "Jo" + std::string(18, ' '));
  EXPECT_EQ(b.substr(100, 100), std::string(100, ' '));
  EXPECT_EQ(b.substr(200, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(b.substr(204, 6), std::string(6, '\0'));
  EXPECT_EQ(b.substr(210, 10), "DESTINATIO");
  EXPECT_EQ(b.substr(240, 4), "A1  ");
  EXPECT_EQ(b.substr(244, 4), std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(b.substr(248, 4), std::string("\x00\x00\x16\x43", 4));  // 150.0f
  EXPECT_EQ(b.substr(256, 4), std::string("\x00\x00\x80\xBF", 4));  // -1.0f
  EXPECT_EQ(b.substr(260, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(b.substr(262, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(b.substr(264, 4), std::string("\x40\x9C\x00\x00", 4));
  EXPECT_EQ(b.substr(268), std::string(244, '\0'));

  // Decoding keeps each text field at its padded fixed width: Title comes back as the 30-byte
  // field. That is why encoding the result gives the same bytes.
  StoryHeader r = DecodeStoryHeader(b);
  EXPECT_EQ(r.Title, b.substr(0, 30));
  EXPECT_EQ(r.Category, h.Category);
  EXPECT_EQ(r.CartNo, -2);
  EXPECT_EQ(r.CopyTime, 150.0f);
  EXPECT_EQ(r.TotalTime, -1.0f);
  EXPECT_EQ(r.ExpiryDay, 40000);
  EXPECT_EQ(EncodeStoryHeader(r), b);
}

TEST(StoryIndexRecord, LayoutIsByteExact) {
  StoryIndexEntry e;
  e.Checksum = 1227;
  e.StoryDate = 36896.5;
  e.Sequence = 7;
  e.Title = "A title longer than twenty";
  e.Category = 3;
  e.CutNo = "12345";
  e.Priority = -1;
  e.Flags = 1;
  // Entry layout: Checksum i32 at 0 (1227 = 0x04CB), StoryDate double at 4, Sequence i16 at 12.
  // Title is cut to 20 characters at 14, Category i32 is at 34, and CutNo is cut to 4 at 38
  // ("12345" becomes "1234"). Priority and Flags are i16 at 42 and 44.
  std::string b = EncodeStoryIndexEntry(e);
  ASSERT_EQ(b.size(), 46u);
  EXPECT_EQ(b.substr(0, 4), std::string("\xCB\x04\x00\x00", 4));
  EXPECT_EQ(b.substr(4, 8), std::string("\x00\x00\x00\x00\x10\x04\xE2\x40", 8));
  EXPECT_EQ(b.substr(12, 2), std::string("\x07\x00", 2));
  EXPECT_EQ(b.substr(14, 20), "A title longer than ");
  EXPECT_EQ(b.substr(34, 4), std::string("\x03\x00\x00\x00", 4));
  EXPECT_EQ(b.substr(38, 4), "1234");
  EXPECT_EQ(b.substr(42, 2), std::string("\xFF\xFF", 2));
  EXPECT_EQ(b.substr(44, 2), std::string("\x01\x00", 2));
  StoryIndexEntry r = DecodeStoryIndexEntry(b);
  EXPECT_EQ(r.StoryDate, 36896.5);
  EXPECT_EQ(r.Priority, -1);
  EXPECT_EQ(EncodeStoryIndexEntry(r), b);
}

// ---- names ---------------------------------------------------------------

struct ParseCase {
  std::string name;
  int16_t result;
  double date;
  int16_t seq;
};

// The folder, with either separator, and only the last extension are dropped. The first 14
// characters must form a real yyyymmddhhmmss moment, and the next 4 are read as a leading number
// (non-digits give 0). Fewer than 18 characters, an invalid date or year 0 give -1 and leave both
// outputs untouched. Serial 0 is 1899-12-30 00:00:00.
TEST(ParseStoryFileName, Table) {
  // 2001-01-05 is day 36896. 10:11:12 adds 36672 of the 86400 seconds in a day.
  const double jan5 = 36896 + (10 * 3600 + 11 * 60 + 12) / 86400.0;
  const ParseCase cases[] = {
      {"C:\\news\\200101051011120007.STR", 0, jan5, 7},
      {"/srv/news/200101051011120007.ORG", 0, jan5, 7},
      {"200101051011120007", 0, jan5, 7},
      {"200101051011120007.x.STR", 0, jan5, 7},       // only the last extension goes
      {"2001010510111200079.STR", 0, jan5, 7},       // characters after the 18th ignored
      {"20010105101112000.STR", -1, 0, 0},           // 17 characters
      {"C:\\news\\2001010510111200.STR", -1, 0, 0},
      {"200101051011129999", 0, jan5, 9999},
      {"20010105101112ab12", 0, jan5, 0},            // sequence not a number
      {"2001010510111212ab", 0, jan5, 12},           // leading number only
      {"20000229000000" "0001", 0, 36585.0, 1},       // leap day
      {"20010229000000" "0001", -1, 0, 0},            // not a date
      {"20011305101112" "0001", -1, 0, 0},            // month 13
      {"20010100101112" "0001", -1, 0, 0},            // day 0
      {"20010105241112" "0001", -1, 0, 0},            // hour 24
      {"20010105106012" "0001", -1, 0, 0},            // minute 60
      {"20010105101160" "0001", -1, 0, 0},            // second 60
      {"2001O105101112" "0001", -1, 0, 0},            // a letter in the date
      {"STORIES.IDX", -1, 0, 0},
      {"00000105101112" "0001", -1, 0, 0},            // year 0
      {"1899123000000000" "00", 0, 0.0, 0},
  };
  for (const auto& c : cases) {
    double date = -7;
    int16_t seq = -7;
    EXPECT_EQ(ParseStoryFileName(c.name, date, seq), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(date, c.date) << c.name;
      EXPECT_EQ(seq, c.seq) << c.name;
    } else {
      EXPECT_EQ(date, -7) << c.name;  // outputs unchanged
      EXPECT_EQ(seq, -7) << c.name;
    }
  }
}

TEST(StoryDates, SerialRoundTrip) {
  const StoryMoment moments[] = {{2001, 1, 5, 10, 11, 12}, {1999, 12, 31, 23, 59, 59},
                                 {2024, 2, 29, 0, 0, 0},   {1899, 12, 30, 0, 0, 1},
                                 {2100, 3, 1, 12, 30, 30}};
  for (const auto& m : moments) {
    // Includes a leap day, one second past serial day 0, and a date in 2100, which is not a leap
    // year.
    StoryMoment r = StoryMomentFromSerial(StoryDateSerial(m.year, m.month, m.day, m.hour, m.minute, m.second));
    EXPECT_EQ(std::tie(r.year, r.month, r.day, r.hour, r.minute, r.second),
              std::tie(m.year, m.month, m.day, m.hour, m.minute, m.second));
  }
  // Half a second before midnight rounds into the next day.
  StoryMoment r = StoryMomentFromSerial(36896.0 - 0.4 / 86400.0);
  EXPECT_EQ(std::tie(r.year, r.month, r.day, r.hour, r.minute, r.second),
            std::make_tuple(2001, 1, 5, 0, 0, 0));
}

TEST(StoryName, DateThenFourDigitNumber) {
  struct Case {
    double when;
    int16_t seq;
    const char* name;
  } cases[] = {
      {StoryDateSerial(2001, 1, 5, 10, 11, 12), 0, "200101051011120000"},
      {StoryDateSerial(2001, 1, 5, 10, 11, 12), 42, "200101051011120042"},
      {StoryDateSerial(1999, 12, 31, 23, 59, 59), 9999, "199912312359599999"},
  };
  for (const Case& c : cases) {
    // The name is the 14-digit time plus the sequence zero-padded to 4 digits, with no folder or
    // extension. Parsing it back and naming again must give the same text.
    EXPECT_EQ(StoryName(c.when, c.seq), c.name);
    double date = 0;
    int16_t seq = -1;
    ASSERT_EQ(ParseStoryFileName(std::string(c.name) + ".STR", date, seq), 0) << c.name;
    EXPECT_EQ(StoryName(date, seq), c.name);
  }
}

class NewStoryName : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"storyname"};
  double when = StoryDateSerial(2001, 1, 5, 10, 11, 12);
  // NewStoryFileName returns folder + "/" + 18-digit name, with no extension, so results compare
  // against this prefix.
  std::string base() { return dir.str() + "/20010105101112"; }
};

TEST_F(NewStoryName, SameSecondGetsNextNumber) {
  // With sequence -1, the lowest free number is chosen. Reserving creates an empty .STR, so the
  // next call moves on to 0001.
  std::string first = NewStoryFileName(dir.str(), when, -1, true);
  EXPECT_EQ(first, base() + "0000");
  EXPECT_TRUE(fs::exists(dir / "200101051011120000.STR"));
  EXPECT_EQ(fs::file_size(dir / "200101051011120000.STR"), 0u);
  EXPECT_EQ(NewStoryFileName(dir.str(), when, -1, true), base() + "0001");
  // Without reservation the name is only looked up.
  EXPECT_EQ(NewStoryFileName(dir.str(), when, -1, false), base() + "0002");
  EXPECT_EQ(NewStoryFileName(dir.str(), when, -1, false), base() + "0002");
}

// Any file whose name starts with the 18 characters blocks that number, whatever its extension or
// none. A folder does not block it, and neither does a file whose name holds only 16 of the
// characters.
TEST_F(NewStoryName, AnyFileOfTheNameBlocksIt) {
  ts::WriteFile(dir / "200101051011120000.txt", "x");
  ts::WriteFile(dir / "200101051011120001", "x");
  ts::WriteFile(dir / "200101051011120002.org", "x");
  fs::create_directory(dir / "200101051011120003.d");  // folders do not count
  ts::WriteFile(dir / "2001010510111200", "x");         // shorter names do not block
  EXPECT_EQ(NewStoryFileName(dir.str(), when, -1, true), base() + "0003");
}

TEST_F(NewStoryName, ExistingHeaderIsNeverTakenAgain) {
  // The exclusive creation refuses a name whose header appeared in the
  // meantime even when the folder listing missed it (other letter case).
  ts::WriteFile(dir / "200101051011120000.str", "keep");
  EXPECT_EQ(NewStoryFileName(dir.str(), when, -1, true), base() + "0001");
  // The existing header's content survives: the reservation refused it instead of truncating it.
  EXPECT_EQ(ts::ReadFile(dir / "200101051011120000.str"), "keep");
}

// A given sequence is returned even though its .STR exists. With reservation, the existing file is
// truncated to empty.
TEST_F(NewStoryName, GivenSequenceIsTakenWithoutTest) {
  ts::WriteFile(dir / "200101051011120042.STR", "old");
  EXPECT_EQ(NewStoryFileName(dir.str(), when, 42, false), base() + "0042");
  EXPECT_EQ(ts::ReadFile(dir / "200101051011120042.STR"), "old");
  EXPECT_EQ(NewStoryFileName(dir.str(), when, 42, true), base() + "0042");
  EXPECT_EQ(ts::ReadFile(dir / "200101051011120042.STR"), "");  // emptied
}

TEST_F(NewStoryName, AllNumbersTakenGivesEmpty) {
  // Creates .ORG files for every number from 0000 to 9999, leaving no free sequence in that
  // second.
  for (int n = 0; n <= 9999; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "20010105101112%04d.ORG", n);
    // The unnamed ofstream creates the empty file and closes it at the end of the statement.
    std::ofstream((dir.path() / name).string());
  }
  EXPECT_EQ(NewStoryFileName(dir.str(), when, -1, true), "");
  // Another second is free.
  EXPECT_EQ(NewStoryFileName(dir.str(), when + 1 / 86400.0, -1, true), dir.str() + "/200101051011130000");
}

// ---- index ---------------------------------------------------------------

class StoryIndex : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"storyindex"};
  // The index file is STORIES.IDX in the folder given to the index routines.
  std::string idx() { return dir / "STORIES.IDX"; }
};

TEST_F(StoryIndex, FirstAppendCreatesTheFile) {
  StoryHeader h = HeaderWith("AB", 5);
  h.CutNo = "C1";
  h.Priority = 2;
  h.Flags = 1;
  // The story name has a backslash folder prefix and no extension, and its date and sequence 7
  // still reach the entry. A first append writes the count record and one entry: 2 × 46 = 92
  // bytes.
  ASSERT_TRUE(AddToStoryIndexAt(dir.str(), dir.str() + "\\200101051011120007", h));
  std::string b = ts::ReadFile(idx());
  ASSERT_EQ(b.size(), 92u);
  std::string rec1 = b.substr(0, 46);
  EXPECT_EQ(le::GetI32(rec1, 34), 1);
  StoryIndexEntry e = DecodeStoryIndexEntry(b.substr(46));
  EXPECT_EQ(e.Checksum, 1227);
  EXPECT_EQ(e.StoryDate, 36896 + (10 * 3600 + 11 * 60 + 12) / 86400.0);
  EXPECT_EQ(e.Sequence, 7);
  EXPECT_EQ(e.Title, "AB" + std::string(18, ' '));
  EXPECT_EQ(e.Category, 5);
  EXPECT_EQ(e.CutNo, "C1  ");
  EXPECT_EQ(e.Priority, 2);
  EXPECT_EQ(e.Flags, 1);
}

// The new entry must land as record seven, at offset 6 × 46 = 276. Only the count at offset 34 of
// record one changes, from 5 to 6. The bytes of the old entries stay as they were.
TEST_F(StoryIndex, AppendAfterCountFiveWritesRecordSeven) {
  // Count record says 5; its other bytes are kept as they are.
  std::string rec1(46, 'Q');
  le::PutI32(rec1, 34, 5);
  std::string file = rec1;
  for (int k = 0; k < 5; ++k) {
    StoryIndexEntry e;
    e.Sequence = static_cast<int16_t>(k);
    e.Title = "old";
    file += EncodeStoryIndexEntry(e);
  }
  ts::WriteFile(idx(), file);
  ASSERT_TRUE(AddToStoryIndexAt(dir.str(), "200101051011120009.STR", HeaderWith("New", 1)));
  std::string b = ts::ReadFile(idx());
  ASSERT_EQ(b.size(), 7u * 46);
  std::string expectRec1 = rec1;
  le::PutI32(expectRec1, 34, 6);
  EXPECT_EQ(b.substr(0, 46), expectRec1);
  EXPECT_EQ(b.substr(46, 5 * 46), file.substr(46));
  EXPECT_EQ(DecodeStoryIndexEntry(b.substr(6 * 46)).Sequence, 9);
}

// Removal matches on exact date and sequence and returns how many entries it blanked. Here it
// blanks entry two (bytes 92 to 137) in place: checksum, category, priority and flags become zero,
// and title and CutNo become blanks. Date and sequence stay, and the file size and count do not
// change.
TEST_F(StoryIndex, RemoveBlanksAndKeepsDateAndSequence) {
  const double d1 = StoryDateSerial(2001, 1, 5, 10, 11, 12);
  for (auto name : {"200101051011120000", "200101051011120001", "200101051011130000"})
    ASSERT_TRUE(AddToStoryIndexAt(dir.str(), name, HeaderWith("Story", 4)));
  std::string before = ts::ReadFile(idx());

  EXPECT_EQ(RemoveFromStoryIndexAt(dir.str(), d1, 1), 1);
  std::string after = ts::ReadFile(idx());
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 92), before.substr(0, 92));      // count and entry 1 untouched
  EXPECT_EQ(after.substr(138), before.substr(138));          // entry 3 untouched
  StoryIndexEntry e = DecodeStoryIndexEntry(after.substr(92, 46));
  EXPECT_EQ(e.Checksum, 0);
  EXPECT_EQ(e.StoryDate, d1);
  EXPECT_EQ(e.Sequence, 1);
  EXPECT_EQ(e.Title, std::string(20, ' '));
  EXPECT_EQ(e.Category, 0);
  EXPECT_EQ(e.CutNo, "    ");
  EXPECT_EQ(e.Priority, 0);
  EXPECT_EQ(e.Flags, 0);

  // A second removal finds the same entry again; the count never drops.
  EXPECT_EQ(RemoveFromStoryIndexAt(dir.str(), d1, 1), 1);
  EXPECT_EQ(ts::ReadFile(idx()), after);
  // No match, no change; a near date is not equal.
  EXPECT_EQ(RemoveFromStoryIndexAt(dir.str(), d1, 5), 0);
  // A date off by 1e-9 of a day does not match, so the comparison is exact.
  EXPECT_EQ(RemoveFromStoryIndexAt(dir.str(), d1 + 1e-9, 0), 0);
  EXPECT_EQ(ts::ReadFile(idx()), after);
}

// After a name is filed, removed and filed again, the index holds a blanked entry and a live one
// with the same date and sequence. RemoveMany must blank the live one and return its previous
// content in `was`. Restore writes that content back, and HasLive must then see it again.
TEST_F(StoryIndex, RemoveBlanksTheLiveEntryOfANameFiledAgain) {
  const double d1 = StoryDateSerial(2001, 1, 5, 10, 11, 12);
  // The name's first story was taken out again; the same name was filed once more.
  ASSERT_TRUE(AddToStoryIndexAt(dir.str(), "200101051011120000", HeaderWith("First", 4)));
  ASSERT_EQ(RemoveFromStoryIndexAt(dir.str(), d1, 0), 1);
  ASSERT_TRUE(AddToStoryIndexAt(dir.str(), "200101051011120000", HeaderWith("Again", 4)));
  EXPECT_EQ(HasLiveStoryIndexEntry(dir.str(), d1, 0), 1);

  std::vector<StoryIndexEntry> was;
  EXPECT_EQ(RemoveManyFromStoryIndexAt(dir.str(), {{d1, 0}}, &was), 1);
  ASSERT_EQ(was.size(), 1u);
  EXPECT_EQ(was[0].Title, FixedText("Again", 20));
  EXPECT_EQ(HasLiveStoryIndexEntry(dir.str(), d1, 0), 0);
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(idx(), count, entries));
  ASSERT_EQ(count, 2);
  for (const auto& e : entries) EXPECT_TRUE(IsBlankStoryIndexEntry(e));

  // Put back where it was.
  EXPECT_EQ(RestoreStoryIndexEntriesAt(dir.str(), was), 1);
  EXPECT_EQ(HasLiveStoryIndexEntry(dir.str(), d1, 0), 1);
}

// Only entries within the count are searched. The stray record after them matches in date and
// sequence but must be left alone.
TEST_F(StoryIndex, RemoveLooksOnlyAtCountedEntries) {
  ASSERT_TRUE(AddToStoryIndexAt(dir.str(), "200101051011120000", HeaderWith("A", 1)));
  // A stray record beyond the count is not an entry.
  StoryIndexEntry stray;
  stray.StoryDate = StoryDateSerial(2001, 1, 5, 10, 11, 12);
  stray.Sequence = 5;
  stray.Checksum = 99;
  ts::WriteFile(idx(), ts::ReadFile(idx()) + EncodeStoryIndexEntry(stray));
  std::string before = ts::ReadFile(idx());
  EXPECT_EQ(RemoveFromStoryIndexAt(dir.str(), stray.StoryDate, 5), 0);
  EXPECT_EQ(ts::ReadFile(idx()), before);
}

// Numbers 0, 3, 6 and 9 are removed in one call, and the pair absent from the index adds nothing:
// 4. The count stays 10, and only the removed entries have checksum 0.
TEST_F(StoryIndex, RemoveManyInOnePass) {
  std::vector<std::pair<double, int16_t>> gone;
  for (int n = 0; n < 10; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "20010105101112%04d", n);
    ASSERT_TRUE(AddToStoryIndexAt(dir.str(), name, HeaderWith("S", 1)));
    if (n % 3 == 0) gone.push_back({StoryDateSerial(2001, 1, 5, 10, 11, 12), static_cast<int16_t>(n)});
  }
  gone.push_back({1.0, 1});  // not in the index
  EXPECT_EQ(RemoveManyFromStoryIndexAt(dir.str(), gone), 4);
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(idx(), count, entries));
  EXPECT_EQ(count, 10);
  ASSERT_EQ(entries.size(), 10u);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(entries[n].Checksum == 0, n % 3 == 0) << n;
}

// A missing index reads as success with count 0. Removal then returns 0 and does not create the
// file.
TEST_F(StoryIndex, MissingIndex) {
  int32_t count = -1;
  std::vector<StoryIndexEntry> entries;
  EXPECT_TRUE(ReadStoryIndex(idx(), count, entries));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(RemoveFromStoryIndexAt(dir.str(), 1.0, 1), 0);
  EXPECT_FALSE(fs::exists(idx()));
}

TEST_F(StoryIndex, FailedAppendLeavesIndexUnchanged) {
  ASSERT_TRUE(AddToStoryIndexAt(dir.str(), "200101051011120000", HeaderWith("A", 1)));
  std::string before = ts::ReadFile(idx());
  // A missing folder: nothing can be written.
  EXPECT_FALSE(AddToStoryIndexAt(dir / "missing", "200101051011120001", HeaderWith("B", 1)));
  EXPECT_EQ(ts::ReadFile(idx()), before);
}

TEST_F(StoryIndex, HeaderFileRoundTrip) {
  StoryHeader h = HeaderWith("Round trip", 3);
  // The backslash before the file name still leads to the file inside the folder, as the read with
  // '/' below shows.
  std::string path = dir.str() + "\\200101051011120000.STR";
  ASSERT_TRUE(WriteStoryHeader(path, h));
  EXPECT_EQ(ts::ReadFile(dir / "200101051011120000.STR"), EncodeStoryHeader(h));
  StoryHeader r;
  ASSERT_TRUE(ReadStoryHeader(path, r));
  EXPECT_EQ(StoryChecksum(r), StoryChecksum(h));
  // A reserved (empty) or short header is not a readable header.
  ts::WriteFile(dir / "200101051011120001.STR", "");
  EXPECT_FALSE(ReadStoryHeader(dir / "200101051011120001.STR", r));
  EXPECT_FALSE(ReadStoryHeader(dir / "nothing.STR", r));
}

// ---- lock ----------------------------------------------------------------

// Runs `fn` in a forked child; the child's exit code.
template <typename Fn>
pid_t Fork(Fn fn) {
  pid_t pid = ::fork();
  // _exit ends the forked copy without running the parent's atexit handlers or flushing its copied
  // stdio buffers. fn's result becomes the exit code.
  if (pid == 0) ::_exit(fn());
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 255, which no test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// A second lock in the same process succeeds while the first is held, and AddToStoryIndexAt, which
// locks too, still works. A forked process fails to take the lock (0) while the outer lock is
// held, and gets it (1) once it is released.
TEST_F(StoryIndex, LockExcludesOtherProcessesAndNestsInOne) {
  {
    StoryIndexLock outer(dir.str());
    ASSERT_TRUE(outer.Held());
    {
      StoryIndexLock inner(dir.str(), false);  // same process: nested
      EXPECT_TRUE(inner.Held());
      // The index routines take the lock themselves.
      EXPECT_TRUE(AddToStoryIndexAt(dir.str(), "200101051011120000", HeaderWith("A", 1)));
    }
    // Still held after the nested one ended: another process cannot take it.
    pid_t child = Fork([&] { return StoryIndexLock(dir.str(), false).Held() ? 1 : 0; });
    EXPECT_EQ(WaitExit(child), 0);
  }
  pid_t child = Fork([&] { return StoryIndexLock(dir.str(), false).Held() ? 1 : 0; });
  EXPECT_EQ(WaitExit(child), 1);
}

TEST_F(StoryIndex, ConcurrentAppendsLoseNothing) {
  // 16 processes each append 25 entries at the same time. Only if every read-count-then-write is
  // serialised do all 400 arrive: count 400, size 401 × 46 bytes.
  const int kProcs = 16, kEach = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    kids.push_back(Fork([&, p] {
      for (int i = 0; i < kEach; ++i) {
        char name[32];
        // The hour is p (00 to 15), the minute is i (00 to 24) and the seconds are 12, so every
        // name is a valid time. The sequence p*100+i is distinct for each entry because i stays
        // below 100.
        std::snprintf(name, sizeof name, "20010105%02d%02d12%04d", p, i, p * 100 + i);
        if (!AddToStoryIndexAt(dir.str(), name, HeaderWith("S" + std::to_string(p), p))) return 1;
      }
      return 0;
    }));
  }
  for (pid_t k : kids) EXPECT_EQ(WaitExit(k), 0);
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(idx(), count, entries));
  EXPECT_EQ(count, kProcs * kEach);
  EXPECT_EQ(fs::file_size(idx()), static_cast<uintmax_t>(kProcs * kEach + 1) * 46);
  std::set<int> seqs;
  for (auto& e : entries) seqs.insert(e.Sequence);
  EXPECT_EQ(seqs.size(), static_cast<size_t>(kProcs * kEach));
}

}  // namespace
