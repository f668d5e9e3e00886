// The server settings dialog.
#include "frmSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "FeedSettings.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "ansi.h"
#include "frmWireFeedSetup.h"
#include "errors.h"
#include "msgbox.h"
#include "paths.h"
#include "profile.h"
#include "wavein.h"

// Reused by ShowSettings while it is loaded.
QPointer<frmSettings> SettingsForm;

namespace {

// Converts through plat::FromAnsi.
QString Q(const std::string& s) { return plat::FromAnsi(s); }

using plat::MakeControl;

// The six standard 16-bit formats: 11.025, 22.05 and 44.1 kHz, mono or stereo.
constexpr uint32_t k16BitFormats = 4 | 8 | 64 | 128 | 1024 | 2048;

// A port's index in this list equals its port number, with 0 meaning not used.
const char* const kPorts[] = {"Not Used", "Com 1", "Com 2", "Com 3", "Com 4"};

// A feed section's number, held at the limits of a 16-bit value.
int ServerInt(const std::string& section, const std::string& key) {
  int32_t v = plat::GetPrivateProfileInt(section, key, 0, ServerIni);
  // Example: 40000 is held at 32767.
  return std::clamp<int32_t>(v, -32768, 32767);
}

// Fills a port list and selects the port; a port outside the list gets an
// entry of its own so that Apply keeps it.
void FillPorts(QComboBox* list, int port) {
  for (int p = 0; p <= 4; ++p) list->addItem(kPorts[p], p);
  if (port >= 0 && port <= 4) {
    list->setCurrentIndex(port);
  } else {
    // For example, port 7 adds "Com 7" with data 7 and selects it.
    list->addItem(Q("Com " + std::to_string(port)), port);
    list->setCurrentIndex(list->count() - 1);
  }
}

// An empty text is never a folder; other text is resolved by plat::ResolvePath before stat.
bool IsFolder(const std::string& text) {
  if (text.empty()) return false;
  struct stat st;
  return ::stat(plat::ResolvePath(text).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

frmSettings::frmSettings() : plat::Form("frmSettings") {
  SetCaption("Settings");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  QWidget* c = Client();
  TabStrip = MakeControl<QTabWidget>(c, "TabStrip", "", 60, 60, 7215, 4095);
  for (int i = 0; i < 4; ++i) {
    auto* page = new QWidget;
    page->setObjectName(QString("TabStrip(%1)").arg(i + 1));
    TabStrip->addTab(page, Q("Wirefeed " + std::to_string(i + 1)));
    // This feed's element of a control array.
    auto n = [i](const char* name) { return plat::ArrayName(name, i); };
    auto* frame = MakeControl<QGroupBox>(page, n("frmWireFeedEnabled"), "", 120, 60, 6855, 3495);
    frame->setTitle("Details:");
    frmWireFeedEnabled[i] = frame;

    MakeControl<QLabel>(frame, n("Label1"), "Directory:", 120, 390, 1455, 255);
    txtNewsFeedPath[i] = MakeControl<QLineEdit>(frame, n("txtNewsFeedPath"), "", 1620, 360, 3735, 315);
    cmdBrowseFeedDirectory[i] =
        MakeControl<QPushButton>(frame, n("cmdBrowseFeedDirectory"), "Browse", 5460, 345, 1215, 345);

    MakeControl<QLabel>(frame, n("LblIniFIle"), "Config File", 120, 810, 1455, 255);
    txtNewsConfigFile[i] = MakeControl<QLineEdit>(frame, n("txtNewsConfigFile"), "", 1620, 780, 2175, 315);

    MakeControl<QLabel>(frame, n("Label3"), "Name:", 120, 1230, 1455, 255);
    lblNewsrigName[i] = MakeControl<QLabel>(frame, n("lblNewsrigName"), "", 1620, 1230, 3735, 255);
    lblNewsrigName[i]->setFrameShape(QFrame::Panel);
    lblNewsrigName[i]->setFrameShadow(QFrame::Sunken);
    cmdDetails[i] = MakeControl<QPushButton>(frame, n("cmdDetails"), "Details", 5460, 1185, 1215, 345);

    MakeControl<QLabel>(frame, n("Label2"), "Soundcard to record from:", 120, 1710, 2415, 255);
    comboSoundCards[i] = MakeControl<QComboBox>(frame, n("comboSoundCards"), "", 2580, 1680, 4095, 315);
    MakeControl<QLabel>(frame, n("Label12"), "Incoming Serial Port:", 120, 2130, 2415, 255);
    comboComPort[i] = MakeControl<QComboBox>(frame, n("comboComPort"), "", 2580, 2100, 1575, 315);
    MakeControl<QLabel>(frame, n("Label52"), "Bounce data to Port:", 120, 2550, 2415, 255);
    comboBouncePort[i] = MakeControl<QComboBox>(frame, n("comboBouncePort"), "", 2580, 2520, 1575, 315);
    chkNoIndexProcessing[i] =
        MakeControl<QCheckBox>(frame, n("chkNoIndexProcessing"), "Disable Index Processing", 2580, 2970, 3015, 255);

    // The feed name is refreshed on every edit of either box, which reads the disk each time.
    connect(txtNewsFeedPath[i], &QLineEdit::textChanged, this, [this, i] { RefreshName(i); });
    connect(txtNewsConfigFile[i], &QLineEdit::textChanged, this, [this, i] { RefreshName(i); });
    connect(cmdBrowseFeedDirectory[i], &QPushButton::clicked, this, [this, i] { cmdBrowseFeedDirectory_Click(i); });
    connect(cmdDetails[i], &QPushButton::clicked, this, [this, i] { cmdDetails_Click(i); });
  }
  cmdOK = MakeControl<QPushButton>(c, "cmdOK", "OK", 3420, 4260, 1215, 375);
  cmdCancel = MakeControl<QPushButton>(c, "cmdCancel", "Cancel", 4740, 4260, 1215, 375);
  cmdApply = MakeControl<QPushButton>(c, "cmdApply", "Apply", 6060, 4260, 1215, 375);
  // No button becomes the default just by taking the focus.
  for (QPushButton* b : {cmdOK, cmdCancel, cmdApply}) b->setAutoDefault(false);
  connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  connect(cmdApply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
  setFixedSize(plat::TwipsToPixels(7395), plat::TwipsToPixels(4755));
}

void frmSettings::Form_Load() {
  // What the server INI holds now (the running values until an Apply), so a
  // second Apply in one run does not write back what the first replaced;
  // all of it from one reading, which must have read the file whole.
  std::optional<plat::ProfileSnapshot> snapshot(std::in_place, ServerIni);
  serverIni_.Read(plat::ProfileFilePath(ServerIni), snapshot->ReadError());
  const uint32_t devices = plat::waveInGetNumDevs();
  for (int i = 0; i < 4; ++i) {
    const int n = i + 1;
    const std::string section = "WireFeed" + std::to_string(n);
    plat::SetText(txtNewsFeedPath[i], plat::GetPrivateProfileString(section, "NewsPath", "", ServerIni));
    plat::SetText(txtNewsConfigFile[i],
                  plat::GetPrivateProfileString(section, "ConfigFile", "newsrig.ini", ServerIni));
    // Data 0 means not used, so a feed with no card set writes 0 on Apply.
    comboSoundCards[i]->addItem("Not Used", 0);
    comboSoundCards[i]->setCurrentIndex(0);
    if (ServerInt(section, "NoIndexProcessing") != 0) chkNoIndexProcessing[i]->setChecked(true);
    // Device ids start at 0, but the stored card number starts at 1: device 0 is kept as card 1.
    for (uint32_t d = 1; d <= devices; ++d) {
      plat::WAVEINCAPS caps;
      if (plat::waveInGetDevCaps(d - 1, &caps, sizeof caps) != 0) continue;
      // Devices offering none of the six 16-bit formats are left out.
      if ((caps.dwFormats & k16BitFormats) == 0) continue;
      // strnlen stops at the array's end when the name fills it with no terminator.
      std::string name(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
      comboSoundCards[i]->addItem(Q(TrimBlanks(name)), static_cast<int>(d));
    }
    const int card = ServerInt(section, "SoundCard");
    // A card of 0 or below stays on "Not Used".
    if (card >= 1) {
      int found = -1;
      for (int k = 0; k < comboSoundCards[i]->count() && found < 0; ++k)
        if (comboSoundCards[i]->itemData(k).toInt() == card) found = k;
      if (found < 0) {
        // Configured but not present now: kept, so Apply keeps its number.
        comboSoundCards[i]->addItem(Q("Sound card " + std::to_string(card) + " (not present)"), card);
        found = comboSoundCards[i]->count() - 1;
      }
      comboSoundCards[i]->setCurrentIndex(found);
    }
    FillPorts(comboComPort[i], ServerInt(section, "CapturePort"));
    FillPorts(comboBouncePort[i], ServerInt(section, "BouncePort"));
  }
  TabStrip->setCurrentIndex(0);
  // Released before the message box, so the file is not held while the message waits.
  snapshot.reset();
  if (serverIni_.Unread()) plat::MsgBox(serverIni_.UnreadText("The server settings"), plat::vbCritical);
}

// An hourglass shows while the name is looked up. A folder ending in a slash gives " Invalid", a
// missing folder " Unknown", and otherwise the General/Name value from the feed INI, or "
// Unspecified".
void frmSettings::RefreshName(int i) {
  plat::SetScreenMousePointer(plat::vbHourglass);
  const std::string dir = TrimBlanks(plat::GetText(txtNewsFeedPath[i]));
  std::string name;
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) {
    name = " Invalid";
  } else if (!IsFolder(dir)) {
    name = " Unknown";
  } else {
    const std::string ini = dir + "\\" + TrimBlanks(plat::GetText(txtNewsConfigFile[i]));
    name = " " + plat::GetPrivateProfileString("General", "Name", "Unspecified", ini, 255);
  }
  plat::SetText(lblNewsrigName[i], name);
  plat::SetScreenMousePointer(plat::vbDefault);
}

void frmSettings::cmdBrowseFeedDirectory_Click(int i) {
  QPointer<frmSettings> self(this);
  std::string chosen =
      BrowseForFolder(this, "Select WireFeed Directory ", plat::GetText(txtNewsFeedPath[i]));
  // The picker waits, so the dialog may be gone by the time it returns.
  if (!plat::IsLoaded(self)) return;
  if (!chosen.empty()) plat::SetText(txtNewsFeedPath[i], chosen);
}

void frmSettings::cmdDetails_Click(int i) {
  const int n = i + 1;
  const std::string path =
      TrimBlanks(plat::GetText(txtNewsFeedPath[i])) + "\\" + TrimBlanks(plat::GetText(txtNewsConfigFile[i]));
  QPointer<frmSettings> self(this);
  QPointer<frmWireFeedSetup> setup(WireFeedSetupWindow());
  plat::SetText(setup->txtFullNewsConfig, path);
  std::optional<FeedSettings> defaults;
  plat::FileAtOpening ini;
  // LoadFeedSettings writes into Feeds[n], so the running settings are copied first and put back
  // whenever the set-up dialog must get the defaults.
  if (SafeFileLen(path) > 0) {
    const FeedSettings running = Feeds[n];
    LoadFeedSettings(static_cast<int16_t>(n), path, true, &ini);
    if (ini.Unread()) {
      // Nothing was read (the reader said so): the running feed keeps its
      // settings, the set-up dialog shows the defaults and saves nothing
      // over the file.
      defaults = Feeds[n];
      Feeds[n] = running;
    }
  } else {
    // No feed INI yet: the set-up dialog gets the defaults (after the
    // reader's warning), the running feed keeps its settings.
    const FeedSettings running = Feeds[n];
    LoadFeedSettings(static_cast<int16_t>(n), path, true);
    defaults = Feeds[n];
    Feeds[n] = running;
  }
  // The reader's warning waited: either dialog may have gone meanwhile.
  if (!plat::IsLoaded(self) || !plat::IsLoaded(setup)) return;
  // Empty when the feed INI was read; the set-up dialog then works from what the reader loaded.
  setup->RecordOverride = defaults;
  setup->IniAtOpening = ini;
  setup->SetTag(std::to_string(n));
  setup->ShowModal(this);
  // Closed while the set-up dialog (or a picker over it) was open.
  if (!plat::IsLoaded(self)) return;
  // The set-up dialog may have changed the feed INI's name.
  RefreshName(i);
}

bool frmSettings::WriteServerIni() {
  // Refused when the settings could not be read at load, so values that were never read are not
  // written over the file.
  if (serverIni_.Unread()) {
    plat::MsgBox(serverIni_.RefusalText("The server settings", "open it again"), plat::vbExclamation);
    return false;
  }
  std::vector<plat::ProfileWrite> w;
  for (int i = 0; i < 4; ++i) {
    const std::string section = "WireFeed" + std::to_string(i + 1);
    // A list with no selection writes 0.
    auto data = [](QComboBox* list) { return list->currentIndex() < 0 ? 0 : list->currentData().toInt(); };
    w.push_back({section, "NewsPath", plat::GetText(txtNewsFeedPath[i])});
    w.push_back({section, "ConfigFile", plat::GetText(txtNewsConfigFile[i])});
    w.push_back({section, "CapturePort", std::to_string(data(comboComPort[i]))});
    w.push_back({section, "BouncePort", std::to_string(data(comboBouncePort[i]))});
    w.push_back({section, "SoundCard", std::to_string(data(comboSoundCards[i]))});
    w.push_back({section, "NoIndexProcessing", chkNoIndexProcessing[i]->isChecked() ? "1" : "0"});
  }
  // All 24 values (six keys for each of four feeds) go out in one write.
  if (plat::WritePrivateProfileStrings(w, ServerIni)) return true;
  // errno is saved before anything else can change it.
  const int err = errno;
  const std::string path = plat::ProfileFilePath(ServerIni);
  plat::MsgBox(plat::NotWrittenText("The settings", path, err), plat::vbExclamation);
  return false;
}

void frmSettings::cmdApply_Click() {
  // The dialog stays open after Apply.
  if (!WriteServerIni()) return;
  plat::MsgBox("These settings will take effect next time you start Newsrig Server", plat::vbInformation);
}

void frmSettings::cmdOK_Click() {
  QPointer<frmSettings> self(this);
  if (!WriteServerIni()) return;
  plat::MsgBox("These settings will take effect next time you start Newsrig Server", plat::vbInformation);
  // The message box may outlive the dialog, so it is unloaded only when still loaded.
  if (plat::IsLoaded(self)) Unload();
}

void frmSettings::cmdCancel_Click() { Unload(); }

void ShowSettings(QWidget* owner) {
  // A loaded instance is shown again with its current, possibly edited values rather than being
  // rebuilt.
  if (plat::IsLoaded(SettingsForm)) {
    SettingsForm->ShowModal(owner);
    return;
  }
  SettingsForm = new frmSettings;
  SettingsForm->ShowModal(owner);
}
