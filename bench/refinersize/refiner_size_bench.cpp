// Filing time of a story against its size: stories of 40 KB, 400 KB and
// 1.6 MB, one kind of hard-wrapped lines to join and one full of characters
// to remove. Prints the time per KB of each and the ratio of the 1.6 MB
// story's time per KB to the 40 KB story's, both measured in this run
// (goal: at most 2). The cleaning and saving are timed in this process; the
// whole Refiner program is timed once per kind on the largest story.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FeedSettings.h"
#include "StoryRefining.h"
#include "benchsupport.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;
using bench::Write;

namespace {

// Hard-wrapped wire text: lines of 71 characters that all get joined.
std::string JoinedLines(size_t bytes) {
  const std::string line = "The fire in the hills above the town spread quickly overnight, officia";
  std::string s;
  while (s.size() < bytes) s += line + "l\r\n";
  s.resize(bytes);
  return s;
}

// Text where every other character is one the feed removes.
std::string CharactersToRemove(size_t bytes) {
  std::string s;
  const std::string words = "fire in the valley ";
  for (size_t i = 0; s.size() < bytes; ++i) {
    s += words[i % words.size()];
    s += (i % 2) ? '\x7f' : '^';
  }
  s.resize(bytes);
  return s;
}

FeedSettings Feed() {
  FeedSettings f;
  f.RemoveChar[1] = 0x7f;
  f.RemoveChar[2] = '^';
  f.HighLightFont = "Arial";
  f.HighLightSize = 12;
  f.HighLightBold = -1;
  return f;
}

// Cleaning, joining, highlighting and saving of one story; seconds.
double RefineOnce(const FeedSettings& feed, const std::string& raw, const fs::path& out) {
  auto t0 = Clock::now();
  refiner::RefinedStory s = refiner::RefineStory(feed, raw, "valley\r\novernight\r\n");
  bool ok = s.highlighted ? s.text.SaveRtf(out.string()) : s.text.SavePlainText(out.string());
  auto t1 = Clock::now();
  if (!ok) {
    std::fprintf(stderr, "could not save %s\n", out.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const fs::path root = fs::temp_directory_path() / ("refiner-size-bench-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  setenv("NEWSRIG_UNATTENDED", (root / "messages.log").c_str(), 1);
  Write(root / "newsrig.ini",
        "[TextData]\r\nDiscardFileSize=10\r\nRemoveChar1=127\r\nRemoveChar2=94\r\n");

  const FeedSettings feed = Feed();
  const size_t sizes[] = {40 * 1024, 400 * 1024, 1600 * 1024};
  struct Kind {
    const char* name;
    std::string (*make)(size_t);
  } kinds[] = {{"joined lines", JoinedLines}, {"characters to remove", CharactersToRemove}};

  bool allMet = true;
  for (const Kind& k : kinds) {
    double perKb[3] = {};
    for (int i = 0; i < 3; ++i) {
      const std::string raw = k.make(sizes[i]);
      const int rounds = i == 0 ? 40 : i == 1 ? 8 : 3;
      std::vector<double> t;
      for (int r = 0; r < rounds; ++r) t.push_back(RefineOnce(feed, raw, root / "out.ORG"));
      perKb[i] = Median(t) / (sizes[i] / 1024.0);
      std::printf("%-21s %5zu KB: %8.2f ms, %.4f ms per KB\n", k.name, sizes[i] / 1024,
                  Median(t) * 1000, perKb[i] * 1000);
    }
    const double ratio = perKb[2] / perKb[0];
    allMet = allMet && ratio <= 2;
    std::printf("%-21s ratio 1.6 MB / 40 KB per KB: %.2f (goal <= 2)\n", k.name, ratio);

    // The whole program on the largest story.
    const fs::path rawFile = root / "BIG.RA1";
    Write(rawFile, k.make(sizes[2]));
    double whole = bench::Run(std::string(NEWSRIG_BIN_DIR) + "/Refiner",
                              {rawFile.string() + "|" + (root / "newsrig.ini").string()})
                       .wall;
    if (whole < 0 || fs::exists(rawFile)) {
      std::fprintf(stderr, "Refiner did not file the 1.6 MB story\n");
      return 1;
    }
    std::printf("%-21s Refiner program, 1600 KB: %.0f ms, %.4f ms per KB\n", k.name, whole * 1000,
                whole * 1000 / 1600);
  }
  if (fs::exists(root / "messages.log")) {
    std::fprintf(stderr, "Refiner reported messages: %s\n", (root / "messages.log").c_str());
    return 1;
  }
  fs::remove_all(root);
  std::printf("goal %s\n", allMet ? "met" : "not met");
  return 0;
}
