// The folder name index: the names of each folder asked about, listed once
// and kept current from the file system's change notices (any process's
// creates, deletes and renames), with the case-blind look-up and the
// listings it serves; and the change-notice instance that watches open
// files for the walks over records.
#include "folderindex.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "paths.h"

namespace plat {

namespace folderindex {

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace folderindex

namespace {

using folderindex::Exists;
using folderindex::Join;


// Folder times count as settled only this long after the last change: a
// change within the file system's time grain leaves the times as they were.
constexpr int64_t kSettleNs = 2'000'000'000;
constexpr size_t kMaxIndexedFolders = 64;
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct FoldTable {
  unsigned char up[256];
  FoldTable() {
    for (int c = 0; c < 256; ++c) up[c] = UpperByte(static_cast<unsigned char>(c));
  }
};
const FoldTable kFold;

// Case-folded hash of a name (Windows-1252 folding).
inline uint32_t FoldHash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ kFold.up[c]) * 16777619u;
  return h;
}

// The same of a whole name and of its part before the first dot, in one pass.
inline void FoldHashes(std::string_view s, uint32_t& whole, uint32_t& title) {
  uint32_t h = 2166136261u;
  bool titled = false;
  for (unsigned char c : s) {
    if (c == '.' && !titled) {
      title = h;
      titled = true;
    }
    h = (h ^ kFold.up[c]) * 16777619u;
  }
  whole = h;
  if (!titled) title = h;
}

bool StartsNoCase(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix);
}

// The part of a name before its first dot.
std::string_view TitleOf(std::string_view name) { return name.substr(0, name.find('.')); }

using FolderId = std::pair<dev_t, ino_t>;

// The names of one folder: one block of text and two open-addressed hash
// tables of entry numbers, by the whole name and by the name before its
// first dot, both case-folded. No allocation per name, so a large folder is
// indexed about as fast as it is listed.
struct FolderIndex {
  static constexpr uint32_t kFree = 0xFFFFFFFFu, kGone = 0xFFFFFFFEu;

  std::vector<char> text;          // names, each ended by a NUL
  std::vector<uint32_t> at;        // entry -> offset in text; kFree when removed
  std::vector<uint32_t> byName, byTitle;  // byTitle made on first use
  bool titled = false;
  size_t live = 0, slotsUsed = 0;  // slotsUsed counts removed entries' slots too

  int64_t mtime = 0, ctime = 0;  // folder times when listed (cut to the grain)
  int64_t listedAt = 0;          // wall clock when the listing began
  int wd = -1;                   // change notices, -1 without
  bool localFs = false;          // notices cover every change
  bool dirty = true;
  uint64_t lastUse = 0;

  std::string_view Name(uint32_t e) const { return std::string_view(text.data() + at[e]); }

