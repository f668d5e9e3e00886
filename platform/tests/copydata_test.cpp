// Copy-data messages between processes: peers that fail, requests that are
// damaged, and the socket folder's checks. (A whole exchange with another
// process is in the window grabber's tests.)
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <QProcess>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "copydata.h"
#include "forms.h"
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

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string SocketOf(long pid) { return Folder() + "/" + std::to_string(pid) + ".sock"; }

// This test program as a listening program: it says where it listens,
// then ends as `how` says once told to go on.
struct Listening {
  explicit Listening(const std::string& how)
      // A sanitizer build leaves a crash to the program's own handler.
      : child("/proc/self/exe", {"--listen-then", how},
              {{"XDG_RUNTIME_DIR", gRun->str()}, {"ASAN_OPTIONS", "handle_segv=0"}}) {}
  ts::Child child;
  std::string out;
  std::string Socket() { return SocketOf(child.Pid()); }
  bool Ready() {
    ts::WaitFor([&] {
      out += child.process().readAllStandardOutput().toStdString();
      return out.find("listening\n") != std::string::npos || !child.Running();
    }, 60000);
    return out.find("listening\n") != std::string::npos && Exists(Socket());
  }
  void Go() {
    child.process().write("go\n");
    child.process().waitForBytesWritten(10000);
  }
};

struct EndingCase {
  const char* how;
  int signal;  // sent once the program listens; 0: it ends by itself
  int endedBy;  // the signal that ends the program; 0: it exits with code 0
};

class SocketGoes : public ::testing::TestWithParam<EndingCase> {};

// However the program ends, its socket goes with it.
TEST_P(SocketGoes, WithTheProgram) {
  ts::GuiApp();  // the events that bring the child's output
  const EndingCase& k = GetParam();
  Listening p(k.how);
  ASSERT_TRUE(p.Ready()) << p.child.Output();
  const std::string socket = p.Socket();
  if (k.signal)
    ::kill(static_cast<pid_t>(p.child.Pid()), k.signal);
  else
    p.Go();
  ASSERT_TRUE(p.child.Wait(60000));
  EXPECT_FALSE(Exists(socket)) << k.how;
  // It ended the way the case says, not by a clean-up it did not mean.
  QProcess& child = p.child.process();
  if (k.endedBy) {
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << k.how;
    EXPECT_EQ(child.exitCode(), k.endedBy) << k.how;
  } else {
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << k.how;
    EXPECT_EQ(child.exitCode(), 0) << k.how;
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, SocketGoes,
                         ::testing::Values(EndingCase{"return", 0, 0}, EndingCase{"exit", 0, 0},
                                           EndingCase{"end", 0, 0}, EndingCase{"crash", 0, SIGSEGV},
                                           EndingCase{"abort", 0, SIGABRT}, EndingCase{"wait", SIGTERM, SIGTERM},
                                           EndingCase{"wait", SIGINT, SIGINT}, EndingCase{"wait", SIGHUP, SIGHUP}),
                         [](const auto& info) {
                           return std::string(info.param.how) + std::to_string(info.param.signal);
                         });

// A program killed outright leaves its socket; the next program to listen
// removes it and keeps those of programs still running.
TEST(CopyData, SocketsOfEndedProgramsGoWhenAProgramListens) {
  ts::GuiApp();
  Listening killed("wait");
  ASSERT_TRUE(killed.Ready()) << killed.child.Output();
  const std::string stale = killed.Socket();
  Listening running("wait");
  ASSERT_TRUE(running.Ready()) << running.child.Output();
  killed.child.Kill();
  ASSERT_FALSE(killed.child.Running());
  ASSERT_TRUE(Exists(stale));
  // A file that is no socket, and other names: left alone.
  const std::string other = Folder() + "/notes.txt", plain = SocketOf(999999990);
  ts::WriteFile(other, "x");
  ts::WriteFile(plain, "x");

  Listening next("wait");
  ASSERT_TRUE(next.Ready()) << next.child.Output();
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(running.Socket()));
  EXPECT_TRUE(Exists(next.Socket()));
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(plain));
}

// A real fault, not one the sanitizers stop first. Both the address and
// the store are volatile: the compiler can neither see that the address is
// null nor drop the store as one that nothing reads.
__attribute__((no_sanitize("undefined"), no_sanitize_address, noinline)) void WriteNowhere() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// The program a test starts: listens, says so, then ends as asked.
int ListenThen(const std::string& how) {
  ts::GuiApp();
  plat::HWND h = plat::CreateWindowHandle();
  if (plat::WindowAddress(h).empty()) return 2;
  std::printf("listening\n");
  std::fflush(stdout);
  if (how != "wait") {
    std::string line;
    std::getline(std::cin, line);
  }
  if (how == "exit") std::exit(0);
  if (how == "end") plat::End(0);
  rlimit noCore{0, 0};  // a crash asked for leaves no core file behind
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (how == "abort") std::abort();
  if (how == "crash") {
    WriteNowhere();
    return 3;  // not reached: a store that did not fault
  }
  if (how == "wait") {
    for (;;) ::pause();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc == 3 && std::string(argv[1]) == "--listen-then") return ListenThen(argv[2]);
  ts::ScratchDir run("copydata");
  ::chmod(run.str().c_str(), 0700);
  gRun = &run;
  ::setenv("XDG_RUNTIME_DIR", run.str().c_str(), 1);  // a folder of our own
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
