// Cart store: part folders, cart records, part list files and whole carts.
#include "Airdeck_Audio_Routines.h"

#include <QCoreApplication>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "CartFileAccess.h"
#include "GeneralFunctions.h"
#include "NewsrigServerAPI.h"
#include "errors.h"
#include "fileio.h"
#include "filenums.h"
#include "folderindex.h"
#include "lebytes.h"
#include "msgbox.h"
#include "paths.h"
#include "profile.h"

std::array<CartLocation, kCartLocationCount> CartLocations;
CartInfo EmptyCart;
int16_t MaintainLegacyCartList = 1;
int16_t UseIndividualCartListFiles = 0;
int16_t AllowAudioFileLinking = 0;
std::string AudioEditorPath;

namespace {

using namespace cartio;

// ---- record layout --------------------------------------------------------

void PutText(uint8_t* p, const std::string& s, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = i < s.size() ? static_cast<uint8_t>(s[i]) : ' ';
}

bool IsCart(int32_t cart) { return cart >= kFirstCart && cart <= kLastCart; }

// A part whose folder is blank has no cart files: nothing is looked up,
// created or deleted for it.
bool HasFiles(int32_t cart) {
  return IsCart(cart) && !TrimBlanks(CartLocations[CartPart(cart) - 1].Path).empty();
}

int RecordsOfPart(int part) { return part == kCartParts ? 999 : 1000; }
int RecordOfCart(int32_t cart) { return cart - (CartPart(cart) - 1) * 1000; }

// The list file a part was opened from and the folder it was opened for.
std::array<std::string, kCartParts> g_openedListFile;
std::array<std::string, kCartParts> g_openedPath;

// Counts, per part, the writes and reopenings of its list file through this
// module, so a copy of its records knows when it is out of date.
std::array<uint64_t, kCartParts> g_partChanges{};

void PartChanged(int part) {
  if (part >= 1 && part <= kCartParts) ++g_partChanges[part - 1];
}

void ClosePart(int part) {
  PartChanged(part);
  CartLocation& loc = CartLocations[part - 1];
  if (loc.FileNumber >= 1) plat::FileClose(loc.FileNumber);
  loc.FileNumber = 0;
  g_openedListFile[part - 1].clear();
  g_openedPath[part - 1].clear();
}

// Opens the part's list file under its number (a free one when it has none).
void OpenPart(int part) {
  PartChanged(part);
  CartLocation& loc = CartLocations[part - 1];
  if (loc.FileNumber >= 1)
    plat::FileClose(loc.FileNumber);
  else
    loc.FileNumber = plat::FreeFile();
  g_openedListFile[part - 1] = loc.ListFile;
  g_openedPath[part - 1] = loc.Path;
  if (loc.FileNumber < 1 ||
      plat::FileOpen(loc.FileNumber, loc.ListFile, plat::OpenMode::Random, kCartInfoSize) != 0) {
    // A part that could not be opened holds no number another file may take.
    loc.FileNumber = 0;
    g_openedListFile[part - 1].clear();
    g_openedPath[part - 1].clear();
  }
}

// A part open on another folder's list moves to `path` only once the new
// list file is open; until then its files and its list stay where they were.
void MovePart(int part, const std::string& path, const std::string& listFile) {
  CartLocation& loc = CartLocations[part - 1];
  if (loc.FileNumber < 1 || g_openedListFile[part - 1] == listFile) {
    loc.Path = path;
    loc.ListFile = listFile;
    OpenPart(part);
    return;
  }
  int16_t fresh = plat::FreeFile();
  if (fresh < 1 || plat::FileOpen(fresh, listFile, plat::OpenMode::Random, kCartInfoSize) != 0) return;
  PartChanged(part);
  plat::FileClose(loc.FileNumber);
  loc.FileNumber = fresh;
  loc.Path = path;
  loc.ListFile = listFile;
  g_openedListFile[part - 1] = listFile;
  g_openedPath[part - 1] = path;
}

// Recordings running into each part, and the folder a held part moves to
// once the last of them ends.
std::array<int, kCartParts> g_holds{};
struct PartMove {
  std::string path, listFile;
};
std::array<std::optional<PartMove>, kCartParts> g_pendingMove;

int32_t WriteEmptyRecords(int16_t fileNumber, int32_t from, int32_t to) {
  auto bytes = EncodeCartInfo(EmptyCart);
  for (int32_t r = from; r <= to; ++r) {
    int32_t err = plat::FilePutRecord(fileNumber, r, bytes.data(), kCartInfoSize);
    if (err) return err;
  }
  return 0;
}

// Opens the part on `path` (moving it there) and fills its list file up to
// its records. A part that a recording holds on another folder moves when
// the recording ends: its audio and its record stay together.
void ConnectPart(int part, const std::string& path, const std::string& listFile) {
  CartLocation& loc = CartLocations[part - 1];
  if (g_holds[part - 1] > 0 && loc.FileNumber >= 1 && g_openedListFile[part - 1] != listFile) {
    g_pendingMove[part - 1] = PartMove{path, listFile};
    return;
  }
  g_pendingMove[part - 1].reset();
  MovePart(part, path, listFile);
  if (loc.FileNumber < 1 || loc.ListFile != listFile) return;
  // Opened for reading only: no record of the part can be written.
  if (int refused = plat::FileWriteRefused(loc.FileNumber))
    AddHistoryLine("The cart list " + listFile + " cannot be written : " + plat::ErrnoDescription(refused, listFile));
  int64_t length = plat::FileLength(loc.FileNumber);
  int records = RecordsOfPart(part);
  if (length >= 0 && static_cast<double>(length) / kCartInfoSize < records) {
    // Round to nearest, an exact half to the even number.
    auto first = static_cast<int32_t>(std::nearbyint(static_cast<double>(length) / kCartInfoSize + 1));
    WriteEmptyRecords(loc.FileNumber, first, records);
    OpenPart(part);
  }
}

// While a whole-cart operation runs, its problems wait until its changes
// are taken back or done: a message box lets events run (a redraw after a
// recording), which must not find a cart half changed.
std::vector<std::pair<std::string, int32_t>>* g_heldProblems = nullptr;

void ProblemWithPointer(const std::string& what, int32_t err) {
  if (g_heldProblems) {
    g_heldProblems->push_back({what, err});
    return;
  }
  plat::ShowNormalPointer();
  ReportProblem(what, static_cast<int16_t>(err));
}

class HoldProblems {
 public:
  HoldProblems() {
    if (!g_heldProblems) g_heldProblems = &held_;
  }
  ~HoldProblems() {
    if (g_heldProblems != &held_) return;
    g_heldProblems = nullptr;
    for (const auto& [what, err] : held_) ProblemWithPointer(what, err);
  }
  HoldProblems(const HoldProblems&) = delete;
  HoldProblems& operator=(const HoldProblems&) = delete;

