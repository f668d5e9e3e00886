#include "forms.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>
#include <QValidator>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ansi.h"
#include "copydata.h"

namespace plat {

namespace {

std::vector<Form*>& Registry() {
  static std::vector<Form*> forms;
  return forms;
}

void Unregister(Form* f) {
  auto& r = Registry();
  r.erase(std::remove(r.begin(), r.end(), f), r.end());
}

Form* g_mdiParent = nullptr;
EndHandler g_endHandler;
FormEventHook g_formEvents = nullptr;

void FormEvent(const std::string& line, const Form* unloading = nullptr) {
  if (g_formEvents) g_formEvents(line, unloading);
}

// Whether a character cannot stand in a one-line box: a line break, a tab
// or another control character.
bool NotForOneLine(QChar c) { return c.category() == QChar::Other_Control; }

// A one-line box's text: each line break (CR LF, CR or LF) and each tab
// becomes a blank, every other control character (NUL included) is dropped;
// `pos`, a position in the text, follows.
QString OneLine(const QString& text, int* pos = nullptr) {
  if (std::none_of(text.begin(), text.end(), NotForOneLine)) return text;
  QString out;
  out.reserve(text.size());
  int newPos = pos ? *pos : 0;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool blank = c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t');
    const bool pair = c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n');
    if (NotForOneLine(c) && (!blank || pair)) {
      if (pos && i < *pos) --newPos;
      continue;  // dropped, or the LF that follows stands for the pair
    }
    out += blank ? QChar(QLatin1Char(' ')) : c;
  }
  if (pos) *pos = newPos;
  return out;
}

// Takes the line breaks and other control characters out of whatever
// reaches the box (typed, pasted, dropped, set), then asks the box's own
// validator, if it has one.
class OneLineValidator : public QValidator {
 public:
  OneLineValidator(QLineEdit* box, const QValidator* inner) : QValidator(box), inner_(inner) {}
  State validate(QString& input, int& pos) const override {
    input = OneLine(input, &pos);
    return inner_ ? inner_->validate(input, pos) : Acceptable;
  }
  void fixup(QString& input) const override {
    if (inner_) inner_->fixup(input);
  }
  const QValidator* inner() const { return inner_; }

 private:
  QPointer<const QValidator> inner_;
};

// Every line edit of the program becomes a one-line box before it is first
// shown.
class OneLineBoxes : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Polish)
      if (auto* box = qobject_cast<QLineEdit*>(o)) KeepOneLine(box);
    return false;
  }
};

}  // namespace

void KeepOneLine(QLineEdit* box) {
  if (dynamic_cast<const OneLineValidator*>(box->validator())) return;
  box->setValidator(new OneLineValidator(box, box->validator()));
  if (std::any_of(box->text().begin(), box->text().end(), NotForOneLine)) box->setText(box->text());
}

