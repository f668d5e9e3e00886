// The cart search window.
#include "frmFindCart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabBar>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Airdeck_Audio_Routines.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "animation.h"
#include "ansi.h"
#include "axhost.h"
#include "colorref.h"
#include "flexgrid.h"
#include "kxControls_ids.h"
#include "fileio.h"
#include "paths.h"

// FoundCart is set only by PickRow and reset to 0 on each first activation. FindCartFrom returns
// it, so 0 means the window was left without a pick.
int32_t FoundCart = 0;
// LastSearches uses slots 1 to 6, newest first; slot 0 is unused. Being global, it outlives the
// window and refills its list on the next activation.
std::array<std::string, 7> LastSearches;
QPointer<frmFindCart> FindCartForm;

namespace {

constexpr int32_t kWhite = 0xFFFFFF;
// Sizes are in twips. The collapsed window is kFrameTop-30 high, which hides the results frame.
// During a search it grows to kFrameTop+kFrameHeight+60 = 5100.
constexpr int kFrameTop = 2640;
constexpr int kFrameHeight = 2400;

using Clock = std::chrono::steady_clock;

// Events run after a cart once the walk has gone on, since the last event
// pass ended, for half as long as that pass took, never longer than this;
// and after every hundredth cart (with the redraw) and the last one. Between
// two passes there is so no more walking than one record read from its file
// used to take, when every cart had a pass of its own.
constexpr Clock::duration kLongestGap = std::chrono::microseconds(100);

// Letters compared without regard to case; an empty needle is in every
// text that is not empty.
bool Contains(std::string_view upperHay, std::string_view upperNeedle) {
  // find with an empty needle returns 0 even on an empty view, so an empty hay is rejected first
  // to keep empty lines from matching.
  if (upperHay.empty()) return false;
  return upperHay.find(upperNeedle) != std::string_view::npos;
}

// A cart's three description lines in upper case, one after the other (the
// description, as GetCartDescription joins it).
struct UpperLines {
  // The buffer holds three lines of at most 20 characters each. Example: lines "AB", "" and "CDE"
  // give at = {0,2,2,5}, and Line(3) is text[2..5).
  char text[60];
  size_t at[4] = {};  // where line i starts; at[3] is the length

  // Each line is cut to 20 characters so the 60-byte buffer holds all three. Upper-casing once per
  // cart lets Contains compare against the upper-case needle.
  void Set(const CartInfo& info) {
    const std::string* lines[3] = {&info.Line1, &info.Line2, &info.Line3};
    size_t n = 0;
    for (int i = 0; i < 3; ++i) {
      at[i] = n;
      const size_t len = std::min<size_t>(lines[i]->size(), 20);
      std::memcpy(text + n, lines[i]->data(), len);
      n += len;
    }
    at[3] = n;
    plat::UpperCaseInPlace(text, n);
  }
  std::string_view All() const { return {text, at[3]}; }
  std::string_view Line(int i) const { return {text + at[i - 1], at[i] - at[i - 1]}; }
};

using plat::MakeControl;

// Returns the bytes as ReadWholeFile leaves them in the string.
std::string ReadWhole(const std::string& path) {
  std::string bytes;
  plat::ReadWholeFile(path, bytes);
  return bytes;
}

}  // namespace