 private:
  std::vector<std::pair<std::string, int32_t>> held_;
};

}  // namespace

// ---- record layout ----------------------------------------------------------

std::array<uint8_t, kCartInfoSize> EncodeCartInfo(const CartInfo& info) {
  std::array<uint8_t, kCartInfoSize> b{};
  uint8_t* p = b.data();
  PutText(p + 0, info.Line1, 20);
  PutText(p + 20, info.Line2, 20);
  PutText(p + 40, info.Line3, 20);
  plat::PutLE32(p + 60, static_cast<uint32_t>(info.BackColor));
  plat::PutLE32(p + 64, static_cast<uint32_t>(info.ForeColor));
  plat::PutLE16(p + 68, static_cast<uint16_t>(info.Reserved1));
  std::memcpy(p + 70, info.Reserved2.data(), 142);
  std::memcpy(p + 212, info.Reserved3.data(), 40);
  for (int i = 0; i < 5; ++i) plat::PutLE16(p + 252 + 2 * i, static_cast<uint16_t>(info.Reserved4[i]));
  plat::PutLEFloat(p + 262, info.CuePoint1);
  plat::PutLEFloat(p + 266, info.CuePoint2);
  plat::PutLEFloat(p + 270, info.CuePoint3);
  plat::PutLEFloat(p + 274, info.Length);
  plat::PutLEFloat(p + 278, info.StartPoint);
  plat::PutLEFloat(p + 282, info.EndPoint);
  plat::PutLEFloat(p + 286, info.PlayLength);
  std::memcpy(p + 290, info.Reserved5.data(), 10);
  return b;
}

CartInfo DecodeCartInfo(const uint8_t* p) {
  CartInfo info;
  DecodeCartInfoInto(p, info);
  return info;
}

void DecodeCartInfoInto(const uint8_t* p, CartInfo& info) {
  info.Line1.assign(reinterpret_cast<const char*>(p + 0), 20);
  info.Line2.assign(reinterpret_cast<const char*>(p + 20), 20);
  info.Line3.assign(reinterpret_cast<const char*>(p + 40), 20);
  info.BackColor = static_cast<int32_t>(plat::GetLE32(p + 60));
  info.ForeColor = static_cast<int32_t>(plat::GetLE32(p + 64));
  info.Reserved1 = static_cast<int16_t>(plat::GetLE16(p + 68));
  std::memcpy(info.Reserved2.data(), p + 70, 142);
  std::memcpy(info.Reserved3.data(), p + 212, 40);
  for (int i = 0; i < 5; ++i) info.Reserved4[i] = static_cast<int16_t>(plat::GetLE16(p + 252 + 2 * i));
  info.CuePoint1 = plat::GetLEFloat(p + 262);
  info.CuePoint2 = plat::GetLEFloat(p + 266);
  info.CuePoint3 = plat::GetLEFloat(p + 270);
  info.Length = plat::GetLEFloat(p + 274);
  info.StartPoint = plat::GetLEFloat(p + 278);
  info.EndPoint = plat::GetLEFloat(p + 282);
  info.PlayLength = plat::GetLEFloat(p + 286);
  std::memcpy(info.Reserved5.data(), p + 290, 10);
}

// ---- names --------------------------------------------------------------------

int16_t CartPart(int32_t cart) {
  if (cart < 0 || cart > 10000) return 11;
  return static_cast<int16_t>(cart == 0 ? 0 : (cart - 1) / 1000 + 1);
}

std::string CartFolder(int32_t cart) {
  if (!IsCart(cart)) return "";
  return CartLocations[CartPart(cart) - 1].Path;
}

std::string CartFileBase(int32_t cart) {
  if (!HasFiles(cart)) return "";
  char num[8];
  std::snprintf(num, sizeof num, "%05d", static_cast<int>(cart));
  return CartFolder(cart) + "/ADK" + num;
}

std::string CartNotesFile(int32_t cart) {
  if (!HasFiles(cart)) return "";
  return CartFileBase(cart) + ".TXT";
}

