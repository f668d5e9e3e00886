// Linked into every test and benchmark program: before main, the program
// gets folders of its own for everything the programs keep per user (home,
// configuration, INI files, control registry, runtime folder), so it never
// reads or writes the user's, nor meets another test's; fontconfig builds
// its cache there too, not in the machine's. The registry starts
// as a copy of the build's own (NEWSRIG_BIN_DIR/controls.reg), its libraries
// named by their absolute paths. Children
// inherit the environment; a test program started by another keeps its
// parent's folders (NEWSRIG_PRIVATE_ENV). The folder goes when the program ends
// (NEWSRIG_KEEP_TEST_TMP keeps it).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A font configuration like the machine's, but for the cache fontconfig
// writes: the machine's cache is read where it is current, and what is built
// anew goes to `cache`, never to the machine's.
void WriteFontConfig(const fs::path& file, const fs::path& cache) {
  std::ofstream out(file, std::ios::binary);
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
      << "  <dir>/usr/share/fonts</dir>\n  <dir>/usr/local/share/fonts</dir>\n"
      << "  <cachedir>" << cache.string() << "</cachedir>\n"
      << "  <cachedir>/var/cache/fontconfig</cachedir>\n"
      << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n";
}

// A copy of a registry in another folder: the libraries the registry names
// relative to its own folder are named there by their absolute paths.
void CopyRegistry(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return;
  std::ofstream out(to, std::ios::binary);
  const std::string key = "Library=";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] != '/')
      line = key + (from.parent_path() / line.substr(key.size())).lexically_normal().string();
    out << line << '\n';
  }
}

class PrivateEnvironment {
 public:
  PrivateEnvironment() {
    std::error_code ec;
    // A test or benchmark program started by another keeps its folders.
    if (const char* mine = std::getenv("NEWSRIG_PRIVATE_ENV"); mine && *mine && fs::is_directory(mine, ec))
      return;
    fs::create_directories(NEWSRIG_PRIVATE_ROOT, ec);
    std::string templ = std::string(NEWSRIG_PRIVATE_ROOT) + "/env-XXXXXX";
    if (!::mkdtemp(templ.data())) return;
    root_ = templ;
    owner_ = ::getpid();
    const fs::path r(root_);
    for (const char* sub : {"home", "config", "ini", "run", "cache/fontconfig"}) fs::create_directories(r / sub, ec);
    ::chmod((r / "run").c_str(), 0700);
    const fs::path registry = r / "controls.reg";
    CopyRegistry(fs::path(NEWSRIG_BIN_DIR) / "controls.reg", registry);
    ::setenv("HOME", (r / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
    ::setenv("NEWSRIG_INI_DIR", (r / "ini").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (r / "run").c_str(), 1);
    ::setenv("NEWSRIG_REGISTRY", registry.c_str(), 1);
    WriteFontConfig(r / "fonts.conf", r / "cache/fontconfig");
    ::setenv("FONTCONFIG_FILE", (r / "fonts.conf").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (r / "cache").c_str(), 1);
    ::setenv("NEWSRIG_PRIVATE_ENV", root_.c_str(), 1);
  }
  ~PrivateEnvironment() {
    // Not in a forked child that ends through exit().
    if (root_.empty() || ::getpid() != owner_ || std::getenv("NEWSRIG_KEEP_TEST_TMP")) return;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  std::string root_;
  pid_t owner_ = 0;
};

const PrivateEnvironment privateEnvironment;

}  // namespace