frmFindCart::frmFindCart() : plat::Form("frmFindCart") {
  SetCaption("Find a cart on the Cartboard");
  // Above the window that opened it (FindCartFrom), not above every window:
  // a dialog opened later, modal or not, comes over it.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  QWidget* c = Client();
  tbsFind = new QTabBar(c);
  tbsFind->setObjectName("tbsFind");
  tbsFind->addTab("Basic");
  tbsFind->setTabData(0, "basic");
  tbsFind->addTab("Advanced");
  tbsFind->setTabData(1, "advanced");
  plat::MoveTw(tbsFind, 120, 120, 5400, 375);
  for (int i = 0; i < 2; ++i) {
    picFind[i] = new QFrame(c);
    picFind[i]->setObjectName(QString::fromStdString(plat::ArrayName("picFind", i)));
    // Only panel 0 starts in view. Panel 1 is parked at -20000 twips, off the client area, until
    // tbsFind_Click swaps the two.
    plat::MoveTw(picFind[i], i == 0 ? 240 : -20000, 600, 5160, 1800);
  }
  QWidget* b = picFind[0];
  lblFindText = MakeControl<QLabel>(b, "lblFindText", "Find this text:", 120, 150, 1500, 255);
  cmbSearchText = MakeControl<QComboBox>(b, "cmbSearchText", "", 1680, 90, 3300, 315);
  cmbSearchText->setEditable(true);
  // The recent searches are offered by the list, never completed into the
  // text: what is searched is what was typed, letter case and all.
  cmbSearchText->setCompleter(nullptr);
  cmbSearchText->setInsertPolicy(QComboBox::NoInsert);
  lblFindDirection = MakeControl<QLabel>(b, "lblFindDirection", "Find direction:", 120, 570, 1500, 255);
  cmbSearchDirection = MakeControl<QComboBox>(b, "cmbSearchDirection", "", 1680, 510, 1800, 315);
  cmbSearchDirection->addItem("Forwards");
  cmbSearchDirection->addItem("Backwards");
  chkSearchFromStart =
      MakeControl<QCheckBox>(b, "chkSearchFromStart", "Search from the start of the Cartboard", 120, 990, 4900, 255);
  chkNotes = MakeControl<QCheckBox>(b, "chkNotes", "Search each carts notes as well", 120, 1350, 4900, 255);
  QWidget* a = picFind[1];
  optSearchAll = MakeControl<QRadioButton>(a, "optSearchAll", "Search all description lines", 120, 150, 4500, 255);
  optLimit = MakeControl<QRadioButton>(a, "optLimit", "Limit the search to these lines:", 120, 510, 4500, 255);
  for (int i = 1; i <= 3; ++i) {
    // The array name is set after creation, so each box is found as chkLine(1) to chkLine(3).
    chkLine[i] = MakeControl<QCheckBox>(a, "", "Line " + std::to_string(i), 480 + (i - 1) * 1440, 900, 1300, 255);
    chkLine[i]->setObjectName(QString::fromStdString(plat::ArrayName("chkLine", i)));
  }
  cmdFind = MakeControl<QPushButton>(c, "cmdFind", "Find", 5700, 240, 1335, 375);
  cmdStop = MakeControl<QPushButton>(c, "cmdStop", "Stop", 5700, 720, 1335, 375);
  animFind = MakeControl<plat::Animation>(c, "animFind", "", 5640, 1200, 1440, 720);
  lblSearchCart = MakeControl<QLabel>(c, "lblSearchCart", "Cart:", 5700, 2040, 600, 255);
  lblSearchCartNumber = MakeControl<QLabel>(c, "lblSearchCartNumber", "", 6300, 2040, 840, 255);

  std::string error;
  // When the hosted border control cannot be made, the failure is reported and a sunken panel
  // frame takes its place. Either way, brdFindResults parents the grid.
  brdControl_ = plat::ax::HostedControl::Create(kxcontrols::kClsidAx3DBorder, c, true, &error);
  if (brdControl_) {
    plat::ax::MemoryPropertyBag bag;
    bag.Set("BorderStyle", int32_t{kxcontrols::Lowered});
    brdControl_->Load(bag);
    brdControl_->Put(kxcontrols::DISPID_BorderStyle, int32_t{kxcontrols::Lowered});
    brdFindResults = brdControl_->Surface();
  } else {
    ReportMissingControl("frmFindCart", error);
    auto* frame = new QFrame(c);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    brdFindResults = frame;
  }
  brdFindResults->setObjectName("brdFindResults");
  plat::MoveTw(brdFindResults, 120, kFrameTop, 6960, kFrameHeight);
  gridResults = new plat::FlexGrid(brdFindResults);
  gridResults->setObjectName("gridResults");
  plat::MoveTw(gridResults, 40, 40, 6880, 2220);
  // Column 0 gets width 0 in Form_Load. Column 1 holds the cart number, which PickRow reads, and
  // columns 2 to 4 hold the three lines. Row 0 is the fixed header.
  gridResults->SetCols(5);
  gridResults->SetRows(1);
  gridResults->SetFixedRows(1);
  gridResults->SetFixedCols(0);
  gridResults->SetColWidth(1, 780);
  lblNoResults = MakeControl<QLabel>(brdFindResults, "lblNoResults",
                                     "There were no carts found that matched your criteria.", 120, 420, 6700, 255);
  lblNoResults->hide();
  brdFindResults->hide();

  connect(tbsFind, &QTabBar::currentChanged, this, [this](int i) { tbsFind_Click(i); });
  connect(cmbSearchDirection, &QComboBox::currentIndexChanged, this, [this] { cmbSearchDirection_Change(); });
  connect(optSearchAll, &QRadioButton::clicked, this, [this] { optSearchAll_Click(); });
  connect(optLimit, &QRadioButton::clicked, this, [this] { optLimit_Click(); });
  connect(cmdFind, &QPushButton::clicked, this, [this] { cmdFind_Click(); });
  connect(cmdStop, &QPushButton::clicked, this, [this] { cmdStop_Click(); });
  connect(gridResults, &plat::FlexGrid::DblClick, this, [this] { PickRow(); });
  // 13 is Enter. Setting key to 0 consumes it once the current row is picked; the header row is
  // excluded.
  connect(gridResults, &plat::FlexGrid::KeyPress, this, [this](int& key) {
    if (key == 13 && gridResults->Row() >= 1) {
      key = 0;
      PickRow();
    }
  });
  installEventFilter(this);
  // Every child made so far reports to eventFilter, so Enter, Esc and Ctrl+Tab work whichever
  // control has the focus.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  // The window starts collapsed, with the results frame below its bottom edge.
  resize(plat::TwipsToPixels(7200), plat::TwipsToPixels(kFrameTop - 30));
}

