// Process-wide state of the server and its history routines. The feed
// windows are made and their recordings ended in frmNewsrigServer.h.
#pragma once
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>

#include "profile.h"

class frmNewsrigServer;
class frmHistory;
class frmSplash;
class frmWireFeed;

// The command line as given (the text after the program name).
extern std::string CommandText;
// The command line in upper case.
extern std::string CmdLine;
// Name of the server INI in use.
extern std::string ServerIni;
// Feed windows by feed number 1 to 4 (entry 0 unused).
extern QPointer<frmWireFeed> FeedForms[5];
// Feed windows placed by StartWireFeeds.
extern int16_t FeedCount;
// Feed number of the feed window activated last; 0 until one is.
extern int32_t ActiveFeed;
// Recording range of the feed window set up last: the carts the cart
// browser lets the operator edit.
extern int32_t EditableFirstCart;
extern int32_t EditableLastCart;

// The server's single windows; nullptr while not loaded.
extern QPointer<frmNewsrigServer> MainForm;
extern QPointer<frmHistory> HistoryForm;
extern QPointer<frmSplash> SplashForm;

// The history window, loaded when it is not.
frmHistory* HistoryWindow();

// Holds a reading of the server INI in `snapshot` for the keys read next.
// One that exists but cannot be read is said so with the system's reason,
// and the operator reads it again (Retry) or ends the server (Cancel, the
// default): false then, and nothing may be read from it or written to it.
bool HoldServerIni(std::optional<plat::ProfileSnapshot>& snapshot);
// Adds one line to the history window.
void AddHistoryLine(const std::string& text);
// True, after telling the operator, when a feed INI path names no news
// folder (a blank Directory) or an invalid one (a Directory ending in "\" or
// "/", "/" itself included): such a feed has no files to write, so the
// set-up dialogs write nothing rather than files at the root.
bool RefuseWithoutNewsFolder(const std::string& iniPath);
// A control of `window` could not be created (`error` tells why) and a
// plain frame stands in: one history line per window and run.
void ReportMissingControl(const std::string& window, const std::string& error);
// Now as "ddddd hh:mm:ss " (short date, blank, time, blank): the start of
// history lines and status lines.
std::string StampText();
