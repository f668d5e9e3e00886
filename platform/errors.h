// Runtime error numbers of the file layer and their descriptions.
#pragma once
#include <string>

namespace plat {

enum RuntimeError : int {
  kErrBadFileNameOrNumber = 52,
  kErrFileNotFound = 53,
  kErrBadFileMode = 54,
  kErrFileAlreadyOpen = 55,
  kErrDeviceIO = 57,
  kErrFileAlreadyExists = 58,
  kErrBadRecordLength = 59,
  kErrDiskFull = 61,
  kErrInputPastEnd = 62,
  kErrBadRecordNumber = 63,
  kErrTooManyFiles = 67,
  kErrPermissionDenied = 70,
  kErrRenameAcrossDrives = 74,
  kErrPathFileAccess = 75,
  kErrPathNotFound = 76,
};

// The error number of an errno value for an operation on `path` (53 becomes
// 76 when the folder of `path` does not exist).
int ErrorFromErrno(int err, const std::string& path = "");
// The description of an error number.
std::string ErrorDescription(int errNo);
// The description of an errno value: its error number's (for `path`).
std::string ErrnoDescription(int err, const std::string& path = "");

}  // namespace plat
