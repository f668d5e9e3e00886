#include "textbox.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

#include "ansi.h"

namespace plat {

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

QString TextBox::Display(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      shown.push_back('\n');
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      shown.push_back(c);
    }
  }
  return FromAnsi(shown);
}

int TextBox::DisplayPos(size_t pos) const {
  size_t pairs = 0;
  for (size_t i = text_.find('\r'); i != std::string::npos && i + 1 < pos;
       i = text_.find('\r', i + 1))
    if (text_[i + 1] == '\n') ++pairs;
  return static_cast<int>(pos - pairs);
}

void TextBox::SetText(std::string_view text) {
  text_.assign(text);
  selStart_ = selLength_ = 0;
  setPlainText(Display(text_));
  moveCursor(QTextCursor::Start);
}

void TextBox::SetSelStart(size_t pos) {
  selStart_ = std::min(pos, text_.size());
  selLength_ = 0;
  if (selStart_ == text_.size()) ShowCaret();
}

void TextBox::SetSelLength(size_t len) { selLength_ = std::min(len, text_.size() - selStart_); }

void TextBox::SetSelText(std::string_view text) {
  size_t start = selStart_;
  size_t end = selStart_ + selLength_;
  // Widen the change by a CR before it and an LF after it, so that a line
  // break that changes its pairing is redrawn as a whole.
  size_t from = start > 0 && text_[start - 1] == '\r' ? start - 1 : start;
  size_t to = end < text_.size() && text_[end] == '\n' ? end + 1 : end;
  int dFrom = DisplayPos(from);
  int dTo = DisplayPos(to);
  text_.replace(start, end - start, text);
  size_t newTo = to - (end - start) + text.size();

  QTextCursor c(document());
  c.setPosition(dFrom);
  c.setPosition(dTo, QTextCursor::KeepAnchor);
  c.insertText(Display(std::string_view(text_).substr(from, newTo - from)));

  selStart_ = start + text.size();
  selLength_ = 0;
  if (selStart_ == text_.size()) ShowCaret();
}

void TextBox::ShowCaret() {
  QTextCursor c = textCursor();
  c.movePosition(QTextCursor::End);
  setTextCursor(c);
}

}  // namespace plat
