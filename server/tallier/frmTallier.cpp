#include "frmTallier.h"

#include <QProgressBar>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "FeedSettings.h"
#include "GeneralConstants.h"
#include "GeneralFunctions.h"
#include "Newsrig_Common_API.h"
#include "errors.h"
#include "fileio.h"
#include "msgbox.h"
#include "paths.h"
#include "process.h"

namespace tallier {
namespace {

RenameFn& RenameHook() {
  static RenameFn fn;
  return fn;
}
UnlinkFn& UnlinkHook() {
  static UnlinkFn fn;
  return fn;
}
std::function<void()>& AfterListingHook() {
  static std::function<void()> fn;
  return fn;
}
std::function<void()>& BeforeReplaceHook() {
  static std::function<void()> fn;
  return fn;
}

int DoRename(const std::string& from, const std::string& to) {
  if (RenameHook()) return RenameHook()(from.c_str(), to.c_str());
  return ::rename(from.c_str(), to.c_str());
}

int DoUnlink(const std::string& path) {
  if (UnlinkHook()) return UnlinkHook()(path.c_str());
  return ::unlink(path.c_str());
}

using Record = std::array<char, kStoryIndexEntrySize>;
using StoryKey = std::pair<double, int16_t>;

// One slot of the new index.
struct Slot {
  std::string name;  // header file name; "" for an entry carried from the old index
  Record rec;
  bool blank = false;
  bool keyed = false;  // date and sequence known
  StoryKey key{0, 0};
};

Record ToRecord(const StoryIndexEntry& e) {
  std::string bytes = EncodeStoryIndexEntry(e);
  Record r{};
  std::memcpy(r.data(), bytes.data(), std::min(bytes.size(), r.size()));
  return r;
}

// A blanked entry: checksum 0, blank title and cut number, date and sequence kept.
Record BlankRecord(double date, int16_t seq) {
  StoryIndexEntry e;
  e.StoryDate = date;
  e.Sequence = seq;
  return ToRecord(e);
}

bool IsBlankEntry(const StoryIndexEntry& e) {
  if (e.Checksum != 0) return false;
  return std::all_of(e.Title.begin(), e.Title.end(), [](char c) { return c == ' ' || c == '\0'; });
}

// The count of an open index file, bounded by the entries it holds.
int32_t IndexCount(int fd) {
  int32_t count = 0;
  return ReadStoryIndexCount(fd, count) ? count : 0;
}

// The count of an index file; 0 when missing or unreadable.
int32_t ReadIndexCount(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const int32_t count = IndexCount(fd);
  ::close(fd);
  return count;
}

// Entries first+1 .. count of an index file (as many as it holds).
std::vector<StoryIndexEntry> ReadIndexTail(const std::string& path, int32_t first) {
  std::vector<StoryIndexEntry> out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  const int32_t count = IndexCount(fd);
  if (count > first) {
    size_t got = 0;
    std::string body(static_cast<size_t>(count - first) * kStoryIndexEntrySize, '\0');
    off_t off = static_cast<off_t>(first + 1) * static_cast<off_t>(kStoryIndexEntrySize);
    if (plat::ReadFullyAt(fd, body.data(), body.size(), off, got)) {
      for (size_t k = 0; k + kStoryIndexEntrySize <= got; k += kStoryIndexEntrySize)
        out.push_back(DecodeStoryIndexEntry(std::string_view(body).substr(k, kStoryIndexEntrySize)));
    }
  }
  ::close(fd);
  return out;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = plat::UpperByte(static_cast<unsigned char>(a[i]));
    unsigned char y = plat::UpperByte(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}


// Says that "STORIES.NEW" of the folder shown as `shown` could not be
// deleted, and why.
void SayNotDeleted(const std::string& what, const std::string& shown, const std::string& newPath, int err) {
  plat::MsgBox("Couldn't delete " + what + " : " + shown + "/STORIES.NEW" + ", Error : " +
                   plat::ErrorDescription(plat::ErrorFromErrno(err, newPath)),
               plat::vbCritical);
}

// The slot of one header file open as `hfd`; `headerBytes` is room for it.
Slot ReadSlot(int hfd, const std::string& name, std::string& headerBytes) {
  size_t got = 0;
  const bool ok = plat::ReadFullyAt(hfd, headerBytes.data(), kStoryHeaderSize, 0, got) && got == kStoryHeaderSize;
  Slot slot;
  slot.name = name;
  double date = 0;
  int16_t seq = 0;
  slot.keyed = ParseStoryFileName(name, date, seq) == 0;
  if (slot.keyed) slot.key = {date, seq};
  if (ok && slot.keyed) {
    slot.rec = ToRecord(MakeStoryIndexEntry(name, DecodeStoryHeader(headerBytes)));
  } else {
    // Unreadable header or name: the slot is counted, so it is written blank.
    slot.blank = true;
    slot.rec = BlankRecord(slot.keyed ? date : 0, slot.keyed ? seq : 0);
  }
  return slot;
}

// Entries appended to the old index since the listing: each story once. A
// story listed with a blank slot takes its appended entry.
void CarryAppendedEntries(std::vector<Slot>& table, const std::vector<StoryIndexEntry>& appended) {
  if (appended.empty()) return;
  std::map<StoryKey, size_t> byKey;
  for (size_t k = 0; k < table.size(); ++k)
    if (table[k].keyed) byKey.emplace(table[k].key, k);
  for (const StoryIndexEntry& e : appended) {
    if (IsBlankEntry(e) || e.StoryDate != e.StoryDate) continue;
    StoryKey key{e.StoryDate, e.Sequence};
    auto it = byKey.find(key);
    if (it != byKey.end()) {
      Slot& s = table[it->second];
      if (s.blank) {
        s.rec = ToRecord(e);
        s.blank = false;
      }
      continue;
    }
    Slot s;
    s.name = StoryName(e.StoryDate, e.Sequence) + ".STR";
    s.rec = ToRecord(e);
    s.keyed = true;
    s.key = key;
    byKey.emplace(key, table.size());
    table.push_back(std::move(s));
  }
}

// Stories whose header is gone from the folder open as `dirfd` are left out.
void LeaveOutDeletedStories(std::vector<Slot>& table, int dirfd) {
  struct stat st;
  std::erase_if(table, [&](const Slot& s) {
    return ::fstatat(dirfd, s.name.c_str(), &st, 0) != 0 && errno == ENOENT;
  });
}

// The index file's bytes: the count record, then one entry per slot.
std::string IndexBody(const std::vector<Slot>& table) {
  std::string body((table.size() + 1) * kStoryIndexEntrySize, '\0');
  le::PutI32(body, 34, static_cast<int32_t>(table.size()));
  for (size_t k = 0; k < table.size(); ++k)
    std::memcpy(body.data() + (k + 1) * kStoryIndexEntrySize, table[k].rec.data(), kStoryIndexEntrySize);
  return body;
}

}  // namespace

void SetRenameForTests(RenameFn fn) { RenameHook() = std::move(fn); }
void SetUnlinkForTests(UnlinkFn fn) { UnlinkHook() = std::move(fn); }
void SetAfterListingHookForTests(std::function<void()> fn) { AfterListingHook() = std::move(fn); }
void SetBeforeReplaceHookForTests(std::function<void()> fn) { BeforeReplaceHook() = std::move(fn); }

int RunProgram(int argc, char** argv) { return storyjob::RunProgram<frmTallier>(kTallierTitle, argc, argv); }

}  // namespace tallier

using namespace tallier;

frmTallier::frmTallier(QWidget* parent)
    : StoryJobWindow("frmTallier", kTallierTitle, "Newsrig Tallier...", parent) {}

// The rebuild of one news folder.
struct frmTallier::Job {
  std::string shown;    // the folder as messages show it
  std::string dir;      // the folder, resolved
  std::string newPath;  // its "STORIES.NEW"
  int dirfd = -1;       // the folder, locked for the rebuild
  int newfd = -1;       // the new index
  int32_t listedCount = 0;  // entries of the old index when the listing began
  std::vector<Slot> table;  // the new index's entries
  int leftErr = 0;          // why "STORIES.NEW" could not be deleted
  ~Job() {
    if (newfd >= 0) ::close(newfd);
    if (dirfd >= 0) ::close(dirfd);
  }
};

bool frmTallier::Run(const std::string& argument) {
  // The feed INI path; no such file: the program ends.
  std::string path;
  const std::string resolved = OpenFeedIni(argument, path);
  if (resolved.empty()) return false;

  // The window, its bars empty.
  progOverall->setRange(0, 100);
  progOverall->setValue(0);
  ProgBasic->setRange(0, 100);
  ProgBasic->setValue(0);
  if (!ShowWindow()) return false;

  // The feed, by the resolved path (the INI reader looks the path up
  // again for every key); messages show the path in upper case.
  if (LoadFeedSettings(1, resolved, false).empty()) return StopOnError();
  if (Feeds[1].NewsPath.empty()) return false;
  Job job;
  job.shown = GetPathFromFileName(path);
  job.dir = plat::ResolvePath(Feeds[1].NewsPath);
  progOverall->setValue(10);
  progOverall->setValue(17);

  if (!LockFolder(job) || !RemoveLeftoverNewIndex(job) || !StartNewIndex(job) || !ListHeaders(job) ||
      !ReadHeaders(job))
    return false;

  progOverall->setValue(60);
  if (BeforeReplaceHook()) BeforeReplaceHook()();

  switch (ReplaceIndex(job)) {
    case Replaced::Failed:
      return false;
    case Replaced::NewLeft:
      // The message waits for the operator only once the index lock is free.
      SayNotDeleted("New index file", job.shown, job.newPath, job.leftErr);
      return true;
    case Replaced::Done:
      break;
  }
  Finish();
  return false;
}

// One rebuild per folder at a time: a second one ends quietly.
bool frmTallier::LockFolder(Job& job) {
  job.dirfd = ::open(job.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return job.dirfd >= 0 && ::flock(job.dirfd, LOCK_EX | LOCK_NB) == 0;
}

// A "STORIES.NEW" left behind by an earlier run is deleted; one that cannot
// be ends the program with a message.
bool frmTallier::RemoveLeftoverNewIndex(Job& job) {
  job.newPath = plat::ResolvePath(job.dir + "/STORIES.NEW");
  struct stat st;
  if (::lstat(job.newPath.c_str(), &st) != 0 || DoUnlink(job.newPath) == 0) return true;
  SayNotDeleted("previous New index file", job.shown, job.newPath, errno);
  return false;
}

// The new index is created, and the old index's count taken: the entries it
// holds now are all listed below, those appended from here on are carried
// into the new index.
bool frmTallier::StartNewIndex(Job& job) {
  progOverall->setValue(25);
  job.newfd = ::open(job.newPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (job.newfd < 0) return false;
  StoryIndexLock lock(job.dir);
  if (!lock.Held()) return false;
  job.listedCount = ReadIndexCount(plat::ResolvePath(StoryIndexPath(job.dir)));
  return true;
}

// The header files, sorted by name. A listing that fails part-way keeps the
// old index; false then, and once the window was closed.
bool frmTallier::ListHeaders(Job& job) {
  ProgBasic->setValue(0);
  ProgBasic->setMaximum(10000);
  listStories.clear();
  int err = 0;
  const Listing listing = ListNewsFolder(job.dir, ".STR", [&](std::string&& name) {
    listStories.push_back(std::move(name));
    // Events every 50 names keep the window responsive on large folders.
    if (listStories.size() % 50 != 0) return false;
    ProgBasic->setValue(static_cast<int>(std::min<size_t>(listStories.size() / 10, 10000)));
    return true;
  }, err);
  if (listing == Listing::Failed) DoUnlink(job.newPath);
  if (listing != Listing::Whole) return false;
  std::sort(listStories.begin(), listStories.end(), LessNoCase);
  if (AfterListingHook()) AfterListingHook()();
  return true;
}

// One slot per header, in name order, the new index holding the count
// record of an empty index until the entries are in. A header deleted
// meanwhile is left out. False once the window was closed.
bool frmTallier::ReadHeaders(Job& job) {
  ProgBasic->setValue(10000);
  progOverall->setValue(30);
  {
    char zero[kStoryIndexEntrySize] = {};
    plat::WriteFullyAt(job.newfd, zero, sizeof zero, 0);
  }
  const size_t number = listStories.size();
  ProgBasic->setValue(1);
  if (number > 0) ProgBasic->setMaximum(static_cast<int>(std::min<size_t>(number, INT32_MAX)));
  job.table.reserve(number);
  std::string headerBytes(kStoryHeaderSize, '\0');
  for (size_t i = 1; i <= number; ++i) {
    const std::string& name = listStories[i - 1];
    if (i < 10000 && i % 10 == 1) ProgBasic->setValue(static_cast<int>(i));
    progOverall->setValue(static_cast<int>(static_cast<double>(i) / number * 30 + 30));
    const int hfd = ::openat(job.dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (hfd >= 0) {
      job.table.push_back(ReadSlot(hfd, name, headerBytes));
      ::close(hfd);
    }
    if (i % 20 == 1 && !DoEvents()) return false;
  }
  return true;
}

// Replaces the index under the index lock: the new index takes the entries
// appended since the listing, leaves out the stories deleted meanwhile, and
// is renamed over the old one, or else copied over it.
frmTallier::Replaced frmTallier::ReplaceIndex(Job& job) {
  StoryIndexLock lock(job.dir);
  if (!lock.Held()) {
    DoUnlink(job.newPath);
    return Replaced::Failed;
  }
  const std::string idxPath = plat::ResolvePath(StoryIndexPath(job.dir));
  CarryAppendedEntries(job.table, ReadIndexTail(idxPath, job.listedCount));
  LeaveOutDeletedStories(job.table, job.dirfd);

  const std::string body = IndexBody(job.table);
  const bool written = plat::WriteFullyAt(job.newfd, body.data(), body.size(), 0) &&
                       ::ftruncate(job.newfd, static_cast<off_t>(body.size())) == 0 &&
                       ::fdatasync(job.newfd) == 0;
  ::close(job.newfd);
  job.newfd = -1;
  if (!written) {
    DoUnlink(job.newPath);
    return Replaced::Failed;
  }
  if (DoRename(job.newPath, idxPath) == 0) return Replaced::Done;
  CopyOverIndex(idxPath, body, job.table.size() + 1);
  if (DoUnlink(job.newPath) == 0) return Replaced::Done;
  job.leftErr = errno;
  return Replaced::NewLeft;
}

// The new index's bytes written over the old index, whatever lies behind
// them blanked.
void frmTallier::CopyOverIndex(const std::string& idxPath, const std::string& body, size_t records) {
  const int copyMax = static_cast<int>(std::min<size_t>(records, 32000));
  ProgBasic->setMaximum(copyMax);
  const int ifd = ::open(idxPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (ifd < 0) return;
  struct stat st;
  const off_t oldSize = ::fstat(ifd, &st) == 0 ? st.st_size : 0;
  const size_t chunkRecords = 1000;
  for (size_t r = 0; r < records; r += chunkRecords) {
    const size_t n = std::min(chunkRecords, records - r);
    plat::WriteFullyAt(ifd, body.data() + r * kStoryIndexEntrySize, n * kStoryIndexEntrySize,
                       static_cast<off_t>(r * kStoryIndexEntrySize));
    const size_t shown = std::min<size_t>(r + n, 32000);
    ProgBasic->setValue(static_cast<int>(shown));
    progOverall->setValue(static_cast<int>(static_cast<double>(shown) / copyMax * 20 + 60));
  }
  progOverall->setValue(80);
  const off_t newSize = static_cast<off_t>(body.size());
  if (oldSize > newSize) {
    std::string zeros(static_cast<size_t>(oldSize - newSize), '\0');
    plat::WriteFullyAt(ifd, zeros.data(), zeros.size(), newSize);
  }
  progOverall->setValue(95);
  ::fdatasync(ifd);
  ::close(ifd);
}
