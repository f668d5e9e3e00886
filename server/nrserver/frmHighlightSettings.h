// The highlight settings of one feed: the word list "HiLight.wrd" that the
// story processor marks in its stories, edited in a field drawn in the
// highlight font and colour (the field is the preview), and that font.
#pragma once
#include <QPointer>

#include <cstdint>
#include <string>

#include "forms.h"

class QPlainTextEdit;
class QPushButton;

class frmHighlightSettings : public plat::Form {
 public:
  frmHighlightSettings();

  QPlainTextEdit* txtHighlight = nullptr;
  QPushButton* cmdFormat = nullptr;
  QPushButton* Command1 = nullptr;  // OK
  QPushButton* Command2 = nullptr;  // Cancel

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
  void SetTextColour(int32_t colour);

  bool filled_ = false;
  int32_t colour_ = 0;
};

// Shows the highlight settings modally, owned by `owner`; `tag` is the
// feed number as text.
void ShowHighlightSettings(const std::string& tag, QWidget* owner);
extern QPointer<frmHighlightSettings> HighlightSettingsForm;
