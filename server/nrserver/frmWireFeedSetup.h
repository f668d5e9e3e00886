// The feed set-up dialog: edits one feed's INI (name, categories,
// priorities, bulletin types, newsflash channels, serial line, story fields,
// audio capture). Opened by the server settings dialog's Details: the INI
// path goes into txtFullNewsConfig, the tag text is the feed number, and the
// first activation fills the controls from the feed's record.
#pragma once
#include <QLabel>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FeedSettings.h"
#include "forms.h"
#include "profile.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace plat {
class FlexGrid;
class SerialPort;
namespace ax {
class HostedControl;
}
}  // namespace plat

// A 3-D panel whose back colour is a stored colour number; a click on it
// raises onClick.
class ColourPanel : public QLabel {
 public:
  explicit ColourPanel(QWidget* parent);
  int32_t BackColor() const { return backColor_; }
  void SetBackColor(int32_t colour);
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int32_t backColor_ = 0;
};

class frmWireFeedSetup : public plat::Form {
 public:
  frmWireFeedSetup();
  ~frmWireFeedSetup() override;

  // The record the dialog shows instead of the feed's entry of Feeds (a
  // feed whose INI does not exist yet gets the defaults this way); cleared
  // whenever the dialog closes.
  std::optional<FeedSettings> RecordOverride;
  // The feed INI as read at opening: one that could not be read is not
  // saved over (Apply, OK and Formatting refused); cleared whenever the
  // dialog closes.
  plat::FileAtOpening IniAtOpening;

  // Whether the last Apply refused the contents or could not write.
  bool ApplyRefused() const { return applyRefused_; }
  bool LearnRunning() const { return learnRunning_; }
  bool ControlsFilled() const { return controlsFilled_; }
  // The hosted 3-D borders of brdCategories, ax3DBorder1 and ax3DBorder2
  // (nullptr where a plain frame stands in).
  plat::ax::HostedControl* BorderControl(int i) const {
    return (i == 0 ? brdCategoriesControl_ : i == 1 ? ax3DBorder1Control_ : ax3DBorder2Control_).get();
  }

  QTabWidget* TabStrip = nullptr;
  QLineEdit* txtFullNewsConfig = nullptr;  // hidden
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCancel = nullptr;
  QPushButton* cmdApply = nullptr;

  // General
  QLineEdit* txtWireName = nullptr;
  QCheckBox* chkExpireAudio = nullptr;
  // Categories
  // The three lowered 3-D border frames (their surfaces; the controls below).
  QWidget* brdCategories = nullptr;
  plat::FlexGrid* gridcategories = nullptr;
  QLineEdit* txtCategoryEntry = nullptr;
  QComboBox* comboUnknown = nullptr;
  // Priorities
  QLineEdit* txtPriorityName[3] = {};
  QLineEdit* txtPriorityCode[3] = {};
  ColourPanel* pnlPriorityColour[3] = {};
  // Text
  QLabel* lblCutOverride = nullptr;
  QLineEdit* txtCutOverride = nullptr;
  QGroupBox* fraHighlight = nullptr;
  QCheckBox* chkForceCategory = nullptr;
  QComboBox* comboCategoryOverride = nullptr;
  QPushButton* cmdHighlight = nullptr;
  QLineEdit* txtComPortSettings = nullptr;
  QLineEdit* txtStartCode = nullptr;
  QLineEdit* txtEndCode = nullptr;
  QComboBox* ComboHandshake = nullptr;
  QLineEdit* txtDiscardChars = nullptr;
  QGroupBox* SSFrame1 = nullptr;
  // The 24 story field boxes: start and length of each of the twelve items.
  QLineEdit* txtTitleStart = nullptr;
  QLineEdit* txtTitleLength = nullptr;
  QLineEdit* txtAuthorStart = nullptr;
  QLineEdit* txtAuthorLength = nullptr;
  QLineEdit* txtDestStart = nullptr;
  QLineEdit* txtDestLength = nullptr;
  QLineEdit* txtCatStart = nullptr;
  QLineEdit* txtcatLength = nullptr;
  QLineEdit* txtPriorStart = nullptr;
  QLineEdit* txtPriorLength = nullptr;
  QLineEdit* txtCutStart = nullptr;
  QLineEdit* txtCutLength = nullptr;
  QLineEdit* txtCartNoStart = nullptr;
  QLineEdit* txtCartnoLength = nullptr;
  QLineEdit* txtCopyTStart = nullptr;
  QLineEdit* txtCopyTLength = nullptr;
  QLineEdit* txtAudioTStart = nullptr;
  QLineEdit* txtAudioTLength = nullptr;
  QLineEdit* txtTotalTStart = nullptr;
  QLineEdit* txtTotalTLength = nullptr;
  QLineEdit* txtAudioOutStart = nullptr;
  QLineEdit* txtAudioOutLength = nullptr;
  QLineEdit* txtStoryTextStart = nullptr;
  QLineEdit* txtStoryTextLength = nullptr;
  // Audio
  QGroupBox* SSFrame2 = nullptr;
  QLineEdit* txtAudioActivationThreshold = nullptr;
  QPushButton* cmdLearnThreshold = nullptr;
  QLineEdit* txtAudioActivationStart = nullptr;
  QLineEdit* txtAudioActivationEnd = nullptr;
  QLineEdit* txtMaxCutLength = nullptr;
  QGroupBox* Frame2 = nullptr;
  QLineEdit* txtCaptureCartindex = nullptr;
  QLineEdit* txtCaptureCartStart = nullptr;
  QLineEdit* txtCaptureCartEnd = nullptr;
  QPushButton* cmdAutoCaptIndex = nullptr;
  QPushButton* cmdAutoCaptStart = nullptr;
  QPushButton* cmdAutoCaptEnd = nullptr;
  QLineEdit* txtClearCartCount = nullptr;
  QGroupBox* Frame1 = nullptr;
  QComboBox* comboAudioFormat = nullptr;
  QComboBox* comboAudioKhz = nullptr;
  QComboBox* comboAudioChannels = nullptr;
  // Bulletins
  QWidget* ax3DBorder1 = nullptr;
  plat::FlexGrid* gridBulletinTypes = nullptr;
  QLineEdit* txtBulletinType = nullptr;
  // NewsFlash Channels
  QWidget* ax3DBorder2 = nullptr;
  plat::FlexGrid* gridNewsFlash = nullptr;
  QLineEdit* txtNewsFlash = nullptr;

