#include "FeedRecorder.h"

#include "Airdeck_Audio_Routines.h"
#include "FeedSettings.h"
#include "clock.h"
#include "errors.h"
#include "fileio.h"
#include "paths.h"
#include "profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

const char kRecordingTitle[] = "Newsrig Server is recording into this cart";
const char kRecordedTitle[] = "Recorded by Newsrig Server ";

// A cart's description without the blanks that fill its lines.
std::string Title(const CartInfo& info) {
  std::string text = GetCartDescription(info);
  return text.erase(text.find_last_not_of(' ') + 1);
}

// The cart's record was written by the recorder: a recording running, or
// finished.
bool RecorderRecord(const CartInfo& info) {
  if (info.Length == EmptyCart.Length) return false;
  const std::string text = Title(info);
  return text == kRecordingTitle || text.rfind(kRecordedTitle, 0) == 0;
}

// The playing length of a recording's audio file: the samples it holds
// when its sizes were never written.
float RecordedSeconds(const std::string& wav) {
  if (std::optional<UnfinishedWave> w = FindUnfinishedWave(wav)) return w->Seconds();
  return GetMediaLength(wav);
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
  // A sound device lost or failing ends the recording with what it gave.
  if (window_.WaveLost()) {
    const int32_t cart = CurrentCart;
    EndRecording();
    window_.History("Feed " + std::to_string(n) + " : The sound card failed : the recording into cart " +
                    std::to_string(cart) + " ended");
    return;
  }
  // A file that can grow no further ends the recording as the maximum
  // length does; the limit holds for the audio written as well as for the
  // time since the start.
  if (Wave.Full() || RecordedAudioSeconds() > f.CurrentMaxLength ||
      Monitor.Tick(StampSeconds(GetTimeStamp()), StampSeconds(f.RecordStart), f.CurrentMaxLength,
                   [this] { UpdateThisItemMaxLength(); }))
    EndRecording();
}

void FeedRecorder::WaveInBufferReceived(const void* buffer, int32_t size) {
  if (!Recording) return;
  Busy busy(busy_);
  // Audio past the limit is not kept; the next check ends the recording.
  int16_t n = window_.FeedNumber();
  if (ValidFeed(n) && RecordedAudioSeconds() >= Feeds[n].CurrentMaxLength) return;
  if (WriteAudioData(buffer, size) == 0 && size > 0) recordedBytes_ += size;
}

double FeedRecorder::RecordedAudioSeconds() const {
  return recordBytesPerSecond_ > 0 ? static_cast<double>(recordedBytes_) / recordBytesPerSecond_ : 0.0;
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
  if (!StartedUp() || !CheckRecordingKeys()) return 0;
  int32_t cart = NextRecordCart(
      f.StartCartNumber, f.EndCartNumber, f.LastRecordedCartNumber,
      // The index cart is never recorded into.
      [index = f.IndexCartNumber](int32_t c) {
        CartInfo info;
        return c != index && ReadCartInfo(info, c) == 0 && info.Length == EmptyCart.Length;
      },
      // Nothing is cleared in a part whose list file is not open.
      [this, index = f.IndexCartNumber](int32_t c) {
        return c != index && PartOpen(c) && DeleteCart(c, true, true) == 0;
      });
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
  // Audio goes only where its record can be written.
  return CartRecordWriteRefused(cart) == 0;
}

void FeedRecorder::ReportPartClosed(int32_t cart) {
  if (partClosedReported_) return;
  partClosedReported_ = true;
  const CartLocation& loc = CartLocations[CartPart(cart) - 1];
  const std::string why = loc.FileNumber < 1 ? "part " + std::to_string(CartPart(cart)) +
                                                   " of the Cartboard is not connected"
                                             : "the cart list " + loc.ListFile + " cannot be written : " +
                                                   plat::ErrorDescription(CartRecordWriteRefused(cart));
  window_.History("Feed " + std::to_string(window_.FeedNumber()) + " : Nothing recorded : " + why);
}