frmFindCart::~frmFindCart() { brdControl_.reset(); }

void frmFindCart::Form_Load() {
  plat::SetBackColor(brdFindResults, kWhite);
  if (brdControl_) brdControl_->Put(kxcontrols::DISPID_BackColor, kWhite);
  plat::SetBackColor(lblNoResults, kWhite);
  // NoAnimation records whether find.avi opened. Every later Play and Stop checks it first.
  if (animFind->Open(plat::ProgramDir() + "/find.avi")) {
    NoAnimation = false;
    animFind->show();
  } else {
    NoAnimation = true;
    animFind->hide();
  }
  tbsFind->lower();
  plat::SetHeight(gridResults, 2220);
  const char* heads[] = {"", "Cart", "Line 1", "Line 2", "Line 3"};
  for (int i = 0; i < 5; ++i) gridResults->SetTextMatrix(0, i, heads[i]);
  gridResults->SetColWidth(0, 0);
  SplitColumns();
  optSearchAll->setChecked(true);
  optSearchAll_Click();
}

void frmFindCart::SplitColumns() {
  // The width left after the cart column is shared by the three line columns. Example: 6880 - 780
  // = 6100, and /3 rounds to 2033 each. A grid narrower than the cart column gives them 0.
  const int w = static_cast<int>(std::nearbyint((plat::GetWidth(gridResults) - gridResults->ColWidth(1)) / 3.0));
  for (int i = 2; i <= 4; ++i) gridResults->SetColWidth(i, std::max(0, w));
}

void frmFindCart::Form_Resize() { SplitColumns(); }

void frmFindCart::SetClientHeight(int twips) { resize(width(), plat::TwipsToPixels(twips)); }

// Only shows that the program requests run Form_Activate. ActivatedOnce limits the reset to the
// first such show after a pick, leave or close.
void frmFindCart::showEvent(QShowEvent* e) {
  plat::Form::showEvent(e);
  if (!e->spontaneous() && IsLoaded()) Form_Activate();
}

