// The steps that turn one raw story into a story header and a story text.
// Positions are 1-based as the story's fields count them; CR LF counts as
// two characters.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Newsrig_Common_API.h"
#include "richtext.h"

struct FeedSettings;

namespace refiner {

// The command line split at its first "|": the raw story and the feed INI.
// Without "|" the feed INI is NEWSRIG.INI in the raw story's folder.
struct StoryArguments {
  std::string story;
  std::string ini;
};
StoryArguments SplitArguments(const std::string& argument);

// The field of `length` bytes at byte `start` of the raw story, read only
// when start > 0, length >= 0 and start + length < the story's length.
std::optional<std::string> ReadField(const std::string& raw, int32_t start, int32_t length);

// Index 1..count of the first code equal to `field` (blanks around both
// ignored, letter case ignored); the search stops at the first empty code.
// 0 when none matches.
int MatchCode(const std::string& field, const std::vector<std::string>& codes);

// Seconds of a "mm:ss" field: only a field of exactly 5 characters counts;
// each half is the number at its start ("02:3x" gives 123).
std::optional<float> TimeFieldSeconds(const std::string& field);

// The cart number of a field: a number (blanks around it allowed) rounded to
// a whole number and kept within 32 bits; 0 when the field is not a number.
int32_t CartNumberOf(const std::string& field);

// The story header built from the raw story's fields; `matched` tells
// whether the category field matched a category code.
StoryHeader BuildHeader(const FeedSettings& feed, const std::string& raw, bool& matched);

// Whether the story gets a text file, and the byte it starts at (1-based).
bool StoryHasText(const FeedSettings& feed, const std::string& raw, bool matched, size_t& startByte);

// Position of the first character `code` (when code > 0), else 0.
size_t HeaderEndOf(const std::string& text, int32_t code);

// The title of line `lineNumber` (see the title line rules); nullopt when the
// title is not changed.
std::optional<std::string> TitleLine(const std::string& text, int32_t lineNumber, size_t headerEnd);

// Cleaning and joining, on the plain text before any format is set; each
// step is one pass over the text.
void DeleteHeader(std::string& text, size_t headerEnd);
void DeleteLeadingBlanks(std::string& text);
void RemoveCharacters(std::string& text, const int16_t* codes, int count);
void JoinLines(std::string& text);
void DeleteTail(std::string& text, int32_t tailStartChar);
void DeleteTrailingBlanks(std::string& text);

// The highlight words of a word list file's content: every line that is not
// blank, unchanged.
std::vector<std::string> HighlightWords(const std::string& wordFile);
// Marks the first occurrence (letter case ignored) of each word with the
// feed's highlight font; true when a word was marked.
bool HighlightText(plat::RichText& text, const std::vector<std::string>& words, const FeedSettings& feed);

// Every step from the raw story to the finished text and header: `hasText`
// false when the story is filed without a text file.
struct RefinedStory {
  StoryHeader header;
  bool hasText = false;
  bool highlighted = false;
  plat::RichText text;
};
RefinedStory RefineStory(const FeedSettings& feed, const std::string& raw, const std::string& wordFile);

}  // namespace refiner
