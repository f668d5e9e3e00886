// Cart store speed: NextEmptyCart over 9999 occupied carts and 9999 record
// writes in legacy list mode, each against reading the ten list files once.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Airdeck_Audio_Routines.h"
#include "cartbench.h"
#include "filenums.h"
#include "msgbox.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::ReadListsOnce;
using bench::Seconds;

int main() {
  fs::path root = fs::temp_directory_path() / ("carts-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  plat::ScopedRecordingUi ui;  // answers every creation question Yes
  if (!bench::OpenListStore(root)) return 1;

  CartInfo info = bench::OccupiedCart("Benchmark cart");

  double baseline = ReadListsOnce();
  auto t0 = Clock::now();
  for (int32_t cart = 1; cart <= kLastCart; ++cart) WriteCartInfo(info, cart);
  auto t1 = Clock::now();
  double writes = Seconds(t0, t1);

  double baseline2 = ReadListsOnce();
  t0 = Clock::now();
  int32_t found = NextEmptyCart(1);
  t1 = Clock::now();
  double scan = Seconds(t0, t1);
  double base = std::min(baseline, baseline2);

  std::printf("read ten list files once:        %10.6f s\n", base);
  std::printf("9999 WriteCartInfo (legacy):     %10.6f s  ratio %8.1f\n", writes, writes / base);
  std::printf("NextEmptyCart over 9999 carts:   %10.6f s  ratio %8.1f  (found %d)\n", scan,
              scan / base, found);

  CloseCartboardParts();
  fs::remove_all(root);
  return found == 0 ? 0 : 1;
}
