// A single-byte text with character formatting, saved as an RTF document in
// the ANSI code page (as the rich text control saves it) or as plain text.
// Positions count from 0 here; CR LF counts as two characters.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct CharFormat {
  std::string font = "MS Sans Serif";
  int halfPoints = 17;       // font size in half points (8.25 pt shows as 17)
  int32_t colour = -1;       // &H00BBGGRR; -1 = the automatic (default) colour
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeThru = false;
  bool operator==(const CharFormat&) const = default;
};

class RichText {
 public:
  RichText() = default;
  explicit RichText(std::string text) { SetText(std::move(text)); }

  const std::string& Text() const { return text_; }
  size_t Length() const { return text_.size(); }
  // Replaces the whole text; every character takes the default format.
  void SetText(std::string text);
  void Append(const std::string& piece);
  void Insert(size_t pos, const std::string& piece);  // new characters take the default format
  void Erase(size_t pos, size_t count);
  const CharFormat& FormatAt(size_t pos) const { return table_[formats_[pos]]; }
  const CharFormat& DefaultFormat() const { return default_; }

  // Formatting of a range [start, start + length), one property at a time.
  void SetBold(size_t start, size_t length, bool on);
  void SetItalic(size_t start, size_t length, bool on);
  void SetUnderline(size_t start, size_t length, bool on);
  void SetStrikeThru(size_t start, size_t length, bool on);
  void SetColour(size_t start, size_t length, int32_t colour);
  void SetFontName(size_t start, size_t length, const std::string& font);
  // Points; a size of 0 or less is refused (the range keeps its size).
  void SetFontSize(size_t start, size_t length, int points);

  // The RTF document: font table, colour table when a colour is set, one
  // paragraph mark per line end (CR LF, lone CR or lone LF), "\", "{", "}"
  // escaped and bytes above 127 as \'hh.
  std::string ToRtf() const;
  // The text as it is.
  const std::string& ToPlainText() const { return text_; }

  // Writes either form to a file; false on any write error.
  bool SaveRtf(const std::string& path) const;
  bool SavePlainText(const std::string& path) const;

 private:
  template <typename Fn>
  void Apply(size_t start, size_t length, Fn fn);
  uint32_t Intern(const CharFormat& f);

  std::string text_;
  // Per character, the number of its format in table_ (0 the default), so
  // a long text costs a few bytes a character whatever its formats.
  std::vector<uint32_t> formats_;
  std::vector<CharFormat> table_{CharFormat{}};
  CharFormat default_;
};

}  // namespace plat
