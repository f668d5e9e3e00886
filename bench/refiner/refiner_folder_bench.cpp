// Refiner filing a story into a news folder that already holds 100,000
// stories, against the same into an empty news folder, in the same run; with
// the INI path given as it lies on disk and in other letter case.
// Prints the medians of wall and CPU time per story and their ratios
// (goal: at most 1.5).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "paths.h"
#include "wirestory.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

// A news folder with `stories` stories filed on earlier days: header, text
// and index entry each.
bool MakeNewsFolder(const fs::path& folder, int stories) {
  fs::create_directories(folder);
  Write(folder / "newsrig.ini", FeedIni());
  Write(folder / "HiLight.wrd", kHighlightWords);
  std::string index(46, '\0');
  const uint32_t count = static_cast<uint32_t>(stories);
  std::memcpy(&index[34], &count, 4);
  index.resize(46 * (static_cast<size_t>(stories) + 1), '\0');
  Write(folder / "STORIES.IDX", index);
  for (int i = 0; i < stories; ++i) {
    // One story a second from 1 December on.
    int s = i;
    char name[64];
    std::snprintf(name, sizeof name, "202612%02d%02d%02d%02d0000", 1 + s / 86400, s / 3600 % 24, s / 60 % 60,
                  s % 60);
    for (const char* ext : {".STR", ".ORG"}) {
      int fd = ::open((folder / (std::string(name) + ext)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) return false;
      ::close(fd);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  const int stories = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);

  const fs::path root = fs::temp_directory_path() / ("refiner-folder-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  setenv("NEWSRIG_UNATTENDED", (root / "messages.log").c_str(), 1);
  std::printf("making a news folder of %d stories...\n", stories);
  std::fflush(stdout);
  const fs::path empty = root / "empty", full = root / "full";
  if (!MakeNewsFolder(empty, 0) || !MakeNewsFolder(full, stories)) {
    std::fprintf(stderr, "could not make the news folders\n");
    return 1;
  }

  const std::string refiner = std::string(NEWSRIG_BIN_DIR) + "/Refiner";
  struct Config {
    const char* name;
    fs::path folder;
    bool otherCase;
    std::vector<double> wall, cpu;
  } configs[] = {
      {"empty folder, INI path as on disk", empty, false, {}, {}},
      {"100,000 stories, INI path as on disk", full, false, {}, {}},
      {"empty folder, INI path in other case", empty, true, {}, {}},
      {"100,000 stories, INI path in other case", full, true, {}, {}},
  };
  int n = 0;
  for (int i = 0; i < runs; ++i) {
    // Each round runs every case once, so all see the same machine load.
    for (Config& c : configs) {
      const fs::path raw = c.folder / ("NEW" + std::to_string(n) + ".RA1");
      Write(raw, TypicalStory(n++));
      std::string ini = (c.folder / "newsrig.ini").string();
      if (c.otherCase)
        ini = c.folder.parent_path().string() + "/" + plat::UpperCase(c.folder.filename().string()) + "/NEWSRIG.INI";
      Times t = Run(refiner, {raw.string() + "|" + ini});
      if (t.wall < 0 || fs::exists(raw)) {
        std::fprintf(stderr, "%s: run %d failed\n", c.name, i);
        return 1;
      }
      c.wall.push_back(t.wall);
      c.cpu.push_back(t.cpu);
    }
  }
  if (fs::exists(root / "messages.log")) {
    std::fprintf(stderr, "Refiner reported messages: %s\n", (root / "messages.log").c_str());
    return 1;
  }
  std::printf("runs per case: %d\n", runs);
  for (const Config& c : configs)
    std::printf("%-42s wall %7.1f ms   cpu %7.1f ms (medians)\n", c.name, Median(c.wall) * 1000,
                Median(c.cpu) * 1000);
  for (int k = 0; k < 2; ++k) {
    const Config &e = configs[2 * k], &f = configs[2 * k + 1];
    std::printf("ratio, INI path %s: wall %.2f, cpu %.2f (goal <= 1.5)\n",
                k == 0 ? "as on disk" : "in other case", Median(f.wall) / Median(e.wall),
                Median(f.cpu) / Median(e.cpu));
  }
  fs::remove_all(root);
  return 0;
}
