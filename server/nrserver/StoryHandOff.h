// Hands a feed's finished raw stories to the story processor: a few
// processors at a time, the others waiting in the order their stories
// ended. Raw stories left in the news folder (a processor that could not
// start, a server that stopped) are handed over again at start-up and from
// time to time.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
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

  // `start` starts the processor on one raw story and gives its process id
  // (0 when it could not start).
  using StartFn = std::function<int64_t(const std::string& rawFile)>;
  StoryHandOff(QObject* parent, StartFn start);

  // The feed's news folder, raw story extension ("RA1") and the raw story
  // being written now (never handed over by the sweep).
  void SetFeed(const std::string& newsPath, const std::string& extension);
  void SetOpenStory(const std::string& rawFile) { open_ = rawFile; }

  // A story that has just ended.
  void HandOver(const std::string& rawFile);
  // Looks for left-over raw stories now, and then every kSweepMs.
  void StartSweeping();
  void Sweep();
  void Stop();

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
  std::string news_, extension_, open_;
  struct Queued {
    std::string raw, resolved;
  };
  std::deque<Queued> queue_;
  std::vector<Job> running_;
  std::set<std::string> inHand_;  // real paths of the stories queued or in work
  QTimer stuck_;  // when the oldest processor stops holding back the others
  QTimer sweep_;
};
