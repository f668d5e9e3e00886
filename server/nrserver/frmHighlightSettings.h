// The highlight settings of one feed: the word list "HiLight.wrd" that the
// story processor marks in its stories, edited in a field drawn in the
// highlight font and colour (the field is the preview), and that font.
#pragma once
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FeedSettings.h"
#include "forms.h"
#include "profile.h"

class QPlainTextEdit;
class QPushButton;

class frmHighlightSettings : public plat::Form {
 public:
  frmHighlightSettings();

  QPlainTextEdit* txtHighlight = nullptr;
  QPushButton* cmdFormat = nullptr;
  QPushButton* Command1 = nullptr;  // OK
  QPushButton* Command2 = nullptr;  // Cancel

  // The record the dialog works on instead of the feed's entry of Feeds
  // (the set-up dialog's own record of a feed whose INI does not exist
  // yet): the word list in its NewsPath, the font keys in its IniPath, the
  // font shown from its fields. OK updates its font fields and hands the
  // record to Saved.
  std::optional<FeedSettings> RecordOverride;
  std::function<void(const FeedSettings&)> Saved;

  // The field's text colour (a stored colour number).
  int32_t TextColour() const { return colour_; }

  void cmdFormat_Click();
  void Command1_Click();
  void Command2_Click();

 protected:
  void Form_Activate() override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int FeedNumber() const;
  FeedSettings& Record();
  void SetTextColour(int32_t colour);

  bool filled_ = false;
  int32_t colour_ = 0;
  // The word list as read at opening.
  plat::FileAtOpening words_;
};

// Shows the highlight settings modally, owned by `owner`; `tag` is the
// feed number as text, `record` the record to work on instead of the
// feed's entry of Feeds. The record as saved, or nothing when the dialog
// closed without saving.
std::optional<FeedSettings> ShowHighlightSettings(const std::string& tag,
                                                  const std::optional<FeedSettings>& record, QWidget* owner);
extern QPointer<frmHighlightSettings> HighlightSettingsForm;
