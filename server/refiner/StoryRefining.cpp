#include "StoryRefining.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "FeedSettings.h"
#include "GeneralFunctions.h"
#include "numtext.h"
#include "paths.h"

namespace refiner {

namespace {

const std::string kCrLf = "\r\n";

// 1-based position of `what` in `text` from 1-based `from`; 0 when absent.
size_t InStr(size_t from, const std::string& text, const std::string& what) {
  if (from < 1 || from > text.size() + 1) return 0;
  size_t p = text.find(what, from - 1);
  return p == std::string::npos ? 0 : p + 1;
}

}  // namespace

StoryArguments SplitArguments(const std::string& argument) {
  StoryArguments a;
  size_t bar = argument.find('|');
  if (bar == std::string::npos) {
    a.story = argument;
    a.ini = GetPathFromFileName(argument) + "/NEWSRIG.INI";
  } else {
    a.story = argument.substr(0, bar);
    a.ini = argument.substr(bar + 1);
  }
  return a;
}

std::optional<std::string> ReadField(const std::string& raw, int32_t start, int32_t length) {
  if (start <= 0 || length < 0) return std::nullopt;
  if (static_cast<int64_t>(start) + length >= static_cast<int64_t>(raw.size())) return std::nullopt;
  return raw.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length));
}

int MatchCode(const std::string& field, const std::vector<std::string>& codes) {
  const std::string f = TrimBlanks(field);
  for (size_t k = 0; k < codes.size(); ++k) {
    if (codes[k].empty()) break;
    if (plat::EqualsNoCase(TrimBlanks(codes[k]), f)) return static_cast<int>(k) + 1;
  }
  return 0;
}

std::optional<float> TimeFieldSeconds(const std::string& field) {
  if (field.size() != 5) return std::nullopt;
  double v = plat::NumericValue(field.substr(0, 2)) * 60 + plat::NumericValue(field.substr(3, 2));
  return static_cast<float>(v);
}

int32_t CartNumberOf(const std::string& field) {
  // The whole text, blanks around it aside, must be one number.
  std::string t = TrimBlanks(field);
  size_t i = 0;
  bool digits = false;
  if (t.size() > 2 && (t[0] == '&') && (t[1] == 'H' || t[1] == 'h')) {
    for (i = 2; i < t.size() && std::isxdigit(static_cast<unsigned char>(t[i])); ++i) digits = true;
  } else {
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) digits = true;
    if (i < t.size() && t[i] == '.')
      for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) digits = true;
    if (digits && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      size_t j = i + 1;
      if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
      size_t k = j;
      while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k;
      if (k > j) i = k;
    }
  }
  if (!digits || i != t.size()) return 0;
  double v = std::nearbyint(plat::NumericValue(t));
  if (std::isnan(v)) return 0;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

StoryHeader BuildHeader(const FeedSettings& feed, const std::string& raw, bool& matched) {
  StoryHeader h;
  h.Title = "Unknown";
  h.Title2 = "Unknown";
  h.Category = feed.UnknownCategory;
  h.CutNo = feed.CutOverride;
  h.Priority = 3;

  matched = false;
  if (auto f = ReadField(raw, feed.CategoryStart, feed.CategoryLength)) {
    std::vector<std::string> codes;
    for (int k = 1; k <= 26; ++k) codes.push_back(feed.Categories[k].Code);
    if (int k = MatchCode(*f, codes)) {
      h.Category = k;
      matched = true;
    }
  }
  if (auto f = ReadField(raw, feed.TitleStart, feed.TitleLength)) {
    h.Title = FixedText(*f, 30);
    h.Title2 = h.Title;
  }
  if (!matched) return h;

  if (auto f = ReadField(raw, feed.AuthorStart, feed.AuthorLength)) {
    h.Author = FixedText(*f, 20);
    h.Author2 = h.Author;
  }
  if (auto f = ReadField(raw, feed.DestinationStart, feed.DestinationLength)) h.Destination = *f;
  if (auto f = ReadField(raw, feed.CutNoStart, feed.CutNoLength)) h.CutNo = *f;
  if (auto f = ReadField(raw, feed.CartNoStart, feed.CartNoLength)) h.CartNo = CartNumberOf(*f);
  if (auto f = ReadField(raw, feed.AudioTimeStart, feed.AudioTimeLength))
    if (auto s = TimeFieldSeconds(*f)) h.AudioTime = *s;
  if (auto f = ReadField(raw, feed.CopyTimeStart, feed.CopyTimeLength))
    if (auto s = TimeFieldSeconds(*f)) h.CopyTime = *s;
  if (auto f = ReadField(raw, feed.TotalTimeStart, feed.TotalTimeLength))
    if (auto s = TimeFieldSeconds(*f)) h.TotalTime = *s;
  if (auto f = ReadField(raw, feed.AudioOutStart, feed.AudioOutLength)) h.AudioOut = *f;
  if (auto f = ReadField(raw, feed.PriorityStart, feed.PriorityLength)) {
    std::vector<std::string> codes;
    for (int k = 1; k <= 3; ++k) codes.push_back(feed.Priorities[k].Code);
    h.Priority = static_cast<int16_t>(MatchCode(*f, codes));
  }
  return h;
}

