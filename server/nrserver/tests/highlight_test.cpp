// The highlight settings dialog: the word list and the highlight font it
// saves, what it keeps, and a story processor marking the saved words.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "FeedSettings.h"
#include "ansi.h"
#include "forms.h"
#include "frmHighlightSettings.h"
#include "guiapp.h"
#include "msgbox.h"
#include "profile.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a scratch feed folder, news1, with an INI holding the highlight keys and a
// two-entry word list, loaded as feed 1. The recording UI captures message boxes and hands out
// queued font-chooser answers.
class HighlightTest : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"highlight"};
  plat::ScopedRecordingUi ui;
  std::string news, ini, words;

  void SetUp() override {
    ts::GuiApp();
    news = dir / "news1";
    ini = news + "/newsrig.ini";
    words = news + "/HiLight.wrd";
    // The file uses CRLF line ends. TitleLineNumber is a key the dialog never writes, and a later
    // test checks that it survives a save.
    ts::WriteFile(ini,
                  "[General]\r\nName=Metro\r\n[TextData]\r\nHighLightFont=Serif\r\nHighLightSize=10\r\n"
                  "HighLightBold=0\r\nHighLightColor=32768\r\nTitleLineNumber=2\r\n");
    ts::WriteFile(words, "fire\r\nflood warning\r\n");
    LoadFeedSettings(1, ini, false);
  }
  void TearDown() override {
    if (HighlightSettingsForm) {
      HighlightSettingsForm->Unload();
      delete HighlightSettingsForm.data();
    }
    // Resets feed 1 so settings loaded or saved in one test do not reach the next.
    Feeds[1] = FeedSettings{};
  }
  // The tag is the feed number as text. The pointer is stored globally before Show, and pending
  // events are processed so the dialog has set itself up before the test reads it.
  frmHighlightSettings* Open(const std::string& tag = "1") {
    auto* f = new frmHighlightSettings;
    HighlightSettingsForm = f;
    f->SetTag(tag);
    f->Show();
    QApplication::processEvents();
    return f;
  }
  // The field shows the list with "\n" line breaks and a trailing break, while the file uses CRLF.
  static std::string Field(frmHighlightSettings* f) { return plat::ToAnsi(f->txtHighlight->toPlainText()); }
  // "<missing>" tells a missing key apart from an empty one.
  std::string Key(const std::string& key) { return plat::GetPrivateProfileString("TextData", key, "<missing>", ini); }
  bool Closed() { return !plat::IsLoaded(HighlightSettingsForm); }
  // The next font chooser answers Monospace 12, bold, underlined, red.
  void AnswerFontChooserMonospaceBoldRed() {
    plat::FontChoice chosen;
    chosen.name = "Monospace";
    chosen.size = 12;
    chosen.bold = true;
    chosen.underline = true;
    chosen.colour = 255;
    ui.fonts.push_back(chosen);
  }
};

TEST_F(HighlightTest, OpensWithTheListInTheFeedsHighlightFont) {
  frmHighlightSettings* f = Open();
  EXPECT_EQ(f->Caption(), "Highlight Formatting");
  EXPECT_EQ(Field(f), "fire\nflood warning\n");
  EXPECT_EQ(f->txtHighlight->font().family().toStdString(), "Serif");
  EXPECT_EQ(f->txtHighlight->font().pointSize(), 10);
  EXPECT_FALSE(f->txtHighlight->font().bold());
  EXPECT_EQ(f->TextColour(), 32768);
  EXPECT_EQ(plat::GetText(f->cmdFormat), "Change Font");
  EXPECT_EQ(plat::GetText(f->Command1), "OK");
  EXPECT_EQ(plat::GetText(f->Command2), "Cancel");
}

