// The history window: the six latest history lines.
#pragma once
#include "forms.h"

class QFrame;
class QLabel;

class frmHistory : public plat::Form {
 public:
  frmHistory();

  QFrame* Picture1;
  QLabel* lblEventhist[6];

 protected:
  void Form_QueryUnload(int& cancel, int unloadMode) override;
  void Form_Resize() override;
};
