/*
 * Implements the shared helpers on a POSIX platform layer and Qt: splitting paths on either
 * separator, measuring and copying files, a wildcard copy-or-move with optional confirmations and
 * progress, starting programs, time stamps and clock text, and audio length. Caller paths go
 * through plat::ResolvePath before any system call, while the names shown in messages stay as the
 * caller gave them. The copy-or-move routine first builds a list of jobs and then runs them in
 * order, and the first failure or cancel stops the rest. A time stamp pairs a day serial with
 * seconds since midnight, so elapsed time is still right across midnight.
 */
#include "GeneralFunctions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QThread>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "ansi.h"
#include "clock.h"
#include "errors.h"
#include "fileio.h"
#include "msgbox.h"
#include "paths.h"
#include "process.h"
#include "sysfiles.h"
#include "wavinfo.h"

// Filled only by ReadWindowsVersion; until then every field keeps its default.
OsVersionInfo WindowsVersionInfo;

namespace {

// The folder the chooser preselects.
std::string BrowseInitialFolder;

// Both separators are accepted, so a path written with either kind splits the same way.
bool IsSep(char c) { return c == '\\' || c == '/'; }

size_t LastSep(const std::string& path) { return path.find_last_of("\\/"); }

// Cancelled by the operator.
constexpr int32_t kErrUserInterrupt = 18;

}  // namespace

