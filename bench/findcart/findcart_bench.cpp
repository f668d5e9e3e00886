// Cart search speed: a whole search of 9999 occupied carts that matches
// nothing, descriptions only and with notes files, each against reading the
// ten list files once.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Airdeck_Audio_Routines.h"
#include "filenums.h"
#include "flexgrid.h"
#include "forms.h"
#include "frmFindCart.h"
#include "msgbox.h"
#include "paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

static double ReadListsOnce() {
  auto t0 = Clock::now();
  size_t total = 0;
  std::vector<char> buf(300000);
  for (int n = 1; n <= kCartParts; ++n) {
    std::ifstream in(CartLocations[n - 1].Path + "/Carts" + std::to_string(n) + ".lst", std::ios::binary);
    in.read(buf.data(), buf.size());
    total += static_cast<size_t>(in.gcount());
  }
  auto t1 = Clock::now();
  if (total != 9999u * 300u) std::fprintf(stderr, "unexpected list size %zu\n", total);
  return Seconds(t0, t1);
}

// The best of three whole searches.
static double Search(frmFindCart* w, bool notes) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    w->chkNotes->setChecked(notes);
    w->cmbSearchText->setEditText("no cart holds this");
    auto t0 = Clock::now();
    w->cmdFind_Click();
    auto t1 = Clock::now();
    if (w->gridResults->Rows() != 1) std::fprintf(stderr, "unexpected match\n");
    best = std::min(best, Seconds(t0, t1));
  }
  return best;
}

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  fs::path root = fs::temp_directory_path() / ("findcart-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  plat::ScopedRecordingUi ui;
  InitEmptyCart();
  MaintainLegacyCartList = 1;
  UseIndividualCartListFiles = 0;
  for (int n = 1; n <= kCartLocationCount; ++n) {
    fs::path p = root / ("part" + std::to_string(n));
    fs::create_directories(p);
    CartLocations[n - 1].Path = p.string();
  }
  if (ConnectCartboardParts() != 0) {
    std::fprintf(stderr, "could not connect the parts\n");
    return 1;
  }
  CartInfo info = EmptyCart;
  SetCartDescription("Benchmark cart with a description", info);
  info.Length = info.EndPoint = info.PlayLength = 30;
  info.StartPoint = 0;
  for (int32_t cart = 1; cart <= kLastCart; ++cart) WriteCartInfo(info, cart);

  frmFindCart* w = FindCartWindow();
  w->CartStartNumber = 1;
  w->Show();
  double base = std::min(ReadListsOnce(), ReadListsOnce());
  double descriptions = Search(w, false);
  for (int32_t cart = 1; cart <= kLastCart; ++cart) {
    std::ofstream(plat::ResolvePath(CartNotesFile(cart)), std::ios::binary)
        << "Notes of a benchmark cart: who, what, when.\r\n";
  }
  double withNotes = Search(w, true);
  // Where a search's time goes: the record reads and the event passes alone.
  auto t0 = Clock::now();
  CartInfo probe;
  for (int32_t cart = 1; cart <= kLastCart; ++cart) ReadCartInfo(probe, cart);
  double reads = Seconds(t0, Clock::now());
  t0 = Clock::now();
  for (int32_t cart = 1; cart <= kLastCart; ++cart) plat::DoEvents();
  double passes = Seconds(t0, Clock::now());
  base = std::min(base, ReadListsOnce());

  std::printf("read ten list files once:           %10.6f s\n", base);
  std::printf("search of descriptions (9999 carts): %10.6f s  ratio %8.1f  (goal 5)\n", descriptions,
              descriptions / base);
  std::printf("search with notes files:             %10.6f s  ratio %8.1f\n", withNotes, withNotes / base);
  std::printf("  of which 9999 record reads:        %10.6f s  ratio %8.1f\n", reads, reads / base);
  std::printf("  of which 9999 event passes:        %10.6f s  ratio %8.1f\n", passes, passes / base);
  w->Unload();
  CloseCartboardParts();
  fs::remove_all(root);
  return 0;
}
