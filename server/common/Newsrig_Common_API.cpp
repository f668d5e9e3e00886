/*
 * Keeps the story store on disk: story header files and the shared STORIES.IDX index are read and
 * written as fixed-layout little-endian records, story files are named by a 14-digit time stamp
 * plus a 4-digit sequence, and the index is changed only under an exclusive lock on STORIES.LCK.
 * The index's first record carries the entry count in its Category slot (offset 34), and entries
 * follow from the second record on. Removing a story blanks its entry but keeps its date and
 * sequence, so the count never shrinks and RestoreStoryIndexEntriesAt can refill the slot later.
 * Locks are counted per process by file identity, so nested holders in one process share a single
 * flock.
 */
#include "Newsrig_Common_API.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "GeneralFunctions.h"
#include "clock.h"
#include "fileio.h"
#include "lebytes.h"
#include "paths.h"

// ---------------------------------------------------------------------------
// Little-endian fields

namespace le {

namespace {

// Makes room for n bytes at off.
void Room(std::string& buf, size_t off, size_t n) {
  // New bytes are zeros, so a field written past the end leaves any gap zero-filled.
  if (buf.size() < off + n) buf.resize(off + n, '\0');
}

// The n (at most 8) bytes at off; bytes past the end read as zero.
std::array<unsigned char, 8> Bytes(std::string_view buf, size_t off, size_t n) {
  std::array<unsigned char, 8> b{};
  // A short or empty buffer therefore decodes to zeros rather than reading out of range.
  for (size_t i = 0; i < n && off + i < buf.size(); ++i) b[i] = static_cast<unsigned char>(buf[off + i]);
  return b;
}

}  // namespace

void PutI16(std::string& buf, size_t off, int16_t v) {
  Room(buf, off, 2);
  plat::PutLE16(buf.data() + off, static_cast<uint16_t>(v));
}
void PutI32(std::string& buf, size_t off, int32_t v) {
  Room(buf, off, 4);
  plat::PutLE32(buf.data() + off, static_cast<uint32_t>(v));
}
void PutF32(std::string& buf, size_t off, float v) {
  Room(buf, off, 4);
  plat::PutLEFloat(buf.data() + off, v);
}
void PutF64(std::string& buf, size_t off, double v) {
  Room(buf, off, 8);
  plat::PutLEDouble(buf.data() + off, v);
}
void PutText(std::string& buf, size_t off, size_t width, std::string_view text, char pad) {
  Room(buf, off, width);
  // A text longer than `width` is cut off; a shorter one is filled out with `pad`.
  for (size_t i = 0; i < width; ++i) buf[off + i] = i < text.size() ? text[i] : pad;
}

int16_t GetI16(std::string_view buf, size_t off) {
  return static_cast<int16_t>(plat::GetLE16(Bytes(buf, off, 2).data()));
}
int32_t GetI32(std::string_view buf, size_t off) {
  return static_cast<int32_t>(plat::GetLE32(Bytes(buf, off, 4).data()));
}
float GetF32(std::string_view buf, size_t off) { return plat::GetLEFloat(Bytes(buf, off, 4).data()); }
double GetF64(std::string_view buf, size_t off) { return plat::GetLEDouble(Bytes(buf, off, 8).data()); }
std::string GetText(std::string_view buf, size_t off, size_t width) {
  // The result is always `width` long; bytes past the end of `buf` come back as NUL characters.
  std::string r(width, '\0');
  for (size_t i = 0; i < width && off + i < buf.size(); ++i) r[i] = buf[off + i];
  return r;
}

}  // namespace le

// Exactly `width` characters: "AB" at width 4 gives "AB" followed by two `pad` characters, and a
// longer text is cut to 4.
std::string FixedText(std::string_view text, size_t width, char pad) {
  std::string r;
  le::PutText(r, 0, width, text, pad);
  return r;
}

// ---------------------------------------------------------------------------
// Records

