/*
 * Hosts controls that live in shared libraries, found through a plain-text registry file. That
 * file holds one section per class, keyed by class id. RegisterLibrary and UnregisterLibrary
 * rewrite it under a folder lock, and Lookup reads it. CreateControl and CreatePropertyPage go
 * from a class id or ProgID through the registry to the library, which is dlopen'd once and kept,
 * and then to its DllGetClassObject factory. HostedControl wraps a created control for a host,
 * sending property gets, puts and calls through Invoke and keeping the last result and error
 * description. Error descriptions travel in a thread-local string that callers clear before a call
 * and read back after a failure.
 */
#include "axhost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "ansi.h"
#include "colorref.h"
#include "fileio.h"
#include "forms.h"
#include "msgbox.h"
#include "paths.h"

namespace plat::ax {

namespace fs = std::filesystem;

// ---- Variant ----

namespace {

std::optional<double> ParseNumber(const std::string& text) {
  std::string s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  if (s.empty()) return std::nullopt;
  if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h')) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str() + 2, &end, 16);
    // A non-zero *end means characters were left over after the hex digits, as in "&H1G"; the size
    // > 2 check requires at least one digit.
    if (*end || errno) return std::nullopt;
    return static_cast<double>(v);
  }
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(s.c_str(), &end);
  if (*end || errno || end == s.c_str() || std::isnan(v) || std::isinf(v)) return std::nullopt;
  return v;
}

template <typename T>
std::optional<T> RoundTo(double v) {
  // For example, 2.5 rounds to 2 and 3.5 rounds to 4.
  double r = std::nearbyint(v);  // half to even
  // Written as a negated range test so NaN, which compares false with everything, is rejected too.
  // For example, 40000 is out of range for int16_t and gives nullopt.
  if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) &&
        r <= static_cast<double>(std::numeric_limits<T>::max())))
    return std::nullopt;
  return static_cast<T>(r);
}

}  // namespace

std::optional<double> Variant::AsDouble() const {
  switch (type()) {
    case Type::Empty: return 0.0;
    // Boolean true counts as -1, so AsLong of true is -1 and AsString gives "True".
    case Type::Boolean: return std::get<bool>(v_) ? -1.0 : 0.0;
    case Type::Integer: return std::get<int16_t>(v_);
    case Type::Long: return std::get<int32_t>(v_);
    case Type::LongPtr: return static_cast<double>(std::get<intptr_t>(v_));
    case Type::Double: return std::get<double>(v_);
    case Type::String: {
      const std::string& s = std::get<std::string>(v_);
      // Strings "True" and "False" in any case convert like Booleans; any other string must parse
      // as a number.
      if (EqualsNoCase(s, "True")) return -1.0;
      if (EqualsNoCase(s, "False")) return 0.0;
      return ParseNumber(s);
    }
  }
  return std::nullopt;
}

std::optional<bool> Variant::AsBool() const {
  auto d = AsDouble();
  if (!d) return std::nullopt;
  // Any non-zero number is true: "0.1" gives true, while "abc" gives nullopt.
  return *d != 0;
}

std::optional<int16_t> Variant::AsInteger() const {
  auto d = AsDouble();
  if (!d) return std::nullopt;
  return RoundTo<int16_t>(*d);
}

std::optional<int32_t> Variant::AsLong() const {
  auto d = AsDouble();
  if (!d) return std::nullopt;
  return RoundTo<int32_t>(*d);
}

std::optional<intptr_t> Variant::AsPtr() const {
  // A LongPtr is returned as is; going through a double would lose low bits of values above 2^53.
  if (type() == Type::LongPtr) return std::get<intptr_t>(v_);
  auto d = AsDouble();
  if (!d) return std::nullopt;
  return RoundTo<intptr_t>(*d);
}

