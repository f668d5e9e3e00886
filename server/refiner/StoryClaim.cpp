#include "StoryClaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "GeneralFunctions.h"
#include "Newsrig_Common_API.h"
#include "fileio.h"
#include "paths.h"

namespace refiner {

namespace {

// The companion files beside the raw story are named from its real path, in
// the letter case this class makes them: they need no look-up.
constexpr plat::PathGiven kCompanion = plat::PathGiven::Real;

void RemoveQuietly(const std::string& path, plat::PathGiven given = plat::PathGiven::AsBuilt) {
  ::unlink(plat::OnDisk(path, given).c_str());
}

// Inode of a file, 0 when it is not there.
ino_t InodeOf(const std::string& path, plat::PathGiven given = plat::PathGiven::AsBuilt) {
  struct stat st;
  return ::stat(plat::OnDisk(path, given).c_str(), &st) == 0 ? st.st_ino : 0;
}

// The lines of a companion file written whole by this class; false when it
// is missing or does not start with `identity`.
bool ReadCompanion(const std::string& path, const std::string& identity, std::vector<std::string>& lines) {
  std::string bytes;
  if (identity.empty() || !plat::ReadWholeFile(path, bytes, kCompanion)) return false;
  std::istringstream in(bytes);
  lines.clear();
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return !lines.empty() && lines[0] == identity;
}

// Writes a companion file whole and flushes it, so that it is on disk before
// anything it speaks for; `folderToo` flushes the folder's entry of it as
// well (a new file).
bool WriteDurably(const std::string& path, const std::string& bytes, bool folderToo) {
  if (!plat::WriteWholeFile(path, bytes, kCompanion)) return false;
  const std::string onDisk = plat::OnDisk(path, kCompanion);
  int fd = ::open(onDisk.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced) {
    errno = err;
    return false;
  }
  return !folderToo || SyncFolder(GetPathFromFileName(onDisk));
}

// Whether a claim beside a raw story in `folder`, other than `except`,
// names the story `name`. Read from the folder itself, not from an index
// that may not have heard of a claim just written.
bool OtherClaimNames(const std::string& folder, const std::string& except, const std::string& name) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return true;  // cannot tell: taken as named
  bool named = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry.size() <= 4 || entry.compare(entry.size() - 4, 4, ".nam") != 0) continue;
    const std::string path = folder + "/" + entry;
    if (path == except) continue;
    std::string bytes;
    if (!plat::ReadWholeFile(path, bytes, kCompanion)) continue;
    std::istringstream in(bytes);
    std::string identity, claimed;
    if (std::getline(in, identity) && std::getline(in, claimed) && claimed == name) {
      named = true;
      break;
    }
  }
  ::closedir(d);
  return named;
}

}  // namespace

StoryClaim::StoryClaim(const std::string& rawFile) : raw_(plat::ResolvePath(rawFile)) {
  claimPath_ = raw_ + ".nam";
  reservePath_ = raw_ + ".rsv";
  reportPath_ = raw_ + ".msg";
}

std::string StoryClaim::Identity() const {
  struct stat st;
  if (::stat(raw_.c_str(), &st) != 0) return "";
  std::ostringstream s;
  s << st.st_ino << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << ' ' << st.st_mtim.tv_nsec;
  return s.str();
}

void StoryClaim::RemoveStory() {
  RemoveQuietly(name_ + ".ORG");
  RemoveQuietly(name_ + ".STR");
}

void StoryClaim::RemoveUnclaimedHeader(const std::string& name) const {
  // Only an empty header (nothing was filed in it) that no other claim
  // names: a header another processor has just made is named by its claim
  // before it is made, and is written before that claim goes.
  const std::string header = plat::OnDisk(name + ".STR", plat::PathGiven::AsBuilt);
  struct stat before;
  if (::stat(header.c_str(), &before) != 0 || before.st_size != 0) return;
  if (OtherClaimNames(GetPathFromFileName(claimPath_), claimPath_, name)) return;
  struct stat now;
  if (::stat(header.c_str(), &now) != 0 || now.st_size != 0 || now.st_ino != before.st_ino) return;
  ::unlink(header.c_str());
}

void StoryClaim::Drop() {
  RemoveQuietly(reservePath_, kCompanion);
  RemoveQuietly(claimPath_, kCompanion);
}