TEST_F(HighlightTest, WhatOkSaves) {
  struct Case {
    const char* name;
    std::string before;  // file before ("" none)
    std::string typed;   // field text ("\n" line breaks)
    std::string after;   // file after
  };
  // Builds numbered entries until the text reaches 40000 characters, to show that OK writes a long
  // list back without cutting it.
  const std::string longList = [] {
    std::string s;
    for (int i = 0; s.size() < 40000; ++i) s += "word" + std::to_string(i) + "\r\n";
    return s;
  }();
  // OK lower-cases each entry, trims only the blanks at the ends of each line, and writes CRLF
  // lines with a final break. A field of blanks only leaves the file as it was.
  const std::vector<Case> cases = {
      {"capitals in lower case", "x\r\n", "FIRE\nFlood Warning", "fire\r\nflood warning\r\n"},
      {"inner blanks kept, outer removed", "x\r\n", "  big  fire \nstorm  ", "big  fire \r\nstorm\r\n"},
      {"unchanged list unchanged", "fire\r\nflood warning\r\n", "", "fire\r\nflood warning\r\n"},
      {"empty field keeps the file", "fire\r\n", "\x01", "fire\r\n"},
      {"whole long list kept", longList, "", longList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ts::WriteFile(words, c.before);
    frmHighlightSettings* f = Open();
    // "\x01" marks the case whose field is filled with blanks. An empty typed string means the
    // field is left as loaded.
    if (c.typed == "\x01") f->txtHighlight->setPlainText("   ");
    else if (!c.typed.empty()) f->txtHighlight->setPlainText(plat::FromAnsi(c.typed));
    f->Command1->click();
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ts::ReadFile(words), c.after);
    EXPECT_EQ(Key("HighLightFont"), "Serif") << "the font keys are written every time";
    // Runs events queued by the close before the next iteration opens a new dialog.
    QApplication::processEvents();
  }
}

TEST_F(HighlightTest, BoldTwelvePointRedAndReopeningShowsWhatWasSaved) {
  frmHighlightSettings* f = Open();
  // The chooser's answer is applied to the field at once, bold and colour included, before OK.
  AnswerFontChooserMonospaceBoldRed();
  f->cmdFormat->click();
  EXPECT_TRUE(f->txtHighlight->font().bold());
  EXPECT_EQ(f->TextColour(), 255);
  f->txtHighlight->setPlainText("Storm");
  f->Command1->click();
  ASSERT_TRUE(Closed());
  struct Want { const char* key; const char* value; };
  // True flags are saved as -1 and false as 0. The italic and strikethrough keys get written even
  // though the chooser never mentioned them.
  for (Want w : std::vector<Want>{{"HighLightFont", "Monospace"}, {"HighLightSize", "12"},
                                  {"HighLightBold", "-1"}, {"HighLightItalic", "0"},
                                  {"HighLightUnderline", "-1"}, {"HighLightStrikeThru", "0"},
                                  {"HighLightColor", "255"}})
    EXPECT_EQ(Key(w.key), w.value) << w.key;
  // In the order they are written, after the keys already there.
  const std::string text = ts::ReadFile(ini);
  // Accepts either spelling of the underline key's name, as long as it comes after the italic key.
  EXPECT_LT(text.find("HighLightItalic="), text.find("HighLightUnderLine=") == std::string::npos
                                                ? text.find("HighLightUnderline=")
                                                : text.find("HighLightUnderLine="));
  EXPECT_NE(text.find("TitleLineNumber=2\r\n"), std::string::npos);

  QApplication::processEvents();
  frmHighlightSettings* again = Open();
  EXPECT_EQ(Field(again), "storm\n");
  EXPECT_EQ(again->txtHighlight->font().family().toStdString(), "Monospace");
  EXPECT_TRUE(again->txtHighlight->font().bold());
  EXPECT_EQ(again->TextColour(), 255);
  again->Command1->click();
  // A second OK with no new font choice writes back the font saved the first time, not the one the
  // feed started with.
  EXPECT_EQ(Key("HighLightFont"), "Monospace") << "a second OK keeps the saved font";
  EXPECT_EQ(Key("HighLightBold"), "-1");
}

