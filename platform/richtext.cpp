/*
 * Keeps a single-byte text together with a vector giving each character the number of its format
 * in a table of distinct formats, and writes the text out as RTF or as plain text. The editing
 * calls keep text_ and formats_ the same length. Every Set* call goes through Apply, which
 * renumbers characters and interns any new format, so equal formats share one entry. ToRtf builds
 * its font and colour tables from the formats characters actually use, then writes control words
 * only where a property differs from the character before.
 */
#include "richtext.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "fileio.h"
#include "paths.h"

namespace plat {

void RichText::SetText(std::string text) {
  text_ = std::move(text);
  // Every character takes number 0, the default entry that table_ starts with; earlier table
  // entries stay, unused.
  formats_.assign(text_.size(), 0);
}

void RichText::Append(const std::string& piece) { Insert(text_.size(), piece); }

void RichText::Insert(size_t pos, const std::string& piece) {
  // A position past the end appends; the new characters take format 0, whatever format their
  // neighbours have.
  pos = std::min(pos, text_.size());
  text_.insert(pos, piece);
  formats_.insert(formats_.begin() + static_cast<std::ptrdiff_t>(pos), piece.size(), 0);
}

void RichText::Erase(size_t pos, size_t count) {
  // Nothing happens at or past the end, and a count running past the end is cut to the rest:
  // Erase(8, 100) on 10 characters removes 2.
  if (pos >= text_.size()) return;
  count = std::min(count, text_.size() - pos);
  text_.erase(pos, count);
  formats_.erase(formats_.begin() + static_cast<std::ptrdiff_t>(pos),
                 formats_.begin() + static_cast<std::ptrdiff_t>(pos + count));
}

// A linear search with ==, so each distinct format is stored once; entries are never removed, even
// when no character uses them any more.
uint32_t RichText::Intern(const CharFormat& f) {
  for (size_t i = 0; i < table_.size(); ++i)
    if (table_[i] == f) return static_cast<uint32_t>(i);
  table_.push_back(f);
  return static_cast<uint32_t>(table_.size() - 1);
}

template <typename Fn>
void RichText::Apply(size_t start, size_t length, Fn fn) {
  if (start >= formats_.size()) return;
  size_t end = std::min(formats_.size(), start + std::min(length, formats_.size() - start));
  // Characters of one format change alike: each old format is changed once.
  std::vector<std::pair<uint32_t, uint32_t>> changed;
  // The range is clamped like Erase. Example: numbers 0,0,5 under SetBold: format 0 gets its bold
  // copy interned once, and that number is reused for the second character; 5 is then handled the
  // same way.
  for (size_t i = start; i < end; ++i) {
    const uint32_t old = formats_[i];
    auto it = std::find_if(changed.begin(), changed.end(), [&](auto& c) { return c.first == old; });
    if (it == changed.end()) {
      CharFormat f = table_[old];
      fn(f);
      changed.emplace_back(old, Intern(f));
      it = changed.end() - 1;
    }
    formats_[i] = it->second;
  }
}

void RichText::SetBold(size_t s, size_t n, bool on) { Apply(s, n, [&](CharFormat& f) { f.bold = on; }); }
void RichText::SetItalic(size_t s, size_t n, bool on) { Apply(s, n, [&](CharFormat& f) { f.italic = on; }); }
void RichText::SetUnderline(size_t s, size_t n, bool on) { Apply(s, n, [&](CharFormat& f) { f.underline = on; }); }
void RichText::SetStrikeThru(size_t s, size_t n, bool on) { Apply(s, n, [&](CharFormat& f) { f.strikeThru = on; }); }
void RichText::SetColour(size_t s, size_t n, int32_t c) {
  // Only the low 24 bits (BBGGRR) are kept.
  Apply(s, n, [&](CharFormat& f) { f.colour = c & 0x00FFFFFF; });
}
void RichText::SetFontName(size_t s, size_t n, const std::string& font) {
  if (font.empty()) return;
  Apply(s, n, [&](CharFormat& f) { f.font = font; });
}
void RichText::SetFontSize(size_t s, size_t n, int points) {
  if (points <= 0) return;
  // Half points are stored and the size is capped at 1638 points: 10 gives 20, and 2000 gives
  // 3276.
  int half = std::min(points, 1638) * 2;
  Apply(s, n, [&](CharFormat& f) { f.halfPoints = half; });
}

namespace {

// Font names go into the table as text: escape what RTF reads specially and
// drop the ";" that would end the entry.
std::string FontTableName(const std::string& name) {
  std::string r;
  for (unsigned char c : name) {
    if (c == ';') continue;
    if (c == '\\' || c == '{' || c == '}') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c > 127 || c < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\'%02x", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

}  // namespace

std::string RichText::ToRtf() const {
  // Font and colour tables from the formats in use; the default font is f0.
  std::vector<std::string> fonts{default_.font};
  std::vector<int32_t> colours;
  // These two lambdas only look up; they find every font and colour because the loop below adds
  // those of each format in formats_.
  auto fontIndex = [&](const std::string& f) {
    return static_cast<int>(std::find(fonts.begin(), fonts.end(), f) - fonts.begin());
  };
  auto colourIndex = [&](int32_t c) {
    // Index 0 is the empty first entry of the colour table (the ";" right after \colortbl), which
    // stands for the automatic colour; set colours count from 1.
    if (c < 0) return 0;
    return static_cast<int>(std::find(colours.begin(), colours.end(), c) - colours.begin()) + 1;
  };
  // Tables in the order the formats first appear in the text.
  std::vector<bool> seen(table_.size(), false);
  // Each format number is scanned once; a format in table_ that no character uses adds nothing to
  // the tables.
  for (uint32_t k : formats_) {
    if (seen[k]) continue;
    seen[k] = true;
    const CharFormat& f = table_[k];
    if (std::find(fonts.begin(), fonts.end(), f.font) == fonts.end()) fonts.push_back(f.font);
    if (f.colour >= 0 && std::find(colours.begin(), colours.end(), f.colour) == colours.end())
      colours.push_back(f.colour);
  }

  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl";
  for (size_t i = 0; i < fonts.size(); ++i)
    out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 " + FontTableName(fonts[i]) + ";}";
  out += "}\r\n";
  if (!colours.empty()) {
    out += "{\\colortbl ;";
    for (int32_t c : colours)
      out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) +
             "\\blue" + std::to_string((c >> 16) & 0xFF) + ";";
    out += "}\r\n";
  }
  // The body starts in the default format, which the comparison below takes as the current one.
  out += "\\viewkind4\\uc1\\pard\\f0\\fs" + std::to_string(default_.halfPoints);