// The first activation clears the last pick, collapses the results and refills the recent list
// from LastSearches, skipping blank slots. The control reset after Visible runs only when the
// window is actually showing.
void frmFindCart::Form_Activate() {
  if (ActivatedOnce) return;
  if (!NoAnimation) animFind->Stop();
  ActivatedOnce = true;
  FindClosing = false;
  StopFind = false;
  FoundCart = 0;
  brdFindResults->hide();
  SetClientHeight(kFrameTop - 30);
  tbsFind->setCurrentIndex(0);
  tbsFind_Click(0);
  gridResults->SetHighLight(plat::FlexGrid::flexHighlightAlways);
  cmbSearchText->clear();
  for (int i = 1; i <= 6; ++i)
    if (!TrimBlanks(LastSearches[i]).empty()) cmbSearchText->addItem(plat::FromAnsi(LastSearches[i]));
  if (cmbSearchText->count() > 0) cmbSearchText->setCurrentIndex(0);
  cmbSearchDirection->setCurrentIndex(0);
  cmbSearchDirection_Change();
  if (Visible()) {
    lblSearchCart->hide();
    lblSearchCartNumber->hide();
    cmdFind->setEnabled(true);
    cmdStop->setEnabled(false);
    EnablePicture(0);
    EnablePicture(1);
    optSearchAll->setChecked(true);
    optSearchAll_Click();
    chkNotes->setChecked(false);
    cmbSearchText->setFocus();
  }
}

// For panel 1, the current radio choice is applied again, so the line boxes become usable only in
// limit mode.
void frmFindCart::EnablePicture(int panel) {
  if (panel == 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{cmbSearchText, lblFindText, lblFindDirection,
                                                      cmbSearchDirection, chkSearchFromStart, chkNotes})
      w->setEnabled(true);
  } else if (panel == 1) {
    optLimit->setEnabled(true);
    optSearchAll->setEnabled(true);
    if (optSearchAll->isChecked()) optSearchAll_Click();
    else optLimit_Click();
  }
}

void frmFindCart::DisablePicture(int panel) {
  if (panel == 0) {
    for (QWidget* w : std::initializer_list<QWidget*>{cmbSearchText, lblFindText, lblFindDirection,
                                                      cmbSearchDirection, chkSearchFromStart, chkNotes})
      w->setEnabled(false);
  } else if (panel == 1) {
    optLimit->setEnabled(false);
    optSearchAll->setEnabled(false);
    for (int i = 1; i <= 3; ++i) chkLine[i]->setEnabled(false);
  }
}

// In all-lines mode, all three lines are ticked and locked. optLimit_Click only unlocks them,
// keeping those ticks.
void frmFindCart::optSearchAll_Click() {
  for (int i = 1; i <= 3; ++i) {
    chkLine[i]->setChecked(true);
    chkLine[i]->setEnabled(false);
  }
}

void frmFindCart::optLimit_Click() {
  for (int i = 1; i <= 3; ++i) chkLine[i]->setEnabled(true);
}

void frmFindCart::cmbSearchDirection_Change() {
  plat::SetText(chkSearchFromStart, cmbSearchDirection->currentIndex() == 1
                                        ? "Search from the end of the Cartboard"
                                        : "Search from the start of the Cartboard");
}

// Tab indexes other than 0 and 1, such as -1, are ignored. The chosen panel moves to 120 twips
// right of the tab bar; the other is disabled and parked off the client area.
void frmFindCart::tbsFind_Click(int tab) {
  if (tab < 0 || tab > 1) return;
  const int left = plat::GetLeft(tbsFind) + 120;
  plat::SetLeft(picFind[tab], left);
  picFind[tab]->setEnabled(true);
  picFind[1 - tab]->setEnabled(false);
  plat::SetLeft(picFind[1 - tab], -20000);
}

// With three entries in the list, slots 1 to 3 are set and 4 to 6 cleared. A blank entry leaves
// its slot unchanged rather than clearing it.
void frmFindCart::StoreLastSearches() {
  const int n = std::min(cmbSearchText->count(), 6);
  for (int i = 1; i <= n; ++i) {
    const std::string entry = plat::ToAnsi(cmbSearchText->itemText(i - 1));
    if (!TrimBlanks(entry).empty()) LastSearches[i] = entry;
  }
  for (int i = n + 1; i <= 6; ++i) LastSearches[i].clear();
}

