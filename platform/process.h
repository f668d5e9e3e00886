// Starting other programs: the program path and one argument text, never
// through a shell. The child receives the whole text as one argument,
// whatever blanks or "|" it holds.
//
// "Idle for input" is taken as: the child has been exec'ed successfully;
// this program goes on only once the child's exec is over, so that is
// known when StartProgram returns.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class QObject;
class QWidget;

namespace plat {

// Creation flag: idle priority (nice 19 and SCHED_IDLE in the child).
inline constexpr int32_t kIdlePriorityClass = 0x40;

// Show states handed to the child through NEWSRIG_SHOW_STATE.
inline constexpr int32_t kShowMinimized = 2;
inline constexpr int32_t kShowMaximized = 3;
inline constexpr int32_t kShowNoActivate = 4;

// Starts `program` (resolved through ResolvePath; a name without a folder
// is searched on PATH) with `arg` as its one argument (none when empty).
// `showState` > 0 reaches the child as NEWSRIG_SHOW_STATE. Returns the
// child's process id, or 0 when it could not be started.
int64_t StartProgram(const std::string& program, const std::string& arg,
                     int32_t creationFlags, int32_t showState);

// True while a child started by StartProgram has not ended.
bool ProgramRunning(int64_t pid);
// Waits until the child ends, polling every `pollMs` and processing the
// program's events between polls when `processEvents`; returns its exit code
// (-1 when unknown).
int32_t WaitForProgram(int64_t pid, bool processEvents, int32_t pollMs = 1000);
// Releases a child that nobody waits for (it is reaped when it ends).
void ForgetProgram(int64_t pid);
// Calls `ended` on the event loop once the child started by StartProgram
// ends (its exit code, -1 when unknown), unless `context` is gone by then.
// The end is noticed when it happens (a process descriptor that becomes
// readable), not by asking from time to time. A child already ended is
// reported from the next event pass.
void WhenProgramEnds(int64_t pid, QObject* context, std::function<void(int32_t)> ended);

// The program's own argument text: argv[1..] joined by single blanks, as
// StartProgram's one argument arrives ("" when none).
std::string CommandLineText(int argc, char** argv);
// True when the program's argument text asks for its usage ("--help", "-h",
// "-?" or "/?").
bool AsksForUsage(const std::string& argument);
// Prints "Usage: <line>" on standard error.
void PrintUsage(const std::string& line);

// True when NEWSRIG_UNATTENDED names a file for the messages: no one is
// there to answer them.
bool Unattended();

// Keeps Qt's notices that tell the user nothing (a platform without size
// hints) off standard error; every other message passes as before. Called
// once the program starts.
void QuietPlatformNotices();

// The show state the program was started with (0 when none).
int32_t StartupShowState();
// Shows the program's first window as its starter asked (minimised,
// maximised, or without taking the focus); later calls just show.
void ApplyStartupShowState(QWidget* window);

}  // namespace plat
