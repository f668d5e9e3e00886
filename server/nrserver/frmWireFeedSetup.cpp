// The feed set-up dialog.
#include "frmWireFeedSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "GeneralFunctions.h"
#include "NumberText.h"
#include "ansi.h"
#include "axhost.h"
#include "axWavespool_ids.h"
#include "clock.h"
#include "colorref.h"
#include "flexgrid.h"
#include "frmWireFeed.h"
#include "frmCartBrowser.h"
#include "frmHighlightSettings.h"
#include "kxControls_ids.h"
#include "errors.h"
#include "msgbox.h"
#include "NewsrigServerAPI.h"
#include "profile.h"
#include "serialport.h"

// A QPointer, so it reads null once the dialog is destroyed; WireFeedSetupWindow uses this to keep
// a single dialog.
QPointer<frmWireFeedSetup> WireFeedSetupForm;

namespace {

// Converts ANSI text to a QString through plat::FromAnsi.
QString Q(const std::string& s) { return plat::FromAnsi(s); }

void SetName(QWidget* w, const char* name) { w->setObjectName(name); }

// Arguments are left, top, width and height; a label's height defaults to 255.
QLabel* MakeLabel(QWidget* parent, const std::string& text, int l, int t, int w, int h = 255) {
  return plat::MakeControl<QLabel>(parent, "", text, l, t, w, h);
}

// A maxLength of 0 leaves the box with Qt's own limit.
QLineEdit* MakeBox(QWidget* parent, const char* name, int l, int t, int w, int maxLength = 0) {
  auto* e = plat::MakeControl<QLineEdit>(parent, name, "", l, t, w, 315);
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

// The list is read-only and starts with no selection (-1). A list never chosen therefore writes
// currentIndex() + 1 = 0, or -1 for the handshake.
QComboBox* MakeList(QWidget* parent, const char* name, const std::vector<std::string>& items, int l,
                    int t, int w) {
  auto* c = plat::MakeControl<QComboBox>(parent, name, "", l, t, w, 315);
  c->setEditable(false);
  for (const auto& i : items) c->addItem(Q(i));
  c->setCurrentIndex(-1);
  return c;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const std::string& caption, int l, int t,
                        int w, int h = 375) {
  auto* b = plat::MakeControl<QPushButton>(parent, name, caption, l, t, w, h);
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

QGroupBox* MakeFrame(QWidget* parent, const char* name, const std::string& caption, int l, int t, int w,
                     int h) {
  auto* g = plat::MakeControl<QGroupBox>(parent, name, "", l, t, w, h);
  g->setTitle(Q(caption));
  return g;
}

// Stands in for the 3-D border when its library cannot be loaded.
class PlainBorder : public QFrame {
 public:
  // Calls onResize after the base resize, standing in for the 3-D border's Resize event so the
  // categories grid can follow its frame.
  PlainBorder(QWidget* parent, std::function<void()> onResize) : QFrame(parent), onResize_(std::move(onResize)) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QFrame::resizeEvent(e);
    if (onResize_) onResize_();
  }

 private:
  std::function<void()> onResize_;
};

// Captions in page order: index i is page i and is filled by the matching Make...Tab call.
// Trailing spaces are part of the captions.
const char* const kTabs[] = {"General", "Categories", "Priorities ", "Text ",
                             "Audio",   "Bulletins",  "NewsFlash Channels "};

}  // namespace

// ---- colour panel ----

ColourPanel::ColourPanel(QWidget* parent) : QLabel(parent) {
  // A raised panel whose background is the chosen priority colour; it starts as the button face
  // colour.
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAlignment(Qt::AlignCenter);
  setAutoFillBackground(true);
  plat::SetText(this, "Colour");
  SetBackColor(plat::vbButtonFace);
}

void ColourPanel::SetBackColor(int32_t colour) {
  // Kept so BackColor() returns exactly the value that SettingsToWrite writes out.
  backColor_ = colour;
  plat::SetBackColor(this, colour);
  // The caption stays readable on whatever colour is chosen.
  plat::SetForeColor(this, plat::ContrastingColour(colour));
}

void ColourPanel::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  // Fires only on a left release inside the panel, so pressing and dragging off cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
}

// ---- dialog ----

frmWireFeedSetup::frmWireFeedSetup() : plat::Form("frmWireFeedSetup") {
  SetCaption("WireFeed Setup");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  QWidget* c = Client();

  TabStrip = new QTabWidget(c);
  SetName(TabStrip, "TabStrip");
  plat::MoveTw(TabStrip, 60, 60, 7935, 6015);
  // Seven pages, one per kTabs caption, named "TabStrip(1)" to "TabStrip(7)".
  QWidget* page[7];
  for (int i = 0; i < 7; ++i) {
    page[i] = new QWidget;
    page[i]->setObjectName(QString("TabStrip(%1)").arg(i + 1));
    TabStrip->addTab(page[i], Q(kTabs[i]));
  }

  MakeGeneralTab(page[0]);
  MakeCategoriesTab(page[1]);
  MakePrioritiesTab(page[2]);
  MakeTextTab(page[3]);
  MakeAudioTab(page[4]);
  MakeBulletinsTab(page[5]);
  MakeFlashTab(page[6]);
  // MakeButtons must follow the tabs because it measures the tab bar and the right edge of
  // SSFrame2, which MakeAudioTab may widen. ConnectControls comes last, once every control it
  // wires exists.
  MakeButtons();
  ConnectControls();
}

void frmWireFeedSetup::MakeGeneralTab(QWidget* page) {
  MakeLabel(page, "Wire Feed Name:", 240, 390, 1815);
  txtWireName = MakeBox(page, "txtWireName", 2100, 360, 5295);
  MakeLabel(page, "Delete audio when expiring stories:", 240, 900, 3315);
  chkExpireAudio = new QCheckBox(page);
  SetName(chkExpireAudio, "chkExpireAudio");
  plat::MoveTw(chkExpireAudio, 3600, 900, 255, 255);
}

void frmWireFeedSetup::MakeCategoriesTab(QWidget* page) {
  // Only the categories border resizes its grid; the bulletin and flash borders pass no callback.
  brdCategories = MakeBorder(page, "brdCategories", brdCategoriesControl_, [this] { brdCategories_Resize(); });
  plat::MoveTw(brdCategories, 150, 120, 7395, 4380);
  gridcategories = new plat::FlexGrid(brdCategories);
  SetName(gridcategories, "gridcategories");
  plat::MoveTw(gridcategories, 30, 30, 7335, 4320);
  // 27 rows, a header plus categories 1 to 26, in three columns: name, code and expiry. No fixed
  // column, so every column is editable.
  gridcategories->SetRows(27);
  gridcategories->SetCols(3);
  gridcategories->SetFixedRows(1);
  gridcategories->SetFixedCols(0);
  // The cell editor floats over the grid inside the border and stays hidden until a cell is
  // clicked.
  txtCategoryEntry = MakeBox(brdCategories, "txtCategoryEntry", 0, 0, 1215);
  plat::SetHeight(txtCategoryEntry, 285);
  txtCategoryEntry->hide();
  MakeLabel(page, "Unknown stories category:", 150, 4680, 2475);
  comboUnknown = MakeList(page, "comboUnknown", {}, 2700, 4650, 3495);
}

