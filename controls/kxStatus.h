// Busy panel: a title line over a progress bar that cycles while the panel
// is shown.
#pragma once
#include <QPointer>

#include <cstdint>
#include <string>

#include "ControlBase.h"
#include "kxControls_ids.h"

class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

namespace kxcontrols {

class StatusSurface;

class kxStatus : public ControlBase {
 public:
  // Places of the bar and the title, in twips.
  struct Box {
    double left = 0, top = 0, width = 0, height = 0;
  };
  struct Layout {
    Box bar, title;
  };

  kxStatus() = default;

  // IControl
  void InitNew() override {}
  void Load(plat::ax::PropertyBag&) override {}
  void Save(plat::ax::PropertyBag&) override {}
  HResult Invoke(DispId id, uint16_t kind, std::vector<Variant>& args, Variant* result) override;
  std::optional<DispId> GetIdOfName(std::string_view name) override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);

  // The layout of a surface of w × h twips (negative sizes become 0).
  static Layout LayOut(double w, double h);
  const Layout& layout() const { return layout_; }

  // From the surface.
  void Shown();
  void Hidden();
  void Tick();
  void Resized(double w, double h);

 private:
  ~kxStatus() override = default;
  QWidget* MakeSurface(QWidget* parent) override;

  Layout layout_;
  // Children of the surface, gone with it.
  QPointer<QLabel> lblTitle_;
  QPointer<QProgressBar> bar_;
  QPointer<QTimer> timer_;
};

}  // namespace kxcontrols