std::string Variant::AsString() const {
  switch (type()) {
    case Type::Empty: return "";
    case Type::Boolean: return std::get<bool>(v_) ? "True" : "False";
    case Type::Integer: return std::to_string(std::get<int16_t>(v_));
    case Type::Long: return std::to_string(std::get<int32_t>(v_));
    case Type::LongPtr: return std::to_string(std::get<intptr_t>(v_));
    case Type::Double: {
      std::ostringstream o;
      // 15 significant digits: 0.1 prints as "0.1" and 1/3 as 0.333333333333333.
      o.precision(15);
      o << std::get<double>(v_);
      return o.str();
    }
    case Type::String: return std::get<std::string>(v_);
  }
  return "";
}

std::optional<Variant> MemoryPropertyBag::Read(const std::string& name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

bool MemoryPropertyBag::Write(const std::string& name, const Variant& value) {
  // A later Write of the same name replaces the earlier value.
  values[name] = value;
  return true;
}

// ---- colours ----

std::optional<uint32_t> TranslateColor(int32_t oleColour) {
  uint32_t c = static_cast<uint32_t>(oleColour);
  // A colour whose top byte is zero is returned unchanged.
  if ((c & 0xFF000000u) == 0) return c;
  // Beyond plain colours, only 0x80000000 to 0x80000018 go on to ColourOf and RefOf; for example
  // 0x80000019 or 0x01000000 give nullopt.
  if ((c & 0xFFFFFF00u) != 0x80000000u || (c & 0xFF) > 0x18) return std::nullopt;
  return static_cast<uint32_t>(RefOf(ColourOf(oleColour)));
}

// ---- registry file ----

namespace {

// The registry file as it stands: lines before the first section, then
// each section with its own lines (keys, comments, blank lines), every line
// kept as read. Writers change only the sections of the classes they
// register or remove; everything else is written back byte for byte.
struct RegFile {
  struct Section {
    std::string name;
    std::string header;               // the "[name]" line as read
    std::vector<std::string> lines;   // the lines up to the next section
  };
  std::vector<std::string> preamble;
  std::vector<Section> sections;
  bool existed = false;
  bool crlf = false;  // lines of an existing file end in CR LF

  // std::getline splits on LF only, so lines of a CR LF file keep their CR; Bare drops it for
  // parsing while the stored line keeps it.
  static std::string Bare(const std::string& line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
  }

  // The registry as it stands; `error` gets 0, or the errno value when the
  // file exists but could not be read whole (the lines are then empty and
  // must not be written back as the registry).
  static RegFile Read(const std::string& path, int& error) {
    RegFile f;
    std::string data;
    error = 0;
    if (!ReadWholeFile(path, data, PathGiven::Real)) {
      // A missing file or folder is not an error and reads as an empty registry. A failure with
      // errno left at 0 is reported as EIO, so error is never 0 for a real failure.
      if (errno != ENOENT && errno != ENOTDIR) error = errno ? errno : EIO;
      return f;
    }
    f.existed = true;
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line)) {
      std::string bare = Bare(line);
      // Runs only while nothing has been stored yet, so the first line alone decides the line
      // ending; an empty file stays LF.
      if (f.preamble.empty() && f.sections.empty()) f.crlf = bare.size() != line.size();
      if (!bare.empty() && bare[0] == '[') {
        auto e = bare.find(']');
        // The name runs to the first ']', or to the end of the line when there is none: "[{ABC}]"
        // gives "{ABC}". The raw line, CR included, is kept as the header.
        f.sections.push_back({bare.substr(1, e == std::string::npos ? std::string::npos : e - 1), line, {}});
      } else if (f.sections.empty()) {
        f.preamble.push_back(line);
      } else {
        f.sections.back().lines.push_back(line);
      }
    }
    return f;
  }

  // Replaces the file as a whole (through a symbolic link to the file it
  // names, keeping the file's permissions). 0 or the errno value.
  int Write(const std::string& path) const {
    std::string out;
    // Only a newly created file gets this leading comment line; an existing file's preamble is
    // written back as read.
    if (!existed) out += "; Registered control classes\n";
    for (auto& l : preamble) out += l + "\n";
    for (auto& s : sections) {
      out += s.header + "\n";
      for (auto& l : s.lines) out += l + "\n";
    }
    // Stored lines still carry their CR, so appending "\n" reproduces a CR LF file unchanged.
    return ReplaceFile(path, out);
  }

  // Puts the class's entry in place of its first section (or at the end)
  // and drops any other section of the same class.
  void Put(const std::string& name, std::vector<std::pair<std::string, std::string>> keys) {
    // New lines get a CR of their own to match a CR LF file, because Write appends only "\n".
    const std::string eol = crlf ? "\r" : "";
    std::vector<std::string> lines;
    for (auto& [k, v] : keys) lines.push_back(k + "=" + v + eol);
    bool placed = false;
    // The first section of the class, compared without case, keeps its header and position but
    // gets the new keys; any later duplicates are erased. Registering twice therefore leaves one
    // section.
    std::erase_if(sections, [&](Section& s) {
      if (!EqualsNoCase(s.name, name)) return false;
      if (placed) return true;
      s.lines = lines;
      placed = true;
      return false;
    });
    // A class not yet present is appended at the end, with a header built from its name.
    if (!placed) sections.push_back({name, "[" + name + "]" + eol, std::move(lines)});
  }

  void Remove(const std::string& name) {
    std::erase_if(sections, [&](const Section& s) { return EqualsNoCase(s.name, name); });
  }

  // Skips blank lines and ';' comments and compares keys without case; the value is everything
  // after the first '='. A missing key and an empty value both give "".
  static std::string Get(const Section& s, const std::string& key) {
    for (auto& l : s.lines) {
      std::string bare = Bare(l);
      if (bare.empty() || bare[0] == ';') continue;
      auto eq = bare.find('=');
      if (eq != std::string::npos && EqualsNoCase(bare.substr(0, eq), key)) return bare.substr(eq + 1);
    }
    return "";
  }
};

