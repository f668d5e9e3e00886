// The animation control reading uncompressed AVI files.
#include <gtest/gtest.h>

#include <filesystem>

#include "animation.h"
#include "guiapp.h"
#include "lebytes.h"
#include "testsupport.h"

namespace {

// The four bytes of v in little-endian order, the byte order of every size and header field in a
// RIFF file.
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  plat::PutLE32(s.data(), v);
  return s;
}
std::string U16(uint16_t v) {
  std::string s(2, '\0');
  plat::PutLE16(s.data(), v);
  return s;
}
// A RIFF chunk is its four-character id, the body size, the body, and one zero pad byte when the
// size is odd. The pad byte is not counted in the size, so a 9-byte body gives size 9 followed by
// 10 bytes. Frames here are 24 bytes, so they get no pad.
std::string Chunk(const std::string& id, const std::string& body) {
  return id + U32(static_cast<uint32_t>(body.size())) + body + (body.size() & 1 ? std::string(1, '\0') : "");
}
// The size of a LIST chunk counts its four-character type as well as the chunks after it.
std::string List(const std::string& type, const std::string& body) { return Chunk("LIST", type + body); }

// A 3x2 video; frame f has pixel (x, y) = red x*80, green y*100, blue f*50,
// rows stored bottom-up and padded to four bytes.
std::string Avi(int frames, int bits = 24, uint32_t compression = 0) {
  // The main header begins with 50000, the microseconds per frame. The format chunk is a 40-byte
  // bitmap header: 4+4+4+2+2+4 bytes of fields, then 20 zero bytes.
  const int w = 3, h = 2;
  std::string avih = U32(50000) + std::string(36, '\0');
  std::string strf = U32(40) + U32(w) + U32(h) + U16(1) + U16(static_cast<uint16_t>(bits)) + U32(compression) +
                     std::string(20, '\0');
  std::string movi;
  for (int f = 0; f < frames; ++f) {
    std::string dib;
    // A bottom-up DIB stores the bottom row first, so rows run from y = h-1 down to 0. Each pixel
    // is stored blue, green, red.
    for (int y = h - 1; y >= 0; --y) {
      for (int x = 0; x < w; ++x) dib += std::string{char(f * 50), char(y * 100), char(x * 80)};
      dib += std::string(3, '\0');  // 9 bytes padded to 12
    }
    movi += Chunk("00db", dib);
  }
  std::string body = "AVI " + List("hdrl", Chunk("avih", avih) + List("strl", Chunk("strh", std::string(56, '\0')) +
                                                                             Chunk("strf", strf))) +
                     List("movi", movi);
  return "RIFF" + U32(static_cast<uint32_t>(body.size())) + body;
}

// Frames must come back top-down, with the colours Avi gave each pixel.
TEST(Animation, ReadsFramesTopDownWithTheirColours) {
  ts::ScratchDir d{"avi"};
  ts::WriteFile(d / "a.avi", Avi(3));
  plat::AviFrames avi = plat::ReadAviFrames(d / "a.avi");
  ASSERT_EQ(avi.frames.size(), 3u);
  EXPECT_EQ(avi.microSecPerFrame, 50000);
  for (int f = 0; f < 3; ++f)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(avi.frames[f].pixel(x, y), qRgb(x * 80, y * 100, f * 50)) << f << " " << x << " " << y;
}

TEST(Animation, RefusesWhatItCannotPlay) {
  ts::ScratchDir d{"avi"};
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string good = Avi(2);
  const Case cases[] = {
      {"empty file", ""},
      {"not RIFF", "RIFX" + good.substr(4)},
      {"8-bit", Avi(2, 8)},
      {"compressed", Avi(2, 24, 0x47504A4D)},
      {"cut in the frames", good.substr(0, good.size() - 20)},
      {"no frames", Avi(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::WriteFile(d / "x.avi", c.bytes);
    plat::AviFrames avi = plat::ReadAviFrames(d / "x.avi");
    // A file cut short keeps the whole frames before the cut.
    EXPECT_LE(avi.frames.size(), std::string(c.name) == "cut in the frames" ? 1u : 0u);
  }
  // A file that cannot be opened also gives no frames rather than failing.
  EXPECT_TRUE(plat::ReadAviFrames(d / "missing.avi").frames.empty());
}

TEST(Animation, PlaysRepeatingUntilStopped) {
  ts::GuiApp();
  ts::ScratchDir d{"avi"};
  ts::WriteFile(d / "a.avi", Avi(3));
  plat::Animation anim;
  EXPECT_FALSE(anim.Open(d / "missing.avi"));
  ASSERT_TRUE(anim.Open(d / "a.avi"));
  EXPECT_EQ(anim.FrameCount(), 3);
  anim.Play();
  bool wrapped = false;
  int last = anim.CurrentFrame();
  // The frame number going down shows the animation went from its last frame back to its first and
  // keeps running.
  EXPECT_TRUE(ts::WaitFor([&] {
    int now = anim.CurrentFrame();
    if (now < last) wrapped = true;
    last = now;
    return wrapped;
  }));
  anim.Stop();
  EXPECT_FALSE(anim.IsPlaying());
  const int stopped = anim.CurrentFrame();
  // The predicate is never true, so this only lets 300 ms pass; a stopped animation must not move
  // in that time.
  ts::WaitFor([] { return false; }, 300);
  EXPECT_EQ(anim.CurrentFrame(), stopped);
  anim.Close();
  EXPECT_FALSE(anim.IsOpen());
}

// Our own find.avi as the build writes it beside the programs.
TEST(Animation, TheBuildsFindAviPlays) {
  const std::string path = ts::BinDir() + "/find.avi";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "find.avi not built";
  plat::AviFrames avi = plat::ReadAviFrames(path);
  // The built file holds 16 frames of 96 by 48, and frames 0 and 4 differ.
  ASSERT_EQ(avi.frames.size(), 16u);
  EXPECT_EQ(avi.frames[0].size(), QSize(96, 48));
  EXPECT_NE(avi.frames[0], avi.frames[4]);
}

}  // namespace
