// A cart store on real folders for the cart store tests.
#pragma once
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "Airdeck_Audio_Routines.h"
#include "filenums.h"
#include "msgbox.h"
#include "paths.h"
#include "testsupport.h"

namespace cartstore_test {

// Records the mouse pointer each message was shown with.
class PointerRecordingUi : public plat::ScopedRecordingUi {
 public:
  std::vector<int> pointers;
  int MessageBox(const std::string& text, int style, const std::string& title) override {
    pointers.push_back(plat::ScreenMousePointer());
    return ScopedRecordingUi::MessageBox(text, style, title);
  }
};

// Makes one file impossible to delete, rename or overwrite for the life of
// the object: immutable when the process may set that, else a read-only
// folder. Ok() is false when neither works.
class Undeletable {
 public:
  explicit Undeletable(const std::string& path) : path_(path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = true;
      }
      ::close(fd);
    }
    if (!immutable_ && ::geteuid() != 0) {
      folder_ = std::filesystem::path(path).parent_path().string();
      readOnlyFolder_ = ::chmod(folder_.c_str(), 0555) == 0;
    }
  }
  ~Undeletable() {
    if (immutable_) {
      int fd = ::open(path_.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    if (readOnlyFolder_) ::chmod(folder_.c_str(), 0755);
  }
  bool Ok() const { return immutable_ || readOnlyFolder_; }

 private:
  std::string path_, folder_;
  bool immutable_ = false, readOnlyFolder_ = false;
};

// Part folders under a scratch folder; `folders` gives the folder name of
// each of the eleven entries (parts sharing a name share the folder).
class CartStoreTest : public ::testing::Test {
 protected:
  ts::ScratchDir dir{"carts"};

  void SetUp() override {
    CloseCartboardParts();
    plat::FileCloseAll();
    MaintainLegacyCartList = 1;
    UseIndividualCartListFiles = 0;
    AllowAudioFileLinking = 0;
    AudioEditorPath.clear();
    InitEmptyCart();
    for (auto& loc : CartLocations) loc = CartLocation{};
  }
  void TearDown() override {
    CloseCartboardParts();
    plat::FileCloseAll();
    plat::SetScreenMousePointer(plat::vbDefault);
  }

  // Sets the folders (one per part by default), creates them and connects
  // the parts, answering every creation question Yes.
  void Connect(const std::array<std::string, 11>& folders = {"p1", "p2", "p3", "p4", "p5", "p6",
                                                                "p7", "p8", "p9", "p10", "p11"}) {
    for (int i = 0; i < 11; ++i) {
      std::string f = dir / folders[i];
      std::filesystem::create_directories(f);
      CartLocations[i].Path = f;
    }
    plat::ScopedRecordingUi ui;
    ASSERT_EQ(ConnectCartboardParts(), 0);
  }

  std::string Folder(int part) { return CartLocations[part - 1].Path; }
  std::string ListPath(int part) {
    return CartLocations[part - 1].Path + "/Carts" + std::to_string(part) + ".lst";
  }
  // The stored bytes of one list record.
  std::string StoredRecord(int32_t cart) {
    int part = (cart - 1) / 1000 + 1;
    std::string all = ts::ReadFile(ListPath(part));
    size_t off = static_cast<size_t>(cart - (part - 1) * 1000 - 1) * 300;
    return off + 300 <= all.size() ? all.substr(off, 300) : std::string();
  }
  static std::string Bytes(const CartInfo& info) {
    auto b = EncodeCartInfo(info);
    return std::string(b.begin(), b.end());
  }
  // EmptyCart as WriteCartInfo stores it: its end point becomes its length.
  static std::string WrittenEmpty() {
    CartInfo e = EmptyCart;
    e.EndPoint = -1;
    return Bytes(e);
  }
  // A filled record that needs no normalising.
  static CartInfo Filled(const std::string& text, float length) {
    CartInfo info = EmptyCart;
    SetCartDescription(text, info);
    info.BackColor = 0x00112233;
    info.ForeColor = 0x00445566;
    info.Length = length;
    info.StartPoint = 0;
    info.EndPoint = length;
    info.PlayLength = length;
    info.CuePoint3 = length;
    info.Reserved1 = 7;
    info.Reserved5[3] = 0x5A;
    return info;
  }
  void Put(int32_t cart, CartInfo info) { ASSERT_EQ(WriteCartInfo(info, cart), 0); }
  // Writes a cart's list record in place from another program (dd), as the
  // playout system does.
  void PutFromOutside(int32_t cart, const CartInfo& info) {
    const std::string record = dir / ("record-" + std::to_string(cart));
    ts::WriteFile(record, Bytes(info));
    const int part = (cart - 1) / 1000 + 1;
    const int seek = cart - (part - 1) * 1000 - 1;
    ASSERT_EQ(QProcess::execute("dd", {"if=" + QString::fromStdString(record),
                                       "of=" + QString::fromStdString(ListPath(part)), "bs=300",
                                       "seek=" + QString::number(seek), "count=1", "conv=notrunc",
                                       "status=none"}),
              0);
  }
  CartInfo Get(int32_t cart) {
    CartInfo info;
    ReadCartInfo(info, cart);
    return info;
  }
  // A cart file with the given extension and bytes.
  std::string MakeFile(int32_t cart, const std::string& ext, const std::string& bytes) {
    std::string p = plat::ResolvePath(CartFileBase(cart) + "." + ext);
    ts::WriteFile(p, bytes);
    return p;
  }
  std::vector<std::string> Names(int32_t cart) { return CartFileNames(cart); }
};

}  // namespace cartstore_test
