// Paths as the programs build them: letter case of single-byte text, and
// the folders the programs find their files in. The look-up of a path's
// parts on disk is in pathlookup.cpp.
#include "paths.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace plat {

// Handles single-byte letter case and the program's standard folders. UpperByte and LowerByte map
// one byte each way: ASCII letters and the accented range move by 32, and four pairs lie outside
// that range. UpperCase, LowerCase, UpperCaseInPlace and EqualsNoCase apply them byte by byte, so
// the length never changes. ProfileDir reads the environment on each call, while ProgramDir looks
// up its answer once.
unsigned char UpperByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // Accented lower case sits 32 above its capital, so 0xE9 gives 0xC9.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    // The capital of 0xFF is at 0x9F, not 32 below it.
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
  // Built from UpperByte on first use, so both upper-casing paths agree byte for byte.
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

// Both sides are raised to upper case, so 0x9A matches 0x8A.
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

std::string ProfileDir() {
  if (const char* d = std::getenv("NEWSRIG_INI_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/newsrig";
  const char* h = std::getenv("HOME");
  // With HOME unset the answer is "/.config/newsrig".
  return std::string(h ? h : "") + "/.config/newsrig";
}

// The folder the program was started from, looked up once.
std::string ProgramDir() {
  static const std::string dir = [] {
    char buf[4096];
    // readlink adds no terminating byte, so its returned length bounds the copy; a failure gives
    // the current folder.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string(".");
    std::string p(buf, static_cast<size_t>(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
  }();
  return dir;
}

}  // namespace plat
