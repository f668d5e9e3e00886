#include "FeedRecorder.h"

#include "Airdeck_Audio_Routines.h"
#include "FeedSettings.h"
#include "clock.h"
#include "profile.h"

double StampSeconds(const StartStamp& s) { return s.Day * 86400.0 + s.Seconds; }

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
  if (Monitor.Tick(StampSeconds(GetTimeStamp()), StampSeconds(f.RecordStart), f.CurrentMaxLength,
                   [this] { UpdateThisItemMaxLength(); }))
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
  return NextRecordCart(
      f.StartCartNumber, f.EndCartNumber, f.LastRecordedCartNumber,
      [](int32_t c) {
        CartInfo info;
        return ReadCartInfo(info, c) == 0 && info.Length == EmptyCart.Length;
      },
      [](int32_t c) { return DeleteCart(c, true, true) == 0; });
}

int32_t FeedRecorder::StartRecording(int32_t cart) {
  int16_t n = window_.FeedNumber();
  if (cart < 1 || cart > 9999 || !ValidFeed(n)) return -1;
  FeedSettings& f = Feeds[n];
  DiskBytes free = GetDiskFreeBytes(CartAudioFile(cart));
  if (UnsignedPairToDouble(free.LowPart, free.HighPart) < 10.0 * f.CaptureFormat.nAvgBytesPerSec) return -2;
  if (int32_t r = OpenAudioFile(cart)) return r;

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
  window_.ShowRecording(true);
  return 0;
}

int32_t FeedRecorder::EndRecording() {
  if (CurrentCart == 0) return 0;
  Busy busy(busy_);
  // The partial buffer is written while Recording still holds.
  window_.WaveReturnBuffers();
  Recording = false;
  CloseAudioFile();
  window_.ShowCartNumber("");

  int16_t n = window_.FeedNumber();
  if (ValidFeed(n)) {
    FeedSettings& f = Feeds[n];
    float length = GetMediaLength(CartAudioFile(CurrentCart));
    CartInfo info = EmptyCart;
    SetCartDescription("Recorded by Newsrig Server " + plat::ShortDate(f.RecordStart.Day) + " " +
                           FormatSeconds(f.RecordStart.Seconds, 2).substr(0, 5),
                       info);
    info.Length = info.PlayLength = info.CuePoint3 = info.EndPoint = length;
    info.CuePoint1 = info.CuePoint2 = info.StartPoint = 0;
    WriteCartInfo(info, CurrentCart);

    UpdateLastRecordedCart(CurrentCart);
    SetCurrentlyRecordingCart(0);
    UpdateIndexCart();
  } else {
    CurrentCart = 0;
  }
  window_.RedrawCartBrowser();
  window_.ShowRecording(false);
  return 0;
}

void FeedRecorder::AutoErase(int32_t first, int32_t count) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  FeedSettings& f = Feeds[n];
  AutoEraseCarts(
      first, count, f.StartCartNumber, f.EndCartNumber,
      [](int32_t c) -> std::optional<bool> {
        CartInfo info;
        if (ReadCartInfo(info, c) != 0) return std::nullopt;
        return info.Length == EmptyCart.Length;
      },
      [](int32_t c) { DeleteCart(c, true, true); });
}

void FeedRecorder::UpdateLastRecordedCart(int32_t cart) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  Feeds[n].LastRecordedCartNumber = cart;
  plat::WritePrivateProfileString("AudioCapture", "LastRecordedCartNumber", std::to_string(cart),
                                  Feeds[n].IniPath);
}

void FeedRecorder::SetCurrentlyRecordingCart(int32_t cart) {
  CurrentCart = cart;
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  plat::WritePrivateProfileString("AudioCapture", "CurrentlyRecordingCartNumber", std::to_string(cart),
                                  Feeds[n].IniPath);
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
