/*
 * Shows a small progress window for a story batch job, with the configuration file name and two
 * progress bars, and opens the feed configuration named on the command line or picked by the user.
 * Long loops call DoEvents to keep the window responsive. It returns false once the user has
 * closed the window (closeEvent sets the flag), so the loop can stop. ListNewsFolder walks a
 * folder's plain files with a given ending and checks for a close after each file it hands over.
 */
#include "StoryJobWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "ansi.h"
#include "msgbox.h"
#include "paths.h"
#include "process.h"

StoryJobWindow::StoryJobWindow(const char* objectName, const std::string& appTitle,
                               const char* caption, QWidget* parent)
    : QWidget(parent) {
  setObjectName(objectName);
  plat::SetAppTitle(appTitle);
  setWindowTitle(caption);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Config File:", this), 0, 0);
  lblConfigFile = new QLabel(this);
  lblConfigFile->setObjectName("lblConfigFile");
  lblConfigFile->setMinimumWidth(320);
  grid->addWidget(lblConfigFile, 0, 1);
  grid->addWidget(new QLabel("Overall Progress:", this), 1, 0);
  progOverall = new QProgressBar(this);
  progOverall->setObjectName("progOverall");
  progOverall->setTextVisible(false);
  grid->addWidget(progOverall, 1, 1);
  grid->addWidget(new QLabel("Progress:", this), 2, 0);
  ProgBasic = new QProgressBar(this);
  ProgBasic->setObjectName("ProgBasic");
  ProgBasic->setTextVisible(false);
  grid->addWidget(ProgBasic, 2, 1);
}

// The label shows `shown` even when the file then turns out to be missing. A cancelled chooser
// returns "" before anything is resolved.
std::string StoryJobWindow::OpenFeedIni(const std::string& argument, std::string& shown) {
  // The argument is taken in upper case; as names match without regard to
  // case, the file is looked up by the argument as given, which finds the
  // very file meant when names differ only in case.
  std::string lookup = argument;
  if (!argument.empty()) {
    shown = plat::UpperCase(argument);
  } else {
    shown = plat::Ui().ChooseOpenFile(
        "Open", "Newsrig Configuration files (*.INI)|*.INI|All Files (*.*)|*.*", "");
    if (shown.empty()) return "";
    lookup = shown;
  }
  const std::string resolved = plat::ResolvePath(lookup);
  lblConfigFile->setText(plat::FromAnsi(shown));

  // No such file: the program ends.
  struct stat st;
  // A folder of that name also yields "".
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return resolved;
}

// Sets the failure flag and returns true except when running unattended.
bool StoryJobWindow::StopOnError() {
  failed_ = true;
  return !plat::Unattended();
}

bool StoryJobWindow::ShowWindow() {
  plat::ApplyStartupShowState(this);
  repaint();
  // False when the window was already closed by then.
  return DoEvents();
}

bool StoryJobWindow::DoEvents() {
  QCoreApplication::processEvents();
  return !closed_;
}

void StoryJobWindow::Finish() {
  progOverall->setValue(progOverall->maximum());
  ProgBasic->setValue(ProgBasic->maximum());
  // Several rounds of event processing, so that the filled bars have a chance to be painted before
  // the caller goes on.
  for (int k = 0; k < 100; ++k) QCoreApplication::processEvents();
}

StoryJobWindow::Listing StoryJobWindow::ListNewsFolder(const std::string& dir, std::string_view ending,
                                                       const std::function<bool(std::string&&)>& take,
                                                       int& error) {
  error = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    error = errno;
    return Listing::Failed;
  }
  const int fd = ::dirfd(d);
  Listing result = Listing::Whole;
  for (;;) {
    // readdir returns null both at the end and on an error, so only a reset errno tells the two
    // apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      error = errno;
      if (error) result = Listing::Failed;
      break;
    }
    std::string name = e->d_name;
    if (!storyjob::EndsWithNoCase(name, ending) || !storyjob::IsPlainFile(fd, e)) continue;
    // Events are pumped only after a name the callback accepted. Skipped names never stop the
    // listing.
    if (take(std::move(name)) && !DoEvents()) {
      result = Listing::Closed;
      break;
    }
  }
  ::closedir(d);
  return result;
}

void StoryJobWindow::closeEvent(QCloseEvent* e) {
  closed_ = true;
  e->accept();
}

namespace storyjob {

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  // For example, "a.str" ends with ".STR", while ".STR" alone would also match a name of exactly
  // four characters.
  return s.size() >= tail.size() && plat::EqualsNoCase(s.substr(s.size() - tail.size()), tail);
}

bool IsPlainFile(int dirfd, const dirent* e) {
  if (e->d_type == DT_REG) return true;
  // Unknown types and links are checked with fstatat, which follows links, so a link to a regular
  // file counts as plain.
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  struct stat st;
  return ::fstatat(dirfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace storyjob
