// The cart browser: the carts 1 to 9999 of the cart store, 19 to a page, one
// cell per cart in the cart's own colours; the operator moves the selection
// and chooses a cart. One instance for the whole run; it hides rather than
// closes, and another window can use it as a modal cart picker.
#pragma once
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

#include "forms.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolBar;

class frmCartBrowser : public plat::Form {
 public:
  static constexpr int kCells = 19;

  frmCartBrowser();

  // Redraws the 19 cells of the page from the cart records and repaints the
  // selection.
  void DrawScreen();
  // The jump box: asks for a cart number and goes to it.
  void MnuJump_Click();
  // Sets the popup menu's items for the selected cart and shows it.
  void ShowCartActionMenu();

  // The cart just above cell 1; the selected cell (1 to 19); the cell
  // painted as selected last (-1: none); the first activation since the
  // window was loaded or hidden has been handled.
  int32_t TopCart = 0;
  int32_t SelectedIndex = 1;
  int32_t PreviousIndex = -1;
  bool Activated = false;

  int32_t SelectedCart() const { return TopCart + SelectedIndex; }
  // The tag text of cell i: the cart's number, "0" for an empty record or
  // no cart.
  const std::string& CellTag(int i) const { return cellTag_[i]; }

  QToolBar* Toolbar1 = nullptr;
  QFrame* fraCarts = nullptr;
  QLabel* CartNameL[kCells + 1] = {};  // element 0: hidden template
  QPushButton* cmdBigScroll[2] = {};    // page up, page down
  QPushButton* cmdSmallScroll[2] = {};  // line up, line down

  QMenu* mnuCartActions = nullptr;
  QAction* mnuSelect = nullptr;
  QAction* mnuPlay = nullptr;
  QAction* mnuRecord = nullptr;
  QAction* mnuTitleRecord = nullptr;
  QAction* mnuImport = nullptr;
  QAction* mnuMove = nullptr;
  QAction* mnuCopy = nullptr;
  QAction* mnuRename = nullptr;
  QAction* mnuDelete = nullptr;
  QAction* MnuDetails = nullptr;
  // Toolbar buttons by key.
  QAction* ToolbarButton(const std::string& key) const;

 protected:
  void Form_Load() override;
  void Form_Activate() override;
  void Form_Unload(int& cancel) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend std::string PickCart(const std::string& startTag);

  // DrawScreen; false when the browser was closed while it waited.
  bool Redraw();
  void GotoCart(float cart);
  void HighlightSelectedCart();
  void ActivateOnce();

  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();
  void HomeKey();
  void EndKey();
  // Keys the window handles whichever control has the focus; true when the
  // key is consumed.
  bool KeyPreview(int key, Qt::KeyboardModifiers mods, const QString& text);

  // Choosing the selected cart, and leaving without one.
  void ChooseCart();
  void CancelPick();

  void CartNameL_MouseDown(int i, Qt::MouseButton button);
  void CartNameL_DblClick(int i);
  void Toolbar1_ButtonClick(const std::string& key);

  // Commands on the selected cart.
  void mnuSelect_Click();
  void mnuPlay_Click();
  void mnuRecord_Click();
  void mnuTitleRecord_Click();
  void mnuImport_Click();
  void mnuMove_Click();
  void mnuCopy_Click();
  void mnuRename_Click();
  void mnuDelete_Click();
  void FindCommand();
  // Runs the cart search window from `startCart`: the cart picked, 0 for
  // none (nothing shown beyond the last cart or when not `show`).
  int32_t ShowFindCart(int32_t startCart, bool show);
  static bool InEditableRange(int32_t cart);
  void EditCommand();

  // Runs `run` once the event being handled has returned, when the browser
  // is still loaded then: a command that waits may see the browser closed,
  // and the control that asked for it with it, which must not happen under
  // that control's handler.
  void AfterThisEvent(std::function<void(frmCartBrowser&)> run);
  void AfterThisEvent(void (frmCartBrowser::*click)());

  void SetCell(int i, int32_t back, int32_t fore);
  // The input box for a command; true when cancelled. The request is the
  // browser's until it ends.
  bool AskText(const std::string& prompt, const std::string& title, const std::string& defaultText,
               int32_t maxLength, std::string& text);
  // Ends the input box and the search window that this browser opened and
  // that still wait: a picker's windows go with it.
  void CloseOwnWindows();

  uint64_t inputRequest_ = 0;  // the input box request waiting, 0: none
  bool finding_ = false;       // the search window waits for this browser
  QTimer* pickHold_ = nullptr;  // running from a pick by double click to the hide

  std::string cellTag_[kCells + 1];
  QAction* toolbarButtons_[8] = {};
};

// True from the browser's load to its unload.
extern bool CartBrowserOpen;
// The browser's one instance; nullptr while not loaded.
extern QPointer<frmCartBrowser> CartBrowserForm;
// The browser, loaded hidden when it is not loaded.
frmCartBrowser* CartBrowserWindow();
// The browser as a modal cart picker, starting at the cart of `startTag`:
// the browser's tag text once it hid ("0": cancelled), "" when it was
// closed. A browser showing on its own is taken over for the pick.
std::string PickCart(const std::string& startTag);
// The cell text of cart n from its three description lines.
std::string CartCellText(int32_t n, const std::string& line1, const std::string& line2,
                         const std::string& line3);
