/*
 * Fills the per-feed records in Feeds from each feed's INI file. LoadFeedSettings checks that the
 * file exists, holds one ProfileSnapshot of it while ReadFeedIni runs, and reports a read failure
 * by message box and through the optional FileAtOpening. ReadFeedIni stores the file's path parts
 * and then has LoadCategories and the section readers pull every key through IniReader.
 * LoadCategories can also be called alone; it reads from the stored IniPath, so it needs that path
 * set first.
 */
#include "FeedSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "msgbox.h"
#include "numtext.h"
#include "profile.h"

// Indexed by feed number; LoadFeedSettings never fills entry 0.
FeedSettings Feeds[5];

namespace {

// Numbers that do not fit a 16-bit field are clamped.
int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// Holds only the file path; every lookup is a separate profile call against it.
class IniReader {
 public:
  explicit IniReader(const std::string& file) : file_(file) {}
  std::string Text(const std::string& section, const std::string& key, const std::string& def) const {
    return plat::GetPrivateProfileString(section, key, def, file_);
  }
  // "set": the field always takes what was read.
  void Set(std::string& field, const std::string& section, const std::string& key,
           const std::string& def) const {
    field = Text(section, key, def);
  }
  // "kept": an empty value leaves the field as it was.
  void Kept(std::string& field, const std::string& section, const std::string& key,
            const std::string& def) const {
    std::string v = Text(section, key, def);
    if (!v.empty()) field = v;
  }
  int32_t Int(const std::string& section, const std::string& key, int32_t def) const {
    return plat::GetPrivateProfileInt(section, key, def, file_);
  }
  int16_t Short(const std::string& section, const std::string& key, int32_t def) const {
    // Out-of-range numbers clamp: 40000 becomes 32767 and -40000 becomes -32768.
    return Clamp16(Int(section, key, def));
  }

