// Message boxes, the standard choosers and the mouse pointer, as one service.
//
// With NEWSRIG_UNATTENDED set to a file path no box is shown: each message is
// appended to that file and answered with the box's default button; choosers
// answer as cancelled. NEWSRIG_UNATTENDED_ANSWERS may name a file of scripted
// answers, one per line, taken in order before falling back to the default
// (see README). Unit tests install a RecordingUi.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Button sets, icons and default buttons as the programs pass them.
enum MsgStyle : int {
  vbOKOnly = 0,
  vbOKCancel = 1,
  vbAbortRetryIgnore = 2,
  vbYesNoCancel = 3,
  vbYesNo = 4,
  vbRetryCancel = 5,
  vbCritical = 16,
  vbQuestion = 32,
  vbExclamation = 48,
  vbInformation = 64,
  vbDefaultButton1 = 0,
  vbDefaultButton2 = 256,
  vbDefaultButton3 = 512,
};

// Answers.
enum MsgResult : int { vbOK = 1, vbCancel = 2, vbAbort = 3, vbRetry = 4, vbIgnore = 5, vbYes = 6, vbNo = 7 };

// Mouse pointer values.
enum MousePointer : int { vbDefault = 0, vbHourglass = 11 };

// The program's title, carried by its message boxes.
void SetAppTitle(const std::string& title);
const std::string& AppTitle();

struct FontChoice {
  std::string name;
  int size = 10;
  bool bold = false, italic = false, underline = false, strikeThru = false;
  int32_t colour = 0;  // text colour, a stored colour number (255 red)
};

// An unattended answer to the font chooser: "name[;size][;bold][;italic]
// [;underline][;strikeout][;colour=N]". A name alone keeps the rest of
// `initial`; style words given set exactly those styles.
FontChoice ParseFontAnswer(const std::string& answer, const FontChoice& initial);

// The buttons of a style in order, and the answer its default button gives.
std::vector<int> ButtonsOf(int style);
int DefaultAnswer(int style);
std::string AnswerName(int answer);
std::string IconName(int style);

class UiService {
 public:
  virtual ~UiService() = default;
  virtual int MessageBox(const std::string& text, int style, const std::string& title) = 0;
  // "" when cancelled.
  virtual std::string ChooseFolder(const std::string& title, const std::string& initialDir) = 0;
  // "" when cancelled. `filter` is "Text|*.txt|All|*.*" style; `filterIndex`
  // (from 1) is the entry selected at first.
  virtual std::string ChooseOpenFile(const std::string& title, const std::string& filter,
                                     const std::string& initialDir, int filterIndex = 1) = 0;
  virtual std::optional<int32_t> ChooseColour(int32_t initial) = 0;
  virtual std::optional<FontChoice> ChooseFont(const FontChoice& initial) = 0;
};

// The service in use: an installed one, else unattended, else Qt dialogs.
UiService& Ui();
// Installs a service (nullptr goes back to the default); returns the old one.
UiService* SetUiService(UiService* service);

// The programs' message box: the answer (vbOK, vbYes, ...).
int MsgBox(const std::string& text, int style = vbOKOnly,
           const std::optional<std::string>& title = std::nullopt);

// Screen.MousePointer: vbHourglass shows the hourglass, vbDefault the normal pointer.
int ScreenMousePointer();
void SetScreenMousePointer(int pointer);
inline void ShowHourglass() { SetScreenMousePointer(vbHourglass); }
inline void ShowNormalPointer() { SetScreenMousePointer(vbDefault); }

// Test double: records every message and answers as scripted (else default).
class RecordingUi : public UiService {
 public:
  struct Message {
    std::string text;
    int style;
    std::string title;
    int answer;
  };
  std::vector<Message> messages;
  std::deque<int> answers;             // for message boxes
  std::deque<std::string> folders;     // for ChooseFolder ("" cancels)
  std::deque<std::string> files;       // for ChooseOpenFile
  std::deque<std::optional<int32_t>> colours;
  std::deque<std::optional<FontChoice>> fonts;
  std::vector<std::string> chooserTitles;
  std::vector<std::string> fileFilters;  // filter and first entry of each file chooser
  std::vector<int> fileFilterIndexes;

  int MessageBox(const std::string& text, int style, const std::string& title) override;
  std::string ChooseFolder(const std::string& title, const std::string& initialDir) override;
  std::string ChooseOpenFile(const std::string& title, const std::string& filter,
                             const std::string& initialDir, int filterIndex = 1) override;
  std::optional<int32_t> ChooseColour(int32_t initial) override;
  std::optional<FontChoice> ChooseFont(const FontChoice& initial) override;
};

// Installs a RecordingUi for the life of the object.
class ScopedRecordingUi : public RecordingUi {
 public:
  ScopedRecordingUi() : old_(SetUiService(this)) {}
  ~ScopedRecordingUi() override { SetUiService(old_); }

 private:
  UiService* old_;
};

}  // namespace plat
