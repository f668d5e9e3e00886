// The feed set-up dialog against a hand-kept feed INI: applied unchanged it
// keeps every line it does not write, and story programs starting while it
// applies again and again read either the old or the new settings, never a
// mix.
#include <QPushButton>

#include <map>
#include <memory>
#include <regex>
#include <set>

#include "Newsrig_Common_API.h"
#include "paths.h"
#include "setupdialog_fixture.h"

using namespace setuptest;

namespace {

namespace fs = std::filesystem;

// Writes kHandKept over the fixture's feed INI before each test, so every dialog opened here reads
// it. The text uses CRLF line ends, comment and blank lines, lower-case spellings of dialog keys
// ("name", "settings"), and keys and a whole section the dialog never writes. DialogKeys lists the
// 257 lower-case "section/key" names the dialog writes. Parse splits an INI text into the lines
// outside that set, kept in order, and a count for each dialog key found. The first test compares
// those two parts before and after Apply and reads the result back. The second test alternates two
// field sets through Apply while Refiner children turn raw stories into .STR files, then checks
// each story's header.
const char* kHandKept =
    "; Newsroom feed INI - kept by hand, do not reorder\r\n"
    "[general]\r\n"
    "name=City Wire\r\n"
    "; ExpireAudio is not acted on\r\n"
    "\r\n"
    "[TextData]\r\n"
    "TITLELINENUMBER=3\r\n"
    "RemoveChar1=7\r\n"
    "RemoveChar2=12\r\n"
    "HighLightColor=255\r\n"
    "HighLightFont=Times New Roman\r\n"
    "HighLightSize=12\r\n"
    "HighLightBold=-1\r\n"
    "HighLightUnderline=1\r\n"
    "settings=9600,N,8,1\r\n"
    "TitleStart=1\r\n"
    "TitleLength=8\r\n"
    "AuthorStart=17\r\n"
    "AuthorLength=8\r\n"
    "CategoryStart=33\r\n"
    "CategoryLength=3\r\n"
    "StoryStart=40\r\n"
    "StoryLength=0\r\n"
    "DiscardFileSize=20\r\n"
    "\r\n"
    "[Categories]\r\n"
    "Name1=City\r\n"
    "Code1=CAA\r\n"
    "Name2=Other\r\n"
    "Code2=ZZZ\r\n"
    "UnknownCategory=2\r\n"
    "\r\n"
    "; delimiters as the wire sends them\r\n"
    "[StoryDelimiters]\r\n"
    "StartChar=1\r\n"
    "EndChar=4\r\n"
    "HeaderEndChar=30\r\n"
    "TailStartChar=31\r\n"
    "\r\n"
    "[AudioCapture]\r\n"
    "StartCartNumber=501\r\n"
    "EndCartNumber=599\r\n"
    "LastRecordedCartNumber=533\r\n"
    "CurrentlyRecordingCartNumber=534\r\n"
    "\r\n"
    "[Station]\r\n"
    "Engineer=nobody reads this\r\n";

// Every key the dialog writes, lower case "section/key".
std::set<std::string> DialogKeys() {
  // The set holds 2 General + 26×4 category and bulletin + 9 priority + 99 flash channel + 2 + 28
  // TextData + 2 + 8 + 3 keys, 257 in all, which the first test asserts.
  std::set<std::string> k;
  // Keys are lower-cased so that "name=" under "[general]" matches "General/Name", making the
  // match case-blind.
  auto add = [&](const std::string& s, const std::string& key) { k.insert(plat::LowerCase(s + "/" + key)); };
  add("General", "Name");
  add("General", "ExpireAudio");
  for (int i = 1; i <= 26; ++i) {
    add("Categories", "Name" + std::to_string(i));
    add("Categories", "Code" + std::to_string(i));
    add("Categories", "Expiry" + std::to_string(i));
    // 'A' + i - 1 runs from "Type A" for i = 1 to "Type Z" for i = 26, and the key name keeps its
    // space.
    add("Bulletin", std::string("Type ") + static_cast<char>('A' + i - 1));
  }
  for (int i = 1; i <= 3; ++i)
    for (const char* w : {"Name", "Code", "Colour"}) add("Priorities", w + std::to_string(i));
  for (int i = 1; i <= 99; ++i) add("Bulletin", "FlashChannel" + std::to_string(i));
  for (const char* w : {"UnknownCategory", "HighlightCategory"}) add("Categories", w);
  for (const char* w : {"Settings", "HandShaking", "TitleStart", "TitleLength", "AuthorStart", "AuthorLength",
                        "DestinationStart", "DestinationLength", "CategoryStart", "CategoryLength",
                        "PriorityStart", "PriorityLength", "CutNoStart", "CutNoLength", "CartNoStart",
                        "CartNoLength", "CopyTimeStart", "CopyTimeLength", "AudioTimeStart", "AudioTimeLength",
                        "TotalTimeStart", "TotalTimeLength", "AudioOutStart", "AudioOutLength", "StoryStart",
                        "StoryLength", "DiscardFileSize", "CutOverride"})
    add("TextData", w);
  add("StoryDelimiters", "StartChar");
  add("StoryDelimiters", "EndChar");
  for (const char* w : {"IndexCartNumber", "StartCartNumber", "EndCartNumber", "ClearCartCount",
                        "AudioActivationLevel", "AudioStartDuration", "AudioEndDuration", "MaxCutLength"})
    add("AudioCapture", w);
  for (const char* w : {"Channels", "SampleRate", "Format"}) add("RecordAudioFormat", w);
  return k;
}

struct Parsed {
  std::vector<std::string> otherLines;        // every line that is not a dialog key, in order
  std::map<std::string, int> dialogKeyCount;  // lower case "section/key" -> lines
};

// The current section is the text of the last "[...]" line seen, and lines before any header fall
// under an empty section.
Parsed Parse(const std::string& text, const std::set<std::string>& keys) {
  Parsed p;
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    // Each line keeps its own '\n' (and any '\r'), so the otherLines comparison also checks line
    // ends, and a last line with no '\n' still counts as a line.
    std::string line = text.substr(pos, e == std::string::npos ? std::string::npos : e + 1 - pos);
    pos = e == std::string::npos ? text.size() : e + 1;
    // bare drops the ending so that section and key names carry no '\r'.
    std::string bare = line.substr(0, line.find_first_of("\r\n"));
    // Takes the text between '[' and the first ']', so "[TextData]" gives "TextData".
    if (!bare.empty() && bare[0] == '[') section = bare.substr(1, bare.find(']') - 1);
    auto eq = bare.find('=');
    // A line with no '=' gives "section/", which matches no dialog key, so it goes to otherLines.
    std::string id = plat::LowerCase(section + "/" + (eq == std::string::npos ? "" : bare.substr(0, eq)));
    // A dialog key is counted, not kept, so otherLines holds only what the dialog must leave
    // alone, and a count above 1 shows a duplicated key. A ';' line is always kept, even if it
    // looks like a key.
    if (bare[0] != ';' && eq != std::string::npos && keys.count(id)) ++p.dialogKeyCount[id];
    else p.otherLines.push_back(line);
  }
  return p;
}

