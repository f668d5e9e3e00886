// The audio editor launch and the empty cart WAV, with a stand-in editor
// program that records what it was given and writes chosen bytes.
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>

#include "AudioRoutines.h"
#include "FeedSettings.h"
#include "PLayerSpecific_API.h"
#include "cartstore_fixture.h"
#include "errors.h"
#include "guiapp.h"
#include "lebytes.h"
#include "wavheader.h"

using namespace cartstore_test;
namespace fs = std::filesystem;

namespace {

// Cart 9050 falls in the tenth part list, which holds carts 9001 to 10000 when each list holds
// 1000 carts; the refusal test below reaches that list as ListPath(10) and CartLocations[9].
constexpr int32_t kCart = 9050;

// A WAV of 8-bit mono 8000 Hz with `samples` sample bytes.
std::string Wav(size_t samples) {
  // The encoded header is 44 bytes (checked below). Offset 4 holds the RIFF size, 36 plus the
  // data, and offset 40 holds the data size. Wav(57) is therefore 101 bytes in all, and at 8000
  // one-byte samples a second, Wav(8000) plays for one second and Wav(100000) for 12.5 seconds.
  std::string h = EncodeCartWaveHeader(MakeCartWaveHeader(8000, 8, 1));
  plat::PutLE32(h.data() + 4, static_cast<uint32_t>(36 + samples));
  plat::PutLE32(h.data() + 40, static_cast<uint32_t>(samples));
  return h + std::string(samples, '\x80');
}

using ts::LE16;

// Each test gets an open cart store and feed 1 capturing 16-bit mono PCM at 44100 Hz. The editor
// is a shell script: it records its argument, NEWSRIG_SHOW_STATE and the file's contents, creates
// "started", and waits while "hold" exists. Then it copies "out", if present, over the file it was
// given.
class EditCartAudioTest : public CartStoreTest {
 protected:
  std::string editorDir;
  void SetUp() override {
    CartStoreTest::SetUp();
    ts::GuiApp();
    Connect();
    // The format is cleared first so no field from an earlier test survives. The header the editor
    // is shown is built from these values, which is why EditorTable expects a 44100/16/1 header.
    Feeds[1].CaptureFormat = {};
    Feeds[1].CaptureFormat.wFormatTag = 1;
    Feeds[1].CaptureFormat.nChannels = 1;
    Feeds[1].CaptureFormat.nSamplesPerSec = 44100;
    Feeds[1].CaptureFormat.wBitsPerSample = 16;
    editorDir = dir / "editor";
    fs::create_directories(editorDir);
    const std::string script = editorDir + "/edit.sh";
    ts::WriteFile(script,
                  "#!/bin/sh\n"
                  "d=$(dirname \"$0\")\n"
                  "printf '%s' \"$1\" > \"$d/arg\"\n"
                  "printf '%s' \"$NEWSRIG_SHOW_STATE\" > \"$d/show\"\n"
                  "if [ -f \"$1\" ]; then cat \"$1\" > \"$d/seen\"; fi\n"
                  "touch \"$d/started\"\n"
                  "while [ -f \"$d/hold\" ]; do sleep 0.05; done\n"
                  "if [ -f \"$d/out\" ]; then cat \"$d/out\" > \"$1\"; fi\n");
    // Without the execute bit the script cannot be launched;
    // EditorThatCannotStartLeavesCartAsItWas relies on exactly that.
    fs::permissions(script, fs::perms::owner_all);
    AudioEditorPath = script;
  }
  void TearDown() override {
    // Feeds is shared, so the capture format set in SetUp is put back to default for later tests.
    Feeds[1] = FeedSettings{};
    CartStoreTest::TearDown();
  }
  std::string Audio() { return plat::ResolvePath(CartAudioFile(kCart)); }
  std::optional<std::string> Editor(const std::string& name) {
    std::string p = editorDir + "/" + name;
    if (!fs::exists(p)) return std::nullopt;
    return ts::ReadFile(p);
  }
};

// avg is rate*bits*channels/8 and align is bits*channels/8, each rounded half to even. For
// example, 3*4/8 = 1.5 gives 2, 1*20/8 = 2.5 gives 2, and 4/8 = 0.5 gives 0.
TEST(CartWaveHeader, ComputedFieldsRoundHalfToEven) {
  struct Case {
    int32_t rate;
    int16_t bits, channels;
    uint32_t avg;
    uint16_t align;
  };
  const Case cases[] = {
      {44100, 16, 1, 88200, 2}, {22050, 8, 2, 44100, 2}, {8000, 4, 1, 4000, 0},
      {1, 4, 1, 0, 0},          {3, 4, 1, 2, 0},         {1, 12, 1, 2, 2},
      {1, 20, 1, 2, 2},         {48000, 24, 2, 288000, 6},
  };
  for (const Case& c : cases) {
    std::string b = EncodeCartWaveHeader(MakeCartWaveHeader(c.rate, c.bits, c.channels));
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.bits) + "/" + std::to_string(c.channels));
    ASSERT_EQ(b.size(), 44u);
    ts::ExpectWavHeader(b, {static_cast<uint16_t>(c.channels), static_cast<uint32_t>(c.rate), c.avg, c.align,
                            static_cast<uint16_t>(c.bits)},
                        0);
  }
}

