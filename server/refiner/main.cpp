#include <QApplication>

#include "GeneralConstants.h"
#include "frmStoryProcessor.h"
#include "msgbox.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::SetAppTitle(kRefinerTitle);
  // The one argument is the whole text after the program's name.
  std::string argument;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument += ' ';
    argument += argv[i];
  }
  frmStoryProcessor frm;
  if (!frm.Load(argument)) return 0;
  return app.exec();
}
