// Module-level window procedure of the capture control: finds the control
// through the window's user data and hands it the message.
#include "axWavespool.h"

namespace wavespool {

using namespace plat;

LRESULT WindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  try {
    auto* control = reinterpret_cast<axWavespool*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (!control) return 0;
    return control->fnWindowProc(hwnd, uMsg, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

}  // namespace wavespool
