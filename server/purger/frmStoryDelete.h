// Purger: deletes the expired stories of a feed's news folder and blanks
// their index entries. One window with two progress bars; the whole job runs
// in Run().
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "FeedSettings.h"
#include "Newsrig_Common_API.h"
#include "StoryJobWindow.h"

class frmStoryDelete : public StoryJobWindow {
  Q_OBJECT
 public:
  explicit frmStoryDelete(QWidget* parent = nullptr);

  // Does the whole job for the command-line argument (empty: the file
  // dialog). True when the window is to stay open until the operator closes
  // it; false when the program ends.
  bool Run(const std::string& argument);

  // Header file names in the order the file system lists them.
  std::vector<std::string> listStories;

 private:
  struct Folder;
  struct Batch;
  // The steps of Run.
  bool ListFolder(Folder& folder, const std::string& shown);
  bool ListingFailed(const std::string& shown, int err);
  void GroupFilesByStory(Folder& folder) const;
  bool DeleteExpiredStories(const Folder& folder, const FeedSettings& feed);
  bool FinishBatch(const Folder& folder, Batch& batch);
  int DeleteStoryFiles(const Folder& folder, size_t story) const;
};

namespace purger {

// A date serial rounded to the nearest whole day, ties to the even day.
double RoundHalfEven(double serial);

// Whether a story has expired on `today`: by its own expiry day, or else by
// the expiry of its category (outside 1 to 26: category 1) counted from the
// day it was filed, rounded. `nameRead` tells whether `storyDate` is known.
bool IsStoryExpired(const StoryHeader& header, bool nameRead, double storyDate,
                    const FeedSettings& feed, int32_t today);

// Whether a story whose header cannot be read whole has expired: by the
// date in its name and the expiry of the category the header's first bytes
// give (1 to 26), or else the longest expiry of the feed's categories.
bool IsOrphanExpired(std::string_view headerBytes, bool nameRead, double storyDate,
                     const FeedSettings& feed, int32_t today);

// Test seams: the deletion of one file (0, or -1 with errno) and a hook run
// once the folder is listed.
using UnlinkFn = std::function<int(const char* path)>;
void SetUnlinkForTests(UnlinkFn fn);
void SetAfterListingHookForTests(std::function<void()> fn);

// The whole program: window, command line (the text after the program name),
// event loop while the window stays open.
int RunProgram(int argc, char** argv);

}  // namespace purger