std::string CartAudioFile(int32_t cart) {
  if (!HasFiles(cart)) return "";
  std::string base = CartFileBase(cart);
  if (AllowAudioFileLinking != 0 && SafeFileLen(base + ".FLK") > 0) {
    std::string line;
    if (ReadFirstLine(base + ".FLK", line) && !line.empty()) return line;
  }
  return base + ".WAV";
}

std::vector<std::string> CartFileNames(int32_t cart) {
  if (!HasFiles(cart)) return {};
  std::vector<std::string> names;
  ListFiles(CartFileBase(cart), names);
  return names;
}

// ---- settings -----------------------------------------------------------------

void InitEmptyCart() {
  CartInfo e;
  e.BackColor = static_cast<int32_t>(0x8000000F);
  e.ForeColor = static_cast<int32_t>(0x80000012);
  e.Length = -1;
  e.PlayLength = -1;
  EmptyCart = e;
}

void ReadCartStoreSettings(const std::string& iniFile) {
  InitEmptyCart();
  for (int n = 1; n <= kCartLocationCount; ++n)
    CartLocations[n - 1].Path =
        plat::GetPrivateProfileString("FileLocations", "Carts" + std::to_string(n), "", iniFile);
  std::string sample =
      plat::GetPrivateProfileString("FileLocations", "SampleEditor", AudioEditorPath, iniFile);
  AudioEditorPath = plat::GetPrivateProfileString("FileLocations", "AudioEditor", sample, iniFile);
  MaintainLegacyCartList =
      static_cast<int16_t>(plat::GetPrivateProfileInt("Audio", "MaintainLegacyCartList", 1, iniFile));
  UseIndividualCartListFiles = static_cast<int16_t>(
      plat::GetPrivateProfileInt("Audio", "UseIndividualCartListFiles", 0, iniFile));
  AllowAudioFileLinking =
      static_cast<int16_t>(plat::GetPrivateProfileInt("Audio", "AllowAudioFileLinking", 0, iniFile));
  EmptyCart.BackColor = plat::GetPrivateProfileInt("Audio", "EmptyCartBackColor",
                                                   static_cast<int32_t>(0x8000000F), iniFile);
  EmptyCart.ForeColor = plat::GetPrivateProfileInt("Audio", "EmptyCartForeColor",
                                                   static_cast<int32_t>(0x80000012), iniFile);
}

// ---- part list files -------------------------------------------------------------

void ReopenPartList(int part) {
  if (part < 1 || part > kCartParts) return;
  PartChanged(part);
  CartLocation& loc = CartLocations[part - 1];
  if (loc.FileNumber < 1) return;
  plat::FileClose(loc.FileNumber);
  if (plat::FileOpen(loc.FileNumber, loc.ListFile, plat::OpenMode::Random, kCartInfoSize) != 0) {
    loc.FileNumber = 0;
    g_openedListFile[part - 1].clear();
  }
}

void CloseCartboardParts() {
  for (int n = 1; n <= kCartParts; ++n) {
    ClosePart(n);
    g_holds[n - 1] = 0;
    g_pendingMove[n - 1].reset();
  }
}

int32_t ConnectCartboardParts() {
  // The folders asked for. A part open on another folder stays whole there,
  // its cart files and its list file, until its new list file is open: events
  // (recordings) run while a question below waits, and a part that is not
  // moved (No, Cancel, a problem) goes on where it was.
  std::array<std::string, kCartParts> path, listFile;
  int unset = 0;
  for (int n = 1; n <= kCartParts; ++n) {
    CartLocation& loc = CartLocations[n - 1];
    g_pendingMove[n - 1].reset();
    path[n - 1] = loc.Path;
    listFile[n - 1] = loc.Path + "/Carts" + std::to_string(n) + ".lst";
    if (TrimBlanks(loc.Path).empty()) ++unset;
    if (loc.FileNumber >= 1 && g_openedListFile[n - 1] != listFile[n - 1]) {
      loc.Path = g_openedPath[n - 1];
      loc.ListFile = g_openedListFile[n - 1];
    } else {
      loc.ListFile = listFile[n - 1];
    }
  }

  if (unset > 0) {
    plat::MsgBox(std::to_string(unset) +
                     " locations of the Cartboard have not been set : Please check your configuration.",
                 plat::vbCritical | plat::vbOKOnly);
    return -1;
  }

  for (int n = 1; n <= kCartParts; ++n) {
    bool exists = false;
    int32_t err = FindFile(listFile[n - 1], exists);
    if (err) {
      ReportProblem("connecting part " + std::to_string(n) + " of the Cartboard to : " + TrimBlanks(path[n - 1]),
                    static_cast<int16_t>(err));
      continue;
    }
    if (!exists) {
      int answer = plat::MsgBox("Part " + std::to_string(n) + " of the Cartboard has not been found.\n" +
                                    "Do you wish to create it in :\n" + listFile[n - 1],
                                plat::vbYesNoCancel | plat::vbQuestion);
      if (answer == plat::vbCancel) return -1;
      if (answer == plat::vbNo) continue;
    }
    ConnectPart(n, path[n - 1], listFile[n - 1]);
  }
  return 0;
}

void HoldCartPart(int32_t cart) {
  if (IsCart(cart)) ++g_holds[CartPart(cart) - 1];
}