int32_t FeedRecorder::StartRecording(int32_t cart) {
  int16_t n = window_.FeedNumber();
  if (cart < 1 || cart > 9999 || !ValidFeed(n) || !StartedUp() || !CheckRecordingKeys()) return -1;
  FeedSettings& f = Feeds[n];
  if (cart == f.IndexCartNumber) return -1;
  // Audio without its record in the part's list file would be lost.
  if (!PartOpen(cart)) {
    ReportPartClosed(cart);
    return -3;
  }
  DiskBytes free = GetDiskFreeBytes(CartAudioFile(cart));
  if (UnsignedPairToDouble(free.LowPart, free.HighPart) < 10.0 * f.CaptureFormat.nAvgBytesPerSec) return -2;
  if (int32_t r = OpenAudioFile(cart)) return r;
  HoldCartPart(cart);
  recordedBytes_ = 0;
  recordBytesPerSecond_ = 2.0 * window_.WaveChannels() * window_.WaveSampleRate();

  window_.ShowCartNumber(std::to_string(cart));
  SetCurrentlyRecordingCart(cart);
  f.RecordStart = GetTimeStamp();
  f.CurrentMaxLength = f.MaxCutLength;

  CartInfo info = EmptyCart;
  SetCartDescription(kRecordingTitle, info);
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

bool FeedRecorder::WriteRecordedCart(int32_t cart, const StartStamp& start) {
  float length = RecordedSeconds(CartAudioFile(cart));
  CartInfo info = EmptyCart;
  SetCartDescription(kRecordedTitle + plat::ShortDate(start.Day) + " " + FormatSeconds(start.Seconds, 2).substr(0, 5),
                     info);
  info.Length = info.PlayLength = info.CuePoint3 = info.EndPoint = length;
  info.CuePoint1 = info.CuePoint2 = info.StartPoint = 0;
  return WriteCartInfo(info, cart) == 0;
}

bool FeedRecorder::WriteFinishedRecords(int32_t cart, const StartStamp& start) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return true;
  bool written = WriteRecordedCart(cart, start);
  UpdateLastRecordedCart(cart);
  CartInfo index = EmptyCart;
  SetCartDescription("Last recorded cart was : " + std::to_string(Feeds[n].LastRecordedCartNumber), index);
  index.Length = 0;
  index.PlayLength = 0;
  written = WriteCartInfo(index, Feeds[n].IndexCartNumber) == 0 && written;
  return written;
}

void FeedRecorder::FinishInterrupted(int32_t cart, bool whole) {
  const std::string wav = CartAudioFile(cart);
  CartInfo info;
  const bool read = ReadCartInfo(info, cart) == 0;
  if (read && Title(info).rfind(kRecordedTitle, 0) == 0) {
    // Finished already (a start-up cut short after its record): the title
    // stays, the length is the audio's.
    const float length = RecordedSeconds(wav);
    if (info.Length != length || info.PlayLength != length || info.CuePoint3 != length || info.EndPoint != length) {
      info.Length = info.PlayLength = info.CuePoint3 = info.EndPoint = length;
      info.StartPoint = 0;
      WriteCartInfo(info, cart);
    }
    if (whole) {
      UpdateLastRecordedCart(cart);
      UpdateIndexCart();
    }
  } else {
    // The recording began its playing length before the file's last write;
    // the record is written before the file is touched, so a start-up cut
    // short in the repair does not take the repair's time for it.
    StartStamp start = GetTimeStamp();
    struct stat st {};
    if (::stat(plat::ResolvePath(wav).c_str(), &st) == 0) {
      std::time_t began = st.st_mtime - static_cast<std::time_t>(std::max(0.0f, RecordedSeconds(wav)));
      std::tm tm {};
      if (localtime_r(&began, &tm)) {
        start.Day = plat::DateSerial(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        start.Seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
      }
    }
    if (whole)
      WriteFinishedRecords(cart, start);
    else
      WriteRecordedCart(cart, start);
  }
  RepairUnfinishedWave(wav);
}

void FeedRecorder::ReadCurrentKey() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return;
  startCurrent_ = plat::GetPrivateProfileInt("AudioCapture", "CurrentlyRecordingCartNumber", 0, Feeds[n].IniPath);
}

void FeedRecorder::BeginStartUp() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n) || Recording) return;
  CurrentCart = 0;
  startUp_ = StartUp::AwaitingStore;
  wrongKey_.clear();
  // A rewrite of the feed INI (or the word list) cut short by a kill.
  plat::RemoveReplaceLeftovers(Feeds[n].NewsPath);
  ReadCurrentKey();
  CheckRecordingKeys();
}

void FeedRecorder::FinishStartUp() {
  if (startUp_ != StartUp::AwaitingStore) return;
  startUp_ = StartUp::Waiting;
  RunStartUp();
}

bool FeedRecorder::StartedUp() {
  switch (startUp_) {
    case StartUp::None:
    case StartUp::Done:
      return true;
    case StartUp::AwaitingStore:
      return false;
    case StartUp::Waiting:
      // The keys may have been set right meanwhile.
      ReadCurrentKey();
      RunStartUp();
      return startUp_ == StartUp::Done;
  }
  return false;
}

