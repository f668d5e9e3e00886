/*
 * Gives the kxControls controls their shared base: a control holds the module lock for its whole
 * life and owns a lazily made surface widget. The surface is held through a QPointer, so a surface
 * the host deletes reads as null, and the next Surface call makes a new one through MakeSurface.
 * The PutArg overloads all go through Convert, which checks the argument count and then converts
 * the single value; the Property template in the header uses these for puts.
 */
#include "ControlBase.h"

#include "colorref.h"
#include "paths.h"

namespace kxcontrols {

using namespace plat::ax;

ControlBase::~ControlBase() {
  if (surface_) {
    // The surface need not derive from SurfaceLink, hence the dynamic_cast; clearing the link
    // first means the surface sees no control while it is torn down.
    if (auto* link = dynamic_cast<SurfaceLink*>(surface_.data())) link->control_ = nullptr;
    delete surface_.data();
  }
  // Balances the ModuleLock taken in the constructor.
  plat::ax::ModuleUnlock();
}

QWidget* ControlBase::Surface(QWidget* parent) {
  // Null both before first use and after the host deleted the widget.
  if (!surface_) {
    surface_ = MakeSurface(parent);
  } else if (parent && surface_->parentWidget() != parent) {
    surface_->setParent(parent);
  }
  return surface_;
}

std::optional<DispId> FindMember(const std::vector<std::pair<const char*, DispId>>& members,
                                 std::string_view name) {
  for (auto& [n, id] : members)
    if (plat::EqualsNoCase(n, name)) return id;
  return std::nullopt;
}

QColor DrawingColour(int32_t oleColour) {
  // When TranslateColor gives false, black is drawn.
  return TranslateColor(oleColour) ? plat::ColourOf(oleColour) : QColor(0, 0, 0);
}

std::optional<int32_t> AsColour(const Variant& v) {
  if (auto n = v.AsLong()) return n;
  auto d = v.AsDouble();
  // Accepts only whole doubles in the unsigned 32-bit range, checked before the cast; 2147483663.0
  // becomes -2147483633, while 1.5 or -1.0 gives nullopt.
  if (d && *d >= 0 && *d <= 4294967295.0 && *d == static_cast<double>(static_cast<uint32_t>(*d)))
    return static_cast<int32_t>(static_cast<uint32_t>(*d));
  return std::nullopt;
}

namespace {
template <typename T, typename Conv>
HResult Convert(const std::vector<Variant>& args, std::optional<T>& out, Conv conv) {
  // The count is checked before any conversion, so a wrong count leaves `out` untouched.
  if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
  out = conv(args[0]);
  return out ? S_OK : DISP_E_TYPEMISMATCH;
}
}  // namespace

HResult PutArg(const std::vector<Variant>& args, std::optional<int32_t>& out) {
  return Convert(args, out, [](const Variant& v) { return v.AsLong(); });
}
HResult PutArg(const std::vector<Variant>& args, std::optional<int16_t>& out) {
  return Convert(args, out, [](const Variant& v) { return v.AsInteger(); });
}
HResult PutArg(const std::vector<Variant>& args, std::optional<bool>& out) {
  return Convert(args, out, [](const Variant& v) { return v.AsBool(); });
}
HResult PutArg(const std::vector<Variant>& args, std::optional<std::string>& out) {
  // Wrapping AsString always yields a value, so a string put never gives a type mismatch.
  return Convert(args, out, [](const Variant& v) { return std::optional<std::string>(v.AsString()); });
}
HResult PutArg(const std::vector<Variant>& args, std::optional<OleColour>& out) {
  return Convert(args, out, [](const Variant& v) -> std::optional<OleColour> {
    if (auto c = AsColour(v)) return OleColour{*c};
    return std::nullopt;
  });
}

}  // namespace kxcontrols