void frmWireFeedSetup::MakePrioritiesTab(QWidget* page) {
  MakeLabel(page, "Name", 1200, 300, 2895);
  MakeLabel(page, "Code", 4200, 300, 1215);
  for (int i = 0; i < 3; ++i) {
    // Rows 480 apart: tops 600, 1080 and 1560 for the three priorities.
    int top = 600 + i * 480;
    txtPriorityName[i] = new QLineEdit(page);
    txtPriorityName[i]->setObjectName(Q(plat::ArrayName("txtPriorityName", i)));
    plat::MoveTw(txtPriorityName[i], 1200, top, 2895, 315);
    txtPriorityCode[i] = new QLineEdit(page);
    txtPriorityCode[i]->setObjectName(Q(plat::ArrayName("txtPriorityCode", i)));
    plat::MoveTw(txtPriorityCode[i], 4200, top, 1215, 315);
    pnlPriorityColour[i] = new ColourPanel(page);
    pnlPriorityColour[i]->setObjectName(Q(plat::ArrayName("pnlPriorityColour", i)));
    plat::MoveTw(pnlPriorityColour[i], 5640, top, 1215, 315);
    // Captures i by value, so each panel opens the chooser for its own priority.
    pnlPriorityColour[i]->onClick = [this, i] { pnlPriorityColour_Click(i); };
  }
}

void frmWireFeedSetup::MakeTextTab(QWidget* page) {
  lblCutOverride = MakeLabel(page, "Cut Override Text", 120, 150, 1695);
  lblCutOverride->setToolTip(
      Q("This text will be written into the Cut information regardless of the codes in the story."));
  txtCutOverride = MakeBox(page, "txtCutOverride", 1860, 120, 1335);
  fraHighlight = MakeFrame(page, "fraHighlight", "Highlight:", 3360, 0, 4395, 1035);
  chkForceCategory = new QCheckBox(fraHighlight);
  SetName(chkForceCategory, "chkForceCategory");
  plat::SetText(chkForceCategory, "Force Into :");
  plat::MoveTw(chkForceCategory, 120, 300, 1455, 255);
  comboCategoryOverride = MakeList(fraHighlight, "comboCategoryOverride", {}, 1620, 270, 2655);
  // Disabled until Force Into is checked; chkForceCategory_Click keeps the enabled state and
  // colour in step.
  comboCategoryOverride->setEnabled(false);
  plat::SetBackColor(comboCategoryOverride, plat::vbButtonFace);
  cmdHighlight = MakeButton(fraHighlight, "cmdHighlight", "Formatting", 1620, 630, 1335, 345);
  MakeLabel(page, "Settings:", 120, 630, 1095);
  txtComPortSettings = MakeBox(page, "txtComPortSettings", 1260, 600, 1935);
  MakeLabel(page, "Handshaking:", 3480, 1230, 1245);
  ComboHandshake = MakeList(page, "ComboHandshake",
                            {"None", "XON-XOFF", "RTS Only", "RTS and XON-XOFF"}, 4740, 1200, 2415);
  MakeLabel(page, "Start ASCII Code:", 120, 1110, 1575);
  txtStartCode = MakeBox(page, "txtStartCode", 1740, 1080, 615);
  MakeLabel(page, "End ASCII code:", 120, 1530, 1575);
  txtEndCode = MakeBox(page, "txtEndCode", 1740, 1500, 615);
  MakeLabel(page, "Discard story if total number of bytes captured is less than", 2520, 1650, 4455,
            435)->setWordWrap(true);
  // At most four digits, so the byte limit can be at most 9999.
  txtDiscardChars = MakeBox(page, "txtDiscardChars", 2520, 2100, 615, 4);
  MakeLabel(page, "characters.", 3240, 2130, 1095);

  SSFrame1 = MakeFrame(page, "SSFrame1", "Information to Parse from each story:", 120, 2460, 7635,
                       3060);
  // Each item holds the addresses of the member pointers, so the loop below both makes the boxes
  // and stores them in their fields.
  struct Item {
    const char* label;
    QLineEdit** start;
    const char* startName;
    QLineEdit** length;
    const char* lengthName;
  };
  const Item items[] = {
      {"Title:", &txtTitleStart, "txtTitleStart", &txtTitleLength, "txtTitleLength"},
      {"Author:", &txtAuthorStart, "txtAuthorStart", &txtAuthorLength, "txtAuthorLength"},
      {"Destination:", &txtDestStart, "txtDestStart", &txtDestLength, "txtDestLength"},
      {"Category:", &txtCatStart, "txtCatStart", &txtcatLength, "txtcatLength"},
      {"Priority:", &txtPriorStart, "txtPriorStart", &txtPriorLength, "txtPriorLength"},
      {"Cut Number:", &txtCutStart, "txtCutStart", &txtCutLength, "txtCutLength"},
      {"Cart Number:", &txtCartNoStart, "txtCartNoStart", &txtCartnoLength, "txtCartnoLength"},
      {"Copy Time:", &txtCopyTStart, "txtCopyTStart", &txtCopyTLength, "txtCopyTLength"},
      {"Audio Time:", &txtAudioTStart, "txtAudioTStart", &txtAudioTLength, "txtAudioTLength"},
      {"Total Time:", &txtTotalTStart, "txtTotalTStart", &txtTotalTLength, "txtTotalTLength"},
      {"Audio Out:", &txtAudioOutStart, "txtAudioOutStart", &txtAudioOutLength, "txtAudioOutLength"},
      {"Story Text:", &txtStoryTextStart, "txtStoryTextStart", &txtStoryTextLength,
       "txtStoryTextLength"},
  };
  for (int col = 0; col < 2; ++col) {
    int x = 120 + col * 3780;
    MakeLabel(SSFrame1, "Item:", x, 300, 1335);
    MakeLabel(SSFrame1, "Start:", x + 1380, 300, 855);
    MakeLabel(SSFrame1, "Length:", x + 2340, 300, 855);
  }
  for (int i = 0; i < 12; ++i) {
    // Items 0 to 5 fill the left column and 6 to 11 the right. For example, item 7 (Copy Time)
    // lands at x = 3900 with top = 990.
    int x = 120 + (i / 6) * 3780;
    int top = 600 + (i % 6) * 390;
    MakeLabel(SSFrame1, items[i].label, x, top + 30, 1335);
    *items[i].start = MakeBox(SSFrame1, items[i].startName, x + 1380, top, 855);
    *items[i].length = MakeBox(SSFrame1, items[i].lengthName, x + 2340, top, 855);
  }
  // The story text length cannot be edited; its stored value is still shown and written back.
  txtStoryTextLength->setEnabled(false);
}

