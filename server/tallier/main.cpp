/*
 * Starts Qt and the test report, then runs the Tallier program.
 */
#include <QApplication>

#include "frmTallier.h"
#include "testreport.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::StartTestReport();
  return tallier::RunProgram(argc, argv);
}
