#include "profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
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

// Files held by a ProfileSnapshot: path -> (lines, holders).
std::map<std::string, std::pair<std::vector<Line>, int>>& Snapshots() {
  static std::map<std::string, std::pair<std::vector<Line>, int>> held;
  return held;
}

std::optional<std::string> FindValue(const std::string& section, const std::string& key,
                                     const std::string& file) {
  const std::string path = ProfileFilePath(file);
  auto held = Snapshots().find(path);
  std::vector<Line> read;
  if (held == Snapshots().end()) read = ReadLines(path);
  const std::vector<Line>& lines = held == Snapshots().end() ? read : held->second.first;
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

bool WriteLines(const std::string& path, const std::vector<Line>& lines) {
  std::string data;
  for (const Line& l : lines) data += l.text + l.end;
  std::string tmp = path + ".~wr";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string LineEndOf(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (!l.end.empty()) return l.end;
  return "\r\n";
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
  const std::string& v = *found;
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
    if (lines[lastContent].end.empty()) lines[lastContent].end = eol;
    lines.insert(lines.begin() + lastContent + 1, l);
  } else {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;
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

bool WritePrivateProfileStrings(const std::vector<ProfileWrite>& writes, const std::string& file) {
  const std::string path = ProfileFilePath(file);
  std::vector<Line> lines = ReadLines(path);
  const std::string eol = LineEndOf(lines);
  // A line that ends without a line break gets one before anything follows it.
  auto closeLine = [&](Line& l) {
    if (l.end.empty() || l.end == "\r") l.end = eol;
  };

  for (const ProfileWrite& w : writes) {
    int secStart = -1, lastContent = -1, keyLine = -1;
    std::string keyAsStored = w.key;
    bool in = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (auto s = SectionOf(lines[i].text)) {
        if (in) break;
        if (EqualsNoCase(*s, w.section)) {
          in = true;
          secStart = lastContent = static_cast<int>(i);
        }
        continue;
      }
      if (!in) continue;
      std::string k, v;
      if (!KeyOf(lines[i].text, k, v)) continue;
      // New keys go after the section's last key, ahead of comments and
      // blank lines that lead into the next section.
      lastContent = static_cast<int>(i);
      if (EqualsNoCase(k, w.key)) {
        keyLine = static_cast<int>(i);
        keyAsStored = k;
        break;
      }
    }
    if (keyLine >= 0) {
      lines[keyLine].text = keyAsStored + "=" + w.value;
    } else if (secStart >= 0) {
      closeLine(lines[lastContent]);
      lines.insert(lines.begin() + lastContent + 1, Line{w.key + "=" + w.value, eol});
    } else {
      if (!lines.empty()) closeLine(lines.back());
      lines.push_back({"[" + w.section + "]", eol});
      lines.push_back({w.key + "=" + w.value, eol});
    }
  }
  return WriteLines(path, lines);
}

ProfileSnapshot::ProfileSnapshot(const std::string& file) : path_(ProfileFilePath(file)) {
  auto& held = Snapshots();
  auto it = held.find(path_);
  if (it != held.end()) {
    ++it->second.second;
    return;
  }
  held.emplace(path_, std::make_pair(ReadLines(path_), 1));
}

ProfileSnapshot::~ProfileSnapshot() {
  auto& held = Snapshots();
  auto it = held.find(path_);
  if (it != held.end() && --it->second.second == 0) held.erase(it);
}

}  // namespace plat
