// Process-wide state of the server.
#include "NewsrigServerAPI.h"

#include <QLabel>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <set>

#include "GeneralFunctions.h"
#include "clock.h"
#include "errors.h"
#include "filenums.h"
#include "forms.h"
#include "frmHistory.h"
#include "msgbox.h"

std::string CommandText;
std::string CmdLine;
std::string ServerIni;
// QPointer entries become null on their own once a feed window is destroyed.
QPointer<frmWireFeed> FeedForms[5];
int16_t FeedCount = 0;
int32_t ActiveFeed = 0;
int32_t EditableFirstCart = 0;
int32_t EditableLastCart = 0;
QPointer<frmNewsrigServer> MainForm;
QPointer<frmHistory> HistoryForm;
QPointer<frmSplash> SplashForm;

namespace {

// History lines filled so far, 0 to 6.
int16_t g_historyLines = 0;

}  // namespace

// The history window is created and loaded on first use, and again after it has been destroyed, so
// AddHistoryLine always has a window to write into.
frmHistory* HistoryWindow() {
  if (!plat::IsLoaded(HistoryForm)) {
    HistoryForm = new frmHistory;
    HistoryForm->Load();
  }
  return HistoryForm;
}

// Each pass reads the INI again into a fresh snapshot. A failed read is reset, so a false return
// always leaves snapshot empty. Cancel is the default button, so pressing Enter ends the server.
bool HoldServerIni(std::optional<plat::ProfileSnapshot>& snapshot) {
  for (;;) {
    snapshot.emplace(ServerIni);
    const int err = snapshot->ReadError();
    if (err == 0) return true;
    snapshot.reset();
    const std::string path = plat::ProfileFilePath(ServerIni);
    if (plat::MsgBox("The server settings in " + path + " could not be read (" + std::strerror(err) +
                         "), so the server cannot start and nothing is saved over them.\n"
                         "Retry reads the file again; Cancel ends the server.",
                     plat::vbRetryCancel | plat::vbCritical | plat::vbDefaultButton2) != plat::vbRetry)
      return false;
  }
}

bool RefuseWithoutNewsFolder(const std::string& iniPath) {
  // Blanks are trimmed both from the INI path and from the folder part taken out of it.
  const std::string folder = TrimBlanks(GetPathFromFileName(TrimBlanks(iniPath)));
  if (folder.empty()) {
    plat::MsgBox("No news directory has been specified for this feed, so its settings cannot be saved.\n"
                 "Choose the feed's directory in the Settings dialog first.",
                 plat::vbExclamation);
    return true;
  }
  // A directory ending in a separator is one the Settings dialog calls
  // invalid; "/" and "\" themselves would put the files at the root.
  if (folder.back() == '\\' || folder.back() == '/') {
    plat::MsgBox("The news directory \"" + folder + "\" is not valid, so this feed's settings cannot be saved.\n"
                 "Choose the feed's directory in the Settings dialog first.",
                 plat::vbExclamation);
    return true;
  }
  return false;
}

void ReportMissingControl(const std::string& window, const std::string& error) {
  // The set lasts for the whole run and is keyed on the window alone, so later failures in that
  // window add no line, even with a different error.
  static std::set<std::string> said;
  if (!said.insert(window).second) return;
  AddHistoryLine(window + ": a control cannot be created (" + error + "); a plain frame stands in");
}

std::string StampText() {
  plat::LocalTime now = plat::Now();
  char time[16];
  // Fixed width "hh:mm:ss", 8 characters plus the terminator, fits the 16-byte buffer.
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  return plat::ShortDate(now.dateSerial) + " " + time + " ";
}

void AddHistoryLine(const std::string& text) {
  frmHistory* history = HistoryWindow();
  std::string line = StampText() + text;
  // The first six lines fill labels 0 to 5 in turn. After that each new line scrolls the list:
  // every label takes the next one's text, the oldest line is lost, and the new line goes into
  // label 5, while g_historyLines stays at 6.
  if (g_historyLines < 6) {
    plat::SetText(history->lblEventhist[g_historyLines], line);
    ++g_historyLines;
    return;
  }
  for (int i = 0; i < 5; ++i)
    plat::SetText(history->lblEventhist[i], plat::GetText(history->lblEventhist[i + 1]));
  plat::SetText(history->lblEventhist[5], line);
}
