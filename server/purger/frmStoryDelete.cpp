#include "frmStoryDelete.h"

#include <QElapsedTimer>
#include <QProgressBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

#include "GeneralConstants.h"
#include "GeneralFunctions.h"
#include "clock.h"
#include "fileio.h"
#include "msgbox.h"
#include "paths.h"
#include "process.h"

namespace purger {
namespace {

UnlinkFn& UnlinkHook() {
  static UnlinkFn fn;
  return fn;
}
std::function<void()>& AfterListingHook() {
  static std::function<void()> fn;
  return fn;
}

// Deletes `name` of the folder; true when it is gone (or was already).
bool DeleteFile(int dirfd, const std::string& dir, const std::string& name) {
  int r = UnlinkHook() ? UnlinkHook()((dir + "/" + name).c_str())
                       : ::unlinkat(dirfd, name.c_str(), 0);
  return r == 0 || errno == ENOENT;
}

// The header's bytes as far as the file holds them (up to 512); false when
// it cannot be opened or read.
bool ReadHeader(int dirfd, const std::string& name, std::string& bytes) {
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.assign(kStoryHeaderSize, '\0');
  size_t got = 0;
  const bool read = plat::ReadFullyAt(fd, bytes.data(), bytes.size(), 0, got);
  ::close(fd);
  bytes.resize(got);
  return read;
}

}  // namespace

double RoundHalfEven(double serial) {
  double low = std::floor(serial);
  double frac = serial - low;
  if (frac > 0.5) return low + 1;
  if (frac < 0.5) return low;
  return std::fmod(low, 2.0) == 0 ? low : low + 1;
}

bool IsStoryExpired(const StoryHeader& header, bool nameRead, double storyDate,
                    const FeedSettings& feed, int32_t today) {
  // A story's own expiry day rules when it has one.
  if (header.ExpiryDay != 0) return today >= header.ExpiryDay;
  int32_t k = header.Category;
  if (k < 1 || k > 26) k = 1;
  const int16_t days = feed.Categories[k].Expiry;
  if (days <= 0 || !nameRead) return false;
  return static_cast<double>(today) >= RoundHalfEven(storyDate) + days;
}

bool IsOrphanExpired(std::string_view headerBytes, bool nameRead, double storyDate,
                     const FeedSettings& feed, int32_t today) {
  if (!nameRead) return false;
  int16_t days = 0;
  const int32_t k = headerBytes.size() >= 204 ? le::GetI32(headerBytes, 200) : 0;
  if (k >= 1 && k <= 26) {
    days = feed.Categories[k].Expiry;
  } else {
    for (int c = 1; c <= 26; ++c) days = std::max(days, feed.Categories[c].Expiry);
  }
  if (days <= 0) return false;
  return static_cast<double>(today) >= RoundHalfEven(storyDate) + days;
}

void SetUnlinkForTests(UnlinkFn fn) { UnlinkHook() = std::move(fn); }
void SetAfterListingHookForTests(std::function<void()> fn) { AfterListingHook() = std::move(fn); }

int RunProgram(int argc, char** argv) { return storyjob::RunProgram<frmStoryDelete>(kPurgerTitle, argc, argv); }

}  // namespace purger

using namespace purger;

frmStoryDelete::frmStoryDelete(QWidget* parent)
    : StoryJobWindow("frmStoryDelete", kPurgerTitle, "Newsrig Story Delete in Progress...", parent) {}

// The news folder the job works on: open, its files as listed, and the
// files of each story.
struct frmStoryDelete::Folder {
  std::string dir;
  int fd = -1;
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  std::vector<std::string> files;  // every file, headers included
  // Files of story i: files[fileOf[firstFile[i]] .. fileOf[firstFile[i + 1] - 1]].
  std::vector<uint32_t> firstFile, fileOf;
};

// The expired stories found and not yet deleted: their entries are blanked
// together, then their files go.
struct frmStoryDelete::Batch {
  struct Story {
    size_t story;
    bool nameRead;
    std::pair<double, int16_t> key;
  };
  std::vector<Story> stories;
  QElapsedTimer sinceBlanking;
};