// Only the space character is trimmed; tabs and other blanks stay. A text of spaces only, or an
// empty text, gives "".
std::string TrimBlanks(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// ---- files, paths and folders ----

double SafeFileLen(const std::string& path) {
  // A name holding * or ? is a pattern rather than a file, so it is refused before stat is called.
  if (path.empty() || path.find_first_of("*?") != std::string::npos) return -1;
  struct stat st;
  if (::stat(plat::ResolvePath(path).c_str(), &st) != 0) return -1;
  // Folders and other non-regular entries count as unmeasurable; an existing empty file gives 0,
  // not -1.
  if (!S_ISREG(st.st_mode)) return -1;
  return static_cast<double>(st.st_size);
}

std::string GetFileNameFromPath(const std::string& path) {
  size_t s = LastSep(path);
  return s == std::string::npos ? path : path.substr(s + 1);
}

std::string GetFileTitle(const std::string& path) {
  std::string name = GetFileNameFromPath(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string GetPathFromFileName(const std::string& path) {
  size_t s = LastSep(path);
  // A separator at index 0 also gives "", so "/a" has no folder part.
  if (s == std::string::npos || s == 0) return "";
  return path.substr(0, s);
}

std::string GetFileExtension(const std::string& path) {
  std::string name = GetFileNameFromPath(path);
  size_t dot = name.rfind('.');
  // Unlike GetFileTitle, a name without a dot gives back the whole name, not "".
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string QuoteIfSpaced(std::string& text) {
  // The caller's string is overwritten with the trimmed text before any quoting.
  text = TrimBlanks(text);
  if (text.find(' ') != std::string::npos && (text.empty() || text[0] != '"'))
    return "\"" + text + "\"";
  return text;
}

// Codes are plain ASCII: 48–57 digits, 65–90 and 97–122 letters, 32 the blank. An empty text
// passes every mode.
bool ValidateChars(const std::string& text, int32_t mode) {
  for (unsigned char c : text) {
    const bool digit = c >= 48 && c <= 57;
    const bool letter = (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
    const bool blank = c == 32;
    bool ok;
    switch (mode) {
      case 1: ok = digit; break;
      case 2: ok = digit || letter; break;
      case 3: ok = letter; break;
      case 4: ok = digit || letter || blank; break;
      case 5: ok = digit || blank; break;
      // Any other mode accepts the text as soon as its first character is seen.
      default: return true;
    }
    if (!ok) return false;
  }
  return true;
}

// There are no drive roots here: the file system holding the path (or its
// nearest existing folder) is asked.
DiskBytes GetDiskFreeBytes(const std::string& path) {
  // The 64-bit count is split into two 32-bit halves, so a count of 5*2^32+7 gives LowPart 7 and
  // HighPart 5.
  const uint64_t free = plat::FreeBytesForUser(path);
  DiskBytes d;
  d.LowPart = static_cast<int32_t>(static_cast<uint32_t>(free & 0xFFFFFFFFu));
  d.HighPart = static_cast<int32_t>(static_cast<uint32_t>(free >> 32));
  return d;
}

// Both halves are read as unsigned so a LowPart with its top bit set does not subtract; LowPart -1
// and HighPart 0 give 4294967295.
double UnsignedPairToDouble(int32_t low, int32_t high) {
  return static_cast<double>(static_cast<uint32_t>(high)) * 4294967296.0 +
         static_cast<double>(static_cast<uint32_t>(low));
}

std::string MakeTempFileName(const std::string& dir, const std::string& ext) {
  std::string folder = dir;
  if (folder.empty()) {
    folder = TrimBlanks(plat::TempPath());
    if (folder.empty()) {
      plat::MsgBox("Error getting a temporary file name :" + std::to_string(errno), plat::vbCritical);
      return "";
    }
  }
  std::string prefix;
  for (char c : plat::UpperCase(plat::AppTitle()))
    if (c != ' ') prefix += c;
  // The prefix is at most three characters: the uppercased program title with its spaces removed.
  prefix = prefix.substr(0, 3);
  // Each try makes a new number; give up once every number has been seen.
  for (int tries = 0; tries < 0x10000; ++tries) {
    std::string made, real;
    // TempFileName creates a real file; it is unlinked at once so that only the name is kept.
    if (plat::TempFileName(folder, prefix, made, &real) != 0) return "";
    ::unlink(real.c_str());
    std::string name = made.substr(0, made.size() - 3) + ext;
    // The generated name's last three characters are swapped for `ext`, and the name is returned
    // only when no file of that name with length above 0 exists; otherwise another number is
    // tried.
    if (SafeFileLen(real.substr(0, real.size() - 3) + ext) <= 0) return name;
  }
  return "";
}

// Positions are 1-based. For "  AB , CD" with pos 1 and delim ",", the scan starts at 3, the comma
// is at 6, and the token is "AB" once trimmed. `pos` is never moved forward here.
std::string GetNextToken(const std::string& text, int32_t& pos, const std::string& delim,
                         int32_t& foundAt) {
  if (pos < 1) pos = 1;
  const auto len = static_cast<int32_t>(text.size());
  int32_t start = pos;
  while (start <= len && text[static_cast<size_t>(start - 1)] == ' ') ++start;
  // Only blanks remain from `pos` on: `foundAt` is left untouched.
  if (start > len) return "";
  size_t f = text.find(delim, static_cast<size_t>(start - 1));
  foundAt = f == std::string::npos ? 0 : static_cast<int32_t>(f) + 1;
  // With no delimiter the token runs to the end of the text.
  std::string token = foundAt == 0
                          ? text.substr(static_cast<size_t>(start - 1))
                          : text.substr(static_cast<size_t>(start - 1),
                                        static_cast<size_t>(foundAt - start));
  return TrimBlanks(token);
}

std::string BrowseForFolder(QWidget* /*owner*/, const std::string& title,
                            const std::string& initialDir) {
  // The starting folder is stored before the chooser opens and is passed to it.
  BrowseInitialFolder = initialDir;
  // Trailing separators are stripped afterwards, but a lone "/" is kept because at least one
  // character must stay.
  std::string chosen = plat::Ui().ChooseFolder(title, BrowseInitialFolder);
  while (chosen.size() > 1 && IsSep(chosen.back())) chosen.pop_back();
  return chosen;
}

namespace {

// One file to copy or move, with `from` and `to` already resolved for system calls and `name` used
// only in labels and prompts.
struct CopyJob {
  std::string from;  // real paths
  std::string to;
  std::string name;  // as shown
};

bool IsDir(const std::string& real) {
  struct stat st;
  return ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies what is left of `in` to the end of `out`; 0 or an errno value.
int CopyAll(int in, int out) {
  // A 64 KiB buffer; each read chunk is written whole before the next read.
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    // An interrupted read is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // A failed write with errno left at 0 is still reported, as EIO.
    if (!plat::WriteFullyAt(out, buf.data(), static_cast<size_t>(n), -1)) return errno ? errno : EIO;
  }
}

// Replaces `to` by a whole copy of `from`, with `from`'s access and
// modification times when `keepTimes`; 0 or an error number.
int CopyFileOver(const std::string& from, const std::string& to, bool keepTimes) {
  const std::string src = plat::ResolvePath(from);
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return plat::ErrorFromErrno(errno, src);
  // Zeroed so the times array below is defined even when `keepTimes` is false and fstat is
  // skipped.
  struct stat st {};
  if (keepTimes && ::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    return plat::ErrorFromErrno(err, src);
  }
  // The whole copy runs inside the callback, so a read or write error, or a failed futimens, is
  // passed back to ReplaceFileWith.
  int err = plat::ReplaceFileWith(to, [&](int out) {
    int e = CopyAll(in, out);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!e && keepTimes && ::futimens(out, times) != 0) e = errno;
    return e;
  });
  ::close(in);
  // The source descriptor is closed before the error is mapped, and errors name the resolved
  // destination path.
  return err ? plat::ErrorFromErrno(err, plat::ResolvePath(to)) : 0;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(plat::ResolvePath(a).c_str(), &sa) != 0 || ::stat(plat::ResolvePath(b).c_str(), &sb) != 0) return false;
  // Two paths are the same file when device and inode match, so links and different spellings are
  // caught. Either one missing gives false.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int CopyOver(const std::string& from, const std::string& to) { return CopyFileOver(from, to, false); }

int32_t ShellCopyOrMove(const std::string& source, const std::string& dest,
                        const std::string& progressTitle, QWidget* owner, bool isMove,
                        bool confirm) {
  // Names of spaces only are refused before anything is touched.
  if (TrimBlanks(source).empty() || TrimBlanks(dest).empty()) return plat::kErrBadFileNameOrNumber;
  const std::string pattern = GetFileNameFromPath(source);
  const std::string srcDir = GetPathFromFileName(source);
  const bool wild = pattern.find_first_of("*?") != std::string::npos;
  const std::string realDest = plat::ResolvePath(dest);

  // A destination folder that does not exist is made, after asking when
  // confirmations are on.
  auto makeFolder = [&](const std::string& realFolder, const std::string& shown) -> int32_t {
    // An existing folder needs no prompt; answering anything but Yes gives error 18 and nothing is
    // copied.
    if (IsDir(realFolder)) return 0;
    if (confirm &&
        plat::MsgBox("The folder " + shown + " does not exist." + "\n" + "Do you want to create it?",
                     plat::vbYesNo | plat::vbQuestion) != plat::vbYes)
      return kErrUserInterrupt;
    std::error_code ec;
    std::filesystem::create_directories(realFolder, ec);
    return ec ? plat::ErrorFromErrno(ec.value(), shown) : 0;
  };

  std::vector<CopyJob> jobs;
  if (wild) {
    const std::string realDir = plat::ResolvePath(srcDir.empty() ? "." : srcDir);
    // Only the names that can match are looked at.
    std::vector<std::string> names;
    // Only names starting with the text before the first *, ? or [ are listed, and fnmatch then
    // filters them.
    if (int e = plat::ListFolder(srcDir.empty() ? "." : srcDir,
                                 pattern.substr(0, pattern.find_first_of("*?[")), names))
      return plat::ErrorFromErrno(e, source);
    const std::string upPattern = plat::UpperCase(pattern);
    for (const std::string& n : names) {
      // Name and pattern are both uppercased, so matching ignores case; FNM_PERIOD means a leading
      // dot in a name must be matched by a dot in the pattern.
      if (::fnmatch(upPattern.c_str(), plat::UpperCase(n).c_str(), FNM_PERIOD) != 0) continue;
      std::string from = (realDir.empty() ? std::string(".") : realDir) + "/" + n;
      // Folders that match the pattern are skipped, not copied.
      if (IsDir(from)) continue;
      jobs.push_back({from, realDest + "/" + n, n});
    }
    // The destination folder is made only after at least one file matched, so a pattern with no
    // matches creates nothing.
    if (jobs.empty()) return plat::kErrFileNotFound;
    if (int32_t r = makeFolder(realDest, dest)) return r;
  } else {
    const std::string from = plat::ResolvePath(source);
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) return plat::ErrorFromErrno(errno, source);
    if (S_ISDIR(st.st_mode)) return plat::kErrPathFileAccess;
    // A destination ending in a separator, or an existing folder, receives
    // the file under its own name; otherwise it is the new file's name.
    std::string to;
    // IsSep(dest.back()) is reached only with a non-empty `dest`, because a name of spaces only
    // was refused above.
    if (IsDir(realDest) || IsSep(dest.back())) {
      if (int32_t r = makeFolder(realDest, dest)) return r;
      to = realDest + "/" + GetFileNameFromPath(from);
    } else {
      const std::string folder = GetPathFromFileName(realDest);
      // A plain file name with no folder part needs no folder to be made.
      if (!folder.empty())
        if (int32_t r = makeFolder(folder, GetPathFromFileName(dest))) return r;
      to = realDest;
    }
    jobs.push_back({from, to, pattern});
  }

  std::unique_ptr<QProgressDialog> progress;
  // The dialog is shown only when a QApplication runs, so console programs copy without one.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    progress = std::make_unique<QProgressDialog>(owner);
    progress->setWindowTitle(plat::FromAnsi(progressTitle));
    progress->setRange(0, static_cast<int>(jobs.size()));
    progress->setMinimumDuration(0);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setValue(0);
  }

  int32_t result = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const CopyJob& j = jobs[i];
    if (progress) {
      progress->setLabelText(plat::FromAnsi((isMove ? "Moving " : "Copying ") + j.name));
      progress->setValue(static_cast<int>(i));
      // Cancel is checked before each file, so a file already started is finished before the
      // cancel is seen.
      if (progress->wasCanceled()) {
        result = kErrUserInterrupt;
        break;
      }
    }
    // Copying a file onto itself would first empty it, so the batch stops.
    if (SameFile(j.from, j.to)) {
      result = plat::kErrPathFileAccess;
      break;
    }
    struct stat st;
    // An existing folder in the destination slot stops the batch whether or not confirmations are
    // on.
    if (::stat(j.to.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        result = plat::kErrPathFileAccess;
        break;
      }
      if (confirm) {
        int answer = plat::MsgBox("The file " + j.name + " already exists." + "\n" + "Replace it?",
                                  plat::vbYesNoCancel | plat::vbExclamation);
        // "No" skips only this file; Cancel, or closing the box, stops the batch with error 18.
        if (answer == plat::vbNo) continue;
        if (answer != plat::vbYes) {
          result = kErrUserInterrupt;
          break;
        }
      }
    }
    // A move first tries rename; EXDEV, a different file system, falls through to copy then
    // delete, and any other rename error stops the batch.
    if (isMove && ::rename(j.from.c_str(), j.to.c_str()) == 0) continue;
    if (isMove && errno != EXDEV) {
      result = plat::ErrorFromErrno(errno, j.to);
      break;
    }
    // A copy, or a move to another file system, keeps the file's times.
    result = CopyFileOver(j.from, j.to, true);
    // The source is deleted only after a complete copy, so a failed copy leaves the original in
    // place.
    if (!result && isMove && ::unlink(j.from.c_str()) != 0) result = plat::ErrorFromErrno(errno, j.to);
    // The first error stops the batch; files already copied or moved stay where they are.
    if (result) break;
  }
  if (progress) progress->setValue(static_cast<int>(jobs.size()));
  return result;
}

void ReportProblem(const std::string& what, int16_t errNo) {
  const int old = plat::ScreenMousePointer();
  plat::SetScreenMousePointer(plat::vbDefault);
  const std::string w = TrimBlanks(what);
  std::string text = "There was a problem " + w;
  // An error number below 1 gives the message without the description part.
  if (errNo >= 1)
    text += " and the error's description was reported as : \n\"" + plat::ErrorDescription(errNo) +
            "\" (" + std::to_string(errNo) + ")";
  plat::MsgBox(text, plat::vbInformation);
  // The mouse pointer saved on entry is restored once the box is closed.
  plat::SetScreenMousePointer(old);
}

// ---- processes ----

int32_t RunProgram(const std::string& program, const std::string& args, int32_t creationFlags,
                   int16_t waitMode, int32_t showWindow, ProcessInformation& procInfo) {
  plat::SetScreenMousePointer(plat::vbHourglass);
  // A negative show state is passed as 0.
  const int64_t pid = plat::StartProgram(program, args, creationFlags, showWindow > 0 ? showWindow : 0);
  procInfo = ProcessInformation{};
  if (pid > 0) {
    procInfo.dwProcessId = static_cast<int32_t>(pid);
    // Both ids receive the process id; the handle fields stay 0.
    procInfo.dwThreadId = static_cast<int32_t>(pid);
    // The child is ready for input once it has been started.
    if (waitMode == -1) plat::WaitForProgram(pid, true, 1000);
    else if (waitMode == 9999) plat::WaitForProgram(pid, false);
    else plat::ForgetProgram(pid);
  }
  plat::SetScreenMousePointer(plat::vbDefault);
  // 1 whenever a process id was given, whatever the wait mode and however the program ends.
  return pid > 0 ? 1 : 0;
}

// ---- time ----

StartStamp GetTimeStamp() {
  const plat::LocalTime t = plat::Now();
  StartStamp s;
  s.Day = t.dateSerial;
  s.Seconds = static_cast<float>(t.seconds);
  return s;
}

double ElapsedSeconds(const StartStamp& stamp) {
  const StartStamp now = GetTimeStamp();
  // Whole days times 86400 plus the seconds difference: Day 100 at 86390 s to Day 101 at 5 s gives
  // 86400 + (5 - 86390) = 15.
  return (static_cast<double>(now.Day) - stamp.Day) * 86400.0 +
         (static_cast<double>(now.Seconds) - static_cast<double>(stamp.Seconds));
}

double SecondsSinceStamp(const StartStamp& stamp) { return ElapsedSeconds(stamp); }

// Example, mode 1 and 3725.456 s: no rounding since the units digit is below 2; whole 3725 gives h
// 1, m 2, s 5, and c 46, so the result is "01:02:05.46".
std::string FormatSeconds(double secs, int32_t mode) {
  if (mode < 0) mode = 0;
  const int32_t units = mode % 10;
  const int32_t tens = mode / 10 % 10;
  std::string hh, mm, ss, cc;
  // Negative, above one day, or NaN: every part becomes "--".
  if (!(secs >= 0 && secs <= 86400)) {
    hh = mm = ss = cc = "--";
  } else {
    // Rounding applies only to modes without hundredths (units 2 or 3): tens 0 rounds to the
    // nearest second, tens 2 rounds up, and other tens leave the value as it is.
    if (units >= 2) {
      if (tens == 0) secs = std::nearbyint(secs);  // ties to even
      else if (tens == 2) secs = std::ceil(secs);
    }
    const auto whole = static_cast<int64_t>(std::floor(secs));
    // Hundredths come from the value after any rounding above, so a rounded value always shows
    // .00.
    const int64_t c = static_cast<int64_t>(std::nearbyint(secs * 100)) % 100;
    const int64_t s = whole % 60;
    const int64_t m = whole / 60 % 60;
    const int64_t h = whole / 3600;
    auto two = [](int64_t v) {
      char b[24];
      std::snprintf(b, sizeof b, "%02lld", static_cast<long long>(v));
      return std::string(b);
    };
    auto bare = [](int64_t v) { return v == 0 ? std::string() : std::to_string(v); };
    // Below 100 every part is two digits. From 200 zero leading parts are blank; for example mode
    // 203 with 45.4 s rounds to 45 and gives "  :45".
    if (mode < 100) {
      hh = two(h), mm = two(m), ss = two(s), cc = two(c);
    } else if (mode == 100) {
      // every part empty
    } else {
      hh = bare(h);
      // Once a larger unit is shown, the smaller parts keep two digits, so 3605 s keeps minutes
      // "00".
      mm = secs >= 3600 ? two(m) : bare(m);
      ss = secs >= 60 ? two(s) : bare(s);
      cc = secs >= 1 ? two(c) : bare(c);
    }
  }
  auto pad = [](std::string& p) {
    if (p.size() < 2) p.insert(0, 2 - p.size(), ' ');
  };
  pad(hh), pad(mm), pad(ss), pad(cc);
  auto blank = [](const std::string& p) { return p.find_first_not_of(' ') == std::string::npos; };
  std::string out;
  // Units 0 and 3 never show hours, so in those modes minutes are the remainder after whole hours.
  if (units == 1 || units == 2) {
    if (mode < 200 || !blank(hh)) out += hh + ":";
  }
  out += mm;
  // In modes 200 and above, the seconds part and its colon are dropped when the seconds text is
  // blank.
  if (mode < 200 || !blank(ss)) out += ":" + ss;
  if (units == 0 || units == 1) out += "." + cc;
  return out;
}

// ---- media ----

float GetMediaLength(const std::string& path) {
  // A blank path gives 0 at once, with no message.
  if (TrimBlanks(path).empty()) return 0;
  std::string p = path;
  std::string named = QuoteIfSpaced(p);
  // The quotes only delimit the name.
  if (named.size() >= 2 && named.front() == '"' && named.back() == '"')
    named = named.substr(1, named.size() - 2);
  int64_t ms = 0;
  // Quoting then stripping the quotes leaves just the trimmed path to measure.
  const int rc = plat::WavLengthMs(named, ms);
  if (rc == 0) return static_cast<float>(ms) / 1000.0f;
  // A missing file gives 0 quietly; any other media error is shown with its code in the title, and
  // 0 is still returned.
  if (rc != plat::kMediaFileNotFound)
    plat::MsgBox(TrimBlanks(plat::MediaErrorText(rc)), plat::vbRetryCancel | plat::vbExclamation,
                 "MCI ERROR: " + std::to_string(rc));
  return 0;
}

// ---- version, month names, pause ----

void ReadWindowsVersion() {
  // Every field is reset to its default; only the size field is given a value.
  WindowsVersionInfo = OsVersionInfo{};
  WindowsVersionInfo.dwOSVersionInfoSize = 148;
}

std::string PlatformText() { return "Platform"; }

std::string GetMonthName(int16_t month) {
  static const char* const names[] = {"January", "February", "March",     "April",
                                      "May",     "June",     "July",      "August",
                                      "September", "October", "November", "December"};
  // Months outside 1 to 12 give "".
  if (month < 1 || month > 12) return "";
  return names[month - 1];
}

void Pause(float secs, int16_t abort) {
  const StartStamp start = GetTimeStamp();
  // `abort` is passed by value and is never changed in the loop, so only a -1 on entry ends the
  // wait early.
  while (static_cast<float>(ElapsedSeconds(start)) < secs && abort != -1) {
    // Events are handled for at most 10 ms a turn, then the thread sleeps 5 ms, which keeps the UI
    // responsive while the wait lasts.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}
