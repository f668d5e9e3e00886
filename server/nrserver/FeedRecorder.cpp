#include "FeedRecorder.h"

#include "Airdeck_Audio_Routines.h"
#include "FeedSettings.h"
#include "clock.h"
#include "paths.h"
#include "profile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <limits>

double StampSeconds(const StartStamp& s) { return s.Day * 86400.0 + s.Seconds; }

namespace {

// The change time of a cart's audio file in seconds, none without one.
std::optional<double> AudioFileTime(int32_t cart) {
  std::string wav = CartAudioFile(cart);
  struct stat st {};
  if (wav.empty() || ::stat(plat::ResolvePath(wav).c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

}  // namespace

// Marks a recorder handler as running; the timers stay out meanwhile, also
// while a message box of the handler is open.
struct FeedRecorder::Busy {
  explicit Busy(int& b) : b_(b) { ++b_; }
  ~Busy() { --b_; }
  int& b_;
};

FeedRecorder::FeedRecorder(RecorderWindow& window, bool& recording, int32_t& currentCart)
    : Recording(recording),
      CurrentCart(currentCart),
      Wave([&window](const std::string& line) { window.SendStatus(line); }),
      window_(window) {}

FeedRecorder::~FeedRecorder() = default;

void FeedRecorder::AudioLevelTick() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n) || busy_) return;
  Busy busy(busy_);
  FeedSettings& f = Feeds[n];
  int32_t v = window_.WaveVolume();
  double now = StampSeconds(GetTimeStamp());
  LevelRuns::Action action =
      Runs.Tick(v, f.AudioActivationLevel, f.AudioStartDuration, f.AudioEndDuration, Recording, now);
  if (action == LevelRuns::Action::StartRecording) {
    int32_t cart = GetNextRecordCartNumber();
    if (StartRecording(cart) == 0) window_.SendStatus("Started Recording");
  } else if (action == LevelRuns::Action::EndRecording) {
    EndRecording();
    window_.SendStatus("Stopped Recording");
  }
  now = StampSeconds(GetTimeStamp());
  window_.ShowLevel(LevelMeterPercent(v), Runs.TimeInText(now), Runs.TimeOutText(now));
}

void FeedRecorder::RecordMonitorTick() {
  int16_t n = window_.FeedNumber();
  if (!Recording || !ValidFeed(n) || busy_) return;
  Busy busy(busy_);
  FeedSettings& f = Feeds[n];
  // A file that can grow no further, or a sound device lost, ends the
  // recording as the maximum length does.
  if (Wave.Full() || window_.WaveLost() || Monitor.Tick(StampSeconds(GetTimeStamp()), StampSeconds(f.RecordStart),
                                  f.CurrentMaxLength, [this] { UpdateThisItemMaxLength(); }))
    EndRecording();
}

void FeedRecorder::WaveInBufferReceived(const void* buffer, int32_t size) {
  if (!Recording) return;
  Busy busy(busy_);
  WriteAudioData(buffer, size);
}

void FeedRecorder::RecordClick() {
  Busy busy(busy_);
  int32_t cart = GetNextRecordCartNumber();
  if (StartRecording(cart) == 0) window_.SendStatus("Started Recording");
}

void FeedRecorder::EjectMouseUp() {
  Busy busy(busy_);
  EndRecording();
}

void FeedRecorder::WindowClosing() {
  if (!Recording) return;
  Busy busy(busy_);
  EndRecording();
}

int32_t FeedRecorder::GetNextRecordCartNumber() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return 0;
  FeedSettings& f = Feeds[n];
  if (!CheckRecordingKeys()) return 0;
  int32_t cart = NextRecordCart(
      f.StartCartNumber, f.EndCartNumber, f.LastRecordedCartNumber,
      [](int32_t c) {
        CartInfo info;
        return ReadCartInfo(info, c) == 0 && info.Length == EmptyCart.Length;
      },
      // Nothing is cleared in a part whose list file is not open.
      [this](int32_t c) { return PartOpen(c) && DeleteCart(c, true, true) == 0; });
  if (cart == 0) {
    // The first part of the range that is not open says why.
    const int32_t last = std::min(f.EndCartNumber, 9999);
    for (int32_t c = std::max(f.StartCartNumber, 1); c <= last; c = CartPart(c) * 1000 + 1)
      if (!PartOpen(c)) {
        ReportPartClosed(c);
        break;
      }
  }
  return cart;
}

bool FeedRecorder::PartOpen(int32_t cart) const {
  if (cart < 1 || cart > 9999) return false;
  return MaintainLegacyCartList == 0 || CartLocations[CartPart(cart) - 1].FileNumber >= 1;
}

void FeedRecorder::ReportPartClosed(int32_t cart) {
  if (partClosedReported_) return;
  partClosedReported_ = true;
  window_.History("Feed " + std::to_string(window_.FeedNumber()) + " : Nothing recorded : part " +
                  std::to_string(CartPart(cart)) + " of the Cartboard is not connected");
}

