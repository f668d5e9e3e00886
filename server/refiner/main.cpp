#include <QApplication>

#include "GeneralConstants.h"
#include "frmStoryProcessor.h"
#include "msgbox.h"
#include "process.h"
#include "testreport.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::StartTestReport();
  plat::SetAppTitle(kRefinerTitle);
  // The one argument is the whole text after the program's name.
  frmStoryProcessor frm;
  if (!frm.Load(plat::CommandLineText(argc, argv))) return 0;
  return app.exec();
}