StoryClaim::Found StoryClaim::Recover() {
  name_.clear();
  std::vector<std::string> lines;
  const bool claimed = ReadCompanion(claimPath_, Identity(), lines) && lines.size() >= 3;
  // The header file is the one the claim took only while it is the same
  // file: a name never taken, or taken by another processor, is not ours.
  // A claim naming no file (inode 0) vouches for none, a missing one least.
  const unsigned long long vouched = claimed ? std::strtoull(lines[2].c_str(), nullptr, 10) : 0;
  if (!claimed || lines[1].empty() || vouched == 0 || InodeOf(lines[1] + ".STR") != vouched) {
    if (claimed && !lines[1].empty()) RemoveUnclaimedHeader(lines[1]);
    Drop();
    return Found::Nothing;
  }
  name_ = lines[1];
  const std::string news = GetPathFromFileName(name_);
  double date = 0;
  int16_t seq = 0;
  if (ParseStoryFileName(name_, date, seq) != 0) {
    Drop();
    name_.clear();
    return Found::Nothing;
  }
  // Under the index lock, so that an index rebuild does not take up the
  // header between the look and the roll-back.
  StoryIndexLock lock(news);
  const int live = lock.Held() ? HasLiveStoryIndexEntry(news, date, seq) : -1;
  if (live < 0) return Found::Unknown;
  if (live > 0) return Found::Filed;
  RemoveStory();
  Drop();
  name_.clear();
  return Found::RolledBack;
}

std::string StoryClaim::Reserve(const std::string& newsPath, double when) {
  name_.clear();
  const std::string identity = Identity();
  if (identity.empty()) {
    errno = ENOENT;
    return "";
  }
  // The empty file that becomes the header: its inode is in the claim before
  // the name is taken.
  if (!plat::WriteWholeFile(reservePath_, "", kCompanion)) {
    if (errno != EACCES && errno != EPERM && errno != EROFS) return "";
    // Nothing can be kept beside a raw story in a folder that refuses (a
    // story picked by hand): the name is taken without a claim.
    name_ = NewStoryFileName(newsPath, when, -1, true);
    errno = 0;
    return name_;
  }
  const ino_t reserved = InodeOf(reservePath_, kCompanion);
  bool took = false, written = false;
  int failure = 0;
  const std::string name = NewStoryFileName(newsPath, when, [&](const std::string& candidate) {
    const std::string header = plat::ResolvePath(candidate + ".STR");
    // The claim is on disk before the header: after a power cut a header
    // that is there has its claim.
    auto text = [&](const std::string& vouch) { return identity + "\n" + candidate + "\n" + vouch + "\n"; };
    auto claim = [&](const std::string& vouch) {
      const bool made = written;
      written = true;
      return WriteDurably(claimPath_, text(vouch), !made);
    };
    if (!claim(std::to_string(reserved))) return failure = errno ? errno : EIO;
    if (::link(reservePath_.c_str(), header.c_str()) == 0) {
      took = true;
      return 0;
    }
    failure = errno;
    if (failure != EPERM && failure != EOPNOTSUPP && failure != ENOSYS) return failure;
    // A file system without links: the header is created and claimed after.
    // Meanwhile the claim names the reservation, which the header never is:
    // a processor killed in between leaves an empty header that no claim
    // vouches for, and the next one removes it.
    int fd = ::open(header.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return failure = errno;
    ::close(fd);
    // The claim that vouches for it takes the first one's place whole
    // (the reservation, of no use without links, carries it there), so no
    // kill leaves the claim half written; it is on disk before the header
    // is written.
    const bool vouched =
        WriteDurably(reservePath_, text(std::to_string(InodeOf(header, plat::PathGiven::Real))), false) &&
        ::rename(plat::OnDisk(reservePath_, kCompanion).c_str(), plat::OnDisk(claimPath_, kCompanion).c_str()) == 0 &&
        SyncFolder(GetPathFromFileName(claimPath_));
    if (!vouched) {
      failure = errno ? errno : EIO;
      ::unlink(header.c_str());
      return failure;
    }
    took = true;
    return 0;
  });
  RemoveQuietly(reservePath_, kCompanion);
  if (!took) {
    RemoveQuietly(claimPath_, kCompanion);
    errno = name.empty() ? 0 : failure;
    return "";
  }
  name_ = name;
  return name;
}

bool StoryClaim::RollBack() {
  if (name_.empty()) return true;
  const std::string news = GetPathFromFileName(name_);
  double date = 0;
  int16_t seq = 0;
  {
    StoryIndexLock lock(news);
    if (ParseStoryFileName(name_, date, seq) == 0) {
      const int live = lock.Held() ? HasLiveStoryIndexEntry(news, date, seq) : -1;
      if (live < 0) return false;
      if (live > 0) {
        if (RemoveFromStoryIndexAt(news, date, seq) < 0) return false;
        SyncFile(StoryIndexPath(news));
      }
    }
    RemoveStory();
  }
  Drop();
  name_.clear();
  return true;
}

void StoryClaim::Release() {
  Drop();
  RemoveQuietly(reportPath_, kCompanion);
  name_.clear();
}

bool StoryClaim::Reported(const std::string& text) const {
  std::vector<std::string> lines;
  if (!ReadCompanion(reportPath_, Identity(), lines)) return false;
  std::string said;
  for (size_t i = 1; i < lines.size(); ++i) said += (i > 1 ? "\n" : "") + lines[i];
  return said == text;
}

void StoryClaim::NoteReported(const std::string& text) const {
  const std::string identity = Identity();
  if (!identity.empty()) plat::WriteWholeFile(reportPath_, identity + "\n" + text, kCompanion);
}

}  // namespace refiner