 private:
  std::string file_;
};

// Rounds in the current rounding mode, then saturates: 3e9 gives 2147483647.
int32_t RoundToLong(double v) {
  v = std::nearbyint(v);
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

}  // namespace

// An invalid feed number returns without a change. Names and codes use Kept, so an absent key
// (default "") keeps the old text, while expiries are always overwritten (default 10).
void LoadCategories(int16_t FeedNo) {
  if (!ValidFeed(FeedNo)) return;
  FeedSettings& f = Feeds[FeedNo];
  const IniReader ini(f.IniPath);

  // Categories 1 to 26 come from the file; entry 0 is the fixed catch-all set below.
  for (int k = 1; k <= 26; ++k) {
    const std::string n = std::to_string(k);
    ini.Kept(f.Categories[k].Name, "Categories", "Name" + n, "");
    ini.Kept(f.Categories[k].Code, "Categories", "Code" + n, "");
    f.Categories[k].Expiry = ini.Short("Categories", "Expiry" + n, 10);
  }
  f.UnknownCategory = ini.Int("Categories", "UnknownCategory", 1);
  f.HighlightCategory = ini.Short("Categories", "HighlightCategory", 0);
  f.Categories[0].Name = "All Stories";
  f.Categories[0].Code = "ALL";

  for (int k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    ini.Kept(f.Priorities[k].Name, "Priorities", "Name" + n, "");
    ini.Kept(f.Priorities[k].Code, "Priorities", "Code" + n, "");
    // An absent key yields "255"; only an empty value leaves the colour as it was. Text is
    // rounded, so "255.6" gives 256.
    const std::string colour = ini.Text("Priorities", "Colour" + n, "255");
    if (!colour.empty()) f.Priorities[k].Colour = RoundToLong(plat::NumericValue(colour));
  }

  for (int k = 1; k <= 26; ++k) {
    // Keys run "Type A" to "Type Z". The first ten default to their own key (k=3 gives "Type C");
    // the rest default to empty and so keep their old value.
    const std::string key = std::string("Type ") + static_cast<char>('A' + k - 1);
    ini.Kept(f.BulletinTypes[k], "Bulletin", key, k <= 10 ? key : "");
  }
  for (int k = 1; k <= 99; ++k) {
    const std::string n = std::to_string(k);
    // Channels 1 to 99; only the first ten have a default, "Channel n".
    ini.Kept(f.FlashChannels[k], "Bulletin", "FlashChannel" + n, k <= 10 ? "Channel " + n : "");
  }

  // Set, unlike the category keys, so an absent Name clears the old one.
  ini.Set(f.Name, "General", "Name", "");
  f.ExpireAudio = ini.Int("General", "ExpireAudio", 0);
}

namespace {

// [TextData]: the serial line, the story fields and the highlight font.
void ReadTextData(FeedSettings& f, const IniReader& ini) {
  const std::string td = "TextData";
  ini.Set(f.Settings, td, "Settings", "9600,n,8,1");
  ini.Set(f.CutOverride, td, "CutOverride", "");
  f.HandShaking = ini.Short(td, "HandShaking", 0);
  f.TitleLineNumber = ini.Int(td, "TitleLineNumber", 0);
  struct Pos {
    const char* key;
    int32_t FeedSettings::*field;
  };
  // Member pointers let one loop read every start and length as an Int with default 0.
  static const Pos positions[] = {
      {"TitleStart", &FeedSettings::TitleStart},
      {"TitleLength", &FeedSettings::TitleLength},
      {"AuthorStart", &FeedSettings::AuthorStart},
      {"AuthorLength", &FeedSettings::AuthorLength},
      {"DestinationStart", &FeedSettings::DestinationStart},
      {"DestinationLength", &FeedSettings::DestinationLength},
      {"CategoryStart", &FeedSettings::CategoryStart},
      {"CategoryLength", &FeedSettings::CategoryLength},
      {"PriorityStart", &FeedSettings::PriorityStart},
      {"PriorityLength", &FeedSettings::PriorityLength},
      {"CutNoStart", &FeedSettings::CutNoStart},
      {"CutNoLength", &FeedSettings::CutNoLength},
      {"CartNoStart", &FeedSettings::CartNoStart},
      {"CartNoLength", &FeedSettings::CartNoLength},
      {"CopyTimeStart", &FeedSettings::CopyTimeStart},
      {"CopyTimeLength", &FeedSettings::CopyTimeLength},
      {"AudioTimeStart", &FeedSettings::AudioTimeStart},
      {"AudioTimeLength", &FeedSettings::AudioTimeLength},
      {"TotalTimeStart", &FeedSettings::TotalTimeStart},
      {"TotalTimeLength", &FeedSettings::TotalTimeLength},
      {"AudioOutStart", &FeedSettings::AudioOutStart},
      {"AudioOutLength", &FeedSettings::AudioOutLength},
      {"StoryStart", &FeedSettings::StoryStart},
      {"StoryLength", &FeedSettings::StoryLength},
  };
  for (const Pos& p : positions) f.*(p.field) = ini.Int(td, p.key, 0);
  f.HighLightColor = ini.Int(td, "HighLightColor", 255);
  f.HighLightBold = ini.Short(td, "HighLightBold", -1);
  f.HighLightItalic = ini.Short(td, "HighLightItalic", 0);
  f.HighLightUnderLine = ini.Short(td, "HighLightUnderLine", 0);
  f.HighLightStrikeThru = ini.Short(td, "HighLightStrikeThru", 0);
  f.HighLightSize = ini.Short(td, "HighLightSize", 10);
  ini.Set(f.HighLightFont, td, "HighLightFont", "MS Sans Serif");
  f.DiscardFileSize = ini.Int(td, "DiscardFileSize", 70);
  for (int k = 1; k <= 5; ++k) f.RemoveChar[k] = ini.Short(td, "RemoveChar" + std::to_string(k), 0);
}

// [AudioCapture]: the recording's cart range and voice activation.
void ReadAudioCapture(FeedSettings& f, const IniReader& ini) {
  const std::string ac = "AudioCapture";
  f.IndexCartNumber = ini.Int(ac, "IndexCartNumber", 9000);
  f.StartCartNumber = ini.Int(ac, "StartCartNumber", 9001);
  f.EndCartNumber = ini.Int(ac, "EndCartNumber", 9099);
  // The default is one below the start cart: 9001 gives 9000. The INT32_MIN test keeps start-1
  // from overflowing.
  f.LastRecordedCartNumber =
      ini.Int(ac, "LastRecordedCartNumber",
              f.StartCartNumber == INT32_MIN ? f.StartCartNumber : f.StartCartNumber - 1);
  f.ClearCartCount = ini.Int(ac, "ClearCartCount", 10);
  f.AudioActivationLevel = ini.Short(ac, "AudioActivationLevel", 99);
  f.AudioStartDuration = ini.Int(ac, "AudioStartDuration", 5);
  f.AudioEndDuration = ini.Int(ac, "AudioEndDuration", 25);
  f.MaxCutLength = ini.Int(ac, "MaxCutLength", 3600);
}

// [RecordAudioFormat]: the capture format, as the system suggests it.
void ReadRecordFormat(FeedSettings& f, const IniReader& ini) {
  const std::string rf = "RecordAudioFormat";
  WaveFormatEx& cf = f.CaptureFormat;
  cf.nChannels = static_cast<uint16_t>(ini.Short(rf, "Channels", 1));
  cf.nSamplesPerSec = static_cast<uint32_t>(ini.Int(rf, "SampleRate", 44100));
  cf.wFormatTag = static_cast<uint16_t>(ini.Short(rf, "Format", 1));
  cf.wBitsPerSample = 16;

  WaveFormatEx src;
  src.wFormatTag = cf.wFormatTag;
  src.nChannels = cf.nChannels;
  src.nSamplesPerSec = cf.nSamplesPerSec;
  // Two bytes a sample times rate and channels: 44100 Hz stereo gives 176400. Values past the
  // 32-bit range saturate to 0xFFFFFFFF.
  const double avg = std::nearbyint(16.0 / 8.0 * cf.nSamplesPerSec * cf.nChannels);
  src.nAvgBytesPerSec = avg > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(avg);
  src.nBlockAlign = static_cast<uint16_t>(16 / 8 * cf.nChannels);
  src.wBitsPerSample = 16;
  src.cbSize = 0;
  WaveFormatEx dst;
  dst.wFormatTag = plat::kWaveFormatPcm;
  dst.nChannels = cf.nChannels;
  dst.nSamplesPerSec = cf.nSamplesPerSec;
  // The flags mark the tag, channels and rate to be taken from dst. On success the suggested
  // format replaces CaptureFormat whole. On failure the code is shown, and CaptureFormat keeps the
  // INI values with 16 bits.
  const int32_t rc = plat::SuggestPcmFormat(
      src, dst, 20, plat::kSuggestFormatTag | plat::kSuggestChannels | plat::kSuggestSamplesPerSec);
  if (rc == 0) {
    cf = dst;
  } else {
    plat::MsgBox("Cannot calculate wave format requested, acmFormatSuggest has returned error code : " +
                     std::to_string(rc),
                 plat::vbInformation);
  }
}

// [StoryDelimiters]: the characters that start and end a story, its header
// and its tail.
void ReadStoryDelimiters(FeedSettings& f, const IniReader& ini) {
  const std::string sd = "StoryDelimiters";
  f.StartChar = ini.Short(sd, "StartChar", 1);
  f.EndChar = ini.Short(sd, "EndChar", 4);
  f.HeaderEndChar = ini.Short(sd, "HeaderEndChar", 0);
  f.TailStartChar = ini.Short(sd, "TailStartChar", 0);
}

// Every key of the feed INI into Feeds[FeedNo] (defaults for keys absent).
void ReadFeedIni(int16_t FeedNo, const std::string& ConfigPath) {
  // Assumes FeedNo is valid; LoadFeedSettings checks it first. IniPath is set before
  // LoadCategories because that function reads the file through it.
  FeedSettings& f = Feeds[FeedNo];
  f.NewsPath = GetPathFromFileName(ConfigPath);
  f.ConfigFile = GetFileNameFromPath(ConfigPath);
  f.IniPath = ConfigPath;
  LoadCategories(FeedNo);

  const IniReader ini(ConfigPath);
  ReadTextData(f, ini);
  ReadAudioCapture(f, ini);
  ReadRecordFormat(f, ini);
  ReadStoryDelimiters(f, ini);
}

}  // namespace

std::string LoadFeedSettings(int16_t FeedNo, const std::string& ConfigPath, bool ContinueIfMissing,
                             plat::FileAtOpening* read) {
  // Cleared first, so a caller never sees a failure left from an earlier call.
  if (read) read->Clear();
  // An empty path or feed 0 returns "" without touching any record.
  if (ConfigPath.empty() || FeedNo == 0) return "";
  if (!ValidFeed(FeedNo)) return "";
  // The returned path is trimmed, but every check and read below uses ConfigPath as given.
  std::string result = TrimBlanks(ConfigPath);
  // A missing or empty file warns. Result is cleared, so even when ContinueIfMissing lets the read
  // go on, the call returns "".
  if (SafeFileLen(ConfigPath) <= 0) {
    plat::MsgBox("Warning : No Newsrig information was found in the specifed news directory: " +
                     ConfigPath,
                 plat::vbCritical);
    result = "";
    if (!ContinueIfMissing) return "";
  }
  // The hourglass covers only the read and is restored before either message box.
  plat::SetScreenMousePointer(plat::vbHourglass);
  int readError = 0;
  {
    // Every key from one reading of the file, even if it is replaced
    // meanwhile. A file that could not be read is no set of defaults: the
    // record stays as it was, unless the caller asked for the defaults.
    const plat::ProfileSnapshot snapshot(ConfigPath);
    readError = snapshot.ReadError();
    if (readError == 0 || ContinueIfMissing) ReadFeedIni(FeedNo, ConfigPath);
  }
  plat::SetScreenMousePointer(plat::vbDefault);
  // A read failure returns "" even when ContinueIfMissing loaded the defaults into the record.
  if (readError != 0) {
    if (read) read->Read(ConfigPath, readError);
    plat::MsgBox("Warning : The Newsrig information in " + ConfigPath + " could not be read (" +
                     std::strerror(readError) + ").",
                 plat::vbCritical);
    return "";
  }
  // The trimmed path on success, or "" for a missing file that was read past.
  return result;
}
