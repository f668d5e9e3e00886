#include "hwnd.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace plat {

namespace {

struct WindowRec {
  WNDPROC proc = DefWindowProc;
  LONG_PTR userData = 0;
  QPointer<QWidget> widget;
  QPointer<QObject> limits;  // the size-limit watcher of a form's handle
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

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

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

struct Message {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class Dispatcher;

// The posted messages of the UI thread, in posting order. One Qt event
// drains them all, so a burst costs one wake-up; a message the UI thread
// posts while a drain runs is taken by that drain, or, when its handler
// waits in an event loop, by the next round of that loop.
struct PostQueue {
  std::mutex m;
  std::deque<Message> messages;
  bool eventPending = false;  // a drain event is queued and not yet begun
  int drainDepth = 0;         // drains running on the UI thread
  Dispatcher* target = nullptr;
  QThread* uiThread = nullptr;

  // Lock held.
  void Wake();
};

PostQueue& Posted() {
  static auto* q = new PostQueue;
  return *q;
}

// At most this many messages per drain, so that timers and other events
// are not held up by a fast poster.
constexpr int kDrainBatch = 64;

// Receives the drain events on the UI thread.
class Dispatcher : public QObject {
 public:
  ~Dispatcher() override {
    PostQueue& q = Posted();
    std::lock_guard lk(q.m);
    if (q.target == this) {
      q.target = nullptr;
      q.uiThread = nullptr;
      q.messages.clear();
    }
  }

  bool event(QEvent* e) override {
    if (e->type() != kDrainEvent) return QObject::event(e);
    Drain();
    return true;
  }

  static void Drain() {
    PostQueue& q = Posted();
    std::unique_lock lk(q.m);
    q.eventPending = false;
    ++q.drainDepth;
    for (int n = 0; !q.messages.empty(); ++n) {
      if (n == kDrainBatch) {
        q.Wake();
        break;
      }
      Message msg = q.messages.front();
      q.messages.pop_front();
      lk.unlock();
      Deliver(msg.hwnd, msg.msg, msg.wParam, msg.lParam);
      lk.lock();
    }
    --q.drainDepth;
  }

  // A round of an event loop of the UI thread begins (or ends): messages
  // still queued then, say posted by a handler now waiting in a nested
  // loop, get their drain.
  static void LoopRound() {
    PostQueue& q = Posted();
    std::lock_guard lk(q.m);
    if (!q.messages.empty()) q.Wake();
  }
};

void PostQueue::Wake() {
  if (eventPending || !target) return;
  eventPending = true;
  QCoreApplication::postEvent(target, new QEvent(kDrainEvent));
}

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
    if (auto* ed = QAbstractEventDispatcher::instance(app->thread())) {
      QObject::connect(ed, &QAbstractEventDispatcher::aboutToBlock, d, &Dispatcher::LoopRound,
                       Qt::DirectConnection);
      QObject::connect(ed, &QAbstractEventDispatcher::awake, d, &Dispatcher::LoopRound, Qt::DirectConnection);
    }
    PostQueue& q = Posted();
    std::lock_guard lk(q.m);
    q.messages.clear();  // left from an earlier application
    q.eventPending = false;
    q.target = d;
    q.uiThread = app->thread();
  }
  return d;
}

// The handle of a form: asks its procedure for the size limits when the
// form is shown or resized, and destroys the handle with the form.
class SizeLimits : public QObject {
 public:
  SizeLimits(QWidget* widget, HWND hwnd) : QObject(widget), widget_(widget), hwnd_(hwnd) {
    // The widget's own limits, which the system fills in before asking.
    baseMin_ = widget->minimumSize();
    baseMax_ = widget->maximumSize();
    widget->installEventFilter(this);
  }
  ~SizeLimits() override { DestroyWindowHandle(hwnd_); }

