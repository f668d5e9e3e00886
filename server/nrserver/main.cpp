#include <QApplication>
#include <QMainWindow>

#include "GeneralConstants.h"
#include "msgbox.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::SetAppTitle(kServerTitle);
  QMainWindow w;
  w.setObjectName("frmNewsrigServer");
  w.setWindowTitle("Newsrig Server");
  w.show();
  return app.exec();
}