  void Clear() {
    text.clear();
    at.clear();
    live = 0;
  }
  // Appends a name without indexing it (a listing); Reindex() follows.
  void Append(std::string_view name) {
    at.push_back(static_cast<uint32_t>(text.size()));
    text.insert(text.end(), name.begin(), name.end());
    text.push_back('\0');
    ++live;
  }
  void Place(std::vector<uint32_t>& table, uint32_t hash, uint32_t e) {
    const size_t mask = table.size() - 1;
    size_t slot = hash & mask;
    while (table[slot] != kFree) slot = (slot + 1) & mask;
    table[slot] = e;
  }
  // Tables made afresh from the live entries; the text is packed when more
  // of it belongs to removed names than to live ones.
  void Reindex() {
    if (at.size() > 2 * live + 64) {
      std::vector<char> packed;
      std::vector<uint32_t> packedAt;
      packed.reserve(text.size());
      for (uint32_t e = 0; e < at.size(); ++e) {
        if (at[e] == kFree) continue;
        std::string_view n = Name(e);
        packedAt.push_back(static_cast<uint32_t>(packed.size()));
        packed.insert(packed.end(), n.begin(), n.end());
        packed.push_back('\0');
      }
      text.swap(packed);
      at.swap(packedAt);
    }
    size_t size = 16;
    while (size < 2 * live + 16) size *= 2;
    byName.assign(size, kFree);
    if (titled) byTitle.assign(size, kFree);
    for (uint32_t e = 0; e < at.size(); ++e) {
      if (at[e] == kFree) continue;
      uint32_t whole, title;
      FoldHashes(Name(e), whole, title);
      Place(byName, whole, e);
      if (titled) Place(byTitle, title, e);
    }
    slotsUsed = live;
  }
  template <class F>
  void Probe(const std::vector<uint32_t>& table, uint32_t hash, F f) const {
    if (table.empty()) return;
    const size_t mask = table.size() - 1;
    for (size_t slot = hash & mask; table[slot] != kFree; slot = (slot + 1) & mask)
      if (table[slot] != kGone) f(table[slot]);
  }
  // Every entry whose name equals `name` without regard to case.
  template <class F>
  void ForName(std::string_view name, F f) const {
    Probe(byName, FoldHash(name), [&](uint32_t e) {
      if (EqualsNoCase(Name(e), name)) f(e);
    });
  }
  // Every entry whose name before its first dot is `title`, no case.
  template <class F>
  void ForTitle(std::string_view title, F f) {
    if (!titled) {
      titled = true;
      Reindex();
    }
    Probe(byTitle, FoldHash(title), [&](uint32_t e) {
      if (EqualsNoCase(TitleOf(Name(e)), title)) f(e);
    });
  }
  uint32_t FindExact(std::string_view name) const {
    uint32_t found = kFree;
    Probe(byName, FoldHash(name), [&](uint32_t e) {
      if (Name(e) == name) found = e;
    });
    return found;
  }
  void Unplace(std::vector<uint32_t>& table, uint32_t hash, uint32_t e) {
    const size_t mask = table.size() - 1;
    for (size_t slot = hash & mask; table[slot] != kFree; slot = (slot + 1) & mask)
      if (table[slot] == e) {
        table[slot] = kGone;
        return;
      }
  }
  // A change notice: a name came or went.
  void Add(std::string_view name) {
    if (FindExact(name) != kFree) return;
    Append(name);
    const auto e = static_cast<uint32_t>(at.size() - 1);
    if (2 * (slotsUsed + 1) > byName.size()) {
      Reindex();
      return;
    }
    Place(byName, FoldHash(name), e);
    if (titled) Place(byTitle, FoldHash(TitleOf(name)), e);
    ++slotsUsed;
  }
  void Remove(std::string_view name) {
    const uint32_t e = FindExact(name);
    if (e == kFree) return;
    Unplace(byName, FoldHash(name), e);
    if (titled) Unplace(byTitle, FoldHash(TitleOf(name)), e);
    at[e] = kFree;
    --live;
    if (at.size() > 2 * live + 64) Reindex();
  }
};

struct Index {
  std::mutex lock;
  std::map<FolderId, FolderIndex> folders;
  std::map<int, FolderId> byWd;
  // Folders without an index: how often each was read through or had
  // spellings tried; one asked about often gets its index.
  struct Unindexed {
    int scans = 0, probes = 0;
  };
  std::map<FolderId, Unindexed> unindexed;
  int notices = -1;  // inotify descriptor
  uint64_t owner = 0;  // forks counted when it was made, plus 1
  bool watches = true;
  int64_t grain = 1;
  uint64_t tick = 0;
  std::atomic<uint64_t> listings{0};
};

Index& TheIndex() {
  static Index* ix = new Index;  // never destroyed: used until exit
  return *ix;
}

int64_t Ns(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

int64_t Cut(const Index& x, const struct timespec& t) {
  int64_t ns = Ns(t);
  return x.grain > 1 ? ns - ns % x.grain : ns;
}

int64_t WallNs() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Ns(t);
}

}  // namespace

// File systems whose every change passes through this machine's kernel, so
// change notices see all of them.
bool IsLocalFileSystem(int fd) {
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) return false;
  switch (static_cast<uint64_t>(sf.f_type)) {
    case 0xEF53:      // ext2/3/4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0x794C7630:  // overlay
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0x3153464A:  // jfs
    case 0x52654973:  // reiserfs
    case 0x4D44:      // vfat
    case 0x2011BAB0:  // exfat
    case 0x5346544E:  // ntfs
    case 0x7366746E:  // ntfs3
    case 0x482B:      // hfsplus
    case 0x3434:      // nilfs
      return true;
  }
  return false;
}

