/*
 * Turns one raw feed story into a story header and a cleaned story text. RefineStory reads the
 * header fields through BuildHeader, picks where the text starts, takes the title line from the
 * header block, and then cuts and joins the text. Highlighting comes after the text is cut, and
 * trailing blanks are trimmed after highlighting. All search helpers count positions from 1 and
 * return 0 for "not found", so 0 is never a valid position.
 */
#include "StoryRefining.h"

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
  // A `from` one past the end is allowed and finds nothing, so callers can search just past a
  // final CR LF.
  if (from < 1 || from > text.size() + 1) return 0;
  size_t p = text.find(what, from - 1);
  return p == std::string::npos ? 0 : p + 1;
}

// 1-based position of `word` in `text`, letter case ignored; 0 when absent.
size_t InStrNoCase(const std::string& text, const std::string& word) {
  // An empty word gives 0 rather than a match at position 1.
  if (word.empty() || word.size() > text.size()) return 0;
  std::string t = plat::UpperCase(text), w = plat::UpperCase(word);
  size_t p = t.find(w);
  return p == std::string::npos ? 0 : p + 1;
}

}  // namespace

StoryArguments SplitArguments(const std::string& argument) {
  StoryArguments a;
  // Only the first "|" splits; any later "|" stays in the INI path.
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
  // A field ending at the raw story's last byte is not read. For a story of 10 bytes, start 3 and
  // length 5 read bytes 3..7 (3 + 5 = 8 < 10), but start 6 and length 4 give nullopt (6 + 4 = 10).
  if (static_cast<int64_t>(start) + length >= static_cast<int64_t>(raw.size())) return std::nullopt;
  return raw.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length));
}

int MatchCode(const std::string& field, const std::vector<std::string>& codes) {
  const std::string f = TrimBlanks(field);
  for (size_t k = 0; k < codes.size(); ++k) {
    if (codes[k].empty()) break;
    // The result is 1-based. A field " ab " matches a code "AB" in the second slot and gives 2.
    if (plat::EqualsNoCase(TrimBlanks(codes[k]), f)) return static_cast<int>(k) + 1;
  }
  return 0;
}

std::optional<float> TimeFieldSeconds(const std::string& field) {
  if (field.size() != 5) return std::nullopt;
  // The third character is not checked. "02:30" gives 2 * 60 + 30 = 150.
  double v = plat::NumericValue(field.substr(0, 2)) * 60 + plat::NumericValue(field.substr(3, 2));
  return static_cast<float>(v);
}

int32_t CartNumberOf(const std::string& field) {
  // The whole text, blanks around it aside, must be one number.
  std::string t = TrimBlanks(field);
  size_t i = 0;
  bool digits = false;
  // "&H" followed by hex digits is taken as a whole number, for example "&H1F".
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
  // Any text left after the number, such as "12abc", makes the field count as no number. " 12.6 "
  // is rounded to 13 below.
  if (!digits || i != t.size()) return 0;
  double v = std::nearbyint(plat::NumericValue(t));
  if (std::isnan(v)) return 0;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

StoryHeader BuildHeader(const FeedSettings& feed, const std::string& raw, bool& matched) {
  StoryHeader h;
  // These defaults stay when a field cannot be read. The title is read even when the category does
  // not match, but the other fields are read only when it does.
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
    // An unmatched priority gives 0, replacing the default of 3.
    h.Priority = static_cast<int16_t>(MatchCode(*f, codes));
  }
  return h;
}