// CreateCartWaveHeader answers -1 when the header was written and 0 when it was not.
TEST(CartWaveHeader, CreateWritesBlankFailsAndKeepsLongerFiles) {
  ts::ScratchDir d{"hdr"};
  plat::ScopedRecordingUi ui;
  // Blank name: nothing written, nothing shown.
  EXPECT_EQ(CreateCartWaveHeader("   ", 44100, 16, 1), 0);
  EXPECT_TRUE(ui.messages.empty());
  // New file through a back-slashed path.
  const std::string fresh = d / "A.WAV";
  // The back slash is taken as a path separator, so the header lands in d/A.WAV.
  EXPECT_EQ(CreateCartWaveHeader(d.str() + "\\A.WAV", 44100, 16, 1), -1);
  EXPECT_EQ(ts::ReadFile(fresh), EncodeCartWaveHeader(MakeCartWaveHeader(44100, 16, 1)));
  // A longer file keeps its bytes after the header.
  const std::string longer = d / "b.wav";
  ts::WriteFile(longer, std::string(50, 'x'));
  EXPECT_EQ(CreateCartWaveHeader(longer, 8000, 8, 1), -1);
  // The 44-byte header overwrites the first 44 of the 50 bytes; the last 6 stay.
  EXPECT_EQ(ts::ReadFile(longer), EncodeCartWaveHeader(MakeCartWaveHeader(8000, 8, 1)) + "xxxxxx");
  EXPECT_TRUE(ui.messages.empty());
  // Missing folder: the open fails.
  const std::string nowhere = d / "missing/c.wav";
  EXPECT_EQ(CreateCartWaveHeader(nowhere, 44100, 16, 1), 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Error Creating Cart : " + nowhere);
  EXPECT_EQ(ui.messages[0].style, plat::vbCritical);
  EXPECT_EQ(ui.messages[0].title, "Error: " + plat::ErrorDescription(plat::kErrPathNotFound));
}

// Opening /dev/full succeeds but every write fails for lack of space, so this tests a failed write
// rather than a failed open.
TEST(CartWaveHeader, FailedWriteReturnsZeroWithItsMessage) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ts::ScratchDir d{"hdr"};
  const std::string link = d / "full.wav";
  fs::create_symlink("/dev/full", link);
  plat::ScopedRecordingUi ui;
  EXPECT_EQ(CreateCartWaveHeader(link, 44100, 16, 1), 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "Error Creating Cart : " + link);
  EXPECT_EQ(ui.messages[0].style, plat::vbCritical);
  EXPECT_EQ(ui.messages[0].title, "Error: " + plat::ErrorDescription(plat::kErrDiskFull));
}

