// The highlight settings dialog.
#include "frmHighlightSettings.h"

#include <QFont>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "FeedSettings.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "NumberText.h"
#include "ansi.h"
#include "colorref.h"
#include "fileio.h"
#include "errors.h"
#include "msgbox.h"
#include "paths.h"
#include "profile.h"

QPointer<frmHighlightSettings> HighlightSettingsForm;

namespace {

// The word list sits in the feed's NewsPath, joined with a backslash.
std::string WordListPath(const FeedSettings& r) { return r.NewsPath + "\\HiLight.wrd"; }

// The field shows line feeds where the file has CR LF.
QString ToField(const std::string& bytes) {
  // Each "\r\n" pair becomes "\n", and a lone '\r' is kept, so "a\r\nb" shows as "a\nb".
  std::string s;
  s.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    s += bytes[i];
  }
  return plat::FromAnsi(s);
}

std::string FromField(const QString& text) {
  std::string s = plat::ToAnsi(text), out;
  // Each "\n" turns back into "\r\n". The extra eighth is room for the added carriage returns.
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

}  // namespace

frmHighlightSettings::frmHighlightSettings() : plat::Form("frmHighlightSettings") {
  SetCaption("Highlight Formatting");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  QWidget* c = Client();
  txtHighlight = new QPlainTextEdit(c);
  txtHighlight->setObjectName("txtHighlight");
  txtHighlight->setLineWrapMode(QPlainTextEdit::NoWrap);
  txtHighlight->setTabChangesFocus(true);  // Tab moves on, as in the other fields
  plat::MoveTw(txtHighlight, 120, 120, 5415, 3615);
  auto button = [c](const char* name, const char* caption, int left) {
    auto* b = plat::MakeControl<QPushButton>(c, name, caption, left, 3870, 1215, 375);
    b->setAutoDefault(false);
    return b;
  };
  cmdFormat = button("cmdFormat", "Change Font", 120);
  Command1 = button("Command1", "OK", 2940);
  Command2 = button("Command2", "Cancel", 4320);
  connect(cmdFormat, &QPushButton::clicked, this, [this] { cmdFormat_Click(); });
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  setFixedSize(plat::TwipsToPixels(5655), plat::TwipsToPixels(4365));
}

int frmHighlightSettings::FeedNumber() const {
  // Tag holds the feed number as text. It is truncated, and anything outside 1 to 4 gives 0, so
  // "2.7" gives 2 and "5" gives 0.
  double v = std::trunc(TextValue(Tag()));
  return v >= 1 && v <= 4 ? static_cast<int>(v) : 0;
}

FeedSettings& frmHighlightSettings::Record() {
  // An override record comes first. Without one, the record is the entry of Feeds at FeedNumber.
  if (RecordOverride) return *RecordOverride;
  return Feeds[FeedNumber()];
}

void frmHighlightSettings::showEvent(QShowEvent* e) {
  plat::Form::showEvent(e);
  // Only a show started by code, not one by the window system, centres the dialog over its owner
  // and fills it.
  if (!e->spontaneous() && parentWidget()) plat::CentreOverOwner(this);
  if (!e->spontaneous() && IsLoaded()) Form_Activate();
}

void frmHighlightSettings::Form_Activate() {
  // Once per opening: returning from the font chooser keeps the edits.
  if (filled_) return;
  const int n = FeedNumber();
  if (n < 1) {
    // A bad feed number closes the dialog. The close is deferred so the form is not unloaded in
    // the middle of its own show handling.
    QTimer::singleShot(0, this, [self = QPointer<frmHighlightSettings>(this)] {
      if (self) self->Unload();
    });
    return;
  }
  filled_ = true;
  const FeedSettings& r = Record();
  const std::string path = WordListPath(r);
  // The whole list, however long. One that is there but cannot be read is
  // said so, and OK saves nothing over it.
  std::string words;
  words_.Clear();
  // The list is read only when NewsPath is not blank and the file has a length above zero.
  // Otherwise the field is left as it is.
  if (!TrimBlanks(r.NewsPath).empty() && SafeFileLen(path) > 0) {
    if (plat::ReadWholeFile(path, words)) {
      txtHighlight->setPlainText(ToField(words));
    } else {
      // The failure is recorded with errno, or EIO when errno is 0. The message waits until after
      // the show and is skipped if the dialog has gone or the failure was cleared.
      words_.Read(plat::ResolvePath(path), errno ? errno : EIO);
      QTimer::singleShot(0, this, [self = QPointer<frmHighlightSettings>(this)] {
        if (!plat::IsLoaded(self) || !self->words_.Unread()) return;
        plat::MsgBox(self->words_.UnreadText("The highlight words"), plat::vbCritical);
      });
    }
  }
  QFont f(plat::FromAnsi(r.HighLightFont));
  f.setBold(r.HighLightBold != 0);
  f.setItalic(r.HighLightItalic != 0);
  // The size is set only when it is positive. Otherwise the font keeps its default size.
  if (r.HighLightSize > 0) f.setPointSize(r.HighLightSize);
  f.setUnderline(r.HighLightUnderLine != 0);
  f.setStrikeOut(r.HighLightStrikeThru != 0);
  txtHighlight->setFont(f);
  SetTextColour(r.HighLightColor);
}

void frmHighlightSettings::SetTextColour(int32_t colour) {
  colour_ = colour;
  QPalette p = txtHighlight->palette();
  p.setColor(QPalette::Text, plat::ColourOf(colour));
  txtHighlight->setPalette(p);
}