bool StoryHasText(const FeedSettings& feed, const std::string& raw, bool matched, size_t& startByte) {
  // An unmatched story is filed whole from byte 1. A matched one gets text only when its story
  // field passes the same bounds rule as ReadField.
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
    // `end` is the position of this line's CR.
    size_t end = InStr(start, text, kCrLf);  // 0: the last line, without CR LF
    if (line == lineNumber) {
      // The line is cut at the header end when the header end comes before the line's CR LF. A
      // text with no CR LF gives its first 30 bytes.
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

void DeleteHeader(plat::RichText& text, size_t headerEnd) {
  // Erasing `headerEnd` bytes removes the header end character as well.
  if (headerEnd > 0) text.Erase(0, headerEnd);
}

void DeleteLeadingBlanks(plat::RichText& text) {
  const std::string& t = text.Text();
  for (size_t i = 0; i < t.size(); ++i) {
    // Bytes below 33 are control characters and the space. A text made only of such bytes is left
    // unchanged.
    if (static_cast<unsigned char>(t[i]) >= 33) {
      text.Erase(0, i);
      return;
    }
  }
}

void RemoveCharacters(plat::RichText& text, const int16_t* codes, int count) {
  for (int k = 0; k < count; ++k) {
    if (codes[k] <= 0 || codes[k] > 255) continue;
    const char c = static_cast<char>(codes[k]);
    // The search resumes at `p` because the erase shifts the next byte into that position.
    for (size_t p = text.Text().find(c); p != std::string::npos; p = text.Text().find(c, p))
      text.Erase(p, 1);
  }
}

void JoinLines(plat::RichText& text) {
  size_t lastBreak = 0;
  size_t p = InStr(1, text.Text(), kCrLf);
  while (p != 0) {
    const std::string& t = text.Text();
    // The loop stops when fewer than two bytes follow the CR LF, since t[p + 1] and t[p + 2] are
    // read below.
    if (t.size() < p + 3) break;
    // `p` is the CR's 1-based position, so `p - lastBreak` is the length of the line since the
    // last break or join.
    if (p - lastBreak < 70) {
      p += 2;  // a short line keeps its break
    } else if (t[p + 1] == '\r' || t[p + 2] == '\r') {
      // The break is kept, and the search resumes four bytes further on.
      p += 4;  // an empty line or a line of one character follows
    } else {
      size_t q = p - 1;
      while (q >= 1 && t[q - 1] == ' ') --q;
      // A long line ending in '.' (trailing spaces aside) keeps its break. Any other long line is
      // joined to the next one, with a single space between them. For example, an 80-character
      // line without a full stop is joined.
      if (q >= 1 && t[q - 1] == '.') {
        p += 2;
      } else {
        text.Erase(p - 1, 2);
        if (p >= 2 && text.Text()[p - 2] != ' ') text.Insert(p - 1, " ");
      }
    }
    // After a join, `p` is where the next text now starts, so the length of the next line is
    // counted from that point.
    lastBreak = p;
    p = InStr(p, text.Text(), kCrLf);
  }
}

void DeleteTail(plat::RichText& text, int32_t tailStartChar) {
  if (tailStartChar <= 0 || tailStartChar > 255) return;
  size_t p = text.Text().find(static_cast<char>(tailStartChar));
  // Everything from the first tail character onward is removed, the tail character included.
  if (p != std::string::npos) text.Erase(p, text.Length() - p);
}

void DeleteTrailingBlanks(plat::RichText& text) {
  const std::string& t = text.Text();
  for (size_t i = t.size(); i > 0; --i) {
    if (static_cast<unsigned char>(t[i - 1]) >= 33) {
      // Everything after the last byte of 33 or above is erased. A text made only of blanks is
      // left unchanged.
      text.Erase(i, t.size() - i);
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
    // A line may end in CR, LF or CR LF, and each counts as one break.
    if (i < wordFile.size() && wordFile[i] == '\r') ++i;
    if (i < wordFile.size() && wordFile[i] == '\n') ++i;
  }
  return words;
}

bool HighlightText(plat::RichText& text, const std::vector<std::string>& words, const FeedSettings& feed) {
  bool marked = false;
  for (const auto& w : words) {
    // Each word is searched in the whole current text. Where words overlap, the later word's
    // format is applied over the earlier one.
    size_t at = InStrNoCase(text.Text(), w);
    if (at == 0) continue;
    const size_t s = at - 1, n = w.size();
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

  r.text.SetText(raw.substr(start - 1));
  // The header end and the title line are taken before any cutting, because DeleteHeader removes
  // the text they are found in.
  size_t headerEnd = HeaderEndOf(r.text.Text(), feed.HeaderEndChar);
  if (auto title = TitleLine(r.text.Text(), feed.TitleLineNumber, headerEnd)) {
    r.header.Title2 = FixedText(*title, 30);
    r.header.Title = r.header.Title2;
  }
  DeleteHeader(r.text, headerEnd);
  DeleteLeadingBlanks(r.text);
  // Passes entries 1..5 of RemoveChar.
  RemoveCharacters(r.text, &feed.RemoveChar[1], 5);
  JoinLines(r.text);
  DeleteTail(r.text, feed.TailStartChar);
  if (!wordFile.empty()) r.highlighted = HighlightText(r.text, HighlightWords(wordFile), feed);
  DeleteTrailingBlanks(r.text);
  if (r.highlighted) {
    // A highlighted story may move to the highlight category. It is flagged as rich text so that
    // its formatting is kept.
    if (feed.HighlightCategory > 0) r.header.Category = feed.HighlightCategory;
    r.header.Flags |= kStoryFlagRichText;
  }
  return r;
}

}  // namespace refiner
