/*
 * Maps errno values to the runtime error numbers of the file layer, and error numbers to English
 * descriptions; ErrnoDescription chains the two. Only ENOENT depends on the path: it becomes 76
 * when the folder of the path does not exist, and 53 otherwise.
 */
#include "errors.h"

#include <sys/stat.h>

#include <cerrno>

#include "paths.h"

namespace plat {

// Takes the folder part of the resolved path: "a/b.txt" gives "a", "/x" gives "/", and "x" gives
// ".". It only checks that this folder is a directory.
static bool FolderExists(const std::string& path) {
  std::string real = ResolvePath(path);
  auto slash = real.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int ErrorFromErrno(int err, const std::string& path) {
  switch (err) {
    case 0: return 0;
    // An empty path always gives 53, since no folder is checked.
    case ENOENT: return (!path.empty() && !FolderExists(path)) ? kErrPathNotFound : kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY: return kErrPermissionDenied;
    case EISDIR:
    case ELOOP: return kErrPathFileAccess;
    case EEXIST:
    case ENOTEMPTY: return kErrFileAlreadyExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    case EXDEV: return kErrRenameAcrossDrives;
    case ENAMETOOLONG:
    case EINVAL:
    case EBADF: return kErrBadFileNameOrNumber;
    case EIO: return kErrDeviceIO;
    // Any errno not listed gives 75.
    default: return kErrPathFileAccess;
  }
}

std::string ErrnoDescription(int err, const std::string& path) {
  return ErrorDescription(ErrorFromErrno(err, path));
}

std::string ErrorDescription(int errNo) {
  switch (errNo) {
    // Numbers outside the file layer's own are described as well.
    case 3: return "Return without GoSub";
    case 5: return "Invalid procedure call or argument";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 9: return "Subscript out of range";
    case 11: return "Division by zero";
    case 13: return "Type mismatch";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 54: return "Bad file mode";
    case 55: return "File already open";
    case 57: return "Device I/O error";
    case 58: return "File already exists";
    case 59: return "Bad record length";
    case 61: return "Disk full";
    case 62: return "Input past end of file";
    case 63: return "Bad record number";
    case 67: return "Too many files";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 74: return "Can't rename with different drive";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    // Any number not listed gets this generic text.
    default: return "Application-defined or object-defined error";
  }
}

}  // namespace plat
