// The story processor's window: it files one raw story while it loads.
#pragma once
#include <QWidget>
#include <memory>
#include <string>

#include "StoryClaim.h"

class QLabel;
class QPlainTextEdit;

class frmStoryProcessor : public QWidget {
  Q_OBJECT
 public:
  enum class Outcome {
    Filed,      // header, text and index entry written
    Discarded,  // shorter than the feed's minimum story size, or no feed INI
    NotFiled,   // nothing stored; the failure was reported
  };

  frmStoryProcessor();
  ~frmStoryProcessor() override;

  // The window's load with the program's argument (the whole text after the
  // program name, "" when none). True when the window stays open for the
  // operator; false when the program ends.
  bool Load(const std::string& argument);

  // Files one raw story with the feed INI named in lblConfigFile.
  Outcome ProcessStory(const std::string& RawFile);

  bool DeleteAfter = false;
  QLabel* lblStory;
  QLabel* lblConfigFile;
  QPlainTextEdit* rtxtProcessor;
  std::string StoryPath;   // text of lblStory
  std::string ConfigFile;  // text of lblConfigFile

 private:
  void SetStoryPath(const std::string& path);
  void SetConfigFile(const std::string& path);
  // A message box, shown once for each run of the same failure of the raw
  // story (the server hands a kept raw story over again).
  void Report(const std::string& text, int style);
  void ReportNotFiled(const std::string& rawFile, const std::string& reason);
  // True when the raw story is gone.
  bool DeleteRawStory(const std::string& path);
  // Takes the raw story's lock; false when another processor keeps it.
  bool HoldRawStory(const std::string& path);
  // The story `name` (path without extension) on the disk: its text (when
  // `text`), header, the index and the folder flushed. On failure the story
  // is taken out again and the failure reported.
  Outcome FlushStory(const std::string& rawFile, const std::string& name, bool text);
  refiner::StoryClaim& Claim(const std::string& rawFile);
  int rawHold_ = -1;
  std::unique_ptr<refiner::StoryClaim> claim_;
};