std::string EncodeStoryHeader(const StoryHeader& h) {
  // Presized, so every gap and any bytes after the last field, which ends at byte 512, are zero.
  std::string b(kStoryHeaderSize, '\0');
  le::PutText(b, 0, 30, h.Title);
  le::PutText(b, 30, 30, h.Title2);
  le::PutText(b, 60, 20, h.Author);
  le::PutText(b, 80, 20, h.Author2);
  for (size_t i = 0; i < 5; ++i) le::PutText(b, 100 + 20 * i, 20, h.Slots[i]);
  le::PutI32(b, 200, h.Category);
  le::PutText(b, 204, 6, h.Spare, '\0');
  le::PutText(b, 210, 10, h.Destination);
  le::PutText(b, 220, 20, h.AudioOut);
  le::PutText(b, 240, 4, h.CutNo);
  le::PutI32(b, 244, h.CartNo);
  le::PutF32(b, 248, h.CopyTime);
  le::PutF32(b, 252, h.AudioTime);
  le::PutF32(b, 256, h.TotalTime);
  le::PutI16(b, 260, h.Priority);
  le::PutI16(b, 262, h.Flags);
  le::PutI32(b, 264, h.ExpiryDay);
  le::PutText(b, 268, 244, h.Reserved, '\0');
  return b;
}

// A buffer shorter than the layout decodes with its missing fields as zeros or NULs, and this is
// not reported.
StoryHeader DecodeStoryHeader(std::string_view b) {
  StoryHeader h;
  h.Title = le::GetText(b, 0, 30);
  h.Title2 = le::GetText(b, 30, 30);
  h.Author = le::GetText(b, 60, 20);
  h.Author2 = le::GetText(b, 80, 20);
  for (size_t i = 0; i < 5; ++i) h.Slots[i] = le::GetText(b, 100 + 20 * i, 20);
  h.Category = le::GetI32(b, 200);
  h.Spare = le::GetText(b, 204, 6);
  h.Destination = le::GetText(b, 210, 10);
  h.AudioOut = le::GetText(b, 220, 20);
  h.CutNo = le::GetText(b, 240, 4);
  h.CartNo = le::GetI32(b, 244);
  h.CopyTime = le::GetF32(b, 248);
  h.AudioTime = le::GetF32(b, 252);
  h.TotalTime = le::GetF32(b, 256);
  h.Priority = le::GetI16(b, 260);
  h.Flags = le::GetI16(b, 262);
  h.ExpiryDay = le::GetI32(b, 264);
  h.Reserved = le::GetText(b, 268, 244);
  return h;
}

// The fields fill bytes 0 to 45 of a zeroed record.
std::string EncodeStoryIndexEntry(const StoryIndexEntry& e) {
  std::string b(kStoryIndexEntrySize, '\0');
  le::PutI32(b, 0, e.Checksum);
  le::PutF64(b, 4, e.StoryDate);
  le::PutI16(b, 12, e.Sequence);
  le::PutText(b, 14, 20, e.Title);
  le::PutI32(b, 34, e.Category);
  le::PutText(b, 38, 4, e.CutNo);
  le::PutI16(b, 42, e.Priority);
  le::PutI16(b, 44, e.Flags);
  return b;
}

StoryIndexEntry DecodeStoryIndexEntry(std::string_view b) {
  StoryIndexEntry e;
  e.Checksum = le::GetI32(b, 0);
  e.StoryDate = le::GetF64(b, 4);
  e.Sequence = le::GetI16(b, 12);
  e.Title = le::GetText(b, 14, 20);
  e.Category = le::GetI32(b, 34);
  e.CutNo = le::GetText(b, 38, 4);
  e.Priority = le::GetI16(b, 42);
  e.Flags = le::GetI16(b, 44);
  return e;
}

// A 32-bit sum that wraps on overflow: the 30 bytes of the padded title, then the first four title
// bytes a second time, then the category.
int32_t StoryChecksum(const StoryHeader& header) {
  std::string t = FixedText(header.Title, 30);
  uint32_t sum = 0;
  for (size_t i = 0; i < 30; ++i) sum += static_cast<unsigned char>(t[i]);
  for (size_t i = 0; i < 4; ++i) sum += static_cast<unsigned char>(t[i]);
  sum += static_cast<uint32_t>(header.Category);
  return static_cast<int32_t>(sum);
}

// ---------------------------------------------------------------------------
// File helpers

