/*
 * Tests the feed INI reader LoadFeedSettings against fixture files copied into scratch news
 * folders. Each test checks the fields it fills in the global Feeds table, the messages it shows
 * through a recording UI, and the mouse pointer it leaves behind. Every test starts from a cleared
 * Feeds table and the server title, so message titles can be matched against kServerTitle. The
 * reader returns the INI path when it read the file and an empty string when it did not. EdgeCases
 * runs one table of cases; some first load the full fixture, so fields a second read leaves alone
 * can be told from those it resets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "FeedSettings.h"
#include "GeneralConstants.h"
#include "msgbox.h"
#include "profile.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// The start of the critical message for a missing or empty INI. The tests append the exact path
// given to the reader, so the message ends with that path, including any trailing blank.
const char* kMissingWarning = "Warning : No Newsrig information was found in the specifed news directory: ";

// Resolves a fixture name to the fixtures folder under the source tree that ts::SourceDir reports.
std::string Fixture(const std::string& name) {
  return ts::SourceDir() + "/server/common/tests/fixtures/" + name;
}

// A copy of a fixture in its own news folder.
std::string Place(const ts::ScratchDir& dir, const std::string& fixture, const std::string& as) {
  // `as` may contain subfolders, such as "News Feed 1/newsrig.ini", so they are created first. An
  // existing file is overwritten, which lets a case replace an INI it preloaded.
  std::string path = dir / as;
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(Fixture(fixture), path, fs::copy_options::overwrite_existing);
  return path;
}

// Checks a whole capture format. Bits per sample is 16 and cbSize is 0 in every format checked
// here, so only the fields that vary are parameters. `where` labels each failure.
void ExpectFormat(const WaveFormatEx& f, uint16_t tag, uint16_t ch, uint32_t rate, uint32_t avg,
                  uint16_t align, const std::string& where) {
  EXPECT_EQ(f.wFormatTag, tag) << where;
  EXPECT_EQ(f.nChannels, ch) << where;
  EXPECT_EQ(f.nSamplesPerSec, rate) << where;
  EXPECT_EQ(f.nAvgBytesPerSec, avg) << where;
  EXPECT_EQ(f.nBlockAlign, align) << where;
  EXPECT_EQ(f.wBitsPerSample, 16) << where;
  EXPECT_EQ(f.cbSize, 0) << where;
}

class FeedSettingsTest : public ::testing::Test {
 protected:
  // Feeds is global and outlives each test, so every entry is reset here; without that, one test's
  // loaded record would leak into the next. The title is set so that messages carry kServerTitle.
  void SetUp() override {
    plat::SetAppTitle(kServerTitle);
    for (auto& f : Feeds) f = FeedSettings{};
  }
  // Each test gets its own scratch folder, named "feed".
  ts::ScratchDir dir_{"feed"};
};

TEST_F(FeedSettingsTest, EveryKeySetLoadsFieldForField) {
  const std::string path = Place(dir_, "feed_full.ini", "News Feed 1/newsrig.ini");
  FeedSettings& f = Feeds[1];
  // Values from the server INI and run-time fields are not the reader's.
  f.CapturePort = 3;
  f.BouncePort = 4;
  f.SoundCard = 2;
  f.NoIndexProcessing = 1;
  f.StoryHandle = 9;
  f.StoryTempFile = "raw";
  f.CurrentMaxLength = 77;
  f.RecordStart = StartStamp{46000, 12.5f};
  // Message boxes are recorded instead of shown; reading a complete file must show none.
  plat::ScopedRecordingUi ui;
  // The file exists and has feed sections, so with continueIfMissing false the result is the path
  // itself.
  EXPECT_EQ(LoadFeedSettings(1, path, false), path);
  EXPECT_TRUE(ui.messages.empty());
  // Whatever pointer the reader shows while it reads, it must leave the default one behind.
  EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);

  // NewsPath is the INI's folder and ConfigFile its bare name, both taken from the path given to
  // the reader.
  EXPECT_EQ(f.NewsPath, dir_ / "News Feed 1");
  EXPECT_EQ(f.ConfigFile, "newsrig.ini");
  EXPECT_EQ(f.IniPath, path);
  EXPECT_EQ(f.Name, "Wire One");
  EXPECT_EQ(f.ExpireAudio, 1);
  EXPECT_EQ(f.Categories[0].Name, "All Stories");
  EXPECT_EQ(f.Categories[0].Code, "ALL");
  EXPECT_EQ(f.Categories[0].Expiry, 0);
  // Categories[0] is the fixed "All Stories" entry. Entries 1 to 26 come from the fixture, where
  // each Expiry is its index plus 20; for example, category 3 expires after 23.
  for (int k = 1; k <= 26; ++k) {
    EXPECT_EQ(f.Categories[k].Name, "Category " + std::to_string(k));
    EXPECT_EQ(f.Categories[k].Code, "C" + std::to_string(k));
    EXPECT_EQ(f.Categories[k].Expiry, k + 20);
  }
  EXPECT_EQ(f.UnknownCategory, 5);
  EXPECT_EQ(f.HighlightCategory, 7);
  // Priorities are read for indices 1 to 3; slot 0 of these arrays is filler so that k indexes
  // them directly.
  const char* pn[] = {"", "Urgent", "Normal", "Low"};
  const char* pc[] = {"", "U", "N", "L"};
  const int32_t colours[] = {0, 0xFF00, 12345, 2};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(f.Priorities[k].Name, pn[k]);
    EXPECT_EQ(f.Priorities[k].Code, pc[k]);
    EXPECT_EQ(f.Priorities[k].Colour, colours[k]) << k;
  }
  // Bulletin types 1 to 26 map to the letters A to Z: k=1 gives "Bulletin A" and k=26 gives
  // "Bulletin Z".
  for (int k = 1; k <= 26; ++k)
    EXPECT_EQ(f.BulletinTypes[k], std::string("Bulletin ") + char('A' + k - 1));
  for (int k = 1; k <= 99; ++k) EXPECT_EQ(f.FlashChannels[k], "Flash " + std::to_string(k));
  EXPECT_EQ(f.Settings, "19200,e,7,2");
  EXPECT_EQ(f.CutOverride, "99");
  EXPECT_EQ(f.HandShaking, 2);
  EXPECT_EQ(f.TitleLineNumber, 3);
  // The 24 start and length fields are listed in the order the fixture numbers them, 101, 102 and
  // so on. A value read into its neighbour's field therefore shows up as an off-by-one at its
  // position.
  const int32_t* positions[] = {
      &f.TitleStart,        &f.TitleLength,     &f.AuthorStart,     &f.AuthorLength,
      &f.DestinationStart,  &f.DestinationLength, &f.CategoryStart, &f.CategoryLength,
      &f.PriorityStart,     &f.PriorityLength,  &f.CutNoStart,      &f.CutNoLength,
      &f.CartNoStart,       &f.CartNoLength,    &f.CopyTimeStart,   &f.CopyTimeLength,
      &f.AudioTimeStart,    &f.AudioTimeLength, &f.TotalTimeStart,  &f.TotalTimeLength,
      &f.AudioOutStart,     &f.AudioOutLength,  &f.StoryStart,      &f.StoryLength};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(*positions[i], 101 + i) << "position " << i;
  EXPECT_EQ(f.HighLightColor, 65280);
  EXPECT_EQ(f.HighLightBold, 0);
  EXPECT_EQ(f.HighLightItalic, -1);
  EXPECT_EQ(f.HighLightUnderLine, 1);  // written as "HighLightUnderline"
  EXPECT_EQ(f.HighLightStrikeThru, 1);
  EXPECT_EQ(f.HighLightSize, 14);
  EXPECT_EQ(f.HighLightFont, "Arial");
  EXPECT_EQ(f.DiscardFileSize, 120);
  // RemoveChar 1 to 5 hold 7 to 11.
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(f.RemoveChar[k], k + 6);
  EXPECT_EQ(f.IndexCartNumber, 500);
  EXPECT_EQ(f.StartCartNumber, 501);
  EXPECT_EQ(f.EndCartNumber, 599);
  EXPECT_EQ(f.LastRecordedCartNumber, 550);
  EXPECT_EQ(f.ClearCartCount, 5);
  EXPECT_EQ(f.AudioActivationLevel, 40);
  EXPECT_EQ(f.AudioStartDuration, 2);
  EXPECT_EQ(f.AudioEndDuration, 10);
  EXPECT_EQ(f.MaxCutLength, 600);
  // The full fixture gives two channels at 22050 Hz: block align 4 and 22050 × 4 = 88200 bytes per
  // second.
  ExpectFormat(f.CaptureFormat, 1, 2, 22050, 88200, 4, "full");
  EXPECT_EQ(f.StartChar, 2);
  EXPECT_EQ(f.EndChar, 3);
  EXPECT_EQ(f.HeaderEndChar, 30);
  EXPECT_EQ(f.TailStartChar, 31);

  // The fields set before the read still hold those values, so the reader does not reset them.
  EXPECT_EQ(f.CapturePort, 3);
  EXPECT_EQ(f.BouncePort, 4);
  EXPECT_EQ(f.SoundCard, 2);
  EXPECT_EQ(f.NoIndexProcessing, 1);
  EXPECT_EQ(f.StoryHandle, 9);
  EXPECT_EQ(f.StoryTempFile, "raw");
  EXPECT_EQ(f.CurrentMaxLength, 77);
  EXPECT_EQ(f.RecordStart.Day, 46000);
  // Other entries are untouched.
  EXPECT_EQ(Feeds[2].Name, "");
  EXPECT_EQ(Feeds[2].IniPath, "");
}

// Checks the values the reader gives when the feed sections are absent, or when a missing file is
// read with continueIfMissing. Bulletin types and flash channels get default names only up to 10;
// entry 11 stays empty. LastRecordedCartNumber 9000 is StartCartNumber 9001 minus one. The default
// capture has one channel at 44100 Hz, so align is 2 and 44100 × 2 gives 88200 bytes per second.
void ExpectDefaults(const FeedSettings& f, const std::string& where) {
  EXPECT_EQ(f.Name, "") << where;
  EXPECT_EQ(f.CutOverride, "") << where;
  EXPECT_EQ(f.Settings, "9600,n,8,1") << where;
  EXPECT_EQ(f.HighLightFont, "MS Sans Serif") << where;
  EXPECT_EQ(f.HighLightColor, 255) << where;
  EXPECT_EQ(f.HighLightBold, -1) << where;
  EXPECT_EQ(f.HighLightSize, 10) << where;
  EXPECT_EQ(f.DiscardFileSize, 70) << where;
  EXPECT_EQ(f.UnknownCategory, 1) << where;
  EXPECT_EQ(f.HighlightCategory, 0) << where;
  for (int k = 1; k <= 26; ++k) EXPECT_EQ(f.Categories[k].Expiry, 10) << where;
  EXPECT_EQ(f.Categories[0].Name, "All Stories") << where;
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(f.Priorities[k].Colour, 255) << where;
  EXPECT_EQ(f.BulletinTypes[3], "Type C") << where;
  EXPECT_EQ(f.BulletinTypes[10], "Type J") << where;
  EXPECT_EQ(f.BulletinTypes[11], "") << where;
  EXPECT_EQ(f.FlashChannels[10], "Channel 10") << where;
  EXPECT_EQ(f.FlashChannels[11], "") << where;
  EXPECT_EQ(f.IndexCartNumber, 9000) << where;
  EXPECT_EQ(f.StartCartNumber, 9001) << where;
  EXPECT_EQ(f.EndCartNumber, 9099) << where;
  EXPECT_EQ(f.LastRecordedCartNumber, 9000) << where;
  EXPECT_EQ(f.ClearCartCount, 10) << where;
  EXPECT_EQ(f.AudioActivationLevel, 99) << where;
  EXPECT_EQ(f.AudioStartDuration, 5) << where;
  EXPECT_EQ(f.AudioEndDuration, 25) << where;
  EXPECT_EQ(f.MaxCutLength, 3600) << where;
  ExpectFormat(f.CaptureFormat, 1, 1, 44100, 88200, 2, where);
  EXPECT_EQ(f.StartChar, 1) << where;
  EXPECT_EQ(f.EndChar, 4) << where;
  EXPECT_EQ(f.HeaderEndChar, 0) << where;
  EXPECT_EQ(f.TailStartChar, 0) << where;
}

// The reader's edge cases over fixture files. A case may first load the full
// fixture, so "kept" fields show what they held before.
TEST_F(FeedSettingsTest, EdgeCases) {
  // One reader call. The feed number may lie outside 1 to 4, and the expected messages are
  // compared in order with their style and text.
  struct Case {
    std::string name;
    int16_t feedNo;
    std::string fixture;  // "" = no file
    std::string suffix;   // appended to the path given to the reader
    bool preloadFull;
    bool continueIfMissing;
    bool resultIsPath;  // else ""
    std::vector<std::pair<int, std::string>> messages;  // style, text ("@" = the warning)
    std::function<void(const FeedSettings&, const std::string& path)> check;
  };
  // The two message texts differ only in the error code the format calculation reports for each
  // fixture.
  const std::string nonpcm = "Cannot calculate wave format requested, acmFormatSuggest has returned error code : 512";
  const std::string invalid = "Cannot calculate wave format requested, acmFormatSuggest has returned error code : 11";
  std::vector<Case> cases = {
      {"no feed sections gives every default", 1, "feed_nosections.ini", "", false, false, true, {},
       [](const FeedSettings& f, const std::string&) { ExpectDefaults(f, "nosections"); }},
      {"trailing blank kept in IniPath, trimmed in result", 2, "feed_nosections.ini", " ", false, false,
       true, {},
       [](const FeedSettings& f, const std::string& path) {
         // The trailing blank of the given path stays in IniPath and ConfigFile, while the result
         // checked below is the path without it.
         EXPECT_EQ(f.IniPath, path + " ");
         EXPECT_EQ(f.ConfigFile, "newsrig.ini ");
       }},
      {"emptied text keys: kept ones stay, set ones empty", 1, "feed_colours.ini", "", true, false, true,
       {},
       [](const FeedSettings& f, const std::string&) {
         // This case preloads the full fixture. Text keys that are present but empty keep the
         // preloaded names, while Name and CutOverride become empty and Settings goes back to its
         // default.
         EXPECT_EQ(f.Categories[1].Name, "Category 1");
         EXPECT_EQ(f.Categories[1].Code, "C1");
         EXPECT_EQ(f.Categories[5].Name, "Category 5");
         EXPECT_EQ(f.BulletinTypes[1], "Bulletin A");
         EXPECT_EQ(f.BulletinTypes[11], "Bulletin K");
         EXPECT_EQ(f.FlashChannels[1], "Flash 1");
         // A colour key that is present but empty keeps the preloaded 12345.
         EXPECT_EQ(f.Priorities[2].Colour, 12345);  // present but empty
         EXPECT_EQ(f.Name, "");
         EXPECT_EQ(f.CutOverride, "");
         EXPECT_EQ(f.Settings, "9600,n,8,1");
       }},
      {"colour texts: &H, blanks inside", 1, "feed_colours.ini", "", false, false, true, {},
       [](const FeedSettings& f, const std::string&) {
         // A colour written in &H form, or with blanks inside, is parsed. A value above INT32_MAX
         // is stored as the same 32-bit pattern in the signed field.
         EXPECT_EQ(f.Priorities[1].Colour, static_cast<int32_t>(0x8000000Fu));
         // Compare with the preloaded case: an empty colour on a fresh record gives 0, not 255.
         EXPECT_EQ(f.Priorities[2].Colour, 0);  // empty on a fresh record
         EXPECT_EQ(f.Priorities[3].Colour, 256);
       }},
      {"missing colour key gives 255 again", 1, "feed_nosections.ini", "", true, false, true, {},
       [](const FeedSettings& f, const std::string&) {
         // A colour key that is absent gives 255 even over a preloaded value.
         EXPECT_EQ(f.Priorities[2].Colour, 255);
         EXPECT_EQ(f.Priorities[2].Name, "Normal");
       }},
      {"last recorded cart defaults to start minus one", 1, "feed_colours.ini", "", false, false, true, {},
       [](const FeedSettings& f, const std::string&) {
         // The fixture sets the start cart to 501 but gives no last recorded cart, so the reader
         // derives 501 − 1 = 500.
         EXPECT_EQ(f.StartCartNumber, 501);
         EXPECT_EQ(f.LastRecordedCartNumber, 500);
       }},
      {"numbers beyond 16 bits are clamped; leading numbers", 3, "feed_overflow.ini", "", false, false,
       true, {},
       [](const FeedSettings& f, const std::string&) {
         // Numbers beyond 16 bits clamp to 32767 or −32768 instead of wrapping. Text that begins
         // with digits reads as those digits: the start cart reads as 12, which makes the last
         // recorded cart 11.
         EXPECT_EQ(f.Categories[1].Expiry, 32767);
         EXPECT_EQ(f.Categories[2].Expiry, -32768);
         EXPECT_EQ(f.HighlightCategory, 32767);
         EXPECT_EQ(f.HandShaking, -32768);
         EXPECT_EQ(f.HighLightSize, 32767);
         EXPECT_EQ(f.RemoveChar[1], 32767);
         EXPECT_EQ(f.AudioActivationLevel, 32767);
         EXPECT_EQ(f.StartChar, 32767);
         EXPECT_EQ(f.EndChar, -32768);
         EXPECT_EQ(f.StartCartNumber, 12);
         EXPECT_EQ(f.LastRecordedCartNumber, 11);
         EXPECT_EQ(f.MaxCutLength, 0);
       }},
      {"format that is not PCM: message, earlier sizes kept", 1, "feed_nonpcm.ini", "", true, false, true,
       {{plat::vbInformation, nonpcm}},
       [](const FeedSettings& f, const std::string&) {
         // The tag, channels and rate come from the fixture, while the average bytes per second
         // and the block align keep the preloaded 88200 and 4.
         ExpectFormat(f.CaptureFormat, 2, 2, 48000, 88200, 4, "nonpcm");
       }},
      {"no channels: message, reading goes on", 1, "feed_zerochannels.ini", "", false, false, true,
       {{plat::vbInformation, invalid}},
       [](const FeedSettings& f, const std::string&) {
         // With no channels, the derived average and align come out as 0. Reading still goes on,
         // so EndChar gets its default of 4.
         ExpectFormat(f.CaptureFormat, 1, 0, 22050, 0, 0, "zero");
         EXPECT_EQ(f.EndChar, 4);
       }},
      {"missing file: warning, record unchanged", 1, "", "", true, false, false,
       {{plat::vbCritical, "@"}},
       [](const FeedSettings& f, const std::string&) {
         // A missing file without continueIfMissing leaves the preloaded record whole, including
         // the IniPath set by the preload.
         EXPECT_EQ(f.Name, "Wire One");
         EXPECT_EQ(f.IniPath.substr(f.IniPath.size() - 11), "newsrig.ini");
         EXPECT_EQ(f.Settings, "19200,e,7,2");
       }},
      {"missing file, continue: warning, defaults loaded", 4, "", "", false, true, false,
       {{plat::vbCritical, "@"}},
       [](const FeedSettings& f, const std::string& path) {
         // With continueIfMissing the defaults are loaded and IniPath is set to the path, even
         // though the result is empty.
         ExpectDefaults(f, "continue");
         EXPECT_EQ(f.IniPath, path);
       }},
      {"empty file counts as missing", 1, "feed_empty.ini", "", false, false, false,
       {{plat::vbCritical, "@"}},
       [](const FeedSettings& f, const std::string&) { EXPECT_EQ(f.IniPath, ""); }},
      {"feed number 0", 0, "feed_full.ini", "", false, false, false, {},
       [](const FeedSettings&, const std::string&) { EXPECT_EQ(Feeds[1].Name, ""); }},
      {"feed number beyond the table", 5, "feed_full.ini", "", false, false, false, {},
       [](const FeedSettings&, const std::string&) {}},
  };
  // Each case gets a fresh scratch folder and a reset Feeds table, so the order of the cases does
  // not matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& f : Feeds) f = FeedSettings{};
    ts::ScratchDir dir("edge");
    const std::string path = dir / "news/newsrig.ini";
    // Feed numbers 0 and 5 are still given to the reader as they are, but the preload and the
    // check use slot 1.
    const int16_t slot = c.feedNo >= 1 && c.feedNo <= 4 ? c.feedNo : 1;
    if (c.preloadFull) {
      // The preload's own messages go to this recorder, so only the case's messages are counted
      // below.
      plat::ScopedRecordingUi quiet;
      Place(dir, "feed_full.ini", "news/newsrig.ini");
      ASSERT_EQ(LoadFeedSettings(slot, path, false), path);
    }
    // Removes the preloaded file, so only the case's fixture, if it has one, is there for the
    // reader; a case with no fixture meets a missing file.
    fs::remove(path);
    // A name with a trailing blank is its own file here.
    if (!c.fixture.empty()) Place(dir, c.fixture, "news/newsrig.ini" + c.suffix);
    plat::ScopedRecordingUi ui;
    const std::string given = path + c.suffix;
    // The expected result never carries the suffix: it is the plain path or "".
    EXPECT_EQ(LoadFeedSettings(c.feedNo, given, c.continueIfMissing), c.resultIsPath ? path : "");
    ASSERT_EQ(ui.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(ui.messages[i].style, c.messages[i].first);
      // "@" stands for the warning followed by the exact path given, suffix included.
      EXPECT_EQ(ui.messages[i].text, c.messages[i].second == "@" ? kMissingWarning + given
                                                                 : c.messages[i].second);
      EXPECT_EQ(ui.messages[i].title, kServerTitle);
    }
    EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
    // The check receives the path without the suffix.
    c.check(Feeds[slot], path);
  }
}

// An empty path returns "" with no warning even with continueIfMissing, and no defaults are
// loaded: Settings stays empty instead of becoming "9600,n,8,1".
TEST_F(FeedSettingsTest, EmptyPathGivesEmptyWithoutMessage) {
  plat::ScopedRecordingUi ui;
  EXPECT_EQ(LoadFeedSettings(1, "", true), "");
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(Feeds[1].Settings, "");
}

// Re-reads the same INI after editing it in place. A key set to an empty string keeps the value
// from the first read, while the Name and Colour2 keys written with no value fall back to "" and
// 255.
TEST_F(FeedSettingsTest, SecondReadInSameRunKeepsEmptiedCategory) {
  const std::string path = Place(dir_, "feed_full.ini", "news/newsrig.ini");
  plat::ScopedRecordingUi ui;
  ASSERT_EQ(LoadFeedSettings(1, path, false), path);
  ASSERT_TRUE(plat::WritePrivateProfileString("Categories", "Name5", std::string(""), path));
  ASSERT_TRUE(plat::WritePrivateProfileString("General", "Name", std::nullopt, path));
  ASSERT_TRUE(plat::WritePrivateProfileString("Priorities", "Colour2", std::nullopt, path));
  ASSERT_EQ(LoadFeedSettings(1, path, false), path);
  EXPECT_EQ(Feeds[1].Categories[5].Name, "Category 5");
  EXPECT_EQ(Feeds[1].Name, "");
  EXPECT_EQ(Feeds[1].Priorities[2].Colour, 255);
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
