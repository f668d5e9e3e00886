// Whole-cart operations with faults made at each of their file-changing
// calls in turn (links, renames, deletions and record writes under the
// test's folder fail with EIO), and with the cart lists' reads failing: each
// operation either finishes whole or leaves every file of the store byte
// for byte as it was; when putting a file back fails too, nothing is lost
// and the message names the file left, which is there.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "cartstore_fixture.h"
#include "errors.h"

using namespace cartstore_test;

namespace {

struct Faults {
  bool on = false;
  std::string under;       // only paths under this folder count
  long calls = 0;          // file-changing calls seen
  std::set<long> failAt;   // the calls that fail
  bool failListReads = false;
  std::string listRead = ".lst";  // the end of the list files whose reads fail
  bool failNextLink = false;  // once a call failed, the next link fails too
  bool failed = false;
  std::string heldFrom;  // the file that link left where it was
} g;

bool Under(const char* path) { return g.on && path && std::string(path).rfind(g.under, 0) == 0; }
bool FailsNow(const char* path) {
  if (!Under(path)) return false;
  // The probe a temporary name is made with is not the store's.
  const std::string p = path;
  if (p.size() > 4 && p.compare(p.size() - 4, 4, ".TMP") == 0) return false;
  const bool fails = g.failAt.count(++g.calls) > 0;
  if (fails) g.failed = true;
  return fails;
}
std::string PathOf(int fd) {
  char buf[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int link(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("link");
  const bool putBack = g.failNextLink && g.failed && Under(from);
  if (FailsNow(from) || putBack) {
    if (putBack) g.heldFrom = from;
    g.failNextLink = false;
    return errno = EIO, -1;
  }
  return real(from, to);
}
extern "C" int rename(const char* from, const char* to) {
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  if (FailsNow(from)) return errno = EIO, -1;
  return real(from, to);
}
extern "C" int unlink(const char* path) {
  static auto real = Real<int (*)(const char*)>("unlink");
  if (FailsNow(path)) return errno = EIO, -1;
  return real(path);
}
extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (g.on && FailsNow(PathOf(fd).c_str())) return errno = EIO, -1;
  return real(fd, data, size, offset);
}
extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}
extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (g.on && g.failListReads) {
    const std::string p = PathOf(fd);
    const std::string& end = g.listRead;
    if (Under(p.c_str()) && p.size() > end.size() && p.compare(p.size() - end.size(), end.size(), end) == 0)
      return errno = EIO, -1;
  }
  return real(fd, data, size, offset);
}
extern "C" ssize_t pread64(int fd, void* data, size_t size, off_t offset) { return pread(fd, data, size, offset); }

namespace {

namespace fs = std::filesystem;

// Parts 1 and 2 share one folder; the others have their own.
const std::array<std::string, 11> kSharedOneTwo = {"ab", "ab", "p3", "p4", "p5", "p6",
                                                   "p7", "p8", "p9", "p10", "p11"};

using Store = std::map<std::string, std::string>;

struct Operation {
  std::string name;
  std::function<int32_t()> run;
  std::deque<int> answers;  // to the questions asked
};

// Every whole-cart operation, over carts 12 and 15 of the shared folder, 3012
// of part 4's, and the empty 20 and 3015.
const Operation kOperations[] = {
    {"CopyToAnEmptyCart", [] { return CopyCart(12, 20, true); }, {}},
    {"CopyOverAnOccupiedCart", [] { return CopyCart(12, 15, true); }, {}},
    {"CopyIntoAnotherFolder", [] { return CopyCart(12, 3015, true); }, {}},
    {"Delete", [] { return DeleteCart(12, true, false); }, {}},
    {"MoveInOneFolder", [] { return MoveCart(12, 20); }, {}},
    {"MoveIntoAnotherFolder", [] { return MoveCart(12, 3015); }, {}},
    {"MoveOverACartInOneFolder", [] { return MoveCart(12, 15); }, {plat::vbYes}},
    {"MoveOverACartInAnotherFolder", [] { return MoveCart(12, 3012); }, {plat::vbYes}},
    {"SwapInOneFolder", [] { return MoveCart(12, 15); }, {plat::vbNo}},
    {"SwapAcrossFolders", [] { return MoveCart(12, 3012); }, {plat::vbNo}},
};
void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

class CartWholeOrNothing : public CartStoreTest {
 protected:
  void TearDown() override {
    g = Faults{};
    CartStoreTest::TearDown();
  }