  plat::SerialPort* msCommTest = nullptr;

  // The button handlers, as the buttons run them.
  void cmdApply_Click();
  void cmdOK_Click();
  void cmdCancel_Click();
  void cmdHighlight_Click();
  void cmdLearnThreshold_Click();
  void cmdAutoCaptIndex_Click();
  void cmdAutoCaptStart_Click();
  void cmdAutoCaptEnd_Click();

 protected:
  void Form_Load() override;
  void Form_Activate() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;
  void Form_Unload(int& cancel) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  // One grid with its in-place editor.
  struct CellEditor {
    plat::FlexGrid* grid = nullptr;
    QLineEdit* editor = nullptr;
    std::string tag;           // "1" while a cell is copied in
    bool numberColumn = false; // column 0 holds row numbers, not editable
    bool categories = false;
  };

  int FeedNumber() const;
  const FeedSettings& Record() const;
  void brdCategories_Resize();
  void chkForceCategory_Click();
  void txtCutOverride_Change();
  void pnlPriorityColour_Click(int index);
  void Grid_Click(CellEditor& ed);
  void Grid_Scroll(CellEditor& ed);
  void Editor_Change(CellEditor& ed);
  bool Editor_KeyPress(CellEditor& ed, int keyAscii);
  bool Close();
  // True, after telling the operator, when the feed INI was not read whole
  // at opening.
  bool RefuseUnreadIni();
  // Apply's checks: true, after telling the operator, when the feed has no
  // news folder, its INI was not read whole at opening, or the contents
  // fail a check (the first failing one says why).
  bool RefuseApply();
  // Every key Apply writes, from the dialog's controls (an expiry over
  // 32000 is set to 32000 in the grid first).
  std::vector<plat::ProfileWrite> SettingsToWrite();
  // Picks a cart in the cart browser, starting at the number in `box`;
  // the chosen cart replaces the box's text, none leaves it.
  void PickCartInto(QLineEdit* box);

  // The constructor's steps: each tab's controls, the buttons under the
  // tabs (and the dialog's size), then the controls' handlers.
  void MakeGeneralTab(QWidget* page);
  void MakeCategoriesTab(QWidget* page);
  void MakePrioritiesTab(QWidget* page);
  void MakeTextTab(QWidget* page);
  void MakeAudioTab(QWidget* page);
  void MakeBulletinsTab(QWidget* page);
  void MakeFlashTab(QWidget* page);
  void MakeButtons();
  void ConnectControls();

  // A lowered 3-D border hosted by class id; a plain sunken frame stands in
  // when the control library cannot be loaded.
  QWidget* MakeBorder(QWidget* parent, const char* name, std::unique_ptr<plat::ax::HostedControl>& holder,
                      std::function<void()> onResize);

  std::unique_ptr<plat::ax::HostedControl> brdCategoriesControl_, ax3DBorder1Control_, ax3DBorder2Control_;
  CellEditor categoriesEditor_, bulletinEditor_, flashEditor_;
  bool controlsFilled_ = false;
  bool learnRunning_ = false;
  bool applyRefused_ = false;
};

// The dialog's one instance while loaded.
extern QPointer<frmWireFeedSetup> WireFeedSetupForm;
// The dialog, loaded when it is not (as touching one of its controls does).
frmWireFeedSetup* WireFeedSetupWindow();
