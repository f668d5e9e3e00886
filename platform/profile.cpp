#include "profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <sys/stat.h>

#include "errors.h"
#include "fileio.h"
#include "paths.h"

namespace plat {

namespace {

struct Line {
  std::string text;  // without line end
  std::string end;   // "\r\n", "\n", "\r" or "" for a last line without one
};

// The lines of a file; a line ends at CR LF, LF or a lone CR. A file that
// does not exist (nor does a folder of its path) reads as empty; false
// (errno set) when it exists but cannot be read whole.
bool ReadLines(const std::string& path, std::vector<Line>& lines) {
  lines.clear();
  std::string data;
  if (!ReadWholeFile(path, data, PathGiven::Real)) return errno == ENOENT || errno == ENOTDIR;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t brk = data.find_first_of("\r\n", pos);
    Line l;
    if (brk == std::string::npos) {
      l.text = data.substr(pos);
      pos = data.size();
    } else {
      l.text = data.substr(pos, brk - pos);
      size_t len = data.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
      l.end = data.substr(brk, len);
      pos = brk + len;
    }
    lines.push_back(std::move(l));
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Section name of a "[name]" line, or nullopt.
std::optional<std::string> SectionOf(const std::string& line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Trim(t.substr(1, close - 1));
}

// Key and raw value of a "key=value" line.
bool KeyOf(const std::string& line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return true;
}

// A file held by ProfileSnapshot objects.
struct Held {
  std::vector<Line> lines;
  int holders = 0;
  int readError = 0;  // errno of a failed read; the lines are then empty
};

std::map<std::string, Held>& Snapshots() {
  static std::map<std::string, Held> held;
  return held;
}

std::optional<std::string> FindValue(const std::string& section, const std::string& key,
                                     const std::string& file) {
  const std::string path = ProfileFilePath(file);
  auto held = Snapshots().find(path);
  std::vector<Line> read;
  // A file that cannot be read gives the defaults.
  if (held == Snapshots().end()) ReadLines(path, read);
  const std::vector<Line>& lines = held == Snapshots().end() ? read : held->second.lines;
  bool in = false;
  for (const Line& l : lines) {
    if (auto s = SectionOf(l.text)) {
      in = EqualsNoCase(*s, section);
      continue;
    }
    if (!in) continue;
    std::string k, v;
    if (KeyOf(l.text, k, v) && EqualsNoCase(k, key)) return v;
  }
  return std::nullopt;
}

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// The profile folder and any missing folder above it, made private (0700)
// as a configuration folder is. False (errno set) when one cannot be made.
bool MakeProfileDir() {
  const std::string dir = ProfileDir();
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// The file replaced as a whole by its new lines. A file named without a
// folder lies in the profile folder, which is made when missing.
bool WriteLines(const std::string& file, const std::string& path, const std::vector<Line>& lines) {
  if (!HasFolder(file) && !MakeProfileDir()) return false;
  std::string data;
  for (const Line& l : lines) data += l.text + l.end;
  const int err = ReplaceFile(path, data);
  if (err) errno = err;
  return err == 0;
}

// The line end of the file: its first one, else CR LF.
std::string LineEndOf(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (!l.end.empty()) return l.end;
  return "\r\n";
}

// Ends a line before another is put after it; in a file of CR LF lines a
// lone CR (a line end cut short) becomes CR LF.
void EndLine(Line& l, const std::string& eol) {
  if (l.end.empty() || (l.end == "\r" && eol == "\r\n")) l.end = eol;
}

// A line break, a tab, NUL or another control character.
bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A write the file could not hold as one line of text the reader finds
// again: a control character (a line break, NUL) anywhere, a key holding
// "=" or beginning (after blanks) with "[" or ";", a section name holding
// "]".
bool Writable(const std::string& section, const std::string& key, const std::optional<std::string>& value) {
  if (HasControl(section) || section.find(']') != std::string::npos) return false;
  if (HasControl(key) || key.find('=') != std::string::npos) return false;
  const std::string k = Trim(key);
  if (!k.empty() && (k[0] == '[' || k[0] == ';')) return false;
  return !value || !HasControl(*value);
}

// Puts one key into the lines: replaced where the section holds it, else
// after the section's last key (ahead of comments and blank lines that lead
// into the next section), else in a new section at the end. An absent value
// deletes the key. Only the first section of the name is written to, so no
// second one is ever made.
void Apply(std::vector<Line>& lines, const std::string& eol, const std::string& section, const std::string& key,
           const std::optional<std::string>& value) {
  int secStart = -1, lastContent = -1, keyLine = -1;
  std::string keyAsStored = key;
  bool in = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto s = SectionOf(lines[i].text)) {
      if (in) break;
      if (EqualsNoCase(*s, section)) {
        in = true;
        secStart = lastContent = static_cast<int>(i);
      }
      continue;
    }
    if (!in) continue;
    std::string k, v;
    if (!KeyOf(lines[i].text, k, v)) continue;
    lastContent = static_cast<int>(i);
    if (EqualsNoCase(k, key)) {
      keyLine = static_cast<int>(i);
      keyAsStored = k;
      break;
    }
  }
  if (!value) {
    if (keyLine >= 0) lines.erase(lines.begin() + keyLine);
    return;
  }
  if (keyLine >= 0) {
    lines[keyLine].text = keyAsStored + "=" + *value;
  } else if (secStart >= 0) {
    EndLine(lines[lastContent], eol);
    lines.insert(lines.begin() + lastContent + 1, Line{key + "=" + *value, eol});
  } else {
    if (!lines.empty()) EndLine(lines.back(), eol);
    lines.push_back({"[" + section + "]", eol});
    lines.push_back({key + "=" + *value, eol});
  }
}

}  // namespace

std::string ProfileFilePath(const std::string& file) {
  if (HasFolder(file)) return ResolvePath(file);
  return ResolvePath(ProfileDir() + "/" + file);
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& file,
                                    size_t bufferSize) {
  std::string v;
  if (auto found = FindValue(section, key, file))
    v = Unquote(*found);
  else
    v = Trim(def);
  size_t max = bufferSize > 0 ? bufferSize - 1 : 0;
  if (v.size() > max) v.resize(max);
  return v;
}

int32_t GetPrivateProfileInt(const std::string& section, const std::string& key, int32_t def,
                             const std::string& file) {
  auto found = FindValue(section, key, file);
  if (!found) return def;
  const std::string v = Unquote(*found);
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) {
    neg = v[i] == '-';
    ++i;
  }
  uint32_t n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    n = n * 10u + static_cast<uint32_t>(v[i] - '0');
    ++i;
  }
  if (neg) n = 0u - n;
  return static_cast<int32_t>(n);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::optional<std::string>& value,
                               const std::string& file) {
  if (!Writable(section, key, value)) {
    errno = EINVAL;
    return false;
  }
  const std::string path = ProfileFilePath(file);
  std::vector<Line> lines;
  if (!ReadLines(path, lines)) return false;
  const size_t count = lines.size();
  Apply(lines, LineEndOf(lines), section, key, value);
  // Deleting a key the file does not hold changes nothing.
  if (!value && lines.size() == count) return true;
  return WriteLines(file, path, lines);
}

