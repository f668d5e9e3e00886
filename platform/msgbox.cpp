/*
 * Routes message boxes and the folder, file, colour and font choosers through a replaceable
 * UiService. Ui() uses an installed service first, else an unattended one that takes scripted
 * answers from a file and logs each prompt, else real Qt dialogs. RecordingUi instead answers from
 * queues the caller fills and records what was asked. Style bits choose the buttons (low four
 * bits), the icon (mask 0x70) and the default button (bits 8-9), and the helpers here derive
 * answers from them. It also keeps the title MsgBox uses when given none, and the screen pointer
 * that drives the override cursor.
 */
#include "msgbox.h"

#include "process.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include "ansi.h"
#include "paths.h"
#include "testreport.h"

namespace plat {

namespace {

// A function-local static, so the title exists on first use whatever the static initialisation
// order.
std::string& TitleStore() {
  static std::string title;
  return title;
}

// Q and S convert between std::string and QString through FromAnsi and ToAnsi.
QString Q(const std::string& s) { return FromAnsi(s); }
std::string S(const QString& s) { return ToAnsi(s); }

// Answers of NEWSRIG_UNATTENDED_ANSWERS, read once, taken in order.
std::deque<std::string>& ScriptedAnswers() {
  // Built once, on first call. The file is read in binary mode and a trailing '\r' is stripped, so
  // CRLF files give clean lines. An unset or empty variable, or a file that cannot be read, gives
  // no answers.
  static std::deque<std::string> answers = [] {
    std::deque<std::string> a;
    if (const char* f = std::getenv("NEWSRIG_UNATTENDED_ANSWERS"); f && *f) {
      std::ifstream in(f, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        a.push_back(line);
      }
    }
    return a;
  }();
  return answers;
}

std::optional<std::string> NextScripted() {
  auto& a = ScriptedAnswers();
  // Each call consumes one line; once they run out, callers fall back to their defaults.
  if (a.empty()) return std::nullopt;
  std::string s = a.front();
  a.pop_front();
  return s;
}

int AnswerFromName(const std::string& n, int style) {
  // The name is matched against the style's buttons without regard to case: "yes" with vbYesNo
  // gives vbYes. A name that matches no button gives the default answer.
  for (int b : ButtonsOf(style))
    if (EqualsNoCase(AnswerName(b), n)) return b;
  return DefaultAnswer(style);
}

// Answers prompts without showing anything and appends the prompt and the answer chosen to the log
// file named at construction.
class UnattendedUi : public UiService {
 public:
  explicit UnattendedUi(std::string log) : log_(std::move(log)) {}

  int MessageBox(const std::string& text, int style, const std::string& title) override {
    int answer = DefaultAnswer(style);
    // A scripted line is consumed even when it names no button of this box.
    if (auto s = NextScripted()) answer = AnswerFromName(*s, style);
    Write(title, IconName(style), AnswerName(answer), text);
    return answer;
  }
  std::string ChooseFolder(const std::string& title, const std::string& initialDir) override {
    // A missing or empty line counts as Cancel and is returned as an empty path.
    std::string r = NextScripted().value_or("");
    Write(title, "folder chooser", r.empty() ? "Cancel" : r, initialDir);
    return r;
  }
  std::string ChooseOpenFile(const std::string& title, const std::string& filter,
                             const std::string& initialDir, int) override {
    std::string r = NextScripted().value_or("");
    Write(title, "file chooser", r.empty() ? "Cancel" : r, initialDir);
    return r;
  }
  std::optional<int32_t> ChooseColour(int32_t initial) override {
    auto s = NextScripted();
    Write("Colour", "colour chooser", s && !s->empty() ? *s : "Cancel", std::to_string(initial));
    if (!s || s->empty()) return std::nullopt;
    // The answer is read as a decimal number; text that is not a number gives 0.
    return static_cast<int32_t>(std::strtol(s->c_str(), nullptr, 10));
  }
  std::optional<FontChoice> ChooseFont(const FontChoice& initial) override {
    auto s = NextScripted();
    Write("Font", "font chooser", s && !s->empty() ? *s : "Cancel", initial.name);
    if (!s || s->empty()) return std::nullopt;
    return ParseFontAnswer(*s, initial);
  }

