// Module-level window procedure of the window grabber. The grabbers of one
// window form a chain: the window's procedure is replaced once, by the
// first, and each grabber passes what it does not take to the one installed
// before it, the first to the procedure it replaced. So any number of
// grabbers work on one form and leave in any order.
#include <map>
#include <vector>

#include "HWndGrab.h"

namespace kxcontrols {

using namespace plat;

namespace {

struct Chain {
  WNDPROC base = nullptr;    // the window's procedure before the first grabber
  LONG_PTR baseUserData = 0;
  std::vector<HWndGrab*> grabbers;  // in order of installing
};

std::map<HWND, Chain>& Chains() {
  static auto* m = new std::map<HWND, Chain>;
  return *m;
}

LRESULT Dispatch(HWND hwnd, HWndGrab* grabber, UINT uMsg, WPARAM wParam, LPARAM lParam);

// What the grabber below `above` (or the replaced procedure) makes of it.
LRESULT PassOn(HWND hwnd, HWndGrab* above, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  auto it = Chains().find(hwnd);
  if (it == Chains().end()) return 0;
  Chain& chain = it->second;
  HWndGrab* below = nullptr;
  for (size_t i = 0; i < chain.grabbers.size(); ++i) {
    if (chain.grabbers[i] == above) {
      if (i > 0) below = chain.grabbers[i - 1];
      break;
    }
  }
  if (below) return Dispatch(hwnd, below, uMsg, wParam, lParam);
  return CallWindowProc(chain.base, hwnd, uMsg, wParam, lParam);
}

LRESULT Dispatch(HWND hwnd, HWndGrab* grabber, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  grabber->ParentWindowProc(hwnd, uMsg, wParam, lParam, result,
                            [=] { return PassOn(hwnd, grabber, uMsg, wParam, lParam); });
  return result;
}

}  // namespace

LRESULT HwndGrabWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  try {
    auto it = Chains().find(hwnd);
    if (it == Chains().end()) return 0;
    if (it->second.grabbers.empty()) return CallWindowProc(it->second.base, hwnd, uMsg, wParam, lParam);
    // The grabber installed last, whose reference the window's user data holds.
    auto* top = reinterpret_cast<HWndGrab*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (top != it->second.grabbers.back()) top = it->second.grabbers.back();
    return Dispatch(hwnd, top, uMsg, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

// Adds `grabber` to the window's chain; the procedure it replaced.
WNDPROC HwndGrabInstall(HWND hwnd, HWndGrab* grabber) {
  auto it = Chains().find(hwnd);
  WNDPROC replaced;
  if (it == Chains().end()) {
    Chain chain;
    chain.base = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HwndGrabWindowProc)));
    chain.baseUserData = GetWindowLongPtr(hwnd, GWLP_USERDATA);
    it = Chains().emplace(hwnd, chain).first;
    replaced = chain.base;
  } else {
    // Our procedure is already on the window (perhaps below another one).
    replaced = &HwndGrabWindowProc;
  }
  it->second.grabbers.push_back(grabber);
  SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(grabber));
  return replaced;
}

// Takes `grabber` out of the window's chain; the last one out puts the
// window's own procedure and user data back.
void HwndGrabRemove(HWND hwnd, HWndGrab* grabber) {
  auto it = Chains().find(hwnd);
  if (it == Chains().end()) return;
  Chain& chain = it->second;
  std::erase(chain.grabbers, grabber);
  if (!chain.grabbers.empty()) {
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(chain.grabbers.back()));
    return;
  }
  SetWindowLongPtr(hwnd, GWLP_USERDATA, chain.baseUserData);
  // Another procedure put on the window after ours still calls ours, which
  // then passes everything straight on: keep the chain's base for it.
  if (GetWindowLongPtr(hwnd, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&HwndGrabWindowProc) &&
      IsWindow(hwnd))
    return;
  SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(chain.base));
  Chains().erase(it);
}

}  // namespace kxcontrols
