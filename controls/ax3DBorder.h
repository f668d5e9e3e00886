// Three-dimensional border: a frame of four one-pixel lines that looks raised
// or lowered, and a container for the host's own widgets.
//
// Host usage (a dialog framing its grid):
//
//   #include "axhost.h"
//   #include "kxControls_ids.h"
//   using namespace kxcontrols;
//   std::string err;
//   auto brd = plat::ax::HostedControl::Create(kClsidAx3DBorder, dialogClient, true, &err);
//   brd->InitNew();                                  // or brd->Load(bag)
//   brd->Put(DISPID_BorderStyle, int32_t{Lowered});
//   QWidget* frame = brd->Surface();                 // the inner widget: place it
//   plat::MoveTw(frame, 120, 120, 6000, 3000);       // with the dialog's other controls
//   grid->setParent(frame);                          // the host's widget inside it
//   brd->onEvent = [&](plat::ax::DispId id, std::vector<plat::ax::Variant>&) {
//     if (id == DISPID_Resize)                       // lines placed; fit the grid
//       plat::MoveTw(grid, 15, 15, plat::GetWidth(frame) - 30, plat::GetHeight(frame) - 30);
//   };
//
// Resize is raised on every resize of the frame while it is shown, and when
// it is first shown (a hidden widget's resizes reach it at its showing).
// Keep the host's widgets 15 twips (one pixel) inside the edges so that the
// lines stay visible. The frame is destroyed with the control.
#pragma once
#include <QPointer>

#include <cstdint>

#include "ControlBase.h"
#include "kxControls_ids.h"

class QWidget;

namespace kxcontrols {

class BorderSurface;

class ax3DBorder : public ControlBase {
 public:
  // One line control, end points in twips, colour as an OLE colour.
  struct Line {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t colour = 0;
    bool operator==(const Line&) const = default;
  };
  enum LineIndex { kTop, kLeft, kRight, kBottom };

  static constexpr int32_t kLight = 0xE0E0E0;
  static constexpr int32_t kGrey = 0x808080;
  static constexpr int32_t kButtonFace = static_cast<int32_t>(0x8000000Fu);

  ax3DBorder() = default;

  // IControl
  void InitNew() override;
  void Load(plat::ax::PropertyBag& bag) override;
  void Save(plat::ax::PropertyBag& bag) override;
  HResult Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) override;
  std::optional<DispId> GetIdOfName(std::string_view name) override;

  int32_t BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(int32_t style);
  int32_t BackColor() const { return backColor_; }
  void SetBackColor(int32_t colour);

  const Line& line(LineIndex i) const { return lines_[i]; }
  // Places the lines for a surface of w × h twips, then raises Resize.
  void PlaceLines(int32_t w, int32_t h);

  // From the surface.
  void MouseEvent(DispId id, int16_t button, int16_t shift, double x, double y);
  void SurfaceEvent(DispId id) { Fire(id); }

 private:
  ~ax3DBorder() override = default;
  QWidget* MakeSurface(QWidget* parent) override;
  void Recolour();

  int32_t borderStyle_ = Raised;
  int32_t backColor_ = kButtonFace;
  Line lines_[4];
};

}  // namespace kxcontrols
