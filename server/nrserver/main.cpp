// nrServer: the capture server.
#include <QApplication>

#include "GeneralConstants.h"
#include "NewsrigServerAPI.h"
#include "frmNewsrigServer.h"
#include "msgbox.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::SetAppTitle(kServerTitle);
  for (int i = 1; i < argc; ++i) {
    if (i > 1) CommandText += ' ';
    CommandText += argv[i];
  }
  auto* main = new frmNewsrigServer;
  main->Load();
  return app.exec();
}