int TwipsToPixels(int twips) {
  return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

int GetLeft(const QWidget* w) { return PixelsToTwips(w->x()); }
int GetTop(const QWidget* w) { return PixelsToTwips(w->y()); }
int GetWidth(const QWidget* w) { return PixelsToTwips(w->width()); }
int GetHeight(const QWidget* w) { return PixelsToTwips(w->height()); }
void SetLeft(QWidget* w, int twips) { w->move(TwipsToPixels(twips), w->y()); }
void SetTop(QWidget* w, int twips) { w->move(w->x(), TwipsToPixels(twips)); }
void SetWidth(QWidget* w, int twips) { w->resize(std::max(0, TwipsToPixels(twips)), w->height()); }
void SetHeight(QWidget* w, int twips) { w->resize(w->width(), std::max(0, TwipsToPixels(twips))); }
void MoveTw(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(TwipsToPixels(left), TwipsToPixels(top),
                 width < 0 ? w->width() : std::max(0, TwipsToPixels(width)),
                 height < 0 ? w->height() : std::max(0, TwipsToPixels(height)));
}
int GetScaleWidth(const QWidget* w) { return PixelsToTwips(w->contentsRect().width()); }
int GetScaleHeight(const QWidget* w) { return PixelsToTwips(w->contentsRect().height()); }

std::string ArrayName(const std::string& name, int index) {
  return name + "(" + std::to_string(index) + ")";
}

void SetText(QWidget* control, const std::string& text) {
  QString t = FromAnsi(text);
  if (auto* l = qobject_cast<QLabel*>(control)) {
    l->setTextFormat(Qt::PlainText);
    l->setText(t);
  }
  else if (auto* b = qobject_cast<QAbstractButton*>(control)) b->setText(t);
  else if (auto* e = qobject_cast<QLineEdit*>(control)) e->setText(OneLine(t));
  else if (auto* p = qobject_cast<QPlainTextEdit*>(control)) p->setPlainText(t);
  else if (auto* x = qobject_cast<QTextEdit*>(control)) x->setPlainText(t);
  else control->setWindowTitle(t);
}

std::string GetText(const QWidget* control) {
  if (auto* l = qobject_cast<const QLabel*>(control)) return ToAnsi(l->text());
  if (auto* b = qobject_cast<const QAbstractButton*>(control)) return ToAnsi(b->text());
  if (auto* e = qobject_cast<const QLineEdit*>(control)) return ToAnsi(e->text());
  if (auto* p = qobject_cast<const QPlainTextEdit*>(control)) return ToAnsi(p->toPlainText());
  if (auto* x = qobject_cast<const QTextEdit*>(control)) return ToAnsi(x->toPlainText());
  return ToAnsi(control->windowTitle());
}

Form::Form(const std::string& name, Kind kind) : QWidget(nullptr), kind_(kind) {
  static const bool oneLineBoxes = [] {
    QCoreApplication::instance()->installEventFilter(new OneLineBoxes(QCoreApplication::instance()));
    return true;
  }();
  (void)oneLineBoxes;
  setObjectName(QString::fromStdString(name));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (kind_ == MdiParent) {
    mdi_ = new QMdiArea(this);
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    client_ = mdi_;
    if (!g_mdiParent) g_mdiParent = this;
    connect(mdi_, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* sub) {
      if (!sub) return;
      if (auto* f = qobject_cast<Form*>(sub->widget()); f && f->IsLoaded()) f->Form_Activate();
    });
  } else {
    client_ = new QWidget(this);
  }
  layout->addWidget(client_);
  client_->installEventFilter(this);
  if (kind_ == MdiChild && g_mdiParent && g_mdiParent->mdi_) {
    sub_ = g_mdiParent->mdi_->addSubWindow(this);
    sub_->setAttribute(Qt::WA_DeleteOnClose, false);
    sub_->hide();
  } else {
    kind_ = kind_ == MdiChild ? Normal : kind_;
  }
}

Form::~Form() {
  Unregister(this);
  if (g_mdiParent == this) g_mdiParent = nullptr;
}

QWidget* Form::Frame() const { return sub_ ? static_cast<QWidget*>(sub_) : const_cast<Form*>(this); }

void Form::Load() {
  if (loaded_ || unloaded_) return;
  loaded_ = true;
  Registry().push_back(this);
  FormEvent("load " + Name() + " " + tag_);
  Form_Load();
}

bool Form::QueryOne(int mode) {
  int cancel = 0;
  Form_QueryUnload(cancel, mode);
  return cancel == 0;
}

bool Form::UnloadOne() {
  FormEvent("unload " + Name() + " " + tag_, this);
  int cancel = 0;
  Form_Unload(cancel);
  if (cancel != 0) {
    FormEvent("kept " + Name() + " " + tag_);
    return false;
  }
  Dispose();
  return true;
}

void Form::Dispose() {
  bool wasLoaded = loaded_ && !unloaded_;
  unloaded_ = true;
  Unregister(this);
  Frame()->hide();
  Frame()->deleteLater();
  if (wasLoaded) emit Unloaded();
}

bool Form::Unload(int mode) {
  if (unloaded_) return true;
  if (!loaded_) {
    Dispose();
    return true;
  }
  if (unloading_) return true;
  unloading_ = true;
  bool ok = QueryOne(mode);
  std::vector<QPointer<Form>> children;
  if (ok && kind_ == MdiParent) {
    for (Form* c : MdiChildren()) children.push_back(c);
    for (auto& c : children)
      if (c && c->IsLoaded() && !c->QueryOne(vbFormMDIForm)) ok = false;
  }
  if (ok) {
    for (auto& c : children) {
      if (!c || !c->IsLoaded()) continue;
      c->unloading_ = true;
      bool done = c->UnloadOne();
      if (c) c->unloading_ = false;
      if (!done) { ok = false; break; }
    }
  }
  if (ok) ok = UnloadOne();
  unloading_ = false;
  return ok;
}