namespace {

void DropAll(Index& x) {
  x.folders.clear();
  x.byWd.clear();
  x.unindexed.clear();
  if (x.notices >= 0) ::close(x.notices);
  x.notices = -1;
}

// Counts forks into a child process (the notices are the parent's there).
std::atomic<uint64_t> forks{0};

// A process made by fork shares the notices with its parent: it starts afresh.
void CheckOwner(Index& x) {
  static const bool counting = [] {
    ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
    return true;
  }();
  (void)counting;
  const uint64_t generation = forks.load(std::memory_order_relaxed);
  if (x.owner == generation + 1) return;
  if (x.notices >= 0) ::close(x.notices);
  x.notices = -1;
  x.folders.clear();
  x.byWd.clear();
  x.unindexed.clear();
  x.owner = generation + 1;
}

// Applies every pending change notice.
void Drain(Index& x) {
  if (x.notices < 0) return;
  alignas(struct inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(x.notices, buf, sizeof buf);
    if (n <= 0) return;
    // A read that left room for another notice took every one pending.
    const bool all = static_cast<size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        for (auto& [id, f] : x.folders) f.dirty = true;
        continue;
      }
      auto w = x.byWd.find(e->wd);
      if (w == x.byWd.end()) continue;
      auto f = x.folders.find(w->second);
      if (f == x.folders.end()) continue;
      FolderIndex& ix = f->second;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        ix.dirty = true;
        if (e->mask & IN_IGNORED) {
          ix.wd = -1;
          x.byWd.erase(w);
        }
        continue;
      }
      if (e->len == 0) continue;
      std::string name(e->name);
      if (e->mask & (IN_CREATE | IN_MOVED_TO)) ix.Add(name);
      if (e->mask & (IN_DELETE | IN_MOVED_FROM)) ix.Remove(name);
    }
    if (all) return;
  }
}

// Whether a name missing from the index is missing from the folder.
bool Trusted(const Index& x, const FolderIndex& ix, const struct stat& st) {
  if (ix.dirty) return false;
  if (x.watches && ix.wd >= 0 && ix.localFs) return true;
  // Times known only to their grain: a listing made before the grain of the
  // last change was over may have missed a change that left them as they were.
  return Cut(x, st.st_mtim) == ix.mtime && Cut(x, st.st_ctim) == ix.ctime &&
         ix.mtime + x.grain + kSettleNs <= ix.listedAt;
}

void Evict(Index& x, const FolderId& keep) {
  while (x.folders.size() > kMaxIndexedFolders) {
    auto oldest = x.folders.end();
    for (auto it = x.folders.begin(); it != x.folders.end(); ++it)
      if (it->first != keep && (oldest == x.folders.end() || it->second.lastUse < oldest->second.lastUse))
        oldest = it;
    if (oldest == x.folders.end()) return;
    if (oldest->second.wd >= 0) {
      x.byWd.erase(oldest->second.wd);
      ::inotify_rm_watch(x.notices, oldest->second.wd);
    }
    x.folders.erase(oldest);
  }
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Reads the folder's names, handing each to `f`; 0 or an errno.
template <class F>
int Scan(const std::string& dir, F f) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::vector<char> buf(256 * 1024);
  int err = 0;
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf.data() + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      f(std::string_view(name));
    }
  }
  ::close(fd);
  return err;
}

// Lists the folder into its index; nullptr (errno set) when it cannot.
FolderIndex* Rebuild(Index& x, const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return nullptr;
  }
  const FolderId id{st.st_dev, st.st_ino};
  FolderIndex& ix = x.folders[id];
  ix.listedAt = WallNs();
  if (x.watches) {
    if (x.notices < 0) x.notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (x.notices >= 0 && ix.wd < 0) {
      // Watch the folder just opened, not whatever the path names by now.
      std::string self = "/proc/self/fd/" + std::to_string(fd);
      int wd = ::inotify_add_watch(x.notices, self.c_str(), kWatchMask);
      if (wd >= 0) {
        ix.wd = wd;
        x.byWd[wd] = id;
      }
    }
    ix.localFs = IsLocalFileSystem(fd);
  }

  ix.Clear();
  // A folder's size on most file systems is about the room its names take.
  const size_t guess = static_cast<size_t>(std::clamp<off_t>(st.st_size, 4096, off_t{64} << 20));
  ix.text.reserve(guess);
  ix.at.reserve(guess / 24);
  std::vector<char> buf(256 * 1024);
  bool failed = false;
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf.data() + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      ix.Append(name);
    }
  }
  int err = errno;
  ::close(fd);
  if (failed) {
    ix.Clear();
    ix.Reindex();
    ix.dirty = true;
    errno = err;
    return nullptr;
  }
  ix.Reindex();
  ix.mtime = Cut(x, st.st_mtim);
  ix.ctime = Cut(x, st.st_ctim);
  ix.dirty = false;
  ix.lastUse = ++x.tick;
  ++x.listings;
  Evict(x, id);
  return &ix;
}