// The editor table: what the file held before, what the editor saves, what
// the editor saw and what is left.
TEST_F(EditCartAudioTest, EditorTable) {
  // Missing or zero-byte audio is given a fresh header before the editor runs, while existing
  // bytes are shown as they are. Afterwards a file of 100 bytes or fewer is deleted and the record
  // left alone. A longer file sets Length and EndPoint from its sample count, for example 57 bytes
  // / 8000 Hz = 0.007 s.
  const std::string header = EncodeCartWaveHeader(MakeCartWaveHeader(44100, 16, 1));
  struct Case {
    const char* name;
    std::optional<std::string> before, saved;
    std::optional<std::string> seen, after;
    float length;  // 0: record untouched
  };
  const Case cases[] = {
      {"missing, nothing saved", std::nullopt, std::nullopt, header, std::nullopt, 0},
      {"0 bytes, nothing saved", std::string(), std::nullopt, header, std::nullopt, 0},
      {"100 bytes saved", std::nullopt, std::string(100, 'a'), header, std::nullopt, 0},
      {"101 bytes saved", std::nullopt, Wav(57), header, Wav(57), 57 / 8000.0f},
      {"60 bytes untouched", std::string(60, 'b'), std::nullopt, std::string(60, 'b'), std::nullopt, 0},
      {"one second saved", std::string(60, 'b'), Wav(8000), std::string(60, 'b'), Wav(8000), 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartInfo rec = Filled("NEWS AT NINE", 3);
    Put(kCart, rec);
    const std::string stored = StoredRecord(kCart);
    fs::remove(Audio());
    for (const char* f : {"seen", "out", "arg", "show"}) fs::remove(editorDir + "/" + f);
    if (c.before) ts::WriteFile(Audio(), *c.before);
    if (c.saved) ts::WriteFile(editorDir + "/out", *c.saved);
    plat::ScopedRecordingUi ui;
    int32_t cart = kCart;
    EditCartAudio(cart);
    EXPECT_EQ(cart, kCart);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(Editor("arg"), Audio());
    EXPECT_EQ(Editor("show"), "3");
    EXPECT_EQ(Editor("seen"), c.seen);
    std::optional<std::string> after;
    if (fs::exists(Audio())) after = ts::ReadFile(Audio());
    EXPECT_EQ(after, c.after);
    if (c.length == 0) {
      EXPECT_EQ(StoredRecord(kCart), stored);
    } else {
      CartInfo got = Get(kCart);
      // 0.007125 s is stored as 0.007, so whole milliseconds stay within the 0.001 tolerance.
      EXPECT_NEAR(got.Length, c.length, 0.001);  // measured in whole milliseconds
      EXPECT_NEAR(got.EndPoint, c.length, 0.001);
      EXPECT_EQ(GetCartDescription(got), GetCartDescription(rec));
    }
  }
}

// 100000 samples at 8000 Hz give 12.5 s. StartPoint goes back to 0, and CuePoint3 at 20 is cut to
// 12.5. CuePoint1 at 8 comes back as 5, the value of CuePoint2. Colour and reserved fields are
// kept.
TEST_F(EditCartAudioTest, LengthAndCuePointsAfterTwelveAndAHalfSeconds) {
  CartInfo rec = Filled("CUES", 30);
  rec.StartPoint = 1;
  rec.CuePoint3 = 20;
  rec.CuePoint1 = 8;
  rec.CuePoint2 = 5;
  Put(kCart, rec);
  ts::WriteFile(editorDir + "/out", Wav(100000));
  plat::ScopedRecordingUi ui;
  int32_t cart = kCart;
  EditCartAudio(cart);
  CartInfo got = Get(kCart);
  EXPECT_FLOAT_EQ(got.Length, 12.5f);
  EXPECT_FLOAT_EQ(got.StartPoint, 0);
  EXPECT_FLOAT_EQ(got.EndPoint, 12.5f);
  EXPECT_FLOAT_EQ(got.PlayLength, 12.5f);
  EXPECT_FLOAT_EQ(got.CuePoint3, 12.5f);
  EXPECT_FLOAT_EQ(got.CuePoint1, 5);
  EXPECT_FLOAT_EQ(got.CuePoint2, 5);
  EXPECT_EQ(got.BackColor, rec.BackColor);
  EXPECT_EQ(got.Reserved1, rec.Reserved1);
  EXPECT_TRUE(ui.messages.empty());
}

// The editor changed the audio but the record cannot follow: its list file
// cannot be read, or can be opened for reading only. The record stays as
// it was and the problem is said with the system's reason.
TEST_F(EditCartAudioTest, ARecordThatCannotFollowTheEditIsSaid) {
  const std::string list = ListPath(10);
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"unreadable", "There was a problem reading the record of cart 9050 and the error's description was reported as : \n"
                     "\"Bad file name or number\" (52)"},
      {"write-protected", "There was a problem writing the record of cart 9050 and the error's description was reported "
                          "as : \n\"Permission denied\" (70)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(kCart, Filled("CUES", 30));
    const std::string before = StoredRecord(kCart);
    ts::WriteFile(editorDir + "/out", Wav(100000));
    std::unique_ptr<Undeletable> lock;
    // Closing the list's file number and zeroing it makes the read fail with error 52.
    if (std::string(c.name) == "unreadable") {
      plat::FileClose(CartLocations[9].FileNumber);
      CartLocations[9].FileNumber = 0;
    } else if (::geteuid() == 0) {
      lock = std::make_unique<Undeletable>(list);
      if (!lock->Ok()) GTEST_SKIP() << "cannot make a file immutable here";
      ReopenPartList(10);
    } else {
      ASSERT_EQ(::chmod(list.c_str(), 0444), 0);
      ReopenPartList(10);
    }
    plat::ScopedRecordingUi ui;
    int32_t cart = kCart;
    EditCartAudio(cart);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, c.message);
    // Protection is lifted before reconnecting; otherwise the next case would find the list still
    // locked or closed.
    lock.reset();
    ::chmod(list.c_str(), 0644);
    EXPECT_TRUE(StoredRecord(kCart) == before);
    // Closes every file and reconnects, so the next case starts with the list open normally.
    CloseCartboardParts();
    plat::FileCloseAll();
    Connect();
  }
}