void frmWireFeedSetup::MakeAudioTab(QWidget* page) {
  SSFrame2 = MakeFrame(page, "SSFrame2", "Audio Capture Settings:", 120, 60, 7635, 2175);
  MakeLabel(SSFrame2, "Audio Activation Threshold:", 120, 360, 2535);
  // At most three characters, enough for 100; RefuseApply checks the 0 to 100 range.
  txtAudioActivationThreshold = MakeBox(SSFrame2, "txtAudioActivationThreshold", 2700, 330, 615, 3);
  MakeLabel(SSFrame2, "%", 3360, 360, 255);
  cmdLearnThreshold = MakeButton(SSFrame2, "cmdLearnThreshold", "Learn", 3720, 300, 1215);
  // The two duration rows read as one sentence around their box: each
  // part as wide as the font needs, the frame and dialog wider if need be.
  QLabel* aboveFor = MakeLabel(SSFrame2, "Audio must be above the Activation Threshold for", 120, 840, 4215);
  txtAudioActivationStart = MakeBox(SSFrame2, "txtAudioActivationStart", 4380, 810, 615, 5);
  QLabel* beforeStarts = MakeLabel(SSFrame2, "seconds before recording starts.", 5040, 840, 2535);
  QLabel* belowFor = MakeLabel(SSFrame2, "Audio must be below the Activation Threshold for", 120, 1260, 4215);
  txtAudioActivationEnd = MakeBox(SSFrame2, "txtAudioActivationEnd", 4380, 1230, 615, 5);
  QLabel* beforeEnds = MakeLabel(SSFrame2, "seconds before recording ends.", 5040, 1260, 2535);
  // The larger of the design width and the label's preferred width plus 2 pixels.
  auto textWidth = [](QLabel* l, int twips) {
    return std::max(twips, plat::PixelsToTwips(l->sizeHint().width() + 2));
  };
  const int sentenceWidth = std::max(textWidth(aboveFor, 4215), textWidth(belowFor, 4215));
  const int restWidth = std::max(textWidth(beforeStarts, 2535), textWidth(beforeEnds, 2535));
  // 45-twip gaps around the box. At the design widths, sentenceWidth 4215 gives boxLeft 4380 and
  // restLeft 5040, matching where the boxes and labels were made.
  const int boxLeft = 120 + sentenceWidth + 45, restLeft = boxLeft + 615 + 45;
  for (QLabel* l : {aboveFor, belowFor}) plat::SetWidth(l, sentenceWidth);
  for (QLineEdit* box : {txtAudioActivationStart, txtAudioActivationEnd}) plat::SetLeft(box, boxLeft);
  for (QLabel* l : {beforeStarts, beforeEnds}) plat::MoveTw(l, restLeft, plat::GetTop(l), restWidth, 255);
  // The frame grows only when the text needs it. MakeButtons later widens the whole dialog to fit
  // this frame.
  plat::SetWidth(SSFrame2, std::max(7635, restLeft + restWidth + 120));
  MakeLabel(SSFrame2, "Max Auto Cut Length:", 120, 1680, 2535);
  txtMaxCutLength = MakeBox(SSFrame2, "txtMaxCutLength", 2700, 1650, 615, 5);
  MakeLabel(SSFrame2, "secs", 3360, 1680, 615);

  Frame2 = MakeFrame(page, "Frame2", "Audio Auto-Capture Cart Range:", 120, 2340, 3735, 2715);
  MakeLabel(Frame2, "Index:", 120, 390, 735);
  txtCaptureCartindex = MakeBox(Frame2, "txtCaptureCartindex", 900, 360, 1095);
  cmdAutoCaptIndex = MakeButton(Frame2, "cmdAutoCaptIndex", "Browse", 2100, 345, 1095, 345);
  MakeLabel(Frame2, "Start:", 120, 810, 735);
  txtCaptureCartStart = MakeBox(Frame2, "txtCaptureCartStart", 900, 780, 1095);
  cmdAutoCaptStart = MakeButton(Frame2, "cmdAutoCaptStart", "Browse", 2100, 765, 1095, 345);
  MakeLabel(Frame2, "End:", 120, 1230, 735);
  txtCaptureCartEnd = MakeBox(Frame2, "txtCaptureCartEnd", 900, 1200, 1095);
  cmdAutoCaptEnd = MakeButton(Frame2, "cmdAutoCaptEnd", "Browse", 2100, 1185, 1095, 345);
  MakeLabel(Frame2, "No of carts to clear in advance:", 120, 1830, 2535, 435)->setWordWrap(true);
  txtClearCartCount = MakeBox(Frame2, "txtClearCartCount", 2700, 1800, 735);

  Frame1 = MakeFrame(page, "Frame1", "Recording Audio Format:", 3960, 2340, 3795, 2715);
  MakeLabel(Frame1, "Audio Format:", 120, 390, 1335);
  comboAudioFormat = MakeList(Frame1, "comboAudioFormat", {"PCM"}, 1500, 360, 2175);
  MakeLabel(Frame1, "Sample Rate:", 120, 810, 1335);
  // Form_Activate matches the stored rate against this text and otherwise picks the second-to-last
  // item, "44100".
  comboAudioKhz = MakeList(Frame1, "comboAudioKhz", {"8000", "11025", "22050", "33075", "44100", "48000"},
                           1500, 780, 2175);
  MakeLabel(Frame1, "Channels:", 120, 1230, 1335);
  comboAudioChannels = MakeList(Frame1, "comboAudioChannels", {"Mono", "Stereo"}, 1500, 1200, 2175);
}

void frmWireFeedSetup::MakeBulletinsTab(QWidget* page) {
  ax3DBorder1 = MakeBorder(page, "ax3DBorder1", ax3DBorder1Control_, nullptr);
  plat::MoveTw(ax3DBorder1, 150, 120, 7395, 5055);
  gridBulletinTypes = new plat::FlexGrid(ax3DBorder1);
  SetName(gridBulletinTypes, "gridBulletinTypes");
  plat::MoveTw(gridBulletinTypes, 30, 30, 7335, 4995);
  gridBulletinTypes->SetRows(27);
  gridBulletinTypes->SetCols(2);
  gridBulletinTypes->SetFixedRows(1);
  gridBulletinTypes->SetFixedCols(1);
  txtBulletinType = MakeBox(ax3DBorder1, "txtBulletinType", 0, 0, 1215);
  plat::SetHeight(txtBulletinType, 285);
  txtBulletinType->hide();
}

void frmWireFeedSetup::MakeFlashTab(QWidget* page) {
  ax3DBorder2 = MakeBorder(page, "ax3DBorder2", ax3DBorder2Control_, nullptr);
  plat::MoveTw(ax3DBorder2, 150, 120, 7395, 5055);
  gridNewsFlash = new plat::FlexGrid(ax3DBorder2);
  SetName(gridNewsFlash, "gridNewsFlash");
  plat::MoveTw(gridNewsFlash, 30, 30, 7335, 4995);
  // 100 rows: a header plus channels 1 to 99. Column 0 is fixed and shows the row number.
  gridNewsFlash->SetRows(100);
  gridNewsFlash->SetCols(2);
  gridNewsFlash->SetFixedRows(1);
  gridNewsFlash->SetFixedCols(1);
  txtNewsFlash = MakeBox(ax3DBorder2, "txtNewsFlash", 0, 0, 1215);
  plat::SetHeight(txtNewsFlash, 285);
  txtNewsFlash->hide();
}