int32_t FeedRecorder::StartRecording(int32_t cart) {
  int16_t n = window_.FeedNumber();
  if (cart < 1 || cart > 9999 || !ValidFeed(n) || !CheckRecordingKeys()) return -1;
  FeedSettings& f = Feeds[n];
  // Audio without its record in the part's list file would be lost.
  if (!PartOpen(cart)) {
    ReportPartClosed(cart);
    return -3;
  }
  DiskBytes free = GetDiskFreeBytes(CartAudioFile(cart));
  if (UnsignedPairToDouble(free.LowPart, free.HighPart) < 10.0 * f.CaptureFormat.nAvgBytesPerSec) return -2;
  if (int32_t r = OpenAudioFile(cart)) return r;
  HoldCartPart(cart);

  window_.ShowCartNumber(std::to_string(cart));
  SetCurrentlyRecordingCart(cart);
  f.RecordStart = GetTimeStamp();
  f.CurrentMaxLength = f.MaxCutLength;

  CartInfo info = EmptyCart;
  SetCartDescription("Newsrig Server is recording into this cart", info);
  info.Length = 0;
  info.PlayLength = 0;
  info.BackColor = 255;
  info.ForeColor = 0xFFFFFF;
  WriteCartInfo(info, cart);

  AutoErase(cart + 1, f.ClearCartCount);

  Recording = true;
  partClosedReported_ = false;
  window_.ShowRecording(true);
  return 0;
}

int32_t FeedRecorder::EndRecording() {
  if (CurrentCart == 0) return 0;
  Busy busy(busy_);
  const int32_t cart = CurrentCart;
  // The partial buffer is written while Recording still holds.
  window_.WaveReturnBuffers();
  Recording = false;
  CloseAudioFile();
  window_.ShowCartNumber("");

  int16_t n = window_.FeedNumber();
  if (ValidFeed(n)) {
    WriteFinishedRecords(CurrentCart, Feeds[n].RecordStart);
    SetCurrentlyRecordingCart(0);
  } else {
    CurrentCart = 0;
  }
  ReleaseCartPart(cart);
  window_.RedrawCartBrowser();
  window_.ShowRecording(false);
  return 0;
}

bool FeedRecorder::WriteFinishedRecords(int32_t cart, const StartStamp& start) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return true;
  float length = GetMediaLength(CartAudioFile(cart));
  CartInfo info = EmptyCart;
  SetCartDescription("Recorded by Newsrig Server " + plat::ShortDate(start.Day) + " " +
                         FormatSeconds(start.Seconds, 2).substr(0, 5),
                     info);
  info.Length = info.PlayLength = info.CuePoint3 = info.EndPoint = length;
  info.CuePoint1 = info.CuePoint2 = info.StartPoint = 0;
  bool written = WriteCartInfo(info, cart) == 0;
  UpdateLastRecordedCart(cart);
  CartInfo index = EmptyCart;
  SetCartDescription("Last recorded cart was : " + std::to_string(Feeds[n].LastRecordedCartNumber), index);
  index.Length = 0;
  index.PlayLength = 0;
  written = WriteCartInfo(index, Feeds[n].IndexCartNumber) == 0 && written;
  return written;
}

void FeedRecorder::FinishInterruptedRecording() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n) || Recording) return;
  int32_t cart = plat::GetPrivateProfileInt("AudioCapture", "CurrentlyRecordingCartNumber", 0, Feeds[n].IniPath);
  if (cart < 1 || cart > 9999) return;
  // The recording began its playing length before the file's last write.
  StartStamp start = GetTimeStamp();
  struct stat st {};
  std::string wav = CartAudioFile(cart);
  if (::stat(plat::ResolvePath(wav).c_str(), &st) == 0) {
    std::time_t began = st.st_mtime - static_cast<std::time_t>(std::max(0.0f, GetMediaLength(wav)));
    std::tm tm {};
    if (localtime_r(&began, &tm)) {
      start.Day = plat::DateSerial(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      start.Seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    }
  }
  pendingCart_ = WriteFinishedRecords(cart, start) ? 0 : cart;
  pendingStart_ = start;
  SetCurrentlyRecordingCart(0);
}

void FeedRecorder::FinishPendingRecords() {
  if (pendingCart_ == 0) return;
  int32_t cart = pendingCart_;
  pendingCart_ = 0;
  // A later recording has its own records by now.
  int16_t n = window_.FeedNumber();
  if (ValidFeed(n) && Feeds[n].LastRecordedCartNumber != cart) {
    CartInfo info;
    if (ReadCartInfo(info, cart) == 0 && info.Length != EmptyCart.Length) return;
  }
  if (!(Recording && CurrentCart == cart)) WriteFinishedRecords(cart, pendingStart_);
}

