#include "hwnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <map>
#include <mutex>

namespace plat {

namespace {

struct WindowRec {
  WNDPROC proc = DefWindowProc;
  LONG_PTR userData = 0;
  QPointer<QWidget> widget;
};

std::mutex& TableLock() {
  static std::mutex m;
  return m;
}

std::map<HWND, WindowRec>& Table() {
  static auto* t = new std::map<HWND, WindowRec>;
  return *t;
}

HWND& LastHandle() {
  static HWND h = 0x10000;
  return h;
}

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent {
 public:
  MessageEvent(HWND h, UINT m, WPARAM w, LPARAM l)
      : QEvent(kMessageEvent), hwnd(h), msg(m), wParam(w), lParam(l) {}
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard lk(TableLock());
    auto it = Table().find(hwnd);
    if (it == Table().end()) return 0;
    proc = it->second.proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Receives the posted messages on the UI thread.
class Dispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == kMessageEvent) {
      auto* m = static_cast<MessageEvent*>(e);
      Deliver(m->hwnd, m->msg, m->wParam, m->lParam);
      return true;
    }
    return QObject::event(e);
  }
};

// Made on the UI thread by the first CreateWindowHandle; lives with the app.
QPointer<Dispatcher>& DispatcherPtr() {
  static QPointer<Dispatcher> d;
  return d;
}

Dispatcher* EnsureDispatcher() {
  auto& d = DispatcherPtr();
  if (!d) {
    auto* app = QCoreApplication::instance();
    if (!app) return nullptr;
    d = new Dispatcher;
    d->moveToThread(app->thread());
    d->setParent(app);
  }
  return d;
}

}  // namespace

HWND CreateWindowHandle(QWidget* widget) {
  EnsureDispatcher();
  std::lock_guard lk(TableLock());
  HWND h = (LastHandle() += 4);
  WindowRec rec;
  rec.widget = widget;
  Table()[h] = rec;
  return h;
}

bool DestroyWindowHandle(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  Deliver(hwnd, WM_DESTROY, 0, 0);
  std::lock_guard lk(TableLock());
  return Table().erase(hwnd) > 0;
}

bool IsWindow(HWND hwnd) {
  std::lock_guard lk(TableLock());
  return Table().count(hwnd) > 0;
}

QWidget* WidgetOfWindow(HWND hwnd) {
  std::lock_guard lk(TableLock());
  auto it = Table().find(hwnd);
  return it == Table().end() ? nullptr : it->second.widget.data();
}

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard lk(TableLock());
  auto it = Table().find(hwnd);
  if (it == Table().end()) return 0;
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(it->second.proc);
  if (index == GWLP_USERDATA) return it->second.userData;
  return 0;
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lk(TableLock());
  auto it = Table().find(hwnd);
  if (it == Table().end()) return 0;
  LONG_PTR old = 0;
  if (index == GWLP_WNDPROC) {
    old = reinterpret_cast<LONG_PTR>(it->second.proc);
    it->second.proc = reinterpret_cast<WNDPROC>(value);
  } else if (index == GWLP_USERDATA) {
    old = it->second.userData;
    it->second.userData = value;
  }
  return old;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dispatcher* d;
  {
    std::lock_guard lk(TableLock());
    if (!Table().count(hwnd)) return false;
    d = DispatcherPtr().data();
  }
  if (!d) return false;
  // Delivery looks the handle up again, so a window destroyed meanwhile
  // gets nothing.
  QCoreApplication::postEvent(d, new MessageEvent(hwnd, msg, wParam, lParam));
  return true;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return Deliver(hwnd, msg, wParam, lParam);
  Dispatcher* d;
  {
    std::lock_guard lk(TableLock());
    d = DispatcherPtr().data();
  }
  if (!d) return 0;
  LRESULT r = 0;
  QMetaObject::invokeMethod(
      d, [&] { r = Deliver(hwnd, msg, wParam, lParam); }, Qt::BlockingQueuedConnection);
  return r;
}

}  // namespace plat
