// Forms layer: windows ("forms") with the load / unload / show / hide life of
// the programs' windows, tag text, sizes in twips, modal shows and waits as
// nested event loops, and one multiple-document main window per program.
//
// - A form's object name is its window name ("frmHistory"); controls carry
//   their names as object names, control arrays as "name(index)" (ArrayName).
// - Controls go on Client(), the form's inner area; its size is ScaleWidth /
//   ScaleHeight. Left/Top/Width/Height are the outer frame's, in twips.
// - 1440 twips per inch; 15 twips per pixel (96 dpi).
// - A modal show, a message box or WaitWhile runs a nested event loop: every
//   other window's timers, serial ports and sockets keep running meanwhile.
#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QMenuBar;
class QLabel;
class QAbstractButton;
class QLineEdit;

namespace plat {

inline constexpr int kTwipsPerPixel = 15;
inline int PixelsToTwips(int px) { return px * kTwipsPerPixel; }
int TwipsToPixels(int twips);

// Position and size of a plain control, in twips, relative to its parent.
int GetLeft(const QWidget* w);
int GetTop(const QWidget* w);
int GetWidth(const QWidget* w);
int GetHeight(const QWidget* w);
void SetLeft(QWidget* w, int twips);
void SetTop(QWidget* w, int twips);
void SetWidth(QWidget* w, int twips);
void SetHeight(QWidget* w, int twips);
void MoveTw(QWidget* w, int left, int top, int width = -1, int height = -1);
// Centres a top-level window over the window of its parent, kept on that
// screen's free area so its caption and top edge stay within reach.
void CentreOverOwner(QWidget* w);
// Inner size of a control (without its border), in twips.
int GetScaleWidth(const QWidget* w);
int GetScaleHeight(const QWidget* w);

// "name(index)", the object name of one element of a control array.
std::string ArrayName(const std::string& name, int index);

// Single-byte text of labels, buttons and line edits (a line edit takes its
// text as a one-line box does, see KeepOneLine).
void SetText(QWidget* control, const std::string& text);
std::string GetText(const QWidget* control);

// A new control of type W on `parent`: its object name, its text (none
// when empty) and its place in twips.
template <class W>
W* MakeControl(QWidget* parent, const std::string& name, const std::string& text, int left, int top, int width,
               int height) {
  auto* c = new W(parent);
  c->setObjectName(QString::fromStdString(name));
  if (!text.empty()) SetText(c, text);
  MoveTw(c, left, top, width, height);
  return c;
}

// Makes `box` a one-line box, as the platform's edit box is: a line break
// or a tab typed, pasted or dropped into it, or set as its text, becomes a
// blank (a CR LF pair one blank), and every other control character (NUL
// included) is dropped; a validator the box has goes on checking after
// that. Every line edit of a program that has a form becomes one before it
// is first shown; a validator set later must be set through this again.
void KeepOneLine(QLineEdit* box);

// Unload modes handed to Form_QueryUnload.
enum UnloadMode : int {
  vbFormControlMenu = 0,  // the window's own close box or menu
  vbFormCode = 1,         // Unload from code
  vbAppWindows = 2,
  vbAppTaskManager = 3,
  vbFormMDIForm = 4,      // a child closed because its main window closes
  vbFormOwner = 5,
};

class Form : public QWidget {
  Q_OBJECT
 public:
  enum Kind { Normal, MdiChild, MdiParent };

  // An MdiChild lives in the area of the program's MdiParent form, which
  // must exist first.
  explicit Form(const std::string& name, Kind kind = Normal);
  ~Form() override;

  std::string Name() const { return objectName().toStdString(); }
  Kind FormKind() const { return kind_; }

  // Runs Form_Load once; Show() loads first when needed.
  void Load();
  bool IsLoaded() const { return loaded_ && !unloaded_; }
  // Unloads: Form_QueryUnload, then Form_Unload (children of a main window
  // first), then the window goes away. False when a handler refused.
  bool Unload(int mode = vbFormCode);

