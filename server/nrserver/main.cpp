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
  // The main window does the whole start-up while it loads.
  auto* window = new frmNewsrigServer;
  window->Load();
  return app.exec();
}
