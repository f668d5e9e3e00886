// Control hosting: control libraries, the registry of their classes, and the
// host side (create by class id, dispatch by dispatch id, property bag,
// property-changed notice, ambient user mode, events).
//
// Host usage (a feed window and its capture control):
//
//   std::string err;
//   auto wav = plat::ax::HostedControl::Create(kClsidWavespool, this, true, &err);
//   if (!wav) { ... err tells why ... }
//   plat::ax::MemoryPropertyBag bag;                 // the stored layout values
//   bag.Set("NumberChannels", 1); bag.Set("SampleRate", 22050);
//   bag.Set("WaveDeviceNumber", 0);
//   wav->Load(bag);                                  // or wav->InitNew()
//   wav->onEvent = [&](plat::ax::DispId id, std::vector<plat::ax::Variant>& a) {
//     // WaveInBufferReceived: id 1, a[0] = ptrBuffer (LongPtr), a[1] = BufferSize
//     auto* p = reinterpret_cast<const char*>(a[0].ToPtr());
//     int32_t n = a[1].ToLong();
//   };
//   wav->Put(DISPID_NumberChannels, 2);
//   int32_t rc = wav->Call(DISPID_StartWavespool).ToLong();
//   int16_t level = wav->Get(DISPID_Volume).ToInteger();
//
// Every call runs on the UI thread; events are raised synchronously from
// inside the control. The control's dispatch ids and class id are in the
// control library's own ids header (capture-control/axWavespool_ids.h).
//
// A control library exports the four entry points (extern "C"):
//   int32_t DllRegisterServer();   int32_t DllUnregisterServer();
//   int32_t DllGetClassObject(const char* clsid, IClassFactory** out);
//   int32_t DllCanUnloadNow();
// Its register entry point calls RegisterLibrary with its class table; the
// registry is the file $NEWSRIG_REGISTRY, else "controls.reg" in the program
// folder when there is one (a build writes it), else "controls.reg" in
// ProfileDir() (the user's, written by running regsvr by hand). A library
// lying in the registry's folder is named by its file name, read relative
// to that folder; any other by its absolute path.
#pragma once
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hwnd.h"

class QWidget;

namespace plat::ax {

using HResult = int32_t;
using DispId = int32_t;

constexpr HResult S_OK = 0;
constexpr HResult S_FALSE = 1;
constexpr HResult E_FAIL = static_cast<HResult>(0x80004005u);
constexpr HResult E_INVALIDARG = static_cast<HResult>(0x80070057u);
constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000Eu);
constexpr HResult CLASS_E_CLASSNOTAVAILABLE = static_cast<HResult>(0x80040111u);
constexpr HResult REGDB_E_CLASSNOTREG = static_cast<HResult>(0x80040154u);
constexpr HResult SELFREG_E_CLASS = static_cast<HResult>(0x80040201u);
constexpr HResult DISP_E_MEMBERNOTFOUND = static_cast<HResult>(0x80020003u);
constexpr HResult DISP_E_TYPEMISMATCH = static_cast<HResult>(0x80020005u);
constexpr HResult DISP_E_BADPARAMCOUNT = static_cast<HResult>(0x8002000Eu);
constexpr HResult DISP_E_OVERFLOW = static_cast<HResult>(0x8002000Au);

inline bool Failed(HResult hr) { return hr < 0; }