  // Carts 12 and 15 in the shared folder, 3012 in part 4's; 20 and 3015
  // empty without files.
  void Fresh() {
    g = Faults{};
    CloseCartboardParts();
    plat::FileCloseAll();
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    for (auto& loc : CartLocations) loc = CartLocation{};
    Connect(kSharedOneTwo);
    for (auto [cart, tag] : {std::pair<int32_t, std::string>{12, "twelve"}, {15, "fifteen"}, {3012, "three"}}) {
      Put(cart, Filled(tag, 5));
      MakeFile(cart, "WAV", "audio of " + tag);
      MakeFile(cart, "TXT", "notes of " + tag);
    }
  }
  // Every file under the test's folder with its bytes.
  Store Files() {
    Store s;
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) s[fs::relative(e.path(), dir.path()).string()] = ts::ReadFile(e.path().string());
    return s;
  }
  // Runs the operation with the faults given; its result, the messages
  // shown into `said`.
  // Records, for each problem said, the store as it stood while the box
  // was up (when events run, a redraw among them).
  class StoreAtMessages : public plat::ScopedRecordingUi {
   public:
    explicit StoreAtMessages(CartWholeOrNothing& t) : t_(t) {}
    std::vector<Store> seen;
    int MessageBox(const std::string& text, int style, const std::string& title) override {
      if ((style & 0x70) != plat::vbQuestion) {
        const bool on = g.on;
        g.on = false;
        seen.push_back(t_.Files());
        g.on = on;
      }
      return ScopedRecordingUi::MessageBox(text, style, title);
    }

   private:
    CartWholeOrNothing& t_;
  };
  std::vector<Store> storeAtMessages;

  int32_t Run(const Operation& op, std::set<long> failAt, std::vector<std::string>& said, bool failReads = false,
              bool failPutBack = false) {
    StoreAtMessages ui(*this);
    ui.answers = op.answers;
    g.under = dir.str();
    g.failAt = std::move(failAt);
    g.failListReads = failReads;
    g.calls = 0;
    g.failNextLink = failPutBack;
    g.failed = false;
    g.heldFrom.clear();
    g.on = true;
    int32_t r = op.run();
    g.on = false;
    // The problems said (not the questions asked).
    for (auto& m : ui.messages)
      if ((m.style & 0x70) != plat::vbQuestion) said.push_back(m.text);
    storeAtMessages = ui.seen;
    return r;
  }
};

// Names of `after` that `before` lacks or holds otherwise.
std::vector<std::string> Changed(const Store& before, const Store& after) {
  std::vector<std::string> out;
  for (auto& [name, bytes] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != bytes) out.push_back(name);
  }
  return out;
}
bool Named(const std::vector<std::string>& said, const std::string& relative) {
  const std::string file = fs::path(relative).filename().string();
  for (const std::string& m : said)
    if (m.find(file) != std::string::npos) return true;
  return false;
}

class AnyStep : public CartWholeOrNothing, public ::testing::WithParamInterface<Operation> {};

