/*
 * Carries WM_COPYDATA between processes of the same user over Unix-domain sockets. On the
 * receiving side, WindowAddress starts one Listener on "<pid>.sock" in a private folder. Each
 * accepted peer becomes a Connection, which gathers a 32-byte header and the block, delivers them
 * through SendMessage on the UI thread, and writes back a flag byte plus the 64-bit result.
 * SendCopyData is the sending side: it parses "pid:handle", connects without blocking, and polls
 * each step against one shared deadline. g_socketPath is shared by the atexit hook, the signal
 * handlers, the listener's destructor and RemoveCopyDataSocket, so any of them can remove the
 * socket file.
 */
#include "copydata.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace plat {

namespace {

// Four marker bytes open every request; a request without them closes its connection.
constexpr char kMagic[4] = {'N', 'R', 'C', 'D'};
// Byte offsets: marker 0–3, window 4–11, sender 12–19, number 20–27, count 28–31.
constexpr size_t kHeaderBytes = 4 + 8 + 8 + 8 + 4;  // magic, window, sender, number, count

// Least significant byte first, whatever the host's byte order; GetU64 and GetU32 read it back the
// same way.
void PutU64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}
uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// The folder of the listeners: private to the user, checked before use.
std::string SocketFolder() {
  std::string dir;
  // The runtime folder is used only if it is a directory owned by this user; otherwise a /tmp
  // folder named with the uid is used.
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (run && *run && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
    dir = std::string(run) + "/newsrig-copydata";
  else
    dir = "/tmp/newsrig-copydata-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  // lstat makes a symlink fail S_ISDIR. The folder must be this user's with no group or other
  // permission bits, and "" tells callers neither to listen nor to send.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return "";
  return dir;
}

// Example: pid 4242 gives folder + "/4242.sock".
std::string SocketPath(const std::string& folder, long pid) { return folder + "/" + std::to_string(pid) + ".sock"; }

// The path this program listens on, kept where a signal handler may use it.
char g_socketPath[sizeof(sockaddr_un::sun_path)] = {};

void UnlinkSocketFile() {
  if (g_socketPath[0]) ::unlink(g_socketPath);  // async-signal-safe
  // Clearing the path means a later call, for example atexit after End(), does nothing.
  g_socketPath[0] = '\0';
}

void OnEndingSignal(int sig) {
  UnlinkSocketFile();
  // The default action is back (SA_RESETHAND): end as the signal would.
  ::raise(sig);
}

// The socket goes with the program on every ending it does not handle
// itself: a signal whose default action ends it (a crash included), exit()
// and End(). Signals the program catches are left to its own handling.
void RemoveSocketOnEnding() {
  // Handlers and the atexit hook are installed once per process, even if a later listener starts.
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(UnlinkSocketFile);
  // Not SIGPIPE: Qt's sockets ignore it only while its action is the default.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                  SIGILL, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ}) {
    struct sigaction cur {};
    // A signal is left alone if its action is not the default, whether the program's own handler,
    // ignored, or SA_SIGINFO.
    if (::sigaction(sig, nullptr, &cur) != 0 || (cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default before the handler runs, so the raise ends the process.
    // SA_NODEFER keeps that raised signal from being blocked until the handler returns.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &sa, nullptr);
  }
}

// Sockets of our programs whose process no longer runs (ended by kill -9
// or a power cut).
void RemoveStaleSockets(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only names of the form digits plus ".sock", with at least one digit, are considered.
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
    std::string digits = name.substr(0, name.size() - 5);
    // At most 18 digits keeps strtoll within the range of long long.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) continue;
    long long pid = std::strtoll(digits.c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only tests whether the process exists. Any result but ESRCH, such as EPERM for
    // another user's process, keeps the socket. A pid beyond pid_t's range cannot be running, so
    // its socket goes.
    if (pid <= std::numeric_limits<pid_t>::max() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
      continue;
    std::string path = folder + "/" + name;
    struct stat st {};
    // Checked again with lstat so that only a socket, and never another kind of file under such a
    // name, is unlinked.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

// Accepts two positive decimals around the first colon. "4242:17" gives pid 4242 and handle 17,
// while ":17", "4242:" and "42x:17" are rejected.
bool ParseAddress(const std::string& address, long& pid, HWND& hwnd) {
  auto colon = address.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= address.size()) return false;
  char* end = nullptr;
  errno = 0;
  pid = std::strtol(address.c_str(), &end, 10);
  if (errno || end != address.c_str() + colon || pid <= 0) return false;
  long long h = std::strtoll(address.c_str() + colon + 1, &end, 10);
  if (errno || *end || h <= 0) return false;
  hwnd = static_cast<HWND>(h);
  return true;
}

// The procedure gets its own copy of the bytes. An empty block passes a null data pointer with
// count 0.
LRESULT DeliverCopy(HWND hwnd, HWND from, uintptr_t number, const char* bytes, uint32_t count) {
  std::vector<char> copy(bytes, bytes + count);
  COPYDATASTRUCT cds{number, count, copy.empty() ? nullptr : copy.data()};
  return SendMessage(hwnd, WM_COPYDATA, static_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&cds));
}

// SO_PEERCRED reports the connecting process's uid; only this user's uid passes.
bool SameUser(qintptr fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// One request on one connection, answered once.
class Connection : public QObject {
 public:
  // Reparenting the socket to the Connection means deleting the Connection also deletes the
  // socket.
  Connection(QLocalSocket* socket, QObject* parent) : QObject(parent), socket_(socket) {
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, [this] { Read(); });
    connect(socket_, &QLocalSocket::disconnected, this, [this] {
      // While the procedure runs inside Read, deletion waits; Read closes the connection itself
      // afterwards.
      if (!busy_) deleteLater();
    });
  }

 private:
  void Read() {
    // busy_ blocks re-entry if a nested event loop in SendMessage delivers readyRead again. done_
    // ignores anything after the one request.
    if (busy_ || done_) return;
    buffer_ += socket_->readAll().toStdString();
    // Data may arrive in pieces: this waits for the whole header, then for the whole block.
    if (buffer_.size() < kHeaderBytes) return;
    if (std::memcmp(buffer_.data(), kMagic, 4) != 0) return Close();
    uint32_t count = GetU32(buffer_.data() + 28);
    // The count is checked before the body is awaited, so an oversized claim is never buffered.
    if (count > kMaxCopyDataBytes) return Close();
    if (buffer_.size() < kHeaderBytes + count) return;
    HWND hwnd = static_cast<HWND>(GetU64(buffer_.data() + 4));
    HWND from = static_cast<HWND>(GetU64(buffer_.data() + 12));
    uintptr_t number = static_cast<uintptr_t>(GetU64(buffer_.data() + 20));
    std::string reply;
    busy_ = true;
    // The QPointer tells whether this Connection was deleted while the procedure ran; if it was,
    // nothing of it is touched again.
    QPointer<Connection> self(this);
    // The reply flag is 1 with the result, or 0 when the window is gone; the sender accepts only
    // 1.
    if (IsWindow(hwnd)) {
      LRESULT r = DeliverCopy(hwnd, from, number, buffer_.data() + kHeaderBytes, count);
      if (!self) return;
      reply.push_back(1);
      PutU64(reply, static_cast<uint64_t>(r));
    } else {
      reply.push_back(0);
      PutU64(reply, 0);
    }
    busy_ = false;
    done_ = true;
    // The peer may have left while the procedure ran, in which case nothing is written.
    if (socket_->state() == QLocalSocket::ConnectedState) {
      socket_->write(reply.data(), static_cast<qint64>(reply.size()));
      socket_->flush();
    }
    Close();
  }
  void Close() {
    done_ = true;
    socket_->disconnectFromServer();
    // deleteLater, because Close runs inside the socket's own signal handlers.
    deleteLater();
  }

  QLocalSocket* socket_;
  std::string buffer_;
  bool busy_ = false;
  bool done_ = false;
};

class Listener : public QObject {
 public:
  bool Start() {
    std::string folder = SocketFolder();
    if (folder.empty()) return false;
    path_ = SocketPath(folder, ::getpid());
    // The path must fit g_socketPath together with its terminating NUL.
    if (path_.size() >= sizeof g_socketPath) return false;
    RemoveStaleSockets(folder);
    // Clears a file left at this exact path, such as an earlier process with the same pid, which
    // would otherwise make listen fail.
    QLocalServer::removeServer(QString::fromStdString(path_));
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(QString::fromStdString(path_))) return false;
    // Published only after listen succeeds, so the ending handlers unlink only a socket this
    // process made.
    std::memcpy(g_socketPath, path_.c_str(), path_.size() + 1);
    RemoveSocketOnEnding();
    connect(&server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* s = server_.nextPendingConnection()) {
        if (!SameUser(s->socketDescriptor())) {
          s->abort();
          s->deleteLater();
          continue;
        }
        // Parented to the listener, so deleting the listener deletes its connections.
        new Connection(s, this);
      }
    });
    return true;
  }
  ~Listener() override {
    server_.close();
    UnlinkSocketFile();
  }

 private:
  QLocalServer server_;
  std::string path_;
};

