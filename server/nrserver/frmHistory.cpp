/*
 * Builds the history MDI child: a boxed frame holding six label rows placed 240 twips apart.
 * Closing from its control menu is refused, and each resize stretches the frame and its rows to
 * the client width unless the main window is minimized.
 */
#include "frmHistory.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>

frmHistory::frmHistory() : plat::Form("frmHistory", MdiChild) {
  SetCaption("History:");
  SetIcon(QIcon(":/windows/HistoryWindow.png"));
  Picture1 = new QFrame(Client());
  Picture1->setObjectName("Picture1");
  Picture1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  plat::MoveTw(Picture1, 60, 60, 6000, 1560);
  for (int i = 0; i < 6; ++i) {
    lblEventhist[i] = new QLabel(Picture1);
    lblEventhist[i]->setObjectName(QString::fromStdString(plat::ArrayName("lblEventhist", i)));
    plat::MoveTw(lblEventhist[i], 60, 45 + 240 * i, 5880, 225);
  }
  Move(30, 0, 6000, 2160);
}

void frmHistory::Form_QueryUnload(int& cancel, int unloadMode) {
  // Only the main window closes it.
  if (unloadMode == plat::vbFormControlMenu) cancel = 1;
}

void frmHistory::Form_Resize() {
  const plat::Form* main = plat::MdiParentForm();
  if (main && main->Minimized()) return;
  // The frame keeps equal margins on both sides, equal to its left offset, and each label does the
  // same inside the frame.
  plat::SetWidth(Picture1, ScaleWidth() - 2 * plat::GetLeft(Picture1));
  for (QLabel* label : lblEventhist)
    plat::SetWidth(label, plat::GetScaleWidth(Picture1) - 2 * plat::GetLeft(label));
}
