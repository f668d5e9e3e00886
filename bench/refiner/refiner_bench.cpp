// Wall time of Refiner filing a typical 3 KB story, against a minimal Qt
// Widgets program that opens a window and exits, in the same run.
// Prints both medians and their ratio (goal: at most 2).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a program to its end; its wall time in seconds, or -1.
double Run(const std::string& program, const std::vector<std::string>& args) {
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
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A wire story of about 3 KB: a field line, a header, hard-wrapped body
// lines, a tail.
// The field line; every story's has the same width.
std::string FieldLine(int n) {
  char title[32];
  std::snprintf(title, sizeof title, "Fire in the valley %04d", n % 10000);
  return std::string("|NW|") + title + "|J. Smith|DESK|C7|0042|02:30|01:15|03:45|OUT CUE|U|\r\n";
}

std::string TypicalStory(int n) {
  std::string s = FieldLine(n);
  s += "HEADLINE: Valley fire spreads\r\nSLUG fire/valley BC-Fire#\r\n\r\n";
  const std::string line =
      "The fire in the hills above the town spread quickly overnight, officials";
  while (s.size() < 2900) s += line + "\r\nsaid on Tuesday. About 200 homes were evacuated near the old cafe.\r\n\r\n";
  s += "~ NNNN 1602 GMT\r\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);

  const fs::path root = fs::temp_directory_path() / ("refiner-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  setenv("NEWSRIG_UNATTENDED", (root / "messages.log").c_str(), 1);
  Write(root / "newsrig.ini",
        "[Categories]\r\nCode1=NW\r\nUnknownCategory=2\r\nHighlightCategory=7\r\n"
        "[Priorities]\r\nCode1=F\r\nCode2=U\r\nCode3=R\r\n"
        "[StoryDelimiters]\r\nHeaderEndChar=35\r\nTailStartChar=126\r\n"
        "[TextData]\r\nTitleLineNumber=1\r\nCategoryStart=2\r\nCategoryLength=2\r\n"
        "TitleStart=5\r\nTitleLength=23\r\nAuthorStart=29\r\nAuthorLength=8\r\n"
        "AudioTimeStart=51\r\nAudioTimeLength=5\r\nPriorityStart=77\r\nPriorityLength=1\r\n"
        "StoryStart=" + std::to_string(FieldLine(0).size() + 1) +
        "\r\nStoryLength=0\r\nHighLightFont=Arial\r\nHighLightSize=12\r\n");
  Write(root / "HiLight.wrd", "fire\r\nevacuated\r\ncafe\r\n");

  const std::string refiner = std::string(NEWSRIG_BIN_DIR) + "/Refiner";
  const std::string window = (fs::read_symlink("/proc/self/exe").parent_path() / "refiner_bench_window").string();

  std::vector<double> refinerTimes, windowTimes;
  for (int i = 0; i < runs; ++i) {
    // Alternate, so both see the same machine load.
    double w = Run(window, {});
    const fs::path raw = root / ("NEW" + std::to_string(i) + ".RA1");
    Write(raw, TypicalStory(i));
    double r = Run(refiner, {raw.string() + "|" + (root / "newsrig.ini").string()});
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
