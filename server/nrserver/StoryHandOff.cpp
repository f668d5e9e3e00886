/*
 * Hands raw story files to external processors started through start_, running at most kRunning at
 * once, where a processor past kStuckMs no longer takes up a slot. Stories enter the queue through
 * HandOver or through Sweep. Sweep picks files of the feed's extension in the news folder that are
 * old enough, not locked, not marked open and not already held, oldest first, and pauses longer
 * after each try. inHand_ holds the resolved paths that are queued or running so none is queued
 * twice. Ended and the stuck_ timer both call Pump again to fill free slots, and Sweep does
 * nothing until SetFeed has given both values.
 */
#include "StoryHandOff.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "GeneralFunctions.h"
#include "fileio.h"
#include "paths.h"
#include "process.h"

StoryHandOff::StoryHandOff(QObject* parent, StartFn start)
    : QObject(parent), start_(std::move(start)), sweep_(this) {
  // Single-shot because Pump restarts it each time with the wait until the next running job counts
  // as stuck.
  stuck_.setSingleShot(true);
  connect(&stuck_, &QTimer::timeout, this, &StoryHandOff::Pump);
  sweep_.setObjectName("timerSweep");
  sweep_.setInterval(kSweepMs);
  connect(&sweep_, &QTimer::timeout, this, &StoryHandOff::Sweep);
}

void StoryHandOff::SetFeed(const std::string& newsPath, const std::string& extension) {
  news_ = newsPath;
  extension_ = extension;
}

// The sibling file that marks the open story when the extended attribute cannot be set on it.
std::string StoryHandOff::OpenMarkOf(const std::string& rawFile) { return rawFile + ".open"; }

// Either form of mark counts: the attribute on the file itself or a sibling ".open" file.
bool StoryHandOff::MarkedOpen(const std::string& realPath) {
  struct stat st;
  return ::getxattr(realPath.c_str(), kOpenAttribute, nullptr, 0) >= 0 ||
         ::stat(OpenMarkOf(realPath).c_str(), &st) == 0;
}

// The attribute costs the folder no new file per story; without a mark a
// story is still captured.
void StoryHandOff::SetOpenStory(const std::string& rawFile) {
  // The same story again changes nothing, so its mark is not removed and set again.
  if (rawFile == open_) return;
  // The old story's mark is removed in the form it was given: the sibling file when setxattr had
  // failed, else the attribute.
  if (!open_.empty()) {
    if (openMarkFile_)
      ::unlink(OpenMarkOf(openReal_).c_str());
    else
      ::removexattr(openReal_.c_str(), kOpenAttribute);
  }
  open_ = rawFile;
  openReal_.clear();
  openMarkFile_ = false;
  if (open_.empty()) return;
  // The mark goes on the resolved path, and Sweep compares resolved paths with openReal_, so the
  // story being written is never queued.
  openReal_ = plat::ResolvePath(open_);
  if (::setxattr(openReal_.c_str(), kOpenAttribute, "1", 1, 0) != 0)
    openMarkFile_ = plat::WriteWholeFile(OpenMarkOf(openReal_), "", plat::PathGiven::Real);
}

void StoryHandOff::SetSweepInterval(int ms) {
  sweepMs_ = ms;
  sweep_.setInterval(ms);
}

// The first try is always granted. After n tries the pause is sweepMs_ * 2^(n-1), with the shift
// capped at 20 and the result at kLongestPauseMs. For example, with sweepMs_ 1000 and a count of 3
// the pause is 4000 ms, and the try is granted once 3500 ms have passed.
bool StoryHandOff::TakeTry(const std::string& resolved) {
  Tries& t = tries_[resolved];
  if (t.count > 0) {
    // Twice the pause after each try; half a sweep of slack for the timer.
    const int64_t pause = std::min<int64_t>(static_cast<int64_t>(sweepMs_) << std::min(t.count - 1, 20),
                                            kLongestPauseMs);
    // Sweeps arrive only every sweepMs_, so a check can land just short of the pause; without the
    // slack the try would wait one more whole sweep.
    if (t.since.elapsed() + sweepMs_ / 2 < pause) return false;
  }
  ++t.count;
  t.since.start();
  return true;
}

// Neither TakeTry nor inHand_ is checked here: a handed-over story is always queued, and inHand_
// then keeps Sweep from queuing it as well.
void StoryHandOff::HandOver(const std::string& rawFile) {
  if (rawFile.empty()) return;
  std::string resolved = plat::ResolvePath(rawFile);
  inHand_.insert(resolved);
  queue_.push_back({rawFile, std::move(resolved)});
  Pump();
}

