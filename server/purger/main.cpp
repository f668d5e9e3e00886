#include <QApplication>

#include "frmStoryDelete.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return purger::RunProgram(argc, argv);
}