class FeedSetupGoldenTest : public SetupDialogTest {
 protected:
  // Writes the hand-kept text only after the base set-up has run, so the dialog each test opens
  // reads this text.
  void SetUp() override {
    SetupDialogTest::SetUp();
    ts::WriteFile(ini, kHandKept);
  }
};

TEST_F(FeedSetupGoldenTest, AppliedUnchangedKeepsEveryOtherLineAndHoldsAllKeys) {
  const auto keys = DialogKeys();
  ASSERT_EQ(keys.size(), 257u);
  frmWireFeedSetup* f = Open(1);
  // Takes a copy before Apply so that the settings read back later can be compared with what the
  // dialog loaded.
  const FeedSettings before = Feeds[1];
  f->cmdApply->click();
  // The message text is streamed only when the assertion fails, which is the only case where
  // messages[0] exists.
  ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].text;

  const std::string after = ts::ReadFile(ini);
  Parsed was = Parse(kHandKept, keys), now = Parse(after, keys);
  // The sections the file lacked come at its end.
  std::vector<std::string> expected = was.otherLines;
  // The file has no [Priorities], [Bulletin] or [RecordAudioFormat], so Apply must add their
  // headers after everything else, in this order. Their keys are dialog keys, so they are counted
  // and not listed.
  for (const char* s : {"[Priorities]\r\n", "[Bulletin]\r\n", "[RecordAudioFormat]\r\n"}) expected.push_back(s);
  EXPECT_EQ(now.otherLines, expected);
  // Expiry1 is missing from [Categories], so it must go straight after that section's last line,
  // UnknownCategory=2, and not after the blank line and comment that lead into the next section.
  EXPECT_NE(after.find("UnknownCategory=2\r\nExpiry1=10\r\n"), std::string::npos)
      << "new keys stay inside their section, ahead of the next section's comment";
  EXPECT_NE(after.find("\r\n\r\n; delimiters as the wire sends them\r\n[StoryDelimiters]\r\n"), std::string::npos);
  // All 257 keys must be present, and the next line requires each of them exactly once.
  EXPECT_EQ(now.dialogKeyCount.size(), 257u);
  for (const auto& [k, n] : now.dialogKeyCount) EXPECT_EQ(n, 1) << k;
  // Keys already in the file keep their spelling.
  EXPECT_NE(after.find("\r\nname=City Wire\r\n"), std::string::npos);
  EXPECT_NE(after.find("\r\nsettings=9600,N,8,1\r\n"), std::string::npos);

  // Read back, the feed's settings are what they were.
  LoadFeedSettings(3, ini, false);
  const FeedSettings& r = Feeds[3];
  EXPECT_EQ(r.Name, before.Name);
  EXPECT_EQ(r.TitleLineNumber, 3);
  EXPECT_EQ(r.RemoveChar[2], 12);
  EXPECT_EQ(r.HighLightFont, "Times New Roman");
  EXPECT_EQ(r.HighLightUnderLine, 1);
  EXPECT_EQ(r.HeaderEndChar, 30);
  EXPECT_EQ(r.TailStartChar, 31);
  EXPECT_EQ(r.LastRecordedCartNumber, 533);
  EXPECT_EQ(r.StartCartNumber, 501);
  EXPECT_EQ(r.UnknownCategory, 2);
  for (int i = 1; i <= 26; ++i) {
    EXPECT_EQ(r.Categories[i].Name, before.Categories[i].Name) << i;
    EXPECT_EQ(r.Categories[i].Code, before.Categories[i].Code) << i;
    EXPECT_EQ(r.Categories[i].Expiry, before.Categories[i].Expiry) << i;
  }
  for (int i = 1; i <= 99; ++i) EXPECT_EQ(r.FlashChannels[i], before.FlashChannels[i]) << i;
  EXPECT_EQ(r.CaptureFormat.nSamplesPerSec, before.CaptureFormat.nSamplesPerSec);
  EXPECT_EQ(r.DiscardFileSize, 20);

  // A second Apply changes nothing more.
  f->cmdApply->click();
  // Applying an already-applied file must leave it byte for byte the same.
  EXPECT_EQ(ts::ReadFile(ini), after);
}