void ReleaseCartPart(int32_t cart) {
  if (!IsCart(cart)) return;
  const int part = CartPart(cart);
  if (g_holds[part - 1] > 0 && --g_holds[part - 1] == 0 && g_pendingMove[part - 1]) {
    PartMove move = *g_pendingMove[part - 1];
    ConnectPart(part, move.path, move.listFile);
  }
}

// ---- records -------------------------------------------------------------------------

int16_t ReadCartInfo(CartInfo& info, int32_t cart) {
  info = EmptyCart;
  if (!IsCart(cart)) return -1;
  std::array<uint8_t, kCartInfoSize> bytes{};
  const std::string base = CartFileBase(cart);
  std::string infoFile = base + ".LST";
  int32_t err = 0;
  if (UseIndividualCartListFiles != 0 && !base.empty() && SafeFileLen(infoFile) > 0) {
    err = ReadRecordOfFile(infoFile, 1, bytes.data());
    if (err) return static_cast<int16_t>(err);
  } else {
    int16_t fn = CartLocations[CartPart(cart) - 1].FileNumber;
    err = fn < 1 ? plat::kErrBadFileNameOrNumber
                 : plat::FileGetRecord(fn, RecordOfCart(cart), bytes.data(), kCartInfoSize);
  }
  if (!err) DecodeCartInfoInto(bytes.data(), info);
  if (!(info.EndPoint > 0 && info.PlayLength > 0)) {
    info.StartPoint = 0;
    info.EndPoint = info.Length;
    info.PlayLength = info.EndPoint - info.StartPoint;
  }
  if (info.Length == -1 || err) info = EmptyCart;
  return static_cast<int16_t>(err);
}

// ---- walks over many records -----------------------------------------------------

// The change notices of every walk come through the one instance kept for
// such walks.
using WalkNotices = plat::FileChangeNotices;

struct CartRecordWalk::Impl : WalkNotices::Listener {
  // Records read from a list file at once.
  static constexpr int kBlock = 100;
  enum class Way { Unset, Copy, Direct };
  struct Part {
    Way way = Way::Unset;
    uint64_t changes = 0;  // g_partChanges when taken up
    int fd = -1;
    int wd = -1;
    bool stale = false;  // changed since its block was read
  };
  std::array<Part, kCartParts> parts;
  // The block read last: records first .. first + kBlock - 1 of a part,
  // zeros past the end of the file.
  int blockPart = 0;
  int blockFirst = 0;
  std::vector<uint8_t> block;

  Impl() : block(static_cast<size_t>(kBlock) * kCartInfoSize) { WalkNotices::Get().Listen(this); }
  ~Impl() {
    WalkNotices& n = WalkNotices::Get();
    n.Leave(this);
    for (Part& p : parts)
      if (p.wd >= 0) n.Unwatch(p.wd);
  }

  void Noticed(int wd, bool overflow) override {
    for (Part& p : parts)
      if (overflow || (p.wd >= 0 && wd == p.wd)) p.stale = true;
  }

  void Forget(int part) {
    Part& p = parts[part - 1];
    if (p.wd >= 0) WalkNotices::Get().Unwatch(p.wd);
    p.wd = -1;
    p.way = Way::Direct;
    if (blockPart == part) blockPart = 0;
  }

  // Takes up the list file open under the part's number now.
  void TakeUp(int part) {
    Part& p = parts[part - 1];
    Forget(part);
    p.changes = g_partChanges[part - 1];
    const int16_t fn = CartLocations[part - 1].FileNumber;
    p.fd = fn >= 1 ? plat::FileDescriptor(fn) : -1;
    if (p.fd < 0 || !plat::IsLocalFileSystem(p.fd)) return;
    // Watched before anything is read: no change after a read goes unnoticed.
    p.wd = WalkNotices::Get().Watch(p.fd);
    if (p.wd >= 0) p.way = Way::Copy;
  }

  // Reads the block holding the record; false when the file cannot be read.
  bool Fill(int part, int record) {
    Part& p = parts[part - 1];
    p.stale = false;
    blockPart = 0;
    blockFirst = (record - 1) / kBlock * kBlock + 1;
    const size_t size = block.size();
    size_t got = 0;
    if (!plat::ReadFullyAt(p.fd, block.data(), size, int64_t{blockFirst - 1} * kCartInfoSize, got)) return false;
    std::memset(block.data() + got, 0, size - got);
    blockPart = part;
    return true;
  }
};

CartRecordWalk::CartRecordWalk() : d_(std::make_unique<Impl>()) {}
CartRecordWalk::~CartRecordWalk() = default;

int16_t CartRecordWalk::Read(CartInfo& info, int32_t cart) {
  if (!IsCart(cart) || UseIndividualCartListFiles != 0) return ReadCartInfo(info, cart);
  const int part = CartPart(cart);
  const int record = RecordOfCart(cart);
  Impl& d = *d_;
  Impl::Part& p = d.parts[part - 1];
  if (p.way == Impl::Way::Unset || p.changes != g_partChanges[part - 1]) d.TakeUp(part);
  if (p.way != Impl::Way::Copy) return ReadCartInfo(info, cart);
  if (p.stale || d.blockPart != part || record < d.blockFirst || record >= d.blockFirst + Impl::kBlock) {
    // A list file closed behind the module's back (every file number closed
    // at the end) is taken up again, as it now stands, at the next block.
    if (plat::FileDescriptor(CartLocations[part - 1].FileNumber) != p.fd) {
      d.TakeUp(part);
      if (p.way != Impl::Way::Copy) return ReadCartInfo(info, cart);
    }
    if (!d.Fill(part, record)) {
      d.Forget(part);
      return ReadCartInfo(info, cart);
    }
  }
  const uint8_t* bytes = d.block.data() + static_cast<size_t>(record - d.blockFirst) * kCartInfoSize;
  if (plat::GetLEFloat(bytes + 274) == -1) {
    info = EmptyCart;
    return 0;
  }
  DecodeCartInfoInto(bytes, info);
  if (!(info.EndPoint > 0 && info.PlayLength > 0)) {
    info.StartPoint = 0;
    info.EndPoint = info.Length;
    info.PlayLength = info.EndPoint - info.StartPoint;
  }
  return 0;
}

