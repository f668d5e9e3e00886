// WM_COPYDATA between programs: another process addresses a window of ours
// and delivers a number and a block of bytes to it; the window's procedure
// runs on our UI thread with a copy of the bytes, and its result goes back
// to the sender, who waits for it.
//
//   receiver:  std::string addr = plat::WindowAddress(form_hwnd);  // "pid:handle"
//              ... hand addr to the other program (command line, file) ...
//   sender:    auto r = plat::SendCopyData(addr, 0, 7, bytes.data(), bytes.size());
//              if (r) { *r is what the receiver's procedure returned }
//
// Each program that hands out an address listens on a local socket of its
// own in a folder only its user can enter; only processes of the same user
// are served. The sender needs no event loop.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "hwnd.h"

namespace plat {

// Largest block a copy-data message carries.
constexpr uint32_t kMaxCopyDataBytes = 64u << 20;

// The address by which another process reaches `hwnd` (UI thread; starts
// this program's listener on first use). "" when the program cannot listen.
std::string WindowAddress(HWND hwnd);

// Removes this program's socket at once (the program is ending; End()
// calls it). Ending by exit(), a signal or a crash removes it too, and a
// program that starts listening removes the sockets of programs that no
// longer run.
void RemoveCopyDataSocket();

// Sends WM_COPYDATA (wParam = `from`, lParam = the address of a
// COPYDATASTRUCT holding `number`, `count` and a copy of the bytes) to the
// window at `address` and returns its procedure's result. nullopt when the
// address is malformed, its program cannot be reached, the window is gone,
// the block is larger than kMaxCopyDataBytes, or `timeoutMs` (-1: no limit)
// passes first.
std::optional<LRESULT> SendCopyData(const std::string& address, HWND from, uintptr_t number,
                                    const void* bytes, uint32_t count, int timeoutMs = -1);

}  // namespace plat
