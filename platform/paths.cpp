#include "paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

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

static bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The name in folder `dir` that matches `part` without regard to case.
static std::string MatchInFolder(const std::string& dir, const std::string& part) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return part;
  std::string found = part;
  while (dirent* e = ::readdir(d)) {
    if (EqualsNoCase(e->d_name, part)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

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

  std::string out = absolute ? "/" : "";
  bool missing = false;  // once a part is missing, the rest cannot exist
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string base = out;
    std::string candidate = base + part;
    if (!missing && part != "." && part != ".." && !Exists(candidate)) {
      std::string dir = base.empty() ? "." : base;
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      std::string m = MatchInFolder(dir, part);
      candidate = base + m;
      if (!Exists(candidate)) missing = true;
    }
    out = candidate;
    if (i + 1 < parts.size()) out += '/';
  }
  if (out.empty() && absolute) out = "/";
  return out;
}

std::string ProfileDir() {
  if (const char* d = std::getenv("NEWSRIG_INI_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/newsrig";
  const char* h = std::getenv("HOME");
  return std::string(h ? h : "") + "/.config/newsrig";
}

std::string ProgramDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace plat