std::vector<int32_t> FeedRecorder::RepairUnfinishedRecordings(int32_t current) {
  std::vector<int32_t> finished;
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n)) return finished;
  const FeedSettings& f = Feeds[n];
  const int32_t last = std::min(f.EndCartNumber, 9999);
  for (int32_t c = std::max(f.StartCartNumber, 1); c <= last; ++c) {
    CartInfo info;
    if (c == f.IndexCartNumber || c == current || ReadCartInfo(info, c) != 0 || !RecorderRecord(info)) continue;
    // A recording left running whose key was lost: its own record.
    if (Title(info) == kRecordingTitle) {
      FinishInterrupted(c, false);
      finished.push_back(c);
      continue;
    }
    const std::string wav = CartAudioFile(c);
    std::optional<UnfinishedWave> w = FindUnfinishedWave(wav);
    if (!w) continue;
    // The record first: the file's repair is the last step, so a start-up
    // cut short anywhere here finds the same work the next time.
    const float length = w->Seconds();
    if (info.Length != length || info.PlayLength != length) {
      info.Length = info.PlayLength = info.CuePoint3 = info.EndPoint = length;
      info.StartPoint = 0;
      if (WriteCartInfo(info, c) != 0) continue;
    }
    RepairUnfinishedWave(wav);
  }
  return finished;
}

