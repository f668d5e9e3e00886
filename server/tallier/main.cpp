#include <QApplication>

#include "GeneralConstants.h"
#include "msgbox.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::SetAppTitle(kTallierTitle);
  return 0;
}