// Format tag 2 is not PCM, yet the header's format field at offset 20 still reads 1. Channels,
// rate and bits come from the capture format. With no "out" file, the header-only file is deleted
// afterwards.
TEST_F(EditCartAudioTest, NonPcmCaptureFormatStillWritesPcmHeader) {
  Feeds[1].CaptureFormat.wFormatTag = 2;
  Feeds[1].CaptureFormat.nChannels = 2;
  Feeds[1].CaptureFormat.nSamplesPerSec = 22050;
  Feeds[1].CaptureFormat.wBitsPerSample = 8;
  plat::ScopedRecordingUi ui;
  int32_t cart = kCart;
  EditCartAudio(cart);
  auto seen = Editor("seen");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(*seen, EncodeCartWaveHeader(MakeCartWaveHeader(22050, 8, 2)));
  EXPECT_EQ(LE16(*seen, 20), 1u);
  EXPECT_FALSE(fs::exists(Audio()));
}

// A rename made in the browser while the editor runs survives the edit.
TEST_F(EditCartAudioTest, RenameWhileEditorRunsSurvives) {
  Put(kCart, Filled("OLD NAME", 2));
  ts::WriteFile(editorDir + "/out", Wav(16000));
  ts::WriteFile(editorDir + "/hold", "");
  bool renamed = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (renamed || !fs::exists(editorDir + "/started")) return;
    CartInfo info = Get(kCart);
    SetCartDescription("WEATHER", info);
    WriteCartInfo(info, kCart);
    renamed = true;
    fs::remove(editorDir + "/hold");
  });
  timer.start(20);
  plat::ScopedRecordingUi ui;
  int32_t cart = kCart;
  EditCartAudio(cart);
  EXPECT_TRUE(renamed);
  CartInfo got = Get(kCart);
  EXPECT_EQ(TrimBlanks(GetCartDescription(got)), "WEATHER");
  EXPECT_FLOAT_EQ(got.Length, 2.0f);
}