void frmWireFeedSetup::MakeButtons() {
  QWidget* c = Client();
  // Every tab caption in view: the tabs widen the dialog when the font
  // needs more room.
  TabStrip->setUsesScrollButtons(false);
  // The widest of the design width 7935, the tab bar's preferred width plus 8 pixels, and the
  // right edge of SSFrame2 plus 180.
  const int tabsWidth = std::max({7935, plat::PixelsToTwips(TabStrip->tabBar()->sizeHint().width() + 8),
                                  plat::GetLeft(SSFrame2) + plat::GetWidth(SSFrame2) + 180});
  plat::SetWidth(TabStrip, tabsWidth);

  // Buttons under the tabs; Esc presses Cancel, there is no default button.
  const int right = 60 + tabsWidth;
  // Right-aligned under the tabs, 1215 wide with 165 between them. With tabsWidth 7935, right is
  // 7995 and the buttons start at 4020, 5400 and 6780.
  cmdOK = MakeButton(c, "cmdOK", "OK", right - 3975, 6180, 1215);
  cmdCancel = MakeButton(c, "cmdCancel", "Cancel", right - 2595, 6180, 1215);
  cmdApply = MakeButton(c, "cmdApply", "Apply", right - 1215, 6180, 1215);

  // Never seen by the operator.
  txtFullNewsConfig = new QLineEdit(c);
  SetName(txtFullNewsConfig, "txtFullNewsConfig");
  txtFullNewsConfig->hide();
  // Used only to check that the typed serial settings parse; RefuseApply calls SetSettings on it.
  msCommTest = new plat::SerialPort(this);
  msCommTest->setObjectName("msCommTest");

  // The height is fixed at 6675 twips, and the width follows the tabs plus a 120 margin.
  setFixedSize(plat::TwipsToPixels(tabsWidth + 120), plat::TwipsToPixels(6675));
}

