/*
 * Runs the server's MDI main window: builds the menus, registers itself as MainForm, and carries
 * out the start-up when it loads. Form_Load takes each step in a fixed order: splash, command
 * line, cart store settings, windows, wire feeds, cart locations check, cart store connection,
 * cart browser, then closing the splash. Any failure ends the program with code 1, and recordings
 * are stopped first once the feeds have been started. StartWireFeeds, FeedForm and
 * StopAllRecordings work on the shared Feeds[1..4] settings and the FeedForms[1..4] windows.
 * Closing the window stops recordings and ends with 0; ShutdownBySignal picks its route by whether
 * the start-up is over.
 */
#include "frmNewsrigServer.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "Airdeck_Audio_Routines.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "FeedSettings.h"
#include "PLayerSpecific_API.h"
#include "frmCartBrowser.h"
#include "frmCartLocations.h"
#include "frmHistory.h"
#include "frmSplash.h"
#include "frmSettings.h"
#include "frmWireFeed.h"
#include "filenums.h"
#include "msgbox.h"
#include "paths.h"
#include "profile.h"
#include "testreport.h"

frmNewsrigServer::frmNewsrigServer() : plat::Form("frmNewsrigServer", MdiParent) {
  SetCaption("Corvane Newsrig Server");
  QMenuBar* bar = MenuBar();
  // The menu and its action both get the name, so either can be found by name.
  auto menu = [bar](const char* name, const char* text) {
    QMenu* m = bar->addMenu(text);
    m->setObjectName(name);
    m->menuAction()->setObjectName(name);
    return m;
  };
  // click is a member-function pointer, called on this window when the action triggers.
  auto item = [this](QMenu* m, const char* name, const char* text, void (frmNewsrigServer::*click)()) {
    QAction* a = m->addAction(text);
    a->setObjectName(name);
    QObject::connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
    return a;
  };
  mnuFile = menu("mnuFile", "&File");
  mnuCartBrowser = item(mnuFile, "mnuCartBrowser", "Display Cart &Browser",
                        &frmNewsrigServer::mnuCartBrowser_Click);
  mnuFileExitSep = mnuFile->addSeparator();
  mnuFileExitSep->setObjectName("mnuFileExitSep");
  mnuExit = item(mnuFile, "mnuExit", "E&xit", &frmNewsrigServer::mnuExit_Click);
  mnuSettings = menu("mnuSettings", "&Settings");
  mnuSettingsAudio = item(mnuSettings, "mnuSettingsAudio", "&Cart Locations",
                          &frmNewsrigServer::mnuSettingsAudio_Click);
  mnuSetupFeeds = item(mnuSettings, "mnuSetupFeeds", "&Setup Wirefeeds",
                       &frmNewsrigServer::mnuSetupFeeds_Click);
  mnuWindow = menu("mnuWindow", "&Window");
  SetWindowListMenu(mnuWindow);
  Move(0, 0, 12000, 9000);
  MainForm = this;
}

// The feeds must start before ConnectCartStore, which clears the carts ahead in the feed windows.
// The test hooks are registered only after a complete start-up.
void frmNewsrigServer::Form_Load() {
  ShowSplash();
  if (!TakeCommandLine()) return plat::End(1);
  if (!ReadCartStore()) return plat::End(1);
  ShowWindows();
  if (!StartFeeds()) {
    StopAllRecordings();
    return plat::End(1);
  }
  CheckCartLocations();
  if (!ConnectCartStore()) {
    StopAllRecordings();
    return plat::End(1);
  }
  LoadCartBrowser();
  CloseSplash();
  started_ = true;

  plat::OnTestRequest("history", [](const std::string& text) { AddHistoryLine(text); });
  plat::TestReportForms("startup");
  plat::StartTestRequests();
}

void frmNewsrigServer::ShowSplash() {
  SplashForm = new frmSplash;
  SplashForm->Show();
  SplashForm->repaint();
}

