// Entry points of the control library kxControls.
#include <cstdint>
#include <vector>

#include "HWndGrab.h"
#include "LED.h"
#include "LEDProperties.h"
#include "ax3DBorder.h"
#include "kxStatus.h"
#include "axhost.h"
#include "kxControls_ids.h"
#include "paths.h"

namespace kxcontrols {
namespace {

// One creatable class per row; make builds a control and makePage builds a property page, and each
// row of kClasses fills only one of the two, so the factory returns null for the other.
struct ClassEntry {
  const char* clsid;
  const char* progId;
  plat::ax::IControl* (*make)();
  plat::ax::PropertyPage* (*makePage)();
};

template <typename T>
plat::ax::IControl* Make() {
  return new T;
}

// Order matters: DllGetClassObject builds its factories in this order and hands out factories[i]
// for a match on row i, so rows and factories must stay aligned.
const ClassEntry kClasses[] = {
    {kClsidAx3DBorder, kProgIdAx3DBorder, &Make<ax3DBorder>, nullptr},
    {kClsidLED, kProgIdLED, &Make<LED>, nullptr},
    {kClsidLEDProperties, kProgIdLEDProperties, nullptr, []() -> plat::ax::PropertyPage* { return new LEDProperties; }},
    {kClsidKxStatus, kProgIdKxStatus, &Make<kxStatus>, nullptr},
    {kClsidHWndGrab, kProgIdHWndGrab, &Make<HWndGrab>, nullptr},
};

// Every class is registered under the same library id, type library name and version; only the
// class id and prog id differ per row.
std::vector<plat::ax::ClassInfo> Classes() {
  std::vector<plat::ax::ClassInfo> v;
  for (auto& c : kClasses) v.push_back({c.clsid, c.progId, kLibIdKxControls, kTypeLibName, kTypeLibVersion});
  return v;
}

class Factory : public plat::ax::IClassFactory {
 public:
  explicit Factory(const ClassEntry* entry) : entry_(entry) {}
  // For the property page row make is null, so asking it for a control yields null rather than a
  // crash.
  plat::ax::IControl* CreateInstance() override { return entry_->make ? entry_->make() : nullptr; }
  plat::ax::PropertyPage* CreatePropertyPage() override { return entry_->makePage ? entry_->makePage() : nullptr; }

 private:
  const ClassEntry* entry_;
};

}  // namespace
}  // namespace kxcontrols

extern "C" {

__attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return plat::ax::RegisterLibrary(kxcontrols::Classes(), reinterpret_cast<const void*>(&DllRegisterServer));
}

__attribute__((visibility("default"))) int32_t DllUnregisterServer() {
  return plat::ax::UnregisterLibrary(kxcontrols::Classes());
}

__attribute__((visibility("default"))) int32_t DllGetClassObject(const char* clsid,
                                                                  plat::ax::IClassFactory** out) {
  using namespace kxcontrols;
  // Built once on the first call, one Factory per kClasses row; the static vector is never resized
  // afterwards, so the pointers handed out stay valid and callers do not own them.
  static std::vector<Factory> factories = [] {
    std::vector<Factory> f;
    for (auto& c : kClasses) f.emplace_back(&c);
    return f;
  }();
  // A null out pointer is rejected; otherwise it is cleared first so every failing path leaves
  // null behind.
  if (!out) return plat::ax::E_INVALIDARG;
  *out = nullptr;
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    // Class ids compare case-insensitively; a null clsid matches no row and ends in
    // CLASS_E_CLASSNOTAVAILABLE.
    if (clsid && plat::EqualsNoCase(clsid, kClasses[i].clsid)) {
      *out = &factories[i];
      return plat::ax::S_OK;
    }
  }
  return plat::ax::CLASS_E_CLASSNOTAVAILABLE;
}

__attribute__((visibility("default"))) int32_t DllCanUnloadNow() {
  return plat::ax::ModuleCanUnload() ? plat::ax::S_OK : plat::ax::S_FALSE;
}

}