void Form::Show() {
  Load();
  if (!IsLoaded()) return;
  if (sub_) {
    QWidget::show();
    sub_->show();
  } else {
    // A window hidden while it was the active one and shown again before
    // the system told the focus had left it: the system's focus coming back
    // changes nothing for Qt, which already names it the focus window but no
    // longer the active one, so the window would show without the keyboard.
    // It is made the active window here (which runs its activation and puts
    // the focus back on its focus control) and asks the system for the focus.
    bool again = isHidden() && windowHandle() && QGuiApplication::focusWindow() == windowHandle();
    TakeInputOverModal();
    show();
    // A window that refused to show stays as it is.
    if (again && IsLoaded() && !isHidden()) {
      QPointer<Form> self(this);
      if (QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
      else
        Form_Activate();
      if (self && IsLoaded() && !isHidden()) activateWindow();
    }
  }
}

void Form::TakeInputOverModal() {
  // A window is not blocked by a modal window it is a transient of; one
  // with a parent widget already belongs to that parent.
  if (parentWidget()) return;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == this || isModal()) modal = nullptr;
  if (!modal && !overModal_) return;
  winId();
  QWindow* top = modal ? modal->window()->windowHandle() : nullptr;
  if (QWindow* own = windowHandle(); own && own->transientParent() != top) own->setTransientParent(top);
  overModal_ = modal != nullptr;
}

void Form::Hide() {
  if (!loaded_) Load();
  Frame()->hide();
}

bool Form::Visible() const { return IsLoaded() && !Frame()->isHidden(); }

bool Form::ShowModal(QWidget* owner) {
  Load();
  if (!IsLoaded()) return false;
  // Already showing modally: a second showing inside the first is refused,
  // and the window comes forward.
  if (modalShowing_ && Visible()) {
    FormEvent("refused " + Name() + " " + tag_);
    Frame()->raise();
    Frame()->activateWindow();
    return false;
  }
  QPointer<Form> self(this);
  if (!sub_) {
    if (owner && parentWidget() != owner->window())
      setParent(owner->window(), windowFlags() | Qt::Dialog);
    setWindowModality(Qt::ApplicationModal);
  }
  QEventLoop loop;
  connect(this, &Form::Hidden, &loop, &QEventLoop::quit);
  connect(this, &Form::Unloaded, &loop, &QEventLoop::quit);
  connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
  modalShowing_ = true;
  Show();
  if (self && Visible()) loop.exec();
  if (!self) return true;
  modalShowing_ = false;
  if (!sub_) setWindowModality(Qt::NonModal);
  return true;
}

std::string Form::Caption() const { return ToAnsi(windowTitle()); }
void Form::SetCaption(const std::string& caption) {
  setWindowTitle(FromAnsi(caption));
  if (sub_) sub_->setWindowTitle(FromAnsi(caption));
}

void Form::SetIcon(const QIcon& icon) {
  setWindowIcon(icon);
  if (sub_) sub_->setWindowIcon(icon);
}

int Form::Left() const {
  return PixelsToTwips(sub_ ? sub_->x() : frameGeometry().x());
}
int Form::Top() const {
  return PixelsToTwips(sub_ ? sub_->y() : frameGeometry().y());
}
int Form::Width() const {
  return PixelsToTwips(sub_ ? sub_->width() : frameGeometry().width());
}
int Form::Height() const {
  return PixelsToTwips(sub_ ? sub_->height() : frameGeometry().height());
}

void Form::Move(int left, int top, int width, int height) {
  QWidget* f = Frame();
  int extraW = sub_ ? 0 : frameGeometry().width() - QWidget::width();
  int extraH = sub_ ? 0 : frameGeometry().height() - QWidget::height();
  int w = width < 0 ? f->width() : std::max(0, TwipsToPixels(width) - extraW);
  int h = height < 0 ? f->height() : std::max(0, TwipsToPixels(height) - extraH);
  f->move(TwipsToPixels(left), TwipsToPixels(top));
  f->resize(w, h);
}
void Form::SetLeft(int twips) { Move(twips, Top()); }
void Form::SetTop(int twips) { Move(Left(), twips); }
void Form::SetWidth(int twips) { Move(Left(), Top(), twips); }
void Form::SetHeight(int twips) { Move(Left(), Top(), -1, twips); }

