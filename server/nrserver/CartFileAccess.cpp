// File steps of the cart store.
#include "CartFileAccess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "errors.h"
#include "filenums.h"
#include "paths.h"

namespace cartio {

namespace {

// Splits a path as the programs build it into folder and last part.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  // Either slash separates folder from name. For example, "Part1\0001.wav" splits into "Part1" and
  // "0001.wav", while a path with no slash gives an empty folder and the whole path as name.
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    folder = "";
    name = path;
  } else {
    folder = path.substr(0, cut);
    name = path.substr(cut + 1);
  }
}

bool IsPlainFile(const std::string& real) {
  struct stat st {};
  return ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folder as a path, "." for the working folder.
std::string FolderPath(const std::string& folder) {
  // An empty folder and an unresolvable one both fall back to ".".
  std::string real = plat::ResolvePath(folder.empty() ? "." : folder);
  return real.empty() ? "." : real;
}

// Names in the folder that begin with `prefix` (or are `prefix`, when
// `whole`) without regard to case, plain files only: the names are filtered
// before any of them is stat'ed. Hidden files (leading dot) are left out.
int32_t PlainFilesWithPrefix(const std::string& folder, const std::string& prefix, bool whole,
                             std::vector<std::string>& names) {
  std::vector<std::string> all;
  // A listing failure is turned into this module's error number against a path inside the folder,
  // so the message names that folder.
  if (int e = plat::ListFolder(folder.empty() ? "." : folder, prefix, all, whole))
    return plat::ErrorFromErrno(e, FolderPath(folder) + "/x");
  const std::string real = FolderPath(folder);
  for (std::string& n : all) {
    if (n.empty() || n[0] == '.') continue;
    // stat follows links, so a link to a plain file is kept, while folders and other kinds are
    // dropped.
    if (IsPlainFile(real + "/" + n)) names.push_back(std::move(n));
  }
  return 0;
}

}  // namespace

// Opens the file as fixed kRecordLength records, reads one record into bytes and closes it. A read
// error takes precedence over a close error.
int32_t ReadRecordOfFile(const std::string& path, int32_t record, uint8_t* bytes) {
  int16_t fn = plat::FreeFile();
  if (fn < 1) return plat::kErrTooManyFiles;
  int32_t err = plat::FileOpen(fn, path, plat::OpenMode::Random, kRecordLength);
  if (err) return err;
  err = plat::FileGetRecord(fn, record, bytes, kRecordLength);
  int32_t closeErr = plat::FileClose(fn);
  return err ? err : closeErr;
}

int32_t WriteRecordOfFile(const std::string& path, int32_t record, const uint8_t* bytes) {
  int16_t fn = plat::FreeFile();
  if (fn < 1) return plat::kErrTooManyFiles;
  int32_t err = plat::FileOpen(fn, path, plat::OpenMode::Random, kRecordLength);
  if (err) return err;
  err = plat::FilePutRecord(fn, record, bytes, kRecordLength);
  int32_t closeErr = plat::FileClose(fn);
  return err ? err : closeErr;
}

// False when no file number is free or when the open or the read fails. line is cleared only once
// the file is open.
bool ReadFirstLine(const std::string& path, std::string& line) {
  int16_t fn = plat::FreeFile();
  if (fn < 1) return false;
  if (plat::FileOpen(fn, path, plat::OpenMode::Input) != 0) return false;
  line.clear();
  int32_t err = plat::FileLineInput(fn, line);
  plat::FileClose(fn);
  return err == 0;
}

// Lists names starting with the base name plus a dot, case-insensitively, then sorts them by their
// upper-case form. For example, base "Part1\0001" yields "0001.TXT" before "0001.wav". An empty
// base name gives an empty list and 0.
int32_t ListFiles(const std::string& base, std::vector<std::string>& names) {
  names.clear();
  std::string folder, title;
  SplitPath(base, folder, title);
  if (title.empty()) return 0;
  std::vector<std::string> all;
  int32_t err = PlainFilesWithPrefix(folder, title + ".", false, all);
  if (err) return err;
  for (std::string& n : all) names.push_back(std::move(n));
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return plat::UpperCase(a) < plat::UpperCase(b);
  });
  return 0;
}

// The whole name is matched without regard to case, and a folder with that name does not count.
int32_t FindFile(const std::string& path, bool& exists) {
  exists = false;
  std::string folder, name;
  SplitPath(path, folder, name);
  std::vector<std::string> all;
  int32_t err = PlainFilesWithPrefix(folder, name, true, all);
  if (err) return err;
  exists = !all.empty();
  return 0;
}

int32_t KillFile(const std::string& path) {
  std::string real = plat::ResolvePath(path);
  struct stat st {};
  // lstat lets a symbolic link itself be removed rather than its target. A folder is refused as
  // file-not-found.
  if (::lstat(real.c_str(), &st) != 0) return plat::ErrorFromErrno(errno, real);
  if (S_ISDIR(st.st_mode)) return plat::kErrFileNotFound;
  if (::unlink(real.c_str()) != 0) return plat::ErrorFromErrno(errno, real);
  return 0;
}

int32_t RenameFile(const std::string& from, const std::string& to) {
  std::string realFrom = plat::ResolvePath(from);
  std::string realTo = plat::ResolvePath(to);
  struct stat st {};
  if (::lstat(realFrom.c_str(), &st) != 0) return plat::ErrorFromErrno(errno, realFrom);
  // The name on disk may differ from the new one only in letter case.
  if (::lstat(realTo.c_str(), &st) == 0 && realTo != realFrom) return plat::kErrFileAlreadyExists;
  // A hard link fails with EEXIST instead of replacing an existing target.
  if (::link(realFrom.c_str(), realTo.c_str()) == 0) {
    // Never left under both names.
    if (::unlink(realFrom.c_str()) != 0) {
      const int err = errno;
      ::unlink(realTo.c_str());
      return plat::ErrorFromErrno(err, realFrom);
    }
    return 0;
  }
  if (errno == EEXIST) return plat::kErrFileAlreadyExists;
  // Only unsupported, cross-device or forbidden links fall through to rename, which needs neither.
  if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EOPNOTSUPP)
    return plat::ErrorFromErrno(errno, realTo);
  if (::rename(realFrom.c_str(), realTo.c_str()) != 0) return plat::ErrorFromErrno(errno, realTo);
  return 0;
}

}  // namespace cartio