 private:
  void Write(const std::string& title, const std::string& kind, const std::string& answer,
             const std::string& text) {
    // The log is opened and closed for each entry in append mode, so entries accumulate in order
    // after any existing content.
    std::ofstream out(log_, std::ios::binary | std::ios::app);
    out << "=== " << title << " | " << kind << " | " << answer << "\n" << text << "\n";
  }
  std::string log_;
};

// The program's window on top: a modal one, else the active one, else the
// last shown window that stays on top; nullptr when none is shown.
QWidget* TopWindow() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  QWidget* top = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) top = w;
  return top;
}

// The answer of a box that ended without a choice (Esc, its close box, its
// owner gone): Cancel where there is one, else the default.
int UnansweredAnswer(int style) {
  // For example, vbYesNoCancel answers vbCancel, while vbYesNo, having no Cancel, answers its
  // default.
  for (int b : ButtonsOf(style))
    if (b == vbCancel) return b;
  return DefaultAnswer(style);
}

// Shows the box until it is answered; the answer.
int Run(QPointer<QMessageBox>& guard, const std::vector<std::pair<QPushButton*, int>>& buttons, int style) {
  // exec runs a nested event loop until the box closes.
  guard->exec();
  // Balances the arrow cursor pushed before exec, whether or not the box was answered.
  QApplication::restoreOverrideCursor();
  // Its owner may have gone while it was open, and the box with it.
  if (!guard) return UnansweredAnswer(style);
  // From here the box is owned locally, so it is deleted on every return path.
  std::unique_ptr<QMessageBox> done(guard.data());
  for (auto& [pb, b] : buttons)
    if (done->clickedButton() == pb) return b;
  return UnansweredAnswer(style);
}

class QtUi : public UiService {
 public:
  int MessageBox(const std::string& text, int style, const std::string& title) override {
    // Without a QApplication no widgets can be made, so the text goes to stderr and the default
    // answer is returned.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      std::cerr << title << ": " << text << std::endl;
      return DefaultAnswer(style);
    }
    // Above every window of the program, a splash that stays on top
    // included: owned by the window on top, and itself kept on top.
    QWidget* owner = TopWindow();
    // Held through a QPointer because the owner may delete the box during exec.
    QPointer<QMessageBox> guard = new QMessageBox(owner);
    QMessageBox& box = *guard;
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(Q(title));
    box.setText(Q(text));
    switch (style & 0x70) {
      case vbCritical: box.setIcon(QMessageBox::Critical); break;
      case vbQuestion: box.setIcon(QMessageBox::Question); break;
      case vbExclamation: box.setIcon(QMessageBox::Warning); break;
      case vbInformation: box.setIcon(QMessageBox::Information); break;
      default: box.setIcon(QMessageBox::NoIcon);
    }
    std::vector<std::pair<QPushButton*, int>> buttons;
    for (int b : ButtonsOf(style)) {
      // Cancel, No and Abort take the reject role; every other button accepts.
      QMessageBox::ButtonRole role = (b == vbCancel || b == vbNo || b == vbAbort)
                                         ? QMessageBox::RejectRole
                                         : QMessageBox::AcceptRole;
      QPushButton* pb = box.addButton(Q(AnswerName(b)), role);
      buttons.push_back({pb, b});
      if (b == DefaultAnswer(style)) box.setDefaultButton(pb);
    }
    // Esc and the close box: the one button, or Cancel.
    if (ButtonsOf(style).size() == 1) box.setEscapeButton(buttons[0].first);
    // This runs after the single-button case, so a Cancel button always ends up as the escape
    // button.
    for (auto& [pb, b] : buttons)
      if (b == vbCancel) box.setEscapeButton(pb);
    // An arrow cursor is pushed so the box stays usable under an hourglass override; Run pops it.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    // A zero-delay timer fires once exec's loop is running, so raise and activation act on the
    // shown box. The box is the timer's context, so the call is dropped if the box is deleted
    // first.
    QTimer::singleShot(0, &box, [&box, title, text, style] {
      box.raise();
      box.activateWindow();
      // The box's title, icon and text to the window report, once it is up.
      TestReport("message " + title + " | " + IconName(style) + " | " + text);
    });
    const int answer = Run(guard, buttons, style);
    TestReport("message-answer " + AnswerName(answer));
    return answer;
  }
  std::string ChooseFolder(const std::string& title, const std::string& initialDir) override {
    return S(QFileDialog::getExistingDirectory(nullptr, Q(title), Q(initialDir)));
  }
  std::string ChooseOpenFile(const std::string& title, const std::string& filter,
                             const std::string& initialDir, int filterIndex) override {
    // "Text|*.txt|All|*.*" becomes "Text (*.txt);;All (*.*)".
    QStringList parts = Q(filter).split('|');
    QStringList f;
    // Parts are taken in pairs, and an odd trailing part is ignored.
    for (int i = 0; i + 1 < parts.size(); i += 2) f << parts[i] + " (" + parts[i + 1] + ")";
    // filterIndex is 1-based; a value out of range preselects nothing.
    QString selected = filterIndex >= 1 && filterIndex <= f.size() ? f[filterIndex - 1] : QString();
    return S(QFileDialog::getOpenFileName(nullptr, Q(title), Q(initialDir), f.join(";;"),
                                          selected.isEmpty() ? nullptr : &selected));
  }
  std::optional<int32_t> ChooseColour(int32_t initial) override {
    // Colours are packed with red in the low byte: 0x0000FF is red and 0xFF0000 is blue.
    QColor c = QColorDialog::getColor(
        QColor(initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF));
    // The colour is invalid when the chooser is cancelled.
    if (!c.isValid()) return std::nullopt;
    return c.red() | (c.green() << 8) | (c.blue() << 16);
  }
  std::optional<FontChoice> ChooseFont(const FontChoice& initial) override {
    bool ok = false;
    QFont start(Q(initial.name), initial.size);
    start.setBold(initial.bold);
    start.setItalic(initial.italic);
    start.setUnderline(initial.underline);
    start.setStrikeOut(initial.strikeThru);
    QFont f = QFontDialog::getFont(&ok, start);
    if (!ok) return std::nullopt;
    FontChoice r;
    r.name = S(f.family());
    r.size = f.pointSize();
    r.bold = f.bold();
    r.italic = f.italic();
    r.underline = f.underline();
    r.strikeThru = f.strikeOut();
    // The text colour follows in its own chooser; cancelling it keeps it.
    r.colour = initial.colour;
    QColor c = QColorDialog::getColor(
        QColor(initial.colour & 0xFF, (initial.colour >> 8) & 0xFF, (initial.colour >> 16) & 0xFF));
    if (c.isValid()) r.colour = c.red() | (c.green() << 8) | (c.blue() << 16);
    return r;
  }
};

