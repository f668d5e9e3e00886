// Three-dimensional border control.
#include "ax3DBorder.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "forms.h"

namespace kxcontrols {

using namespace plat::ax;

namespace {

constexpr const char* kKeyBorderStyle = "BorderStyle";
constexpr const char* kKeyBackColor = "BackColor";

// Button bits: left 1, right 2, middle 4, so left with middle gives 5.
int16_t ButtonMask(Qt::MouseButtons b) {
  return static_cast<int16_t>(((b & Qt::LeftButton) ? 1 : 0) | ((b & Qt::RightButton) ? 2 : 0) |
                              ((b & Qt::MiddleButton) ? 4 : 0));
}

// Shift 1, Control 2, Alt 4, so Control with Shift gives 3.
int16_t ShiftMask(Qt::KeyboardModifiers m) {
  return static_cast<int16_t>(((m & Qt::ShiftModifier) ? 1 : 0) | ((m & Qt::ControlModifier) ? 2 : 0) |
                              ((m & Qt::AltModifier) ? 4 : 0));
}

}  // namespace

// The control's surface: back colour, the four lines, the host's widgets
// as children; resize and mouse events go to the control.
class BorderSurface : public QWidget, public SurfaceLink {
 public:
  BorderSurface(ax3DBorder* control, QWidget* parent) : QWidget(parent), SurfaceLink(control) {
    setObjectName("ax3DBorder");
    // Tracking lets MouseMove fire with no button down; the opaque attribute holds because
    // paintEvent fills the whole rectangle first.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    auto* c = control<ax3DBorder>();
    if (!c) return;
    QPainter p(this);
    p.fillRect(rect(), DrawingColour(c->BackColor()));
    for (auto i : {ax3DBorder::kTop, ax3DBorder::kLeft, ax3DBorder::kRight, ax3DBorder::kBottom}) {
      const auto& l = c->line(i);
      p.setPen(QPen(DrawingColour(l.colour), 0));
      p.drawLine(l.x1 / plat::kTwipsPerPixel, l.y1 / plat::kTwipsPerPixel, l.x2 / plat::kTwipsPerPixel,
                 l.y2 / plat::kTwipsPerPixel);
    }
  }
  void resizeEvent(QResizeEvent*) override {
    if (auto* c = control<ax3DBorder>()) c->PlaceLines(plat::GetWidth(this), plat::GetHeight(this));
  }
  void mousePressEvent(QMouseEvent* e) override {
    secondRelease_ = false;
    Mouse(DISPID_MouseDown, e, e->button());
  }
  // The release after a double-click ends it: MouseUp without a Click.
  void mouseReleaseEvent(QMouseEvent* e) override {
    QPointer<BorderSurface> self(this);
    // A click needs the release inside the surface and not the release that ends a double-click:
    // press, release, double-click, release gives MouseDown, MouseUp, Click, DblClick, MouseUp.
    bool click = rect().contains(e->position().toPoint()) && !secondRelease_;
    secondRelease_ = false;
    Mouse(DISPID_MouseUp, e, e->button());
    // A MouseUp handler may destroy the surface, which self detects before Click is raised.
    if (!self || !click) return;
    if (auto* c = control<ax3DBorder>()) c->SurfaceEvent(DISPID_Click);
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    secondRelease_ = true;
    if (auto* c = control<ax3DBorder>()) c->SurfaceEvent(DISPID_DblClick);
  }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(DISPID_MouseMove, e, e->buttons()); }

 private:
  void Mouse(DispId id, QMouseEvent* e, Qt::MouseButtons buttons) {
    auto* c = control<ax3DBorder>();
    if (!c) return;
    QPointF pos = e->position();
    c->MouseEvent(id, ButtonMask(buttons), ShiftMask(e->modifiers()), pos.x() * plat::kTwipsPerPixel,
                  pos.y() * plat::kTwipsPerPixel);
  }

  bool secondRelease_ = false;
};

void ax3DBorder::Recolour() {
  bool raised = borderStyle_ == Raised;
  // Raised lights top and left and greys bottom and right; any other style swaps them.
  lines_[kTop].colour = lines_[kLeft].colour = raised ? kLight : kGrey;
  lines_[kBottom].colour = lines_[kRight].colour = raised ? kGrey : kLight;
  if (auto* s = surface()) s->update();
}