bool DeleteProfileSection(const std::string& section, const std::string& file) {
  const std::string path = ProfileFilePath(file);
  std::vector<Line> lines;
  if (!ReadLines(path, lines)) return false;
  std::vector<Line> out;
  bool in = false, changed = false;
  for (const Line& l : lines) {
    if (auto s = SectionOf(l.text)) in = EqualsNoCase(*s, section);
    if (in) {
      changed = true;
      continue;
    }
    out.push_back(l);
  }
  return changed ? WriteLines(file, path, out) : true;
}

bool WritePrivateProfileStrings(const std::vector<ProfileWrite>& writes, const std::string& file) {
  for (const ProfileWrite& w : writes)
    if (!Writable(w.section, w.key, w.value)) {
      errno = EINVAL;
      return false;
    }
  const std::string path = ProfileFilePath(file);
  std::vector<Line> lines;
  if (!ReadLines(path, lines)) return false;
  const std::string eol = LineEndOf(lines);
  for (const ProfileWrite& w : writes) Apply(lines, eol, w.section, w.key, w.value);
  return WriteLines(file, path, lines);
}

ProfileSnapshot::ProfileSnapshot(const std::string& file) : path_(ProfileFilePath(file)) {
  auto& held = Snapshots();
  auto it = held.find(path_);
  if (it != held.end()) {
    ++it->second.holders;
    return;
  }
  Held h;
  h.holders = 1;
  if (!ReadLines(path_, h.lines)) {
    h.readError = errno ? errno : EIO;
    h.lines.clear();
  }
  held.emplace(path_, std::move(h));
}

ProfileSnapshot::~ProfileSnapshot() {
  auto& held = Snapshots();
  auto it = held.find(path_);
  if (it != held.end() && --it->second.holders == 0) held.erase(it);
}

int ProfileSnapshot::ReadError() const {
  auto it = Snapshots().find(path_);
  return it == Snapshots().end() ? 0 : it->second.readError;
}

std::string FileAtOpening::UnreadText(const std::string& what) const {
  return what + " in " + path_ + " could not be read (" + std::strerror(error_) +
         "), so nothing can be saved over them.";
}

std::string FileAtOpening::RefusalText(const std::string& what, const std::string& reopen) const {
  return what + " in " + path_ +
         " could not be read when this window opened, so nothing can be saved over them.\n"
         "Close this window and " + reopen + " once the file can be read.";
}

std::string NotWrittenText(const std::string& what, const std::string& path, int error) {
  return what + " could not be written to " + path + "\n" + ErrnoDescription(error, path);
}

}  // namespace plat
