/*
 * Starts the Qt application and test reporting, then hands the command line to the purger.
 */
#include <QApplication>

#include "frmStoryDelete.h"
#include "testreport.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::StartTestReport();
  return purger::RunProgram(argc, argv);
}
