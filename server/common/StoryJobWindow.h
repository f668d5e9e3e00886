// The window of the story jobs that run once over a feed's news folder
// (Tallier, Purger): the feed INI's name and two progress bars, the INI
// chosen from the command line or a file dialog, and the folder listing
// helpers both jobs use.
#pragma once
#include <QApplication>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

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

 private:
  bool closed_ = false;
};

namespace storyjob {

// The run of a story job program: its title set, then its window made and
// run on the command line's text, and events handled while the window
// stays shown.
template <class Window>
int RunProgram(const char* title, int argc, char** argv) {
  plat::SetAppTitle(title);
  Window window;
  if (window.Run(plat::CommandLineText(argc, argv)) && window.isVisible()) QApplication::exec();
  return 0;
}

bool EndsWithNoCase(std::string_view s, std::string_view tail);
// A regular file (or a link to one) of the folder open as `dirfd`.
bool IsPlainFile(int dirfd, const dirent* e);

}  // namespace storyjob