bool frmStoryDelete::Run(const std::string& argument) {
  // Both bars empty.
  progOverall->setRange(0, 100);
  progOverall->setValue(0);
  ProgBasic->setRange(0, 100);
  ProgBasic->setValue(0);

  // The feed INI path; no such file: the program ends.
  std::string path;
  const std::string resolved = OpenFeedIni(argument, path);
  if (resolved.empty()) return false;

  if (!ShowWindow()) return false;

  // The feed, by the resolved path (the INI reader looks the path up again
  // for every key); a feed INI without a folder names no news folder.
  if (LoadFeedSettings(1, resolved, false).empty()) return StopOnError();
  const FeedSettings& feed = Feeds[1];
  if (feed.NewsPath.empty()) return false;
  Folder folder;
  folder.dir = plat::ResolvePath(feed.NewsPath);
  folder.fd = ::open(folder.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return ListingFailed(feed.NewsPath, errno);

  // Every file of the folder, and each story's files found among them.
  if (!ListFolder(folder, feed.NewsPath)) return false;
  GroupFilesByStory(folder);

  // The listing's bar full.
  ProgBasic->setValue(10000);
  progOverall->setValue(30);
  if (!DoEvents()) return false;

  if (!DeleteExpiredStories(folder, feed)) return false;

  Finish();
  return false;
}

// Says that the news folder could not be listed, and why; nothing is
// deleted. The program ends.
bool frmStoryDelete::ListingFailed(const std::string& shown, int err) {
  plat::MsgBox("Couldn't list the news folder : " + shown + ", Error : " + std::strerror(err), plat::vbCritical);
  return false;
}

// Lists the folder: the header files, and every file by the story names it
// may belong to. False once the window was closed, and when the folder could
// not be listed to its end (said to the operator: a story's files missing
// from a part of a list must not be taken for gone).
bool frmStoryDelete::ListFolder(Folder& folder, const std::string& shown) {
  progOverall->setValue(17);
  ProgBasic->setValue(0);
  ProgBasic->setMaximum(10000);
  listStories.clear();
  int err = 0;
  const Listing listing = ListNewsFolder(folder.dir, "", [&](std::string&& name) {
    folder.files.push_back(std::move(name));
    if (!storyjob::EndsWithNoCase(folder.files.back(), ".STR")) return false;
    listStories.push_back(folder.files.back());
    // Events every 50 names keep the window responsive on large folders.
    if (listStories.size() % 50 != 1) return false;
    ProgBasic->setValue(static_cast<int>(std::min<size_t>(listStories.size() + 1, 10000)));
    return true;
  }, err);
  if (listing == Listing::Closed) return false;
  if (listing == Listing::Failed) {
    folder.files.clear();
    listStories.clear();
    return ListingFailed(shown, err);
  }
  if (AfterListingHook()) AfterListingHook()();
  return true;
}

// Files of a story: its base name (the header name without ".STR"), ".",
// anything; matched without regard to case. Story names of 18 digits are
// looked up as numbers, any other name by its upper case text.
void frmStoryDelete::GroupFilesByStory(Folder& folder) const {
  auto digitKey = [](std::string_view base, uint64_t& key) {
    if (base.size() != kStoryNameLength) return false;
    key = 0;
    for (char c : base) {
      if (c < '0' || c > '9') return false;
      key = key * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  };
  auto upper = [](std::string_view base) {
    std::string k(base);
    for (char& c : k) c = static_cast<char>(plat::UpperByte(static_cast<unsigned char>(c)));
    return k;
  };
  std::vector<std::pair<uint64_t, uint32_t>> byNumber;
  std::unordered_map<std::string, uint32_t> byText;
  for (uint32_t i = 0; i < listStories.size(); ++i) {
    std::string_view base = std::string_view(listStories[i]).substr(0, listStories[i].size() - 4);
    uint64_t key;
    if (digitKey(base, key))
      byNumber.emplace_back(key, i);
    else
      byText.emplace(upper(base), i);
  }
  std::sort(byNumber.begin(), byNumber.end());
  // (story, file) pairs, then grouped by story.
  std::vector<std::pair<uint32_t, uint32_t>> links;
  links.reserve(folder.files.size());
  for (uint32_t n = 0; n < folder.files.size(); ++n) {
    std::string_view f = folder.files[n];
    for (size_t p = f.find('.'); p != std::string_view::npos; p = f.find('.', p + 1)) {
      uint64_t key;
      if (digitKey(f.substr(0, p), key)) {
        auto it = std::lower_bound(byNumber.begin(), byNumber.end(), std::make_pair(key, uint32_t{0}));
        for (; it != byNumber.end() && it->first == key; ++it) links.emplace_back(it->second, n);
      } else if (!byText.empty()) {
        auto it = byText.find(upper(f.substr(0, p)));
        if (it != byText.end()) links.emplace_back(it->second, n);
      }
    }
  }
  std::sort(links.begin(), links.end());
  std::vector<uint32_t>& first = folder.firstFile;
  first.assign(listStories.size() + 1, 0);
  for (auto& l : links) ++first[l.first + 1];
  for (size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  folder.fileOf.resize(links.size());
  for (size_t k = 0; k < links.size(); ++k) folder.fileOf[k] = links[k].second;
}

// Deletes the expired stories, in batches: the batch's entries are blanked
// and flushed first, then each story's files go, its text before its header
// and the header last, so however the program ends no entry stands for a
// story whose text or header is gone. A story that keeps a file, and one not
// reached because the window closed, get their entries back. False once the
// window was closed.
bool frmStoryDelete::DeleteExpiredStories(const Folder& folder, const FeedSettings& feed) {
  const size_t number = listStories.size();
  ProgBasic->setValue(1);
  if (number > 0) ProgBasic->setMaximum(static_cast<int>(std::min<size_t>(number, INT32_MAX)));
  const int32_t today = plat::DateSerialToday();
  Batch batch;
  batch.sinceBlanking.start();
  std::string bytes;
  StoryHeader header;  // only the fields the expiry needs are read
  for (size_t i = 1; i <= number; ++i) {
    const std::string& name = listStories[i - 1];
    ProgBasic->setValue(static_cast<int>(std::min<size_t>(i, INT32_MAX)));
    progOverall->setValue(static_cast<int>(static_cast<double>(i) / number * 70 + 30));

    // A header that is gone is left alone. One that cannot be read whole (a
    // processor that stopped after taking the name) expires by its name.
    if (ReadHeader(folder.fd, name, bytes)) {
      double date = 0;
      int16_t seq = 0;
      const bool nameRead = ParseStoryFileName(name, date, seq) == 0;
      bool expired;
      if (bytes.size() == kStoryHeaderSize) {
        header.Category = le::GetI32(bytes, 200);
        header.ExpiryDay = le::GetI32(bytes, 264);
        expired = IsStoryExpired(header, nameRead, date, feed, today);
      } else {
        expired = IsOrphanExpired(bytes, nameRead, date, feed, today);
      }
      if (expired) batch.stories.push_back(Batch::Story{i - 1, nameRead, {date, seq}});
    }

    if (i % 20 == 1) {
      if (batch.sinceBlanking.elapsed() >= 1000 && !FinishBatch(folder, batch)) return false;
      if (!DoEvents()) {
        FinishBatch(folder, batch);
        return false;
      }
    }
  }
  return FinishBatch(folder, batch);
}

// Blanks the batch's entries and deletes its stories' files, under the index
// lock: a rebuild in between would take up again the entries of headers not
// deleted yet. An index that cannot be written keeps its entries, and so the
// stories stay for the next run. False when the window was closed meanwhile
// (the stories after that stay).
bool frmStoryDelete::FinishBatch(const Folder& folder, Batch& batch) {
  bool open = true;
  if (!batch.stories.empty()) {
    std::vector<std::pair<double, int16_t>> keys;
    for (const Batch::Story& p : batch.stories)
      if (p.nameRead) keys.push_back(p.key);
    std::vector<StoryIndexEntry> was;
    StoryIndexLock lock(folder.dir);
    const bool blanked = (keys.empty() || RemoveManyFromStoryIndexAt(folder.dir, keys, &was) >= 0) &&
                         (was.empty() || SyncFile(StoryIndexPath(folder.dir)));
    if (!blanked) RestoreStoryIndexEntriesAt(folder.dir, was);
    if (blanked) {
      std::set<std::pair<double, int16_t>> kept;
      for (size_t k = 0; k < batch.stories.size(); ++k) {
        const Batch::Story& p = batch.stories[k];
        const int left = open ? DeleteStoryFiles(folder, p.story) : 1;
        if (left == 1) {
          if (p.nameRead) kept.insert(p.key);
        } else if (k % 20 == 0 && !DoEvents()) {
          open = false;
        }
      }
      std::vector<StoryIndexEntry> back;
      for (const StoryIndexEntry& e : was)
        if (kept.count({e.StoryDate, e.Sequence})) back.push_back(e);
      RestoreStoryIndexEntriesAt(folder.dir, back);
    }
  }
  batch.stories.clear();
  batch.sinceBlanking.restart();
  return open;
}

// Deletes the files of one story, its text before its header and the header
// last: 0 when all went, 1 when one stayed before the text went, 2 when the
// header stayed.
int frmStoryDelete::DeleteStoryFiles(const Folder& folder, size_t story) const {
  const std::string& header = listStories[story];
  auto rank = [&](const std::string& f) {
    if (f == header) return 2;
    return storyjob::EndsWithNoCase(f, ".ORG") ? 1 : 0;
  };
  std::vector<const std::string*> files;
  for (uint32_t k = folder.firstFile[story]; k < folder.firstFile[story + 1]; ++k)
    files.push_back(&folder.files[folder.fileOf[k]]);
  std::stable_sort(files.begin(), files.end(),
                   [&](const std::string* a, const std::string* b) { return rank(*a) < rank(*b); });
  bool headerListed = false;
  for (const std::string* f : files) {
    headerListed |= *f == header;
    if (!DeleteFile(folder.fd, folder.dir, *f)) return rank(*f) == 2 ? 2 : 1;
  }
  return headerListed || DeleteFile(folder.fd, folder.dir, header) ? 0 : 2;
}
