// Window handles with a replaceable window procedure and user data, and
// posted and sent messages delivered on the UI thread through Qt events.
//
//   HWND h = CreateWindowHandle();                  // on the UI thread
//   WNDPROC old = (WNDPROC)SetWindowLongPtr(h, GWLP_WNDPROC, (LONG_PTR)MyProc);
//   SetWindowLongPtr(h, GWLP_USERDATA, (LONG_PTR)this);
//   PostMessage(h, WM_USER + 1, 0, 0);              // from any thread
//   ... MyProc runs on the UI thread when the event loop gets there ...
//   DestroyWindowHandle(h);                         // pending messages are dropped
//
// Handles are never reused, so a message posted to a destroyed window is
// dropped rather than delivered to a newer one.
#pragma once
#include <cstdint>

class QWidget;

namespace plat {

using HWND = intptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT = uint32_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_USERDATA = -21;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_USER = 0x0400;

struct POINT {
  int32_t x, y;
};

// WM_GETMINMAXINFO's record (lParam): the limits of a window's outer size
// in pixels. The window's procedure may change them; what it leaves applies.
struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};
static_assert(sizeof(MINMAXINFO) == 40);

// WM_COPYDATA's record (lParam; wParam is the sender's window): a number and
// a block of bytes, valid while the message is handled.
struct COPYDATASTRUCT {
  uintptr_t dwData;
  uint32_t cbData;
  void* lpData;
};

// A new window handle on the calling (UI) thread; its procedure is
// DefWindowProc until replaced. `widget` optionally ties it to a widget.
HWND CreateWindowHandle(QWidget* widget = nullptr);
// Sends WM_DESTROY to the window's procedure and forgets the handle.
bool DestroyWindowHandle(HWND hwnd);
bool IsWindow(HWND hwnd);
// The widget a handle was created for (nullptr when none or unknown).
QWidget* WidgetOfWindow(HWND hwnd);
// The handle of a window widget (a form), made on first use on the UI
// thread and destroyed with the widget. Its procedure gets WM_GETMINMAXINFO
// whenever the widget is shown or resized (and once after the procedure is
// replaced); the limits it leaves become the widget's minimum and maximum
// outer size.
HWND WindowOfWidget(QWidget* widget);

// GWLP_WNDPROC or GWLP_USERDATA; Set returns the previous value, 0 for an
// unknown handle or index.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues the message for the window's thread; safe from any thread. False
// when the handle is unknown.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure now (from another thread: on the UI thread,
// waiting for the result). 0 for an unknown handle.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace plat