void frmWireFeedSetup::ConnectControls() {
  // Categories have no number column and mirror their names into the two category lists. Bulletins
  // and flash channels skip the fixed number column in column 0. An empty tag lets edits write
  // through.
  categoriesEditor_ = {gridcategories, txtCategoryEntry, "", false, true};
  bulletinEditor_ = {gridBulletinTypes, txtBulletinType, "", true, false};
  flashEditor_ = {gridNewsFlash, txtNewsFlash, "", true, false};
  // The lambdas keep pointers to the editor members, which live as long as the dialog.
  for (CellEditor* ed : {&categoriesEditor_, &bulletinEditor_, &flashEditor_}) {
    connect(ed->grid, &plat::FlexGrid::Click, this, [this, ed] { Grid_Click(*ed); });
    connect(ed->grid, &plat::FlexGrid::Scroll, this, [this, ed] { Grid_Scroll(*ed); });
    connect(ed->editor, &QLineEdit::textChanged, this, [this, ed] { Editor_Change(*ed); });
    // The dialog's eventFilter sees each editor's keys and focus changes.
    ed->editor->installEventFilter(this);
  }

  connect(chkForceCategory, &QCheckBox::toggled, this, [this] { chkForceCategory_Click(); });
  connect(txtCutOverride, &QLineEdit::textChanged, this, [this] { txtCutOverride_Change(); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  connect(cmdApply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
  connect(cmdHighlight, &QPushButton::clicked, this, [this] { cmdHighlight_Click(); });
  connect(cmdLearnThreshold, &QPushButton::clicked, this, [this] { cmdLearnThreshold_Click(); });
  connect(cmdAutoCaptIndex, &QPushButton::clicked, this, [this] { cmdAutoCaptIndex_Click(); });
  connect(cmdAutoCaptStart, &QPushButton::clicked, this, [this] { cmdAutoCaptStart_Click(); });
  connect(cmdAutoCaptEnd, &QPushButton::clicked, this, [this] { cmdAutoCaptEnd_Click(); });
  // Sets the initial lock of the cut boxes, because textChanged has not fired yet.
  txtCutOverride_Change();
}

// The controls go first: each takes its frame (and the grid in it) along.
frmWireFeedSetup::~frmWireFeedSetup() {
  // Releasing the hosted controls first takes down their frames and the grids inside them, before
  // the form tears down its own children.
  brdCategoriesControl_.reset();
  ax3DBorder1Control_.reset();
  ax3DBorder2Control_.reset();
}

// Stores the hosted control in holder and returns its surface. When the control cannot be created,
// it reports this and returns a PlainBorder that calls onResize in the same way.
QWidget* frmWireFeedSetup::MakeBorder(QWidget* parent, const char* name,
                                      std::unique_ptr<plat::ax::HostedControl>& holder,
                                      std::function<void()> onResize) {
  std::string error;
  holder = plat::ax::HostedControl::Create(kxcontrols::kClsidAx3DBorder, parent, true, &error);
  QWidget* frame = nullptr;
  if (holder) {
    plat::ax::MemoryPropertyBag bag;
    // Border style is set both in the property bag before loading and as a property afterwards.
    bag.Set("BorderStyle", int32_t{kxcontrols::Lowered});
    holder->Load(bag);
    holder->Put(kxcontrols::DISPID_BorderStyle, int32_t{kxcontrols::Lowered});
    frame = holder->Surface();
    holder->onEvent = [onResize](plat::ax::DispId id, std::vector<plat::ax::Variant>&) {
      if (id == kxcontrols::DISPID_Resize && onResize) onResize();
    };
  } else {
    ReportMissingControl("frmWireFeedSetup", error);
    frame = new PlainBorder(parent, std::move(onResize));
  }
  frame->setObjectName(name);
  return frame;
}

// Makes and loads the dialog only when none is loaded; otherwise it returns the existing one.
frmWireFeedSetup* WireFeedSetupWindow() {
  if (!plat::IsLoaded(WireFeedSetupForm)) {
    WireFeedSetupForm = new frmWireFeedSetup;
    WireFeedSetupForm->Load();
  }
  return WireFeedSetupForm;
}

int frmWireFeedSetup::FeedNumber() const {
  // The tag is truncated and must be 1 to 4. For example, "2.7" gives 2 and "5" gives 0, so Record
  // falls back to Feeds[0].
  double v = std::trunc(TextValue(Tag()));
  return v >= 1 && v <= 4 ? static_cast<int>(v) : 0;
}

const FeedSettings& frmWireFeedSetup::Record() const {
  // A record set through RecordOverride takes precedence over the feed's stored settings.
  if (RecordOverride) return *RecordOverride;
  return Feeds[FeedNumber()];
}

void frmWireFeedSetup::Form_Load() {
  auto& g = *gridcategories;
  g.SetTextMatrix(0, 0, "Name");
  g.SetTextMatrix(0, 1, "Code");
  g.SetTextMatrix(0, 2, "Expiry");
  int w = plat::GetWidth(&g);
  // The name column takes what remains after code 900, expiry 600 and 240 more; a width of 7335
  // gives 5595.
  g.SetColWidth(0, w - 900 - 600 - 240);
  g.SetColWidth(1, 900);
  g.SetColWidth(2, 600);

  for (plat::FlexGrid* grid : {gridBulletinTypes, gridNewsFlash}) {
    grid->SetTextMatrix(0, 0, "Type");
    grid->SetTextMatrix(0, 1, grid == gridBulletinTypes ? "Bulletin Type Description" : "Channel Name");
    grid->SetColWidth(0, 500);
    grid->SetColWidth(1, plat::GetWidth(grid) - 500 - 240);
  }
  TabStrip->setCurrentIndex(0);
  // Row labels are numbers; SettingsToWrite still writes bulletin rows as keys "Type A" to "Type
  // Z".
  for (int i = 1; i <= 26; ++i) gridBulletinTypes->SetTextMatrix(i, 0, std::to_string(i));
  for (int i = 1; i <= 99; ++i) gridNewsFlash->SetTextMatrix(i, 0, std::to_string(i));
}

void frmWireFeedSetup::showEvent(QShowEvent* e) {
  plat::Form::showEvent(e);
  // Centred over the window that opened it.
  if (!e->spontaneous() && parentWidget()) plat::CentreOverOwner(this);
  // Showing counts as the first activation, also where the window system
  // does not activate the window.
  if (!e->spontaneous() && IsLoaded()) Form_Activate();
}

void frmWireFeedSetup::Form_Activate() {
  // Fills once per load. controlsFilled_ is cleared only in Form_Unload, so coming back from the
  // colour chooser or cart browser keeps unsaved edits.
  if (controlsFilled_) return;
  // Without a positive feed tag, the dialog unloads once the current event is done; the QPointer
  // guards against it going first.
  if (TextValue(Tag()) <= 0) {
    QTimer::singleShot(0, this, [self = QPointer<frmWireFeedSetup>(this)] {
      if (self) self->Unload();
    });
    return;
  }
  SetCaption("Wire Feed Setup : " + Tag());
  const FeedSettings& r = Record();

  plat::SetText(txtWireName, r.Name);
  chkExpireAudio->setChecked(r.ExpireAudio != 0);

  comboUnknown->clear();
  comboCategoryOverride->clear();
  // Settings are 1-based, so category i goes to grid row i and list entry i - 1.
  for (int i = 1; i <= 26; ++i) {
    gridcategories->SetTextMatrix(i, 0, TrimBlanks(r.Categories[i].Name));
    gridcategories->SetTextMatrix(i, 1, TrimBlanks(r.Categories[i].Code));
    gridcategories->SetTextMatrix(i, 2, std::to_string(r.Categories[i].Expiry));
    comboUnknown->addItem(Q(r.Categories[i].Name));
    comboCategoryOverride->addItem(Q(r.Categories[i].Name));
  }
  comboUnknown->setCurrentIndex(-1);
  comboCategoryOverride->setCurrentIndex(-1);

  for (int i = 1; i <= 3; ++i) {
    plat::SetText(txtPriorityName[i - 1], TrimBlanks(r.Priorities[i].Name));
    plat::SetText(txtPriorityCode[i - 1], TrimBlanks(r.Priorities[i].Code));
    pnlPriorityColour[i - 1]->SetBackColor(r.Priorities[i].Colour);
  }
  for (int i = 1; i <= 26; ++i) gridBulletinTypes->SetTextMatrix(i, 1, r.BulletinTypes[i]);

  // A value of 0 or one beyond the list leaves no selection, which writes back as 0.
  if (r.UnknownCategory >= 1 && r.UnknownCategory <= comboUnknown->count())
    comboUnknown->setCurrentIndex(r.UnknownCategory - 1);
  if (r.HighlightCategory >= 1 && r.HighlightCategory <= comboCategoryOverride->count()) {
    // The toggled signal only fires on a change, so when the box already has the wanted state,
    // chkForceCategory_Click is called directly. Either way it runs exactly once and sets up the
    // list before the selection below.
    if (chkForceCategory->isChecked()) chkForceCategory_Click();
    else chkForceCategory->setChecked(true);
    comboCategoryOverride->setCurrentIndex(r.HighlightCategory - 1);
  } else {
    if (chkForceCategory->isChecked()) chkForceCategory->setChecked(false);
    else chkForceCategory_Click();
  }

  for (int i = 1; i <= 99; ++i) gridNewsFlash->SetTextMatrix(i, 1, r.FlashChannels[i]);

  plat::SetText(txtComPortSettings, r.Settings);
  // Handshake values 0 to 3 map straight to list rows; anything else clears the selection.
  ComboHandshake->setCurrentIndex(r.HandShaking >= 0 && r.HandShaking <= 3 ? r.HandShaking : -1);
  plat::SetText(txtCutOverride, r.CutOverride);
  // Called directly so the lock is right even when the text did not change and no signal fired.
  txtCutOverride_Change();
  plat::SetText(txtStartCode, std::to_string(r.StartChar));
  plat::SetText(txtEndCode, std::to_string(r.EndChar));

  const std::pair<QLineEdit*, int32_t> positions[] = {
      {txtTitleStart, r.TitleStart},         {txtTitleLength, r.TitleLength},
      {txtAuthorStart, r.AuthorStart},       {txtAuthorLength, r.AuthorLength},
      {txtDestStart, r.DestinationStart},    {txtDestLength, r.DestinationLength},
      {txtCatStart, r.CategoryStart},        {txtcatLength, r.CategoryLength},
      {txtPriorStart, r.PriorityStart},      {txtPriorLength, r.PriorityLength},
      {txtCutStart, r.CutNoStart},           {txtCutLength, r.CutNoLength},
      {txtCartNoStart, r.CartNoStart},       {txtCartnoLength, r.CartNoLength},
      {txtCopyTStart, r.CopyTimeStart},      {txtCopyTLength, r.CopyTimeLength},
      {txtAudioTStart, r.AudioTimeStart},    {txtAudioTLength, r.AudioTimeLength},
      {txtTotalTStart, r.TotalTimeStart},    {txtTotalTLength, r.TotalTimeLength},
      {txtAudioOutStart, r.AudioOutStart},   {txtAudioOutLength, r.AudioOutLength},
      {txtStoryTextStart, r.StoryStart},     {txtStoryTextLength, r.StoryLength},
  };
  for (const auto& [box, value] : positions) plat::SetText(box, std::to_string(value));
  plat::SetText(txtDiscardChars, std::to_string(r.DiscardFileSize));

  const int channels = r.CaptureFormat.nChannels;
  // 1 channel selects Mono and 2 Stereo; other counts leave no selection.
  comboAudioChannels->setCurrentIndex(channels >= 1 && channels <= comboAudioChannels->count() ? channels - 1
                                                                                               : -1);
  const int tag = r.CaptureFormat.wFormatTag;
  // A format tag of 1 (PCM) selects the only entry; other tags leave no selection.
  comboAudioFormat->setCurrentIndex(tag >= 1 && tag <= comboAudioFormat->count() ? tag - 1 : -1);
  comboAudioKhz->setCurrentIndex(-1);
  for (int i = 0; i < comboAudioKhz->count(); ++i) {
    if (TextValue(plat::ToAnsi(comboAudioKhz->itemText(i))) == r.CaptureFormat.nSamplesPerSec) {
      comboAudioKhz->setCurrentIndex(i);
      break;
    }
  }
  // An unlisted stored rate falls back to "44100".
  if (comboAudioKhz->currentIndex() < 0) comboAudioKhz->setCurrentIndex(comboAudioKhz->count() - 2);

  plat::SetText(txtCaptureCartindex, std::to_string(r.IndexCartNumber));
  plat::SetText(txtCaptureCartStart, std::to_string(r.StartCartNumber));
  plat::SetText(txtCaptureCartEnd, std::to_string(r.EndCartNumber));
  plat::SetText(txtClearCartCount, std::to_string(r.ClearCartCount));
  plat::SetText(txtMaxCutLength, std::to_string(r.MaxCutLength));
  plat::SetText(txtAudioActivationThreshold, std::to_string(r.AudioActivationLevel));
  plat::SetText(txtAudioActivationStart, std::to_string(r.AudioStartDuration));
  plat::SetText(txtAudioActivationEnd, std::to_string(r.AudioEndDuration));

  controlsFilled_ = true;
}

void frmWireFeedSetup::brdCategories_Resize() {
  // Keeps the grid inset 30 twips on every side of its border, that is, 60 smaller than the
  // border.
  if (!gridcategories) return;
  plat::MoveTw(gridcategories, plat::GetLeft(gridcategories), plat::GetTop(gridcategories),
               plat::GetWidth(brdCategories) - 60, plat::GetHeight(brdCategories) - 60);
}

void frmWireFeedSetup::chkForceCategory_Click() {
  bool on = chkForceCategory->isChecked();
  comboCategoryOverride->setEnabled(on);
  // Unchecking clears the choice, so HighlightCategory writes 0. Checking selects the first
  // category when none is chosen.
  if (!on) {
    comboCategoryOverride->setCurrentIndex(-1);
    plat::SetBackColor(comboCategoryOverride, plat::vbButtonFace);
  } else {
    if (comboCategoryOverride->currentIndex() < 0 && comboCategoryOverride->count() > 0)
      comboCategoryOverride->setCurrentIndex(0);
    plat::SetBackColor(comboCategoryOverride, plat::vbWindowBackground);
  }
}

void frmWireFeedSetup::txtCutOverride_Change() {
  // Any non-blank override text disables the cut start and length boxes, since the override
  // replaces what they would parse.
  bool locked = !TrimBlanks(plat::GetText(txtCutOverride)).empty();
  for (QLineEdit* box : {txtCutStart, txtCutLength}) {
    box->setEnabled(!locked);
    plat::SetBackColor(box, locked ? plat::vbButtonFace : plat::vbWindowBackground);
  }
}

void frmWireFeedSetup::pnlPriorityColour_Click(int index) {
  ColourPanel* panel = pnlPriorityColour[index];
  QPointer<frmWireFeedSetup> self(this);
  // The chooser can wait on the user, so the colour is only applied if this dialog is still
  // loaded.
  std::optional<int32_t> chosen = plat::Ui().ChooseColour(panel->BackColor());
  if (chosen && plat::IsLoaded(self)) panel->SetBackColor(*chosen);
}

// ---- cell editors ----

void frmWireFeedSetup::Grid_Click(CellEditor& ed) {
  plat::FlexGrid& g = *ed.grid;
  // Any click hides the editor first. Header rows, and column 0 of the numbered grids, do not open
  // it.
  ed.editor->hide();
  if (g.Row() < 1) return;
  if (ed.numberColumn && g.Col() < 1) return;
  // A non-zero tag while the cell text is copied in stops Editor_Change from writing the same text
  // back to the grid.
  ed.tag = "1";
  plat::SetText(ed.editor, g.Text());
  ed.tag = "0";
  // Placed over the clicked cell in the border's coordinates, matched to the cell's width.
  plat::MoveTw(ed.editor, plat::GetLeft(&g) + g.CellLeft(), plat::GetTop(&g) + g.CellTop(), g.CellWidth());
  ed.editor->raise();
  ed.editor->show();
  ed.editor->setFocus(Qt::OtherFocusReason);
}

void frmWireFeedSetup::Grid_Scroll(CellEditor& ed) { ed.editor->hide(); }

void frmWireFeedSetup::Editor_Change(CellEditor& ed) {
  // Writes the editor's text into the grid's current cell, unless the tag says it is being loaded.
  if (TextValue(ed.tag) != 0) return;
  plat::FlexGrid& g = *ed.grid;
  std::string text = plat::GetText(ed.editor);
  g.SetText(text);
  // Renaming a category renames the same entry in both category lists: row 1 is entry 0, so
  // selections by index stay on the same category.
  if (ed.categories && g.Col() == 0 && g.Row() >= 1) {
    int entry = g.Row() - 1;
    if (entry < comboUnknown->count()) comboUnknown->setItemText(entry, Q(text));
    if (entry < comboCategoryOverride->count()) comboCategoryOverride->setItemText(entry, Q(text));
  }
}

// True when the key is dropped.
bool frmWireFeedSetup::Editor_KeyPress(CellEditor& ed, int keyAscii) {
  // Enter (13) hides the editor and is dropped. In the categories' expiry column, each key,
  // Backspace (8) included, is dropped unless ValidateChars accepts it with mode 1.
  if (keyAscii == 13) {
    ed.editor->hide();
    return true;
  }
  if (ed.categories && ed.grid->Col() == 2) {
    std::string ch(1, static_cast<char>(keyAscii));
    if (!ValidateChars(ch, 1)) return true;
  }
  return false;
}

void frmWireFeedSetup::keyPressEvent(QKeyEvent* e) {
  // Esc presses Cancel (no control of the dialog takes it).
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    e->accept();
    // Esc with no modifier presses Cancel, which closes without applying.
    cmdCancel->click();
    return;
  }
  plat::Form::keyPressEvent(e);
}

bool frmWireFeedSetup::eventFilter(QObject* o, QEvent* e) {
  for (CellEditor* ed : {&categoriesEditor_, &bulletinEditor_, &flashEditor_}) {
    if (o != ed->editor) continue;
    // Converts Qt keys to the codes Editor_KeyPress expects: Return or Enter give 13, Backspace
    // gives 8, and a printable unmodified key gives its ANSI byte. Any other key gives 0 and
    // passes through untouched.
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      int keyAscii = 0;
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) keyAscii = 13;
      else if (k->key() == Qt::Key_Backspace) keyAscii = 8;
      else if (!(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !k->text().isEmpty() &&
               k->text()[0].isPrint())
        keyAscii = static_cast<unsigned char>(plat::ToAnsi(k->text().left(1))[0]);
      if (keyAscii != 0 && Editor_KeyPress(*ed, keyAscii)) return true;
    } else if (e->type() == QEvent::FocusIn) {
      QLineEdit* box = ed->editor;
      // Selects all text on focus, then once more after the pending events, so the whole cell text
      // is still selected when they are done.
      box->setSelection(0, box->text().size());
      QTimer::singleShot(0, box, [box] { box->setSelection(0, box->text().size()); });
    } else if (e->type() == QEvent::FocusOut) {
      // Losing focus hides the editor; its text has already gone into the grid on each change.
      ed->editor->hide();
    }
  }
  return plat::Form::eventFilter(o, e);
}

// ---- applying ----

bool frmWireFeedSetup::RefuseApply() {
  // A feed without a news folder has no INI to write.
  if (RefuseWithoutNewsFolder(plat::GetText(txtFullNewsConfig)) || RefuseUnreadIni()) {
    applyRefused_ = true;
    return true;
  }
  // Checks, the first failing one refuses.
  double threshold = TextValue(plat::GetText(txtAudioActivationThreshold));
  // The threshold must be 0 to 100 inclusive. Each refusal sets applyRefused_, which keeps
  // cmdOK_Click from closing.
  if (threshold > 100 || threshold < 0) {
    applyRefused_ = true;
    plat::MsgBox("You can only have an Audio Activation Threshold from 0 to 100", plat::vbOKOnly);
    return true;
  }
  bool gap = false;
  // Each row needs both a name and a code, or neither. Once a blank row is seen, any later filled
  // row is refused; for example, rows 1 and 2 filled, 3 blank and 4 filled is refused at row 4.
  for (int i = 1; i <= 26; ++i) {
    bool name = !TrimBlanks(gridcategories->TextMatrix(i, 0)).empty();
    bool code = !TrimBlanks(gridcategories->TextMatrix(i, 1)).empty();
    if (name != code) {
      applyRefused_ = true;
      plat::MsgBox("You must specify a Name and Code for each Category", plat::vbInformation);
      return true;
    }
    if (!name) {
      gap = true;
    } else if (gap) {
      applyRefused_ = true;
      plat::MsgBox("You cannot have a gap between categories", plat::vbInformation);
      return true;
    }
  }
  // The test port serves only as the parser for the "baud,parity,data,stop" text.
  if (!msCommTest->SetSettings(plat::GetText(txtComPortSettings))) {
    applyRefused_ = true;
    plat::MsgBox("Invalid Serial Settings specified. The correct format is:\nBBBB,P,D,S --> Where BBBB is "
                 "the baud rate, P is the parity, D is the number of data bits, and S is the number of "
                 "stop bits. e.g. 9600,N,8,1",
                 plat::vbInformation);
    return true;
  }
  return false;
}

std::vector<plat::ProfileWrite> frmWireFeedSetup::SettingsToWrite() {
  std::vector<plat::ProfileWrite> w;
  // 257 entries: 2 general, 78 category, 9 priority, 26 bulletin, 99 flash, 2 category choices, 2
  // serial, 24 positions, 2 text, 2 delimiters, 8 audio and 3 format.
  w.reserve(257);
  auto put = [&w](const char* section, const std::string& key, const std::string& value) {
    w.push_back({section, key, value});
  };
  put("General", "Name", plat::GetText(txtWireName));
  put("General", "ExpireAudio", chkExpireAudio->isChecked() ? "1" : "0");
  for (int i = 1; i <= 26; ++i) {
    const std::string n = std::to_string(i);
    put("Categories", "Name" + n, gridcategories->TextMatrix(i, 0));
    put("Categories", "Code" + n, gridcategories->TextMatrix(i, 1));
    // Expiries above 32000 are clamped in the grid itself, so the clamped value is also what the
    // operator sees.
    if (TextValue(gridcategories->TextMatrix(i, 2)) > 32000) gridcategories->SetTextMatrix(i, 2, "32000");
    put("Categories", "Expiry" + n, gridcategories->TextMatrix(i, 2));
  }
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    put("Priorities", "Name" + n, plat::GetText(txtPriorityName[i - 1]));
    put("Priorities", "Code" + n, plat::GetText(txtPriorityCode[i - 1]));
    put("Priorities", "Colour" + n, std::to_string(pnlPriorityColour[i - 1]->BackColor()));
  }
  for (int i = 1; i <= 26; ++i)
    put("Bulletin", std::string("Type ") + static_cast<char>('A' + i - 1), gridBulletinTypes->TextMatrix(i, 1));
  for (int i = 1; i <= 99; ++i) put("Bulletin", "FlashChannel" + std::to_string(i), gridNewsFlash->TextMatrix(i, 1));
  // Selections are written 1-based, so no selection writes 0.
  put("Categories", "UnknownCategory", std::to_string(comboUnknown->currentIndex() + 1));
  put("Categories", "HighlightCategory", std::to_string(comboCategoryOverride->currentIndex() + 1));
  put("TextData", "Settings", plat::GetText(txtComPortSettings));
  put("TextData", "HandShaking", std::to_string(ComboHandshake->currentIndex()));
  const std::pair<const char*, QLineEdit*> positions[] = {
      {"TitleStart", txtTitleStart},         {"TitleLength", txtTitleLength},
      {"AuthorStart", txtAuthorStart},       {"AuthorLength", txtAuthorLength},
      {"DestinationStart", txtDestStart},    {"DestinationLength", txtDestLength},
      {"CategoryStart", txtCatStart},        {"CategoryLength", txtcatLength},
      {"PriorityStart", txtPriorStart},      {"PriorityLength", txtPriorLength},
      {"CutNoStart", txtCutStart},           {"CutNoLength", txtCutLength},
      {"CartNoStart", txtCartNoStart},       {"CartNoLength", txtCartnoLength},
      {"CopyTimeStart", txtCopyTStart},      {"CopyTimeLength", txtCopyTLength},
      {"AudioTimeStart", txtAudioTStart},    {"AudioTimeLength", txtAudioTLength},
      {"TotalTimeStart", txtTotalTStart},    {"TotalTimeLength", txtTotalTLength},
      {"AudioOutStart", txtAudioOutStart},   {"AudioOutLength", txtAudioOutLength},
      {"StoryStart", txtStoryTextStart},     {"StoryLength", txtStoryTextLength},
  };
  for (const auto& [key, box] : positions) put("TextData", key, plat::GetText(box));
  put("TextData", "DiscardFileSize", plat::GetText(txtDiscardChars));
  put("TextData", "CutOverride", plat::GetText(txtCutOverride));
  put("StoryDelimiters", "StartChar", plat::GetText(txtStartCode));
  put("StoryDelimiters", "EndChar", plat::GetText(txtEndCode));
  const std::pair<const char*, QLineEdit*> audio[] = {
      {"IndexCartNumber", txtCaptureCartindex},
      {"StartCartNumber", txtCaptureCartStart},
      {"EndCartNumber", txtCaptureCartEnd},
      {"ClearCartCount", txtClearCartCount},
      {"AudioActivationLevel", txtAudioActivationThreshold},
      {"AudioStartDuration", txtAudioActivationStart},
      {"AudioEndDuration", txtAudioActivationEnd},
      {"MaxCutLength", txtMaxCutLength},
  };
  // The audio capture boxes go through ValueText before being written; the other boxes are written
  // exactly as typed.
  for (const auto& [key, box] : audio) put("AudioCapture", key, ValueText(plat::GetText(box)));
  put("RecordAudioFormat", "Channels", std::to_string(comboAudioChannels->currentIndex() + 1));
  // The sample rate is written as the chosen item's text, which is empty with no selection.
  put("RecordAudioFormat", "SampleRate", plat::ToAnsi(comboAudioKhz->currentText()));
  put("RecordAudioFormat", "Format", std::to_string(comboAudioFormat->currentIndex() + 1));
  return w;
}

