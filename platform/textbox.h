// Multi-line text box holding single-byte text, with the text, insertion
// point and selection the programs work with (positions count bytes from 0,
// a CR LF pair counts as two). The display follows the changes
// incrementally and at most a few times a second, so a fast stream of small
// appends to a long text stays cheap. The operator can read, select and
// copy, not type.
#pragma once
#include <QPlainTextEdit>

#include <string>
#include <string_view>
#include <vector>

class QTimer;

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

  // Brings the display up to date at once (it follows by itself shortly).
  void FlushDisplay();

 private:
  struct DisplayEdit {
    int from, to;
    QString text;
  };

  // Position in the display of a byte position (each CR LF pair, lone CR or
  // lone LF is one line break there).
  int DisplayPos(size_t pos) const;
  // CR LF pairs wholly inside [from, to).
  size_t PairsIn(size_t from, size_t to) const;
  void QueueEdit(int from, int to, QString text);
  static QString Display(std::string_view bytes);
  void ShowCaret();

  std::vector<DisplayEdit> pending_;
  QTimer* flushTimer_;
  std::string text_;
  size_t pairs_ = 0;  // CR LF pairs in text_
  size_t selStart_ = 0;
  size_t selLength_ = 0;
};

}  // namespace plat