void StoryHandOff::StartSweeping() {
  sweep_.start();
  // Once the start-up is over.
  QTimer::singleShot(0, this, &StoryHandOff::Sweep);
}

// Processors already started keep running; when one ends, Ended finds no job for its pid and does
// nothing.
void StoryHandOff::Stop() {
  sweep_.stop();
  stuck_.stop();
  queue_.clear();
  running_.clear();
  inHand_.clear();
}

void StoryHandOff::Sweep() {
  if (news_.empty() || extension_.empty()) return;
  const std::string dir = plat::ResolvePath(news_);
  // The folder's name index knows the raw stories: no listing per sweep.
  std::vector<std::string> names;
  if (plat::ListFolderByExtension(dir, extension_, names) != 0) return;
  const time_t now = ::time(nullptr);
  std::vector<std::pair<time_t, std::string>> found;
  for (std::string& name : names) {
    const std::string real = dir + "/" + name;
    struct stat st;
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Open when the server stopped: it stays for the operator, who is told
    // so once (the mark is not to be seen in a listing).
    if (real != openReal_ && MarkedOpen(real)) {
      if (said_.insert(real).second && say_)
        say_("Story file open at the last stop is kept and not processed : " + real);
      continue;
    }
    // Stories modified within kLeftOverSeconds are left alone for now.
    if (now - st.st_mtime < kLeftOverSeconds) continue;
    // A processor working on it holds it.
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // A shared non-blocking flock fails while another process holds an exclusive lock on the file.
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    if (!free) continue;
    found.emplace_back(st.st_mtime, std::move(name));
  }
  // Try counts and notices are dropped for files whose SafeFileLen is now negative, so neither map
  // grows without limit.
  std::erase_if(tries_, [](const auto& t) { return SafeFileLen(t.first) < 0; });
  std::erase_if(said_, [](const std::string& real) { return SafeFileLen(real) < 0; });
  if (found.empty()) return;
  // Pairs sort by modification time first, so the oldest stories are queued first.
  std::sort(found.begin(), found.end());
  for (auto& [when, name] : found) {
    const std::string real = dir + "/" + name;
    if (inHand_.count(real) || real == openReal_) continue;
    if (!TakeTry(real)) continue;
    // The processor gets the path built from news_ with a backslash separator, while inHand_ keys
    // on the resolved path.
    queue_.push_back({news_ + "\\" + name, real});
    inHand_.insert(real);
  }
  Pump();
}

void StoryHandOff::Ended(int64_t pid) {
  auto j = std::find_if(running_.begin(), running_.end(), [&](const Job& r) { return r.pid == pid; });
  if (j == running_.end()) return;
  inHand_.erase(j->resolved);
  running_.erase(j);
  Pump();
}

void StoryHandOff::Pump() {
  // Only jobs younger than kStuckMs count; a stuck processor may still run, but it no longer
  // blocks the queue.
  auto busy = [&] {
    return static_cast<size_t>(std::count_if(running_.begin(), running_.end(),
                                             [](const Job& j) { return j.since.elapsed() < kStuckMs; }));
  };
  while (!queue_.empty() && busy() < kRunning) {
    std::string raw = std::move(queue_.front().raw);
    std::string resolved = std::move(queue_.front().resolved);
    queue_.pop_front();
    // A processor that cannot start leaves its story to the next sweep.
    const int64_t pid = start_(raw);
    // A start result of 0 or less frees the story from inHand_; a later sweep can take it again
    // after its TakeTry pause.
    if (pid <= 0) {
      inHand_.erase(resolved);
      continue;
    }
    Job j{std::move(raw), std::move(resolved), pid, {}};
    j.since.start();
    running_.push_back(std::move(j));
    plat::WhenProgramEnds(pid, this, [this, pid](int32_t) { Ended(pid); });
  }
  // Stories waiting: the next processor to count as stuck makes room.
  qint64 soonest = -1;
  // The timer matters only while stories wait. It is set to the shortest time any job has left
  // before it counts as stuck, plus 1 ms so that the job is past kStuckMs when Pump runs. For
  // example, a job 2000 ms short of stuck sets it to 2001 ms.
  if (!queue_.empty())
    for (const Job& j : running_)
      if (const qint64 left = kStuckMs - j.since.elapsed(); left > 0 && (soonest < 0 || left < soonest))
        soonest = left;
  if (soonest >= 0)
    stuck_.start(static_cast<int>(soonest) + 1);
  else
    stuck_.stop();
}
