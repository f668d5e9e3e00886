// Process-wide state of the server.
#include "NewsrigServerAPI.h"

#include <QLabel>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <set>

#include "FeedSettings.h"
#include "GeneralFunctions.h"
#include "clock.h"
#include "errors.h"
#include "filenums.h"
#include "forms.h"
#include "frmHistory.h"
#include "frmWireFeed.h"
#include "msgbox.h"
#include "profile.h"

std::string CommandText;
std::string CmdLine;
std::string ServerIni;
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

// Server INI numbers are 16-bit; larger values are held at the limits.
int16_t ReadInt16(const std::string& section, const std::string& key) {
  int32_t v = plat::GetPrivateProfileInt(section, key, 0, ServerIni);
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

frmWireFeed* FeedForm(int n) {
  if (!ValidFeed(n)) return nullptr;
  if (!plat::IsLoaded(FeedForms[n])) {
    FeedForms[n] = new frmWireFeed;
    FeedForms[n]->Load();
  }
  return FeedForms[n];
}

frmHistory* HistoryWindow() {
  if (!plat::IsLoaded(HistoryForm)) {
    HistoryForm = new frmHistory;
    HistoryForm->Load();
  }
  return HistoryForm;
}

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

int32_t StartWireFeeds() {
  FeedCount = 0;
  for (int n = 1; n <= 4; ++n) {
    FeedSettings& feed = Feeds[n];
    std::string section = "WireFeed" + std::to_string(n);
    // The section's keys from one whole reading of the file, before any wait.
    int16_t soundCard = 0, capturePort = 0, bouncePort = 0, noIndexProcessing = 0;
    {
      std::optional<plat::ProfileSnapshot> ini;
      if (!HoldServerIni(ini)) return -1;
      feed.NewsPath = plat::GetPrivateProfileString(section, "NewsPath", "", ServerIni);
      feed.ConfigFile = plat::GetPrivateProfileString(section, "ConfigFile", "newsrig.ini", ServerIni);
      soundCard = ReadInt16(section, "SoundCard");
      capturePort = ReadInt16(section, "CapturePort");
      bouncePort = ReadInt16(section, "BouncePort");
      noIndexProcessing = ReadInt16(section, "NoIndexProcessing");
    }

    if (n == 1 && feed.NewsPath.empty()) {
      std::string folder =
          TrimBlanks(BrowseForFolder(nullptr, "Select Primary News Feed Directory", ""));
      if (!folder.empty()) {
        feed.NewsPath = folder;
        if (!plat::WritePrivateProfileString(section, "NewsPath", folder, ServerIni)) {
          // The folder serves this run; the next start asks again.
          const int err = errno;
          const std::string path = plat::ProfileFilePath(ServerIni);
          plat::MsgBox("The news directory could not be written to " + path + "\n" +
                           plat::ErrnoDescription(err, path),
                       plat::vbExclamation);
        }
        plat::MsgBox("You should now choose Setup Feed 1 from the Settings menu",
                     plat::vbInformation);
      }
    }

    feed.IniPath = feed.NewsPath + "/" + feed.ConfigFile;

    if (!feed.NewsPath.empty()) {
      feed.SoundCard = soundCard;
      feed.CapturePort = capturePort;
      feed.BouncePort = bouncePort;
      feed.NoIndexProcessing = noIndexProcessing;

      frmWireFeed* window = new frmWireFeed;
      FeedForms[n] = window;
      window->Load();
      window->SetTag(std::to_string(n));
      window->SetConfigFile(feed.IniPath);
      if (window->IsLoaded()) {
        window->Show();
        window->SetLeft((window->Width() + 60) * FeedCount);
        ++FeedCount;
      }
    }
  }
  return Feeds[1].NewsPath.empty() ? -1 : 0;
}

void StopAllRecordings() {
  for (int n = 1; n <= 4; ++n)
    if (plat::IsLoaded(FeedForms[n])) FeedForms[n]->EndRecording();
  plat::FileCloseAll();
}

bool RefuseWithoutNewsFolder(const std::string& iniPath) {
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
  static std::set<std::string> said;
  if (!said.insert(window).second) return;
  AddHistoryLine(window + ": a control cannot be created (" + error + "); a plain frame stands in");
}

std::string StampText() {
  plat::LocalTime now = plat::Now();
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour, now.minute, now.second);
  return plat::ShortDate(now.dateSerial) + " " + time + " ";
}

void AddHistoryLine(const std::string& text) {
  frmHistory* history = HistoryWindow();
  std::string line = StampText() + text;
  if (g_historyLines < 6) {
    plat::SetText(history->lblEventhist[g_historyLines], line);
    ++g_historyLines;
    return;
  }
  for (int i = 0; i < 5; ++i)
    plat::SetText(history->lblEventhist[i], plat::GetText(history->lblEventhist[i + 1]));
  plat::SetText(history->lblEventhist[5], line);
}
