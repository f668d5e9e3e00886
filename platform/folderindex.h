// The folder name index behind the case-blind path look-up and the folder
// listings of paths.h, and the change-notice instance through which open
// files are watched for changes.
#pragma once
#include <QPointer>

#include <map>
#include <string>
#include <vector>

class QSocketNotifier;

namespace plat {

// Used by the path look-up (pathlookup.cpp).
namespace folderindex {
// Whether the path names anything (a dangling link included).
bool Exists(const std::string& path);
std::string Join(const std::string& dir, const std::string& name);
// The name in folder `dir` that matches `part` without regard to case, as
// it stands on disk now; empty when there is none. `folderFound` (when
// given) is set when `dir` is a folder.
std::string FindNoCase(const std::string& dir, const std::string& part, bool* folderFound = nullptr);
}  // namespace folderindex

// One change-notice instance for the walks over many records, opened once
// and kept: the kernel makes the closing of one wait for a grace period,
// which took up to 20 ms at the end of each search. Each walk watches its
// files there; a file watched by two walks at once has one watch, removed
// when neither needs it. Notices are handed over on the event loop.
class FileChangeNotices {
 public:
  struct Listener {
    virtual void Noticed(int wd, bool overflow) = 0;
  };
  static FileChangeNotices& Get();
  // A watch of the open file `fd` for changes; -1 without.
  int Watch(int fd);
  void Unwatch(int wd);
  void Listen(Listener* l);
  void Leave(Listener* l);
  // Hands the notices that have come to the listeners.
  void Drain();

 private:
  // The instance and, while an application runs, its notifier.
  bool Open();
  int fd_ = -1;
  QPointer<QSocketNotifier> notifier_;
  std::map<int, int> uses_;  // watch -> walks using it
  std::vector<Listener*> listeners_;
};

}  // namespace plat