// Runs the Refiner program on a story file after the save. The argument joins the story path and
// the INI path with "|", and the unattended variable names a log that is printed if no output
// appears. The RTF produced must list the new font and the colour, and put colour, bold,
// underline, font and 24 half-points (12 points) before "storm".
TEST_F(HighlightTest, AStoryFiledAfterTheSaveMarksTheNewWordsInTheNewFont) {
  frmHighlightSettings* f = Open();
  AnswerFontChooserMonospaceBoldRed();
  f->cmdFormat->click();
  f->txtHighlight->setPlainText("STORM\nfire");
  f->Command1->click();
  ASSERT_TRUE(Closed());

  ts::WriteFile(news + "/S1.RA1",
                "A storm is coming to the coast tonight, the weather service said in its latest "
                "bulletin.\r\n");
  ts::Child refiner(ts::BinDir() + "/Refiner", {news + "/S1.RA1|" + ini},
                    {{"NEWSRIG_UNATTENDED", dir / "refiner.log"}});
  ASSERT_TRUE(refiner.Wait(60000));
  std::string rtf;
  // Takes whichever .ORG file the run left in the feed folder.
  for (auto& e : fs::directory_iterator(news))
    if (e.path().extension() == ".ORG") rtf = ts::ReadFile(e.path().string());
  ASSERT_FALSE(rtf.empty()) << ts::ReadFile(dir / "refiner.log");
  EXPECT_NE(rtf.find("Monospace;"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\red255\\green0\\blue0;"), std::string::npos) << rtf;
  EXPECT_TRUE(std::regex_search(rtf, std::regex(R"(\\cf\d+\\b\\ul\\f\d+\\fs24 ?storm)"))) << rtf;
}

TEST_F(HighlightTest, CancelEscapeAndCloseBoxSaveNothing) {
  const std::string iniBefore = ts::ReadFile(ini), wordsBefore = ts::ReadFile(words);
  struct Case { const char* how; std::function<void(frmHighlightSettings*)> close; };
  const std::vector<Case> cases = {
      {"cancel", [](auto f) { f->Command2->click(); }},
      {"escape",
       [](auto f) {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(f->txtHighlight, &esc);
       }},
      {"close box", [](auto f) { f->close(); }},
  };
  // Each way of closing follows both an edited list and a chosen font, yet leaves the INI, the
  // word list and the loaded feed settings untouched.
  for (const auto& c : cases) {
    frmHighlightSettings* f = Open();
    f->txtHighlight->setPlainText("changed");
    // Queued so the chooser opened by the click below answers with this font, making an unsaved
    // font change part of what a close discards.
    ui.fonts.push_back(plat::FontChoice{"Monospace", 20});
    f->cmdFormat->click();
    c.close(f);
    EXPECT_TRUE(ts::WaitFor([&] { return Closed(); }, 3000)) << c.how;
    EXPECT_EQ(ts::ReadFile(ini), iniBefore) << c.how;
    EXPECT_EQ(ts::ReadFile(words), wordsBefore) << c.how;
  }
  EXPECT_EQ(Feeds[1].HighLightFont, "Serif");
}

TEST_F(HighlightTest, CancelledFontChooserKeepsTheFont) {
  frmHighlightSettings* f = Open();
  // An empty answer means the chooser was cancelled. Neither the field's font nor its colour
  // changes.
  ui.fonts.push_back(std::nullopt);
  f->cmdFormat->click();
  EXPECT_EQ(f->txtHighlight->font().family().toStdString(), "Serif");
  EXPECT_EQ(f->TextColour(), 32768);
}

// A folder with the list's name stops the list from being written. The failure brings one message
// naming the file and leaves the dialog open with its text. The INI stays untouched, so the font
// keys are not written after the list fails.
TEST_F(HighlightTest, AWordListThatCannotBeWrittenIsReportedAndNothingElseWritten) {
  // The list cannot be replaced: its name is taken by a folder.
  fs::remove(words);
  fs::create_directories(words + "/blocker");
  const std::string iniBefore = ts::ReadFile(ini);
  frmHighlightSettings* f = Open();
  f->txtHighlight->setPlainText("storm");
  f->Command1->click();
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("HiLight.wrd"), std::string::npos) << ui.messages[0].text;
  EXPECT_FALSE(Closed());
  EXPECT_EQ(ts::ReadFile(ini), iniBefore);
  EXPECT_EQ(Field(f), "storm");
}

TEST_F(HighlightTest, AListThatIsALinkIsWrittenThroughKeepingModeAndOwner) {
  const std::string shared = dir / "shared/HiLight.wrd";
  ts::WriteFile(shared, "fire\r\n");
  // The target is given its own mode. When running as root it also gets a distinct owner and
  // group, because only root can change those.
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(shared.c_str(), 4321, 5432), 0);
  }
  fs::remove(words);
  fs::create_symlink("../shared/HiLight.wrd", words);
  frmHighlightSettings* f = Open();
  EXPECT_EQ(Field(f), "fire\n");
  f->txtHighlight->setPlainText("Storm\nFlood");
  f->Command1->click();
  ASSERT_TRUE(Closed());
  EXPECT_EQ(ts::ReadFile(shared), "storm\r\nflood\r\n");
  EXPECT_TRUE(fs::is_symlink(words));
  struct stat st;
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 5432u);
  }
  // Nothing is left beside either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shared"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(news), fs::directory_iterator()), 2);
}

