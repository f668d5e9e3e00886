// The look-up of a path's parts on disk without regard to case, through the
// folder name index of folderindex.cpp.
#include <string>
#include <vector>

#include "folderindex.h"
#include "paths.h"

namespace plat {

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

}  // namespace plat
