/*
 * Tests the helper functions the server programs share: time formatting, path splitting, trimming
 * and checking text, tokenising, disk and file sizes, temporary names, clock stamps, media
 * lengths, problem messages, folder choosing, and copying and moving files. Most tests are tables
 * run through one loop, with each failure labelled by its input. Tests that show messages or ask
 * questions use plat::ScopedRecordingUi, which records message boxes and hands back queued answers
 * and folder choices. Tests that need Qt events call App first, and tests that set the test clock
 * must reset it before they end.
 */
#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>

#include "GeneralConstants.h"
#include "GeneralFunctions.h"
#include "clock.h"
#include "errors.h"
#include "fstatfault.h"
#include "msgbox.h"
#include "guiapp.h"
#include "smallfs.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// ts::GuiApp makes the Qt application once per process, and the static keeps its address. Calling
// App() at the start of a test makes sure the application exists before any event or dialog work.
QApplication* App() {
  static QApplication* app = &ts::GuiApp();
  return app;
}

// A PCM WAV file of `dataBytes` bytes of silence.
std::string Wav(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes,
                uint32_t declaredData = UINT32_MAX) {
  // Little-endian writers for 32-bit and 16-bit header fields.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Block align is the bytes in one frame; for example, 2 channels of 16 bits give 4.
  uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  // The 16-byte fmt body: tag 1, channels, rate, bytes per second (rate × align), align and bits.
  std::string fmt = u16(1) + u16(channels) + u32(rate) + u32(rate * align) + u16(align) + u16(bits);
  // declaredData lets the data chunk claim a length other than the bytes actually written;
  // UINT32_MAX means the two are the same.
  uint32_t declared = declaredData == UINT32_MAX ? dataBytes : declaredData;
  std::string body = "WAVE" + std::string("fmt ") + u32(16) + fmt + "data" + u32(declared) +
                     std::string(dataBytes, '\0');
  // The RIFF size counts every byte after the size field itself.
  return "RIFF" + u32(static_cast<uint32_t>(body.size())) + body;
}

