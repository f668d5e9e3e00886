// The server's main window: holds the feed windows and the history window,
// does the whole start-up when it loads, and ends the program when it closes.
#pragma once
#include <cstdint>

#include "forms.h"

class QAction;
class QMenu;
class frmWireFeed;

class frmNewsrigServer : public plat::Form {
 public:
  frmNewsrigServer();

  QMenu* mnuFile;
  QAction* mnuCartBrowser;
  QAction* mnuFileExitSep;
  QAction* mnuExit;
  QMenu* mnuSettings;
  QAction* mnuSettingsAudio;
  QAction* mnuSetupFeeds;
  QMenu* mnuWindow;

  // Places the history window at the bottom left of the document area.
  void ArrangeChildren();
  // Start-up step 2: CmdLine and ServerIni from CommandText; false (after
  // the message) when "/P" has no name after it.
  bool TakeCommandLine();
  // A stop signal: the shutdown of "E&xit" (every feed window closed, its
  // recording finished); during the start-up, its failure path's shutdown.
  void ShutdownBySignal();

 protected:
  void Form_Load() override;
  void Form_Resize() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;
  void Form_Unload(int& cancel) override;

 private:
  // Start-up steps, in order.
  void ShowSplash();
  bool ReadCartStore();
  void ShowWindows();
  bool StartFeeds();
  void CheckCartLocations();
  bool ConnectCartStore();
  void LoadCartBrowser();
  void CloseSplash();

  void mnuCartBrowser_Click();
  void mnuExit_Click();
  void mnuSettingsAudio_Click();
  void mnuSetupFeeds_Click();

  bool started_ = false;       // the start-up is over
  bool shuttingDown_ = false;  // a stop signal is being handled
};

// The feed window of feed n (1 to 4); one used before it exists is made,
// unconfigured and hidden.
frmWireFeed* FeedForm(int n);
// Reads the feed sections of the server INI and sets up one feed window per
// feed with a news folder. 0 when feed 1 has a news folder, else -1.
int32_t StartWireFeeds();
// Ends every feed window's recording, then closes every file the program
// has open through file numbers.
void StopAllRecordings();