bool StoryHasText(const FeedSettings& feed, const std::string& raw, bool matched, size_t& startByte) {
  if (!matched) {
    startByte = 1;
    return true;
  }
  if (feed.StoryStart > 0 && feed.StoryLength >= 0 &&
      static_cast<int64_t>(feed.StoryStart) + feed.StoryLength < static_cast<int64_t>(raw.size())) {
    startByte = static_cast<size_t>(feed.StoryStart);
    return true;
  }
  return false;
}

size_t HeaderEndOf(const std::string& text, int32_t code) {
  if (code <= 0 || code > 255) return 0;
  return InStr(1, text, std::string(1, static_cast<char>(code)));
}

std::optional<std::string> TitleLine(const std::string& text, int32_t lineNumber, size_t headerEnd) {
  if (lineNumber <= 0) return std::nullopt;
  size_t start = 1;
  for (int32_t line = 1;; ++line) {
    size_t end = InStr(start, text, kCrLf);  // 0: the last line, without CR LF
    if (line == lineNumber) {
      if (headerEnd == 0 || end < headerEnd) {
        if (end > 0) return text.substr(start - 1, end - start);
        return text.substr(start - 1, 30);
      }
      return text.substr(start - 1, headerEnd - start);
    }
    if (end == 0) return std::nullopt;
    size_t nextEnd = InStr(end + 2, text, kCrLf);
    if (nextEnd == 0 || (headerEnd > 0 && nextEnd > headerEnd)) return std::nullopt;
    start = end + 2;
  }
}

// The cleaning steps work on the plain text before any format is set; each
// is one pass over the text.

void DeleteHeader(std::string& text, size_t headerEnd) {
  if (headerEnd > 0) text.erase(0, std::min(headerEnd, text.size()));
}

void DeleteLeadingBlanks(std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 33) {
      text.erase(0, i);
      return;
    }
  }
}

void RemoveCharacters(std::string& text, const int16_t* codes, int count) {
  bool drop[256] = {};
  bool any = false;
  for (int k = 0; k < count; ++k) {
    if (codes[k] <= 0 || codes[k] > 255) continue;
    drop[codes[k]] = true;
    any = true;
  }
  if (!any) return;
  std::erase_if(text, [&](char c) { return drop[static_cast<unsigned char>(c)]; });
}

void JoinLines(std::string& text) {
  // The text being joined is always `out` followed by text[in..]: `out`
  // holds what is settled, the rest is still to be looked at. Positions are
  // 1-based in that joined text, as the rules count them.
  const std::string& src = text;
  std::string out;
  out.reserve(src.size() + src.size() / 64 + 16);
  size_t in = 0;
  size_t lastSolid = 0;  // 1-based position in `out` of its last non-blank; 0 when none
  auto length = [&] { return out.size() + (src.size() - in); };
  auto at = [&](size_t pos) {  // 1-based
    return pos <= out.size() ? out[pos - 1] : src[in + (pos - 1 - out.size())];
  };
  auto settle = [&](size_t upTo) {  // moves characters 1..upTo into `out`
    if (upTo <= out.size()) return;
    const size_t n = std::min(upTo - out.size(), src.size() - in);
    for (size_t k = 0; k < n; ++k) {
      out.push_back(src[in + k]);
      if (src[in + k] != ' ') lastSolid = out.size();
    }
    in += n;
  };
  auto nextBreak = [&](size_t from) -> size_t {  // InStr(from, text, CR LF)
    if (from < 1 || from > length() + 1) return 0;
    if (from - 1 < out.size()) {
      // A pair that starts in `out` (its LF may still be unsettled).
      for (size_t q = from; q <= out.size(); ++q)
        if (out[q - 1] == '\r' && q + 1 <= length() && at(q + 1) == '\n') return q;
      from = out.size() + 1;
    }
    size_t p = src.find("\r\n", in + (from - 1 - out.size()));
    return p == std::string::npos ? 0 : out.size() + (p - in) + 1;
  };

  size_t lastBreak = 0;
  size_t p = nextBreak(1);
  while (p != 0) {
    if (length() < p + 3) break;
    if (p - lastBreak < 70) {
      p += 2;  // a short line keeps its break
    } else if (at(p + 2) == '\r' || at(p + 3) == '\r') {
      p += 4;  // an empty line or a line of one character follows
    } else {
      settle(p - 1);
      if (lastSolid >= 1 && out[lastSolid - 1] == '.') {
        p += 2;
      } else {
        in += 2;  // the CR LF goes
        if (p >= 2 && out[p - 2] != ' ') {
          out.push_back(' ');
        }
      }
    }
    lastBreak = p;
    settle(std::min(p - 1, length()));
    p = nextBreak(p);
  }
  settle(length());
  text = std::move(out);
}

