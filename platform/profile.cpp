#include "profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "paths.h"

namespace plat {

namespace {

struct Line {
  std::string text;  // without line end
  std::string end;   // "\r\n", "\n" or "" for a last line without one
};

std::vector<Line> ReadLines(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists) *exists = static_cast<bool>(in);
  std::vector<Line> lines;
  if (!in) return lines;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    Line l;
    if (nl == std::string::npos) {
      l.text = data.substr(pos);
      pos = data.size();
    } else {
      l.text = data.substr(pos, nl - pos);
      l.end = "\n";
      pos = nl + 1;
    }
    if (!l.text.empty() && l.text.back() == '\r') {
      l.text.pop_back();
      l.end = "\r" + l.end;
    }
    lines.push_back(std::move(l));
  }
  return lines;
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

std::optional<std::string> FindValue(const std::string& section, const std::string& key,
                                     const std::string& file) {
  std::vector<Line> lines = ReadLines(ProfileFilePath(file));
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

// The file a path names once symbolic links are followed (the path itself
// when it is no link, or when the links go round).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return path;
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty()) return path;
    if (target[0] != '/') {
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    }
    path = target;
  }
  return path;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file as a whole: the new text goes into a fresh file beside
// the real one (a link is written through to its target), which takes the
// old file's mode and owner, reaches the disk, and is renamed over it.
bool WriteLines(const std::string& path, const std::vector<Line>& lines) {
  std::string data;
  for (const Line& l : lines) data += l.text + l.end;
  const std::string target = FollowLinks(path);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);

  std::string tmp = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." + name + ".~wrXXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat old;
  bool ok = WriteAll(fd, data);
  if (ok) {
    if (::stat(target.c_str(), &old) == 0) {
      // Owner first: a change of owner clears the set-id bits.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      ::fchmod(fd, old.st_mode & 07777);
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    }
    ok = ::fsync(fd) == 0;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// The line end of the file: the first whole one, else CR LF.
std::string LineEndOf(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (!l.end.empty() && l.end.back() == '\n') return l.end;
  return "\r\n";
}

// Ends a line before another is put after it; a lone CR becomes CR LF.
void EndLine(Line& l, const std::string& eol) {
  if (!l.end.empty() && l.end.back() == '\n') return;
  l.end = l.end == "\r" ? "\r\n" : eol;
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
  const std::string path = ProfileFilePath(file);
  bool exists = false;
  std::vector<Line> lines = ReadLines(path, &exists);
  const std::string eol = LineEndOf(lines);

  // Find the section and, inside it, the key.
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
    if (!Trim(lines[i].text).empty()) lastContent = static_cast<int>(i);
    std::string k, v;
    if (keyLine < 0 && KeyOf(lines[i].text, k, v) && EqualsNoCase(k, key)) {
      keyLine = static_cast<int>(i);
      keyAsStored = k;
    }
  }

  if (!value) {
    if (keyLine < 0) return true;
    lines.erase(lines.begin() + keyLine);
    return WriteLines(path, lines);
  }

  if (keyLine >= 0) {
    lines[keyLine].text = keyAsStored + "=" + *value;
  } else if (secStart >= 0) {
    Line l{key + "=" + *value, eol};
    EndLine(lines[lastContent], eol);
    lines.insert(lines.begin() + lastContent + 1, l);
  } else {
    if (!lines.empty()) EndLine(lines.back(), eol);
    lines.push_back({"[" + section + "]", eol});
    lines.push_back({key + "=" + *value, eol});
  }
  return WriteLines(path, lines);
}

bool DeleteProfileSection(const std::string& section, const std::string& file) {
  const std::string path = ProfileFilePath(file);
  std::vector<Line> lines = ReadLines(path);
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
  return changed ? WriteLines(path, out) : true;
}

}  // namespace plat
