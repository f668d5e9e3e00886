// nrServer: the capture server.
#include <QApplication>

#include "GeneralConstants.h"
#include "NewsrigServerAPI.h"
#include "frmNewsrigServer.h"
#include "msgbox.h"
#include "process.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::SetAppTitle(kServerTitle);
  CommandText = plat::CommandLineText(argc, argv);
  // The main window does the whole start-up while it loads.
  auto* window = new frmNewsrigServer;
  window->Load();
  return app.exec();
}