// In every case the editor is not run, no audio file is made and the cart number comes back
// unchanged. Only the empty editor path is refused silently.
TEST_F(EditCartAudioTest, RefusalsAndMessages) {
  struct Case {
    const char* name;
    int32_t cart;
    std::string editor;  // "=" keeps the stand-in
    std::string text, title;
    int style;
  };
  const std::string app = plat::AppTitle();
  const Case cases[] = {
      {"cart 0", 0, "=", "You must specify a cart number first", app, plat::vbInformation},
      {"cart above 9999", 10000, "=", "You must specify a cart number first", app, plat::vbInformation},
      {"no editor set", kCart, "", "", "", 0},
      {"editor missing", kCart, "/nonexistent/editor.exe",
       "You must an Audio Editor in Audio Setup in Airdeck Configuration", "Cannot Run Audio Editor",
       plat::vbCritical},
      {"editor is a folder", kCart, "@dir",
       "You must an Audio Editor in Audio Setup in Airdeck Configuration", "Cannot Run Audio Editor",
       plat::vbCritical},
  };
  const std::string standIn = AudioEditorPath;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(editorDir + "/arg");
    AudioEditorPath = c.editor == "=" ? standIn : c.editor == "@dir" ? editorDir : c.editor;
    plat::ScopedRecordingUi ui;
    int32_t cart = c.cart;
    EditCartAudio(cart);
    EXPECT_EQ(cart, c.cart);
    EXPECT_FALSE(Editor("arg").has_value());
    EXPECT_FALSE(fs::exists(Audio()));
    if (c.text.empty()) {
      EXPECT_TRUE(ui.messages.empty());
    } else {
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0].text, c.text);
      EXPECT_EQ(ui.messages[0].title, c.title);
      EXPECT_EQ(ui.messages[0].style, c.style);
    }
  }
}

// An editor file that cannot be started: the header made for it goes again.
TEST_F(EditCartAudioTest, EditorThatCannotStartLeavesCartAsItWas) {
  // The file has no execute bit, so starting it fails. The header written for it is removed again
  // and the record is kept byte for byte.
  const std::string notProgram = editorDir + "/plain.exe";
  ts::WriteFile(notProgram, "not a program");
  fs::permissions(notProgram, fs::perms::owner_read | fs::perms::owner_write);
  AudioEditorPath = notProgram;
  Put(kCart, Filled("KEEP", 4));
  const std::string stored = StoredRecord(kCart);
  plat::ScopedRecordingUi ui;
  int32_t cart = kCart;
  EditCartAudio(cart);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_FALSE(fs::exists(Audio()));
  EXPECT_EQ(StoredRecord(kCart), stored);
}

// With no "out" file, the 60 bytes are still there after the edit, so they count as empty audio to
// delete. The guard makes that deletion fail. The title must carry some reason after "Cart Error :
// ".
TEST_F(EditCartAudioTest, EmptyAudioThatCannotBeDeletedIsReported) {
  ts::WriteFile(Audio(), std::string(60, 'b'));
  Undeletable guard(Audio());
  if (!guard.Ok()) GTEST_SKIP() << "cannot make a file undeletable here";
  plat::ScopedRecordingUi ui;
  int32_t cart = kCart;
  EditCartAudio(cart);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages[0].text, "Error Clearing Empty Audio from Cart : 9050");
  EXPECT_EQ(ui.messages[0].style, plat::vbExclamation);
  EXPECT_EQ(ui.messages[0].title.rfind("Cart Error : ", 0), 0u);
  EXPECT_GT(ui.messages[0].title.size(), std::string("Cart Error : ").size());
}

TEST(FeatureNotAvailable, ShowsItsNoticeAndAnswersNoPlayer) {
  plat::ScopedRecordingUi ui;
  int32_t cart = 9001;
  // Returns 0 and leaves the cart number as it was.
  EXPECT_EQ(FeatureNotAvailable(cart), 0);
  EXPECT_EQ(cart, 9001);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text, "This feature is not available in Newsrig Server");
  EXPECT_EQ(ui.messages[0].style, plat::vbInformation);
  EXPECT_EQ(ui.messages[0].title, plat::AppTitle());
}

}  // namespace
