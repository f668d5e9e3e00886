// The server's main window as the area the feed windows of in-process tests
// live in: made and shown once per test program.
#pragma once
#include "forms.h"

inline plat::Form* MainArea() {
  static plat::Form* main = [] {
    auto* f = new plat::Form("frmNewsrigServer", plat::Form::MdiParent);
    f->Move(0, 0, 15000, 11000);
    f->Show();
    return f;
  }();
  return main;
}