// Rounding differs between modes: 3725.4 in mode 2 gives 01:02:05, 3725.2 in mode 22 gives
// 01:02:06, and 3725.7 in mode 12 gives 01:02:05. Negative values, and values beyond a day such as
// 86401 in mode 3, give dashes, while exactly 86400 still gives 24:00:00.
TEST(FormatSeconds, Table) {
  struct Case {
    double secs;
    int32_t mode;
    const char* text;
  } cases[] = {
      {3725.4, 2, "01:02:05"},   {3725.2, 22, "01:02:06"}, {3725.7, 12, "01:02:05"},
      {125.6, 3, "02:06"},       {65.25, 0, "01:05.25"},   {65.25, 1, "00:01:05.25"},
      {2.5, 2, "00:00:02"},      {3.5, 2, "00:00:04"},     {65, 102, "  : 1:05"},
      {65, 202, " 1:05"},        {5, 202, "  : 5"},        {-1, 2, "--:--:--"},
      {86400, 2, "24:00:00"},    {86401, 3, "--:--"},      {-0.5, 0, "--:--.--"},
      {0, 3, "00:00"},           {59.5, 3, "01:00"},       {59.5, 13, "00:59"},
      {59.1, 23, "01:00"},       {60, 23, "01:00"},        {3599.4, 2, "00:59:59"},
      {0.07, 0, "00:00.07"},     {90061.0, 2, "--:--:--"}, {43200, 4, "00:00"},
      {7322.5, 202, " 2:02:02"}, {65.25, 100, "  :  .  "}, {0.5, 101, "  :  :  .50"},
      {1.5, 101, "  :  : 1.50"}, {3725, 203, "02:05"},     {0, 203, "  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatSeconds(c.secs, c.mode), c.text) << c.secs << " mode " << c.mode;
}

// Both separators and UNC paths are split, and the folder never keeps a trailing separator. A name
// with no dot gives the whole name as both title and extension ("story"). A leading dot gives an
// empty title (".wav"). A dot in a folder name, as in "dir.d", is not taken as an extension.
TEST(PathRoutines, Table) {
  struct Case {
    const char* path;
    const char* name;
    const char* title;
    const char* folder;
    const char* ext;
  } cases[] = {
      {"\\\\server\\share\\f.ini", "f.ini", "f", "\\\\server\\share", "ini"},
      {"C:/news/a.ini", "a.ini", "a", "C:/news", "ini"},
      {"C:\\news\\", "", "", "C:\\news", ""},
      {"C:\\news\\story", "story", "story", "C:\\news", "story"},
      {"C:\\news\\a.b.c", "a.b.c", "a.b", "C:\\news", "c"},
      {"C:\\news\\.wav", ".wav", "", "C:\\news", "wav"},
      {"C:\\news\\name.", "name.", "name", "C:\\news", ""},
      {"C:\\a.ini", "a.ini", "a", "C:", "ini"},
      {"a.ini", "a.ini", "a", "", "ini"},
      {"\\a.ini", "a.ini", "a", "", "ini"},
      {"/srv/news/feed1/newsrig.ini", "newsrig.ini", "newsrig", "/srv/news/feed1", "ini"},
      {"C:\\mixed/seps\\x.wav", "x.wav", "x", "C:\\mixed/seps", "wav"},
      {"C:\\dir.d\\noext", "noext", "noext", "C:\\dir.d", "noext"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << c.path;
    EXPECT_EQ(GetFileTitle(c.path), c.title) << c.path;
    EXPECT_EQ(GetPathFromFileName(c.path), c.folder) << c.path;
    EXPECT_EQ(GetFileExtension(c.path), c.ext) << c.path;
  }
}

// Only blanks are removed; tabs, carriage returns and line feeds stay.
TEST(TrimBlanks, OnlySpacesGo) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"}, {"", ""}, {"   ", ""}, {"\tx\t", "\tx\t"}, {" x\r\n", "x\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.out) << c.in;
}

// The argument is trimmed in place. The return value is quoted only when the trimmed text contains
// a blank and is not already in quotes; text already in quotes is left exactly as it is.
TEST(QuoteIfSpaced, Table) {
  struct Case {
    const char* in;
    const char* result;
    const char* after;
  } cases[] = {
      {" C:\\My Files\\a.wav ", "\"C:\\My Files\\a.wav\"", "C:\\My Files\\a.wav"},
      {"\"C:\\My Files\\a.wav\"", "\"C:\\My Files\\a.wav\"", "\"C:\\My Files\\a.wav\""},
      {"  C:\\news\\a.wav  ", "C:\\news\\a.wav", "C:\\news\\a.wav"},
      {"", "", ""},
      {"   ", "", ""},
      {"a b", "\"a b\"", "a b"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(QuoteIfSpaced(text), c.result) << c.in;
    EXPECT_EQ(text, c.after) << c.in;
  }
}

// Empty text passes in every mode shown. Mode 1 takes digits only, mode 2 letters and digits, mode
// 3 letters, and mode 4 letters, digits and blanks. Bytes above 127 fail in modes 2 to 4 but pass
// in mode 0, and modes 5, 9 and −1 accept their cases.
TEST(ValidateChars, Table) {
  struct Case {
    std::string text;
    int32_t mode;
    bool ok;
  } cases[] = {
      {"12 3", 1, false}, {"12 3", 5, true},   {"", 1, true},       {"x", 9, true},
      {"0123456789", 1, true}, {"12a", 1, false}, {"abcXYZ09", 2, true}, {"ab c", 2, false},
      {"abcXYZ", 3, true}, {"abc1", 3, false}, {"ab 12", 4, true},  {"ab-12", 4, false},
      {"\xE9t\xE9", 2, false}, {"\xE9", 3, false}, {"\xE9", 4, false}, {"\xE9", 0, true},
      {"@", 2, false},    {"[", 3, false},     {"`", 3, false},     {"/", 1, false},
      {":", 1, false},    {" ", 5, true},      {"12", -1, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateChars(c.text, c.mode), c.ok) << c.text << " " << c.mode;
}

// pos is a 1-based start, and any value below 1 comes back as 1; otherwise pos is returned
// unchanged. Leading delimiters are skipped. For example, "  /P  a.ini" from 0 gives "/P" with
// foundAt 5, the delimiter after the token, and a call from 5 gives "a.ini" with foundAt 0 because
// no delimiter follows. A call with no token leaves foundAt untouched.
TEST(GetNextToken, Table) {
  struct Case {
    std::string text;
    int32_t pos;
    std::string delim;
    std::string token;
    int32_t posAfter;
    int32_t foundAt;  // -5 = unchanged
  } cases[] = {
      {"  /P  a.ini", 0, " ", "/P", 1, 5},
      {"  /P  a.ini", 5, " ", "a.ini", 5, 0},
      {"/P nrServer.INI", 3, " ", "nrServer.INI", 3, 0},
      {"a|b", 1, "|", "a", 1, 2},
      {"a|b", 3, "|", "b", 3, 0},
      {"    ", 1, " ", "", 1, -5},
      {"", -3, " ", "", 1, -5},
      {"x, y ,z", 1, ",", "x", 1, 2},
      {"x, y ,z", 3, ",", "y", 3, 6},
      {"abcab", 2, "ab", "bc", 2, 4},
      {"end", 9, " ", "", 9, -5},
  };
  for (const auto& c : cases) {
    int32_t pos = c.pos, found = -5;
    EXPECT_EQ(GetNextToken(c.text, pos, c.delim, found), c.token) << c.text << " @" << c.pos;
    EXPECT_EQ(pos, c.posAfter) << c.text;
    EXPECT_EQ(found, c.foundAt) << c.text;
  }
}

// low is taken as unsigned and the value is high × 2^32 + low; for example, −1 gives 4294967295
// and INT32_MIN gives 2147483648.
TEST(UnsignedPairToDouble, Table) {
  struct Case {
    int32_t low, high;
    double value;
  } cases[] = {
      {-1, 0, 4294967295.0},
      {0, 1, 4294967296.0},
      {0, 0, 0},
      {5, 0, 5},
      {INT32_MIN, 0, 2147483648.0},
      {-1, -1, 18446744073709551615.0},
      {1, 2, 2 * 4294967296.0 + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(UnsignedPairToDouble(c.low, c.high), c.value) << c.low << "," << c.high;
}

// Paths below missing subfolders, including ones written with backslashes, are measured on the
// nearest folder that exists and compared with statvfs on the scratch folder.
TEST(GetDiskFreeBytes, NearestExistingFolderAndSplitHalves) {
  ts::ScratchDir dir("disk");
  struct statvfs vs;
  ASSERT_EQ(::statvfs(dir.str().c_str(), &vs), 0);
  for (std::string p : {dir.str(), dir / "missing/feed1", dir / "missing\\deeper\\x.wav"}) {
    DiskBytes d = GetDiskFreeBytes(p);
    double got = UnsignedPairToDouble(d.LowPart, d.HighPart);
    // Free space moves a little between the two readings.
    double want = static_cast<double>(vs.f_bavail) * vs.f_frsize;
    EXPECT_GT(got, 0) << p;
    // A tolerance of 64 MiB absorbs other writes to the disk between the two readings.
    EXPECT_NEAR(got, want, 64.0 * 1024 * 1024) << p;
  }
}

// Lookup ignores letter case (FIVE.TXT finds Five.txt), and an empty file gives 0. Missing files,
// an empty path, wildcard patterns, folders and paths in missing folders all give −1.
TEST(SafeFileLen, Table) {
  ts::ScratchDir dir("len");
  ts::WriteFile(dir / "Five.txt", "12345");
  ts::WriteFile(dir / "empty.txt", "");
  fs::create_directories(dir / "sub");
  struct Case {
    std::string path;
    double len;
  } cases[] = {
      {dir / "Five.txt", 5},      {dir / "FIVE.TXT", 5},  {dir / "empty.txt", 0},
      {dir / "missing.txt", -1},  {"", -1},               {dir / "*.txt", -1},
      {dir / "Fiv?.txt", -1},     {dir / "sub", -1},      {dir / "nofolder/x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileLen(c.path), c.len) << c.path;
}

// Each name is the prefix shown, 1 to 4 hex digits, a dot and the extension, in the folder given;
// a trailing "/" on the folder is not doubled. The prefix depends on the application title: "a b"
// gives "AB".
TEST(MakeTempFileName, NamesWithoutFiles) {
  ts::ScratchDir dir("tmpname");
  struct Case {
    std::string title;
    std::string dir;
    std::string ext;
    std::string prefix;
  } cases[] = {
      {kServerTitle, dir.str(), "RA1", "NEW"},
      {kServerTitle, dir.str() + "/", "RA2", "NEW"},
      {kTallierTitle, dir.str(), "", "TAL"},
      {kPurgerTitle, dir.str(), "TMP", "NEW"},
      {"a b", dir.str(), "X", "AB"},
  };
  for (const auto& c : cases) {
    plat::SetAppTitle(c.title);
    std::string name = MakeTempFileName(c.dir, c.ext);
    ASSERT_FALSE(name.empty()) << c.title;
    EXPECT_EQ(GetPathFromFileName(name), dir.str()) << name;
    std::regex re(c.prefix + "[0-9A-F]{1,4}\\." + c.ext);
    EXPECT_TRUE(std::regex_match(GetFileNameFromPath(name), re)) << name;
    // Only a name is returned; no file is made.
    EXPECT_FALSE(fs::exists(name)) << name;
  }
  // No file of the system's own naming is left behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The environment is restored before any check, so a failing check cannot leave TMPDIR pointing at
// a scratch folder that is about to be removed.
TEST(MakeTempFileName, EmptyDirUsesTemporaryFolder) {
  ts::ScratchDir dir("tmpdir");
  std::string old = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", dir.str().c_str(), 1);
  plat::SetAppTitle(kServerTitle);
  std::string name = MakeTempFileName("", "RA1");
  if (old.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", old.c_str(), 1);
  EXPECT_EQ(GetPathFromFileName(name), dir.str());
  EXPECT_EQ(GetFileExtension(name), "RA1");
}

// Each name is created as a file before the next call, the way capture takes it, and the following
// name must then differ from every earlier one.
TEST(MakeTempFileName, SuccessiveNamesDifferOnceCreated) {
  ts::ScratchDir dir("tmpmany");
  plat::SetAppTitle(kServerTitle);
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string name = MakeTempFileName(dir.str(), "RA1");
    ASSERT_TRUE(seen.insert(name).second) << name;
    ts::WriteFile(name, "story");  // taken now, as the capture does
  }
}

// A folder that does not exist gives "" instead of a name.
TEST(MakeTempFileName, MissingFolderGivesEmpty) {
  ts::ScratchDir dir("tmpmiss");
  EXPECT_EQ(MakeTempFileName(dir / "no/such", "RA1"), "");
}

// A stamp at 86390 seconds, then a clock on the next day at 10 seconds: elapsed is 10 + 86400 −
// 86390 = 20. The test clock is reset at the end so that later tests see the real time.
TEST(TimeStamp, ElapsedAcrossMidnight) {
  const int32_t day = plat::DateSerial(2026, 3, 14);
  plat::SetClockForTests(day, 23 * 3600 + 59 * 60 + 50);
  StartStamp s = GetTimeStamp();
  EXPECT_EQ(s.Day, day);
  EXPECT_FLOAT_EQ(s.Seconds, 86390.0f);
  plat::SetClockForTests(day + 1, 10);
  EXPECT_DOUBLE_EQ(ElapsedSeconds(s), 20.0);
  EXPECT_DOUBLE_EQ(SecondsSinceStamp(s), 20.0);
  plat::AdvanceClockForTests(3600);
  EXPECT_DOUBLE_EQ(ElapsedSeconds(s), 3620.0);
  // An unset stamp counts from day 0.
  EXPECT_GT(ElapsedSeconds(StartStamp{}), 86400.0 * 40000);
  plat::ResetClockForTests();
}

// Against the real clock, a stamp read just now must never show negative elapsed time, over many
// tries.
TEST(TimeStamp, FreshStampIsNotNegative) {
  for (int i = 0; i < 200; ++i) {
    StartStamp s = GetTimeStamp();
    EXPECT_GE(ElapsedSeconds(s), 0.0);
  }
}

// Index 0 and anything outside 1 to 12 give "".
TEST(GetMonthName, Table) {
  const char* names[] = {"",     "January", "February",  "March",   "April",    "May",     "June",
                         "July", "August",  "September", "October", "November", "December"};
  for (int16_t m = 0; m <= 12; ++m) EXPECT_EQ(GetMonthName(m), names[m]) << m;
  EXPECT_EQ(GetMonthName(13), "");
  EXPECT_EQ(GetMonthName(-1), "");
}

// The stereo file holds 44100 × 4 × 2 bytes at 176400 bytes per second, which is 2 seconds. The
// mono file holds 22050 bytes at 44100 bytes per second, which is 0.5 seconds. cut.wav claims
// 80000 bytes but holds 4000 at 8000 bytes per second, so its 0.5 seconds comes from the bytes
// actually present. Missing and blank paths give 0 silently; a file that is not wave data gives
// one retry/cancel message.
TEST(GetMediaLength, MissingEmptyBlankAndBadFiles) {
  App();
  ts::ScratchDir dir("media");
  const std::string spaced = dir / "Cart Audio/cart 0001.wav";
  ts::WriteFile(spaced, Wav(2, 44100, 16, 44100 * 4 * 2));
  ts::WriteFile(dir / "mono.wav", Wav(1, 22050, 16, 22050 * 2 / 2));
  ts::WriteFile(dir / "cut.wav", Wav(1, 8000, 8, 4000, 80000));
  ts::WriteFile(dir / "text.wav", "not a wave file at all");
  struct Case {
    std::string path;
    float seconds;
    std::string messageTitle;  // "" = no message
  } cases[] = {
      {spaced, 2.0f, ""},
      {"  " + spaced + " ", 2.0f, ""},
      {dir / "MONO.WAV", 0.5f, ""},
      {dir / "cut.wav", 0.5f, ""},
      {dir / "missing.wav", 0, ""},
      {dir / "no folder/missing.wav", 0, ""},
      {"", 0, ""},
      {"   ", 0, ""},
      {dir / "text.wav", 0, "MCI ERROR: 263"},
  };
  for (const auto& c : cases) {
    plat::ScopedRecordingUi ui;
    EXPECT_FLOAT_EQ(GetMediaLength(c.path), c.seconds) << c.path;
    if (c.messageTitle.empty()) {
      EXPECT_TRUE(ui.messages.empty()) << c.path;
    } else {
      ASSERT_EQ(ui.messages.size(), 1u) << c.path;
      EXPECT_EQ(ui.messages[0].title, c.messageTitle);
      EXPECT_EQ(ui.messages[0].style, plat::vbRetryCancel | plat::vbExclamation);
      EXPECT_FALSE(ui.messages[0].text.empty());
    }
  }
}

// The text is trimmed. A description and the code in brackets are added only for the positive
// codes here, 53 and 70. The pointer set before the call must still be showing afterwards.
TEST(ReportProblem, Texts) {
  struct Case {
    std::string what;
    int16_t err;
    std::string text;
  } cases[] = {
      {"  removing the information file for cart 12 ", 0,
       "There was a problem removing the information file for cart 12"},
      {"copying the file : a.wav", -3, "There was a problem copying the file : a.wav"},
      {"renaming the file : b.wav", 53,
       "There was a problem renaming the file : b.wav and the error's description was reported as : "
       "\n\"File not found\" (53)"},
      {"deleting a cart file: x", 70,
       "There was a problem deleting a cart file: x and the error's description was reported as : "
       "\n\"Permission denied\" (70)"},
  };
  plat::SetAppTitle(kServerTitle);
  for (const auto& c : cases) {
    plat::ScopedRecordingUi ui;
    plat::SetScreenMousePointer(plat::vbHourglass);
    ReportProblem(c.what, c.err);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.text);
    EXPECT_EQ(ui.messages[0].style, plat::vbInformation);
    EXPECT_EQ(ui.messages[0].title, kServerTitle);
    EXPECT_EQ(plat::ScreenMousePointer(), plat::vbHourglass);
    plat::SetScreenMousePointer(plat::vbDefault);
  }
}

// A trailing separator in the chosen folder is removed except for the root "/". A cancelled choice
// gives "".
TEST(BrowseForFolder, ChooserAnswers) {
  struct Case {
    std::string answer, result;
  } cases[] = {{"/srv/news/", "/srv/news"}, {"/", "/"}, {"", ""}, {"/srv/a b", "/srv/a b"}};
  for (const auto& c : cases) {
    plat::ScopedRecordingUi ui;
    ui.folders.push_back(c.answer);
    EXPECT_EQ(BrowseForFolder(nullptr, "Select WireFeed Directory ", "/tmp"), c.result);
    ASSERT_EQ(ui.chooserTitles.size(), 1u);
    EXPECT_EQ(ui.chooserTitles[0], "Select WireFeed Directory ");
  }
}

// reset rebuilds the same tree before every case, so the cases do not depend on each other.
TEST(ShellCopyOrMove, CopyMoveWildcardsAndConfirmations) {
  App();
  ts::ScratchDir dir("shell");
  auto reset = [&] {
    fs::remove_all(dir.path());
    ts::WriteFile(dir / "src/A0001.WAV", "audio-1");
    ts::WriteFile(dir / "src/a0001.lst", "list");
    ts::WriteFile(dir / "src/B0002.WAV", "audio-2");
    ts::WriteFile(dir / "dst/A0001.WAV", "old");
  };
  struct Case {
    std::string name, source, dest;
    bool move, confirm;
    std::vector<int> answers;
    int32_t result;
    std::map<std::string, std::string> expect;  // path -> content ("" = absent)
    size_t messages;
  } cases[] = {
      {"copy to new name", dir / "src/B0002.WAV", dir / "dst/C0003.WAV", false, true, {}, 0,
       {{"dst/C0003.WAV", "audio-2"}, {"src/B0002.WAV", "audio-2"}}, 0},
      {"copy over, confirmed yes", dir / "src/A0001.WAV", dir / "dst/A0001.WAV", false, true,
       {plat::vbYes}, 0, {{"dst/A0001.WAV", "audio-1"}}, 1},
      {"copy over, answered no", dir / "src/A0001.WAV", dir / "dst/A0001.WAV", false, true,
       {plat::vbNo}, 0, {{"dst/A0001.WAV", "old"}}, 1},
      {"copy over, cancelled", dir / "src/A0001.WAV", dir / "dst/A0001.WAV", false, true,
       {plat::vbCancel}, 18, {{"dst/A0001.WAV", "old"}}, 1},
      {"copy over without asking", dir / "src/A0001.WAV", dir / "dst/A0001.WAV", false, false, {}, 0,
       {{"dst/A0001.WAV", "audio-1"}}, 0},
      {"wildcard copy, any case", dir / "src/a0001.*", dir / "dst", false, false, {}, 0,
       {{"dst/A0001.WAV", "audio-1"}, {"dst/a0001.lst", "list"}, {"dst/B0002.WAV", ""}}, 0},
      {"wildcard into new folder", dir / "src/*.wav", dir / "new", false, false, {}, 0,
       {{"new/A0001.WAV", "audio-1"}, {"new/B0002.WAV", "audio-2"}}, 0},
      {"move", dir / "src/B0002.WAV", dir / "dst/B0002.WAV", true, false, {}, 0,
       {{"dst/B0002.WAV", "audio-2"}, {"src/B0002.WAV", ""}}, 0},
      {"move into folder", dir / "src/B0002.WAV", dir / "dst", true, false, {}, 0,
       {{"dst/B0002.WAV", "audio-2"}, {"src/B0002.WAV", ""}}, 0},
      {"missing source", dir / "src/Z.WAV", dir / "dst/Z.WAV", false, false, {}, 53, {{"dst/Z.WAV", ""}}, 0},
      {"no wildcard match", dir / "src/*.xyz", dir / "dst", false, false, {}, 53, {}, 0},
      {"onto itself", dir / "src/A0001.WAV", dir / "src/a0001.wav", false, false, {}, 75,
       {{"src/A0001.WAV", "audio-1"}}, 0},
      {"single file into new folder", dir / "src/B0002.WAV", dir / "new/", false, false, {}, 0,
       {{"new/B0002.WAV", "audio-2"}}, 0},
      {"single file into new folder, other separator", dir / "src/B0002.WAV", dir / "new\\", false, false,
       {}, 0, {{"new/B0002.WAV", "audio-2"}}, 0},
      {"single file to a name in new folders", dir / "src/B0002.WAV", dir / "new/deeper/C0003.WAV", false,
       false, {}, 0, {{"new/deeper/C0003.WAV", "audio-2"}}, 0},
      {"single file into new folder, asked, yes", dir / "src/B0002.WAV", dir / "new/", false, true,
       {plat::vbYes}, 0, {{"new/B0002.WAV", "audio-2"}}, 1},
      {"single file into new folder, asked, no", dir / "src/B0002.WAV", dir / "new/", false, true,
       {plat::vbNo}, 18, {{"new/B0002.WAV", ""}}, 1},
      {"single file moved into new folder", dir / "src/B0002.WAV", dir / "new/", true, false, {}, 0,
       {{"new/B0002.WAV", "audio-2"}, {"src/B0002.WAV", ""}}, 0},
  };
  // When confirm is set, overwriting an existing file asks one question: No keeps the old file and
  // returns 0, while Cancel returns 18. Wildcards match regardless of case, and missing target
  // folders are created. A destination ending in either separator is taken as a folder. A missing
  // source or a wildcard with no match returns 53, and copying a file onto itself under another
  // case returns 75.
  for (const auto& c : cases) {
    reset();
    plat::ScopedRecordingUi ui;
    for (int a : c.answers) ui.answers.push_back(a);
    EXPECT_EQ(ShellCopyOrMove(c.source, c.dest, "Copying Cart Audio", nullptr, c.move, c.confirm),
              c.result)
        << c.name;
    // An empty expected content means the path must not exist.
    for (const auto& [rel, content] : c.expect) {
      if (content.empty()) EXPECT_FALSE(fs::exists(dir / rel)) << c.name << ": " << rel;
      else EXPECT_EQ(ts::ReadFile(dir / rel), content) << c.name << ": " << rel;
    }
    EXPECT_EQ(ui.messages.size(), c.messages) << c.name;
  }
}

// A copy or a move to another file system that fills up: the destination
// stays as it was, no part of the copy is left, a move keeps its source.
TEST(ShellCopyOrMove, AFullDestinationKeepsWhatWasThere) {
  // A 256 KiB file is copied into a 64 KiB tmpfs, and the test is skipped where the mount is not
  // possible. After every case the source is whole, and the small folder holds only OLD.WAV with
  // its old content, so no partial file is left.
  App();
  ts::ScratchDir dir("shellfull");
  fs::create_directories(dir / "small");
  ts::SmallFileSystem small(dir / "small", "64k");
  if (!small.mounted) GTEST_SKIP() << "no tmpfs here";
  const std::string big(256 << 10, 'b');
  struct Case {
    std::string name, dest;
    bool move;
  } cases[] = {
      {"copy to a new name", "small/NEW.WAV", false},
      {"copy over a file", "small/OLD.WAV", false},
      {"move to a new name", "small/NEW.WAV", true},
      {"move over a file", "small/OLD.WAV", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::WriteFile(dir / "BIG.WAV", big);
    ts::WriteFile(dir / "small/OLD.WAV", "old");
    plat::ScopedRecordingUi ui;
    EXPECT_GT(ShellCopyOrMove(dir / "BIG.WAV", dir / c.dest, "Copying Cart Audio", nullptr, c.move, false), 0);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ts::ReadFile(dir / "BIG.WAV") == big);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "small")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"OLD.WAV"});
    EXPECT_EQ(ts::ReadFile(dir / "small/OLD.WAV"), "old");
  }
}

// A copy whose source's times cannot be looked at fails, and the
// destination stays as it was with nothing left beside it.
TEST(ShellCopyOrMove, ASourceWhoseTimesCannotBeReadIsNotCopied) {
  // While fault is in scope, fstat on TIMED.WAV fails; the call returns kErrDeviceIO without a
  // message and leaves the target untouched.
  App();
  ts::ScratchDir dir("shelltimes");
  ts::WriteFile(dir / "TIMED.WAV", std::string(5000, 't'));
  ts::WriteFile(dir / "to/OLD.WAV", "old");
  plat::ScopedRecordingUi ui;
  {
    ts::FstatFault fault("TIMED.WAV", 0);
    EXPECT_EQ(ShellCopyOrMove(dir / "TIMED.WAV", dir / "to/OLD.WAV", "Copying Cart Audio", nullptr, false, false),
              plat::kErrDeviceIO);
    EXPECT_GT(ts::FstatFault::Failed(), 0);
  }
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ts::ReadFile(dir / "to/OLD.WAV"), "old");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "to")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"OLD.WAV"});
  // Once it can be looked at, the copy keeps its times.
  struct stat was {}, now {};
  // Once the fault is gone, the copy keeps the source's modification time down to the nanosecond.
  ASSERT_EQ(::stat((dir / "TIMED.WAV").c_str(), &was), 0);
  EXPECT_EQ(ShellCopyOrMove(dir / "TIMED.WAV", dir / "to/OLD.WAV", "Copying Cart Audio", nullptr, false, false), 0);
  ASSERT_EQ(::stat((dir / "to/OLD.WAV").c_str(), &now), 0);
  EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
}

