// Cart store shared with the Airdeck playout system: part folders, cart file
// names, the 300-byte cart record, the part list files, and moving, copying
// and deleting whole carts. Every file format here is shared byte for byte.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One cart's information record, 300 bytes on disk (see EncodeCartInfo).
struct CartInfo {
  std::string Line1 = std::string(20, ' ');  // always 20 bytes when stored
  std::string Line2 = std::string(20, ' ');
  std::string Line3 = std::string(20, ' ');
  int32_t BackColor = 0;
  int32_t ForeColor = 0;
  int16_t Reserved1 = 0;
  std::array<uint8_t, 142> Reserved2{};
  std::array<uint8_t, 40> Reserved3{};  // five 8-byte values, kept as stored
  std::array<int16_t, 5> Reserved4{};
  float CuePoint1 = 0, CuePoint2 = 0, CuePoint3 = 0;
  float Length = 0;
  float StartPoint = 0, EndPoint = 0, PlayLength = 0;
  std::array<uint8_t, 10> Reserved5{};
};

inline constexpr int kCartInfoSize = 300;
inline constexpr int32_t kFirstCart = 1;
inline constexpr int32_t kLastCart = 9999;
inline constexpr int kCartParts = 10;       // parts with a list file
inline constexpr int kCartLocationCount = 11;

// Little-endian record bytes, field by field.
std::array<uint8_t, kCartInfoSize> EncodeCartInfo(const CartInfo& info);
CartInfo DecodeCartInfo(const uint8_t* bytes);
// The same into `info`, reusing its texts' storage.
void DecodeCartInfoInto(const uint8_t* bytes, CartInfo& info);

struct CartLocation {
  std::string Path;      // part folder, as read or set
  std::string ListFile;  // Path & "\Carts" & n & ".lst"
  int16_t FileNumber = 0;  // open list file; below 1 when not open
};

// Entry n - 1 belongs to part n; entry 10 has no list file.
extern std::array<CartLocation, kCartLocationCount> CartLocations;
extern CartInfo EmptyCart;
extern int16_t MaintainLegacyCartList;
extern int16_t UseIndividualCartListFiles;
extern int16_t AllowAudioFileLinking;
extern std::string AudioEditorPath;

int16_t CartPart(int32_t cart);
std::string CartFolder(int32_t cart);
std::string CartFileBase(int32_t cart);
std::string CartAudioFile(int32_t cart);
std::string CartNotesFile(int32_t cart);

void InitEmptyCart();
void ReadCartStoreSettings(const std::string& iniFile);
int32_t ConnectCartboardParts();
// A recording into the cart holds its part on its folder: a new folder
// given meanwhile is taken up when the last hold is released.
void HoldCartPart(int32_t cart);
void ReleaseCartPart(int32_t cart);
void ReopenPartList(int part);

int16_t ReadCartInfo(CartInfo& info, int32_t cart);

// Reads the records of many carts one after the other (a walk over the cart
// store), each as ReadCartInfo gives it. The list file is read a block of
// records at a time, and the copy serves while nothing changed the file: a
// record written or a list file reopened through this module drops it at
// once; a write by another program drops it when the file's change notice
// arrives, which is handled with the other pending events. On a file system
// whose changes need not pass through this machine, without an event loop,
// and in individual record mode, every record is read as ReadCartInfo reads
// it.
class CartRecordWalk {
 public:
  CartRecordWalk();
  ~CartRecordWalk();
  CartRecordWalk(const CartRecordWalk&) = delete;
  CartRecordWalk& operator=(const CartRecordWalk&) = delete;

  // As ReadCartInfo(info, cart).
  int16_t Read(CartInfo& info, int32_t cart);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};
int32_t WriteCartInfo(CartInfo& info, int32_t cart);
// The error number a write of the cart's record is known to meet now (its
// list file open for reading only, or not open); 0 when none is known.
int32_t CartRecordWriteRefused(int32_t cart);

void SetCartDescription(const std::string& description, CartInfo& info);
std::string GetCartDescription(const CartInfo& info);

// For the answer of a wait: true when the record of `cart` read again is
// `before`, byte for byte; otherwise the operator is told that the cart
// changed meanwhile and nothing was done, and false.
bool CartStillAsRead(int32_t cart, const CartInfo& before);

// Whole-cart operations: 0 done, -1 refused, cancelled or invalid, else the
// error number of the failed step or the result of a failed shell copy.
// Each is whole or nothing: records that cannot be read refuse it, and a
// step that fails (a file step or a record write) takes back the others;
// every failure is reported with its reason (not by a quiet delete).
int32_t DeleteCart(int32_t cart, bool deleteAudio, bool quiet);
int32_t CopyCart(int32_t source, int32_t destination, bool noAsk);
int32_t MoveCart(int32_t source, int32_t destination);
int32_t NextEmptyCart(int32_t start);

// Names of the files of a cart in its part folder (base name with any
// extension), in listing order.
std::vector<std::string> CartFileNames(int32_t cart);

// Closes every open part list file (program end).
void CloseCartboardParts();
