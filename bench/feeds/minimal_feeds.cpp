// The yardstick of the feeds benchmark: a program of our own that does only
// the work each story needs (a temporary file made and deleted for its
// name, the raw story file written, one story processor started and reaped
// when it ends) and shows each feed's text in a text box, appended once a
// second. Reads raw 8-bit serial ports; start character 1, end character 4.
//
//   minimal_feeds <ready file> <story processor> <news folder> <port> [<news folder> <port>]...
//
// Writes the ready file once every port is open and the window shown.
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Feed {
  int number = 0;
  std::string news, ini, processor;
  int port = -1;
  int story = -1;  // raw story file being written
  std::string raw;
  std::string shown;  // text for the box at the next second
  unsigned next = 1;
  QPlainTextEdit* box = nullptr;
};

// A free name in the news folder: a temporary file made and deleted, its
// title with the feed's raw story extension.
std::string NewRawName(Feed& f) {
  for (;;) {
    char name[32];
    std::snprintf(name, sizeof name, "/MIN%X.TMP", (static_cast<unsigned>(::getpid()) * 16 + f.next++) & 0xFFFFu);
    const std::string tmp = f.news + name;
    int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    ::close(fd);
    ::unlink(tmp.c_str());
    return tmp.substr(0, tmp.size() - 3) + "RA" + std::to_string(f.number);
  }
}

// Reaps the processor when it ends.
void ReapWhenEnded(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  auto* n = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(n, &QSocketNotifier::activated, [n, fd, pid] {
    int st;
    ::waitpid(pid, &st, WNOHANG);
    n->setEnabled(false);
    n->deleteLater();
    ::close(fd);
  });
}

void CloseStory(Feed& f) {
  if (f.story < 0) return;
  ::close(f.story);
  f.story = -1;
  const std::string arg = f.raw + "|" + f.ini;
  char* argv[] = {f.processor.data(), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, f.processor.c_str(), nullptr, nullptr, argv, environ) == 0) ReapWhenEnded(pid);
}

void OpenStory(Feed& f) {
  CloseStory(f);
  f.raw = NewRawName(f);
  f.story = ::open(f.raw.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
}

void Received(Feed& f, const char* data, size_t n) {
  f.shown.append(data, n);
  size_t from = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && data[i] != 1 && data[i] != 4) continue;
    if (i > from) {
      if (f.story < 0) OpenStory(f);
      if (f.story >= 0 && ::write(f.story, data + from, i - from) < 0) {
      }
    }
    if (i < n) {
      if (data[i] == 4) CloseStory(f);
      else OpenStory(f);
    }
    from = i + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr, "usage: minimal_feeds <ready file> <processor> <news> <port> ...\n");
    return 2;
  }
  QApplication app(argc, argv);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  std::vector<std::unique_ptr<Feed>> feeds;
  for (int a = 3; a + 1 < argc; a += 2) {
    auto f = std::make_unique<Feed>();
    f->number = static_cast<int>(feeds.size()) + 1;
    f->news = argv[a];
    f->ini = f->news + "/newsrig.ini";
    f->processor = argv[2];
    f->port = ::open(argv[a + 1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f->port < 0) {
      std::perror(argv[a + 1]);
      return 1;
    }
    termios t{};
    ::tcgetattr(f->port, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(f->port, TCSANOW, &t);
    f->box = new QPlainTextEdit(&window);
    f->box->setReadOnly(true);
    layout->addWidget(f->box);
    Feed* fp = f.get();
    auto* n = new QSocketNotifier(f->port, QSocketNotifier::Read, &window);
    QObject::connect(n, &QSocketNotifier::activated, [fp] {
      char buf[4096];
      ssize_t got;
      while ((got = ::read(fp->port, buf, sizeof buf)) > 0) Received(*fp, buf, static_cast<size_t>(got));
    });
    feeds.push_back(std::move(f));
  }
  QTimer second;
  QObject::connect(&second, &QTimer::timeout, [&] {
    for (auto& f : feeds) {
      if (f->shown.empty()) continue;
      if (f->box->document()->characterCount() > 16000) {
        QTextCursor c(f->box->document());
        c.setPosition(4096, QTextCursor::KeepAnchor);
        c.removeSelectedText();
      }
      f->box->moveCursor(QTextCursor::End);
      f->box->insertPlainText(QString::fromLatin1(f->shown.data(), static_cast<qsizetype>(f->shown.size())));
      f->shown.clear();
    }
  });
  second.start(1000);
  window.show();
  QTimer::singleShot(0, [&] {
    FILE* r = std::fopen(argv[1], "w");
    if (r) std::fclose(r);
  });
  return app.exec();
}