  void Apply() {
    if (applying_ || !widget_) return;
    applying_ = true;
    QWidget* frame = Frame();
    const QSize extra = Extra();
    const bool frameChanged = extra != lastExtra_;
    lastExtra_ = extra;
    const QSize oldMin = frame->minimumSize();
    constexpr int kMax = std::numeric_limits<int32_t>::max();
    auto add = [&](int a, int b) { return a >= kMax - b ? kMax : a + b; };
    QSize screen = frame->screen() ? frame->screen()->size() : QSize(0, 0);
    QSize baseMin = frame == widget_ ? baseMin_ : frame->minimumSize();
    QSize baseMax = frame == widget_ ? baseMax_ : frame->maximumSize();
    MINMAXINFO mmi{};
    mmi.ptMaxSize = {screen.width(), screen.height()};
    mmi.ptMinTrackSize = {add(baseMin.width(), extra.width()), add(baseMin.height(), extra.height())};
    mmi.ptMaxTrackSize = {add(baseMax.width(), extra.width()), add(baseMax.height(), extra.height())};
    SendMessage(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    if (widget_) {
      auto inner = [](int32_t outer, int frameExtra) {
        return std::clamp<int64_t>(int64_t{outer} - frameExtra, 0, QWIDGETSIZE_MAX);
      };
      int minW = static_cast<int>(inner(mmi.ptMinTrackSize.x, extra.width()));
      int minH = static_cast<int>(inner(mmi.ptMinTrackSize.y, extra.height()));
      // A minimum above the maximum wins.
      int maxW = std::max(minW, static_cast<int>(inner(mmi.ptMaxTrackSize.x, extra.width())));
      int maxH = std::max(minH, static_cast<int>(inner(mmi.ptMaxTrackSize.y, extra.height())));
      if (frame->minimumSize() != QSize(minW, minH)) frame->setMinimumSize(minW, minH);
      if (frame->maximumSize() != QSize(maxW, maxH)) frame->setMaximumSize(maxW, maxH);
      // A size held up only by the minimum asked before the frame was known
      // (a smaller size asked while hidden) follows the minimum down.
      if (frameChanged) {
        QSize size = frame->size();
        if (size.width() == oldMin.width() && minW < oldMin.width()) size.setWidth(minW);
        if (size.height() == oldMin.height() && minH < oldMin.height()) size.setHeight(minH);
        if (size != frame->size()) frame->resize(size);
      }
    }
    applying_ = false;
  }

 protected:
  // The limits are outer sizes: asked again whenever the frame around the
  // window changes, which the platform tells only after the window shows.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != widget_) return false;
    switch (e->type()) {
      case QEvent::Show:
        Apply();
        QMetaObject::invokeMethod(this, [this] { ApplyIfFrameChanged(); }, Qt::QueuedConnection);
        break;
      case QEvent::Resize: Apply(); break;
      case QEvent::Move:
      case QEvent::WindowActivate:
      case QEvent::ActivationChange:
      case QEvent::UpdateRequest:
      case QEvent::Paint: ApplyIfFrameChanged(); break;
      default: break;
    }
    return false;
  }

 private:
  QWidget* Frame() const {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(widget_->parentWidget())) return sub;
    return widget_;
  }
  // Outer size less inner size (nothing while the window is not shown).
  QSize Extra() const {
    QWidget* frame = Frame();
    if (frame->isWindow() && frame->isVisible()) return frame->frameGeometry().size() - frame->size();
    return QSize(0, 0);
  }
  void ApplyIfFrameChanged() {
    if (widget_ && Extra() != lastExtra_) Apply();
  }

  QPointer<QWidget> widget_;
  HWND hwnd_;
  QSize baseMin_, baseMax_;
  QSize lastExtra_{0, 0};
  bool applying_ = false;
};

const char* const kHwndProperty = "newsrig_hwnd";

}  // namespace

HWND WindowOfWidget(QWidget* widget) {
  if (!widget) return 0;
  QVariant v = widget->property(kHwndProperty);
  if (v.isValid() && IsWindow(static_cast<HWND>(v.toLongLong()))) return static_cast<HWND>(v.toLongLong());
  HWND h = CreateWindowHandle(widget);
  auto* limits = new SizeLimits(widget, h);
  {
    std::lock_guard lk(TableLock());
    Table()[h].limits = limits;
  }
  widget->setProperty(kHwndProperty, QVariant::fromValue(static_cast<qlonglong>(h)));
  return h;
}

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
    // A form's new procedure gets its say on the size limits.
    if (QObject* limits = it->second.limits.data())
      QMetaObject::invokeMethod(
          limits, [limits] { static_cast<SizeLimits*>(limits)->Apply(); }, Qt::QueuedConnection);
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
  {
    std::lock_guard lk(TableLock());
    if (!Table().count(hwnd) || !DispatcherPtr()) return false;
  }
  // Delivery looks the handle up again, so a window destroyed meanwhile
  // gets nothing.
  PostQueue& q = Posted();
  std::lock_guard lk(q.m);
  if (!q.target) return false;
  q.messages.push_back({hwnd, msg, wParam, lParam});
  // Another thread must wake the UI thread; on the UI thread a running
  // drain, or the next loop round, takes it.
  if (q.drainDepth == 0 || q.uiThread != QThread::currentThread()) q.Wake();
  return true;
}

size_t PostMessages(const PostedMessage* messages, size_t count) {
  std::vector<Message> known;
  known.reserve(count);
  {
    std::lock_guard lk(TableLock());
    if (!DispatcherPtr()) return 0;
    for (size_t i = 0; i < count; ++i)
      if (Table().count(messages[i].hwnd))
        known.push_back({messages[i].hwnd, messages[i].msg, messages[i].wParam, messages[i].lParam});
  }
  if (known.empty()) return 0;
  PostQueue& q = Posted();
  std::lock_guard lk(q.m);
  if (!q.target) return 0;
  q.messages.insert(q.messages.end(), known.begin(), known.end());
  if (q.drainDepth == 0 || q.uiThread != QThread::currentThread()) q.Wake();
  return known.size();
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