// Invoke kinds.
constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// A value passed across the dispatch interface. LongPtr carries addresses
// and handles (pointer-sized).
class Variant {
 public:
  enum class Type { Empty, Boolean, Integer, Long, LongPtr, Double, String };
  Variant() = default;
  Variant(bool v) : v_(v) {}
  Variant(int16_t v) : v_(v) {}
  Variant(int32_t v) : v_(v) {}
  Variant(intptr_t v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}
  static Variant Ptr(const void* p) { return Variant(reinterpret_cast<intptr_t>(p)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsEmpty() const { return v_.index() == 0; }

  // Conversions with the usual coercion (True is -1, numbers round half to
  // even, numeric text is read); nullopt when the value does not convert.
  std::optional<bool> AsBool() const;
  std::optional<int16_t> AsInteger() const;
  std::optional<int32_t> AsLong() const;
  std::optional<intptr_t> AsPtr() const;
  std::optional<double> AsDouble() const;
  std::string AsString() const;
  // The same, 0 / False when the value does not convert.
  bool ToBool() const { return AsBool().value_or(false); }
  int16_t ToInteger() const { return AsInteger().value_or(0); }
  int32_t ToLong() const { return AsLong().value_or(0); }
  intptr_t ToPtr() const { return AsPtr().value_or(0); }
  double ToDouble() const { return AsDouble().value_or(0); }

  bool operator==(const Variant& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, bool, int16_t, int32_t, intptr_t, double, std::string> v_;
};

// The container's property bag. Read gives nullopt for a missing key; a
// stored value that does not convert is the control's business.
class PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  virtual std::optional<Variant> Read(const std::string& name) = 0;
  // False when the value could not be written.
  virtual bool Write(const std::string& name, const Variant& value) = 0;
};

// A bag held in memory (the container stores it as it likes).
class MemoryPropertyBag : public PropertyBag {
 public:
  std::optional<Variant> Read(const std::string& name) override;
  bool Write(const std::string& name, const Variant& value) override;
  void Set(const std::string& name, const Variant& value) { values[name] = value; }
  void Remove(const std::string& name) { values.erase(name); }
  std::map<std::string, Variant> values;
};

// What a control sees of its container.
class IControlSite {
 public:
  virtual ~IControlSite() = default;
  // Ambient user mode: true at run time, false in a designer.
  virtual bool AmbientUserMode() = 0;
  // The property-changed notice, by the property's name.
  virtual void PropertyChanged(const std::string& name) = 0;
  // An event raised to the host; arguments by reference may be changed.
  virtual void FireEvent(DispId id, std::vector<Variant>& args) = 0;
  // The extender's parent (container widget) and its window handle.
  virtual QWidget* ContainerWidget() = 0;
  virtual HWND ContainerHwnd() = 0;
};

// A control object living in a control library.
class IControl {
 public:
  // Destroys the control (its terminate runs first).
  virtual void Release() = 0;
  virtual void SetClientSite(IControlSite* site) = 0;
  // New control (default values), or loaded from the container's bag.
  virtual void InitNew() = 0;
  virtual void Load(PropertyBag& bag) = 0;
  virtual void Save(PropertyBag& bag) = 0;
  // Dispatch by id. `args` in declaration order (not reversed).
  virtual HResult Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) = 0;
  // Member name to dispatch id (case-insensitive); nullopt when unknown.
  virtual std::optional<DispId> GetIdOfName(std::string_view name) = 0;
  // The control's surface widget (made on first use, parented to `parent`).
  virtual QWidget* Surface(QWidget* parent) = 0;
  // Class ids of the property pages the control names, in order (see
  // CreatePropertyPage), and the names of its colour properties (what the
  // standard colour page offers).
  virtual std::vector<std::string> PropertyPages() { return {}; }
  virtual std::vector<std::string> ColourProperties() { return {}; }

 protected:
  virtual ~IControl() = default;
};

// The description of the error that the last failed Invoke on this thread
// raised (a control sets it before returning the failure); "" when none.
void SetErrorInfo(const std::string& description);
std::string GetErrorInfo();

// Late binding: members reached by name on any control.
HResult InvokeByName(IControl* control, std::string_view name, uint16_t kind, std::vector<Variant>& args,
                     Variant* result);
// The property's value; `hr` (optional) gets the outcome.
Variant GetProperty(IControl* control, std::string_view name, HResult* hr = nullptr);
HResult SetProperty(IControl* control, std::string_view name, const Variant& value);

// A property page: a panel a designer shows for the selected controls.
// The designer sets the selection, shows the page's surface, and calls
// Apply when the user confirms; the page marks itself changed when the
// user edits it.
//
//   auto page = plat::ax::CreatePropertyPage(clsid, &err);
//   page->onChanged = [&](bool changed) { applyButton->setEnabled(changed); };
//   page->SetSelectedControls({led->control()});
//   layout->addWidget(page->Surface(dialog));
//   if (plat::ax::Failed(page->Apply())) show plat::ax::GetErrorInfo();
class PropertyPage {
 public:
  virtual ~PropertyPage() = default;

  void SetSelectedControls(std::vector<IControl*> controls);
  const std::vector<IControl*>& SelectedControls() const { return selected_; }
  // Writes the page's values to the controls; on success the changed mark
  // is cleared. A failure's description is in GetErrorInfo().
  HResult Apply();
  bool Changed() const { return changed_; }
  void SetChanged(bool changed);
  virtual std::string Caption() const = 0;
  virtual QWidget* Surface(QWidget* parent) = 0;

  std::function<void(bool)> onChanged;

 protected:
  virtual void SelectionChanged() = 0;
  virtual HResult ApplyChanges() = 0;

 private:
  std::vector<IControl*> selected_;
  bool changed_ = false;
};

// Class id of the standard colour page (part of the hosting layer).
inline constexpr const char* kClsidStandardColorPage = "{06A6B3B1-2A7C-472F-8273-75B150C34942}";

class IClassFactory {
 public:
  virtual IControl* CreateInstance() = 0;
  // A class object of a property page makes pages instead.
  virtual PropertyPage* CreatePropertyPage() { return nullptr; }