int32_t WriteCartInfo(CartInfo& info, int32_t cart) {
  if (!IsCart(cart)) return -1;
  if (!(info.EndPoint > 0)) {
    info.StartPoint = 0;
    info.EndPoint = info.Length;
    info.PlayLength = info.EndPoint - info.StartPoint;
  }
  int32_t result = 0;
  auto bytes = EncodeCartInfo(info);
  if (MaintainLegacyCartList != 0) {
    int part = CartPart(cart);
    PartChanged(part);
    int16_t fn = CartLocations[part - 1].FileNumber;
    result = fn < 1 ? plat::kErrBadFileNameOrNumber
                    : plat::FilePutRecord(fn, RecordOfCart(cart), bytes.data(), kCartInfoSize);
    ReopenPartList(part);
  }
  if (UseIndividualCartListFiles != 0) {
    const std::string base = CartFileBase(cart);
    std::string infoFile = base + ".LST";
    if (base.empty()) {
      if (info.Length != -1) result = -1;
    } else if (info.Length == -1) {
      if (SafeFileLen(infoFile) >= 0) {
        int32_t err = KillFile(infoFile);
        if (err)
          ReportProblem("removing the information file for cart " + std::to_string(cart),
                        static_cast<int16_t>(err));
      }
    } else if (WriteRecordOfFile(infoFile, 1, bytes.data()) != 0) {
      result = -1;
    }
  }
  return result;
}

void SetCartDescription(const std::string& description, CartInfo& info) {
  auto slice = [&](size_t from) {
    std::string s = from < description.size() ? description.substr(from, 20) : "";
    s.resize(20, ' ');
    return s;
  };
  info.Line1 = slice(0);
  info.Line2 = slice(20);
  info.Line3 = slice(40);
}

std::string GetCartDescription(const CartInfo& info) {
  auto fixed = [](std::string s) {
    s.resize(20, ' ');
    return s;
  };
  return fixed(info.Line1) + fixed(info.Line2) + fixed(info.Line3);
}

bool CartStillAsRead(int32_t cart, const CartInfo& before) {
  CartInfo now;
  if (ReadCartInfo(now, cart) == 0 && EncodeCartInfo(now) == EncodeCartInfo(before)) return true;
  plat::MsgBox("Cart " + std::to_string(cart) + " has changed in the meantime, so nothing was done.",
               plat::vbExclamation);
  return false;
}

// ---- whole carts -----------------------------------------------------------------------

namespace {

// A cart's record as stored, to be put back byte for byte.
struct StoredRecord {
  bool list = false;
  std::array<uint8_t, kCartInfoSize> listBytes{};
  bool infoFile = false;
  std::array<uint8_t, kCartInfoSize> infoBytes{};
};

int32_t SaveRecord(int32_t cart, StoredRecord& saved) {
  if (MaintainLegacyCartList != 0) {
    const int16_t fn = CartLocations[CartPart(cart) - 1].FileNumber;
    if (fn < 1) return plat::kErrBadFileNameOrNumber;
    if (int32_t err = plat::FileGetRecord(fn, RecordOfCart(cart), saved.listBytes.data(), kCartInfoSize)) return err;
    saved.list = true;
  }
  const std::string base = CartFileBase(cart);
  if (UseIndividualCartListFiles != 0 && !base.empty() && SafeFileLen(base + ".LST") > 0) {
    if (int32_t err = ReadRecordOfFile(base + ".LST", 1, saved.infoBytes.data())) return err;
    saved.infoFile = true;
  }
  return 0;
}

int32_t PutRecordBack(int32_t cart, const StoredRecord& saved) {
  int32_t result = 0;
  if (saved.list) {
    const int part = CartPart(cart);
    PartChanged(part);
    const int16_t fn = CartLocations[part - 1].FileNumber;
    result = fn < 1 ? plat::kErrBadFileNameOrNumber
                    : plat::FilePutRecord(fn, RecordOfCart(cart), saved.listBytes.data(), kCartInfoSize);
    ReopenPartList(part);
  }
  const std::string base = CartFileBase(cart);
  if (UseIndividualCartListFiles != 0 && !base.empty()) {
    int32_t err = 0;
    if (saved.infoFile) err = WriteRecordOfFile(base + ".LST", 1, saved.infoBytes.data());
    else if (SafeFileLen(base + ".LST") >= 0) err = KillFile(base + ".LST");
    if (err && !result) result = err;
  }
  return result;
}

// The changes of one whole-cart operation: taken back, newest first, when
// a later step fails; the files set aside go once every step is done.
class CartChanges {
 public:
  void OnUndo(std::string what, std::function<int32_t()> undo) { undo_.push_back({std::move(what), std::move(undo)}); }
  void OnDone(std::string path) { drop_.push_back(std::move(path)); }
  // A step that cannot be taken back is said, with the names it leaves.
  void TakeBack() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
      if (int32_t err = it->undo(); err && !it->what.empty()) ProblemWithPointer(it->what, err);
    undo_.clear();
    drop_.clear();
  }
  void Done() {
    for (const std::string& path : drop_)
      if (int32_t err = KillFile(path)) ProblemWithPointer("deleting a cart file: " + path, err);
    undo_.clear();
    drop_.clear();
  }

