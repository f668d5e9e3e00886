#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "GeneralConstants.h"
#include "MultimediaAPI.h"
#include "errors.h"
#include "fstatfault.h"
#include "lebytes.h"
#include "msgbox.h"
#include "testsupport.h"
#include "wavein.h"
#include "wavheader.h"

using namespace plat;
using namespace plat::mmres;

namespace {

using ts::LE32;

// The wave-input layer's text of a code ("" when it has none).
std::string WaveInText(int32_t code) {
  char buf[256] = {};
  plat::waveInGetErrorText(static_cast<plat::MMRESULT>(code), buf, sizeof buf);
  return buf;
}

std::string Samples(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// Files may grow to `bytes` only, while it lives: writes past it fail as on
// a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int);
};

class WaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAppTitle(kServerTitle); }
  RecordingWaveFile Writer() {
    return RecordingWaveFile([this](const std::string& l) { lines.push_back(l); });
  }
  ts::ScratchDir dir{"wav"};
  ScopedRecordingUi ui;
  std::vector<std::string> lines;
};

TEST_F(WaveFileTest, HeaderFieldsFollowTheCaptureFormat) {
  struct Case {
    int channels, rate;
    uint32_t avg, align;
    std::vector<size_t> blocks;
  } cases[] = {
      {1, 22050, 44100, 2, std::vector<size_t>(10, 44100)},  // ten seconds, one block each
      {2, 44100, 176400, 4, {705600, 705600, 17640}},
      {1, 8000, 16000, 2, {}},
      {2, 11025, 44100, 4, {2205, 2205}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.rate));
    std::string path = dir / "ADK09001.WAV";
    lines.clear();
    RecordingWaveFile w([this](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(w.OpenAudioFile(path, c.channels, c.rate), 0);
    std::string expect;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      std::string block = Samples(c.blocks[i], static_cast<int>(i));
      ASSERT_EQ(w.WriteAudioData(block.data(), static_cast<int32_t>(block.size())), 0);
      expect += block;
    }
    ASSERT_EQ(w.CloseAudioFile(), 0);
    EXPECT_EQ(w.WaveFile, 0);

    std::string b = ts::ReadFile(path);
    ASSERT_EQ(b.size(), 44 + expect.size());
    ts::ExpectWavHeader(b, {static_cast<uint32_t>(c.channels), static_cast<uint32_t>(c.rate), c.avg, c.align, 16},
                        static_cast<uint32_t>(expect.size()));
    EXPECT_TRUE(b.compare(44, std::string::npos, expect) == 0);
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(WaveFileTest, AnOddDataSizeGetsOnePadByte) {
  std::string path = dir / "odd.wav";
  RecordingWaveFile w = Writer();
  ASSERT_EQ(w.OpenAudioFile(path, 1, 11025), 0);
  std::string a = Samples(2205, 1), b2 = Samples(2204, 2);
  ASSERT_EQ(w.WriteAudioData(a.data(), 2205), 0);
  ASSERT_EQ(w.WriteAudioData(b2.data(), 2204), 0);
  ASSERT_EQ(w.CloseAudioFile(), 0);
  std::string b = ts::ReadFile(path);
  ASSERT_EQ(b.size(), 44u + 4409 + 1);
  EXPECT_EQ(LE32(b, 40), 4409u);
  EXPECT_EQ(LE32(b, 4), 4409u + 37);
  EXPECT_EQ(b.back(), '\0');
  EXPECT_TRUE(b.compare(44, 4409, a + b2) == 0);
}

// The file on disk is whole after every block, before it is finished.
TEST_F(WaveFileTest, SizesAreCurrentAfterEveryBlock) {
  std::string path = dir / "live.wav";
  RecordingWaveFile w = Writer();
  ASSERT_EQ(w.OpenAudioFile(path, 2, 44100), 0);
  std::string b = ts::ReadFile(path);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(LE32(b, 4), 36u);
  EXPECT_EQ(LE32(b, 40), 0u);
  size_t total = 0;
  for (size_t n : {17640u, 705600u, 3u, 1000u}) {
    std::string block = Samples(n, 5);
    ASSERT_EQ(w.WriteAudioData(block.data(), static_cast<int32_t>(n)), 0);
    total += n;
    b = ts::ReadFile(path);
    ASSERT_EQ(b.size(), 44 + total);
    EXPECT_EQ(LE32(b, 4), 36 + total);
    EXPECT_EQ(LE32(b, 40), total);
  }
  ASSERT_EQ(w.CloseAudioFile(), 0);
  b = ts::ReadFile(path);
  EXPECT_EQ(LE32(b, 40), total);
  EXPECT_EQ(b.size(), 44 + total + (total & 1));
}

TEST_F(WaveFileTest, StatusLinesAtOpenAndClose) {
  std::string path = dir / "s.wav";
  RecordingWaveFile w = Writer();
  ASSERT_EQ(w.OpenAudioFile(path, 1, 22050), 0);
  ASSERT_GT(w.WaveFile, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Opened Audio File " + path + ", handle = " + std::to_string(w.WaveFile));
  ASSERT_EQ(w.CloseAudioFile(), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Closed Audio File");
}

TEST_F(WaveFileTest, AnOldFileIsReplaced) {
  std::string path = dir / "ADK00042.WAV";
  ts::WriteFile(path, std::string(100000, 'x'));
  RecordingWaveFile w = Writer();
  ASSERT_EQ(w.OpenAudioFile(path, 1, 22050), 0);
  ASSERT_EQ(w.CloseAudioFile(), 0);
  EXPECT_EQ(ts::ReadFile(path).size(), 44u);
}

// An old file that cannot go: the message without icon, the error number,
// no file opened and no status line.
TEST_F(WaveFileTest, AnOldFileThatCannotBeDeletedStopsTheStart) {
  std::string folderInTheWay = dir / "ADK00001.WAV";
  ts::WriteFile(folderInTheWay + "/inside", "x");
  std::string readOnly = dir / "ADK00002.WAV";
  ts::WriteFile(readOnly, "old");
  chmod(readOnly.c_str(), 0444);
  for (const std::string& path : {folderInTheWay, readOnly}) {
    SCOPED_TRACE(path);
    ui.messages.clear();
    lines.clear();
    RecordingWaveFile w = Writer();
    EXPECT_EQ(w.OpenAudioFile(path, 1, 22050), kErrPathFileAccess);
    EXPECT_EQ(w.WaveFile, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Cannot delete " + path);
    EXPECT_EQ(ui.messages[0].style, vbOKOnly);
    EXPECT_EQ(ui.messages[0].title, kServerTitle);
    EXPECT_TRUE(lines.empty());
  }
  EXPECT_EQ(ts::ReadFile(readOnly), "old");
}

TEST_F(WaveFileTest, AFileThatCannotBeCreated) {
  RecordingWaveFile w = Writer();
  EXPECT_EQ(w.OpenAudioFile(dir / "no-such-folder/ADK00001.WAV", 1, 22050), -1);
  EXPECT_EQ(w.WaveFile, 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Failed to open file.");
  EXPECT_EQ(ui.messages[0].style, vbOKOnly);
  EXPECT_TRUE(lines.empty());
}

// A disk that fills at each step of the header: the step's message and
// result; the half-made file is not left open.
TEST_F(WaveFileTest, ADiskThatFillsWhileTheHeaderIsWritten) {
  const std::string unknown =
      "The Windows Multimedia Sub-System has returned with an unknown error, the code was: 262";
  struct Case {
    rlim_t room;
    int32_t result;
    std::string text;
    int style;
  } cases[] = {
      {5, MMIOERR_CANNOTWRITE, unknown, vbInformation},       // the RIFF chunk
      {15, MMIOERR_CANNOTWRITE, unknown, vbInformation},      // the "fmt " chunk
      {25, -1, "No Data written during 'Write Wave Format'", vbOKOnly},
      {40, MMIOERR_CANNOTWRITE, unknown, vbInformation},      // the "data" chunk
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.room);
    ui.messages.clear();
    lines.clear();
    RecordingWaveFile w = Writer();
    int32_t r;
    {
      FileSizeLimit limit(c.room);
      r = w.OpenAudioFile(dir / "full.wav", 1, 22050);
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(w.WaveFile, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.text);
    EXPECT_EQ(ui.messages[0].style, c.style);
    EXPECT_EQ(ui.messages[0].title, kServerTitle);
    EXPECT_TRUE(lines.empty());
  }
}

// A block the disk refuses is lost; the recording goes on with the next.
TEST_F(WaveFileTest, ARefusedBlockIsLostAndTheRecordingGoesOn) {
  std::string path = dir / "lost.wav";
  RecordingWaveFile w = Writer();
  ASSERT_EQ(w.OpenAudioFile(path, 1, 22050), 0);
  std::string big = Samples(4000, 1), small = Samples(100, 2);
  {
    FileSizeLimit limit(44 + 1000);
    EXPECT_EQ(w.WriteAudioData(big.data(), 4000), -1);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, "Failed to write data during 'WriteAudioData'");
    EXPECT_EQ(ui.messages[0].style, vbOKOnly);
    EXPECT_EQ(w.WriteAudioData(small.data(), 100), 0);
  }
  ASSERT_EQ(w.CloseAudioFile(), 0);
  std::string b = ts::ReadFile(path);
  ASSERT_EQ(b.size(), 144u);
  EXPECT_EQ(LE32(b, 40), 100u);
  EXPECT_EQ(LE32(b, 4), 136u);
  EXPECT_EQ(b.substr(44), small);
}

// Past 2 GiB and up to the largest size a WAV can declare (a sparse file):
// the header stays in place and right, the block that would pass
// 4 GiB - 1 is cut to the whole frames that fit, later blocks are dropped,
// and the file closes cleanly.
TEST_F(WaveFileTest, LargeFilesKeepTheirHeaderAndStopAtTheLimit) {
  struct Case {
    int channels;
    int64_t dataBefore;  // data bytes already in the file
    size_t block;
    int64_t dataAfter;  // expected data bytes after the block
    bool full;
  } cases[] = {
      {2, 0x80000000ll - 44, 705600, 0x80000000ll - 44 + 705600, false},   // past 2 GiB
      {1, 0xFFFFFFFFll - 36 - 100001, 176400, 0xFFFFFFFFll - 36 - 1, true},  // cut to whole frames
      {2, 0xFFFFFFFFll - 36 - 3, 705600, 0xFFFFFFFFll - 36 - 3, true},   // room for no frame
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.dataBefore);
    std::string path = dir / "big.wav";
    RecordingWaveFile w = Writer();
    ASSERT_EQ(w.OpenAudioFile(path, c.channels, 44100), 0);
    // The samples so far as a hole: the writer appends at the end.
    ASSERT_EQ(mmioWriteAt(w.WaveFile, 44 + c.dataBefore - 2, "\0\0", 2), 2);
    ASSERT_EQ(mmioSeek(w.WaveFile, 44 + c.dataBefore, SEEK_SET), 44 + c.dataBefore);
    std::string block = Samples(c.block, 3);
    ASSERT_EQ(w.WriteAudioData(block.data(), static_cast<int32_t>(block.size())), 0);
    EXPECT_EQ(w.Full(), c.full);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 44 + c.dataAfter);
    std::string head;  // the header only: the file is mostly a hole
    {
      FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_TRUE(f);
      head.resize(44);
      ASSERT_EQ(std::fread(head.data(), 1, 44, f), 44u);
      std::fclose(f);
    }
    EXPECT_EQ(head.substr(0, 4), "RIFF");
    EXPECT_EQ(head.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(head.substr(36, 4), "data");
    EXPECT_EQ(LE32(head, 40), static_cast<uint32_t>(c.dataAfter));
    EXPECT_EQ(LE32(head, 4), static_cast<uint32_t>(c.dataAfter + 36));
    // Once full, blocks go nowhere.
    if (c.full) {
      EXPECT_EQ(w.WriteAudioData(block.data(), static_cast<int32_t>(block.size())), 0);
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 44 + c.dataAfter);
    }
    ASSERT_EQ(w.CloseAudioFile(), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    int64_t pad = c.dataAfter & 1;
    EXPECT_EQ(st.st_size, 44 + c.dataAfter + pad);
    EXPECT_LE(c.dataAfter + pad + 36, 0xFFFFFFFFll);
    EXPECT_TRUE(ui.messages.empty());
    std::remove(path.c_str());
  }
}

// A recording's WAV whose size fields disagree with its length holds the
// whole frames there are; only files laid out as the writer makes them are
// looked at, and the repair keeps the file's time.
TEST_F(WaveFileTest, UnfinishedFilesArePutRightByTheirLength) {
  // A file of the writer's layout: its size fields say `declared`, it holds
  // `held` bytes of samples, and `tail` after them.
  auto wave = [&](const std::string& name, uint16_t channels, uint32_t declared, size_t held, const std::string& tail,
                  int32_t riff = -1) {
    std::string path = dir / name;
    RecordingWaveFile w = Writer();
    EXPECT_EQ(w.OpenAudioFile(path, channels, 22050), 0);
    EXPECT_EQ(w.CloseAudioFile(), 0);
    std::string b = ts::ReadFile(path);
    const std::string samples = Samples(held, 3);
    b += samples + tail;
    plat::PutLE32(&b[40], declared);
    plat::PutLE32(&b[4], riff >= 0 ? static_cast<uint32_t>(riff) : 36 + declared + (declared & 1));
    ts::WriteFile(path, b);
    return path;
  };
  struct Case {
    std::string name;
    std::function<std::string()> make;
    int64_t dataBytes;  // -1: not an unfinished file, left alone
  } cases[] = {
      {"sizes of the first block only", [&] { return wave("a.wav", 1, 1000, 44100, ""); }, 44100},
      {"never updated", [&] { return wave("b.wav", 1, 0, 44100, ""); }, 44100},
      {"a part of a frame at the end", [&] { return wave("c.wav", 2, 4000, 8003, ""); }, 8000},
      {"more declared than there is", [&] { return wave("d.wav", 1, 90000, 44100, ""); }, 44100},
      {"only the RIFF size wrong", [&] { return wave("e.wav", 1, 44100, 44100, "", 36); }, 44100},
      {"sizes right", [&] { return wave("f.wav", 1, 44100, 44100, ""); }, -1},
      {"an odd size with its pad byte", [&] { return wave("g.wav", 1, 3, 3, std::string(1, '\0')); }, -1},
      {"a chunk after the samples",
       [&] { return wave("h.wav", 1, 44100, 44100, std::string("LIST\4\0\0\0INFO", 12)); }, -1},
      {"an odd chunk after the samples without its pad byte",
       [&] { return wave("j.wav", 1, 44100, 44100, std::string("note\3\0\0\0abc", 11)); }, -1},
      {"an ID3 tag after the samples",
       [&] { return wave("k.wav", 1, 22050, 22050, std::string("ID3\4\0\0\0\0\0\x10", 10) + std::string(16, 'x')); },
       -1},
      {"a tag at the end", [&] { return wave("l.wav", 1, 44100, 44100, "TAG" + std::string(125, 'y')); }, -1},
      {"a link out of its folder",
       [&] {
         const std::string target = wave("m.wav", 1, 0, 44100, "");
         std::filesystem::create_directories(dir / "carts");
         std::filesystem::create_symlink(target, dir / "carts/m.wav");
         return dir / "carts/m.wav";
       },
       -1},
      {"a link within its folder",
       [&] {
         wave("carts/n-audio.wav", 1, 0, 44100, "");
         std::filesystem::create_symlink("n-audio.wav", dir / "carts/n.wav");
         return dir / "carts/n.wav";
       },
       44100},
      {"not a WAV", [&] {
         ts::WriteFile(dir / "i.wav", std::string(100, 'x'));
         return dir / "i.wav";
       }, -1},
      {"no file", [&] { return dir / "none.wav"; }, -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    const std::string before = ts::ReadFile(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    const timespec old = {st.st_mtim.tv_sec - 1000, 0};
    const timespec times[2] = {old, old};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    std::optional<UnfinishedWave> w = FindUnfinishedWave(path);
    {
      // A second look at the file, after the one that found it unfinished,
      // would fail.
      ts::FstatFault fault(path, 1);
      EXPECT_EQ(RepairUnfinishedWave(path), 0);
    }
    const std::string after = ts::ReadFile(path);
    if (c.dataBytes < 0) {
      EXPECT_FALSE(w.has_value());
      EXPECT_TRUE(after == before);
      continue;
    }
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->dataBytes, c.dataBytes);
    EXPECT_NEAR(w->Seconds(), c.dataBytes / static_cast<double>(w->bytesPerSecond), 0.001);
    ASSERT_EQ(after.size(), 44u + c.dataBytes);
    EXPECT_EQ(LE32(after, 40), static_cast<uint32_t>(c.dataBytes));
    EXPECT_EQ(LE32(after, 4), static_cast<uint32_t>(36 + c.dataBytes));
    EXPECT_TRUE(after.substr(44) == before.substr(44, static_cast<size_t>(c.dataBytes)));
    EXPECT_TRUE(after.substr(0, 40).substr(8) == before.substr(8, 32));
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, old.tv_sec);
    EXPECT_FALSE(FindUnfinishedWave(path).has_value());
  }
}

// A close that fails still releases the file: the handle and its
// descriptor go, and the header keeps the sizes of the last block.
TEST_F(WaveFileTest, AFailedCloseReleasesTheFile) {
  std::string path = dir / "close.wav";
  // Descriptors open on the recording (other layers may open their own).
  auto openFds = [&] {
    int n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
      if (std::filesystem::read_symlink(e.path(), ec) == std::filesystem::path(path)) ++n;
    return n;
  };
  int before = openFds();
  RecordingWaveFile w = Writer();
  ASSERT_EQ(w.OpenAudioFile(path, 1, 22050), 0);
  std::string odd = Samples(3, 1);
  ASSERT_EQ(w.WriteAudioData(odd.data(), 3), 0);
  int32_t r;
  {
    FileSizeLimit limit(44 + 3);  // the pad byte does not fit
    r = w.CloseAudioFile();
  }
  EXPECT_EQ(r, MMIOERR_CANNOTWRITE);
  EXPECT_EQ(w.WaveFile, 0);
  EXPECT_EQ(openFds(), before);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].style, vbInformation);
  EXPECT_EQ(lines.size(), 1u);  // no "Closed Audio File"
  std::string b = ts::ReadFile(path);
  ASSERT_EQ(b.size(), 47u);
  EXPECT_EQ(LE32(b, 40), 3u);
  EXPECT_EQ(LE32(b, 4), 39u);
}

TEST_F(WaveFileTest, ReportMMError) {
  struct Case {
    int32_t code;
    bool show;
    std::string extra;
    std::string text;  // "" = no message
    std::string title;
  } cases[] = {
      {0, true, "", "", ""},
      {MMIOERR_CANNOTWRITE, false, "", "", ""},
      {mmres::MMSYSERR_INVALHANDLE, true, "", WaveInText(mmres::MMSYSERR_INVALHANDLE), "NewsrigServer"},
      {mmres::MMSYSERR_NOMEM, true, "Feed 1", WaveInText(mmres::MMSYSERR_NOMEM), "NewsrigServer - Feed 1"},
      {MMIOERR_CANNOTSEEK, true, "",
       "The Windows Multimedia Sub-System has returned with an unknown error, the code was: 263", "NewsrigServer"},
      {-7, true, "Feed 2",
       "The Windows Multimedia Sub-System has returned with an unknown error, the code was: -7",
       "NewsrigServer - Feed 2"},
  };
  ASSERT_FALSE(WaveInText(mmres::MMSYSERR_INVALHANDLE).empty());
  ASSERT_TRUE(WaveInText(MMIOERR_CANNOTSEEK).empty());
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    ui.messages.clear();
    EXPECT_EQ(ReportMMError(c.code, c.show, c.extra), c.code);
    if (c.text.empty()) {
      EXPECT_TRUE(ui.messages.empty());
    } else {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, c.text);
      EXPECT_EQ(ui.messages[0].style, vbInformation);
      EXPECT_EQ(ui.messages[0].title, c.title);
    }
  }
}

// Closing a file that is not open fails with the layer's code and keeps
// nothing else from working.
TEST_F(WaveFileTest, ClosingWithoutAFileFails) {
  RecordingWaveFile w = Writer();
  EXPECT_EQ(w.CloseAudioFile(), mmres::MMSYSERR_INVALHANDLE);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].style, vbInformation);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
