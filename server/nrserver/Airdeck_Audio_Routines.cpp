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
  int64_t length = plat::FileLength(loc.FileNumber);
  int records = RecordsOfPart(part);
  if (length >= 0 && static_cast<double>(length) / kCartInfoSize < records) {
    // Round to nearest, an exact half to the even number.
    auto first = static_cast<int32_t>(std::nearbyint(static_cast<double>(length) / kCartInfoSize + 1));
    WriteEmptyRecords(loc.FileNumber, first, records);
    OpenPart(part);
  }
}

void ProblemWithPointer(const std::string& what, int32_t err) {
  plat::ShowNormalPointer();
  ReportProblem(what, static_cast<int16_t>(err));
}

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
    CartLocation& loc = CartLocations[n - 1];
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

int32_t DeleteCart(int32_t cart, bool deleteAudio, bool quiet) {
  if (!IsCart(cart)) return -1;
  if (deleteAudio) {
    std::string audio = CartAudioFile(cart);
    if (SafeFileLen(audio) >= 0) {
      int32_t err = KillFile(audio);
      if (err) {
        if (!quiet) ProblemWithPointer("deleting the audio file for cart " + std::to_string(cart), err);
        return err;
      }
    }
  }
  CartInfo empty = EmptyCart;
  WriteCartInfo(empty, cart);
  std::string folder = CartFolder(cart);
  for (const std::string& name : CartFileNames(cart)) {
    int32_t err = KillFile(folder + "/" + name);
    if (err) {
      if (!quiet) ProblemWithPointer("deleting a cart file: " + name, err);
      return err;
    }
  }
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
  for (const StagedCopy& s : staged) KillFile(s.temp);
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
  const std::string tempBase = folder + "/" + GetFileTitle(MakeTempFileName(folder, ""));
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

// Gives every staged copy its own name. At the first failure the copies not
// yet placed are removed and the problem is reported; its error number.
int32_t PlaceStaged(const std::vector<StagedCopy>& staged) {
  for (size_t i = 0; i < staged.size(); ++i) {
    int32_t err = RenameFile(staged[i].temp, staged[i].final);
    if (err) {
      DropStaged({staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()});
      ProblemWithPointer("copying the file : " + staged[i].name, err);
      return err;
    }
  }
  return 0;
}

// Copies the source's files and record over the destination. The copies
// are made under temporary names first; only once every one is whole does
// `beforeClearing` run (when given; a non-zero result of it ends the copy),
// the destination's files go and the copies take their names. A failed
// copy leaves the destination's files and record as they were.
int32_t CopyCartOver(int32_t source, int32_t destination, const std::function<int32_t()>& beforeClearing) {
  CartInfo info;
  ReadCartInfo(info, source);
  plat::ShowHourglass();
  std::vector<StagedCopy> staged;
  int32_t r = StageCopies(CartFolder(source), CartFileNames(source), CartFileBase(destination), true, "", staged);
  if (r != 0) return r;
  if (beforeClearing) {
    r = beforeClearing();
    if (r != 0) {
      DropStaged(staged);
      return r;
    }
  }
  std::string folder = CartFolder(destination);
  for (const std::string& name : CartFileNames(destination)) {
    int32_t err = KillFile(folder + "/" + name);
    if (err) {
      DropStaged(staged);
      ProblemWithPointer("clearing a destination cart file: " + name, err);
      return err;
    }
  }
  r = PlaceStaged(staged);
  if (r != 0) return r;
  WriteCartInfo(info, destination);
  plat::ShowNormalPointer();
  return 0;
}

// Renames every file of `fromBase` to `toBase` with its extension, in its
// folder; the first failure's error number.
int32_t RenameCartFiles(const std::string& fromBase, const std::string& toBase) {
  std::vector<std::string> names;
  ListFiles(fromBase, names);
  const std::string folder = GetPathFromFileName(fromBase);
  for (const std::string& name : names)
    if (int32_t err = RenameFile(folder + "/" + name, toBase + "." + GetFileExtension(name))) return err;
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
  return CopyCartOver(source, destination, nullptr);
}

int32_t MoveCart(int32_t source, int32_t destination) {
  if (source == 0 || destination == 0 || source == destination) return -1;
  if (!HasFiles(source) || !HasFiles(destination)) return -1;

  CartInfo sourceInfo, destInfo;
  ReadCartInfo(sourceInfo, source);
  ReadCartInfo(destInfo, destination);
  std::string destFolder = CartFolder(destination);
  std::string sourceFolder = CartFolder(source);
  std::string tempBase = destFolder + "/" + GetFileTitle(MakeTempFileName(destFolder, ""));
  const bool sameFolder = sourceFolder == destFolder;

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
  // Files renamed in one folder are never partial; copied into another they
  // are, until whole: there the destination goes only once the copies are.
  auto clearDestination = [destination] { return DeleteCart(destination, true, true); };
  if (overwrite && sameFolder) {
    int32_t r = clearDestination();
    if (r != 0) return r;
  }

  plat::ShowHourglass();
  if (swap) {
    for (const std::string& name : CartFileNames(destination)) {
      int32_t err = RenameFile(destFolder + "/" + name, tempBase + "." + GetFileExtension(name));
      if (err) {
        ProblemWithPointer("renaming the file of the cart to be swapped: " + name, err);
        return err;
      }
    }
  }

  if (!sameFolder) {
    int32_t r = CopyCartOver(source, destination, overwrite ? std::function<int32_t()>(clearDestination) : nullptr);
    if (r != 0) {
      // The destination gets its own files back.
      if (swap) RenameCartFiles(tempBase, CartFileBase(destination));
      return r;
    }
    r = DeleteCart(source, false, false);
    if (r != 0) return r;
  } else {
    std::string destBase = CartFileBase(destination);
    for (const std::string& name : CartFileNames(source)) {
      int32_t err = RenameFile(sourceFolder + "/" + name, destBase + "." + GetFileExtension(name));
      if (err) {
        ProblemWithPointer("renaming the file : " + name, err);
        return err;
      }
    }
    DeleteCart(source, true, true);
    WriteCartInfo(sourceInfo, destination);
  }

  if (swap) {
    plat::ShowHourglass();
    std::string sourceBase = CartFileBase(source);
    if (!sameFolder) {
      // Copied whole into the source's folder, then the temporary files go;
      // a failed copy leaves them, and nothing in the source's folder.
      std::vector<std::string> temps;
      ListFiles(tempBase, temps);
      std::vector<StagedCopy> staged;
      int32_t r = StageCopies(destFolder, temps, sourceBase, false, "Moving Cart Files", staged);
      if (r != 0) return r;
      r = PlaceStaged(staged);
      if (r != 0) return r;
      for (const std::string& name : temps) KillFile(destFolder + "/" + name);
    } else {
      std::vector<std::string> temps;
      ListFiles(tempBase, temps);
      for (const std::string& name : temps) {
        int32_t err = RenameFile(destFolder + "/" + name, sourceBase + "." + GetFileExtension(name));
        if (err) {
          ProblemWithPointer("copying the file : " + name, err);
          return err;
        }
      }
    }
    WriteCartInfo(destInfo, source);
  }
  plat::ShowNormalPointer();
  return 0;
}

int32_t NextEmptyCart(int32_t start) {
  plat::ShowHourglass();
  int32_t found = 0;
  CartInfo info;
  for (int32_t cart = std::max(start, kFirstCart); cart <= kLastCart; ++cart) {
    ReadCartInfo(info, cart);
    if (info.Length == -1) {
      found = cart;
      break;
    }
  }
  plat::ShowNormalPointer();
  return found;
}
