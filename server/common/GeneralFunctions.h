// General file, path, folder, process, time and media routines shared by
// the four programs.
#pragma once
#include <cstdint>
#include <string>

class QWidget;

// Text without its leading and trailing blanks (spaces only).
std::string TrimBlanks(const std::string& s);

// ---- files, paths and folders ----

// Length of a file in bytes; -1 when it cannot be measured.
double SafeFileLen(const std::string& path);
// Name part ("" when the path ends with a separator).
std::string GetFileNameFromPath(const std::string& path);
// Name part without its last extension.
std::string GetFileTitle(const std::string& path);
// Folder part without its trailing separator.
std::string GetPathFromFileName(const std::string& path);
// Text after the last "." of the name part (the whole name when it has none).
std::string GetFileExtension(const std::string& path);
// Trims `text` (the caller's text changes); wraps it in double quotes when it
// holds a blank and does not already begin with one.
std::string QuoteIfSpaced(std::string& text);
// True when every character is of the class `mode` (1 digits, 2 digits and
// letters, 3 letters, 4 digits letters blank, 5 digits blank).
bool ValidateChars(const std::string& text, int32_t mode);

struct DiskBytes {
  int32_t LowPart;
  int32_t HighPart;
};
// Bytes available to the user on the drive of `path`; 0 on failure.
DiskBytes GetDiskFreeBytes(const std::string& path);
// High * 2^32 + Low, both read as unsigned.
double UnsignedPairToDouble(int32_t low, int32_t high);

// A free file name in `dir` (the temporary folder when "") ending in "." &
// `ext`; no file is left on disk. "" on failure.
std::string MakeTempFileName(const std::string& dir, const std::string& ext);
// The token that starts at the first non-blank at or after `pos` (set to 1
// when below 1) and ends before `delim`; `foundAt` = position of `delim`
// (0 when absent), unchanged when only blanks remain.
std::string GetNextToken(const std::string& text, int32_t& pos, const std::string& delim,
                         int32_t& foundAt);
// Folder chooser; "" when cancelled.
std::string BrowseForFolder(QWidget* owner, const std::string& title,
                            const std::string& initialDir);
// Copies or moves files (wildcards * and ? in the name part) with a progress
// window. 0 on success, else an error number (18, user interrupt, when
// cancelled).
int32_t ShellCopyOrMove(const std::string& source, const std::string& dest,
                        const std::string& progressTitle, QWidget* owner, bool isMove,
                        bool confirm);
// Both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b);
// Replaces `to` by a whole copy of `from` (plat::ReplaceFile: `to` is only
// ever the old file or the complete copy). 0 or an error number.
int CopyOver(const std::string& from, const std::string& to);
// The cart store's failure message.
void ReportProblem(const std::string& what, int16_t errNo);

// ---- processes ----

struct ProcessInformation {
  int64_t hProcess = 0, hThread = 0;
  int32_t dwProcessId = 0, dwThreadId = 0;
};

// Show states and creation flags of RunProgram.
inline constexpr int32_t SW_SHOWMINIMIZED = 2;
inline constexpr int32_t SW_SHOWMAXIMIZED = 3;
inline constexpr int32_t SW_SHOWNOACTIVATE = 4;
inline constexpr int32_t IDLE_PRIORITY_CLASS = 0x40;

// Starts `program` with `args` as its one argument. Wait modes: 0 none;
// -1 until it ends, processing events; 9999 until it ends; other: until it
// is ready for input only. Non-zero when the program was started.
int32_t RunProgram(const std::string& program, const std::string& args, int32_t creationFlags,
                   int16_t waitMode, int32_t showWindow, ProcessInformation& procInfo);

// ---- time ----

struct StartStamp {
  int32_t Day = 0;    // date serial; below 1 = unset
  float Seconds = 0;  // seconds since midnight
};
StartStamp GetTimeStamp();
// Seconds from `stamp` to now (both names do the same).
double ElapsedSeconds(const StartStamp& stamp);
double SecondsSinceStamp(const StartStamp& stamp);
// Clock text of `secs` chosen by the digits of `mode` (0 MM:SS.cc,
// 1 HH:MM:SS.cc, 2 HH:MM:SS, 3 MM:SS; tens: rounding; hundreds: digits).
std::string FormatSeconds(double secs, int32_t mode);

// ---- media ----

// Length of an audio file in seconds; 0 when it cannot be found.
float GetMediaLength(const std::string& path);

// ---- version, month names, pause ----

// The version record shown by the splash window. There is no Windows version
// here: every field stays empty or zero and the splash shows PlatformText().
struct OsVersionInfo {
  int32_t dwOSVersionInfoSize = 0;
  int32_t dwMajorVersion = 0;
  int32_t dwMinorVersion = 0;
  int32_t dwBuildNumber = 0;
  int32_t dwPlatformId = 0;
  std::string szCSDVersion;
};
extern OsVersionInfo WindowsVersionInfo;
void ReadWindowsVersion();
// The splash's platform line: "Platform".
std::string PlatformText();

std::string GetMonthName(int16_t month);
// Waits `secs` seconds processing events; returns at once when `abort` is -1.
void Pause(float secs, int16_t abort);
