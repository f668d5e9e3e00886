// nrServer: the capture server.
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "GeneralConstants.h"
#include "NewsrigServerAPI.h"
#include "frmNewsrigServer.h"
#include "msgbox.h"
#include "paths.h"
#include "process.h"
#include "testreport.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_signalPipe[1], &b, 1);
  errno = saved;
}

// A service stop, a reboot, Ctrl+C or a closed terminal (SIGTERM, SIGINT,
// SIGHUP) runs the shutdown of "E&xit" on the UI thread.
void CatchStopSignals(QObject* parent) {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    unsigned char b[16];
    while (::read(g_signalPipe[0], b, sizeof b) > 0) {
    }
    if (MainForm) MainForm->ShutdownBySignal();
  });
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// The command line takes "/P <server ini>" and nothing else that begins
// with "-" (Qt's own options are taken out before): a request for the usage
// or an option it does not know.
bool AsksForUsage(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (plat::AsksForUsage(word)) return true;
    const bool iniName = i > 1 && plat::UpperCase(argv[i - 1]).find("/P") != std::string::npos;
    if (word.size() > 1 && word[0] == '-' && !iniName) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::StartTestReport();
  plat::QuietPlatformNotices();
  if (AsksForUsage(argc, argv)) {
    plat::PrintUsage("nrServer [/P <server ini>]  (no argument: nrServer.INI in the INI folder)");
    return 2;
  }
  plat::SetAppTitle(kServerTitle);
  CommandText = plat::CommandLineText(argc, argv);
  CatchStopSignals(&app);
  // The main window does the whole start-up while it loads.
  auto* window = new frmNewsrigServer;
  window->Load();
  return app.exec();
}
