// The cart tools' windows on a scratch cart store, driven in process.
#pragma once
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "cartstore_fixture.h"
#include "frmGoodInputBox.h"

namespace browser_test {

// A WAV file of `seconds` of 16-bit mono sound at 8000 Hz.
inline std::string WavBytes(double seconds) {
  uint32_t data = static_cast<uint32_t>(seconds * 8000) * 2;
  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  auto le16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  return "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) +
         le16(2) + le16(16) + "data" + le32(data) + std::string(data, '\x01');
}

// A key as the operator types it, to the control `w`.
inline void Key(QWidget* w, int key, const QString& text = QString(),
                Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(w, &release);
}

// Types `text` into `w` character by character.
inline void Type(QWidget* w, const std::string& text) {
  for (char c : text) {
    QChar ch = QChar::fromLatin1(c);
    int key = ch.isLetter() ? ch.toUpper().unicode() : ch.unicode();
    Key(w, key, QString(ch));
  }
}

// Runs `act` once `ready` holds (or after `ms` at the latest, so that a
// test fails rather than hangs), from the event loop: from inside whatever
// modal wait runs then.
inline void When(std::function<bool()> ready, std::function<void()> act, int ms = 20000) {
  auto* t = new QTimer();
  t->setInterval(5);
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  QObject::connect(t, &QTimer::timeout, [t, since, ms, ready = std::move(ready), act = std::move(act)] {
    if (!ready() && since->elapsed() < ms) return;
    t->stop();
    t->deleteLater();
    act();
  });
  t->start();
}

// Answers the next input box: types `text` over its default and presses
// Enter, or Esc when `cancel`.
inline void AnswerInputBox(const std::string& text, bool cancel = false) {
  When([] { return GoodInputBoxForm && GoodInputBoxForm->Visible(); },
       [text, cancel] {
         QLineEdit* e = GoodInputBoxForm->Text1;
         if (cancel) return Key(e, Qt::Key_Escape);
         e->selectAll();
         Type(e, text);
         Key(e, Qt::Key_Return, "\r");
       });
}

// Chooses an item of the browser's right-click menu or toolbar, as a click
// does: the command runs once the click's handler returned; this returns
// when it ended.
inline void ChooseItem(QAction* item) {
  item->trigger();
  plat::DoEvents();
}

// Clicks one of the browser's buttons (an arrow button, or a toolbar
// button by its action): its command runs once the click returned; this
// returns when it ended.
inline void ClickButton(QAbstractButton* button) {
  button->click();
  plat::DoEvents();
}

class BrowserTest : public cartstore_test::CartStoreTest {
 protected:
  plat::ScopedRecordingUi ui;
};

}  // namespace browser_test