bool FeedRecorder::PartReady(int32_t cart) const {
  if (!PartOpen(cart)) return false;
  struct stat st {};
  const std::string folder = CartLocations[CartPart(cart) - 1].Path;
  return ::stat(plat::ResolvePath(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FeedRecorder::EmptyAt(int32_t cart) {
  CartInfo info;
  return ReadCartInfo(info, cart) == 0 && info.Length == EmptyCart.Length;
}

int32_t FeedRecorder::NextInRange(int32_t cart) const {
  const FeedSettings& f = Feeds[window_.FeedNumber()];
  const int32_t first = std::max(f.StartCartNumber, 1), last = std::min(f.EndCartNumber, 9999);
  do
    cart = cart >= last || cart < first ? first : cart + 1;
  while (cart == f.IndexCartNumber && first != last);
  return cart;
}

bool FeedRecorder::Reaches(int32_t from, int32_t to) {
  const FeedSettings& f = Feeds[window_.FeedNumber()];
  const int32_t carts = std::min(f.EndCartNumber, 9999) - std::max(f.StartCartNumber, 1) + 1;
  int32_t c = from;
  for (int32_t i = 0; i < carts; ++i) {
    c = NextInRange(c);
    if (c == to) return true;
    if (c == from || EmptyAt(c)) return false;
  }
  return false;
}

FeedRecorder::Order FeedRecorder::Later(int32_t a, int32_t b) {
  const bool ab = Reaches(a, b), ba = Reaches(b, a);
  if (ab && !ba) return Order::Second;
  if (ba && !ab) return Order::First;
  return Order::Unknown;
}

void FeedRecorder::RunStartUp() {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n) || Recording || !CheckRecordingKeys()) return;
  FeedSettings& f = Feeds[n];
  const int32_t index = f.IndexCartNumber;
  const int32_t current = startCurrent_;
  // Evidence of an interrupted recording waits until its part is there.
  if (current != 0 && (!PartReady(current) || (index >= 1 && index <= 9999 && !PartReady(index)))) {
    ReportPartClosed(PartReady(current) ? index : current);
    return;
  }
  // A last recorded cart outside the range (the range moved): none yet in
  // this range, in memory only.
  if (f.LastRecordedCartNumber < f.StartCartNumber || f.LastRecordedCartNumber > f.EndCartNumber)
    f.LastRecordedCartNumber = f.StartCartNumber - 1;
  const int32_t stored = f.LastRecordedCartNumber >= f.StartCartNumber && f.LastRecordedCartNumber != index
                             ? f.LastRecordedCartNumber
                             : 0;
  const int32_t named = IndexCartLast();
  const std::vector<int32_t> leftRunning = RepairUnfinishedRecordings(current);

  // The later of the INI's last cart and the index cart's: the one the
  // recordings after the other lead to; when the carts cannot tell (no
  // cleared cart between them), the newer audio.
  int32_t finished = stored != 0 ? stored : named;
  if (stored != 0 && named != 0 && named != stored) {
    switch (Later(stored, named)) {
      case Order::First: finished = stored; break;
      case Order::Second: finished = named; break;
      case Order::Unknown: {
        std::optional<double> ts = AudioFileTime(stored), tn = AudioFileTime(named);
        finished = tn && (!ts || *tn > *ts) ? named : stored;
      }
    }
  }

  // The cart being recorded is newer than the last recorded one (its key is
  // written at a recording's start, after the last one's keys) unless later
  // evidence says otherwise: an index cart naming a later cart than both
  // keys (the INI's writes failed meanwhile), or, for a recording already
  // finished, the recordings after it leading to the last one.
  int32_t newest = finished;
  if (current != 0) {
    CartInfo info;
    const bool ours = ReadCartInfo(info, current) == 0 && RecorderRecord(info);
    const bool running = ours && Title(info) == kRecordingTitle;
    bool older = named != 0 && named != current && named != stored && finished == named;
    if (ours && !running && !older && finished != 0 && finished != current)
      older = Later(current, finished) == Order::Second;
    if (ours && !older) {
      FinishInterrupted(current, true);
      newest = current;
    } else if (running) {
      FinishInterrupted(current, false);
    }
  }
  if (newest != 0 && newest != f.LastRecordedCartNumber) UpdateLastRecordedCart(newest);
  // An index cart whose title names no recording of the range keeps it.
  if (newest != 0 && named != 0 && named != newest) UpdateIndexCart();

  // Nothing any evidence names is cleared; where the keys disagreed, no cart
  // whose audio is newer than the last one either.
  keep_ = {current, stored, named, newest};
  keep_.insert(keep_.end(), leftRunning.begin(), leftRunning.end());
  keepAllNewer_ = (named != 0 && named != stored) || current != 0;
  std::optional<double> lastTime;
  if (newest != 0) lastTime = AudioFileTime(newest);
  if (lastTime)
    keepNewerThan_ = *lastTime;
  else if (keepAllNewer_)
    keepNewerThan_ = -std::numeric_limits<double>::infinity();
  startUp_ = StartUp::Done;
  AutoErase(f.LastRecordedCartNumber + 1, f.ClearCartCount);
  keepNewerThan_.reset();
  keep_.clear();
  SetCurrentlyRecordingCart(0);
}

void FeedRecorder::AutoErase(int32_t first, int32_t count) {
  int16_t n = window_.FeedNumber();
  if (!ValidFeed(n) || !CheckRecordingKeys()) return;
  FeedSettings& f = Feeds[n];
  // The cart being recorded is never cleared, whatever its record says.
  // Nor the index cart.
  int32_t recording = Recording ? CurrentCart : 0;
  AutoEraseCarts(
      first, count, f.StartCartNumber, f.EndCartNumber,
      [this, recording, index = f.IndexCartNumber](int32_t c) -> std::optional<bool> {
        if (c == recording || c == index) return std::nullopt;
        CartInfo info;
        if (ReadCartInfo(info, c) != 0) return std::nullopt;
        if (info.Length == EmptyCart.Length) return true;
        // Examined, but kept at start-up: a cart the evidence names, or a
        // recording left running.
        if (keepNewerThan_ || !keep_.empty()) {
          if (std::find(keep_.begin(), keep_.end(), c) != keep_.end()) return true;
          if (RecorderRecord(info) && Title(info) == kRecordingTitle) return true;
        }
        // Examined, but kept: a recording newer than the last one known.
        if (keepNewerThan_ && (keepAllNewer_ || RecorderRecord(info))) {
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
  // What the start-up finishes goes by the cart being recorded. A last
  // recorded cart outside the range only means none yet in it.
  if (wrong.empty() && startUp_ != StartUp::None && startUp_ != StartUp::Done)
    wrong = WrongRecordedCartKey("CurrentlyRecordingCartNumber", startCurrent_, 0, f.IndexCartNumber,
                                 f.StartCartNumber, f.EndCartNumber);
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
  return cart >= f.StartCartNumber && cart <= f.EndCartNumber && cart != f.IndexCartNumber ? cart : 0;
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
  const bool written = plat::WritePrivateProfileStrings(keys, f.IniPath);
  const int err = errno;
  if (written) {
    if (last) lastUnwritten_ = false;
    if (!lastUnwritten_) keysFailing_ = false;
    return;
  }
  if (last) lastUnwritten_ = true;
  if (keysFailing_) return;
  keysFailing_ = true;
  window_.History("Feed " + std::to_string(n) + " : Could not write the recording keys to " + f.IniPath + " : " +
                  plat::ErrnoDescription(err, f.IniPath));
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