void frmHighlightSettings::cmdFormat_Click() {
  const QFont f = txtHighlight->font();
  plat::FontChoice start;
  start.name = plat::ToAnsi(f.family());
  start.size = f.pointSize();
  start.bold = f.bold();
  start.italic = f.italic();
  start.underline = f.underline();
  start.strikeThru = f.strikeOut();
  start.colour = colour_;
  // The font chooser runs while events go on. The guard catches a dialog that was unloaded in the
  // meantime, and its result is then dropped.
  QPointer<frmHighlightSettings> self(this);
  std::optional<plat::FontChoice> chosen = plat::Ui().ChooseFont(start);
  if (!chosen || !plat::IsLoaded(self)) return;
  QFont g(plat::FromAnsi(chosen->name));
  g.setBold(chosen->bold);
  g.setItalic(chosen->italic);
  if (chosen->size > 0) g.setPointSize(chosen->size);
  g.setUnderline(chosen->underline);
  g.setStrikeOut(chosen->strikeThru);
  txtHighlight->setFont(g);
  SetTextColour(chosen->colour);
}

void frmHighlightSettings::Command1_Click() {
  const int n = FeedNumber();
  if (n < 1) {
    Unload();
    return;
  }
  // No folder, no files: nothing is written (not at the root).
  FeedSettings& r = Record();
  if (RefuseWithoutNewsFolder(r.IniPath)) return;
  // A list that could not be read blocks saving, so OK never writes over a file whose contents
  // were never shown.
  if (words_.Unread()) {
    plat::MsgBox(words_.RefusalText("The highlight words", "press Formatting again"), plat::vbExclamation);
    return;
  }
  // The list is saved lower-cased and trimmed, and the field is refilled so it shows exactly what
  // is written.
  std::string text = TrimBlanks(plat::LowerCase(FromField(txtHighlight->toPlainText())));
  txtHighlight->setPlainText(ToField(text));
  // Empty text writes no file, and any existing word list stays as it is.
  if (!text.empty()) {
    // A list read back already ends with its line break: saved unchanged,
    // the file stays the same.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
    const std::string path = WordListPath(r);
    // When the list cannot be written, no font key is saved and the dialog stays open.
    if (const int err = plat::ReplaceFile(path, text); err != 0) {
      plat::MsgBox(plat::NotWrittenText("The highlight words", plat::ResolvePath(path), err), plat::vbExclamation);
      return;
    }
  }
  const QFont f = txtHighlight->font();
  const bool bold = f.bold(), italic = f.italic(), underline = f.underline(), strike = f.strikeOut();
  // The point size is rounded to the nearest whole number from the fractional size.
  const int size = static_cast<int>(std::nearbyint(f.pointSizeF()));
  // The font keys go to the TextData section of the feed's INI, with true stored as "-1" and false
  // as "0".
  if (!plat::WritePrivateProfileStrings({{"TextData", "HighLightFont", plat::ToAnsi(f.family())},
                                         {"TextData", "HighLightSize", std::to_string(size)},
                                         {"TextData", "HighLightBold", bold ? "-1" : "0"},
                                         {"TextData", "HighLightItalic", italic ? "-1" : "0"},
                                         {"TextData", "HighLightUnderline", underline ? "-1" : "0"},
                                         {"TextData", "HighLightStrikeThru", strike ? "-1" : "0"},
                                         {"TextData", "HighLightColor", std::to_string(colour_)}},
                                        r.IniPath)) {
    // errno is taken before the message box runs, so the box's own calls cannot change it.
    const int err = errno;
    plat::MsgBox(plat::NotWrittenText("The highlight font", r.IniPath, err), plat::vbExclamation);
    return;
  }
  // What was saved is what the next opening shows.
  r.HighLightFont = plat::ToAnsi(f.family());
  r.HighLightSize = static_cast<int16_t>(size);
  r.HighLightBold = bold ? -1 : 0;
  r.HighLightItalic = italic ? -1 : 0;
  r.HighLightUnderLine = underline ? -1 : 0;
  r.HighLightStrikeThru = strike ? -1 : 0;
  r.HighLightColor = colour_;
  // The caller receives the record with its updated font fields.
  if (Saved) Saved(r);
  Unload();
}

void frmHighlightSettings::Command2_Click() { Unload(); }

void frmHighlightSettings::keyPressEvent(QKeyEvent* e) {
  // Escape with no modifier acts as Cancel.
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    e->accept();
    Command2->click();
    return;
  }
  plat::Form::keyPressEvent(e);
}

std::optional<FeedSettings> ShowHighlightSettings(const std::string& tag,
                                                  const std::optional<FeedSettings>& record, QWidget* owner) {
  if (!plat::IsLoaded(HighlightSettingsForm)) {
    HighlightSettingsForm = new frmHighlightSettings;
    HighlightSettingsForm->Load();
  }
  std::optional<FeedSettings> saved;
  HighlightSettingsForm->SetTag(tag);
  HighlightSettingsForm->RecordOverride = record;
  // The callback writes to the local result by reference. It is cleared below once the modal run
  // returns, so it never outlives that local.
  HighlightSettingsForm->Saved = [&saved](const FeedSettings& r) { saved = r; };
  HighlightSettingsForm->ShowModal(owner);
  // The form may have been deleted while modal, so the pointer is checked before the callback is
  // cleared.
  if (HighlightSettingsForm) HighlightSettingsForm->Saved = nullptr;
  return saved;
}