void frmWireFeedSetup::cmdApply_Click() {
  if (RefuseApply()) return;
  const std::vector<plat::ProfileWrite> w = SettingsToWrite();

  // One replacement of the whole file: a story program starting meanwhile
  // reads all old or all new values.
  const std::string path = plat::GetText(txtFullNewsConfig);
  // errno is read right after the write fails, before the message box can change it. A failed
  // write also counts as a refusal.
  if (!plat::WritePrivateProfileStrings(w, path)) {
    applyRefused_ = true;
    const int err = errno;
    plat::MsgBox(plat::NotWrittenText("The settings", path, err), plat::vbExclamation);
  }
}

void frmWireFeedSetup::cmdOK_Click() {
  // The flag is cleared first, so only a refusal from this Apply keeps the dialog open.
  applyRefused_ = false;
  QPointer<frmWireFeedSetup> self(this);
  cmdApply_Click();
  // A refusal's message waited: the dialog may have gone meanwhile.
  if (plat::IsLoaded(self) && !applyRefused_) Close();
}

void frmWireFeedSetup::cmdCancel_Click() { Close(); }

bool frmWireFeedSetup::RefuseUnreadIni() {
  // Refuses while the INI read at opening is unread, showing that object's own refusal text.
  if (!IniAtOpening.Unread()) return false;
  plat::MsgBox(IniAtOpening.RefusalText("The settings", "press Details again"), plat::vbExclamation);
  return true;
}