bool frmNewsrigServer::TakeCommandLine() {
  // The command text is uppercased first, so "/p" also matches and the INI name is kept in upper
  // case.
  CmdLine = plat::UpperCase(CommandText);
  size_t p = CmdLine.find("/P");
  if (p == std::string::npos) {
    ServerIni = "nrServer.INI";
    return true;
  }
  // The INI name is the token after the first blank that follows "/P". With no blank there, or an
  // empty token, the message is shown and false is returned.
  size_t blank = CmdLine.find(' ', p + 1);
  if (blank != std::string::npos) {
    int32_t pos = static_cast<int32_t>(blank) + 1;
    int32_t foundAt = 0;
    ServerIni = GetNextToken(CmdLine, pos, " ", foundAt);
    if (!ServerIni.empty()) return true;
  }
  plat::MsgBox("Invalid .INI file in command line\nCorrect form : nrserver[.exe] [IniFileName]",
               plat::vbCritical);
  return false;
}

bool frmNewsrigServer::ReadCartStore() {
  // The hold taken by HoldServerIni lasts while the settings are read and ends when the function
  // returns.
  std::optional<plat::ProfileSnapshot> ini;
  if (!HoldServerIni(ini)) return false;
  ReadCartStoreSettings(ServerIni);
  return true;
}

void frmNewsrigServer::ShowWindows() {
  Show();
  HistoryWindow()->Show();
  ArrangeChildren();
}

bool frmNewsrigServer::StartFeeds() { return StartWireFeeds() == 0; }

void frmNewsrigServer::CheckCartLocations() {
  // Only the first location is tested. An empty or all-blank path opens the locations dialog with
  // no owner.
  std::string first = CartLocations[0].Path;
  if (first.find_first_not_of(' ') == std::string::npos) ShowCartLocations(ServerIni, nullptr);
}

bool frmNewsrigServer::ConnectCartStore() {
  if (ConnectCartboardParts() != 0) return false;
  // The feed windows were set up before the list files were open: clear
  // their carts ahead now.
  for (int n = 1; n <= 4; ++n)
    if (plat::IsLoaded(FeedForms[n])) FeedForms[n]->ClearCartsAhead();
  return true;
}

void frmNewsrigServer::LoadCartBrowser() { CartBrowserWindow(); }

void frmNewsrigServer::CloseSplash() {
  if (SplashForm) SplashForm->Unload();
}

void frmNewsrigServer::ArrangeChildren() {
  if (!plat::IsLoaded(HistoryForm) || Minimized()) return;
  // The window sits 30 from the left and 60 above the bottom. Its width is the client width over
  // 2.2, rounded: 12000 gives 5455.
  HistoryForm->Move(30, ScaleHeight() - HistoryForm->Height() - 60,
                    static_cast<int>(std::lround(ScaleWidth() / 2.2)));
}

void frmNewsrigServer::Form_Resize() { ArrangeChildren(); }

// Only reports the forms for tests; it never cancels the close.
void frmNewsrigServer::Form_QueryUnload(int&, int) { plat::TestReportForms("exit"); }

void frmNewsrigServer::Form_Unload(int&) {
  StopAllRecordings();
  // An edit waiting for its editor ends with the program.
  DropWaitingEditAudio();
  plat::End(0);
}

void frmNewsrigServer::mnuCartBrowser_Click() {
  // A fresh browser each time: its first activation goes to the tag's cart.
  if (CartBrowserForm) CartBrowserForm->Unload();
  frmCartBrowser* browser = CartBrowserWindow();
  // The browser's tag gets the active feed's IndexCartNumber only when a valid feed is active.
  if (ActiveFeed > 0 && ValidFeed(static_cast<int16_t>(ActiveFeed)))
    browser->SetTag(std::to_string(Feeds[ActiveFeed].IndexCartNumber));
  browser->Show();
  browser->activateWindow();
}