// The inner area's size in pixels, also before the form was first shown
// (when its layout has not placed the inner area yet).
static QSize InnerPixels(const Form* f, QWidget* client, QMdiSubWindow* sub, QMdiArea* mdi,
                         QMenuBar* menuBar) {
  if (client->isVisible()) return mdi ? mdi->viewport()->size() : client->size();
  QSize s = sub ? sub->contentsRect().size() : f->size();
  if (menuBar) s.rheight() -= menuBar->sizeHint().height();
  if (mdi) s -= QSize(2 * mdi->frameWidth(), 2 * mdi->frameWidth());
  return s.expandedTo(QSize(0, 0));
}

int Form::ScaleWidth() const {
  return PixelsToTwips(InnerPixels(this, client_, sub_, mdi_, menuBar_).width());
}
int Form::ScaleHeight() const {
  return PixelsToTwips(InnerPixels(this, client_, sub_, mdi_, menuBar_).height());
}

bool Form::Minimized() const { return Frame()->isMinimized(); }

QMenuBar* Form::MenuBar() {
  if (!menuBar_) {
    menuBar_ = new QMenuBar(this);
    menuBar_->setNativeMenuBar(false);
    layout()->setMenuBar(menuBar_);
  }
  return menuBar_;
}

void Form::SetWindowListMenu(QMenu* menu) {
  if (!mdi_) return;
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    menu->clear();
    int k = 0;
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
      if (sub->isHidden()) continue;
      auto* f = qobject_cast<Form*>(sub->widget());
      if (f && !f->IsLoaded()) continue;
      ++k;
      QString title = sub->windowTitle().replace("&", "&&");
      QAction* a = menu->addAction(QString("&%1 %2").arg(k).arg(title));
      a->setCheckable(true);
      a->setChecked(sub == mdi_->activeSubWindow());
      connect(a, &QAction::triggered, this, [this, s = QPointer<QMdiSubWindow>(sub)] {
        if (s) mdi_->setActiveSubWindow(s);
      });
    }
  });
}

std::vector<Form*> Form::MdiChildren() const {
  std::vector<Form*> out;
  if (!mdi_) return out;
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* f = qobject_cast<Form*>(sub->widget()); f && f->IsLoaded()) out.push_back(f);
  return out;
}

namespace {

// The button that Enter presses while `focus` has the keyboard: a focused
// push button itself (not a check or option box), else `defaultButton`; none
// while a multi-line text box has it, which keeps Enter for itself.
QAbstractButton* EnterButton(QObject* focus, QAbstractButton* defaultButton) {
  if (auto* b = qobject_cast<QPushButton*>(focus)) return b;
  if (qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QTextEdit*>(focus)) return nullptr;
  return defaultButton;
}

bool IsEnter(const QKeyEvent* k) { return k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter; }

}  // namespace

bool DialogKey(QObject* o, QEvent* e, QAbstractButton* defaultButton, const std::function<void()>& escape) {
  if (e->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  if (k->key() == Qt::Key_Escape) {
    if (escape) escape();
    return true;
  }
  if (!IsEnter(k)) return false;
  QAbstractButton* button = EnterButton(o, defaultButton);
  if (!button) return false;
  button->click();
  return true;
}

// Enter that no control of the form took: the push button with the focus,
// else the form's default button, is pressed, as in the platform's windows.
void Form::keyPressEvent(QKeyEvent* e) {
  // The nearest form a control lies on.
  auto formOf = [](QWidget* w) {
    while (w && !qobject_cast<Form*>(w)) w = w->parentWidget();
    return w;
  };
  QWidget* focus = focusWidget();
  if (!IsEnter(e) || !focus || formOf(focus) != this) {
    QWidget::keyPressEvent(e);
    return;
  }
  QAbstractButton* defaultButton = nullptr;
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->isDefault() && b->isVisible() && b->isEnabled() && formOf(b) == this) {
      defaultButton = b;
      break;
    }
  QAbstractButton* button = EnterButton(focus, defaultButton);
  if (!button || !button->isVisible() || !button->isEnabled()) {
    QWidget::keyPressEvent(e);
    return;
  }
  e->accept();
  button->click();
}

namespace {

// Typing and pastes stop at the limit; an edit that does not lengthen the
// text always passes, so a longer text placed from code can be shortened.
class TypingLimitValidator : public QValidator {
 public:
  explicit TypingLimitValidator(QLineEdit* box) : QValidator(box) {
    before_ = box->text();
    connect(box, &QLineEdit::textChanged, this, [this](const QString& t) { before_ = t; });
  }
  int limit = 0;

