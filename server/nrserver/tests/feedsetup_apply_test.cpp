// The feed set-up dialog: Apply's checks, the values it writes, OK and
// Cancel, a file that cannot be written.
#include <QCheckBox>
#include <QPushButton>

#include <sys/stat.h>

#include "setupdialog_fixture.h"

using namespace setuptest;

namespace {

using FeedSetupApplyTest = SetupDialogTest;

const char* kThreshold = "You can only have an Audio Activation Threshold from 0 to 100";
const char* kPair = "You must specify a Name and Code for each Category";
const char* kGap = "You cannot have a gap between categories";
const char* kSerial =
    "Invalid Serial Settings specified. The correct format is:\nBBBB,P,D,S --> Where BBBB is the baud "
    "rate, P is the parity, D is the number of data bits, and S is the number of stop bits. e.g. "
    "9600,N,8,1";

// Row writes only a row's name (column 0) and code (column 1) and leaves the expiry in column 2 as
// the fixture had it.
void Row(frmWireFeedSetup* f, int row, const std::string& name, const std::string& code) {
  f->gridcategories->SetTextMatrix(row, 0, name);
  f->gridcategories->SetTextMatrix(row, 1, code);
}

// Each case rewrites the INI from kFeedIni, clears the recorded messages and opens a new dialog,
// so no edit, message or write carries over into the next case.
TEST_F(FeedSetupApplyTest, ChecksInOrderAndWhatPasses) {
  struct Case {
    const char* name;
    std::function<void(frmWireFeedSetup*)> edit;
    std::string message;  // "" when Apply writes
    int style;
    std::vector<std::pair<std::string, std::string>> written;  // key "Section/Key" -> value
  };
  // The "checked before" cases set two faults at once and expect only the first check's message,
  // so the order is threshold, then categories, then serial settings.
  const std::vector<Case> cases = {
      {"threshold 101", [](auto f) { plat::SetText(f->txtAudioActivationThreshold, "101"); }, kThreshold,
       plat::vbOKOnly, {}},
      {"threshold -1", [](auto f) { plat::SetText(f->txtAudioActivationThreshold, "-1"); }, kThreshold,
       plat::vbOKOnly, {}},
      {"threshold 100", [](auto f) { plat::SetText(f->txtAudioActivationThreshold, "100"); }, "", 0,
       {{"AudioCapture/AudioActivationLevel", "100"}}},
      {"threshold 0", [](auto f) { plat::SetText(f->txtAudioActivationThreshold, "0"); }, "", 0,
       {{"AudioCapture/AudioActivationLevel", "0"}}},
      {"threshold letters", [](auto f) { plat::SetText(f->txtAudioActivationThreshold, "abc"); }, "", 0,
       {{"AudioCapture/AudioActivationLevel", "0"}}},
      {"gap", [](auto f) { Row(f, 2, "", ""); }, kGap, plat::vbInformation, {}},
      {"name without code after an empty row",
       [](auto f) {
         // Row 1 is empty before row 2's name, yet the expected message is kPair and not kGap: a
         // name with no code is reported first in this layout.
         Row(f, 1, "", "");
         Row(f, 2, "Sport", "");
         Row(f, 3, "", "");
       },
       kPair, plat::vbInformation, {}},
      {"code without name", [](auto f) { Row(f, 4, " ", "X"); }, kPair, plat::vbInformation, {}},
      {"threshold checked before categories",
       [](auto f) {
         plat::SetText(f->txtAudioActivationThreshold, "200");
         Row(f, 2, "", "");
       },
       kThreshold, plat::vbOKOnly, {}},
      {"categories checked before serial",
       [](auto f) {
         Row(f, 2, "", "");
         plat::SetText(f->txtComPortSettings, "fast");
       },
       kGap, plat::vbInformation, {}},
      {"serial refused", [](auto f) { plat::SetText(f->txtComPortSettings, "9600,x,8,1"); }, kSerial,
       plat::vbInformation, {}},
      {"serial default", [](auto f) { plat::SetText(f->txtComPortSettings, "9600,n,8,1"); }, "", 0,
       {{"TextData/Settings", "9600,n,8,1"}}},
      {"all rows empty",
       [](auto f) {
         // Emptying all 26 rows is neither a gap nor a half-filled pair, and Apply still writes an
         // empty value for every NameN and CodeN key.
         for (int i = 1; i <= 26; ++i) Row(f, i, "", "");
       },
       "", 0, {{"Categories/Name1", ""}, {"Categories/Code26", ""}, {"Categories/Name3", ""}}},
      {"expiry above the limit",
       [](auto f) {
         // Expiry is capped at 32000: 40000 is written as 32000, and 32000 itself is kept, so the
         // limit is inclusive.
         f->gridcategories->SetTextMatrix(1, 2, "40000");
         f->gridcategories->SetTextMatrix(2, 2, "32000");
       },
       "", 0, {{"Categories/Expiry1", "32000"}, {"Categories/Expiry2", "32000"}}},
      {"forced category off, no unknown category",
       [](auto f) {
         // An unchecked force box writes 0, and so does an unknown-category list with nothing
         // selected (index -1).
         f->chkForceCategory->setChecked(false);
         f->comboUnknown->setCurrentIndex(-1);
       },
       "", 0, {{"Categories/HighlightCategory", "0"}, {"Categories/UnknownCategory", "0"}}},
      {"cart numbers",
       [](auto f) {
         // Cart numbers are read as numbers: "9001 " becomes 9001, an empty box becomes 0 and
         // "&H10" is read as hex, giving 16, while the clear count "1.5" is written exactly as
         // typed.
         plat::SetText(f->txtCaptureCartStart, "9001 ");
         plat::SetText(f->txtCaptureCartEnd, "");
         plat::SetText(f->txtCaptureCartindex, "&H10");
         plat::SetText(f->txtClearCartCount, "1.5");
       },
       "", 0,
       {{"AudioCapture/StartCartNumber", "9001"},
        {"AudioCapture/EndCartNumber", "0"},
        {"AudioCapture/IndexCartNumber", "16"},
        {"AudioCapture/ClearCartCount", "1.5"}}},
      {"texts written as typed",
       [](auto f) {
         // Most text boxes are written unchanged, even empty, but the start code "2 " is stored as
         // 2, and each combo index maps to its own value: index 5 of the rate list gives 48000 and
         // index 1 of the channel list gives 2.
         plat::SetText(f->txtTitleStart, "x1");
         plat::SetText(f->txtDiscardChars, "");
         plat::SetText(f->txtStartCode, "2 ");
         f->comboAudioKhz->setCurrentIndex(5);
         f->comboAudioChannels->setCurrentIndex(1);
         f->ComboHandshake->setCurrentIndex(3);
         f->chkExpireAudio->setChecked(false);
       },
       "", 0,
       {{"TextData/TitleStart", "x1"},
        {"TextData/DiscardFileSize", ""},
        {"StoryDelimiters/StartChar", "2"},
        {"RecordAudioFormat/SampleRate", "48000"},
        {"RecordAudioFormat/Channels", "2"},
        {"RecordAudioFormat/Format", "1"},
        {"TextData/HandShaking", "3"},
        {"General/ExpireAudio", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts::WriteFile(ini, kFeedIni);
    ui.messages.clear();
    frmWireFeedSetup* f = Open();
    // The changed name is a marker for every case: on success General/Name must hold it, and on a
    // refusal the whole file must still equal kFeedIni, which proves nothing was written at all.
    plat::SetText(f->txtWireName, "Changed Name");
    c.edit(f);
    f->cmdApply->click();
    if (c.message.empty()) {
      EXPECT_TRUE(ui.messages.empty()) << (ui.messages.empty() ? "" : ui.messages[0].text);
      EXPECT_FALSE(f->ApplyRefused());
      EXPECT_EQ(IniKey("General", "Name"), "Changed Name");
      for (const auto& [where, value] : c.written) {
        auto slash = where.find('/');
        // Each "Section/Key" pair is split at its first slash into the section and key that IniKey
        // looks up.
        EXPECT_EQ(IniKey(where.substr(0, slash), where.substr(slash + 1)), value) << where;
      }
    } else {
      // A refusal must raise exactly one message, titled with the application title and carrying
      // the style of the check that failed.
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, c.message);
      EXPECT_EQ(ui.messages[0].style, c.style);
      EXPECT_EQ(ui.messages[0].title, plat::AppTitle());
      EXPECT_TRUE(f->ApplyRefused());
      EXPECT_EQ(ts::ReadFile(ini), kFeedIni) << "nothing written, not even the name";
    }
    EXPECT_TRUE(f->isVisible()) << "Apply keeps the dialog open";
    // Cancel closes the dialog, and processing events lets that close finish before the next case
    // opens a new one.
    f->cmdCancel->click();
    QApplication::processEvents();
  }
}

// Blanks around a category name are kept, so RawLine checks the line as stored in the file and not
// a trimmed value.
TEST_F(FeedSetupApplyTest, BlanksAroundANameAreKept) {
  frmWireFeedSetup* f = Open();
  f->gridcategories->SetTextMatrix(1, 0, "  Local News  ");
  f->cmdApply->click();
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(RawLine("Name1"), "Name1=  Local News  ");
}

TEST_F(FeedSetupApplyTest, ExpiryAboveTheLimitIsCutInTheGridToo) {
  frmWireFeedSetup* f = Open();
  f->gridcategories->SetTextMatrix(1, 2, "40000");
  f->cmdApply->click();
  // The cap at 32000 is written back into the grid cell as well as into the file.
  EXPECT_EQ(f->gridcategories->TextMatrix(1, 2), "32000");
}

TEST_F(FeedSetupApplyTest, OkClosesOnlyAfterAWrite) {
  frmWireFeedSetup* f = Open();
  // The QPointer becomes null once the dialog is destroyed, and that is what IsLoaded checks for.
  QPointer<frmWireFeedSetup> guard(f);
  // With a refused threshold, OK neither writes nor closes, and the edited text stays in the box.
  plat::SetText(f->txtAudioActivationThreshold, "101");
  f->cmdOK->click();
  QApplication::processEvents();
  EXPECT_TRUE(plat::IsLoaded(guard));
  EXPECT_EQ(plat::GetText(f->txtAudioActivationThreshold), "101") << "edits kept";
  plat::SetText(f->txtAudioActivationThreshold, "50");
  f->cmdOK->click();
  // After a valid value, OK writes and then closes; the close is polled for up to 5000 ms.
  EXPECT_TRUE(ts::WaitFor([&] { return !plat::IsLoaded(guard); }, 5000));
  EXPECT_EQ(IniKey("AudioCapture", "AudioActivationLevel"), "50");
}

TEST_F(FeedSetupApplyTest, CancelWritesNothing) {
  frmWireFeedSetup* f = Open();
  plat::SetText(f->txtWireName, "Not written");
  f->cmdCancel->click();
  QApplication::processEvents();
  // Cancel after an edit leaves the file byte for byte as the fixture wrote it.
  EXPECT_EQ(ts::ReadFile(ini), kFeedIni);
}

TEST_F(FeedSetupApplyTest, AFileThatCannotBeWrittenIsReportedAndOkKeepsTheDialog) {
  frmWireFeedSetup* f = Open();
  QPointer<frmWireFeedSetup> guard(f);
  // The INI's folder becomes a plain file: the new file cannot be made.
  std::string bad = dir / "gone/newsrig.ini";
  ts::WriteFile(dir / "gone", "not a folder");
  // The config path is pointed at a location inside that plain file, so Apply's write fails there.
  plat::SetText(f->txtFullNewsConfig, bad);
  f->cmdOK->click();
  QApplication::processEvents();
  ASSERT_EQ(ui.messages.size(), 1u);
  // The report must name the path that failed, and OK must leave the dialog loaded with Apply
  // marked as refused.
  EXPECT_NE(ui.messages[0].text.find(bad), std::string::npos) << ui.messages[0].text;
  EXPECT_TRUE(plat::IsLoaded(guard));
  EXPECT_TRUE(f->ApplyRefused());
}

TEST_F(FeedSetupApplyTest, AllKeysInTheirOrderOnAFreshFile) {
  frmWireFeedSetup* f = Open();
  // With the INI deleted, Apply creates a new file, so every key it writes appears in the order it
  // was written.
  std::filesystem::remove(ini);
  f->cmdApply->click();
  std::string text = ts::ReadFile(ini);
  // Sections in the order of their first key, keys in the order written.
  std::vector<std::string> lines;
  size_t pos = 0;
  // The file's lines end in CRLF, and the text is split at each one to get the lines.
  while (pos < text.size()) {
    size_t e = text.find("\r\n", pos);
    lines.push_back(text.substr(pos, e - pos));
    pos = e + 2;
  }
  std::vector<std::string> sections;
  int keys = 0;
  for (auto& l : lines) {
    // A line that starts with '[' is a section header, and any other line holding '=' counts as a
    // key.
    if (!l.empty() && l[0] == '[') sections.push_back(l);
    else if (l.find('=') != std::string::npos) ++keys;
  }
  EXPECT_EQ(keys, 257);
  EXPECT_EQ(sections, (std::vector<std::string>{"[General]", "[Categories]", "[Priorities]", "[Bulletin]",
                                                "[TextData]", "[StoryDelimiters]", "[AudioCapture]",
                                                "[RecordAudioFormat]"}));
  auto at = [&](const std::string& key) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(key + "=", 0) == 0) return static_cast<int>(i);
    return -1;
  };
  // Each category row is written as Name, Code and then Expiry, and UnknownCategory and
  // HighlightCategory come after all 26 rows.
  EXPECT_LT(at("Name1"), at("Code1"));
  EXPECT_LT(at("Code1"), at("Expiry1"));
  EXPECT_LT(at("Expiry26"), at("UnknownCategory"));
  EXPECT_LT(at("UnknownCategory"), at("HighlightCategory"));
  EXPECT_LT(at("Type Z"), at("FlashChannel1"));
  EXPECT_LT(at("Settings"), at("HandShaking"));
  EXPECT_LT(at("StoryLength"), at("DiscardFileSize"));
  EXPECT_LT(at("DiscardFileSize"), at("CutOverride"));
  // With no edits, the values come from the dialog as it was loaded, so they match the fixture's
  // priority colours and settings.
  EXPECT_EQ(lines[at("Colour1")], "Colour1=255");
  EXPECT_EQ(lines[at("Colour2")], "Colour2=32768");
  EXPECT_EQ(lines[at("HighlightCategory")], "HighlightCategory=3");
  EXPECT_EQ(lines[at("Format")], "Format=1");
}

}  // namespace
