// The window of the story jobs that run once over a feed's news folder
// (Tallier, Purger): the feed INI's name and two progress bars, the INI
// chosen from the command line or a file dialog, and the folder listing
// helpers both jobs use.
#pragma once
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "GeneralFunctions.h"
#include "msgbox.h"
#include "process.h"

class QLabel;
class QProgressBar;
struct dirent;

class StoryJobWindow : public QWidget {
  Q_OBJECT
 public:
  QLabel* lblConfigFile;
  QProgressBar* progOverall;
  QProgressBar* ProgBasic;

 protected:
  StoryJobWindow(const char* objectName, const std::string& appTitle, const char* caption,
                 QWidget* parent);

  // The feed INI of the command-line argument (empty: the file dialog). The
  // label and `shown` hold the name in upper case (or as chosen); returns
  // the resolved path, "" when the dialog was cancelled or no such file is.
  std::string OpenFeedIni(const std::string& argument, std::string& shown);
  // Shows the window as the program was started; false once it was closed.
  bool ShowWindow();
  // Processes pending events; false once the window was closed.
  bool DoEvents();
  // Both bars full, and time for the window to show them.
  void Finish();

  // How a listing of the news folder ended.
  enum class Listing { Whole, Failed, Closed };
  // Lists the plain files of the folder `dir` whose names end in `ending`
  // without regard to case (every one when empty), handing each name to
  // `take`; events are processed whenever `take` returns true. Failed: the
  // folder could not be opened or read to its end, and `error` holds the
  // errno. Closed: the window was closed meanwhile.
  Listing ListNewsFolder(const std::string& dir, std::string_view ending,
                         const std::function<bool(std::string&&)>& take, int& error);

  void closeEvent(QCloseEvent* e) override;

 public:
  // True once the job stopped on an error it showed.
  bool Failed() const { return failed_; }

 protected:
  // The job stops on an error it showed: true (the window stays for the
  // operator to read) unless no one is there to read it.
  bool StopOnError();

 private:
  bool closed_ = false;
  bool failed_ = false;
};

namespace storyjob {

// The run of a story job program: its title set, then its window made and
// run on the command line's text, and events handled while the window
// stays shown. A start it cannot use (a request for its usage, a feed INI
// that is not there) is said on standard error and ends with status 2 or 1;
// a job that stopped on an error ends with 1 after its message (attended,
// once its window is closed).
template <class Window>
int RunProgram(const char* title, int argc, char** argv) {
  plat::QuietPlatformNotices();
  plat::SetAppTitle(title);
  const std::string argument = plat::CommandLineText(argc, argv);
  const char* name = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
  const std::string program = name ? name + 1 : argc > 0 ? argv[0] : "";
  if (plat::AsksForUsage(argument)) {
    plat::PrintUsage(program + " [<feed ini>]  (no argument: the feed INI is chosen in a file dialog)");
    return 2;
  }
  if (!argument.empty() && SafeFileLen(argument) < 0) {
    std::fprintf(stderr, "%s: no feed INI %s\n", program.c_str(), argument.c_str());
    return 1;
  }
  Window window;
  if (window.Run(argument) && window.isVisible()) QApplication::exec();
  return window.Failed() ? 1 : 0;
}

bool EndsWithNoCase(std::string_view s, std::string_view tail);
// A regular file (or a link to one) of the folder open as `dirfd`.
bool IsPlainFile(int dirfd, const dirent* e);

}  // namespace storyjob