  State validate(QString& input, int& pos) const override {
    const qsizetype allowed = std::max<qsizetype>(limit, before_.size());
    if (limit == 0 || input.size() <= allowed) return Acceptable;
    // The edit replaced the middle of the old text: what it put there is cut
    // to what fits, as typing it key by key would.
    qsizetype head = 0;
    const qsizetype most = std::min(input.size(), before_.size());
    while (head < most && input[head] == before_[head]) ++head;
    qsizetype tail = 0;
    while (tail < most - head && input[input.size() - 1 - tail] == before_[before_.size() - 1 - tail]) ++tail;
    const qsizetype inserted = input.size() - head - tail;
    const qsizetype keep = inserted - (input.size() - allowed);
    if (keep < 0) return Invalid;
    input.remove(head + keep, inserted - keep);
    pos = static_cast<int>(head + keep);
    return Acceptable;
  }

 private:
  QString before_;
};

// The box's validator of kind T, also behind the one-line check.
template <class T>
T* ValidatorOf(const QLineEdit* box) {
  const QValidator* v = box->validator();
  if (auto* one = dynamic_cast<const OneLineValidator*>(v)) v = one->inner();
  return dynamic_cast<T*>(const_cast<QValidator*>(v));
}

}  // namespace

void SetTypingLimit(QLineEdit* box, int limit) {
  auto* v = ValidatorOf<TypingLimitValidator>(box);
  if (!v) {
    v = new TypingLimitValidator(box);
    if (dynamic_cast<const OneLineValidator*>(box->validator())) box->setValidator(new OneLineValidator(box, v));
    else box->setValidator(v);
  }
  v->limit = std::max(0, limit);
}

int TypingLimit(const QLineEdit* box) {
  if (auto* v = ValidatorOf<const TypingLimitValidator>(box)) return v->limit;
  return box->maxLength();
}

void Form::closeEvent(QCloseEvent* e) {
  if (unloading_ || unloaded_) {
    e->accept();
    return;
  }
  if (Unload(vbFormControlMenu))
    e->accept();
  else
    e->ignore();
}

void Form::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (!e->spontaneous()) emit Hidden();
}

bool Form::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && !sub_ && IsLoaded()) {
    // An activation that waits (a message box) may see the window closed.
    QPointer<Form> self(this);
    Form_Activate();
    if (!self) return true;
  }
  return QWidget::event(e);
}

bool Form::eventFilter(QObject* o, QEvent* e) {
  if (o == client_ && e->type() == QEvent::Resize && IsLoaded()) Form_Resize();
  return QWidget::eventFilter(o, e);
}

std::vector<Form*> LoadedForms() { return Registry(); }
Form* MdiParentForm() { return g_mdiParent; }

void DoEvents() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitWhile(const std::function<bool()>& pred) {
  if (!QCoreApplication::instance()) return;
  QEventLoop loop;
  QTimer tick;
  tick.start(10);
  while (pred()) loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void End(int code) {
  if (g_endHandler) {
    g_endHandler(code);
    return;
  }
  FormEvent("end " + std::to_string(code));
  RemoveCopyDataSocket();
  std::fflush(nullptr);
  ::_exit(code);
}

void SetFormEventHook(FormEventHook hook) { g_formEvents = hook; }

EndHandler SetEndHandler(EndHandler handler) {
  EndHandler old = std::move(g_endHandler);
  g_endHandler = std::move(handler);
  return old;
}

void CentreOverOwner(QWidget* w) {
  QWidget* owner = w->parentWidget() ? w->parentWidget()->window() : nullptr;
  if (!owner) return;
  QRect own = owner->frameGeometry();
  QRect frame = w->frameGeometry();
  QPoint pos = own.center() - QPoint(frame.width() / 2, frame.height() / 2);
  QScreen* screen = owner->screen();
  if (screen) {
    QRect area = screen->availableGeometry();
    // Off the right or bottom edge first, so a window larger than the
    // screen keeps its top left corner in view.
    pos.setX(std::max(std::min(pos.x(), area.right() + 1 - frame.width()), area.left()));
    pos.setY(std::max(std::min(pos.y(), area.bottom() + 1 - frame.height()), area.top()));
  }
  w->move(pos);
}

}  // namespace plat