void ax3DBorder::SetBorderStyle(int32_t style) {
  borderStyle_ = style;
  Recolour();
  PropertyChanged("BorderStyle");
}

void ax3DBorder::SetBackColor(int32_t colour) {
  backColor_ = colour;
  if (auto* s = surface()) s->update();
  PropertyChanged("BackColor");
}

void ax3DBorder::PlaceLines(int32_t w, int32_t h) {
  // The helper takes x1, x2 then y1, y2, not the struct's order. Right and bottom lines sit 15
  // twips in, on the last pixel: for 3000 × 1500 the right line is at x 2985 and the bottom one at
  // y 1485.
  auto set = [](Line& l, int32_t x1, int32_t x2, int32_t y1, int32_t y2) {
    l.x1 = x1;
    l.x2 = x2;
    l.y1 = y1;
    l.y2 = y2;
  };
  set(lines_[kTop], 0, w, 0, 0);
  set(lines_[kLeft], 0, 0, 0, h);
  set(lines_[kRight], w - 15, w - 15, 0, h);
  set(lines_[kBottom], 0, w, h - 15, h - 15);
  if (auto* s = surface()) s->update();
  // Resize is raised after the lines are placed, so a handler fitting its widgets inside sees the
  // new size.
  Fire(DISPID_Resize);
}

void ax3DBorder::MouseEvent(DispId id, int16_t button, int16_t shift, double x, double y) {
  // The arguments go as button, shift, x, y, with the position in twips.
  std::vector<Variant> args{Variant(button), Variant(shift), Variant(x), Variant(y)};
  Fire(id, args);
}

// ---- persistence ----

void ax3DBorder::InitNew() { SetBorderStyle(Raised); }

void ax3DBorder::Load(PropertyBag& bag) {
  // A missing key gives the default; a value that AsColour cannot convert gives nothing, and that
  // property is left unchanged. Both keys go through AsColour.
  auto read = [&](const char* key, int32_t def) -> std::optional<int32_t> {
    auto v = bag.Read(key);
    if (!v) return def;
    return AsColour(*v);
  };
  if (auto s = read(kKeyBorderStyle, Raised)) SetBorderStyle(*s);
  if (auto c = read(kKeyBackColor, kButtonFace)) SetBackColor(*c);
}

void ax3DBorder::Save(PropertyBag& bag) {
  // Only non-default values are written, matching Load's defaults, so a default round-trips as a
  // missing key.
  if (borderStyle_ != Raised) bag.Write(kKeyBorderStyle, Variant(borderStyle_));
  if (backColor_ != kButtonFace) bag.Write(kKeyBackColor, Variant(backColor_));
}

// ---- dispatch ----

HResult ax3DBorder::Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) {
  switch (id) {
    case DISPID_BorderStyle:
      return Property<int32_t>(
          kind, args, result, [&] { return borderStyle_; }, [&](int32_t v) { SetBorderStyle(v); });
    case DISPID_BackColor:
      return Property<OleColour>(
          kind, args, result, [&] { return backColor_; }, [&](OleColour v) { SetBackColor(v.value); });
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

std::optional<DispId> ax3DBorder::GetIdOfName(std::string_view name) {
  // Event names map here alongside the two properties.
  static const std::vector<std::pair<const char*, DispId>> members = {
      {"BorderStyle", DISPID_BorderStyle}, {"BackColor", DISPID_BackColor}, {"Resize", DISPID_Resize},
      {"Click", DISPID_Click},             {"DblClick", DISPID_DblClick},   {"MouseDown", DISPID_MouseDown},
      {"MouseUp", DISPID_MouseUp},         {"MouseMove", DISPID_MouseMove},
  };
  return FindMember(members, name);
}

QWidget* ax3DBorder::MakeSurface(QWidget* parent) {
  auto* surface = new BorderSurface(this, parent);
  // The lines are placed at once for the new surface's size, which also raises Resize.
  PlaceLines(plat::GetWidth(surface), plat::GetHeight(surface));
  return surface;
}

}  // namespace kxcontrols