// Serialises writers of the registry, also across processes.
class RegistryLock {
 public:
  // The lock is taken on the registry's folder, which stays in place while ReplaceFile swaps the
  // file inside it. When the folder cannot be opened, no lock is held. flock with LOCK_EX blocks
  // until other holders release it.
  explicit RegistryLock(const std::string& path) {
    fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~RegistryLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }

 private:
  int fd_ = -1;
};

// Any name starting with '{' is looked up as a class id, and anything else as a ProgID.
bool LooksLikeClsid(const std::string& s) { return !s.empty() && s[0] == '{'; }

// A registration that failed on the registry file: the error description
// names the file and the system's reason.
HResult RegistryFailure(const std::string& what, const std::string& path, int err) {
  SetErrorInfo(what + path + ": " + std::strerror(err));
  return SELFREG_E_CLASS;
}

}  // namespace

std::string RegistryPath() {
  // A non-empty environment setting wins; otherwise a controls.reg in the program folder is used
  // if it exists, else the one in the profile folder.
  if (const char* r = std::getenv("NEWSRIG_REGISTRY"); r && *r) return r;
  // A build writes the registry of its own libraries into its program folder.
  std::error_code ec;
  fs::path beside = fs::path(ProgramDir()) / "controls.reg";
  if (fs::exists(beside, ec)) return beside.string();
  return (fs::path(ProfileDir()) / "controls.reg").string();
}

namespace {
// The folder of the registry file, against which its relative library
// paths are read.
fs::path RegistryFolder(const std::string& registry) {
  std::error_code ec;
  return fs::absolute(registry, ec).lexically_normal().parent_path();
}
}  // namespace