void DeleteTail(std::string& text, int32_t tailStartChar) {
  if (tailStartChar <= 0 || tailStartChar > 255) return;
  size_t p = text.find(static_cast<char>(tailStartChar));
  if (p != std::string::npos) text.erase(p);
}

void DeleteTrailingBlanks(std::string& text) {
  for (size_t i = text.size(); i > 0; --i) {
    if (static_cast<unsigned char>(text[i - 1]) >= 33) {
      text.erase(i);
      return;
    }
  }
}

std::vector<std::string> HighlightWords(const std::string& wordFile) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < wordFile.size()) {
    size_t e = wordFile.find_first_of("\r\n", i);
    if (e == std::string::npos) e = wordFile.size();
    std::string line = wordFile.substr(i, e - i);
    if (!TrimBlanks(line).empty()) words.push_back(line);
    i = e;
    if (i < wordFile.size() && wordFile[i] == '\r') ++i;
    if (i < wordFile.size() && wordFile[i] == '\n') ++i;
  }
  return words;
}

bool HighlightText(plat::RichText& text, const std::vector<std::string>& words, const FeedSettings& feed) {
  bool marked = false;
  // Formats leave the characters alone: one upper-case copy serves every word.
  const std::string upper = plat::UpperCase(text.Text());
  for (const auto& w : words) {
    if (w.empty() || w.size() > upper.size()) continue;
    const size_t found = upper.find(plat::UpperCase(w));
    if (found == std::string::npos) continue;
    const size_t s = found, n = w.size();
    text.SetBold(s, n, feed.HighLightBold != 0);
    text.SetColour(s, n, feed.HighLightColor);
    text.SetFontName(s, n, feed.HighLightFont);
    text.SetStrikeThru(s, n, feed.HighLightStrikeThru != 0);
    text.SetItalic(s, n, feed.HighLightItalic != 0);
    text.SetUnderline(s, n, feed.HighLightUnderLine != 0);
    text.SetFontSize(s, n, feed.HighLightSize);
    marked = true;
  }
  return marked;
}

RefinedStory RefineStory(const FeedSettings& feed, const std::string& raw, const std::string& wordFile) {
  RefinedStory r;
  bool matched = false;
  r.header = BuildHeader(feed, raw, matched);
  size_t start = 1;
  r.hasText = StoryHasText(feed, raw, matched, start);
  if (!r.hasText) return r;

  std::string text = raw.substr(start - 1);
  size_t headerEnd = HeaderEndOf(text, feed.HeaderEndChar);
  if (auto title = TitleLine(text, feed.TitleLineNumber, headerEnd)) {
    r.header.Title2 = FixedText(*title, 30);
    r.header.Title = r.header.Title2;
  }
  DeleteHeader(text, headerEnd);
  DeleteLeadingBlanks(text);
  RemoveCharacters(text, &feed.RemoveChar[1], 5);
  JoinLines(text);
  DeleteTail(text, feed.TailStartChar);
  r.text.SetText(std::move(text));
  if (!wordFile.empty()) r.highlighted = HighlightText(r.text, HighlightWords(wordFile), feed);
  {
    // Only whole characters go: the formats of those left stay as they are.
    std::string t = r.text.Text();
    DeleteTrailingBlanks(t);
    if (t.size() < r.text.Length()) r.text.Erase(t.size(), r.text.Length() - t.size());
  }
  if (r.highlighted) {
    if (feed.HighlightCategory > 0) r.header.Category = feed.HighlightCategory;
    r.header.Flags |= kStoryFlagRichText;
  }
  return r;
}

}  // namespace refiner