namespace {

bool ReadAt(int fd, std::string& out, size_t n, off_t off) {
  out.assign(n, '\0');
  size_t got = 0;
  // A short read still succeeds, and `out` is cut to the bytes actually read.
  if (!plat::ReadFullyAt(fd, out.data(), n, off, got)) return false;
  out.resize(got);
  return true;
}

bool WriteAt(int fd, std::string_view data, off_t off) {
  return plat::WriteFullyAt(fd, data.data(), data.size(), off);
}

// Owns one descriptor and closes it on scope exit; Close can be called earlier so that its result
// can be checked.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  bool Close() {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0;
  }

 private:
  int fd_;
};

}  // namespace

bool ReadStoryHeader(const std::string& path, StoryHeader& header) {
  Fd fd(::open(plat::ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  std::string b;
  // The header is decoded even from a short file, but false is returned unless all
  // kStoryHeaderSize bytes were read.
  if (!ReadAt(fd.get(), b, kStoryHeaderSize, 0)) return false;
  header = DecodeStoryHeader(b);
  return b.size() == kStoryHeaderSize;
}

bool WriteStoryHeader(const std::string& path, const StoryHeader& header) {
  // O_TRUNC: the whole file is replaced by the header, and anything after it is lost.
  Fd fd(::open(plat::ResolvePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) return false;
  if (!WriteAt(fd.get(), EncodeStoryHeader(header), 0)) return false;
  // The close result is returned so that a late write error is reported.
  return fd.Close();
}

// ---------------------------------------------------------------------------
// Dates

double StoryDateSerial(int year, int month, int day, int hour, int minute, int second) {
  const double days = plat::DateSerial(year, month, day);
  // The time of day becomes a fraction of a day: 12:00:00 adds 0.5.
  return days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

StoryMoment StoryMomentFromSerial(double serial) {
  double dayPart = std::floor(serial);
  int64_t days = static_cast<int64_t>(dayPart);
  // The fraction is rounded to whole seconds; a value close enough to the next midnight rounds to
  // 86400 and is carried into the next day as 00:00:00.
  int64_t secs = std::llround((serial - dayPart) * 86400.0);
  if (secs >= 86400) {
    secs -= 86400;
    ++days;
  }
  StoryMoment m{};
  plat::DateFromSerial(static_cast<int32_t>(days), m.year, m.month, m.day);
  m.hour = static_cast<int>(secs / 3600);
  m.minute = static_cast<int>(secs / 60 % 60);
  m.second = static_cast<int>(secs % 60);
  return m;
}

// ---------------------------------------------------------------------------
// Story names

namespace {

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

std::string Digits(int value, int width) {
  char buf[32];
  // Zero-padded to `width`, so 7 at width 4 gives "0007".
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// The four characters after `base` of every entry of `folder` but folders
// whose name begins with `base` followed by at least four more characters.
std::set<std::string> TakenSequences(const std::string& folder, const std::string& base) {
  std::set<std::string> taken;
  std::vector<std::string> names;
  // A folder that cannot be listed gives an empty set, so every number looks free.
  if (plat::ListFolder(folder, base, names) != 0) return taken;
  const std::string real = plat::ResolvePath(folder.empty() ? "." : folder);
  for (const std::string& n : names) {
    // Names too short to hold four characters after the stamp are ignored.
    if (n.size() < base.size() + 4) continue;
    struct stat st;
    if (::stat(((real.empty() ? "." : real) + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Uppercased so that it compares with the digit strings made by Digits.
    taken.insert(plat::UpperCase(std::string_view(n).substr(base.size(), 4)));
  }
  return taken;
}

// YYYYMMDDhhmmss of a date serial.
std::string StoryStamp(double when) {
  StoryMoment m = StoryMomentFromSerial(when);
  return Digits(m.year, 4) + Digits(m.month, 2) + Digits(m.day, 2) + Digits(m.hour, 2) +
         Digits(m.minute, 2) + Digits(m.second, 2);
}

}  // namespace

// Only the 18-character name, with no folder and no extension.
std::string StoryName(double when, int16_t seq) { return StoryStamp(when) + Digits(seq, 4); }

std::string NewStoryFileName(const std::string& newsPath, double when, int16_t seq, bool reserve) {
  const std::string stamp = StoryStamp(when);
  const std::string base = Join(newsPath, stamp);

  // A given sequence is used as it is, even when a story of that name exists.
  if (seq != -1) {
    std::string result = base + Digits(seq, 4);
    if (reserve) {
      // O_TRUNC: an existing header file of that name is emptied, and an open failure is ignored.
      int fd = ::open(plat::ResolvePath(result + ".STR").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
    }
    return result;
  }

  // Without reserving, the first number not seen in the folder is returned and nothing is created.
  if (!reserve) return NewStoryFileName(newsPath, when, [](const std::string&) { return 0; });
  // Taking the name is creating its header file exclusively: a story
  // program that got here first keeps it, and this one moves on.
  return NewStoryFileName(newsPath, when, [](const std::string& name) {
    // O_EXCL makes creation fail with EEXIST when the file exists, which sends the search on to
    // the next number.
    int fd = ::open(plat::ResolvePath(name + ".STR").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  });
}

std::string NewStoryFileName(const std::string& newsPath, double when, const TakeStoryNameFn& take) {
  const std::string stamp = StoryStamp(when);
  const std::string base = Join(newsPath, stamp);
  std::set<std::string> taken = TakenSequences(newsPath, stamp);
  // 10000 numbers per stamp; "" when every one is taken.
  for (int n = 0; n <= 9999; ++n) {
    std::string num = Digits(n, 4);
    if (taken.count(num)) continue;
    std::string result = base + num;
    if (take(result) == EEXIST) continue;
    // Any other failure to reserve is left to the caller and the writes
    // that follow.
    return result;
  }
  return "";
}

int16_t ParseStoryFileName(const std::string& fileName, double& storyDate, int16_t& sequence) {
  // The extension is dropped first, so "...0012.STR" and "...0012" parse alike.
  std::string name = GetFileTitle(fileName);
  if (name.size() < kStoryNameLength) return -1;

  for (size_t i = 0; i < 14; ++i)
    if (name[i] < '0' || name[i] > '9') return -1;
  auto num = [&](size_t at, size_t len) { return std::stoi(name.substr(at, len)); };
  int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2), s = num(12, 2);
  // Months and days are not range-checked here; the round trip below refuses any date that
  // DateFromSerial does not give back unchanged.
  if (y < 100 || h > 23 || mi > 59 || s > 59) return -1;
  // A day the calendar has maps back to itself.
  int cy, cm, cd;
  plat::DateFromSerial(plat::DateSerial(y, mo, d), cy, cm, cd);
  if (cy != y || cm != mo || cd != d) return -1;

  int seq = 0;
  // Blanks in the four sequence characters are skipped and a non-digit ends the number: "0 12"
  // gives 12.
  for (size_t i = 14; i < 18; ++i) {
    char c = name[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    seq = seq * 10 + (c - '0');
  }
  storyDate = StoryDateSerial(y, mo, d, h, mi, s);
  sequence = static_cast<int16_t>(seq);
  return 0;
}

// ---------------------------------------------------------------------------
// Index lock

std::string StoryIndexPath(const std::string& newsPath) { return Join(newsPath, "STORIES.IDX"); }
// Kept separate from the index itself, so the index can be opened, truncated or rewritten while
// the lock file stays put.
std::string StoryIndexLockPath(const std::string& newsPath) { return Join(newsPath, "STORIES.LCK"); }

namespace {
// One flock per lock file per process: `fd` holds the lock and `depth` counts the live
// StoryIndexLock objects sharing it.
struct HeldLock {
  int fd;
  int depth;
};
// Keyed by device and inode so that different spellings of the news folder share one entry.
std::map<std::pair<uint64_t, uint64_t>, HeldLock>& HeldLocks() {
  static std::map<std::pair<uint64_t, uint64_t>, HeldLock> held;
  static pid_t owner = ::getpid();
  // A forked child does not own its parent's locks: drop the inherited
  // descriptors (closing, not unlocking, leaves the parent's lock alone).
  if (owner != ::getpid()) {
    for (auto& [key, lock] : held) ::close(lock.fd);
    held.clear();
    owner = ::getpid();
  }
  return held;
}
}  // namespace

StoryIndexLock::StoryIndexLock(const std::string& newsPath, bool wait) {
  int fd = ::open(plat::ResolvePath(StoryIndexLockPath(newsPath)).c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  auto key = std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  auto& held = HeldLocks();
  auto it = held.find(key);
  // Already held in this process: the new descriptor is closed and the depth raised, because an
  // flock on a second open of the same file would wait on this process's own lock.
  if (it != held.end()) {
    ::close(fd);
    ++it->second.depth;
  } else {
    int r;
    do {
      // Without `wait`, LOCK_NB fails at once when another process holds the lock; an interrupted
      // wait is retried.
      r = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    // Any failure leaves held_ false, and the destructor then does nothing.
    if (r != 0) {
      ::close(fd);
      return;
    }
    held[key] = HeldLock{fd, 1};
  }
  key_dev_ = key.first;
  key_ino_ = key.second;
  held_ = true;
}

StoryIndexLock::~StoryIndexLock() {
  if (!held_) return;
  auto& held = HeldLocks();
  auto it = held.find({key_dev_, key_ino_});
  // The entry can be gone after a fork cleared the table in a child; nothing is unlocked then.
  if (it == held.end()) return;
  // Only the last holder unlocks and closes, so inner scopes never release an outer holder's lock.
  if (--it->second.depth == 0) {
    ::flock(it->second.fd, LOCK_UN);
    ::close(it->second.fd);
    held.erase(it);
  }
}

// ---------------------------------------------------------------------------
// Index

namespace {

// Records are 1-based: record 1 is at offset 0 and holds the count, and the k-th entry (0-based)
// is record k+2.
constexpr off_t RecordOffset(int64_t record) {
  return static_cast<off_t>((record - 1) * static_cast<int64_t>(kStoryIndexEntrySize));
}

}  // namespace

bool ReadStoryIndexCount(int fd, int32_t& count) {
  count = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  std::string rec;
  if (!ReadAt(fd, rec, kStoryIndexEntrySize, 0)) return false;
  // The count lives in the first record's Category slot; a file shorter than 38 bytes counts 0.
  int64_t stored = rec.size() >= 38 ? le::GetI32(rec, 34) : 0;
  // A damaged count never reaches past the whole records the file holds.
  const int64_t records = static_cast<int64_t>(st.st_size) / static_cast<int64_t>(kStoryIndexEntrySize);
  const int64_t present = records > 1 ? records - 1 : 0;
  // Example: a file of 5 whole records has 4 entry slots, so a stored count of 10 reads as 4 and
  // -3 reads as 0. The cap below INT32_MAX keeps count + 1 from overflowing when adding.
  count = static_cast<int32_t>(std::clamp<int64_t>(stored, 0, std::min<int64_t>(present, INT32_MAX - 1)));
  return true;
}

bool SyncFile(const std::string& path) {
  int fd = ::open(plat::ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  // Both fsync and close must succeed.
  return ::close(fd) == 0 && ok;
}

bool SyncFolder(const std::string& folder) {
  std::string real = plat::ResolvePath(folder);
  // An empty resolved path stands for the current folder.
  int fd = ::open(real.empty() ? "." : real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

StoryIndexEntry MakeStoryIndexEntry(const std::string& storyFile, const StoryHeader& header) {
  StoryIndexEntry e;
  e.Checksum = StoryChecksum(header);
  // The index keeps only the first 20 characters of the padded 30-character title.
  e.Title = FixedText(header.Title, 30).substr(0, 20);
  e.Category = header.Category;
  e.CutNo = FixedText(header.CutNo, 4);
  e.Priority = header.Priority;
  e.Flags = header.Flags;
  double date = 0;
  int16_t seq = 0;
  // A file name that does not parse leaves the date and sequence at the entry's defaults.
  if (ParseStoryFileName(storyFile, date, seq) == 0) {
    e.StoryDate = date;
    e.Sequence = seq;
  }
  return e;
}

bool AddToStoryIndexAt(const std::string& newsPath, const std::string& storyFile,
                       const StoryHeader& header) {
  StoryIndexLock lock(newsPath);
  // Without the lock nothing is written.
  if (!lock.Held()) return false;
  Fd fd(::open(plat::ResolvePath(StoryIndexPath(newsPath)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.ok()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  int32_t count = 0;
  if (!ReadStoryIndexCount(fd.get(), count)) return false;

  // The entry goes in first; the count that makes it visible goes in last.
  std::string entry = EncodeStoryIndexEntry(MakeStoryIndexEntry(storyFile, header));
  std::string countBytes;
  le::PutI32(countBytes, 0, count + 1);
  // The entry goes right after the last counted one, at record count+2, and only then is the count
  // raised, so a reader never counts a half-written entry.
  if (!WriteAt(fd.get(), entry, RecordOffset(static_cast<int64_t>(count) + 2)) ||
      !WriteAt(fd.get(), countBytes, 34)) {
    // Leave the file as it was.
    (void)!::ftruncate(fd.get(), st.st_size);
    if (st.st_size >= 38) {
      std::string old;
      le::PutI32(old, 0, count);
      WriteAt(fd.get(), old, 34);
    }
    return false;
  }
  // The close result is returned, so a late write error turns into false.
  return fd.Close();
}

int RemoveManyFromStoryIndexAt(const std::string& newsPath,
                               const std::vector<std::pair<double, int16_t>>& stories,
                               std::vector<StoryIndexEntry>* was) {
  StoryIndexLock lock(newsPath);
  if (!lock.Held()) return -1;
  std::string path = plat::ResolvePath(StoryIndexPath(newsPath));
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  // A missing index counts as nothing to remove, not as an error.
  if (!fd.ok()) return errno == ENOENT ? 0 : -1;
  int32_t count = 0;
  if (!ReadStoryIndexCount(fd.get(), count)) return -1;
  std::string body;
  if (!ReadAt(fd.get(), body, static_cast<size_t>(count) * kStoryIndexEntrySize, RecordOffset(2)))
    return -1;

  // The first entry of each story that is not blank yet (a name filed
  // again after its first story was taken out has a blank entry before its
  // live one); a story with blank entries only counts as blanked.
  struct Wanted {
    bool done = false;
    bool blankSeen = false;
  };
  std::map<std::pair<double, int16_t>, Wanted> wanted;
  // NaN dates are left out, since NaN cannot be ordered as a map key or matched against an entry.
  for (auto& s : stories)
    if (!std::isnan(s.first)) wanted[s] = Wanted{};

  int blanked = 0;
  size_t live = 0;
  size_t entries = body.size() / kStoryIndexEntrySize;
  // The scan stops once every wanted story has had a live entry blanked.
  for (size_t k = 0; k < entries && live < wanted.size(); ++k) {
    std::string_view rec(body.data() + k * kStoryIndexEntrySize, kStoryIndexEntrySize);
    StoryIndexEntry e = DecodeStoryIndexEntry(rec);
    // A stored NaN date is skipped, since it can match no key.
    if (std::isnan(e.StoryDate)) continue;
    auto it = wanted.find({e.StoryDate, e.Sequence});
    if (it == wanted.end() || it->second.done) continue;
    if (IsBlankStoryIndexEntry(e)) {
      it->second.blankSeen = true;
      continue;
    }
    it->second.done = true;
    ++live;
    // The blank keeps date and sequence so the slot can be found and refilled by
    // RestoreStoryIndexEntriesAt.
    StoryIndexEntry blank;
    blank.StoryDate = e.StoryDate;
    blank.Sequence = e.Sequence;
    if (!WriteAt(fd.get(), EncodeStoryIndexEntry(blank), RecordOffset(static_cast<int64_t>(k) + 2)))
      return -1;
    // The old entries are collected in index order, ready to be passed to
    // RestoreStoryIndexEntriesAt.
    if (was) was->push_back(e);
    ++blanked;
  }
  // The result counts entries blanked now plus stories with only blank entries; the index count
  // and file size never change.
  for (auto& [key, w] : wanted) blanked += !w.done && w.blankSeen;
  if (!fd.Close()) return -1;
  return blanked;
}

bool IsBlankStoryIndexEntry(const StoryIndexEntry& e) {
  // Dates and sequence are ignored: an entry is blank by its content fields alone.
  return e.Checksum == 0 && e.Category == 0 && e.Priority == 0 && e.Flags == 0 &&
         e.Title == std::string(20, ' ') && e.CutNo == std::string(4, ' ');
}

int RestoreStoryIndexEntriesAt(const std::string& newsPath, const std::vector<StoryIndexEntry>& entries) {
  // Nothing to restore: returns 0 without locking or opening the index.
  if (entries.empty()) return 0;
  StoryIndexLock lock(newsPath);
  if (!lock.Held()) return -1;
  Fd fd(::open(plat::ResolvePath(StoryIndexPath(newsPath)).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.ok()) return -1;
  int32_t count = 0;
  if (!ReadStoryIndexCount(fd.get(), count)) return -1;
  std::string body;
  if (!ReadAt(fd.get(), body, static_cast<size_t>(count) * kStoryIndexEntrySize, RecordOffset(2)))
    return -1;
  std::map<std::pair<double, int16_t>, const StoryIndexEntry*> wanted;
  // emplace keeps the first entry given for a date and sequence, and later duplicates are dropped.
  for (const StoryIndexEntry& e : entries) wanted.emplace(std::make_pair(e.StoryDate, e.Sequence), &e);
  int restored = 0;
  const size_t n = body.size() / kStoryIndexEntrySize;
  for (size_t k = 0; k < n && !wanted.empty(); ++k) {
    StoryIndexEntry e = DecodeStoryIndexEntry(std::string_view(body).substr(k * kStoryIndexEntrySize, kStoryIndexEntrySize));
    auto it = wanted.find({e.StoryDate, e.Sequence});
    // Only a blank slot with the same date and sequence is refilled, so a live entry is never
    // overwritten.
    if (it == wanted.end() || !IsBlankStoryIndexEntry(e)) continue;
    if (!WriteAt(fd.get(), EncodeStoryIndexEntry(*it->second), RecordOffset(static_cast<int64_t>(k) + 2)))
      return -1;
    wanted.erase(it);
    ++restored;
  }
  if (!fd.Close()) return -1;
  return restored;
}

int HasLiveStoryIndexEntry(const std::string& newsPath, double storyDate, int16_t sequence) {
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  // Read without taking the lock; a missing index reads as empty and gives 0.
  if (!ReadStoryIndex(StoryIndexPath(newsPath), count, entries)) return -1;
  for (const StoryIndexEntry& e : entries)
    if (e.StoryDate == storyDate && e.Sequence == sequence && !IsBlankStoryIndexEntry(e)) return 1;
  return 0;
}

int RemoveFromStoryIndexAt(const std::string& newsPath, double storyDate, int16_t sequence) {
  return RemoveManyFromStoryIndexAt(newsPath, {{storyDate, sequence}});
}

bool ReadStoryIndex(const std::string& path, int32_t& count, std::vector<StoryIndexEntry>& entries) {
  count = 0;
  entries.clear();
  Fd fd(::open(plat::ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file is a valid empty index: true with count 0 and no entries.
  if (!fd.ok()) return errno == ENOENT;
  if (!ReadStoryIndexCount(fd.get(), count)) return false;
  std::string body;
  // Only the counted entries are read, and a shorter file gives only the whole records it holds.
  if (!ReadAt(fd.get(), body, static_cast<size_t>(count) * kStoryIndexEntrySize, RecordOffset(2)))
    return false;
  size_t n = body.size() / kStoryIndexEntrySize;
  entries.reserve(n);
  for (size_t k = 0; k < n; ++k)
    entries.push_back(DecodeStoryIndexEntry(std::string_view(body).substr(k * kStoryIndexEntrySize,
                                                                         kStoryIndexEntrySize)));
  return true;
}

// ---------------------------------------------------------------------------
// On the feed table

std::string NewStoryFileName(const FeedSettings& Feed, double When, int16_t Seq, bool Reserve) {
  return NewStoryFileName(Feed.NewsPath, When, Seq, Reserve);
}

bool AddToStoryIndex(int16_t FeedNo, const std::string& StoryFile, const StoryHeader& Header) {
  // Feed numbers outside 1 to 4 are refused before the table is indexed.
  if (!ValidFeed(FeedNo)) return false;
  return AddToStoryIndexAt(Feeds[FeedNo].NewsPath, StoryFile, Header);
}

int RemoveFromStoryIndex(int16_t FeedNo, double StoryDate, int16_t Sequence) {
  if (!ValidFeed(FeedNo)) return -1;
  return RemoveFromStoryIndexAt(Feeds[FeedNo].NewsPath, StoryDate, Sequence);
}
