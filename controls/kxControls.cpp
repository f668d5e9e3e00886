// Entry points of the control library kxControls.
#include <cstdint>
#include <vector>

#include "ax3DBorder.h"
#include "axhost.h"
#include "kxControls_ids.h"
#include "paths.h"

namespace kxcontrols {
namespace {

struct ClassEntry {
  const char* clsid;
  const char* progId;
  plat::ax::IControl* (*make)();
};

const ClassEntry kClasses[] = {
    {kClsidAx3DBorder, kProgIdAx3DBorder, []() -> plat::ax::IControl* { return new ax3DBorder; }},
};

std::vector<plat::ax::ClassInfo> Classes() {
  std::vector<plat::ax::ClassInfo> v;
  for (auto& c : kClasses) v.push_back({c.clsid, c.progId, kLibIdKxControls, kTypeLibName, kTypeLibVersion});
  return v;
}

class Factory : public plat::ax::IClassFactory {
 public:
  explicit Factory(const ClassEntry* entry) : entry_(entry) {}
  plat::ax::IControl* CreateInstance() override { return entry_->make(); }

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
  static std::vector<Factory> factories = [] {
    std::vector<Factory> f;
    for (auto& c : kClasses) f.emplace_back(&c);
    return f;
  }();
  if (!out) return plat::ax::E_INVALIDARG;
  *out = nullptr;
  for (size_t i = 0; i < std::size(kClasses); ++i) {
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