// Given a record, the dialog reads and writes the list and INI of that record's folder, not the
// loaded feed's. The new folder has no list, so the field opens empty. OK returns the updated
// record, and Cancel returns nothing.
TEST_F(HighlightTest, AGivenRecordIsWhatTheDialogShowsAndWrites) {
  // The set-up dialog's own record of a folder without a feed INI.
  const std::string other = dir / "news9";
  std::filesystem::create_directories(other);
  FeedSettings record = Feeds[1];
  record.NewsPath = other;
  record.IniPath = other + "\\newsrig.ini";
  record.HighLightFont = "Monospace";
  const std::string iniBefore = ts::ReadFile(ini), wordsBefore = ts::ReadFile(words);
  std::string shown;
  // A zero-delay timer runs once ShowHighlightSettings is waiting on the dialog, which by then
  // exists.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(HighlightSettingsForm);
    shown = Field(HighlightSettingsForm);
    HighlightSettingsForm->txtHighlight->setPlainText("Quake");
    HighlightSettingsForm->Command1->click();
  });
  std::optional<FeedSettings> saved = ShowHighlightSettings("1", record, nullptr);
  EXPECT_EQ(shown, "");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->NewsPath, other);
  EXPECT_EQ(saved->HighLightFont, "Monospace");
  EXPECT_EQ(ts::ReadFile(other + "/HiLight.wrd"), "quake\r\n");
  EXPECT_EQ(plat::GetPrivateProfileString("TextData", "HighLightFont", "", other + "/newsrig.ini"), "Monospace");
  // The feed's own record and files are left alone.
  EXPECT_EQ(ts::ReadFile(ini), iniBefore);
  EXPECT_EQ(ts::ReadFile(words), wordsBefore);
  EXPECT_EQ(Feeds[1].HighLightFont, "Serif");
  // Cancel hands nothing back.
  QTimer::singleShot(0, [] { HighlightSettingsForm->Command2->click(); });
  EXPECT_FALSE(ShowHighlightSettings("1", record, nullptr));
}

TEST_F(HighlightTest, TagWithoutAFeedCloses) {
  // "0", an empty tag and "x" name no feed, and the dialog closes itself on each of them.
  for (const char* tag : {"0", "", "x"}) {
    Open(tag);
    EXPECT_TRUE(ts::WaitFor([&] { return Closed(); }, 3000)) << tag;
  }
}

TEST(FontAnswer, UnattendedAnswersToTheFontChooser) {
  // In the order of the checks below: name Serif, size 10, not bold, italic, no underline, no
  // strikethrough, colour 32768.
  plat::FontChoice start{"Serif", 10, false, true, false, false, 32768};
  struct Case {
    std::string answer;
    plat::FontChoice want;
  };
  // Fields are separated by ";" and trimmed. The first field is the name, a number sets the size,
  // and colour=N sets the colour. A name alone keeps every starting style, italic included. Any
  // style word clears the styles it does not list, so "bold" drops italic, and "regular" clears
  // them all.
  const std::vector<Case> cases = {
      {"Arial", {"Arial", 10, false, true, false, false, 32768}},
      {"Courier New;12;bold;colour=255", {"Courier New", 12, true, false, false, false, 255}},
      {" Times ; 9 ; underline ; strikeout", {"Times", 9, false, false, true, true, 32768}},
      {"Sans;regular", {"Sans", 10, false, false, false, false, 32768}},
  };
  for (const auto& c : cases) {
    plat::FontChoice got = plat::ParseFontAnswer(c.answer, start);
    EXPECT_EQ(got.name, c.want.name) << c.answer;
    EXPECT_EQ(got.size, c.want.size) << c.answer;
    EXPECT_EQ(got.bold, c.want.bold) << c.answer;
    EXPECT_EQ(got.italic, c.want.italic) << c.answer;
    EXPECT_EQ(got.underline, c.want.underline) << c.answer;
    EXPECT_EQ(got.strikeThru, c.want.strikeThru) << c.answer;
    EXPECT_EQ(got.colour, c.want.colour) << c.answer;
  }
}

}  // namespace
