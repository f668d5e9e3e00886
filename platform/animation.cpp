/*
 * Decodes uncompressed AVI files into images and plays them in a label. ReadAviFrames reads the
 * whole file and walks its RIFF chunks recursively. Along the way it collects the frame time, the
 * first stream format and every video data chunk. It then converts each chunk that is large enough
 * from padded BGR rows into an RGB32 QImage. Animation::Open loads those frames and sets the timer
 * interval from the frame time; each timeout advances frame_ and wraps to the first frame, and
 * Close or a new Open empties everything.
 */
#include "animation.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "lebytes.h"
#include "paths.h"

namespace plat {

namespace {

struct Reader {
  const std::string& b;
  // Reads past the end of the buffer give 0 or false rather than touching memory outside it, so a
  // truncated file just yields zero fields.
  uint32_t At32(size_t off) const { return off + 4 <= b.size() ? GetLE32(b.data() + off) : 0; }
  uint16_t At16(size_t off) const { return off + 2 <= b.size() ? GetLE16(b.data() + off) : 0; }
  bool Id(size_t off, const char* id) const { return off + 4 <= b.size() && std::memcmp(b.data() + off, id, 4) == 0; }
};

}  // namespace

AviFrames ReadAviFrames(const std::string& path) {
  AviFrames out;
  std::ifstream in(ResolvePath(path), std::ios::binary);
  if (!in) return out;
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader r{b};
  // A file that is not a RIFF container of type "AVI " returns an empty AviFrames, which Open
  // treats as unplayable.
  if (!r.Id(0, "RIFF") || !r.Id(8, "AVI ")) return out;
  int width = 0, height = 0, bits = 0;
  bool rgb = false;
  std::vector<std::pair<size_t, size_t>> chunks;  // frame data: offset, size
  // Walks the chunks of a list body; lists are entered.
  auto walk = [&](auto&& self, size_t from, size_t to) -> void {
    size_t p = from;
    while (p + 8 <= to) {
      const size_t size = r.At32(p + 4);
      const size_t body = p + 8;
      // A chunk that claims to run past its parent list or the file ends the walk of that level,
      // keeping every later read inside the buffer.
      if (body + size > to || body + size > b.size()) return;
      if (r.Id(p, "LIST") || r.Id(p, "RIFF")) {
        // A list body starts with its 4-byte list type, so its own chunks begin 4 bytes in.
        if (size >= 4) self(self, body + 4, body + size);
      } else if (r.Id(p, "avih") && size >= 4) {
        out.microSecPerFrame = static_cast<int>(r.At32(body));
      } else if (r.Id(p, "strf") && size >= 40 && width == 0) {
        width = static_cast<int32_t>(r.At32(body + 4));
        height = static_cast<int32_t>(r.At32(body + 8));
        bits = r.At16(body + 14);
        rgb = r.At32(body + 16) == 0;
      } else if (b.compare(p + 2, 2, "db") == 0 || b.compare(p + 2, 2, "dc") == 0) {
        chunks.emplace_back(body, size);
      }
      // Chunk bodies are padded to an even length, so a chunk of size 7 advances the walk by 8 + 8
      // bytes.
      p = body + size + (size & 1);
    }
  };
  walk(walk, 12, b.size());
  if (width <= 0 || width > 4096 || height == 0 || height > 4096 || height < -4096 || bits != 24 || !rgb)
    return out;
  const bool bottomUp = height > 0;
  const int h = bottomUp ? height : -height;
  // Each row is padded to a multiple of 4 bytes: width 10 needs 30 bytes, which rounds up to 32.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  for (auto [off, size] : chunks) {
    // A chunk shorter than a whole frame is skipped rather than decoded in part.
    if (size < stride * h) continue;
    QImage img(width, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      // A positive height stores rows bottom-up, so image row 0 reads the last stored row.
      const auto* src = reinterpret_cast<const uint8_t*>(b.data() + off + stride * (bottomUp ? h - 1 - y : y));
      auto* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
      // Stored pixels run blue, green, red, so the bytes are swapped into qRgb's red, green, blue
      // order.
      for (int x = 0; x < width; ++x) dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    }
    out.frames.push_back(std::move(img));
  }
  if (out.microSecPerFrame <= 0) out.microSecPerFrame = 100000;
  return out;
}

Animation::Animation(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // With 3 frames the timer steps 0 → 1 → 2 → 0, repeating until Stop or Close.
    if (!frames_.empty()) ShowFrame((frame_ + 1) % static_cast<int>(frames_.size()));
  });
}

bool Animation::Open(const std::string& path) {
  // Closing first means a failed Open leaves the label empty, with no old frames.
  Close();
  AviFrames avi = ReadAviFrames(path);
  if (avi.frames.empty()) return false;
  frames_ = std::move(avi.frames);
  // Converts microseconds to milliseconds with a floor of 10: 66666 µs gives 66 ms, and the 100000
  // µs default gives 100 ms.
  timer_.setInterval(std::max(10, avi.microSecPerFrame / 1000));
  ShowFrame(0);
  return true;
}

void Animation::Play() {
  if (frames_.empty()) return;
  ShowFrame(0);
  timer_.start();
}

void Animation::Stop() { timer_.stop(); }

void Animation::Close() {
  timer_.stop();
  frames_.clear();
  frame_ = 0;
  clear();
}

void Animation::ShowFrame(int i) {
  frame_ = i;
  // Callers keep i within frames_: 0 after a non-empty load, or the wrapped next index.
  setPixmap(QPixmap::fromImage(frames_[static_cast<size_t>(i)]));
}

}  // namespace plat
