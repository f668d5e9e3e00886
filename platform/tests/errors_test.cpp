/*
 * Checks the mapping from errno values, together with the path involved, to the runtime's numbered
 * errors, and the text each number describes.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "errors.h"
#include "testsupport.h"

using namespace plat;

TEST(Errors, ErrnoToRuntimeNumber) {
  // The scratch folder exists but is empty. A file in it is missing, while under nofolder even the
  // folder is missing. So the same ENOENT gives 53 for the first and 76 for the second.
  ts::ScratchDir dir("errors");
  struct Case {
    int err;
    std::string path;
    int number;
  } cases[] = {
      {0, "", 0},
      {ENOENT, dir / "missing.txt", 53},
      {ENOENT, dir / "nofolder/missing.txt", 76},
      {ENOTDIR, "", 76},
      {EACCES, "", 70},
      {EPERM, "", 70},
      {EROFS, "", 70},
      {EISDIR, "", 75},
      {EEXIST, "", 58},
      {ENOSPC, "", 61},
      {EDQUOT, "", 61},
      {EMFILE, "", 67},
      {EXDEV, "", 74},
      {ENAMETOOLONG, "", 52},
      {EIO, "", 57},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorFromErrno(c.err, c.path), c.number) << c.err << " " << c.path;
}

TEST(Errors, Descriptions) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {52, "Bad file name or number"}, {53, "File not found"},       {55, "File already open"},
      {58, "File already exists"},     {61, "Disk full"},            {70, "Permission denied"},
      {75, "Path/File access error"},  {76, "Path not found"},       {62, "Input past end of file"},
      {9999, "Application-defined or object-defined error"},
  };
  // A number with no text of its own, such as 9999, falls back to the generic application-defined
  // description.
  for (const auto& c : cases) EXPECT_EQ(ErrorDescription(c.number), c.text) << c.number;
}
