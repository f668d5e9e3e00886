// Story store: story file names, the story header (".STR") and the story
// index ("STORIES.IDX" / "STORIES.NEW"). The newsroom client reads these files
// directly, so every byte layout here is fixed: records are packed, numbers
// little-endian, text fields padded with blanks and cut to their width.
//
// Writers of the index (Refiner, Tallier, Purger) serialise through
// StoryIndexLock, an advisory lock on "STORIES.LCK" in the news folder. The
// client keeps reading without a lock: entries are always written before the
// count that makes them visible.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FeedSettings.h"

// ---- Little-endian field readers and writers over a byte buffer ----------
namespace le {
void PutI16(std::string& buf, size_t off, int16_t v);
void PutI32(std::string& buf, size_t off, int32_t v);
void PutF32(std::string& buf, size_t off, float v);
void PutF64(std::string& buf, size_t off, double v);
// Text field of `width` bytes: filled from the left, padded with `pad`, cut.
void PutText(std::string& buf, size_t off, size_t width, std::string_view text, char pad = ' ');
int16_t GetI16(std::string_view buf, size_t off);
int32_t GetI32(std::string_view buf, size_t off);
float GetF32(std::string_view buf, size_t off);
double GetF64(std::string_view buf, size_t off);
std::string GetText(std::string_view buf, size_t off, size_t width);
}  // namespace le

// A text as a fixed-width field would hold it (padded with blanks or cut).
std::string FixedText(std::string_view text, size_t width, char pad = ' ');

inline constexpr size_t kStoryHeaderSize = 512;
inline constexpr size_t kStoryIndexEntrySize = 46;
inline constexpr size_t kStoryNameLength = 18;

// One ".STR" file. Text fields hold what is written; the writer pads and cuts
// them to their width (Spare and Reserved with zero bytes). A header read from
// a file holds every field at its full width.
struct StoryHeader {
  std::string Title;                // 30
  std::string Title2;               // 30
  std::string Author;               // 20
  std::string Author2;              // 20
  std::array<std::string, 5> Slots; // 5 x 20
  int32_t Category = 0;
  std::string Spare = std::string(6, '\0');
  std::string Destination;          // 10
  std::string AudioOut;             // 20
  std::string CutNo;                // 4
  int32_t CartNo = 0;
  float CopyTime = 0;
  float AudioTime = 0;
  float TotalTime = 0;
  int16_t Priority = 0;
  int16_t Flags = 0;
  int32_t ExpiryDay = 0;
  std::string Reserved = std::string(244, '\0');
};

// One record of "STORIES.IDX" / "STORIES.NEW".
struct StoryIndexEntry {
  int32_t Checksum = 0;
  double StoryDate = 0;
  int16_t Sequence = 0;
  std::string Title;     // 20
  int32_t Category = 0;  // the entry count in record 1
  std::string CutNo;     // 4
  int16_t Priority = 0;
  int16_t Flags = 0;
};

// Header flag: the story text is rich text.
inline constexpr int16_t kStoryFlagRichText = 1;

std::string EncodeStoryHeader(const StoryHeader& h);           // 512 bytes
StoryHeader DecodeStoryHeader(std::string_view bytes);         // missing bytes read as zero
std::string EncodeStoryIndexEntry(const StoryIndexEntry& e);   // 46 bytes
StoryIndexEntry DecodeStoryIndexEntry(std::string_view bytes); // missing bytes read as zero

// Reads a ".STR" file (opened for reading only). False when it cannot be read.
bool ReadStoryHeader(const std::string& path, StoryHeader& header);
// Writes the 512-byte record as the whole file. False on any write error.
bool WriteStoryHeader(const std::string& path, const StoryHeader& header);

// Sum of the 30 title bytes (0..255, blanks padded), the first 4 again, and
// the category, as a 32-bit integer.
int32_t StoryChecksum(const StoryHeader& header);

// The date serial (days since 30 December 1899, time as fraction) of a
// moment, and back. StoryMomentFromSerial rounds to the nearest second.
double StoryDateSerial(int year, int month, int day, int hour, int minute, int second);
struct StoryMoment {
  int year, month, day, hour, minute, second;
};
StoryMoment StoryMomentFromSerial(double serial);

// The name (no folder, no extension) of story number `seq` filed at `when`:
// YYYYMMDDhhmmssNNNN.
std::string StoryName(double when, int16_t seq);