  // Shows the form modeless. Shown while a modal window is up, the form
  // takes input as that window does (the modal window stays usable too).
  void Show();
  void Hide();
  bool Visible() const;
  // Shows the form modally (owned by `owner` when given) and returns once it
  // is hidden or unloaded; events of every other window go on meanwhile.
  void ShowModal(QWidget* owner = nullptr);

  const std::string& Tag() const { return tag_; }
  void SetTag(const std::string& tag) { tag_ = tag; }
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The icon of the window's title bar (an MDI child's too).
  void SetIcon(const QIcon& icon);

  // Outer frame in twips: an MDI child relative to its main window's area,
  // any other form relative to the screen.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int twips);
  void SetTop(int twips);
  void SetWidth(int twips);
  void SetHeight(int twips);
  void Move(int left, int top, int width = -1, int height = -1);
  // Inner area in twips.
  int ScaleWidth() const;
  int ScaleHeight() const;
  bool Minimized() const;

  // Inner area; controls are placed here (the MDI area for an MdiParent).
  QWidget* Client() const { return client_; }
  // The menu bar, made on first use.
  QMenuBar* MenuBar();
  QMdiArea* MdiArea() const { return mdi_; }
  QMdiSubWindow* SubWindow() const { return sub_; }
  // Makes `menu` list the open child windows (an MdiParent's "&Window" menu).
  void SetWindowListMenu(QMenu* menu);
  // The child forms of an MdiParent that are loaded.
  std::vector<Form*> MdiChildren() const;

 signals:
  void Hidden();
  void Unloaded();

 protected:
  virtual void Form_Load() {}
  virtual void Form_Activate() {}
  virtual void Form_Resize() {}
  virtual void Form_QueryUnload(int& cancel, int unloadMode) {}
  virtual void Form_Unload(int& cancel) {}

  // Enter that reaches the form (no control took it) presses the focused
  // push button, else the form's default button (QPushButton::isDefault);
  // a multi-line text box keeps Enter for itself.
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  bool QueryOne(int mode);
  bool UnloadOne();
  void Dispose();
  void TakeInputOverModal();
  QWidget* Frame() const;

  Kind kind_;
  std::string tag_;
  bool loaded_ = false;
  bool unloaded_ = false;
  bool unloading_ = false;
  QWidget* client_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  QMdiArea* mdi_ = nullptr;
  QMdiSubWindow* sub_ = nullptr;
  bool overModal_ = false;  // shown over a modal window, taking input with it
};

// Every form that is loaded, in order of loading.
std::vector<Form*> LoadedForms();
// The program's multiple-document main window (nullptr before it exists).
Form* MdiParentForm();

// True when the form exists and is loaded.
inline bool IsLoaded(const Form* f) { return f && f->IsLoaded(); }

// Enter and Esc of a dialog, for an event that the dialog's key filter sees
// on `o`: Esc runs `escape`; Enter presses the push button that has the
// focus, else `defaultButton` (with none, Enter elsewhere is left alone).
// True when the key was taken.
bool DialogKey(QObject* o, QEvent* e, QAbstractButton* defaultButton, const std::function<void()>& escape);

// A one-line box whose typing and pastes stop at `limit` characters (0: no
// limit), a paste taking what fits. Text placed from code is not cut, nor is
// a longer text: it can only be shortened until it fits. The window report
// shows this limit as the box's maxlength.
void SetTypingLimit(QLineEdit* box, int limit);
// The box's typing limit; its own maximum length when none was set.
int TypingLimit(const QLineEdit* box);

// Lets pending events run once.
void DoEvents();
// Runs a nested event loop while `pred` holds.
void WaitWhile(const std::function<bool()>& pred);

// Ends the program at once; the system closes its open files. A test may
// install a handler that only records the end and returns, so callers
// return right after End().
void End(int code = 0);
using EndHandler = std::function<void(int)>;
EndHandler SetEndHandler(EndHandler handler);

// A watcher of the forms' life, told one line per event: "load <form>
// <tag>", "unload <form> <tag>" (with the unloading form), "kept <form>
// <tag>" when its unload handler refused, "end <code>". None is set unless
// a program starts its window report (testreport.h).
using FormEventHook = void (*)(const std::string& line, const Form* unloading);
void SetFormEventHook(FormEventHook hook);

}  // namespace plat
