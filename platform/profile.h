// Profile (INI) functions with the Windows semantics the programs rely on.
// Sections and keys match without regard to case; a file name without a
// folder is looked up in ProfileDir().
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Real path of an INI file name as the programs give it.
std::string ProfileFilePath(const std::string& file);

// A string value through a buffer of `bufferSize` characters, so at most
// bufferSize-1 characters are returned. Surrounding blanks are removed and a
// value enclosed in matching quotes loses them. Missing key: `def`.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& file,
                                    size_t bufferSize = 255);

// The signed decimal integer at the start of the value; 0 when it does not
// start with one; `def` when the key is missing.
int32_t GetPrivateProfileInt(const std::string& section, const std::string& key,
                             int32_t def, const std::string& file);

// Writes one key, keeping every other byte of the file. An absent value
// deletes the key. Returns false (errno set), leaving the file as it was,
// when the file exists but cannot be read, cannot be replaced (a file this
// process may not write included), or the write would not stay one key of
// one line of text (EINVAL): a control character (a line break, a tab, NUL)
// in the section, key or value, "=" in the key, a key beginning with "[" or
// ";", "]" in the section name.
// Lines end at CR LF, LF or a lone CR; new lines take the file's line end.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::optional<std::string>& value,
                               const std::string& file);

// Deletes a whole section.
bool DeleteProfileSection(const std::string& section, const std::string& file);

// Many keys written as one replacement of the file: a complete new file is
// renamed over the old one, so a reader sees all old or all new values.
// Every line not written keeps its bytes; keys go in as WritePrivateProfileString
// would put them, in the order given. False (errno set), with nothing
// written, when the file could not be read or written or any one write is
// refused.
struct ProfileWrite {
  std::string section, key, value;
};
bool WritePrivateProfileStrings(const std::vector<ProfileWrite>& writes, const std::string& file);

// While alive, key reads of `file` see the file as it was when the object was
// made: one consistent reading even while the file is replaced meanwhile.
// A file that exists but could not be read whole reads as an empty one (every
// key gives its default); ReadError tells that apart from keys that are
// absent, so nothing read from it is written back as if it were its content.
class ProfileSnapshot {
 public:
  explicit ProfileSnapshot(const std::string& file);
  ~ProfileSnapshot();
  ProfileSnapshot(const ProfileSnapshot&) = delete;
  ProfileSnapshot& operator=(const ProfileSnapshot&) = delete;

  // 0 when the file was read whole or does not exist, else the errno value
  // of the failed read.
  int ReadError() const;

 private:
  std::string path_;
};

// A file a window read as it opened: its path, and the errno value of a
// reading that failed (0 when it was read whole or is not there). A file
// that could not be read is not saved over while the window stays open.
class FileAtOpening {
 public:
  void Read(const std::string& path, int error) {
    path_ = path;
    error_ = error;
  }
  void Clear() { Read("", 0); }
  bool Unread() const { return error_ != 0; }
  int Error() const { return error_; }
  const std::string& Path() const { return path_; }
  // "<what> in <path> could not be read (<reason>), so nothing can be saved
  // over them."
  std::string UnreadText(const std::string& what) const;
  // A save refused: "<what> in <path> could not be read when this window
  // opened, so nothing can be saved over them." and on a line of its own
  // "Close this window and <reopen> once the file can be read."
  std::string RefusalText(const std::string& what, const std::string& reopen) const;

 private:
  std::string path_;
  int error_ = 0;
};

// "<what> could not be written to <path>" and on a line of its own the
// system's reason for `error` (an errno value).
std::string NotWrittenText(const std::string& what, const std::string& path, int error);

}  // namespace plat
