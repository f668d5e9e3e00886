// Hands a feed's finished raw stories to the story processor: a few
// processors at a time, the others waiting in the order their stories
// ended. Raw stories left in the news folder (a processor that could not
// start or kept its story, a server that stopped) are handed over again at
// start-up and from time to time; one kept again waits twice as long before
// the next try. A raw story still open when the server stopped is left to
// the operator, and named in the history once per start.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class StoryHandOff : public QObject {
  Q_OBJECT
 public:
  // Processors running at once per feed.
  static constexpr size_t kRunning = 4;
  // A processor running longer than this (waiting on a message nobody
  // answers) no longer holds back the others.
  static constexpr int kStuckMs = 120 * 1000;
  // A raw story untouched this long, closed and not in work, is left over.
  static constexpr int kLeftOverSeconds = 60;
  static constexpr int kSweepMs = 60 * 1000;
  // Longest pause before a raw story kept again and again is handed over.
  static constexpr int kLongestPauseMs = 64 * 60 * 1000;

  // A raw story being written carries the attribute kOpenAttribute; where
  // the file system keeps no such attributes, a mark file beside it
  // ("<raw>.open") does instead.
  static constexpr const char* kOpenAttribute = "user.newsrig.open";
  static std::string OpenMarkOf(const std::string& rawFile);
  // Whether the raw story (a real path) was open when its writer stopped.
  static bool MarkedOpen(const std::string& realPath);

  // `start` starts the processor on one raw story and gives its process id
  // (0 when it could not start).
  using StartFn = std::function<int64_t(const std::string& rawFile)>;
  StoryHandOff(QObject* parent, StartFn start);

  // The feed's news folder, raw story extension ("RA1") and the raw story
  // being written now (never handed over by the sweep), set once it is
  // created and before its first byte. The open story is marked on the
  // disk until it is done with ("" for none), so one still open when the
  // server stops is never handed over.
  void SetFeed(const std::string& newsPath, const std::string& extension);
  void SetOpenStory(const std::string& rawFile);
  // Where the sweep says which raw stories it leaves to the operator
  // (once each per start): a line for the history window.
  using SayFn = std::function<void(const std::string& line)>;
  void SetSay(SayFn say) { say_ = std::move(say); }

  // A story that has just ended.
  void HandOver(const std::string& rawFile);
  // Looks for left-over raw stories now, and then every kSweepMs.
  void StartSweeping();
  void Sweep();
  void Stop();
  // Sweeps every `ms` (and the first pause before a try again) instead.
  void SetSweepInterval(int ms);

  size_t Waiting() const { return queue_.size(); }
  size_t Running() const { return running_.size(); }

 private:
  struct Job {
    std::string raw, resolved;
    int64_t pid;
    QElapsedTimer since;
  };
  void Pump();
  // A processor has ended.
  void Ended(int64_t pid);

  StartFn start_;
  SayFn say_;
  std::set<std::string> said_;  // real paths of the stories left open that were said
  std::string news_, extension_, open_;
  std::string openReal_;      // its real path
  bool openMarkFile_ = false; // marked by a file beside it
  struct Queued {
    std::string raw, resolved;
  };
  std::deque<Queued> queue_;
  std::vector<Job> running_;
  std::set<std::string> inHand_;  // real paths of the stories queued or in work
  // Raw stories the sweep handed over: how often, and since when.
  struct Tries {
    int count = 0;
    QElapsedTimer since;
  };
  std::map<std::string, Tries> tries_;
  int sweepMs_ = kSweepMs;
  // Whether a left-over raw story is due for its next try (and counts it).
  bool TakeTry(const std::string& resolved);
  QTimer stuck_;  // when the oldest processor stops holding back the others
  QTimer sweep_;
};