void frmWireFeedSetup::cmdHighlight_Click() {
  // The font shown would be the defaults, not the file's.
  if (RefuseUnreadIni()) return;
  // The record this dialog shows: the typed folder's word list and INI.
  QPointer<frmWireFeedSetup> self(this);
  std::optional<FeedSettings> saved = ShowHighlightSettings(Tag(), RecordOverride, this);
  // The saved record is kept only when an override already exists and the dialog survived the
  // highlight window; otherwise nothing changes.
  if (!self || !self->IsLoaded() || !saved || !RecordOverride) return;
  // The next opening from this dialog shows the font saved.
  RecordOverride = std::move(saved);
}

// ---- cart pickers ----

void frmWireFeedSetup::cmdAutoCaptIndex_Click() { PickCartInto(txtCaptureCartindex); }
// Each Browse button fills its own cart box through PickCartInto.
void frmWireFeedSetup::cmdAutoCaptStart_Click() { PickCartInto(txtCaptureCartStart); }
void frmWireFeedSetup::cmdAutoCaptEnd_Click() { PickCartInto(txtCaptureCartEnd); }

void frmWireFeedSetup::PickCartInto(QLineEdit* box) {
  QPointer<frmWireFeedSetup> self(this);
  QPointer<QLineEdit> target(box);
  // "0" (Esc) and "" (the browser closed) pick nothing.
  const double picked = TextValue(PickCart(ValueText(plat::GetText(box))));
  // Closed while the browser was open (or its owner with it).
  if (!plat::IsLoaded(self)) return;
  // The box is checked through its QPointer, since it may have gone while the browser was open.
  if (picked > 0 && target) plat::SetText(target, NumberText(picked));
  // Activated again; the fill-once guard keeps the other edits.
  activateWindow();
}

