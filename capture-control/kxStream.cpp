// Entry points of the control library kxStream.
#include <cstdint>

#include "axWavespool.h"
#include "axhost.h"
#include "paths.h"

namespace {

// The library's one class, shared by registering and unregistering.
std::vector<plat::ax::ClassInfo> Classes() {
  using namespace wavespool;
  return {{kClsidWavespool, kProgIdWavespool, kLibIdWavespool, kTypeLibName, kTypeLibVersion}};
}

class WavespoolFactory : public plat::ax::IClassFactory {
 public:
  // Each call makes a new control on the heap, which deletes itself in Release.
  plat::ax::IControl* CreateInstance() override { return new wavespool::axWavespool; }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t DllRegisterServer() {
  return plat::ax::RegisterLibrary(Classes(), reinterpret_cast<const void*>(&DllRegisterServer));
}

__attribute__((visibility("default"))) int32_t DllUnregisterServer() {
  return plat::ax::UnregisterLibrary(Classes());
}

__attribute__((visibility("default"))) int32_t DllGetClassObject(const char* clsid,
                                                                  plat::ax::IClassFactory** out) {
  // One static factory answers every request, so the pointer handed out stays valid while the
  // library is loaded.
  static WavespoolFactory factory;
  if (!out) return plat::ax::E_INVALIDARG;
  *out = nullptr;
  // A null or different class id gives CLASS_E_CLASSNOTAVAILABLE with *out left null; the match
  // ignores case.
  if (!clsid || !plat::EqualsNoCase(clsid, wavespool::kClsidWavespool))
    return plat::ax::CLASS_E_CLASSNOTAVAILABLE;
  *out = &factory;
  return plat::ax::S_OK;
}

__attribute__((visibility("default"))) int32_t DllCanUnloadNow() {
  return plat::ax::ModuleCanUnload() ? plat::ax::S_OK : plat::ax::S_FALSE;
}

}
