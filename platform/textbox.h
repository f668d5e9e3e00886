// Multi-line text box holding single-byte text, with the text, insertion
// point and selection the programs work with (positions count bytes from 0,
// a CR LF pair counts as two). The display follows every change
// incrementally, so appending to a long text stays cheap. The operator can
// read, select and copy, not type.
#pragma once
#include <QPlainTextEdit>

#include <string>
#include <string_view>

namespace plat {

class TextBox : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TextBox(QWidget* parent = nullptr);

  const std::string& Text() const { return text_; }
  // Replaces the whole text; the insertion point goes to the start.
  void SetText(std::string_view text);
  size_t Length() const { return text_.size(); }

  size_t SelStart() const { return selStart_; }
  // Moves the insertion point (clamped to the text) and clears the selection.
  void SetSelStart(size_t pos);
  size_t SelLength() const { return selLength_; }
  // Selects from SelStart on (clamped to the text).
  void SetSelLength(size_t len);
  std::string SelText() const { return text_.substr(selStart_, selLength_); }
  // Replaces the selection; the insertion point goes after the new text.
  void SetSelText(std::string_view text);

 private:
  // Position in the display of a byte position (each CR LF pair, lone CR or
  // lone LF is one line break there).
  int DisplayPos(size_t pos) const;
  static QString Display(std::string_view bytes);
  void ShowCaret();

  std::string text_;
  size_t selStart_ = 0;
  size_t selLength_ = 0;
};

}  // namespace plat
