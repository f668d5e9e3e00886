// Linked into every test and benchmark program: before main, the program
// gets folders of its own for everything the programs keep per user (home,
// configuration, INI files, control registry, runtime folder), so it never
// reads or writes the user's, nor meets another test's. The registry starts
// as a copy of the build's own (NEWSRIG_BIN_DIR/controls.reg). Children
// inherit the environment; a test program started by another keeps its
// parent's folders (NEWSRIG_PRIVATE_ENV). The folder goes when the program ends
// (NEWSRIG_KEEP_TEST_TMP keeps it).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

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
    for (const char* sub : {"home", "config", "ini", "run"}) fs::create_directories(r / sub, ec);
    ::chmod((r / "run").c_str(), 0700);
    const fs::path registry = r / "controls.reg";
    fs::copy_file(fs::path(NEWSRIG_BIN_DIR) / "controls.reg", registry, ec);
    ::setenv("HOME", (r / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
    ::setenv("NEWSRIG_INI_DIR", (r / "ini").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (r / "run").c_str(), 1);
    ::setenv("NEWSRIG_REGISTRY", registry.c_str(), 1);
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