HResult RegisterLibrary(const std::vector<ClassInfo>& classes, const void* addressInLibrary) {
  Dl_info info{};
  // dladdr finds the shared object containing the given address. When that fails, the result is
  // SELFREG_E_CLASS with no error description set.
  if (!dladdr(addressInLibrary, &info) || !info.dli_fname) return SELFREG_E_CLASS;
  std::error_code ec;
  std::string library = fs::absolute(info.dli_fname, ec).lexically_normal().string();
  std::string path = RegistryPath();
  // A library beside the registry is named by its file name alone, so the
  // folder keeps finding its own libraries wherever it is copied.
  if (fs::equivalent(fs::path(library).parent_path(), RegistryFolder(path), ec))
    library = fs::path(library).filename().string();
  // The lock covers the whole read, modify and write cycle, so two registering processes cannot
  // drop each other's sections.
  RegistryLock lock(path);
  int err = 0;
  RegFile f = RegFile::Read(path, err);
  // An existing file that cannot be read aborts the registration rather than being overwritten
  // with only these classes.
  if (err) return RegistryFailure("could not read the control registry ", path, err);
  // Each class gets exactly these five keys; any other keys of its earlier section are replaced.
  for (auto& c : classes)
    f.Put(c.clsid, {{"ProgID", c.progId},
                    {"Library", library},
                    {"TypeLib", c.typeLibId},
                    {"TypeLibName", c.typeLibName},
                    {"TypeLibVersion", c.typeLibVersion}});
  if ((err = f.Write(path))) return RegistryFailure("could not write the control registry ", path, err);
  return S_OK;
}

HResult UnregisterLibrary(const std::vector<ClassInfo>& classes) {
  std::string path = RegistryPath();
  RegistryLock lock(path);
  int err = 0;
  RegFile f = RegFile::Read(path, err);
  if (err) return RegistryFailure("could not read the control registry ", path, err);
  // With no registry file there is nothing to remove, and no file is created.
  if (!f.existed) return S_OK;
  for (auto& c : classes) f.Remove(c.clsid);
  if ((err = f.Write(path))) return RegistryFailure("could not write the control registry ", path, err);
  return S_OK;
}

namespace {
// The registered entry of a class; `readError` gets the errno value when
// the registry exists but could not be read.
std::optional<RegisteredClass> Lookup(const std::string& clsidOrProgId, const std::string& path, int& readError) {
  // Reads without taking the lock. After a read error the section list is empty, so the result is
  // nullopt with readError set.
  RegFile f = RegFile::Read(path, readError);
  for (auto& s : f.sections) {
    // The first matching section wins. A ProgID is compared against each section's ProgID key
    // without case.
    bool match = LooksLikeClsid(clsidOrProgId) ? EqualsNoCase(s.name, clsidOrProgId)
                                               : EqualsNoCase(RegFile::Get(s, "ProgID"), clsidOrProgId);
    if (!match) continue;
    RegisteredClass r;
    r.clsid = s.name;
    r.progId = RegFile::Get(s, "ProgID");
    r.library = RegFile::Get(s, "Library");
    // Relative library paths are resolved against the registry's own folder, not the working
    // directory.
    if (!r.library.empty() && fs::path(r.library).is_relative())
      r.library = (RegistryFolder(path) / r.library).lexically_normal().string();
    r.typeLibId = RegFile::Get(s, "TypeLib");
    r.typeLibName = RegFile::Get(s, "TypeLibName");
    r.typeLibVersion = RegFile::Get(s, "TypeLibVersion");
    return r;
  }
  return std::nullopt;
}
}  // namespace

std::optional<RegisteredClass> LookupClass(const std::string& clsidOrProgId) {
  int readError = 0;
  // The read error is dropped here, so a registry that cannot be read looks the same as an
  // unregistered class.
  return Lookup(clsidOrProgId, RegistryPath(), readError);
}

// ---- loading libraries ----