// The QPointer empties itself when the listener is deleted with the application, so the next
// WindowAddress starts a new one.
QPointer<Listener>& TheListener() {
  static QPointer<Listener> l;
  return l;
}


// Any negative timeout gives -1, which poll treats as waiting forever. Otherwise it gives the time
// left, or 0 once used up. Example: a timeout of 500 with 180 used gives 320.
int RemainingMs(int timeoutMs, std::chrono::steady_clock::time_point start) {
  if (timeoutMs < 0) return -1;
  auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return used >= timeoutMs ? 0 : static_cast<int>(timeoutMs - used);
}

bool Wait(int fd, short events, int timeoutMs, std::chrono::steady_clock::time_point start) {
  for (;;) {
    int left = RemainingMs(timeoutMs, start);
    // With no time left no poll is made, so a timeout of 0 makes every wait fail.
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, left);
    if (r > 0) return true;
    if (r == 0) return false;
    // On EINTR the loop polls again with the remaining time recomputed.
    if (errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const char* p, size_t n, int timeoutMs, std::chrono::steady_clock::time_point start) {
  while (n > 0) {
    if (!Wait(fd, POLLOUT, timeoutMs, start)) return false;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, char* p, size_t n, int timeoutMs, std::chrono::steady_clock::time_point start) {
  while (n > 0) {
    if (!Wait(fd, POLLIN, timeoutMs, start)) return false;
    ssize_t r = ::recv(fd, p, n, 0);
    // 0 means the peer closed before the whole reply arrived.
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

void RemoveCopyDataSocket() { UnlinkSocketFile(); }

// The listener starts on the first call and is parented to the application, so it lasts as long as
// the application does.
std::string WindowAddress(HWND hwnd) {
  auto& l = TheListener();
  if (!l) {
    auto* app = QCoreApplication::instance();
    if (!app) return "";
    auto* listener = new Listener;
    if (!listener->Start()) {
      delete listener;
      return "";
    }
    listener->setParent(app);
    l = listener;
  }
  return std::to_string(::getpid()) + ":" + std::to_string(hwnd);
}

std::optional<LRESULT> SendCopyData(const std::string& address, HWND from, uintptr_t number, const void* bytes,
                                    uint32_t count, int timeoutMs) {
  long pid = 0;
  HWND hwnd = 0;
  if (!ParseAddress(address, pid, hwnd) || count > kMaxCopyDataBytes || (count && !bytes)) return std::nullopt;
  if (pid == ::getpid()) {  // our own window: the listener cannot answer while we wait
    if (!IsWindow(hwnd)) return std::nullopt;
    return DeliverCopy(hwnd, from, number, static_cast<const char*>(bytes), count);
  }
  std::string folder = SocketFolder();
  if (folder.empty()) return std::nullopt;
  std::string path = SocketPath(folder, pid);
  sockaddr_un a{};
  // The path must leave room for the terminating NUL in the zeroed sun_path.
  if (path.size() >= sizeof a.sun_path) return std::nullopt;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  // Non-blocking, so connect, send and recv never wait past the deadline; Wait does the waiting
  // with poll.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  // One start time for every step: the timeout covers the whole exchange, not each step.
  auto start = std::chrono::steady_clock::now();
  std::optional<LRESULT> result;
  // The connection may still be pending, and the POLLOUT wait below covers that case. Any other
  // failure, such as no listener at the path, gives nullopt.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS || errno == EAGAIN) {
    std::string head(kMagic, 4);
    PutU64(head, static_cast<uint64_t>(hwnd));
    PutU64(head, static_cast<uint64_t>(from));
    PutU64(head, static_cast<uint64_t>(number));
    PutU32(head, count);
    // A flag byte and then the 8-byte result, least significant byte first.
    char reply[9];
    if (Wait(fd, POLLOUT, timeoutMs, start) && WriteAll(fd, head.data(), head.size(), timeoutMs, start) &&
        WriteAll(fd, static_cast<const char*>(bytes), count, timeoutMs, start) &&
        ReadAll(fd, reply, sizeof reply, timeoutMs, start) && reply[0] == 1)
      result = static_cast<LRESULT>(GetU64(reply + 1));
  }
  ::close(fd);
  // nullopt on any failed step or on a reply flag of 0.
  return result;
}

}  // namespace plat