void frmFindCart::cmdFind_Click() {
  // DoEvents inside the walk can deliver another Find click, and searching_ turns that click away.
  if (searching_) return;
  const QString typed = cmbSearchText->currentText();
  const std::string text = TrimBlanks(plat::ToAnsi(typed));
  // Recent searches: no repeats, newest first, six at most.
  for (int i = cmbSearchText->count() - 1; i >= 1; --i)
    if (TrimBlanks(plat::ToAnsi(cmbSearchText->itemText(i))) == text) cmbSearchText->removeItem(i);
  const std::string first =
      cmbSearchText->count() > 0 ? TrimBlanks(plat::ToAnsi(cmbSearchText->itemText(0))) : "";
  if (first != text && !text.empty()) {
    while (cmbSearchText->count() >= 6) cmbSearchText->removeItem(cmbSearchText->count() - 1);
    cmbSearchText->insertItem(0, plat::FromAnsi(text));
  }
  // Removing and inserting items can change the edit text, so the text as typed is put back.
  cmbSearchText->setEditText(typed);

  // Until the first match, the selection is drawn in button face colour, so no highlighted row
  // shows in an empty grid.
  gridResults->SetBackColorSel(plat::vbButtonFace);
  gridResults->SetRows(1);
  brdFindResults->show();
  SetClientHeight(kFrameTop + kFrameHeight + 60);
  StopFind = false;
  if (!NoAnimation) animFind->Play();
  cmdFind->setEnabled(false);
  cmdStop->setEnabled(true);
  cmdStop->setFocus();
  DisablePicture(0);
  DisablePicture(1);
  lblNoResults->hide();
  plat::SetHeight(gridResults, plat::GetHeight(brdFindResults) - 80);
  lblSearchCart->show();
  lblSearchCartNumber->show();

  // The start is CartStartNumber, at least 1. "From start" replaces it with 1 going forwards or
  // 9999 going backwards. A start above 9999 with forward direction and no "from start" walks no
  // cart.
  int32_t cart = std::max<int32_t>(CartStartNumber, 1);
  plat::SetText(lblSearchCartNumber, std::to_string(cart));
  int32_t step = 1;
  if (cmbSearchDirection->currentIndex() == 0) {
    if (chkSearchFromStart->isChecked()) cart = 1;
  } else {
    step = -1;
    if (chkSearchFromStart->isChecked()) cart = 9999;
  }
  const bool all = optSearchAll->isChecked();
  const bool lines[4] = {false, chkLine[1]->isChecked(), chkLine[2]->isChecked(), chkLine[3]->isChecked()};
  const bool notes = chkNotes->isChecked();
  const std::string needle = plat::UpperCase(text);
  gridResults->SetHighLight(plat::FlexGrid::flexHighlightNever);
  gridResults->SetRedraw(false);
  searching_ = true;
  QPointer<frmFindCart> self(this);
  // A search for "*" alone matches every cart that is not empty; no text or notes are compared.
  const bool everyCart = text == "*";
  CartRecordWalk records;
  CartInfo info;
  UpperLines upper;
  // gap starts at zero, so the first event pass comes at the fourth cart.
  Clock::time_point passEnd = Clock::now();
  Clock::duration gap{};
  unsigned sincePass = 0;
  while (cart >= 1 && cart <= 9999 && !StopFind) {
    // Redraw stays off between hundredths, so rows added in the meantime are not painted one by
    // one.
    const bool hundredth = cart % 100 == 0;
    if (hundredth) {
      plat::SetText(lblSearchCartNumber, std::to_string(cart));
      gridResults->SetRedraw(true);
      gridResults->Refresh();
      gridResults->SetRedraw(false);
    }
    records.Read(info, cart);
    bool match = false;
    // A record whose Length equals EmptyCart's counts as empty and is never matched.
    if (info.Length != EmptyCart.Length) {
      if (everyCart) {
        match = true;
      } else {
        upper.Set(info);
        if (all) {
          match = Contains(upper.All(), needle);
        } else {
          for (int i = 1; i <= 3 && !match; ++i)
            if (lines[i]) match = Contains(upper.Line(i), needle);
        }
      }
      // A cart's notes file is read only when its lines did not match already, and only if the
      // file is not empty.
      if (!match && notes) {
        const std::string path = CartNotesFile(cart);
        if (SafeFileLen(path) > 0) match = Contains(plat::UpperCase(ReadWhole(path)), needle);
      }
      if (match) {
        // The first match switches the selection to highlight colour and turns highlighting on.
        if (gridResults->Rows() == 1) {
          gridResults->SetBackColorSel(plat::vbHighlight);
          gridResults->SetHighLight(plat::FlexGrid::flexHighlightAlways);
        }
        const int row = gridResults->Rows();
        gridResults->SetRows(row + 1);
        gridResults->SetTextMatrix(row, 1, std::to_string(cart));
        gridResults->SetTextMatrix(row, 2, info.Line1);
        gridResults->SetTextMatrix(row, 3, info.Line2);
        gridResults->SetTextMatrix(row, 4, info.Line3);
      }
    }
    // last is true when the next step would leave 1 to 9999, so events always run after the final
    // cart.
    const bool last = cart + step < 1 || cart + step > 9999;
    // The clock is looked at every fourth cart: a cart takes a small part of
    // the shortest gap.
    if (hundredth || last || ((++sincePass & 3) == 0 && Clock::now() - passEnd >= gap)) {
      const Clock::time_point start = Clock::now();
      plat::DoEvents();
      if (!self || !self->IsLoaded()) return;  // closed meanwhile
      passEnd = Clock::now();
      // Example: a 60 µs pass lets the walk run 30 µs before the next pass. A 1 ms pass is capped
      // at 100 µs.
      gap = std::min((passEnd - start) / 2, kLongestGap);
      sincePass = 0;
    }
    cart += step;
  }
  searching_ = false;
  gridResults->SetRedraw(true);
  // When the window was closed or hidden during the walk, its controls are left untouched.
  if (FindClosing || !Visible()) return;
  lblSearchCart->hide();
  lblSearchCartNumber->hide();
  if (!NoAnimation) animFind->Stop();
  cmdFind->setEnabled(true);
  cmdStop->setEnabled(false);
  EnablePicture(0);
  EnablePicture(1);
  if (tbsFind->currentIndex() == 0) cmbSearchText->setFocus();
  else if (optSearchAll->isChecked()) optSearchAll->setFocus();
  else optLimit->setFocus();
  // A stopped search keeps its rows but moves neither the selection nor the focus.
  if (StopFind) return;
  if (gridResults->Rows() > 1) {
    gridResults->SetScrollBars(plat::FlexGrid::flexScrollBarVertical);
    // The whole first result row is selected unless the operator already chose a later one during
    // the search.
    if (gridResults->Row() <= 1) {
      gridResults->SetCol(0);
      gridResults->SetRow(1);
      gridResults->SetRowSel(1);
      gridResults->SetColSel(gridResults->Cols() - 1);
    }
    gridResults->setFocus();
  } else {
    // With no match, the grid shrinks to its header row and the message shows beneath it.
    plat::SetHeight(gridResults, 240);
    gridResults->SetScrollBars(plat::FlexGrid::flexScrollBarNone);
    lblNoResults->show();
  }
}

