// A small file system (tmpfs) mounted over a folder for one test, to fill
// up. The mount is made in a mount namespace of the test's own thread where
// the machine allows one: the programs the test starts from that thread see
// it, nothing outside the test does, and it goes with the test program even
// when that is killed.
#pragma once
#include <sched.h>
#include <sys/mount.h>

#include <string>
#include <utility>

namespace ts {

struct SmallFileSystem {
  SmallFileSystem(std::string folder, const std::string& size) : path(std::move(folder)) {
    OwnMounts();
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  std::string path;
  bool mounted = false;

 private:
  // Once per program: the calling thread leaves the machine's mounts for a
  // private copy of them.
  static void OwnMounts() {
    static const bool own = ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    (void)own;
  }
};

}  // namespace ts