  CharFormat cur = default_;
  bool pendingSpace = true;  // a control word needs its delimiter before text
  auto control = [&](const std::string& word) {
    out += word;
    pendingSpace = true;
  };
  for (size_t i = 0; i < text_.size(); ++i) {
    const CharFormat& f = table_[formats_[i]];
    // Only properties that differ from the previous character are written, so a run of one format
    // costs its control words once.
    if (!(f == cur)) {
      if (f.colour != cur.colour) control("\\cf" + std::to_string(colourIndex(f.colour)));
      if (f.bold != cur.bold) control(f.bold ? "\\b" : "\\b0");
      if (f.italic != cur.italic) control(f.italic ? "\\i" : "\\i0");
      if (f.underline != cur.underline) control(f.underline ? "\\ul" : "\\ulnone");
      if (f.strikeThru != cur.strikeThru) control(f.strikeThru ? "\\strike" : "\\strike0");
      if (f.font != cur.font) control("\\f" + std::to_string(fontIndex(f.font)));
      if (f.halfPoints != cur.halfPoints) control("\\fs" + std::to_string(f.halfPoints));
      cur = f;
    }
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '\r' || c == '\n') {
      // A CR LF pair gives one \par, and a lone CR or LF gives one each. No space follows, because
      // the line break after \par already ends the control word.
      if (c == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
      out += "\\par\r\n";
      pendingSpace = false;
      continue;
    }
    if (c == '\t') {
      // A tab becomes a control word, so the next printed character needs a delimiting space.
      control("\\tab");
      continue;
    }
    if (pendingSpace) {
      out += ' ';
      pendingSpace = false;
    }
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c > 127 || c < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\'%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  // The document always ends with a paragraph mark, even when the text already ended in a line
  // end.
  out += "\\par\r\n}\r\n";
  return out;
}

bool RichText::SaveRtf(const std::string& path) const { return WriteWholeFile(path, ToRtf()); }
bool RichText::SavePlainText(const std::string& path) const { return WriteWholeFile(path, text_); }

}  // namespace plat
