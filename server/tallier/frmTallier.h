// Tallier: rebuilds a feed's story index from the story headers of its news
// folder. One window with two progress bars; the whole job runs in Run().
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "StoryJobWindow.h"

class frmTallier : public StoryJobWindow {
  Q_OBJECT
 public:
  explicit frmTallier(QWidget* parent = nullptr);

  // Does the whole job for the command-line argument (empty: the file
  // dialog). True when the window is to stay open until the operator closes
  // it; false when the program ends.
  bool Run(const std::string& argument);

  // Header file names, sorted without regard to case.
  std::vector<std::string> listStories;

 private:
  struct Job;
  enum class Replaced { Done, Failed, NewLeft };  // NewLeft: "STORIES.NEW" could not be deleted
  // The steps of Run.
  bool LockFolder(Job& job);
  bool RemoveLeftoverNewIndex(Job& job);
  bool StartNewIndex(Job& job);
  bool ListHeaders(Job& job);
  bool ReadHeaders(Job& job);
  Replaced ReplaceIndex(Job& job);
  void CopyOverIndex(const std::string& idxPath, const std::string& body, size_t records);
};

namespace tallier {

// Test seams: the rename that replaces the index and the deletion of
// "STORIES.NEW" (both return 0 or -1 with errno, as the system calls do), and
// hooks run after the listing and just before the index is replaced.
using RenameFn = std::function<int(const char* from, const char* to)>;
using UnlinkFn = std::function<int(const char* path)>;
void SetRenameForTests(RenameFn fn);
void SetUnlinkForTests(UnlinkFn fn);
void SetAfterListingHookForTests(std::function<void()> fn);
void SetBeforeReplaceHookForTests(std::function<void()> fn);

// The whole program: window, command line (the text after the program name),
// event loop while the window stays open.
int RunProgram(int argc, char** argv);

}  // namespace tallier