namespace {

std::mutex& LibLock() {
  static std::mutex m;
  return m;
}

// Loaded libraries stay loaded for the life of the process.
std::map<std::string, void*>& Libraries() {
  // Allocated once and never freed, so the map outlives static destruction and the handles in it
  // are never closed.
  static auto* m = new std::map<std::string, void*>;
  return *m;
}

// Cached by the exact path string; the mutex makes the check and the insert a single step across
// threads. RTLD_NOW resolves every symbol at load, so unresolved symbols fail here rather than on
// a later call.
void* LoadLibrary(const std::string& path, std::string* error) {
  std::lock_guard lk(LibLock());
  auto it = Libraries().find(path);
  if (it != Libraries().end()) return it->second;
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    if (error) *error = std::string("cannot load ") + path + ": " + ::dlerror();
    return nullptr;
  }
  Libraries()[path] = h;
  return h;
}

}  // namespace

HResult RegisterServerFile(const std::string& libraryPath, bool unregister, std::string* error) {
  std::error_code ec;
  // Normalised the same way RegisterLibrary normalises its own path, so both reach the same cache
  // entry.
  std::string path = fs::absolute(libraryPath, ec).lexically_normal().string();
  void* h = LoadLibrary(path, error);
  if (!h) return E_FAIL;
  const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(h, name));
  if (!fn) {
    if (error) *error = path + " has no " + name;
    return E_FAIL;
  }
  // Cleared first, so a description left by an earlier call is never reported for this one; a
  // failure with no description falls back to a generic message.
  SetErrorInfo("");
  HResult hr = fn();
  if (Failed(hr) && error) {
    *error = GetErrorInfo();
    if (error->empty()) *error = std::string(name) + " failed";
  }
  return hr;
}

namespace {
// The class object of a registered class, from its library; null (and
// `error` set) when the class, its library or its class object is missing.
IClassFactory* ClassObject(const std::string& clsidOrProgId, std::string* error) {
  const std::string path = RegistryPath();
  int readError = 0;
  auto reg = Lookup(clsidOrProgId, path, readError);
  if (!reg) {
    if (error)
      *error = readError ? "could not read the control registry " + path + ": " + std::strerror(readError)
                         : "class not registered: " + clsidOrProgId;
    return nullptr;
  }
  void* h = LoadLibrary(reg->library, error);
  if (!h) return nullptr;
  auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
  if (!get) {
    if (error) *error = reg->library + " has no DllGetClassObject";
    return nullptr;
  }
  IClassFactory* factory = nullptr;
  // The factory is asked for the class id stored in the matched section, even when the class was
  // looked up by ProgID.
  if (Failed(get(reg->clsid.c_str(), &factory)) || !factory) {
    if (error) *error = "class not available: " + reg->clsid;
    return nullptr;
  }
  return factory;
}
}  // namespace

ControlPtr CreateControl(const std::string& clsidOrProgId, std::string* error) {
  IClassFactory* factory = ClassObject(clsidOrProgId, error);
  if (!factory) return nullptr;
  ControlPtr c(factory->CreateInstance());
  if (!c && error) *error = "the class object made no control";
  return c;
}

// ---- library side ----

namespace {
std::atomic<int>& LockCount() {
  static std::atomic<int> n{0};
  return n;
}
}  // namespace

void ModuleLock() { ++LockCount(); }
void ModuleUnlock() { --LockCount(); }
// Unloading is allowed only when every ModuleLock call has been matched by a ModuleUnlock.
bool ModuleCanUnload() { return LockCount() == 0; }

// ---- error info and late binding ----

namespace {
// Per thread, so a description set during a call on one thread is not seen or overwritten by
// another.
thread_local std::string t_errorInfo;
}  // namespace

void SetErrorInfo(const std::string& description) { t_errorInfo = description; }
std::string GetErrorInfo() { return t_errorInfo; }

HResult InvokeByName(IControl* control, std::string_view name, uint16_t kind, std::vector<Variant>& args,
                     Variant* result) {
  SetErrorInfo("");
  if (!control) return E_INVALIDARG;
  // Names are resolved by the control itself; an unknown name returns DISP_E_MEMBERNOTFOUND
  // without calling Invoke.
  auto id = control->GetIdOfName(name);
  if (!id) return DISP_E_MEMBERNOTFOUND;
  return control->Invoke(*id, kind, args, result);
}