TEST_P(AnyStep, AFaultLeavesTheStoreAsItWasOrTheOperationWhole) {
  {
    const Operation& op = GetParam();
    Fresh();
    const Store before = Files();
    std::vector<std::string> said;
    ASSERT_EQ(Run(op, {}, said), 0);
    EXPECT_TRUE(said.empty()) << said[0];
    const long steps = g.calls;
    const Store done = Files();
    ASSERT_NE(done, before);
    ASSERT_GT(steps, 1);
    for (long k = 1; k <= steps; ++k) {
      SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(steps) + " fails");
      Fresh();
      said.clear();
      const int32_t r = Run(op, {k}, said);
      const Store now = Files();
      if (r != 0) {
        EXPECT_GT(r, 0);
        EXPECT_EQ(Changed(before, now), std::vector<std::string>{});
        EXPECT_EQ(Changed(now, before), std::vector<std::string>{});
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("There was a problem"), std::string::npos) << said[0];
        // Said once the operation was taken back, never over a half-changed cart.
        ASSERT_EQ(storeAtMessages.size(), 1u);
        EXPECT_EQ(Changed(before, storeAtMessages[0]), std::vector<std::string>{});
      } else {
        // Done; a file that could not be removed at the end is named.
        EXPECT_EQ(Changed(now, done), std::vector<std::string>{});
        for (const std::string& left : Changed(done, now)) EXPECT_TRUE(Named(said, left)) << left;
      }
      // The first file put back fails too: nothing is lost, and a file
      // left under another name is named, and is there.
      if (r == 0) continue;
      Fresh();
      said.clear();
      EXPECT_NE(Run(op, {k}, said, false, true), 0);
      const Store twice = Files();
      // A file the fault held under a name it did not have before is named.
      if (!g.heldFrom.empty() && fs::exists(g.heldFrom)) {
        const std::string held = fs::relative(g.heldFrom, dir.path()).string();
        if (!before.count(held) || before.at(held) != twice.at(held)) {
          EXPECT_TRUE(Named(said, held)) << held << " is not said";
        }
      }
      std::set<std::string> kept;
      for (auto& [name, bytes] : twice) kept.insert(bytes);
      for (auto& [name, bytes] : before)
        if (name.find("Carts") == std::string::npos) {
          EXPECT_TRUE(kept.count(bytes)) << "lost: " << name;
        }
      for (const std::string& m : said) {
        const size_t at = m.find("putting back the file : ");
        if (at == std::string::npos) continue;
        std::string path = m.substr(at + 24);
        path = path.substr(0, path.find(" (its name was"));
        EXPECT_TRUE(fs::exists(path)) << m;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CartOperations, AnyStep, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& i) { return i.param.name; });

// A cart list whose reads fail: every operation is refused with the
// system's reason and writes nothing; once reads work again, it is done.
TEST_F(CartWholeOrNothing, ARecordThatCannotBeReadRefusesTheOperation) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    Fresh();
    const Store before = Files();
    std::vector<std::string> said;
    EXPECT_EQ(Run(op, {}, said, true), plat::kErrDeviceIO);
    EXPECT_EQ(Files(), before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("There was a problem reading the record of cart 12"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("Device I/O error"), std::string::npos) << said[0];
    said.clear();
    EXPECT_EQ(Run(op, {}, said), 0);
    EXPECT_NE(Files(), before);
  }
  // Onto a cart whose list cannot be read: the move is refused, the
  // destination named with the reason.
  Fresh();
  const Store before = Files();
  std::vector<std::string> said;
  plat::ScopedRecordingUi ui;
  g.under = dir.str();
  g.failListReads = true;
  g.listRead = "Carts4.lst";
  g.on = true;
  EXPECT_EQ(MoveCart(12, 3015), plat::kErrDeviceIO);
  g.on = false;
  EXPECT_EQ(Files(), before);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "There was a problem reading the record of cart 3015 and the error's description was reported as : \n"
            "\"Device I/O error\" (57)");
  // The next empty cart is one known to be empty.
  Fresh();
  g.under = dir.str();
  g.failListReads = true;
  g.on = true;
  EXPECT_EQ(NextEmptyCart(1), 0);
  g.on = false;
  EXPECT_EQ(NextEmptyCart(1), 1);
}

// A cart list opened for reading only: the operations are refused before
// anything is changed, with the reason the system gave for the list.
TEST_F(CartWholeOrNothing, AListThatCannotBeWrittenRefusesTheOperation) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    Fresh();
    // Immutable where this is root (who may write a 0444 file), else 0444.
    std::unique_ptr<Undeletable> lockOne, lockFour;
    if (::geteuid() == 0) {
      lockOne = std::make_unique<Undeletable>(ListPath(1));
      lockFour = std::make_unique<Undeletable>(ListPath(4));
      if (!lockOne->Ok() || !lockFour->Ok()) GTEST_SKIP() << "cannot make a file immutable here";
    } else {
      for (int part : {1, 4}) ASSERT_EQ(::chmod(ListPath(part).c_str(), 0444), 0);
    }
    for (int part : {1, 4}) ReopenPartList(part);
    const Store before = Files();
    std::vector<std::string> said;
    EXPECT_EQ(Run(op, {}, said), plat::kErrPermissionDenied);
    EXPECT_EQ(Files(), before);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("There was a problem writing the record of cart "), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("Permission denied"), std::string::npos) << said[0];
  }
}

}  // namespace
