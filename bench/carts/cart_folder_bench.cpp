// Deleting a cart in a cart store kept in one folder of 20,000 files, against
// the same in a one-folder store of 20 files, in the same run; and the
// connection of the parts at start-up in both.
// Prints the medians per deleted cart and their ratio (goal: at most 2).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Airdeck_Audio_Routines.h"
#include "benchsupport.h"
#include "filenums.h"
#include "msgbox.h"
#include "paths.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::Seconds;

namespace {

bool Touch(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

std::string CartName(int32_t cart, const char* ext) {
  char name[32];
  std::snprintf(name, sizeof name, "ADK%05d.%s", static_cast<int>(cart), ext);
  return name;
}

// A store of one folder holding `files` cart files (audio, notes and a
// second audio file of the carts 1 to 8999) besides the ten part list files.
struct Store {
  fs::path folder;
  std::vector<double> deletes;
  double connect = 0;
};

bool Fill(Store& s, int files) {
  fs::create_directories(s.folder);
  const char* exts[] = {"WAV", "TXT", "MP2"};
  for (int i = 0; i < files; ++i)
    if (!Touch((s.folder / CartName(1 + i % 8999, exts[i / 8999])).string(), "x")) return false;
  return true;
}

// Points every part at the store's folder and connects the parts.
bool Connect(Store& s) {
  CloseCartboardParts();
  for (auto& loc : CartLocations) loc = CartLocation{};
  for (int n = 1; n <= kCartLocationCount; ++n) CartLocations[n - 1].Path = s.folder.string();
  auto t0 = Clock::now();
  bool ok = ConnectCartboardParts() == 0;
  s.connect = Seconds(t0, Clock::now());
  return ok;
}

// Gives each of `count` carts from `first` on a record and two files and
// deletes it as a feed window does before recording, timing the delete.
bool DeleteRound(Store& s, int32_t first, int count) {
  CartInfo info = EmptyCart;
  SetCartDescription("Benchmark cart", info);
  info.Length = info.EndPoint = info.PlayLength = 30;
  for (int32_t cart = first; cart < first + count; ++cart) {
    if (WriteCartInfo(info, cart) != 0) return false;
    if (!Touch((s.folder / CartName(cart, "WAV")).string(), "RIFF") ||
        !Touch((s.folder / CartName(cart, "TXT")).string(), "notes"))
      return false;
    auto t0 = Clock::now();
    int32_t r = DeleteCart(cart, true, true);
    s.deletes.push_back(Seconds(t0, Clock::now()));
    if (r != 0 || fs::exists(s.folder / CartName(cart, "WAV")) || fs::exists(s.folder / CartName(cart, "TXT")))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int perRound = 200;
  fs::path root = fs::temp_directory_path() / ("cart-folder-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  plat::ScopedRecordingUi ui;  // answers every creation question Yes
  InitEmptyCart();
  MaintainLegacyCartList = 1;
  UseIndividualCartListFiles = 0;

  Store small{root / "small", {}, 0}, large{root / "large", {}, 0};
  if (!Fill(small, 10) || !Fill(large, 19990)) {
    std::fprintf(stderr, "could not fill the stores\n");
    return 1;
  }
  std::vector<double> smallConnect, largeConnect;
  for (int r = 0; r < rounds; ++r) {
    // Carts 9000 and up hold no files in either store.
    for (Store* s : {&small, &large}) {
      if (!Connect(*s) || !DeleteRound(*s, 9000 + r * perRound % 900, perRound)) {
        std::fprintf(stderr, "round %d failed in %s\n", r, s->folder.c_str());
        return 1;
      }
      (s == &small ? smallConnect : largeConnect).push_back(s->connect);
    }
  }
  CloseCartboardParts();
  auto count = [](const fs::path& p) {
    return std::distance(fs::directory_iterator(p), fs::directory_iterator());
  };
  std::printf("files in the stores: %ld and %ld\n", static_cast<long>(count(small.folder)),
              static_cast<long>(count(large.folder)));
  std::printf("deleted carts per store: %zu\n", small.deletes.size());
  const double ds = Median(small.deletes), dl = Median(large.deletes);
  std::printf("delete a cart, store of 20 files (median):     %8.3f ms\n", ds * 1000);
  std::printf("delete a cart, store of 20,000 files (median): %8.3f ms\n", dl * 1000);
  std::printf("ratio: %.2f (goal <= 2)\n", dl / ds);
  std::printf("first connection, list files made and folder listed (20 / 20,000 files): %.3f / %.3f ms\n", smallConnect[0] * 1000,
              largeConnect[0] * 1000);
  const double cs = Median(smallConnect), cl = Median(largeConnect);
  std::printf("connect the parts again, 20 files (median):      %8.3f ms\n", cs * 1000);
  std::printf("connect the parts again, 20,000 files (median):  %8.3f ms\n", cl * 1000);
  std::printf("ratio: %.2f\n", cl / cs);
  fs::remove_all(root);
  return 0;
}