 private:
  struct Undo {
    std::string what;
    std::function<int32_t()> undo;
  };
  std::vector<Undo> undo_;
  std::vector<std::string> drop_;
};

int32_t RenameStep(CartChanges& c, const std::string& from, const std::string& to) {
  int32_t err = RenameFile(from, to);
  // A file an earlier failed put-back left elsewhere has been named there.
  if (!err)
    c.OnUndo("putting back the file : " + to + " (its name was " + GetFileNameFromPath(from) + ")",
             [from, to] { return SafeFileLen(to) < 0 ? 0 : RenameFile(to, from); });
  return err;
}

// Writes the record; a failed write is put back at once, a written one
// when the operation is taken back.
int32_t WriteRecordStep(CartChanges& c, int32_t cart, CartInfo info) {
  StoredRecord old;
  if (int32_t err = SaveRecord(cart, old)) return err;
  int32_t err = WriteCartInfo(info, cart);
  if (err) {
    PutRecordBack(cart, old);
    return err;
  }
  c.OnUndo("putting back the record of cart " + std::to_string(cart) + " in " + CartLocations[CartPart(cart) - 1].ListFile,
           [cart, old] { return PutRecordBack(cart, old); });
  return 0;
}

// A base name in `folder` that no file has yet, and none of `taken`.
std::string FreshBase(const std::string& folder, const std::vector<std::string>& taken = {}) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string base = folder + "/" + GetFileTitle(MakeTempFileName(folder, ""));
    std::vector<std::string> names;
    if (std::find(taken.begin(), taken.end(), base) == taken.end() && ListFiles(base, names) == 0 && names.empty())
      return base;
  }
  return folder + "/" + GetFileTitle(MakeTempFileName(folder, ""));
}

// Renames the files `names` of `folder` to `asideBase` with their
// extensions, to be deleted once the operation is done; the first failure's
// error number, with the name in `failed`.
int32_t SetAside(CartChanges& c, const std::string& folder, const std::vector<std::string>& names,
                 const std::string& asideBase, std::string& failed) {
  for (const std::string& name : names) {
    const std::string to = asideBase + "." + GetFileExtension(name);
    if (int32_t err = RenameStep(c, folder + "/" + name, to)) {
      failed = name;
      return err;
    }
    c.OnDone(to);
  }
  return 0;
}

int32_t RecordProblem(const std::string& what, int32_t cart, int32_t err) {
  ProblemWithPointer(what + " the record of cart " + std::to_string(cart), err);
  return err;
}

}  // namespace

int32_t CartRecordWriteRefused(int32_t cart) {
  if (!IsCart(cart) || MaintainLegacyCartList == 0) return 0;
  const CartLocation& loc = CartLocations[CartPart(cart) - 1];
  if (loc.FileNumber < 1) return plat::kErrBadFileNameOrNumber;
  const int refused = plat::FileWriteRefused(loc.FileNumber);
  return refused ? plat::ErrorFromErrno(refused, loc.ListFile) : 0;
}

int32_t DeleteCart(int32_t cart, bool deleteAudio, bool quiet) {
  if (!IsCart(cart)) return -1;
  auto problem = [quiet](const std::string& what, int32_t err) {
    if (!quiet) ProblemWithPointer(what, err);
    return err;
  };
  // The record first, then the files (set aside until every one is): a
  // step that fails takes back the others.
  const std::string folder = CartFolder(cart);
  std::string audio = deleteAudio ? CartAudioFile(cart) : "";
  if (SafeFileLen(audio) < 0) audio.clear();
  HoldProblems hold;
  CartChanges c;
  StoredRecord old;
  if (int32_t err = SaveRecord(cart, old))
    return problem("reading the record of cart " + std::to_string(cart), err);
  if (int32_t err = WriteRecordStep(c, cart, EmptyCart))
    return problem("writing the record of cart " + std::to_string(cart), err);
  // Listed once the record is written (which may remove its own file).
  const std::vector<std::string> names = CartFileNames(cart);
  bool ownAudio = false;
  for (const std::string& name : names)
    if (!audio.empty() && SameFile(audio, folder + "/" + name)) ownAudio = true;
  std::string failed;
  if (int32_t err = SetAside(c, folder, names, FreshBase(folder), failed)) {
    c.TakeBack();
    if (ownAudio && SameFile(audio, folder + "/" + failed))
      return problem("deleting the audio file for cart " + std::to_string(cart), err);
    return problem("deleting a cart file: " + failed, err);
  }
  // A linked audio file elsewhere goes last: it cannot be put back.
  if (!audio.empty() && !ownAudio) {
    if (int32_t err = KillFile(audio)) {
      c.TakeBack();
      return problem("deleting the audio file for cart " + std::to_string(cart), err);
    }
  }
  c.Done();
  return 0;
}