// The walk sees StopFind at its next cart, after the event pass that delivered this click.
void frmFindCart::cmdStop_Click() { StopFind = true; }

// Only data rows, 1 to Rows-1, can be picked. The cart number comes from column 1, and Hide ends
// the wait in FindCartFrom, which then returns FoundCart.
void frmFindCart::PickRow() {
  if (gridResults->Row() < 1 || gridResults->Row() >= gridResults->Rows()) return;
  StopFind = true;
  FindClosing = true;
  ActivatedOnce = false;
  FoundCart = static_cast<int32_t>(std::atol(gridResults->TextMatrix(gridResults->Row(), 1).c_str()));
  StoreLastSearches();
  Hide();
}

// Leave does what PickRow does but sets no cart, so FoundCart stays at 0 from the activation.
void frmFindCart::Leave() {
  StopFind = true;
  FindClosing = true;
  ActivatedOnce = false;
  StoreLastSearches();
  Hide();
}

void frmFindCart::Form_QueryUnload(int& /*cancel*/, int unloadMode) {
  // Only a close from the window's close button does the leaving bookkeeping. Other unload modes
  // keep the recent searches unstored.
  if (unloadMode != plat::vbFormControlMenu) return;
  StopFind = true;
  FindClosing = true;
  ActivatedOnce = false;
  StoreLastSearches();
}

