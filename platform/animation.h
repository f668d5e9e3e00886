// The animation control: plays the frames of an uncompressed AVI file
// (24-bit RGB video) in a label, repeating until stopped.
#pragma once
#include <QImage>
#include <QLabel>
#include <QTimer>

#include <string>
#include <vector>

namespace plat {

// The frames and frame time of an AVI file; empty when the file is missing
// or not an uncompressed 24-bit video.
struct AviFrames {
  int microSecPerFrame = 0;
  std::vector<QImage> frames;
};
AviFrames ReadAviFrames(const std::string& path);

class Animation : public QLabel {
 public:
  explicit Animation(QWidget* parent = nullptr);
  // Loads the file (its first frame shown); false when it cannot be played.
  bool Open(const std::string& path);
  // Plays from the first frame, repeating.
  void Play();
  void Stop();
  void Close();
  bool IsOpen() const { return !frames_.empty(); }
  bool IsPlaying() const { return timer_.isActive(); }
  int FrameCount() const { return static_cast<int>(frames_.size()); }
  int CurrentFrame() const { return frame_; }

 private:
  void ShowFrame(int i);
  std::vector<QImage> frames_;
  QTimer timer_;
  int frame_ = 0;
};

}  // namespace plat
