// Wall time of Refiner filing a typical 3 KB story, against a minimal Qt
// Widgets program that opens a window and exits, in the same run.
// Prints both medians and their ratio (goal: at most 2).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "wirestory.h"

namespace fs = std::filesystem;
using namespace bench;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);

  const fs::path root = fs::temp_directory_path() / ("refiner-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  setenv("NEWSRIG_UNATTENDED", (root / "messages.log").c_str(), 1);
  Write(root / "newsrig.ini", FeedIni());
  Write(root / "HiLight.wrd", kHighlightWords);

  const std::string refiner = std::string(NEWSRIG_BIN_DIR) + "/Refiner";
  const std::string window = (fs::read_symlink("/proc/self/exe").parent_path() / "refiner_bench_window").string();

  std::vector<double> refinerTimes, windowTimes;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both see the same machine load.
    double w = Run(window, {}).wall;
    const fs::path raw = root / ("NEW" + std::to_string(i) + ".RA1");
    Write(raw, TypicalStory(i));
    double r = Run(refiner, {raw.string() + "|" + (root / "newsrig.ini").string()}).wall;
    if (w < 0 || r < 0 || fs::exists(raw)) {
      std::fprintf(stderr, "run %d failed (window %.3f, refiner %.3f)\n", i, w, r);
      return 1;
    }
    windowTimes.push_back(w);
    refinerTimes.push_back(r);
  }
  if (fs::exists(root / "messages.log")) {
    std::fprintf(stderr, "Refiner reported messages: %s\n", (root / "messages.log").c_str());
    return 1;
  }
  // Every story filed with its text.
  int texts = 0;
  for (auto& e : fs::directory_iterator(root)) texts += e.path().extension() == ".ORG";
  if (texts != runs) {
    std::fprintf(stderr, "%d stories filed with text, expected %d\n", texts, runs);
    return 1;
  }
  const double r = Median(refinerTimes), w = Median(windowTimes);
  std::printf("runs: %d\n", runs);
  std::printf("Refiner, 3 KB story (median): %.1f ms\n", r * 1000);
  std::printf("minimal Qt window program (median): %.1f ms\n", w * 1000);
  std::printf("ratio: %.2f (goal <= 2)\n", r / w);
  fs::remove_all(root);
  return 0;
}
