// How a story program (Tallier, Purger) starts on its command line: the
// cases both programs' tests run, with the feed folder `dir` holding a
// good "newsrig.ini" and an empty "empty.ini".
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace ts {

struct StartUpCase {
  const char* what;
  std::string argument;
  std::vector<std::string> dialog;  // file dialog answers
  bool stays;                       // the window stays open
  bool works;                       // the program does its job on the folder
  size_t messages;
};

inline std::vector<StartUpCase> StoryProgramStartUpCases(const std::string& dir) {
  return {
      {"no argument, dialog cancelled", "", {""}, false, false, 0},
      {"feed INI missing", dir + "/missing.ini", {}, false, false, 0},
      {"feed INI empty: warning, window stays", dir + "/empty.ini", {}, true, false, 1},
      {"no argument, INI picked in the dialog", "", {dir + "/newsrig.ini"}, false, true, 0},
  };
}

}  // namespace ts