Variant GetProperty(IControl* control, std::string_view name, HResult* hr) {
  std::vector<Variant> args;
  Variant r;
  HResult h = InvokeByName(control, name, DISPATCH_PROPERTYGET, args, &r);
  // hr may be null when the caller only needs the value.
  if (hr) *hr = h;
  return r;
}

HResult SetProperty(IControl* control, std::string_view name, const Variant& value) {
  std::vector<Variant> args{value};
  return InvokeByName(control, name, DISPATCH_PROPERTYPUT, args, nullptr);
}

// ---- property pages ----

void PropertyPage::SetSelectedControls(std::vector<IControl*> controls) {
  selected_ = std::move(controls);
  // The selection is stored before the hook runs, so overrides see the new list through
  // SelectedControls.
  SelectionChanged();
}

HResult PropertyPage::Apply() {
  SetErrorInfo("");
  HResult hr = ApplyChanges();
  // The changed flag is cleared only when ApplyChanges succeeds; a failed apply leaves the page
  // marked as changed.
  if (!Failed(hr)) SetChanged(false);
  return hr;
}

void PropertyPage::SetChanged(bool changed) {
  changed_ = changed;
  // The handler is copied first, so it may replace or clear onChanged while it runs.
  if (auto handler = onChanged) handler(changed);
}

namespace {

// The standard colour page: the colour properties of the first selected
// control; a colour picked for one is written to every selected control
// on Apply.
class StandardColorPage : public PropertyPage {
 public:
  // QPointer reads null when a parent has already deleted the surface, and deleting null does
  // nothing.
  ~StandardColorPage() override { delete surface_.data(); }
  std::string Caption() const override { return "Color"; }

  // The widgets are built on the first call and filled from names_. Later calls return the same
  // surface, moved under a new parent if one is given.
  QWidget* Surface(QWidget* parent) override {
    if (!surface_) {
      surface_ = new QWidget(parent);
      surface_->setObjectName("StandardColor");
      auto* layout = new QVBoxLayout(surface_);
      auto* label = new QLabel("Properties:", surface_);
      list_ = new QListWidget(surface_);
      list_->setObjectName("lstProperties");
      auto* choose = new QPushButton("Edit...", surface_);
      choose->setObjectName("cmdEdit");
      layout->addWidget(label);
      layout->addWidget(list_);
      layout->addWidget(choose);
      QObject::connect(choose, &QPushButton::clicked, surface_, [this] { ChooseForCurrent(); });
      Fill();
    } else if (parent && surface_->parentWidget() != parent) {
      surface_->setParent(parent);
    }
    return surface_;
  }

  // The colour chosen for the current property through the chooser.
  void ChooseForCurrent() {
    if (!list_ || !list_->currentItem()) return;
    std::string name = ToAnsi(list_->currentItem()->text());
    // A colour already picked but not yet applied is the chooser's starting point; otherwise the
    // first selected control's current value is.
    int32_t initial = pending_.count(name) ? pending_[name] : Current(name);
    if (auto c = Ui().ChooseColour(initial)) {
      pending_[name] = *c;
      SetChanged(true);
    }
  }

 protected:
  void SelectionChanged() override {
    pending_.clear();
    // The listed names come from the first selected control only; with no selection the list is
    // empty.
    names_ = SelectedControls().empty() ? std::vector<std::string>{} : SelectedControls()[0]->ColourProperties();
    Fill();
  }

  HResult ApplyChanges() override {
    // Every pending colour is written to every selected control by name. The first failure returns
    // at once, keeping pending_ for another Apply, while colours already written stay written.
    for (auto& [name, colour] : pending_)
      for (IControl* c : SelectedControls())
        if (HResult hr = SetProperty(c, name, Variant(colour)); Failed(hr)) return hr;
    pending_.clear();
    return S_OK;
  }