// Two complete sets of field positions; a story read with a mix of them
// files under the unknown category or with fields of both.
struct FieldSet {
  const char* code;
  const char* title;
  const char* author;
  const char* category;
};
// Against the header "AAAAAAAABBBBBBBBaaaaaaaabbbbbbbbCAACBB" with lengths 8/8/3, kOld reads title
// at 1 "AAAAAAAA", author at 17 "aaaaaaaa" and category at 33 "CAA", which matches code CAA. kNew
// reads 9 "BBBBBBBB", 25 "bbbbbbbb" and 36 "CBB", which matches CBB. Old positions with the new
// code read "CAA" against CBB and file the story under the unknown category.
const FieldSet kOld{"CAA", "1", "17", "33"}, kNew{"CBB", "9", "25", "36"};

// Sets only category 1's code (row 1, column 1) and the three start boxes. The lengths stay as the
// file gives them.
void Fill(frmWireFeedSetup* f, const FieldSet& s) {
  f->gridcategories->SetTextMatrix(1, 1, s.code);
  plat::SetText(f->txtTitleStart, s.title);
  plat::SetText(f->txtAuthorStart, s.author);
  plat::SetText(f->txtCatStart, s.category);
}

TEST_F(FeedSetupGoldenTest, StoryProgramsStartedDuringAppliesReadOneWholeSet) {
  // Stories are written beside the feed INI, and the Refiner output (.STR) is looked for there.
  const std::string news = fs::path(ini).parent_path().string();
  const std::string raw =
      "AAAAAAAABBBBBBBBaaaaaaaabbbbbbbbCAACBB\r\n"
      "The text of a story long enough to be kept by the story processor.\r\n";
  // Each child gets this path in NEWSRIG_UNATTENDED, and the file is printed if the story count
  // comes up short.
  const std::string log = dir / "messages.log";
  frmWireFeedSetup* f = Open(1);

  const int kStories = 40;
  std::vector<std::unique_ptr<ts::Child>> running;
  int started = 0, applies = 0;
  // Drops children that have finished, so the loop keeps at most four Refiners running at once.
  auto reap = [&] {
    for (auto it = running.begin(); it != running.end();) {
      if (!(*it)->Running() || (*it)->Wait(0)) it = running.erase(it);
      else ++it;
    }
  };
  // Each pass pumps events, starts one Refiner if a slot is free, and then applies again. Applies
  // therefore run back to back while the children are reading the INI.
  while (started < kStories) {
    QApplication::processEvents();
    reap();
    if (running.size() < 4) {
      const std::string name = news + "/S" + std::to_string(started) + ".RA1";
      ts::WriteFile(name, raw);
      // A Refiner gets one argument, "story|ini".
      running.push_back(std::make_unique<ts::Child>(ts::BinDir() + "/Refiner",
                                                    std::vector<std::string>{name + "|" + ini},
                                                    std::map<std::string, std::string>{{"NEWSRIG_UNATTENDED", log}}));
      ++started;
    }
    // Even applies write kOld and odd applies write kNew, so consecutive applies always swap every
    // field.
    Fill(f, applies % 2 ? kNew : kOld);
    f->cmdApply->click();
    ++applies;
    ASSERT_TRUE(ui.messages.empty()) << ui.messages[0].text;
  }
  // Waits up to 120000 for each child that is still running.
  for (auto& c : running) ASSERT_TRUE(c->Wait(120000));

  int olds = 0, news_ = 0, stories = 0;
  for (auto& e : fs::directory_iterator(news)) {
    if (e.path().extension() != ".STR") continue;
    ++stories;
    StoryHeader h;
    ASSERT_TRUE(ReadStoryHeader(e.path().string(), h));
    std::string title = TrimBlanks(h.Title), author = TrimBlanks(h.Author);
    SCOPED_TRACE(e.path().filename().string() + ": " + title + " / " + author);
    // Both sets map their code to category 1, so any other category means the code and the
    // category position came from different sets.
    EXPECT_EQ(h.Category, 1) << "category code and field position from different sets";
    if (title == "AAAAAAAA") {
      EXPECT_EQ(author, "aaaaaaaa");
      ++olds;
    } else {
      EXPECT_EQ(title, "BBBBBBBB");
      EXPECT_EQ(author, "bbbbbbbb");
      ++news_;
    }
  }
  EXPECT_EQ(stories, kStories) << ts::ReadFile(log);
  // Each pass applies once and starts at most one story, so applies can never fall behind started.
  EXPECT_GE(applies, kStories);
  std::cout << "stories " << stories << ": " << olds << " old, " << news_ << " new; applies " << applies << "\n";
}

}  // namespace