void frmFindCart::Form_Unload(int& /*cancel*/) {
  StopFind = true;
  FindClosing = true;
  if (!NoAnimation) {
    animFind->Stop();
    animFind->Close();
  }
}

bool frmFindCart::eventFilter(QObject* o, QEvent* e) {
  // The box's own edit field gets no focus event of its own (the box takes
  // the focus for it), so both are watched.
  if (e->type() == QEvent::FocusIn && (o == cmbSearchText || o == cmbSearchText->lineEdit())) {
    QLineEdit* edit = cmbSearchText->lineEdit();
    // The selection is queued until after the focus event, so the edit's own focus handling does
    // not undo it.
    QMetaObject::invokeMethod(edit, [edit] { edit->selectAll(); }, Qt::QueuedConnection);
  }
  if (e->type() != QEvent::KeyPress) return plat::Form::eventFilter(o, e);
  auto* k = static_cast<QKeyEvent*>(e);
  // Ctrl+Tab and Ctrl+Shift+Tab switch between the two panels from any control.
  if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && (k->modifiers() & Qt::ControlModifier)) {
    tbsFind->setCurrentIndex(1 - tbsFind->currentIndex());
    return true;
  }
  // Enter in the search text and the panels presses Find (the grid picks
  // its row itself); Esc stops a search, else leaves.
  const bool findsOnEnter = o == cmbSearchText || o == cmbSearchText->lineEdit() || o->parent() == picFind[0] ||
                            o->parent() == picFind[1] || o == this;
  if (plat::DialogKey(o, e, findsOnEnter ? cmdFind : nullptr, [this] {
        if (cmdStop->isEnabled()) cmdStop->click();
        else Leave();
      }))
    return true;
  return plat::Form::eventFilter(o, e);
}

frmFindCart* FindCartWindow() {
  if (!plat::IsLoaded(FindCartForm)) {
    FindCartForm = new frmFindCart;
    FindCartForm->Load();
  }
  return FindCartForm;
}

// Returns the picked cart, or 0 when the window was left without a pick or was already showing.
int32_t FindCartFrom(int32_t startCart, QWidget* caller) {
  // Already showing: a find further down waits for it and takes the pick.
  // The window comes forward; a second wait inside the first (or inside
  // the search's event pass) would hold both up.
  if (FindCartForm && FindCartForm->Visible()) {
    FindCartForm->raise();
    FindCartForm->activateWindow();
    return 0;
  }
  frmFindCart* w = FindCartWindow();
  w->CartStartNumber = startCart;
  // Kept above its caller's window, which owns nothing of it (showing over
  // a modal window may have made it that window's).
  auto keepAboveCaller = [w, caller] {
    if (!caller) return;
    // Calling winId creates the native windows, so both windowHandle calls return a window whose
    // transient parent can be set.
    w->winId();
    caller->window()->winId();
    if (w->windowHandle()->transientParent() != caller->window()->windowHandle())
      w->windowHandle()->setTransientParent(caller->window()->windowHandle());
  };
  // The caller is applied before and after Show, since showing can change the transient parent.
  keepAboveCaller();
  w->Show();
  keepAboveCaller();
  // The wait runs events until the window hides or is destroyed; PickRow, Leave or the close
  // button end it.
  plat::WaitWhile([] { return FindCartForm && FindCartForm->Visible(); });
  return FoundCart;
}
