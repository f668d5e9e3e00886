// The cart search window: walks the carts from a start cart, lists those
// whose description (or notes) holds a text, and hands back the one picked.
#pragma once
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "forms.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabBar;

namespace plat {
class Animation;
class FlexGrid;
namespace ax {
class HostedControl;
}
}  // namespace plat

// The cart picked in the search window; 0 for none.
extern int32_t FoundCart;
// Recent search texts, newest first (1 to 6; 0 unused), kept until the end.
extern std::array<std::string, 7> LastSearches;

class frmFindCart : public plat::Form {
 public:
  frmFindCart();
  ~frmFindCart() override;

  int32_t CartStartNumber = 0;
  // No "find.avi" to play.
  bool NoAnimation = false;

  void cmdFind_Click();
  void EnablePicture(int panel);
  void DisablePicture(int panel);
  void StoreLastSearches();

  QTabBar* tbsFind = nullptr;
  QWidget* picFind[2] = {};
  QLabel* lblFindText = nullptr;
  QComboBox* cmbSearchText = nullptr;
  QLabel* lblFindDirection = nullptr;
  QComboBox* cmbSearchDirection = nullptr;
  QCheckBox* chkSearchFromStart = nullptr;
  QCheckBox* chkNotes = nullptr;
  QRadioButton* optSearchAll = nullptr;
  QRadioButton* optLimit = nullptr;
  QCheckBox* chkLine[4] = {};  // 1 to 3
  QPushButton* cmdFind = nullptr;
  QPushButton* cmdStop = nullptr;
  plat::Animation* animFind = nullptr;
  QLabel* lblSearchCart = nullptr;
  QLabel* lblSearchCartNumber = nullptr;
  QWidget* brdFindResults = nullptr;
  plat::FlexGrid* gridResults = nullptr;
  QLabel* lblNoResults = nullptr;

  // A search is walking the carts.
  bool Searching() const { return searching_; }
  // Leaves without a cart, as Esc does (a search running stops).
  void Leave();

 protected:
  void Form_Load() override;
  void Form_Activate() override;
  void Form_Resize() override;
  void Form_QueryUnload(int& cancel, int unloadMode) override;
  void Form_Unload(int& cancel) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void cmdStop_Click();
  void tbsFind_Click(int tab);
  void optSearchAll_Click();
  void optLimit_Click();
  void cmbSearchDirection_Change();
  void PickRow();
  void SplitColumns();
  void SetClientHeight(int twips);

  bool StopFind = false;
  bool FindClosing = false;
  bool ActivatedOnce = false;
  bool searching_ = false;
  std::unique_ptr<plat::ax::HostedControl> brdControl_;
};

// The window's one instance; nullptr while not loaded.
extern QPointer<frmFindCart> FindCartForm;
// The window, loaded when it is not.
frmFindCart* FindCartWindow();
// The caller's side: shows the window from `startCart` above the window of
// `caller` (when given), waits while it is visible (events running) and
// returns the cart picked, 0 for none. A window already showing is only
// brought forward (0 at once).
int32_t FindCartFrom(int32_t startCart, QWidget* caller = nullptr);
