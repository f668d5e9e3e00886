// The typical wire story the Refiner benchmarks file, and the feed set-up
// that reads it.
#pragma once
#include <cstdio>
#include <string>

namespace bench {

// The field line; every story's has the same width.
inline std::string FieldLine(int n) {
  char title[32];
  std::snprintf(title, sizeof title, "Fire in the valley %04d", n % 10000);
  return std::string("|NW|") + title + "|J. Smith|DESK|C7|0042|02:30|01:15|03:45|OUT CUE|U|\r\n";
}

// A wire story of about 3 KB: a field line, a header, hard-wrapped body
// lines, a tail.
inline std::string TypicalStory(int n) {
  std::string s = FieldLine(n);
  s += "HEADLINE: Valley fire spreads\r\nSLUG fire/valley BC-Fire#\r\n\r\n";
  const std::string line = "The fire in the hills above the town spread quickly overnight, officials";
  while (s.size() < 2900) s += line + "\r\nsaid on Tuesday. About 200 homes were evacuated near the old cafe.\r\n\r\n";
  s += "~ NNNN 1602 GMT\r\n";
  return s;
}

// The feed's newsrig.ini for these stories.
inline std::string FeedIni() {
  return "[Categories]\r\nCode1=NW\r\nUnknownCategory=2\r\nHighlightCategory=7\r\n"
         "[Priorities]\r\nCode1=F\r\nCode2=U\r\nCode3=R\r\n"
         "[StoryDelimiters]\r\nHeaderEndChar=35\r\nTailStartChar=126\r\n"
         "[TextData]\r\nTitleLineNumber=1\r\nCategoryStart=2\r\nCategoryLength=2\r\n"
         "TitleStart=5\r\nTitleLength=23\r\nAuthorStart=29\r\nAuthorLength=8\r\n"
         "AudioTimeStart=51\r\nAudioTimeLength=5\r\nPriorityStart=77\r\nPriorityLength=1\r\n"
         "StoryStart=" +
         std::to_string(FieldLine(0).size() + 1) + "\r\nStoryLength=0\r\nHighLightFont=Arial\r\nHighLightSize=12\r\n";
}

// The feed's HiLight.wrd: words the stories hold.
inline const char* kHighlightWords = "fire\r\nevacuated\r\ncafe\r\n";

}  // namespace bench