// Path without extension of a story filed at `when` in `newsPath`:
// newsPath\YYYYMMDDhhmmssNNNN. With seq -1 the first number no file of the
// folder begins with; with `reserve` the name is taken by creating its ".STR"
// exclusively, and a name taken meanwhile moves on to the next number.
// "" when no number is free.
std::string NewStoryFileName(const std::string& newsPath, double when, int16_t seq, bool reserve);
// The same with the name taken by `take`, given the path without extension:
// 0 when it took the name, EEXIST when the name is someone else's (the next
// number is tried), any other error number to stop with that name.
using TakeStoryNameFn = std::function<int(const std::string& name)>;
std::string NewStoryFileName(const std::string& newsPath, double when, const TakeStoryNameFn& take);

// Date and sequence of a story name (folder and last extension ignored).
// 0 when read; -1 (outputs unchanged) when shorter than 18 characters or
// when the first 14 characters are not a valid date and time.
int16_t ParseStoryFileName(const std::string& fileName, double& storyDate, int16_t& sequence);

// Index file and lock file of a news folder.
std::string StoryIndexPath(const std::string& newsPath);     // newsPath\STORIES.IDX
std::string StoryIndexLockPath(const std::string& newsPath); // newsPath\STORIES.LCK

// Exclusive advisory lock shared by the story programs on one news folder.
// Re-entrant within a process (a nested lock on the same folder is a no-op),
// so the index routines below may be called while a caller holds it.
class StoryIndexLock {
 public:
  // wait false: try once; Held() tells whether the lock was taken.
  explicit StoryIndexLock(const std::string& newsPath, bool wait = true);
  ~StoryIndexLock();
  StoryIndexLock(const StoryIndexLock&) = delete;
  StoryIndexLock& operator=(const StoryIndexLock&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_ = false;
  uint64_t key_dev_ = 0, key_ino_ = 0;
};

// The entry of a newly filed story (without touching any file).
StoryIndexEntry MakeStoryIndexEntry(const std::string& storyFile, const StoryHeader& header);

// Appends the entry of a newly filed story to newsPath\STORIES.IDX under the
// index lock, in one open of the file: entry first, then the count. The
// entry goes after the entries present (a count beyond them reads as the
// entries present). A missing file is created. False (index unchanged) on a
// file error.
bool AddToStoryIndexAt(const std::string& newsPath, const std::string& storyFile,
                       const StoryHeader& header);

// Blanks the first entry with this date and sequence (date and sequence kept).
// 1 blanked, 0 no such entry, -1 file error.
int RemoveFromStoryIndexAt(const std::string& newsPath, double storyDate, int16_t sequence);
// The same for many stories in one pass over the index; the number blanked,
// -1 on a file error. `was`, when given, gets each blanked entry as it was.
int RemoveManyFromStoryIndexAt(const std::string& newsPath,
                               const std::vector<std::pair<double, int16_t>>& stories,
                               std::vector<StoryIndexEntry>* was = nullptr);
// Puts blanked entries back: each over the first blank entry of its date and
// sequence. The number put back, -1 on a file error.
int RestoreStoryIndexEntriesAt(const std::string& newsPath, const std::vector<StoryIndexEntry>& entries);

// Whether an entry is blank (a deleted story's slot).
bool IsBlankStoryIndexEntry(const StoryIndexEntry& e);
// Whether the index of newsPath holds an entry that is not blank for this
// date and sequence; -1 when the index cannot be read.
int HasLiveStoryIndexEntry(const std::string& newsPath, double storyDate, int16_t sequence);

// The entry count of an open index file: the count of record 1, read as no
// more than the whole entries the file holds (0 for a missing or short
// record or a negative count). False when the file cannot be read.
bool ReadStoryIndexCount(int fd, int32_t& count);

// Flush a file's data, or a folder's entries, to the disk. False on failure.
bool SyncFile(const std::string& path);
bool SyncFolder(const std::string& folder);

// Reads an index file: the count of record 1 and the records that follow it
// (as many as the file holds, up to the count). False when it cannot be read;
// a missing file is a count of 0 and true.
bool ReadStoryIndex(const std::string& path, int32_t& count, std::vector<StoryIndexEntry>& entries);

// ---- The routines as the story programs call them, on the feed table ----

// NewStoryFileName in `Feed`.NewsPath.
std::string NewStoryFileName(const FeedSettings& Feed, double When, int16_t Seq, bool Reserve);
// AddToStoryIndexAt / RemoveFromStoryIndexAt on Feeds[FeedNo].NewsPath; a
// feed number outside 1 to 4 fails.
bool AddToStoryIndex(int16_t FeedNo, const std::string& StoryFile, const StoryHeader& Header);
int RemoveFromStoryIndex(int16_t FeedNo, double StoryDate, int16_t Sequence);
