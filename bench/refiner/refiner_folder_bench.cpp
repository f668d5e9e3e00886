// Refiner filing a story into a news folder that already holds 100,000
// stories, against the same into an empty news folder, in the same run; with
// the INI path given as it lies on disk and in other letter case.
// Prints the medians of wall and CPU time per story and their ratios
// (goal: at most 1.5).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

struct Times {
  double wall = -1, cpu = -1;
};

// Runs a program to its end: its wall time and the CPU time it used.
Times Run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return {};
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  auto t1 = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {std::chrono::duration<double>(t1 - t0).count(), secs(ru.ru_utime) + secs(ru.ru_stime)};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string FieldLine(int n) {
  char title[32];
  std::snprintf(title, sizeof title, "Fire in the valley %04d", n % 10000);
  return std::string("|NW|") + title + "|J. Smith|DESK|C7|0042|02:30|01:15|03:45|OUT CUE|U|\r\n";
}

std::string TypicalStory(int n) {
  std::string s = FieldLine(n);
  s += "HEADLINE: Valley fire spreads\r\nSLUG fire/valley BC-Fire#\r\n\r\n";
  const std::string line = "The fire in the hills above the town spread quickly overnight, officials";
  while (s.size() < 2900) s += line + "\r\nsaid on Tuesday. About 200 homes were evacuated near the old cafe.\r\n\r\n";
  s += "~ NNNN 1602 GMT\r\n";
  return s;
}

std::string Ini() {
  return "[Categories]\r\nCode1=NW\r\nUnknownCategory=2\r\nHighlightCategory=7\r\n"
         "[Priorities]\r\nCode1=F\r\nCode2=U\r\nCode3=R\r\n"
         "[StoryDelimiters]\r\nHeaderEndChar=35\r\nTailStartChar=126\r\n"
         "[TextData]\r\nTitleLineNumber=1\r\nCategoryStart=2\r\nCategoryLength=2\r\n"
         "TitleStart=5\r\nTitleLength=23\r\nAuthorStart=29\r\nAuthorLength=8\r\n"
         "AudioTimeStart=51\r\nAudioTimeLength=5\r\nPriorityStart=77\r\nPriorityLength=1\r\n"
         "StoryStart=" +
         std::to_string(FieldLine(0).size() + 1) +
         "\r\nStoryLength=0\r\nHighLightFont=Arial\r\nHighLightSize=12\r\n";
}

// A news folder with `stories` stories filed on earlier days: header, text
// and index entry each.
bool MakeNewsFolder(const fs::path& folder, int stories) {
  fs::create_directories(folder);
  Write(folder / "newsrig.ini", Ini());
  Write(folder / "HiLight.wrd", "fire\r\nevacuated\r\ncafe\r\n");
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
