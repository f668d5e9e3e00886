// Path layer: every file operation of the system goes through ResolvePath.
// Paths may use "\" or "/" as separators; each part is matched exactly, else
// without regard to case (Windows-1252 folding). Text stays single-byte.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// Windows-1252 upper and lower case of one byte.
unsigned char UpperByte(unsigned char c);
unsigned char LowerByte(unsigned char c);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

// Turns a path as the programs build it into a real path: separators become
// "/", repeated separators collapse, and each part that exists on disk in
// another letter case takes the name on disk. Parts that do not exist are
// kept as given, so creating a file reuses a name that exists in another case.
std::string ResolvePath(std::string_view path);

// Folder where INI files without a folder are looked up:
// $NEWSRIG_INI_DIR, else $XDG_CONFIG_HOME/newsrig, else ~/.config/newsrig.
std::string ProfileDir();

// True when the text names a folder ("\" or "/" anywhere in it).
bool HasFolder(std::string_view path);

// Folder of the running program (where the other programs lie).
std::string ProgramDir();

}  // namespace plat
