// Index rebuild and expired story deletion on a news folder of 100,000
// stories, each against the plain file work it cannot avoid:
//   Tallier  against reading every ".STR" once (cat of them all);
//   Purger   (half the stories expired) against deleting those stories' files.
// Prints the wall times (best of three, and of two for the deletions) and
// their ratios; the goal is at most 2 each.
//
// Usage: tallier_bench [folder] [stories] [prepare]
// With "prepare" the folder is only written (and kept), for profiling.
// The default folder lies in /dev/shm (memory) when there is one, so that the
// disk's write-back does not weigh on one side only; everything is synced
// before each timed step either way.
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

#include "Newsrig_Common_API.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a program with one argument and the bench's environment; its wall time.
double RunProgram(const std::string& program, const std::string& arg) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  ::sync();
  auto t = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror(program.c_str());
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return Seconds(t);
}

double RunShell(const std::string& command) {
  ::sync();
  auto t = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return Seconds(t);
}

struct Story {
  std::string name;  // without extension
  bool expired;
};

// Half the stories filed on 5 January 2001 (expired on 1 March with the
// default expiry of 10 days), half on 28 February (not yet).
std::vector<Story> Stories(int count) {
  std::vector<Story> out;
  out.reserve(count);
  for (int k = 0; k < count; ++k) {
    bool expired = k % 2 == 0;
    int s = k / 2;
    char name[32];
    std::snprintf(name, sizeof name, "2001%02d%02d%02d%02d%02d%04d", expired ? 1 : 2,
                  expired ? 5 : 28, s / 3600 % 24, s / 60 % 60, s % 60, s / 86400);
    out.push_back({name, expired});
  }
  return out;
}

void WriteStory(const std::string& dir, const Story& s, int k, std::string* index) {
  StoryHeader h;
  h.Title = h.Title2 = "Bench story " + std::to_string(k);
  h.Author = h.Author2 = "Desk";
  h.Category = 1 + k % 26;
  h.CutNo = "C" + std::to_string(k % 100);
  h.Priority = static_cast<int16_t>(1 + k % 3);
  Write(dir + "/" + s.name + ".STR", EncodeStoryHeader(h));
  Write(dir + "/" + s.name + ".ORG",
        "Text of bench story " + std::to_string(k) + ".\r\n" + std::string(400, 'x') + "\r\n");
  if (index) *index += EncodeStoryIndexEntry(MakeStoryIndexEntry(s.name + ".STR", h));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  const std::string dir = argc > 1 ? argv[1] : base + "/newsrig-bench-tallier-" + std::to_string(getpid());
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  const std::string bin = NEWSRIG_BIN_DIR;
  const std::string ini = dir + "/newsrig.ini";
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("NEWSRIG_UNATTENDED", (dir + ".messages").c_str(), 1);
  setenv("NEWSRIG_TEST_CLOCK", "2001-03-01 12:00:00", 1);

  fs::remove_all(dir);
  fs::create_directories(dir);
  Write(ini, "[General]\r\nName=Bench\r\n");
  std::printf("news folder %s: writing %d stories\n", dir.c_str(), count);
  std::vector<Story> stories = Stories(count);
  std::string index(kStoryIndexEntrySize, '\0');
  le::PutI32(index, 34, count);
  for (int k = 0; k < count; ++k) WriteStory(dir, stories[k], k, &index);
  Write(dir + "/STORIES.IDX", index);
  if (argc > 3 && std::string(argv[3]) == "prepare") return 0;

  // Tallier against cat of every header; best of three each, cache warm.
  const std::string cat = "cd '" + dir + "' && find . -maxdepth 1 -name '*.STR' -print0 | xargs -0 cat > /dev/null";
  RunShell(cat);
  double catBest = 1e9, tallierBest = 1e9;
  for (int round = 0; round < 3; ++round) {
    catBest = std::min(catBest, RunShell(cat));
    tallierBest = std::min(tallierBest, RunProgram(bin + "/Tallier", ini));
  }
  int32_t entries = 0;
  std::vector<StoryIndexEntry> rebuilt;
  ReadStoryIndex(dir + "/STORIES.IDX", entries, rebuilt);
  if (entries != count) {
    std::fprintf(stderr, "Tallier indexed %d of %d stories\n", entries, count);
    return 1;
  }

  // Purger against deleting the expired stories' files (listed beforehand),
  // each on its own copy of the folder. The kernel frees deleted files after
  // the fact: a pause lets that settle so it is not charged to the next step.
  double rmBest = 1e9, purgerBest = 1e9;
  for (int round = 0; round < 2; ++round) {
    if (round > 0)
      for (int k = 0; k < count; ++k)
        if (stories[k].expired) WriteStory(dir, stories[k], k, nullptr);
    const std::string twin = dir + ".twin";
    fs::remove_all(twin);
    RunShell("cp -a '" + dir + "' '" + twin + "'");
    const std::string list = dir + ".expired";
    {
      std::string names;
      for (auto& s : stories)
        if (s.expired) names += twin + "/" + s.name + ".ORG" + '\0' + twin + "/" + s.name + ".STR" + '\0';
      Write(list, names);
    }
    RunShell("cat '" + list + "' > /dev/null");
    sleep(2);
    rmBest = std::min(rmBest, RunShell("xargs -0 rm -f < '" + list + "'"));
    sleep(2);
    purgerBest = std::min(purgerBest, RunProgram(bin + "/Purger", ini));
    fs::remove_all(twin);
    fs::remove(list);
    int left = 0;
    for (auto& s : stories) left += fs::exists(dir + "/" + s.name + ".STR");
    if (left != count / 2) {
      std::fprintf(stderr, "Purger left %d of %d stories (expected %d)\n", left, count, count / 2);
      return 1;
    }
  }

  double r1 = tallierBest / catBest, r2 = purgerBest / rmBest;
  std::printf("Tallier  %8.3f s   cat of every .STR       %8.3f s   ratio %.2f  (goal <= 2: %s)\n",
              tallierBest, catBest, r1, r1 <= 2 ? "met" : "MISSED");
  std::printf("Purger   %8.3f s   deleting expired files  %8.3f s   ratio %.2f  (goal <= 2: %s)\n",
              purgerBest, rmBest, r2, r2 <= 2 ? "met" : "MISSED");
  if (argc <= 1) {
    fs::remove_all(dir);
    fs::remove(dir + ".messages");
  }
  return 0;
}
