#include "frmWireFeed.h"

#include <QLabel>

#include <cmath>

#include "FeedSettings.h"
#include "NewsrigServerAPI.h"
#include "frmHistory.h"
#include "frmNewsrigServer.h"
#include "numtext.h"

frmWireFeed::frmWireFeed() : plat::Form("frmWireFeed", MdiChild) {
  SetCaption("Wire Feed Capture");
  Label1 = new QLabel("Config:", Client());
  Label1->setObjectName("Label1");
  plat::MoveTw(Label1, 120, 120, 600, 225);
  lblConfigFile = new QLabel(Client());
  lblConfigFile->setObjectName("lblConfigFile");
  plat::MoveTw(lblConfigFile, 780, 120, 4000, 225);
}

int16_t frmWireFeed::FeedNumber() const {
  double v = plat::NumericValue(Tag());
  if (!(v >= 0 && v <= 4)) return 0;
  return static_cast<int16_t>(std::lround(v));
}

void frmWireFeed::Form_Load() {
  int historyTop = HistoryForm ? HistoryForm->Top() : 0;
  int mainWidth = MainForm ? MainForm->ScaleWidth() : 0;
  Move(30, 30, static_cast<int>(std::lround(mainWidth / 2.2)), historyTop - 60);
}

void frmWireFeed::Form_Activate() { ActiveFeed = FeedNumber(); }

void frmWireFeed::Form_Unload(int&) {
  if (Recording) EndRecording();
}

int32_t frmWireFeed::EndRecording() { return 0; }

void frmWireFeed::SetConfigFile(const std::string& path) {
  plat::SetText(lblConfigFile, path);
  lblConfigFile_Change();
}

void frmWireFeed::lblConfigFile_Change() {
  int16_t n = FeedNumber();
  if (!SetupLoadFeedSettings(n)) return;
  SetupIndexTimer(n);
  SetupEditableRange(n);
  SetupCaption(n);
  SetupSerialSettings(n);
  SetupSerialPorts(n);
  SetupAudioCapture(n);
  SetupStatusSocket(n);
  SetupClearCartsAhead(n);
  SetupNoCartRecording(n);
}

bool frmWireFeed::SetupLoadFeedSettings(int16_t n) {
  if (LoadFeedSettings(n, plat::GetText(lblConfigFile), false).empty()) {
    Unload();
    return false;
  }
  return true;
}

void frmWireFeed::SetupIndexTimer(int16_t) {}

void frmWireFeed::SetupEditableRange(int16_t n) {
  EditableFirstCart = Feeds[n].StartCartNumber;
  EditableLastCart = Feeds[n].EndCartNumber;
}

void frmWireFeed::SetupCaption(int16_t n) { SetCaption("Newsrig Server : " + Feeds[n].Name); }

void frmWireFeed::SetupSerialSettings(int16_t) {}
void frmWireFeed::SetupSerialPorts(int16_t) {}
void frmWireFeed::SetupAudioCapture(int16_t) {}
void frmWireFeed::SetupStatusSocket(int16_t) {}
void frmWireFeed::SetupClearCartsAhead(int16_t) {}
void frmWireFeed::SetupNoCartRecording(int16_t) {}