TEST(Pause, ProcessesEventsAndAbortReturnsAtOnce) {
  // The zero-delay timer can fire only if Pause processes events while it waits.
  App();
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  Pause(0.2f, 0);
  EXPECT_TRUE(fired);
  // With a clock that stands still only the abort value can end the wait.
  plat::SetClockForTests(plat::DateSerial(2026, 1, 1), 100);
  Pause(5, -1);
  plat::ResetClockForTests();
}

TEST(ReadWindowsVersion, LeavesPlatformText) {
  // Off Windows, only the size field is set and the rest stays zero, and the platform text stays
  // generic.
  ReadWindowsVersion();
  EXPECT_EQ(WindowsVersionInfo.dwOSVersionInfoSize, 148);
  EXPECT_EQ(WindowsVersionInfo.dwMajorVersion, 0);
  EXPECT_EQ(WindowsVersionInfo.szCSDVersion, "");
  EXPECT_EQ(PlatformText(), "Platform");
}

}  // namespace

namespace {

// Counts the entries in a folder, to show that a copy left no stray file beside its target.
size_t EntriesIn(const std::string& folder) {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace

// A whole copy replaces the target, through a link to its target, keeping
// the target's mode; a copy that cannot be made leaves it as it was.
TEST(CopyOver, WholeCopyOrNothing) {
  // A mode of 0640 on the target must survive the copy. A symbolic link leads one copy to a file
  // in another folder.
  ts::ScratchDir dir{"copyover"};
  ts::WriteFile(dir / "from.wav", std::string(200000, 'n'));
  ts::WriteFile(dir / "carts/ADK00042.WAV", "old");
  ASSERT_EQ(::chmod((dir / "carts/ADK00042.WAV").c_str(), 0640), 0);
  ts::WriteFile(dir / "shared/take.wav", "shared old");
  std::filesystem::create_symlink("../shared/take.wav", dir / "carts/ADK00043.WAV");

  // Other letter case and "\" find the files.
  EXPECT_EQ(CopyOver(dir / "FROM.WAV", dir / "CARTS\\adk00042.wav"), 0);
  EXPECT_EQ(ts::ReadFile(dir / "carts/ADK00042.WAV"), std::string(200000, 'n'));
  struct stat st;
  ASSERT_EQ(::stat((dir / "carts/ADK00042.WAV").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Copying through the link writes the shared file, and the link itself stays a link.
  EXPECT_EQ(CopyOver(dir / "from.wav", dir / "carts/ADK00043.WAV"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "carts/ADK00043.WAV"));
  EXPECT_EQ(ts::ReadFile(dir / "shared/take.wav"), std::string(200000, 'n'));

  // A missing source, and a target that is a folder, both fail. The earlier copy stays whole, and
  // the folder counts show that nothing extra was left behind.
  EXPECT_NE(CopyOver(dir / "missing.wav", dir / "carts/ADK00042.WAV"), 0);
  std::filesystem::create_directories(dir / "carts/ADK00044.WAV");
  EXPECT_NE(CopyOver(dir / "from.wav", dir / "carts/ADK00044.WAV"), 0);
  EXPECT_EQ(ts::ReadFile(dir / "carts/ADK00042.WAV"), std::string(200000, 'n'));
  EXPECT_EQ(EntriesIn(dir / "carts"), 3u);
  EXPECT_EQ(EntriesIn(dir / "shared"), 1u);

  // SameFile follows links and ignores letter case; a missing file is never the same as anything,
  // not even itself.
  EXPECT_TRUE(SameFile(dir / "CARTS/ADK00043.WAV", dir / "shared/take.wav"));
  EXPECT_FALSE(SameFile(dir / "carts/ADK00042.WAV", dir / "from.wav"));
  EXPECT_FALSE(SameFile(dir / "missing.wav", dir / "missing.wav"));
}