void FeedRecorder::AutoErase(int32_t first, int32_t count) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n) || !CheckRecordingKeys()) return;
  FeedSettings& f = Feeds[n];
  // The cart being recorded is never cleared, whatever its record says.
  int32_t recording = Recording ? CurrentCart : 0;
  AutoEraseCarts(
      first, count, f.StartCartNumber, f.EndCartNumber,
      [this, recording](int32_t c) -> std::optional<bool> {
        if (c == recording) return std::nullopt;
        CartInfo info;
        if (ReadCartInfo(info, c) != 0) return std::nullopt;
        if (info.Length == EmptyCart.Length) return true;
        // Examined, but kept: a recording newer than the last one known.
        if (keepNewerThan_) {
          std::optional<double> t = AudioFileTime(c);
          if (t && *t > *keepNewerThan_) return true;
        }
        return false;
      },
      [](int32_t c) { DeleteCart(c, true, true); });
}

bool FeedRecorder::CheckRecordingKeys() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return false;
  const FeedSettings& f = Feeds[n];
  std::string wrong = WrongRecordingKey(f.IndexCartNumber, f.StartCartNumber, f.EndCartNumber,
                                        f.LastRecordedCartNumber);
  if (wrong != wrongKey_ && !wrong.empty())
    window_.History("Feed " + std::to_string(n) + " : " + wrong + " : the feed does not record");
  wrongKey_ = wrong;
  return wrong.empty();
}

int32_t FeedRecorder::IndexCartLast() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return 0;
  const FeedSettings& f = Feeds[n];
  CartInfo info;
  if (ReadCartInfo(info, f.IndexCartNumber) != 0 || info.Length == EmptyCart.Length) return 0;
  static const std::string kTitle = "Last recorded cart was : ";
  std::string text = GetCartDescription(info);
  if (text.compare(0, kTitle.size(), kTitle) != 0) return 0;
  text = TrimBlanks(text.substr(kTitle.size()));
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  int32_t cart = std::atoi(text.c_str());
  return cart >= f.StartCartNumber && cart <= f.EndCartNumber ? cart : 0;
}

void FeedRecorder::ClearCartsAheadOfLast() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n) || !CheckRecordingKeys()) return;
  FeedSettings& f = Feeds[n];
  int32_t named = IndexCartLast();
  if (named != 0 && named != f.LastRecordedCartNumber) {
    // The feed INI could not be written after a recording, or the index
    // cart: the later recording of the two is the last one.
    std::optional<double> stored = AudioFileTime(f.LastRecordedCartNumber);
    std::optional<double> indexed = AudioFileTime(named);
    if (indexed && (!stored || *indexed >= *stored)) {
      UpdateLastRecordedCart(named);
      stored = indexed;
    }
    keepNewerThan_ = stored ? *stored : -std::numeric_limits<double>::infinity();
  }
  AutoErase(f.LastRecordedCartNumber + 1, f.ClearCartCount);
  keepNewerThan_.reset();
}

void FeedRecorder::UpdateLastRecordedCart(int32_t cart) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  Feeds[n].LastRecordedCartNumber = cart;
  WriteRecordingKeys(std::nullopt, true);
}

void FeedRecorder::SetCurrentlyRecordingCart(int32_t cart) {
  CurrentCart = cart;
  WriteRecordingKeys(cart, false);
}

void FeedRecorder::WriteRecordingKeys(std::optional<int32_t> current, bool last) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  const FeedSettings& f = Feeds[n];
  last = last || lastUnwritten_;
  std::vector<plat::ProfileWrite> keys;
  if (last) keys.push_back({"AudioCapture", "LastRecordedCartNumber", std::to_string(f.LastRecordedCartNumber)});
  if (current) keys.push_back({"AudioCapture", "CurrentlyRecordingCartNumber", std::to_string(*current)});
  if (keys.empty()) return;
  if (plat::WritePrivateProfileStrings(keys, f.IniPath)) {
    if (last) lastUnwritten_ = false;
    if (!lastUnwritten_) keysFailing_ = false;
    return;
  }
  if (last) lastUnwritten_ = true;
  if (keysFailing_) return;
  keysFailing_ = true;
  window_.History("Feed " + std::to_string(n) + " : Could not write the recording keys to " + f.IniPath);
}

void FeedRecorder::UpdateIndexCart() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  FeedSettings& f = Feeds[n];
  CartInfo info = EmptyCart;
  SetCartDescription("Last recorded cart was : " + std::to_string(f.LastRecordedCartNumber), info);
  info.Length = 0;
  info.PlayLength = 0;
  WriteCartInfo(info, f.IndexCartNumber);
}

void FeedRecorder::UpdateThisItemMaxLength() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  FeedSettings& f = Feeds[n];
  int part = CartPart(CurrentCart);
  DiskBytes free = GetDiskFreeBytes(CartLocations[part - 1].Path);
  f.CurrentMaxLength = FitMaxLength(UnsignedPairToDouble(free.LowPart, free.HighPart),
                                    f.CaptureFormat.nAvgBytesPerSec, f.CurrentMaxLength);
}

int32_t FeedRecorder::OpenAudioFile(int32_t cart) {
  return Wave.OpenAudioFile(CartAudioFile(cart), window_.WaveChannels(), window_.WaveSampleRate());
}

int32_t FeedRecorder::WriteAudioData(const void* block, int32_t length) {
  return Wave.WriteAudioData(block, length);
}

int32_t FeedRecorder::CloseAudioFile() { return Wave.CloseAudioFile(); }
