// What the controls of kxControls share: the container site, the surface
// and its lifetime, the library's object count, member names, drawing
// colours, and argument conversion for Invoke.
#pragma once
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "axhost.h"

namespace kxcontrols {

class ControlBase;

// What a surface widget knows of its control: nothing once the control is
// gone (the control cuts the link before it deletes the surface).
class SurfaceLink {
 public:
  explicit SurfaceLink(ControlBase* control) : control_(control) {}
  virtual ~SurfaceLink() = default;

 protected:
  template <typename C>
  C* control() const {
    return static_cast<C*>(control_);
  }

 private:
  friend class ControlBase;
  ControlBase* control_;
};

using plat::ax::DispId;
using plat::ax::HResult;
using plat::ax::Variant;

class ControlBase : public plat::ax::IControl {
 public:
  ControlBase() { plat::ax::ModuleLock(); }
  ControlBase(const ControlBase&) = delete;
  ControlBase& operator=(const ControlBase&) = delete;

  void Release() override { delete this; }
  void SetClientSite(plat::ax::IControlSite* site) override { site_ = site; }

  // The surface, made when the control has none: on first use, and again
  // after the host deleted the one it had (with its container).
  QWidget* Surface(QWidget* parent) final;

 protected:
  ~ControlBase() override;

  // Makes a new surface widget, parented to `parent`.
  virtual QWidget* MakeSurface(QWidget* parent) = 0;
  // The surface as it stands (null when there is none).
  template <typename S = QWidget>
  S* surface() const {
    return static_cast<S*>(surface_.data());
  }

  // Ambient user mode; a control without a container counts as run time.
  bool UserMode() const { return site_ ? site_->AmbientUserMode() : true; }
  void PropertyChanged(const char* name) {
    if (site_) site_->PropertyChanged(name);
  }
  void Fire(DispId id, std::vector<Variant>& args) {
    if (site_) site_->FireEvent(id, args);
  }
  void Fire(DispId id) {
    std::vector<Variant> none;
    Fire(id, none);
  }

  plat::ax::IControlSite* site_ = nullptr;

 private:
  QPointer<QWidget> surface_;
};

// The colour to draw for an OLE colour (black for one that is none).
QColor DrawingColour(int32_t oleColour);

// A colour argument: a Long, or its unsigned value (&H8000000F as
// 2147483663).
struct OleColour {
  int32_t value;
};
std::optional<int32_t> AsColour(const Variant& v);

// The dispatch id of a member name (case-insensitive).
std::optional<DispId> FindMember(const std::vector<std::pair<const char*, DispId>>& members,
                                 std::string_view name);

// Argument checks of Invoke: the one value of a put, converted.
HResult PutArg(const std::vector<Variant>& args, std::optional<int32_t>& out);
HResult PutArg(const std::vector<Variant>& args, std::optional<int16_t>& out);
HResult PutArg(const std::vector<Variant>& args, std::optional<bool>& out);
HResult PutArg(const std::vector<Variant>& args, std::optional<std::string>& out);
HResult PutArg(const std::vector<Variant>& args, std::optional<OleColour>& out);

// A property get or put on one member: `get` gives the value, `put` takes
// the converted argument. Methods are refused.
template <typename T, typename Get, typename Put>
HResult Property(uint16_t kind, std::vector<Variant>& args, Variant* result, Get get, Put put) {
  using namespace plat::ax;
  if (kind & DISPATCH_PROPERTYPUT) {
    std::optional<T> v;
    if (HResult hr = PutArg(args, v); hr != S_OK) return hr;
    put(*v);
    return S_OK;
  }
  if (kind & DISPATCH_PROPERTYGET) {
    if (!args.empty()) return DISP_E_BADPARAMCOUNT;
    if (result) *result = Variant(get());
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace kxcontrols