void frmNewsrigServer::mnuExit_Click() { Unload(); }

void frmNewsrigServer::ShutdownBySignal() {
  // A repeated signal does nothing while the first is being handled.
  if (shuttingDown_) return;
  shuttingDown_ = true;
  // After start-up, Unload takes the normal path through Form_Unload. Before that, each loaded
  // feed window is unloaded with the MDI-form mode, recordings stop, and the program ends with 0.
  if (started_) {
    Unload();
    return;
  }
  for (int n = 1; n <= 4; ++n)
    if (plat::IsLoaded(FeedForms[n])) FeedForms[n]->Unload(plat::vbFormMDIForm);
  StopAllRecordings();
  plat::End(0);
}

void frmNewsrigServer::mnuSettingsAudio_Click() { ShowCartLocations(ServerIni, this); }

void frmNewsrigServer::mnuSetupFeeds_Click() { ShowSettings(this); }

namespace {

// Server INI numbers are 16-bit; larger values are held at the limits.
int16_t ReadInt16(const std::string& section, const std::string& key) {
  int32_t v = plat::GetPrivateProfileInt(section, key, 0, ServerIni);
  // Out-of-range values are held at the limits: 70000 reads as 32767 and -40000 as -32768.
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

frmWireFeed* FeedForm(int n) {
  // Returns nullptr for a number that ValidFeed rejects.
  if (!ValidFeed(n)) return nullptr;
  if (!plat::IsLoaded(FeedForms[n])) {
    FeedForms[n] = new frmWireFeed;
    FeedForms[n]->Load();
  }
  return FeedForms[n];
}

int32_t StartWireFeeds() {
  // FeedCount counts only the windows actually shown, and it sets their left positions below.
  FeedCount = 0;
  for (int n = 1; n <= 4; ++n) {
    FeedSettings& feed = Feeds[n];
    std::string section = "WireFeed" + std::to_string(n);
    // The section's keys from one whole reading of the file, before any wait.
    int16_t soundCard = 0, capturePort = 0, bouncePort = 0, noIndexProcessing = 0;
    {
      std::optional<plat::ProfileSnapshot> ini;
      // A failed hold stops the whole start with -1, even when earlier feeds already have windows.
      if (!HoldServerIni(ini)) return -1;
      feed.NewsPath = plat::GetPrivateProfileString(section, "NewsPath", "", ServerIni);
      feed.ConfigFile = plat::GetPrivateProfileString(section, "ConfigFile", "newsrig.ini", ServerIni);
      soundCard = ReadInt16(section, "SoundCard");
      capturePort = ReadInt16(section, "CapturePort");
      bouncePort = ReadInt16(section, "BouncePort");
      noIndexProcessing = ReadInt16(section, "NoIndexProcessing");
    }

    // Only feed 1 asks for a folder. Cancelling the picker leaves NewsPath empty, so the function
    // returns -1.
    if (n == 1 && feed.NewsPath.empty()) {
      std::string folder =
          TrimBlanks(BrowseForFolder(nullptr, "Select Primary News Feed Directory", ""));
      if (!folder.empty()) {
        feed.NewsPath = folder;
        if (!plat::WritePrivateProfileString(section, "NewsPath", folder, ServerIni)) {
          // The folder serves this run; the next start asks again.
          const int err = errno;
          plat::MsgBox(plat::NotWrittenText("The news directory", plat::ProfileFilePath(ServerIni), err),
                       plat::vbExclamation);
        }
        plat::MsgBox("You should now choose Setup Feed 1 from the Settings menu",
                     plat::vbInformation);
      }
    }

    // Built even when NewsPath is empty, giving "/" followed by the config file name.
    feed.IniPath = feed.NewsPath + "/" + feed.ConfigFile;

    // A feed with no folder keeps its earlier numbers and gets no window.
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
        // Shown windows sit side by side: with a width of 4000, the second one starts at 4060.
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
