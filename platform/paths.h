// Path layer: every file operation of the system goes through ResolvePath.
// Paths may use "\" or "/" as separators; each part is matched exactly, else
// without regard to case (Windows-1252 folding). Text stays single-byte.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Windows-1252 upper and lower case of one byte.
unsigned char UpperByte(unsigned char c);
unsigned char LowerByte(unsigned char c);
std::string UpperCase(std::string_view s);
// Upper case of `n` bytes where they stand.
void UpperCaseInPlace(char* s, size_t n);
std::string LowerCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Turns a path as the programs build it into a real path: separators become
// "/", repeated separators collapse, and each part that exists on disk in
// another letter case takes the name on disk. A part missing as given is
// also looked for without its trailing blanks and dots, as Windows ignores
// them. Parts that do not exist are kept as given, so creating a file reuses
// a name that exists in another case.
//
// Names are looked up in a case-folded index per folder, listed once and
// then kept current from the file system's change notices (any process's
// creates, deletes and renames); where no notices can be had the folder's
// change times decide, and a folder changed within the last two seconds is
// listed again on a miss.
std::string ResolvePath(std::string_view path);

// Whether every change to the open file `fd` passes through this machine's
// kernel (a local file system), so its change notices see all of them.
bool IsLocalFileSystem(int fd);

// Names in `folder` (resolved as above) that begin with `prefix` (that are
// `prefix`, when `whole`) without regard to case, in case-folded order;
// every kind of entry, hidden ones included, nothing stat'ed. A prefix of a
// name and one dot ("ADK00042.") and a whole name are found without going
// through the folder. 0, or the errno of a folder that cannot be read.
int ListFolder(std::string_view folder, std::string_view prefix, std::vector<std::string>& names,
               bool whole = false);

// Names in `folder` (resolved as above) whose extension, the text after
// their last dot, is `extension` without regard to case; unsorted. Taken
// from the folder's index, which is listed once and then kept current, so
// asking again does not read the folder again. 0, or the errno of a folder
// that cannot be read.
int ListFolderByExtension(std::string_view folder, std::string_view extension,
                          std::vector<std::string>& names);

// Folder listings the index has made in this process (for tests and
// benchmarks).
uint64_t FolderListings();

// Test hooks: no change notices (change times only), and the grain to which
// folder times are cut, to stand in for a file system with coarse times.
void SetFolderWatchesForTest(bool on);
void SetFolderTimeGrainForTest(int64_t nanoseconds);

// Folder where INI files without a folder are looked up:
// $NEWSRIG_INI_DIR, else $XDG_CONFIG_HOME/newsrig, else ~/.config/newsrig.
std::string ProfileDir();

// True when the text names a folder ("\" or "/" anywhere in it).
bool HasFolder(std::string_view path);

// Folder of the running program (where the other programs lie).
std::string ProgramDir();

}  // namespace plat
