// The test program's one QApplication, made on first use.
#pragma once
#include <QApplication>

namespace ts {

inline QApplication& GuiApp() {
  static int argc = 1;
  static char name[] = "newsrig_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: it must outlive every widget and static of the test,
  // and Qt's own statics are gone by the time exit runs.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

}  // namespace ts
