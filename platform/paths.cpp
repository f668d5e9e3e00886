// Paths as the programs build them: letter case of single-byte text, and
// the look-up of a path's parts on disk without regard to case (through the
// folder name index of folderindex.cpp).
#include "paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "folderindex.h"

namespace plat {

unsigned char UpperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
  }
  return c;
}

unsigned char LowerByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
  }
  return c;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(UpperByte(static_cast<unsigned char>(c)));
  return r;
}

void UpperCaseInPlace(char* s, size_t n) {
  static const std::array<unsigned char, 256> upper = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = UpperByte(static_cast<unsigned char>(c));
    return t;
  }();
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(upper[static_cast<unsigned char>(s[i])]);
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(LowerByte(static_cast<unsigned char>(c)));
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperByte(static_cast<unsigned char>(a[i])) != UpperByte(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool HasFolder(std::string_view path) {
  return path.find_first_of("\\/") != std::string_view::npos;
}

namespace {

using folderindex::Exists;
using folderindex::FindNoCase;
using folderindex::Join;

// `part` without its trailing blanks and dots ("" when nothing else is left).
std::string WithoutTrailingBlanksAndDots(const std::string& part) {
  size_t end = part.find_last_not_of(" .");
  if (end == std::string::npos) return "";
  return part.substr(0, end + 1);
}

// The name on disk for `part` in folder `dir`: exactly, then without regard
// to case, then the same without trailing blanks and dots. Empty when none.
// `folderFound` (when given) tells whether `dir` is a folder.
std::string MatchInFolder(const std::string& dir, const std::string& part, bool* folderFound = nullptr) {
  if (std::string n = FindNoCase(dir, part, folderFound); !n.empty()) return n;
  if (folderFound && !*folderFound) return "";
  std::string bare = WithoutTrailingBlanksAndDots(part);
  if (bare.empty() || bare == part) return "";
  if (Exists(Join(dir, bare))) return bare;
  return FindNoCase(dir, bare);
}

// The folder part of `base` (a built path ending in "/", or empty) as a path.
std::string FolderOf(const std::string& base) {
  if (base.empty()) return ".";
  if (base == "/") return "/";
  return base.substr(0, base.size() - 1);
}

}  // namespace

std::string ResolvePath(std::string_view path) {
  std::vector<std::string> parts;
  bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::string cur;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);

  std::string joined = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  if (parts.empty() || Exists(joined)) return joined;

  // Most look-ups are of a name in a folder that exists as given.
  const std::string& last = parts.back();
  std::string base = joined.substr(0, joined.size() - last.size());
  if (last != "." && last != "..") {
    bool folderFound = false;
    std::string m = MatchInFolder(FolderOf(base), last, &folderFound);
    if (folderFound) return m.empty() ? joined : base + m;
  }

  std::string out = absolute ? "/" : "";
  bool missing = false;  // once a part is missing, the rest cannot exist
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = out + part;
    if (!missing && part != "." && part != ".." && !Exists(candidate)) {
      std::string m = MatchInFolder(FolderOf(out), part);
      if (m.empty())
        missing = true;
      else
        candidate = out + m;
    }
    out = candidate;
    if (i + 1 < parts.size()) out += '/';
  }
  return out;
}

std::string ProfileDir() {
  if (const char* d = std::getenv("NEWSRIG_INI_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/newsrig";
  const char* h = std::getenv("HOME");
  return std::string(h ? h : "") + "/.config/newsrig";
}

// The folder the program was started from, looked up once.
std::string ProgramDir() {
  static const std::string dir = [] {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string(".");
    std::string p(buf, static_cast<size_t>(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
  }();
  return dir;
}

}  // namespace plat