// The index of the folder `dir` (a real path), current as far as a name
// missing from it must be missing from the folder when `needTrust`.
FolderIndex* Current(Index& x, const std::string& dir, bool needTrust, bool& fresh) {
  CheckOwner(x);
  Drain(x);
  fresh = false;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  auto it = x.folders.find({st.st_dev, st.st_ino});
  if (it != x.folders.end() && !it->second.dirty && (!needTrust || Trusted(x, it->second, st))) {
    it->second.lastUse = ++x.tick;
    return &it->second;
  }
  fresh = true;
  return Rebuild(x, dir);
}


constexpr size_t kMostSpellingsTried = 64;
constexpr int kMostProbedMisses = 16;

Index::Unindexed& Unindexed(Index& x, const FolderId& id) {
  if (x.unindexed.size() > 4 * kMaxIndexedFolders && !x.unindexed.count(id)) x.unindexed.clear();
  return x.unindexed[id];
}

// Every spelling of `name` in other letter case, when there are at most
// `most`; false when there are more.
bool Spellings(const std::string& name, size_t most, std::vector<std::string>& out) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (UpperByte(c) != c || LowerByte(c) != c) letters.push_back(i);
  }
  if (letters.size() >= 63 || (size_t{1} << letters.size()) > most) return false;
  out.clear();
  for (size_t mask = 0; mask < (size_t{1} << letters.size()); ++mask) {
    std::string v = name;
    for (size_t k = 0; k < letters.size(); ++k) {
      unsigned char c = static_cast<unsigned char>(v[letters[k]]);
      v[letters[k]] = static_cast<char>((mask >> k) & 1 ? UpperByte(c) : LowerByte(c));
    }
    out.push_back(std::move(v));
  }
  return true;
}

}  // namespace

namespace folderindex {

// The name in folder `dir` that matches `part` without regard to case, as
// it stands on disk now; empty when there is none.
std::string FindNoCase(const std::string& dir, const std::string& part, bool* folderFound) {
  Index& x = TheIndex();
  std::lock_guard<std::mutex> hold(x.lock);
  CheckOwner(x);
  Drain(x);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  if (folderFound) *folderFound = true;
  const FolderId id{st.st_dev, st.st_ino};
  auto known = x.folders.find(id);
  if (known == x.folders.end() || known->second.dirty) {
    // A folder without an index: a name with few letters has few spellings,
    // and trying each costs less than listing a large folder. A folder with
    // many such misses gets its index.
    for (const std::string& v : {LowerCase(part), UpperCase(part)})
      if (v != part && Exists(Join(dir, v))) return v;
    std::vector<std::string> spellings;
    if (Unindexed(x, id).probes < kMostProbedMisses && Spellings(part, kMostSpellingsTried, spellings)) {
      ++Unindexed(x, id).probes;
      for (const std::string& v : spellings)
        if (v != part && Exists(Join(dir, v))) return v;
      return "";
    }
  }
  // The notices were applied and the folder looked at just now.
  bool fresh = false;
  FolderIndex* ix = nullptr;
  if (known != x.folders.end() && !known->second.dirty) {
    known->second.lastUse = ++x.tick;
    ix = &known->second;
  } else {
    fresh = true;
    ix = Rebuild(x, dir);
  }
  for (int pass = 0; ix && pass < 2; ++pass) {
    std::string found;
    ix->ForName(part, [&](uint32_t e) {
      if (found.empty() && Exists(Join(dir, std::string(ix->Name(e))))) found = ix->Name(e);
    });
    if (!found.empty()) return found;
    if (fresh || Trusted(x, *ix, st)) break;
    fresh = true;
    ix = Rebuild(x, dir);
  }
  return "";
}

}  // namespace folderindex

