#include "textbox.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

#include "ansi.h"

namespace plat {

namespace {
constexpr int kDisplayDelayMs = 1000;
}

TextBox::TextBox(QWidget* parent) : QPlainTextEdit(parent), flushTimer_(new QTimer(this)) {
  flushTimer_->setSingleShot(true);
  flushTimer_->setInterval(kDisplayDelayMs);
  connect(flushTimer_, &QTimer::timeout, this, &TextBox::FlushDisplay);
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

size_t TextBox::PairsIn(size_t from, size_t to) const {
  size_t pairs = 0;
  for (size_t i = text_.find('\r', from); i != std::string::npos && i + 1 < to;
       i = text_.find('\r', i + 1))
    if (text_[i + 1] == '\n') ++pairs;
  return pairs;
}

// Counted from the nearer end: appending to a long text stays cheap.
int TextBox::DisplayPos(size_t pos) const {
  size_t before = pos <= text_.size() / 2
                      ? PairsIn(0, pos)
                      : pairs_ - PairsIn(pos > 0 ? pos - 1 : 0, text_.size());
  return static_cast<int>(pos - before);
}

void TextBox::SetText(std::string_view text) {
  text_.assign(text);
  pairs_ = PairsIn(0, text_.size());
  selStart_ = selLength_ = 0;
  pending_.clear();
  flushTimer_->stop();
  setPlainText(Display(text_));
  moveCursor(QTextCursor::Start);
}

void TextBox::SetSelStart(size_t pos) {
  selStart_ = std::min(pos, text_.size());
  selLength_ = 0;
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
  pairs_ -= PairsIn(from, to);
  text_.replace(start, end - start, text);
  size_t newTo = to - (end - start) + text.size();
  pairs_ += PairsIn(from, newTo);

  QueueEdit(dFrom, dTo, Display(std::string_view(text_).substr(from, newTo - from)));
  if (!flushTimer_->isActive()) flushTimer_->start();

  selStart_ = start + text.size();
  selLength_ = 0;
}

// An edit that falls inside the text the edit before it puts in is made
// on that text: text appended block by block is one edit.
void TextBox::QueueEdit(int from, int to, QString text) {
  if (!pending_.empty()) {
    DisplayEdit& last = pending_.back();
    const int end = last.from + static_cast<int>(last.text.size());
    if (from >= last.from && from <= to && to <= end) {
      QString tail = last.text.mid(to - last.from);
      last.text.truncate(from - last.from);
      last.text += text;
      last.text += tail;
      return;
    }
  }
  pending_.push_back({from, to, std::move(text)});
}

// The queued edits in one edit block: the document lays out once.
void TextBox::FlushDisplay() {
  flushTimer_->stop();
  if (pending_.empty()) return;
  QTextCursor c(document());
  c.beginEditBlock();
  for (const auto& e : pending_) {
    c.setPosition(e.from);
    c.setPosition(e.to, QTextCursor::KeepAnchor);
    c.insertText(e.text);
  }
  c.endEditBlock();
  pending_.clear();
  if (selStart_ == text_.size()) ShowCaret();
}

// The end of the text in view, without laying out the whole text again.
void TextBox::ShowCaret() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace plat