 private:
  int32_t Current(const std::string& name) {
    if (SelectedControls().empty()) return 0;
    return GetProperty(SelectedControls()[0], name).ToLong();
  }
  void Fill() {
    if (!list_) return;
    list_->clear();
    for (auto& n : names_) list_->addItem(FromAnsi(n));
    // Selecting the first row lets Edit work without a click on the list.
    if (list_->count()) list_->setCurrentRow(0);
  }

  std::vector<std::string> names_;
  std::map<std::string, int32_t> pending_;
  QPointer<QWidget> surface_;
  QListWidget* list_ = nullptr;
};

}  // namespace

std::unique_ptr<PropertyPage> CreatePropertyPage(const std::string& clsidOrProgId, std::string* error) {
  // The standard colour page is made here, matched without case and with no registry lookup.
  if (EqualsNoCase(clsidOrProgId, kClsidStandardColorPage)) return std::make_unique<StandardColorPage>();
  IClassFactory* factory = ClassObject(clsidOrProgId, error);
  if (!factory) return nullptr;
  std::unique_ptr<PropertyPage> page(factory->CreatePropertyPage());
  if (!page && error) *error = "the class object made no property page";
  return page;
}

// ---- host side ----

std::unique_ptr<HostedControl> HostedControl::Create(const std::string& clsidOrProgId,
                                                     QWidget* container, bool userMode,
                                                     std::string* error) {
  ControlPtr c = CreateControl(clsidOrProgId, error);
  if (!c) return nullptr;
  std::unique_ptr<HostedControl> h(new HostedControl);
  h->container_ = container;
  h->userMode_ = userMode;
  h->control_ = std::move(c);
  // The hosted control reports property changes and events back through this object, which hands
  // them on to the host's handlers.
  h->control_->SetClientSite(h.get());
  return h;
}

HostedControl::~HostedControl() {
  // The control is released before the window handle made for it is destroyed.
  control_.reset();
  if (containerHwnd_) DestroyWindowHandle(containerHwnd_);
}

Variant HostedControl::Get(DispId id) {
  std::vector<Variant> args;
  Variant r;
  SetErrorInfo("");
  lastError_ = control_->Invoke(id, DISPATCH_PROPERTYGET, args, &r);
  // The description is kept only for a failure; it was cleared before the call, so a stale one is
  // never stored.
  lastErrorDescription_ = Failed(lastError_) ? GetErrorInfo() : "";
  return r;
}

HResult HostedControl::Put(DispId id, const Variant& value) {
  std::vector<Variant> args{value};
  SetErrorInfo("");
  lastError_ = control_->Invoke(id, DISPATCH_PROPERTYPUT, args, nullptr);
  lastErrorDescription_ = Failed(lastError_) ? GetErrorInfo() : "";
  return lastError_;
}

Variant HostedControl::Call(DispId id, std::vector<Variant> args) {
  Variant r;
  SetErrorInfo("");
  lastError_ = control_->Invoke(id, DISPATCH_METHOD, args, &r);
  lastErrorDescription_ = Failed(lastError_) ? GetErrorInfo() : "";
  return r;
}

void HostedControl::PropertyChanged(const std::string& name) {
  if (auto handler = onPropertyChanged) handler(name);  // a copy: the host may destroy us
}

void HostedControl::FireEvent(DispId id, std::vector<Variant>& args) {
  if (auto handler = onEvent) handler(id, args);  // a copy: the host may destroy us
}

HWND HostedControl::ContainerHwnd() {
  // The parent form's own handle, shared by every control on it.
  if (container_) {
    // Uses the nearest enclosing Form and falls back to the container's top-level window, so every
    // control on one form gets the same handle.
    QWidget* form = container_->window();
    for (QWidget* w = container_; w; w = w->parentWidget()) {
      if (qobject_cast<Form*>(w)) {
        form = w;
        break;
      }
    }
    return WindowOfWidget(form);
  }
  // Without a container, one handle is made on first use and kept until the destructor destroys
  // it.
  if (!containerHwnd_) containerHwnd_ = CreateWindowHandle(container_);
  return containerHwnd_;
}

}  // namespace plat::ax