int ListFolder(std::string_view folder, std::string_view prefix, std::vector<std::string>& names,
               bool whole) {
  names.clear();
  std::string dir = ResolvePath(folder.empty() ? std::string_view(".") : folder);
  if (dir.empty()) dir = ".";
  Index& x = TheIndex();
  std::lock_guard<std::mutex> hold(x.lock);
  auto sorted = [&] {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      const std::string ua = UpperCase(a), ub = UpperCase(b);
      return ua != ub ? ua < ub : a < b;
    });
    return 0;
  };
  CheckOwner(x);
  Drain(x);
  {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    const FolderId id{st.st_dev, st.st_ino};
    auto known = x.folders.find(id);
    if ((known == x.folders.end() || known->second.dirty) && Unindexed(x, id).scans++ == 0) {
      // The first time, the names are picked out as the folder is read; a
      // folder asked about again gets an index.
      int err = Scan(dir, [&](std::string_view n) {
        if (whole ? EqualsNoCase(n, prefix) : StartsNoCase(n, prefix)) names.emplace_back(n);
      });
      if (err) return err;
      ++x.listings;
      return sorted();
    }
  }
  bool fresh = false;
  FolderIndex* ix = Current(x, dir, true, fresh);
  if (!ix) return errno ? errno : ENOENT;
  auto take = [&](uint32_t e) { names.emplace_back(ix->Name(e)); };
  if (whole) {
    ix->ForName(prefix, take);
  } else if (!prefix.empty() && prefix.find('.') == prefix.size() - 1) {
    // "title." : the names whose part before the first dot is the title.
    const std::string_view title = prefix.substr(0, prefix.size() - 1);
    ix->ForTitle(title, [&](uint32_t e) {
      if (ix->Name(e).size() > title.size()) take(e);
    });
  } else {
    for (uint32_t e = 0; e < ix->at.size(); ++e)
      if (ix->at[e] != FolderIndex::kFree && StartsNoCase(ix->Name(e), prefix)) take(e);
  }
  return sorted();
}

int ListFolderByExtension(std::string_view folder, std::string_view extension,
                          std::vector<std::string>& names) {
  names.clear();
  std::string dir = ResolvePath(folder.empty() ? std::string_view(".") : folder);
  if (dir.empty()) dir = ".";
  Index& x = TheIndex();
  std::lock_guard<std::mutex> hold(x.lock);
  bool fresh = false;
  errno = 0;
  FolderIndex* ix = Current(x, dir, true, fresh);
  if (!ix) return errno ? errno : ENOENT;
  const size_t n = extension.size();
  for (uint32_t e = 0; e < ix->at.size(); ++e) {
    if (ix->at[e] == FolderIndex::kFree) continue;
    const std::string_view name = ix->Name(e);
    if (name.size() > n && name[name.size() - n - 1] == '.' && EqualsNoCase(name.substr(name.size() - n), extension))
      names.emplace_back(name);
  }
  return 0;
}

uint64_t FolderListings() { return TheIndex().listings.load(); }

void SetFolderWatchesForTest(bool on) {
  Index& x = TheIndex();
  std::lock_guard<std::mutex> hold(x.lock);
  x.watches = on;
  DropAll(x);
}

void SetFolderTimeGrainForTest(int64_t nanoseconds) {
  Index& x = TheIndex();
  std::lock_guard<std::mutex> hold(x.lock);
  x.grain = nanoseconds > 1 ? nanoseconds : 1;
  DropAll(x);
}

// ---- change notices of open files ---------------------------------------------

FileChangeNotices& FileChangeNotices::Get() {
  static auto* one = new FileChangeNotices;  // kept to the end
  return *one;
}

int FileChangeNotices::Watch(int fd) {
  if (!Open()) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int wd = ::inotify_add_watch(fd_, self.c_str(), IN_MODIFY);
  if (wd >= 0) ++uses_[wd];
  return wd;
}

void FileChangeNotices::Unwatch(int wd) {
  auto u = uses_.find(wd);
  if (u == uses_.end()) return;
  if (--u->second > 0) return;
  uses_.erase(u);
  ::inotify_rm_watch(fd_, wd);
}

void FileChangeNotices::Listen(Listener* l) { listeners_.push_back(l); }
void FileChangeNotices::Leave(Listener* l) { std::erase(listeners_, l); }

void FileChangeNotices::Drain() {
  if (fd_ < 0) return;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      for (Listener* l : listeners_) l->Noticed(e->wd, (e->mask & IN_Q_OVERFLOW) != 0);
    }
  }
}

bool FileChangeNotices::Open() {
  if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || !QCoreApplication::instance()) return false;
  if (!notifier_) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier_, &QSocketNotifier::activated, [this] { Drain(); });
  }
  return true;
}

}  // namespace plat
