// Cart browser speed: drawing a page of 19 carts with records and audio
// files, and a walk by Page Down from cart 1 to 9999, each against reading
// the ten list files of the cart store once. Medians of several rounds.
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Airdeck_Audio_Routines.h"
#include "cartbench.h"
#include "frmCartBrowser.h"
#include "msgbox.h"
#include "paths.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::ReadListsOnce;
using bench::Seconds;

namespace {

std::string Wav(uint32_t dataBytes) {
  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  return "RIFF" + le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(22050) +
         le32(44100) + le16(2) + le16(16) + "data" + le32(dataBytes) + std::string(dataBytes, '\0');
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fs::path root = fs::temp_directory_path() / ("browser-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  plat::ScopedRecordingUi ui;
  InitEmptyCart();
  if (!bench::ConnectPartFolders(root)) return 1;
  // Every cart has a record; the first page's carts have audio files too.
  for (int32_t cart = 1; cart <= kLastCart; ++cart) {
    CartInfo info = EmptyCart;
    SetCartDescription("Benchmark cart " + std::to_string(cart), info);
    info.Length = info.EndPoint = info.PlayLength = info.CuePoint3 = 30;
    info.StartPoint = 0;
    info.BackColor = 0x00FFFF;
    info.ForeColor = 0;
    WriteCartInfo(info, cart);
    if (cart <= 19) std::ofstream(CartAudioFile(cart), std::ios::binary) << Wav(22050 * 2 * 5);
  }

  frmCartBrowser* b = CartBrowserWindow();
  b->Show();
  QApplication::processEvents();

  const int rounds = 7;
  std::vector<double> base, page, walk;
  int pagesWalked = 0;
  for (int r = 0; r < rounds; ++r) {
    base.push_back(ReadListsOnce());
    b->TopCart = 0;
    auto t0 = Clock::now();
    b->DrawScreen();
    page.push_back(Seconds(t0, Clock::now()));

    b->TopCart = 0;
    b->SelectedIndex = 1;
    b->DrawScreen();
    pagesWalked = 0;
    t0 = Clock::now();
    // The key goes to the control with the focus, as the operator's does.
    QWidget* target = b->focusWidget() ? b->focusWidget() : b;
    while (b->TopCart < kLastCart - frmCartBrowser::kCells && pagesWalked < 1000) {
      QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
      QApplication::sendEvent(target, &down);
      ++pagesWalked;
    }
    walk.push_back(Seconds(t0, Clock::now()));
  }
  double yard = Median(base);
  std::printf("read ten list files once:           %10.6f s\n", yard);
  std::printf("DrawScreen, 19 carts with audio:    %10.6f s  ratio %8.2f\n", Median(page), Median(page) / yard);
  std::printf("Page Down walk 1 to 9999 (%d pages): %10.6f s  ratio %8.2f\n", pagesWalked, Median(walk),
              Median(walk) / yard);
  b->Unload();
  CloseCartboardParts();
  fs::remove_all(root);
  return 0;
}
