// The feed window: one per configured wire feed, a child of the main window.
// Its tag text holds the feed number; setting lblConfigFile sets it up.
#pragma once
#include <cstdint>
#include <string>

#include "forms.h"

class QLabel;

class frmWireFeed : public plat::Form {
 public:
  frmWireFeed();

  // Feed number from the tag text (0 when the tag holds none).
  int16_t FeedNumber() const;
  // Sets lblConfigFile to the feed INI path, which sets the feed up.
  void SetConfigFile(const std::string& path);

  int32_t EndRecording();

  // Clears the carts ahead as the set-up does; the start-up runs it again
  // once the cart store's list files are open.
  void ClearCartsAhead() { SetupClearCartsAhead(FeedNumber()); }

  QLabel* Label1;
  QLabel* lblConfigFile;

  bool Recording = false;
  int32_t CurrentCart = 0;

 protected:
  void Form_Load() override;
  void Form_Activate() override;
  void Form_Unload(int& cancel) override;

 private:
  void lblConfigFile_Change();

  // Set-up steps, in order.
  bool SetupLoadFeedSettings(int16_t n);
  void SetupIndexTimer(int16_t n);
  void SetupEditableRange(int16_t n);
  void SetupCaption(int16_t n);
  void SetupSerialSettings(int16_t n);
  void SetupSerialPorts(int16_t n);
  void SetupAudioCapture(int16_t n);
  void SetupStatusSocket(int16_t n);
  void SetupClearCartsAhead(int16_t n);
  void SetupNoCartRecording(int16_t n);
};