namespace {

// A file copied under a temporary name beside the name it is to take.
struct StagedCopy {
  std::string name;   // the file copied, as listed
  std::string temp;   // the copy
  std::string final;  // its name once every copy is whole
};

void DropStaged(const std::vector<StagedCopy>& staged) {
  for (const StagedCopy& s : staged)
    if (int32_t err = KillFile(s.temp)) ProblemWithPointer("deleting the file : " + s.temp, err);
}

// Copies the files `names` of `fromFolder` under temporary names into the
// folder of `toBase`, each meant for `toBase` & "." & its extension (in upper
// case when `upperExt`), with the progress title `title` (by the extension
// when ""). At the first failed copy the copies made are removed, the
// problem is reported and the shell's result returned: nothing is left at
// the destination.
int32_t StageCopies(const std::string& fromFolder, const std::vector<std::string>& names, const std::string& toBase,
                    bool upperExt, const std::string& title, std::vector<StagedCopy>& staged) {
  staged.clear();
  if (names.empty()) return 0;
  const std::string folder = GetPathFromFileName(toBase);
  const std::string tempBase = FreshBase(folder);
  for (const std::string& name : names) {
    std::string ext = GetFileExtension(name);
    if (upperExt) ext = plat::UpperCase(ext);
    StagedCopy copy{name, tempBase + "." + ext, toBase + "." + ext};
    const std::string shown = !title.empty() ? title : ext == "WAV" ? "Copying Cart Audio" : "Copying Cart Files";
    int32_t r = ShellCopyOrMove(fromFolder + "/" + name, copy.temp, shown, nullptr, false, true);
    if (r != 0) {
      DropStaged(staged);
      ProblemWithPointer("copying the file : " + name, 0);
      return r;
    }
    // Two names with one extension in upper case make one copy, the last.
    if (std::none_of(staged.begin(), staged.end(), [&](const StagedCopy& s) { return s.temp == copy.temp; }))
      staged.push_back(std::move(copy));
  }
  return 0;
}

// Gives every staged copy its own name; the copies go when the operation
// is taken back. The first failure's error number, reported.
int32_t PlaceStaged(CartChanges& c, const std::vector<StagedCopy>& staged) {
  for (const StagedCopy& s : staged) c.OnUndo("deleting the file : " + s.temp, [temp = s.temp] { return KillFile(temp); });
  for (const StagedCopy& s : staged) {
    if (int32_t err = RenameStep(c, s.temp, s.final)) {
      ProblemWithPointer("copying the file : " + s.name, err);
      return err;
    }
  }
  return 0;
}

// Copies the source's files and record over the destination. The copies
// are made under temporary names first; only once every one is whole do
// the destination's files go aside and the copies take their names, then
// the record is written. Any failure is reported; the caller takes the
// changes back.
int32_t CopyCartOver(CartChanges& c, int32_t source, int32_t destination) {
  CartInfo info;
  if (int32_t err = ReadCartInfo(info, source)) return RecordProblem("reading", source, err);
  if (int32_t err = CartRecordWriteRefused(destination)) return RecordProblem("writing", destination, err);
  plat::ShowHourglass();
  std::vector<StagedCopy> staged;
  int32_t r = StageCopies(CartFolder(source), CartFileNames(source), CartFileBase(destination), true, "", staged);
  if (r != 0) return r;
  const std::string folder = CartFolder(destination);
  std::vector<std::string> taken;
  if (!staged.empty()) taken.push_back(GetPathFromFileName(staged[0].temp) + "/" + GetFileTitle(staged[0].temp));
  std::string failed;
  if (int32_t err = SetAside(c, folder, CartFileNames(destination), FreshBase(folder, taken), failed)) {
    DropStaged(staged);
    ProblemWithPointer("clearing a destination cart file: " + failed, err);
    return err;
  }
  if (int32_t err = PlaceStaged(c, staged)) return err;
  if (int32_t err = WriteRecordStep(c, destination, info)) return RecordProblem("writing", destination, err);
  return 0;
}

}  // namespace

int32_t CopyCart(int32_t source, int32_t destination, bool noAsk) {
  if (!HasFiles(source) || !HasFiles(destination)) return -1;
  if (!noAsk && !CartFileNames(destination).empty()) {
    CartInfo sourceInfo, destInfo;
    ReadCartInfo(sourceInfo, source);
    ReadCartInfo(destInfo, destination);
    int answer = plat::MsgBox("There is already something in cart " + std::to_string(destination) +
                                  ", Do you want to overwrite it?",
                              plat::vbYesNo | plat::vbQuestion | plat::vbDefaultButton2);
    if (answer != plat::vbYes) return -1;
    // Both carts as they were when the question was asked.
    if (!CartStillAsRead(source, sourceInfo) || !CartStillAsRead(destination, destInfo)) return -1;
  }
  HoldProblems hold;
  CartChanges c;
  int32_t r = CopyCartOver(c, source, destination);
  if (r != 0) {
    c.TakeBack();
    plat::ShowNormalPointer();
    return r;
  }
  c.Done();
  plat::ShowNormalPointer();
  return 0;
}