UiService* g_installed = nullptr;
int g_pointer = vbDefault;

}  // namespace

// Splits the answer on ';'. The first part is the font name; each later part is a style word,
// "colour=N", or a number for the size, and unknown parts are ignored. Fields not mentioned keep
// their initial values. For example, "Arial; 12; bold" gives Arial at 12 with bold as the only
// style.
FontChoice ParseFontAnswer(const std::string& answer, const FontChoice& initial) {
  FontChoice f = initial;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t semi = answer.find(';', start);
    parts.push_back(answer.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  auto trim = [](std::string t) {
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  // split always yields at least one part, even for an empty answer, so parts[0] exists.
  f.name = trim(parts[0]);
  bool styles = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string p = LowerCase(trim(parts[i]));
    if (p.empty()) continue;
    auto style = [&](bool& field) {
      // The first style word clears all four styles, so listed styles replace the initial ones
      // rather than adding to them.
      if (!styles) f.bold = f.italic = f.underline = f.strikeThru = false;
      styles = true;
      field = true;
    };
    if (p == "bold") style(f.bold);
    else if (p == "italic") style(f.italic);
    else if (p == "underline") style(f.underline);
    else if (p == "strikeout") style(f.strikeThru);
    else if (p == "regular") style(f.bold), f.bold = false;
    else if (p.rfind("colour=", 0) == 0) f.colour = static_cast<int32_t>(std::strtol(p.c_str() + 7, nullptr, 10));
    else if (p[0] >= '0' && p[0] <= '9') f.size = std::atoi(p.c_str());
  }
  return f;
}

void SetAppTitle(const std::string& title) { TitleStore() = title; }
const std::string& AppTitle() { return TitleStore(); }

std::vector<int> ButtonsOf(int style) {
  // Any value outside the listed combinations, vbOKOnly included, gives a lone OK.
  switch (style & 0x0F) {
    case vbOKCancel: return {vbOK, vbCancel};
    case vbAbortRetryIgnore: return {vbAbort, vbRetry, vbIgnore};
    case vbYesNoCancel: return {vbYes, vbNo, vbCancel};
    case vbYesNo: return {vbYes, vbNo};
    case vbRetryCancel: return {vbRetry, vbCancel};
    default: return {vbOK};
  }
}

int DefaultAnswer(int style) {
  std::vector<int> b = ButtonsOf(style);
  // Bits 8-9 pick the default by position. For example, 0x100 with vbYesNoCancel gives vbNo; a
  // position beyond the button count falls back to the first button.
  size_t index = (style & 0x300) >> 8;
  return index < b.size() ? b[index] : b[0];
}

std::string AnswerName(int answer) {
  switch (answer) {
    case vbOK: return "OK";
    case vbCancel: return "Cancel";
    case vbAbort: return "Abort";
    case vbRetry: return "Retry";
    case vbIgnore: return "Ignore";
    case vbYes: return "Yes";
    case vbNo: return "No";
  }
  return "?";
}

std::string IconName(int style) {
  switch (style & 0x70) {
    case vbCritical: return "critical";
    case vbQuestion: return "question";
    case vbExclamation: return "exclamation";
    case vbInformation: return "information";
  }
  return "none";
}

UiService& Ui() {
  // An installed service always wins. Otherwise, when Unattended() reports true, one unattended
  // service is created on first use with its log path from the environment and kept from then on.
  if (g_installed) return *g_installed;
  if (Unattended()) {
    static UnattendedUi unattended(std::getenv("NEWSRIG_UNATTENDED"));
    return unattended;
  }
  static QtUi qt;
  return qt;
}

UiService* SetUiService(UiService* service) {
  // Returns the previous service so a caller can restore it; passing nullptr goes back to the
  // built-in choice. The service is not owned.
  UiService* old = g_installed;
  g_installed = service;
  return old;
}

int MsgBox(const std::string& text, int style, const std::optional<std::string>& title) {
  // With no title given, the application title is used.
  return Ui().MessageBox(text, style, title ? *title : AppTitle());
}

int ScreenMousePointer() { return g_pointer; }

void SetScreenMousePointer(int pointer) {
  bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  // The override cursor is touched only when moving into or out of the hourglass, so repeated
  // hourglass calls push just one cursor. The value is still stored without a GUI.
  if (gui) {
    if (pointer == vbHourglass && g_pointer != vbHourglass)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (pointer != vbHourglass && g_pointer == vbHourglass)
      QApplication::restoreOverrideCursor();
  }
  g_pointer = pointer;
}

int RecordingUi::MessageBox(const std::string& text, int style, const std::string& title) {
  // Queued answers are used in order; when none are left the style's default is used. Every call
  // is recorded with the answer it got.
  int answer = DefaultAnswer(style);
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  messages.push_back({text, style, title, answer});
  return answer;
}

std::string RecordingUi::ChooseFolder(const std::string& title, const std::string&) {
  chooserTitles.push_back(title);
  // An empty queue answers as if cancelled, with an empty path.
  if (folders.empty()) return "";
  std::string r = folders.front();
  folders.pop_front();
  return r;
}

std::string RecordingUi::ChooseOpenFile(const std::string& title, const std::string& filter,
                                        const std::string&, int filterIndex) {
  chooserTitles.push_back(title);
  fileFilters.push_back(filter);
  fileFilterIndexes.push_back(filterIndex);
  if (files.empty()) return "";
  std::string r = files.front();
  files.pop_front();
  return r;
}

std::optional<int32_t> RecordingUi::ChooseColour(int32_t) {
  // With no queued colour the chooser counts as cancelled.
  if (colours.empty()) return std::nullopt;
  auto r = colours.front();
  colours.pop_front();
  return r;
}

std::optional<FontChoice> RecordingUi::ChooseFont(const FontChoice&) {
  // With no queued font the chooser counts as cancelled.
  if (fonts.empty()) return std::nullopt;
  auto r = fonts.front();
  fonts.pop_front();
  return r;
}

}  // namespace plat
