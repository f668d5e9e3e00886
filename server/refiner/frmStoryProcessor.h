// The story processor's window: it files one raw story while it loads.
#pragma once
#include <QWidget>
#include <string>

class QLabel;
class QPlainTextEdit;

class frmStoryProcessor : public QWidget {
  Q_OBJECT
 public:
  enum class Outcome {
    Filed,      // header, text and index entry written
    Discarded,  // shorter than the feed's minimum story size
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
  void ReportNotFiled(const std::string& rawFile, const std::string& reason);
  void DeleteRawStory(const std::string& path);
  // Takes the raw story's lock; false when another processor keeps it.
  bool HoldRawStory(const std::string& path);
  int rawHold_ = -1;
};