 protected:
  virtual ~IClassFactory() = default;
};

struct ReleaseControl {
  void operator()(IControl* c) const {
    if (c) c->Release();
  }
};
using ControlPtr = std::unique_ptr<IControl, ReleaseControl>;

// An OLE colour: 0x00BBGGRR, or 0x800000nn for the system colour nn (the
// colour plat::ColourOf gives for it). The RGB value as 0x00BBGGRR; nullopt
// for neither.
std::optional<uint32_t> TranslateColor(int32_t oleColour);

// ---- registry ----

// One class of a control library, as its register entry point writes it.
struct ClassInfo {
  std::string clsid;         // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  std::string progId;        // "Wavespool.axWavespool"
  std::string typeLibId;     // type library identity
  std::string typeLibName;   // "Wavespool"
  std::string typeLibVersion;  // "1.0"
};

// Path of the registry file in use.
std::string RegistryPath();
// Registers / removes the classes of the library that contains `addressInLibrary`.
HResult RegisterLibrary(const std::vector<ClassInfo>& classes, const void* addressInLibrary);
HResult UnregisterLibrary(const std::vector<ClassInfo>& classes);
// The registered entry of a class id or programmatic id.
struct RegisteredClass {
  std::string clsid, progId, library, typeLibId, typeLibName, typeLibVersion;
};
std::optional<RegisteredClass> LookupClass(const std::string& clsidOrProgId);

// Registers a library file by calling its DllRegisterServer (loading it).
HResult RegisterServerFile(const std::string& libraryPath, bool unregister = false,
                           std::string* error = nullptr);

// Creates a control by class id (or programmatic id): the library is
// loaded on demand and its class object asked for an instance.
ControlPtr CreateControl(const std::string& clsidOrProgId, std::string* error = nullptr);

// Makes a property page by class id: the standard colour page, or a page
// class of a registered library.
std::unique_ptr<PropertyPage> CreatePropertyPage(const std::string& clsidOrProgId, std::string* error = nullptr);

// ---- library side ----

// Live objects of the library, for DllCanUnloadNow.
void ModuleLock();
void ModuleUnlock();
bool ModuleCanUnload();

// ---- host side ----

// A control placed on a container: its site, with the host's handlers.
class HostedControl : public IControlSite {
 public:
  static std::unique_ptr<HostedControl> Create(const std::string& clsidOrProgId,
                                               QWidget* container = nullptr,
                                               bool userMode = true,
                                               std::string* error = nullptr);
  ~HostedControl() override;

  void InitNew() { control_->InitNew(); }
  void Load(PropertyBag& bag) { control_->Load(bag); }
  void Save(PropertyBag& bag) { control_->Save(bag); }

  HResult Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) {
    return control_->Invoke(id, kind, args, result);
  }
  // Property get / put and method call; the result is Empty on failure and
  // LastError() tells the failure.
  Variant Get(DispId id);
  HResult Put(DispId id, const Variant& value);
  Variant Call(DispId id, std::vector<Variant> args = {});
  HResult LastError() const { return lastError_; }
  // The description of the last failure ("" when it gave none).
  const std::string& LastErrorDescription() const { return lastErrorDescription_; }
  std::optional<DispId> IdOfName(std::string_view name) { return control_->GetIdOfName(name); }

  QWidget* Surface() { return control_->Surface(container_); }
  IControl* control() { return control_.get(); }

  void SetUserMode(bool userMode) { userMode_ = userMode; }

  // Host handlers.
  std::function<void(DispId, std::vector<Variant>&)> onEvent;
  std::function<void(const std::string&)> onPropertyChanged;

  // IControlSite
  bool AmbientUserMode() override { return userMode_; }
  void PropertyChanged(const std::string& name) override;
  void FireEvent(DispId id, std::vector<Variant>& args) override;
  QWidget* ContainerWidget() override { return container_; }
  HWND ContainerHwnd() override;

 private:
  HostedControl() = default;
  ControlPtr control_;
  QPointer<QWidget> container_;  // null once the host deleted it
  HWND containerHwnd_ = 0;
  bool userMode_ = true;
  HResult lastError_ = S_OK;
  std::string lastErrorDescription_;
};

}  // namespace plat::ax

// Entry point signatures of a control library.
extern "C" {
using DllRegisterServerFn = int32_t (*)();
using DllUnregisterServerFn = int32_t (*)();
using DllGetClassObjectFn = int32_t (*)(const char* clsid, plat::ax::IClassFactory** out);
using DllCanUnloadNowFn = int32_t (*)();
}
