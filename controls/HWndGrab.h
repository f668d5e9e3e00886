// Window grabber: takes over two messages of its parent form's window at
// run time. WM_GETMINMAXINFO keeps the form's outer size within the twips
// limits; WM_COPYDATA from another program becomes CopyDataReceived.
#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "ControlBase.h"
#include "hwnd.h"
#include "kxControls_ids.h"

namespace kxcontrols {

class HWndGrab : public ControlBase {
 public:
  HWndGrab() = default;

  // IControl
  void InitNew() override;
  void Load(plat::ax::PropertyBag& bag) override;
  void Save(plat::ax::PropertyBag& bag) override;
  HResult Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) override;
  std::optional<DispId> GetIdOfName(std::string_view name) override;

  bool LimitWindowSize() const { return limitWindowSize_; }
  void SetLimitWindowSize(bool v);
  int32_t MinWidth() const { return minWidth_; }
  void SetMinWidth(int32_t v);
  int32_t MaxWidth() const { return maxWidth_; }
  void SetMaxWidth(int32_t v);
  int32_t MinHeight() const { return minHeight_; }
  void SetMinHeight(int32_t v);
  int32_t MaxHeight() const { return maxHeight_; }
  void SetMaxHeight(int32_t v);

  // The window this control subclasses (0 when none).
  plat::HWND SubclassedWindow() const { return subclassedHwnd_; }

  // The control's handling of its form's messages; messages it does not
  // take go on to `passOn`.
  void ParentWindowProc(plat::HWND hwnd, plat::UINT uMsg, plat::WPARAM wParam, plat::LPARAM lParam,
                        plat::LRESULT& result, const std::function<plat::LRESULT()>& passOn);

  // Subclassing of the parent form (at most once per control).
  void Subclass(plat::HWND hwnd);
  void Unsubclass();

 private:
  ~HWndGrab() override;
  QWidget* MakeSurface(QWidget* parent) override;
  void SubclassParent();

  bool limitWindowSize_ = false;
  int32_t minWidth_ = 0, maxWidth_ = 0, minHeight_ = 0, maxHeight_ = 0;
  plat::WNDPROC oldProc_ = nullptr;
  plat::HWND subclassedHwnd_ = 0;
};

}  // namespace kxcontrols
