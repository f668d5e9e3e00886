/*
 * Shows the shared input box, then runs events in a nested wait until the box closes, hides or is
 * taken over by a later request. Each request carries a number from BeginRequest, so
 * CancelInputBox or a newer request can end a waiting one, which then reads as cancelled.
 */
#include "modGoodInputBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "GeneralFunctions.h"
#include "forms.h"
#include "frmGoodInputBox.h"
#include "numtext.h"

bool GoodInputBox(const std::string& prompt, const std::string& title, const std::string& defaultText,
                  int32_t maxLength, std::string& result, plat::Form* callerForm) {
  frmGoodInputBox* box = GoodInputBoxWindow();
  box->SetCaption(TrimBlanks(title));
  plat::SetText(box->Label1, TrimBlanks(prompt));
  // The default text goes in whole, whatever the limit.
  box->SetMaxLength(static_cast<int32_t>(defaultText.size()));
  plat::SetText(box->Text1, defaultText);
  box->SetTLength(std::to_string(maxLength));

  uint64_t request = box->BeginRequest();
  QPointer<frmGoodInputBox> self(box);
  box->Show();
  box->activateWindow();
  // The QPointer is checked first, so a box destroyed during the wait ends it.
  plat::WaitWhile([&] {
    return self && self->IsLoaded() && self->Visible() && self->CurrentRequest() == request;
  });

  // Closed by its close box (a fresh box reads as cancelled) or taken over
  // by a later request: cancelled.
  bool cancelled = !self || !self->IsLoaded() || self->CurrentRequest() != request ||
                   plat::NumericValue(plat::GetText(self->CancelL)) > 0;
  // Confirmed text is read from the box's Tag.
  result = cancelled ? "" : self->Tag();
  if (callerForm && plat::IsLoaded(callerForm)) {
    callerForm->Show();
    callerForm->activateWindow();
  }
  return cancelled;
}

uint64_t NextInputBoxRequest() { return GoodInputBoxWindow()->CurrentRequest() + 1; }

void CancelInputBox(uint64_t request) {
  frmGoodInputBox* box = GoodInputBoxForm;
  // Only a still-visible box on that same request is clicked, so an ended or superseded request is
  // left alone.
  if (box && box->IsLoaded() && box->CurrentRequest() == request && box->Visible()) box->Command1->click();
}