namespace {

// The file steps and record writes of a move (see MoveCart), each taken
// back by `c` when a later one fails; every failure is reported.
int32_t MoveSteps(CartChanges& c, int32_t source, int32_t destination, const CartInfo& sourceInfo,
                  const CartInfo& destInfo, bool swap, bool overwrite) {
  const std::string destFolder = CartFolder(destination);
  const std::string sourceFolder = CartFolder(source);
  const std::string destBase = CartFileBase(destination);
  const std::string sourceBase = CartFileBase(source);
  const bool sameFolder = sourceFolder == destFolder;
  const std::string tempBase = FreshBase(destFolder);

  if (swap) {
    for (const std::string& name : CartFileNames(destination)) {
      if (int32_t err = RenameStep(c, destFolder + "/" + name, tempBase + "." + GetFileExtension(name))) {
        ProblemWithPointer("renaming the file of the cart to be swapped: " + name, err);
        return err;
      }
    }
  } else if (overwrite && sameFolder) {
    std::string failed;
    if (int32_t err = SetAside(c, destFolder, CartFileNames(destination), tempBase, failed)) {
      ProblemWithPointer("clearing a destination cart file: " + failed, err);
      return err;
    }
  }

  if (!sameFolder) {
    if (int32_t r = CopyCartOver(c, source, destination)) return r;
    // The source's own files go once the move is done; a linked audio file
    // elsewhere is left alone.
    std::string failed;
    if (int32_t err = SetAside(c, sourceFolder, CartFileNames(source), FreshBase(sourceFolder), failed)) {
      ProblemWithPointer("deleting a cart file: " + failed, err);
      return err;
    }
  } else {
    for (const std::string& name : CartFileNames(source)) {
      if (int32_t err = RenameStep(c, sourceFolder + "/" + name, destBase + "." + GetFileExtension(name))) {
        ProblemWithPointer("renaming the file : " + name, err);
        return err;
      }
    }
    if (int32_t err = WriteRecordStep(c, destination, sourceInfo)) return RecordProblem("writing", destination, err);
  }

  if (swap) {
    plat::ShowHourglass();
    std::vector<std::string> temps;
    ListFiles(tempBase, temps);
    if (!sameFolder) {
      // Copied whole into the source's folder; the temporary files go once
      // the move is done.
      std::vector<StagedCopy> staged;
      if (int32_t r = StageCopies(destFolder, temps, sourceBase, false, "Moving Cart Files", staged)) return r;
      if (int32_t err = PlaceStaged(c, staged)) return err;
      for (const std::string& name : temps) c.OnDone(destFolder + "/" + name);
    } else {
      for (const std::string& name : temps) {
        if (int32_t err = RenameStep(c, destFolder + "/" + name, sourceBase + "." + GetFileExtension(name))) {
          ProblemWithPointer("copying the file : " + name, err);
          return err;
        }
      }
    }
    if (int32_t err = WriteRecordStep(c, source, destInfo)) return RecordProblem("writing", source, err);
  } else if (int32_t err = WriteRecordStep(c, source, EmptyCart)) {
    return RecordProblem("writing", source, err);
  }
  return 0;
}

}  // namespace

int32_t MoveCart(int32_t source, int32_t destination) {
  if (source == 0 || destination == 0 || source == destination) return -1;
  if (!HasFiles(source) || !HasFiles(destination)) return -1;

  // Both records are read whole, and both can be written, before anything
  // is asked or changed.
  CartInfo sourceInfo, destInfo;
  if (int32_t err = ReadCartInfo(sourceInfo, source)) return RecordProblem("reading", source, err);
  if (int32_t err = ReadCartInfo(destInfo, destination)) return RecordProblem("reading", destination, err);
  for (int32_t cart : {source, destination})
    if (int32_t err = CartRecordWriteRefused(cart)) return RecordProblem("writing", cart, err);

  bool swap = false, overwrite = false;
  if (destInfo.Length != -1) {
    int answer = plat::MsgBox("There is already something in cart " + std::to_string(destination) +
                                  ", Do you want to overwrite it?\n(If you choose NO, it will be swapped with cart " +
                                  std::to_string(source) + ")",
                              plat::vbYesNoCancel | plat::vbQuestion | plat::vbDefaultButton2);
    if (answer == plat::vbCancel) return -1;
    if (answer == plat::vbYes) overwrite = true;
    else swap = true;
    // Both carts as they were when the question was asked.
    if (!CartStillAsRead(source, sourceInfo) || !CartStillAsRead(destination, destInfo)) return -1;
  }
  // The overwritten cart's linked audio file elsewhere goes with it.
  std::string linkedAudio;
  if (overwrite && AllowAudioFileLinking != 0) {
    linkedAudio = CartAudioFile(destination);
    for (const std::string& name : CartFileNames(destination))
      if (SameFile(linkedAudio, CartFolder(destination) + "/" + name)) linkedAudio.clear();
  }

  plat::ShowHourglass();
  HoldProblems hold;
  CartChanges c;
  int32_t r = MoveSteps(c, source, destination, sourceInfo, destInfo, swap, overwrite);
  if (r != 0) {
    c.TakeBack();
    plat::ShowNormalPointer();
    return r;
  }
  c.Done();
  if (!linkedAudio.empty() && SafeFileLen(linkedAudio) >= 0 && !SameFile(linkedAudio, CartAudioFile(destination)))
    KillFile(linkedAudio);
  plat::ShowNormalPointer();
  return 0;
}

int32_t NextEmptyCart(int32_t start) {
  plat::ShowHourglass();
  int32_t found = 0;
  CartInfo info;
  for (int32_t cart = std::max(start, kFirstCart); cart <= kLastCart; ++cart) {
    // A record that could not be read is not known to be empty.
    if (ReadCartInfo(info, cart) == 0 && info.Length == -1) {
      found = cart;
      break;
    }
  }
  plat::ShowNormalPointer();
  return found;
}
