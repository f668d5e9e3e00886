// Refiner filing a story into a news folder that already holds many stories
// (100,000 unless given), against the same into an empty news folder, in the
// same run; with the INI path given as it lies on disk and in other letter
// case. The story name's test for a free sequence number needs one listing
// of the folder, so the yardstick of the full folder is the empty folder's
// time plus a bare listing of the full folder, measured in the same rounds.
// Prints the medians of wall and CPU time per story and the ratio of the
// full folder's time to that sum (goal: at most 1.2).
//
//   refiner_folder_bench [rounds (default 15)] [stories (default 100000)]
#include <fcntl.h>
#include <sys/syscall.h>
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

// A bare listing of the folder: every name read, nothing else done.
double ListingSeconds(const fs::path& folder, size_t& names) {
  auto t0 = Clock::now();
  names = 0;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      unsigned short len;
      std::memcpy(&len, buf.data() + at + 16, sizeof len);
      at += len;
      ++names;
    }
  }
  ::close(fd);
  return Seconds(t0, Clock::now());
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
  const std::string many = std::to_string(stories) + " stories";
  struct Config {
    std::string name;
    fs::path folder;
    bool otherCase;
    std::vector<double> wall, cpu;
  } configs[] = {
      {"empty folder, INI path as on disk", empty, false, {}, {}},
      {many + ", INI path as on disk", full, false, {}, {}},
      {"empty folder, INI path in other case", empty, true, {}, {}},
      {many + ", INI path in other case", full, true, {}, {}},
  };
  std::vector<double> listing;
  size_t listed = 0;
  int n = 0;
  for (int i = 0; i < runs; ++i) {
    listing.push_back(ListingSeconds(full, listed));
    // Each round runs every case once, so all see the same machine load.
    for (Config& c : configs) {
      const fs::path raw = c.folder / ("NEW" + std::to_string(n) + ".RA1");
      Write(raw, TypicalStory(n++));
      std::string ini = (c.folder / "newsrig.ini").string();
      if (c.otherCase)
        ini = c.folder.parent_path().string() + "/" + plat::UpperCase(c.folder.filename().string()) + "/NEWSRIG.INI";
      Times t = Run(refiner, {raw.string() + "|" + ini});
      if (t.wall < 0 || fs::exists(raw)) {
        std::fprintf(stderr, "%s: run %d failed\n", c.name.c_str(), i);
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
  std::printf("stories in the full folder: %d (%zu names listed)\n", stories, listed);
  std::printf("runs per case: %d\n", runs);
  for (const Config& c : configs)
    std::printf("%-46s wall %7.1f ms   cpu %7.1f ms (medians)\n", c.name.c_str(), Median(c.wall) * 1000,
                Median(c.cpu) * 1000);
  const double list = Median(listing);
  std::printf("%-46s wall %7.1f ms (median)\n", ("bare listing of " + many).c_str(), list * 1000);
  for (int k = 0; k < 2; ++k) {
    const Config &e = configs[2 * k], &f = configs[2 * k + 1];
    std::printf("ratio, INI path %s: wall %.2f of empty folder + listing (%.1f + %.1f ms), cpu %.2f (goal <= 1.2)\n",
                k == 0 ? "as on disk" : "in other case", Median(f.wall) / (Median(e.wall) + list),
                Median(e.wall) * 1000, list * 1000, Median(f.cpu) / (Median(e.cpu) + list));
  }
  fs::remove_all(root);
  return 0;
}
