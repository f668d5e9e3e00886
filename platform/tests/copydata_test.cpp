// Copy-data messages between processes: peers that fail, requests that are
// damaged, and the socket folder's checks. (A whole exchange with another
// process is in the window grabber's tests.)
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <thread>

#include "copydata.h"
#include "guiapp.h"
#include "hwnd.h"
#include "testsupport.h"

namespace {

ts::ScratchDir* gRun = nullptr;

std::string Folder() { return *gRun / "newsrig-copydata"; }

// A peer listening under a made-up process id; `behave` runs on each
// accepted connection in a thread of its own.
class FakePeer {
 public:
  explicit FakePeer(std::function<void(int)> behave) : behave_(std::move(behave)) {
    pid_ = 900000000L + ::getpid();
    path_ = Folder() + "/" + std::to_string(pid_) + ".sock";
    ::mkdir(Folder().c_str(), 0700);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ::unlink(path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        behave_(c);
        ::close(c);
      }
    });
  }
  ~FakePeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string Address() const { return std::to_string(pid_) + ":1234"; }

 private:
  std::function<void(int)> behave_;
  long pid_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
};

struct PeerCase {
  const char* name;
  std::function<void(int)> behave;
};

class FailingPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(FailingPeers, SenderGetsNothing) {
  FakePeer peer(GetParam().behave);
  std::string bytes = "story";
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(plat::SendCopyData(peer.Address(), 0, 1, bytes.data(), 5, 500));
  EXPECT_LT(t.elapsed(), 20000);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FailingPeers,
    ::testing::Values(PeerCase{"closesAtOnce", [](int) {}},
                      PeerCase{"neverAnswers",
                               [](int c) {
                                 char buf[64];
                                 while (::recv(c, buf, sizeof buf, 0) > 0) {
                                 }
                               }},
                      PeerCase{"answersHalf",
                               [](int c) {
                                 char buf[64];
                                 ::recv(c, buf, sizeof buf, 0);
                                 ::send(c, "\x01\x05\x00", 3, MSG_NOSIGNAL);
                               }},
                      PeerCase{"saysNoSuchWindow",
                               [](int c) {
                                 char buf[64];
                                 ::recv(c, buf, sizeof buf, 0);
                                 ::send(c, "\x00\x00\x00\x00\x00\x00\x00\x00\x00", 9, MSG_NOSIGNAL);
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyData, AddressesThatReachNoOne) {
  std::string b = "x";
  for (std::string a : {"", "12", ":5", "12:", "abc:1", "-3:4", "1:x", "999999998:4"})
    EXPECT_FALSE(plat::SendCopyData(a, 0, 0, b.data(), 1, 2000)) << a;
  // Too large a block is refused before anything is sent.
  FakePeer peer([](int) {});
  EXPECT_FALSE(plat::SendCopyData(peer.Address(), 0, 0, b.data(), plat::kMaxCopyDataBytes + 1, 2000));
}

// Our listener drops a damaged request and goes on serving.
TEST(CopyData, ListenerDropsDamagedRequests) {
  ts::GuiApp();
  plat::HWND h = plat::CreateWindowHandle();
  std::string address = plat::WindowAddress(h);
  ASSERT_FALSE(address.empty());
  std::string path = Folder() + "/" + std::to_string(::getpid()) + ".sock";
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  auto closedBy = [&](std::string request) {
    std::atomic<int> result{-1};
    std::thread client([&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[16];
      result = static_cast<int>(::recv(fd, buf, sizeof buf, 0));  // 0: closed without an answer
      ::close(fd);
    });
    bool done = ts::WaitFor([&] { return result >= 0; }, 30000);
    client.join();
    return done && result == 0;
  };
  EXPECT_TRUE(closedBy(std::string(40, 'J')));  // not a request
  // A request announcing more than the limit is dropped unread.
  std::string big = "NRCD" + std::string(24, '\0') + "\xff\xff\xff\x7f";
  EXPECT_TRUE(closedBy(big));
  plat::DestroyWindowHandle(h);
}

TEST(CopyData, FolderOthersMayEnterIsRefused) {
  FakePeer peer([](int c) {
    char buf[64];
    ::recv(c, buf, sizeof buf, 0);
    ::send(c, "\x01\x05\x00\x00\x00\x00\x00\x00\x00", 9, MSG_NOSIGNAL);
  });
  std::string b = "x";
  ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
  EXPECT_FALSE(plat::SendCopyData(peer.Address(), 0, 0, b.data(), 1, 2000));
  ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
  EXPECT_EQ(plat::SendCopyData(peer.Address(), 0, 0, b.data(), 1, 10000), 5);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ts::ScratchDir run("copydata");
  ::chmod(run.str().c_str(), 0700);
  gRun = &run;
  ::setenv("XDG_RUNTIME_DIR", run.str().c_str(), 1);  // a folder of our own
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