// ---- level measurement ----

namespace {

// The capture control of the feed's running window; no window is made.
plat::ax::HostedControl* FeedCapture(int feed) {
  // Returns null for an invalid feed or a window that is not loaded.
  if (!ValidFeed(feed) || !plat::IsLoaded(FeedForms[feed])) return nullptr;
  return FeedForms[feed]->axWavespool1.get();
}

// The clock in whole seconds.
int64_t WholeSeconds() {
  const plat::LocalTime t = plat::Now();
  // Counting days as well as time of day keeps the count rising across midnight; only differences
  // between two readings are used.
  return static_cast<int64_t>(t.dateSerial) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

void frmWireFeedSetup::cmdLearnThreshold_Click() {
  plat::ax::HostedControl* capture = FeedCapture(FeedNumber());
  // Learning needs the feed's capture control to be present and running.
  if (!capture || capture->Get(wavespool::DISPID_Status).ToLong() != wavespool::statusRunning) {
    QPointer<frmWireFeedSetup> self(this);
    plat::MsgBox("You must already have a Newsrig Audio stream running to use the 'Learn' feature.\n"
                 "Finish adjusting the audio settings and click OK. Then quit from Newsrig Server and restart "
                 "the software.\n"
                 "You can then use the 'Learn' Feature",
                 plat::vbOKOnly);
    // Without a running stream, the threshold is set to 99 if the dialog is still there after the
    // message.
    if (plat::IsLoaded(self)) plat::SetText(txtAudioActivationThreshold, "99");
    return;
  }
  cmdLearnThreshold->setEnabled(false);
  // While set, Form_QueryUnload cancels any close, so the dialog stays for the whole run.
  learnRunning_ = true;
  // Watches for 10 seconds and keeps the highest volume seen. The box starts at 0 and climbs to
  // that peak, which becomes the threshold.
  const int64_t end = WholeSeconds() + 10;
  int32_t peak = 0;
  plat::SetText(txtAudioActivationThreshold, "0");
  plat::SetText(cmdLearnThreshold, "Learning");
  std::string shown;
  QPointer<frmWireFeedSetup> self(this);
  // Waits for the next event (at most a few milliseconds) instead of
  // spinning: the level only changes when the capture control's buffers
  // are handled, and those are events.
  QEventLoop loop;
  QTimer tick;
  // The 5 ms timer wakes the waiting loop, so the countdown and level are read at least that often
  // even without other events.
  tick.start(5);
  for (int64_t now = WholeSeconds(); now < end && plat::IsLoaded(self); now = WholeSeconds()) {
    const std::string caption = "Learning: " + std::to_string(end - now);
    // The caption is set only when the seconds left change, for example "Learning: 10" down to
    // "Learning: 1".
    if (caption != shown) {
      plat::SetText(cmdLearnThreshold, caption);
      shown = caption;
    }
    if (plat::ax::HostedControl* c = FeedCapture(FeedNumber())) {
      const int32_t level = c->Get(wavespool::DISPID_Volume).ToLong();
      if (level > peak) {
        peak = level;
        plat::SetText(txtAudioActivationThreshold, std::to_string(peak));
      }
    }
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // If the dialog is gone, its controls are left alone.
  if (!plat::IsLoaded(self)) return;
  plat::SetText(cmdLearnThreshold, "Learn");
  cmdLearnThreshold->setEnabled(true);
  learnRunning_ = false;
}

// Unloads as a code-initiated close, which still goes through Form_QueryUnload.
bool frmWireFeedSetup::Close() { return Unload(plat::vbFormCode); }

void frmWireFeedSetup::Form_QueryUnload(int& cancel, int) {
  // Refuses to close while Learn is running its loop.
  if (learnRunning_) cancel = 1;
}

void frmWireFeedSetup::Form_Unload(int&) {
  // Clears the fill-once guard, the override record and the opening INI, so the next showing reads
  // the settings afresh.
  controlsFilled_ = false;
  RecordOverride.reset();
  IniAtOpening.Clear();
}
