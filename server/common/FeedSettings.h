// The feed table and the feed INI reader.
#pragma once
#include <cstdint>
#include <string>

#include "GeneralFunctions.h"
#include "wavefmt.h"

namespace plat {
class FileAtOpening;
}

using WaveFormatEx = plat::WaveFormatEx;

struct FeedCategory {
  std::string Name;
  std::string Code;
  int16_t Expiry = 0;
};

struct FeedPriority {
  std::string Name;
  std::string Code;
  int32_t Colour = 0;
};

struct FeedSettings {
  std::string NewsPath;
  std::string ConfigFile;
  std::string IniPath;
  std::string Name;
  int32_t UnknownCategory = 0;
  int16_t HighlightCategory = 0;
  int16_t NoIndexProcessing = 0;
  FeedCategory Categories[27];  // 0..26; 0 is "All Stories" / "ALL"
  FeedPriority Priorities[4];   // 1..3
  std::string StoryTempFile;
  int32_t StoryHandle = 0;
  int16_t CapturePort = 0;
  int16_t BouncePort = 0;
  std::string Settings;
  int16_t HandShaking = 0;
  int16_t StartChar = 0;
  int16_t EndChar = 0;
  int16_t HeaderEndChar = 0;
  int16_t TailStartChar = 0;
  int32_t HighLightColor = 0;
  std::string HighLightFont;
  int16_t HighLightSize = 0;
  int16_t HighLightBold = 0;
  int16_t HighLightItalic = 0;
  int16_t HighLightUnderLine = 0;
  int16_t HighLightStrikeThru = 0;
  int32_t DiscardFileSize = 0;
  int32_t TitleStart = 0, TitleLength = 0;
  int32_t AuthorStart = 0, AuthorLength = 0;
  int32_t DestinationStart = 0, DestinationLength = 0;
  int32_t CategoryStart = 0, CategoryLength = 0;
  int32_t PriorityStart = 0, PriorityLength = 0;
  int32_t CutNoStart = 0, CutNoLength = 0;
  int32_t CartNoStart = 0, CartNoLength = 0;
  int32_t CopyTimeStart = 0, CopyTimeLength = 0;
  int32_t AudioTimeStart = 0, AudioTimeLength = 0;
  int32_t TotalTimeStart = 0, TotalTimeLength = 0;
  int32_t AudioOutStart = 0, AudioOutLength = 0;
  int32_t StoryStart = 0, StoryLength = 0;
  int16_t RemoveChar[6] = {};  // 1..5
  int32_t TitleLineNumber = 0;
  std::string CutOverride;
  int16_t SoundCard = 0;
  int32_t IndexCartNumber = 0;
  int32_t StartCartNumber = 0;
  int32_t EndCartNumber = 0;
  int32_t ClearCartCount = 0;
  int32_t LastRecordedCartNumber = 0;
  WaveFormatEx CaptureFormat;
  int16_t AudioActivationLevel = 0;
  int32_t AudioStartDuration = 0;
  int32_t AudioEndDuration = 0;
  int32_t MaxCutLength = 0;
  int32_t CurrentMaxLength = 0;
  StartStamp RecordStart;
  int32_t ExpireAudio = 0;
  std::string BulletinTypes[27];  // 1..26
  std::string FlashChannels[100]; // 1..99
};

// Entries 1 to 4 by feed number.
extern FeedSettings Feeds[5];

// A feed number of the table (1 to 4).
inline bool ValidFeed(int n) { return n >= 1 && n <= 4; }

// Reads the feed INI at `ConfigPath` into Feeds[FeedNo]; the trimmed path on
// success, "" when the path is empty, FeedNo is 0 or the file is missing or
// empty (the defaults are still loaded when `ContinueIfMissing`). A file
// that exists but cannot be read is said so and gives "" too, with `*read`
// telling why; the record then stays as it was, unless `ContinueIfMissing`
// asks for the defaults.
std::string LoadFeedSettings(int16_t FeedNo, const std::string& ConfigPath,
                             bool ContinueIfMissing, plat::FileAtOpening* read = nullptr);
// Reads [Categories], [Priorities], [Bulletin] and [General] of the feed's INI.
void LoadCategories(int16_t FeedNo);
