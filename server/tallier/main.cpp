#include <QApplication>

#include "frmTallier.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return tallier::RunProgram(argc, argv);
}
