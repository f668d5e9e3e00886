// Table tests of the steps from raw story to header and text.
#include <gtest/gtest.h>

#include "FeedSettings.h"
#include "StoryRefining.h"

using namespace refiner;

namespace {

// Renders an optional as its text in brackets or as "none", so an empty field ("[]") and an unread
// field ("none") look different in a failure message, and both sides compare as plain strings.
std::string Opt(const std::optional<std::string>& s) { return s ? "[" + *s + "]" : "none"; }

// The argument is split at its first "|" into story path and INI path, with nothing trimmed; with
// no bar at all, the INI path becomes the story's folder followed by "/NEWSRIG.INI", while a bar
// with nothing after it gives an empty INI path.
TEST(SplitArguments, Table) {
  struct Case {
    std::string arg, story, ini;
  } cases[] = {
      {"C:\\news\\NEW1A2B.RA1|C:\\news\\newsrig.ini", "C:\\news\\NEW1A2B.RA1", "C:\\news\\newsrig.ini"},
      {"C:\\news\\NEW1A2B.RA1", "C:\\news\\NEW1A2B.RA1", "C:\\news/NEWSRIG.INI"},
      {"C:\\news\\NEW1A2B.RA1|", "C:\\news\\NEW1A2B.RA1", ""},
      {"|", "", ""},
      {"/my news/a b.RA1|/my news/x|y.ini", "/my news/a b.RA1", "/my news/x|y.ini"},  // first "|" splits
      {" C:\\a.RA1 | C:\\b.ini ", " C:\\a.RA1 ", " C:\\b.ini "},  // nothing trimmed
  };
  for (const auto& c : cases) {
    StoryArguments a = SplitArguments(c.arg);
    EXPECT_EQ(a.story, c.story) << c.arg;
    EXPECT_EQ(a.ini, c.ini) << c.arg;
  }
}

// Starts are 1-based, and a field is read only when start is at least 1, length is not negative
// and start + length is less than the raw size. For example {5, 4} gives 9 < 10 and reads bytes 5
// to 8, "4567", while {6, 4} gives 10 and reads nothing. The two cases near 2147483647 expect no
// field, so the sum must not wrap round to a small value.
TEST(ReadField, Table) {
  const std::string raw = "0123456789";  // 10 bytes
  struct Case {
    int32_t start, length;
    std::optional<std::string> field;
  } cases[] = {
      {1, 3, "012"},
      {5, 4, "4567"},      // 5 + 4 = 9 < 10
      {6, 4, std::nullopt},  // start + length equals the length: not read
      {0, 3, std::nullopt},
      {-2, 3, std::nullopt},
      {3, -1, std::nullopt},  // a negative length is not read
      {3, 0, ""},
      {2147483647, 5, std::nullopt},
      {3, 2147483647, std::nullopt},
  };
  // Comparing through Opt keeps "" and no value apart, which a direct comparison of the optionals
  // would also do but with a less readable message.
  for (const auto& c : cases)
    EXPECT_EQ(Opt(ReadField(raw, c.start, c.length)), Opt(c.field)) << c.start << "," << c.length;
}

// MatchCode gives the 1-based index of the first code equal to the field once both are trimmed,
// compared without regard to case; 0 means no match. The search ends at the first empty code, so
// "C" never reaches code 3. Inner blanks count ("A B" is not "AB"), and with duplicates the first
// wins.
TEST(MatchCode, Table) {
  struct Case {
    std::string field;
    std::vector<std::string> codes;
    int expected;
  } cases[] = {
      {"  ab ", {"X", "AB", "C"}, 2},
      {"ab", {" ab  "}, 1},
      {"C", {"A", "", "C"}, 0},  // the search stops at the empty code
      {"", {"A", ""}, 0},
      {"\xE9t\xE9", {"\xC9T\xC9"}, 1},  // accented letters without regard to case
      {"A B", {"AB"}, 0},
      {"B", {"B", "B"}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchCode(c.field, c.codes), c.expected) << c.field;
}

// Both four- and six-character fields give no value. A five-character field gives minutes times 60
// plus seconds, each half read as its leading number: "02:3x" is 2 * 60 + 3 = 123, "xx:yy" is 0, "
// 1: 5" is 65. No range is checked, so "99:99" is 99 * 60 + 99 = 6039.
TEST(TimeFieldSeconds, Table) {
  struct Case {
    std::string field;
    std::optional<float> seconds;
  } cases[] = {
      {"02:30", 150.0f}, {"2:30", std::nullopt}, {"02:3x", 123.0f}, {"xx:yy", 0.0f},
      {"10:00", 600.0f}, {"02:300", std::nullopt}, {" 1: 5", 65.0f}, {"99:99", 6039.0f},
  };
  for (const auto& c : cases) {
    auto s = TimeFieldSeconds(c.field);
    // Presence is asserted first, so the dereference below only runs when both sides hold a value;
    // exact float equality holds because every expected value is a whole number.
    ASSERT_EQ(s.has_value(), c.seconds.has_value()) << c.field;
    if (s) {
      EXPECT_EQ(*s, *c.seconds) << c.field;
    }
  }
}

// Blanks are trimmed and an empty field gives 0, while trailing letters ("12ab") make the whole
// field 0. Halves round to even (12.5 to 12, 13.5 to 14), "&H" reads hex (&H10 is 16), an exponent
// is accepted (1e3 is 1000), and values beyond the int32 range are held at its limits.
TEST(CartNumberOf, Table) {
  struct Case {
    std::string field;
    int32_t cart;
  } cases[] = {
      {"0042", 42},   {" 42 ", 42},     {"    ", 0},      {"", 0},           {"12ab", 0},
      {"abc", 0},     {"-7", -7},       {"12.5", 12},     {"13.5", 14},      {"&H10", 16},
      {"99999999999", 2147483647},      {"-99999999999", -2147483647 - 1}, {"1e3", 1000},
      {".", 0},       {"+", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CartNumberOf(c.field), c.cart) << "[" << c.field << "]";
}

// Code 2 is empty, so category searches stop after code 1 unless a test fills it; "C" and "NEWS"
// are unreachable until then. An unmatched story falls back to UnknownCategory 9 and CutOverride
// "OV".
class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    feed.UnknownCategory = 9;
    feed.CutOverride = "OV";
    feed.Categories[1].Code = "A";
    feed.Categories[2].Code = "";
    feed.Categories[3].Code = "C";
    feed.Categories[4].Code = "NEWS";
    feed.Priorities[1].Code = "F";
    feed.Priorities[2].Code = "U";
    feed.Priorities[3].Code = "R";
  }
  FeedSettings feed;
};

// The position fields keep their defaults, so no category is read and the story is unmatched.
// Title and Title2 become "Unknown", the cut number comes from CutOverride, and the priority is 3.
TEST_F(HeaderTest, NoPositionKeys) {
  bool matched = true;
  StoryHeader h = BuildHeader(feed, "Some story text\r\n", matched);
  EXPECT_FALSE(matched);
  EXPECT_EQ(h.Title, "Unknown");
  EXPECT_EQ(h.Title2, "Unknown");
  EXPECT_EQ(h.Category, 9);
  EXPECT_EQ(h.CutNo, "OV");
  EXPECT_EQ(h.Priority, 3);
  EXPECT_EQ(h.Flags, 0);
  EXPECT_EQ(h.ExpiryDay, 0);
  std::string b = EncodeStoryHeader(h);
  // In the encoded header, the 140 bytes from offset 60 hold the author and slot fields, and all
  // of them are blanks when those fields are empty.
  EXPECT_EQ(b.substr(60, 140), std::string(140, ' '));  // authors and slots blank
  size_t start = 0;
  // An unmatched story always has text, starting at byte 1.
  EXPECT_TRUE(StoryHasText(feed, "Some story text\r\n", false, start));
  EXPECT_EQ(start, 1u);
}

TEST_F(HeaderTest, FieldsReadOnlyWhenCategoryMatches) {
  //                 1234567890123456789012345678901234567890
  const std::string raw = "NEWS|My title|Jones|DEST|C9|0042|02:30|01:15|02:3x|CUE|u|rest of story";
  // Filling code 2 lets the search run on past it, so "NEWS" matches as code 4.
  feed.Categories[2].Code = "B";
  feed.CategoryStart = 1, feed.CategoryLength = 4;
  feed.TitleStart = 6, feed.TitleLength = 8;
  feed.AuthorStart = 15, feed.AuthorLength = 5;
  feed.DestinationStart = 21, feed.DestinationLength = 4;
  feed.CutNoStart = 26, feed.CutNoLength = 2;
  feed.CartNoStart = 29, feed.CartNoLength = 4;
  feed.AudioTimeStart = 34, feed.AudioTimeLength = 5;
  feed.CopyTimeStart = 40, feed.CopyTimeLength = 5;
  feed.TotalTimeStart = 46, feed.TotalTimeLength = 5;
  feed.AudioOutStart = 52, feed.AudioOutLength = 3;
  // The positions are 1-based. Priority at 56 reads "u", which matches "U", the second priority
  // code, without regard to case, giving 2. TotalTime reads "02:3x" and gives 123.
  feed.PriorityStart = 56, feed.PriorityLength = 1;

  bool matched = false;
  StoryHeader h = BuildHeader(feed, raw, matched);
  EXPECT_TRUE(matched);
  EXPECT_EQ(h.Category, 4);
  // Titles are compared as FixedText at width 30, so the check does not depend on padding.
  EXPECT_EQ(FixedText(h.Title, 30), FixedText("My title", 30));
  EXPECT_EQ(h.Title2, h.Title);
  EXPECT_EQ(FixedText(h.Author, 20), FixedText("Jones", 20));
  EXPECT_EQ(h.Destination, "DEST");
  EXPECT_EQ(h.CutNo, "C9");
  EXPECT_EQ(h.CartNo, 42);
  EXPECT_EQ(h.AudioTime, 150.0f);
  EXPECT_EQ(h.CopyTime, 75.0f);
  EXPECT_EQ(h.TotalTime, 123.0f);
  EXPECT_EQ(h.AudioOut, "CUE");
  EXPECT_EQ(h.Priority, 2);

  // Unmatched: only the title is taken.
  std::string other = raw;
  // With "XXXX" the category no longer matches. Only the title is still read, and every other
  // field keeps its unmatched value: empty author, "OV", cart 0, time 0 and priority 3.
  other.replace(0, 4, "XXXX");
  h = BuildHeader(feed, other, matched);
  EXPECT_FALSE(matched);
  EXPECT_EQ(h.Category, 9);
  EXPECT_EQ(FixedText(h.Title, 30), FixedText("My title", 30));
  EXPECT_EQ(h.Author, "");
  EXPECT_EQ(h.CutNo, "OV");
  EXPECT_EQ(h.CartNo, 0);
  EXPECT_EQ(h.AudioTime, 0.0f);
  EXPECT_EQ(h.Priority, 3);

  // A priority field that matches nothing gives 0; a cart field of letters 0.
  other = raw;
  // Index 55 is 1-based position 56, the priority field. When the category matches, a priority
  // matching no code gives 0 rather than the unmatched default of 3. The replace at index 28
  // covers cart positions 29 to 32, and "ab12" reads as 0.
  other[55] = 'Z';
  other.replace(28, 4, "ab12");
  h = BuildHeader(feed, other, matched);
  EXPECT_EQ(h.Priority, 0);
  EXPECT_EQ(h.CartNo, 0);
}

TEST_F(HeaderTest, CategoryEdgeCases) {
  feed.CategoryStart = 1;
  feed.CategoryLength = 5;
  feed.Categories[1].Code = "AB";
  bool matched = false;
  // The five-byte field "  ab " trims to "ab" and matches code "AB" as 1.
  EXPECT_EQ(BuildHeader(feed, "  ab  and the story", matched).Category, 1);
  EXPECT_TRUE(matched);
  feed.Categories[1].Code = "A";
  // The trimmed field "C" fails code 1 "A", and the empty code 2 ends the search, so the category
  // is UnknownCategory 9.
  EXPECT_EQ(BuildHeader(feed, "C    and the story", matched).Category, 9);  // stops at code 2
  EXPECT_FALSE(matched);
  // The field ending exactly at the file's end is not read.
  feed.Categories[1].Code = "C";
  // The comma operator calls BuildHeader and then yields the matched flag it set. For "C    "
  // (size 5), 1 + 5 = 6 is not less than 5, so the field is not read. With "C    xy" (size 7), 6 <
  // 7 and it is read.
  EXPECT_FALSE((BuildHeader(feed, "C    ", matched), matched));
  EXPECT_TRUE((BuildHeader(feed, "C    xy", matched), matched));
}

// After a match, text exists only if StoryStart is at least 1 and StoryStart + StoryLength is less
// than the raw size, the same rule ReadField keeps, and the start is then StoryStart. An unmatched
// story always starts at 1, whatever these settings are.
TEST_F(HeaderTest, TextOnlyWithStoryStartAfterAMatch) {
  size_t start = 0;
  const std::string raw(100, 'x');
  EXPECT_FALSE(StoryHasText(feed, raw, true, start));  // StoryStart 0
  feed.StoryStart = 50;
  feed.StoryLength = 49;
  EXPECT_TRUE(StoryHasText(feed, raw, true, start));
  EXPECT_EQ(start, 50u);
  feed.StoryLength = 50;  // 50 + 50 is not less than 100
  EXPECT_FALSE(StoryHasText(feed, raw, true, start));
  feed.StoryLength = -1;
  EXPECT_FALSE(StoryHasText(feed, raw, true, start));
  EXPECT_TRUE(StoryHasText(feed, raw, false, start));
  EXPECT_EQ(start, 1u);
}

TEST(TitleLine, Table) {
  struct Case {
    std::string text;
    int32_t line;
    char headerEndChar;
    std::optional<std::string> title;
  } cases[] = {
      {"HEADER\r\nMy title\r\nbody", 2, 0, "My title"},
      {"HEADER\r\nMy title\r\nbody", 1, 0, "HEADER"},
      {"HEADER\r\nMy title\r\nbody", 0, 0, std::nullopt},
      {"Top line # rest\r\nnext\r\n", 1, '#', "Top line "},   // up to the header end
      {"Line one\r\nLine two\r\n#x\r\n", 2, '#', "Line two"},  // line ends before the header end
      {"Line one\r\nLine two # x\r\n", 2, '#', std::nullopt},   // its CR LF lies after the header end
      {"a\r\nb\r\nc", 3, 0, std::nullopt},                       // last line without CR LF
      {"Only one line without an end and rather long", 1, 0, "Only one line without an end a"},
      {"Only one line # with a header end", 1, '#', "Only one line without an end a"},
      {"a\r\nb\r\n", 5, 0, std::nullopt},
      {"\r\n\r\nthird\r\n", 3, 0, "third"},
  };
  // The case with a header end in a last line: the 30 characters from its start.
  cases[8].title = "Only one line # with a header ";
  // The ninth case's expected title is overwritten just above, so its table entry is never used as
  // written. A header-end character of 0 leaves every line available.
  for (const auto& c : cases) {
    size_t he = HeaderEndOf(c.text, c.headerEndChar);
    EXPECT_EQ(Opt(TitleLine(c.text, c.line, he)), Opt(c.title)) << c.text << " line " << c.line;
  }
}

// Applies one cleaning step to a RichText built from the text and returns the plain text
// afterwards.
std::string Cleaned(const std::string& text, void (*step)(plat::RichText&)) {
  plat::RichText t(text);
  step(t);
  return t.Text();
}

// Leading removal drops blanks, tabs, line ends and control characters up to the first other
// character; trailing removal drops blanks and line ends. A text made only of blanks and line ends
// is left whole by both.
TEST(Cleaning, LeadingAndTrailing) {
  struct Case {
    std::string text, leading, trailing;
  } cases[] = {
      {"  \r\n\tHello \r\n", "Hello \r\n", "  \r\n\tHello"},
      {" \r\n  \r\n ", " \r\n  \r\n ", " \r\n  \r\n "},  // only blanks and line ends: unchanged
      {"", "", ""},
      {"x", "x", "x"},
      {"\x01\x1f!", "!", "\x01\x1f!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cleaned(c.text, DeleteLeadingBlanks), c.leading);
    EXPECT_EQ(Cleaned(c.text, DeleteTrailingBlanks), c.trailing);
  }
}

TEST(Cleaning, RemoveHeaderTailAndCharacters) {
  plat::RichText t("HDR#body ^text\x7f here~tail ~more");
  // DeleteHeader removes everything up to and including the header end found by HeaderEndOf.
  DeleteHeader(t, HeaderEndOf(t.Text(), '#'));
  EXPECT_EQ(t.Text(), "body ^text\x7f here~tail ~more");
  // The codes are character values: 94 and 127 match the '^' and the \x7f in the text and are
  // removed, while 0, 300 and -1 leave it as it was. The blank before '^' is kept.
  int16_t codes[5] = {94, 0, 127, 300, -1};
  RemoveCharacters(t, codes, 5);
  EXPECT_EQ(t.Text(), "body text here~tail ~more");
  // DeleteTail cuts from the first '~' onward, so the second '~' goes with it. A character or
  // header end of 0 then changes nothing.
  DeleteTail(t, '~');
  EXPECT_EQ(t.Text(), "body text here");
  DeleteTail(t, 0);
  DeleteHeader(t, 0);
  EXPECT_EQ(t.Text(), "body text here");
}

std::string Joined(const std::string& text) {
  plat::RichText t(text);
  JoinLines(t);
  return t.Text();
}

// A CR LF is replaced by one blank when the line before is long, does not end in "." (blanks after
// the "." still count as ending in "."), and at least two characters follow. If the line ends in a
// blank, the break is removed without adding a second one. The first line counts as long at 69
// characters, but after a kept break a line needs 70. Successive long lines chain into one
// paragraph.
TEST(JoinLines, Table) {
  const std::string w75 = std::string(68, 'a') + " ending";  // 75 characters, ends in a word
  const std::string s75 = std::string(67, 'a') + " ending.";  // 75, ends in "."
  const std::string b75 = std::string(67, 'a') + " ending ";  // 75, ends in a blank
  const std::string l40(40, 'b');
  struct Case {
    std::string text, joined;
  } cases[] = {
      {w75 + "\r\nnext line\r\n", w75 + " next line\r\n"},
      {s75 + "\r\nnext line\r\n", s75 + "\r\nnext line\r\n"},
      {s75 + "   \r\nnext line\r\n", s75 + "   \r\nnext line\r\n"},  // "." before blanks
      {b75 + "\r\nnext line\r\n", b75 + "next line\r\n"},           // no second blank
      {l40 + "\r\nnext line\r\n", l40 + "\r\nnext line\r\n"},
      {w75 + "\r\n\r\nnext\r\n", w75 + "\r\n\r\nnext\r\n"},          // empty line follows
      {w75 + "\r\nx\r\nnext\r\n", w75 + "\r\nx\r\nnext\r\n"},        // one-character line follows
      {w75 + "\r\na", w75 + "\r\na"},                                // text shorter than P + 3
      {w75 + "\r\nab", w75 + " ab"},
      {std::string(75, ' ') + "\r\nnext\r\n", std::string(75, ' ') + "next\r\n"},  // only blanks: joined
      // The first line counts from 0, so 69 characters already count as long.
      {std::string(69, 'c') + "\r\nnext\r\n", std::string(69, 'c') + " next\r\n"},
      {std::string(68, 'c') + "\r\nnext\r\n", std::string(68, 'c') + "\r\nnext\r\n"},
      // A paragraph of long lines joins into one.
      {w75 + "\r\n" + w75 + "\r\n" + w75 + "\r\nend\r\n", w75 + " " + w75 + " " + w75 + " end\r\n"},
      // After a kept break a line counts from its own start: 69 is short there.
      {l40 + "\r\n" + std::string(69, 'd') + "\r\nnext\r\n", l40 + "\r\n" + std::string(69, 'd') + "\r\nnext\r\n"},
      {l40 + "\r\n" + std::string(70, 'd') + "\r\nnext\r\n", l40 + "\r\n" + std::string(70, 'd') + " next\r\n"},
      {"", ""},
      {"no break at all", "no break at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(c.text), c.joined) << c.text;
}

// Lines are split on CR LF or on a bare LF. Empty and blank-only lines are dropped, other lines
// keep their blanks, and a last line without an end is kept.
TEST(Highlight, WordsOfTheListFile) {
  EXPECT_EQ(HighlightWords("fire\r\n\r\n   \r\n flood \r\ncaf\xE9\r\nlast"),
            (std::vector<std::string>{"fire", " flood ", "caf\xE9", "last"}));
  EXPECT_TRUE(HighlightWords("").empty());
  EXPECT_EQ(HighlightWords("unix\nlines\n"), (std::vector<std::string>{"unix", "lines"}));
}

// Only the first occurrence of each word is marked, matched without regard to case. "Fire" marks 2
// to 5 but not "fire" at 15 to 18, "caf\xE9" marks 21 to 24, and "n a" marks 11 to 13.
// HighLightBold -1 gives bold, size 12 gives 24 half-points, and italic is untouched.
TEST(Highlight, FirstOccurrenceWithoutRegardToCase) {
  FeedSettings feed;
  feed.HighLightBold = -1;
  feed.HighLightColor = 255;
  feed.HighLightFont = "Arial";
  feed.HighLightSize = 12;
  feed.HighLightUnderLine = 1;
  plat::RichText t("A FIRE, then a fire. CAF\xC9 open.");
  EXPECT_TRUE(HighlightText(t, {"Fire", "caf\xE9", "absent", "n a"}, feed));
  auto marked = [&](size_t i) { return t.FormatAt(i).bold; };
  for (size_t i = 0; i < t.Length(); ++i) {
    bool expect = (i >= 2 && i < 6) || (i >= 21 && i < 25) || (i >= 11 && i < 14);
    EXPECT_EQ(marked(i), expect) << i;
  }
  EXPECT_EQ(t.FormatAt(2).colour, 255);
  EXPECT_EQ(t.FormatAt(2).font, "Arial");
  EXPECT_EQ(t.FormatAt(2).halfPoints, 24);
  EXPECT_TRUE(t.FormatAt(2).underline);
  EXPECT_FALSE(t.FormatAt(2).italic);

  plat::RichText none("nothing here");
  EXPECT_FALSE(HighlightText(none, {"fire"}, feed));
  // A word with surrounding blanks is looked for as it stands.
  plat::RichText spaced("a fire b");
  // "  fire" needs two blanks before "fire"; the text has one, so nothing is marked and the call
  // returns false.
  EXPECT_FALSE(HighlightText(spaced, {"  fire"}, feed));
}

// A highlight sets Flags to 1. HighlightCategory 0 keeps the header's category, while a non-zero
// value replaces it. An empty word list highlights nothing, and trailing CR LF is removed from the
// text either way.
TEST(RefineStory, HighlightCategoryAndFlags) {
  FeedSettings feed;
  feed.UnknownCategory = 3;
  feed.HighlightCategory = 0;
  RefinedStory r = RefineStory(feed, "A fire in town\r\n", "fire\r\n");
  EXPECT_TRUE(r.highlighted);
  EXPECT_EQ(r.header.Category, 3);
  EXPECT_EQ(r.header.Flags, 1);
  feed.HighlightCategory = 7;
  r = RefineStory(feed, "A fire in town\r\n", "fire\r\n");
  EXPECT_EQ(r.header.Category, 7);
  r = RefineStory(feed, "A fire in town\r\n", "");
  EXPECT_FALSE(r.highlighted);
  EXPECT_EQ(r.header.Category, 3);
  EXPECT_EQ(r.header.Flags, 0);
  EXPECT_EQ(r.text.Text(), "A fire in town");
}

}  // namespace
