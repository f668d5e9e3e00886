#include "frmStoryProcessor.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "FeedSettings.h"
#include "GeneralConstants.h"
#include "GeneralFunctions.h"
#include "Newsrig_Common_API.h"
#include "StoryRefining.h"
#include "ansi.h"
#include "clock.h"
#include "errors.h"
#include "msgbox.h"
#include "paths.h"
#include "process.h"

namespace {

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(plat::ResolvePath(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  bytes = ss.str();
  return true;
}

std::string ErrnoText(int err, const std::string& path) {
  return plat::ErrorDescription(plat::ErrorFromErrno(err, path));
}

void RemoveQuietly(const std::string& path) { ::unlink(plat::ResolvePath(path).c_str()); }

}  // namespace

frmStoryProcessor::frmStoryProcessor() {
  setWindowTitle(plat::FromAnsi(kRefinerTitle));
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("News Story:"), 0, 0);
  lblStory = new QLabel;
  grid->addWidget(lblStory, 0, 1);
  grid->addWidget(new QLabel("Config File:"), 1, 0);
  lblConfigFile = new QLabel;
  grid->addWidget(lblConfigFile, 1, 1);
  rtxtProcessor = new QPlainTextEdit;
  rtxtProcessor->setReadOnly(true);
  grid->addWidget(rtxtProcessor, 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  resize(480, 320);
}

void frmStoryProcessor::SetStoryPath(const std::string& path) {
  StoryPath = path;
  lblStory->setText(plat::FromAnsi(path));
}

void frmStoryProcessor::SetConfigFile(const std::string& path) {
  ConfigFile = path;
  lblConfigFile->setText(plat::FromAnsi(path));
}

bool frmStoryProcessor::Load(const std::string& argument) {
  std::string story;
  if (!argument.empty()) {
    refiner::StoryArguments a = refiner::SplitArguments(argument);
    story = a.story;
    SetConfigFile(a.ini);
    DeleteAfter = true;
  } else {
    story = plat::Ui().ChooseOpenFile("Open", "Raw Story Files (*.RA?)|*.RA?", "");
    if (story.empty()) return false;
    if (plat::MsgBox("Delete after processing", plat::vbYesNo | plat::vbQuestion) == plat::vbYes)
      DeleteAfter = true;
    std::string ini = plat::Ui().ChooseOpenFile("Open", "Newsrig Configuration files(*.INI)|*.INI", "");
    if (ini.empty()) return false;
    SetConfigFile(ini);
  }

  SetStoryPath(story);
  Outcome outcome = ProcessStory(story);

  if (!DeleteAfter) {
    if (!isVisible()) plat::ApplyStartupShowState(this);
    return true;
  }
  // The raw story goes only once it is filed, or when it was too short.
  if (outcome != Outcome::NotFiled) DeleteRawStory(story);
  return false;
}

void frmStoryProcessor::DeleteRawStory(const std::string& path) {
  if (SafeFileLen(path) < 0) return;
  if (::unlink(plat::ResolvePath(path).c_str()) == 0) return;
  Pause(2, 0);
  if (::unlink(plat::ResolvePath(path).c_str()) == 0) return;
  int err = errno;
  plat::MsgBox("Could not delete file: " + path + " , error: " + ErrnoText(err, path), plat::vbOKOnly);
}

void frmStoryProcessor::ReportNotFiled(const std::string& rawFile, const std::string& reason) {
  plat::MsgBox("Could not store story: " + rawFile + " , error: " + reason, plat::vbCritical);
}

frmStoryProcessor::Outcome frmStoryProcessor::ProcessStory(const std::string& RawFile) {
  if (LoadFeedSettings(1, ConfigFile, false).empty()) {
    // A missing or empty feed INI was reported by the reader; an empty path
    // was not.
    if (ConfigFile.empty()) ReportNotFiled(RawFile, "no configuration file given");
    return Outcome::NotFiled;
  }
  const FeedSettings& feed = Feeds[1];
  if (SafeFileLen(RawFile) < feed.DiscardFileSize) return Outcome::Discarded;

  plat::ApplyStartupShowState(this);

  std::string raw;
  if (!ReadWhole(RawFile, raw)) {
    ReportNotFiled(RawFile, ErrnoText(errno, RawFile));
    return Outcome::NotFiled;
  }

  std::string wordFile;
  const std::string wordPath = feed.NewsPath + "/HiLight.wrd";
  if (SafeFileLen(wordPath) > 0) ReadWhole(wordPath, wordFile);

  refiner::RefinedStory story = refiner::RefineStory(feed, raw, wordFile);

  const plat::LocalTime now = plat::Now();
  const double when = StoryDateSerial(now.year, now.month, now.day, now.hour, now.minute, now.second);
  const std::string name = NewStoryFileName(feed, when, -1, true);
  if (name.empty()) {
    ReportNotFiled(RawFile, "no free story name");
    return Outcome::NotFiled;
  }

  auto fail = [&](const std::string& reason) {
    RemoveQuietly(name + ".ORG");
    RemoveQuietly(name + ".STR");
    ReportNotFiled(RawFile, reason);
    return Outcome::NotFiled;
  };

  if (story.hasText) {
    rtxtProcessor->setPlainText(plat::FromAnsi(story.text.Text()));
    const std::string org = name + ".ORG";
    bool saved = story.highlighted ? story.text.SaveRtf(org) : story.text.SavePlainText(org);
    if (!saved) return fail(ErrnoText(errno, org));
  }
  // Header and index entry go in under one hold of the index lock, so an
  // index rebuild never indexes a header whose entry is still to come.
  StoryIndexLock lock(feed.NewsPath);
  if (!WriteStoryHeader(name + ".STR", story.header)) return fail(ErrnoText(errno, name + ".STR"));
  if (!AddToStoryIndex(1, name, story.header))
    return fail(ErrnoText(errno, StoryIndexPath(feed.NewsPath)));
  return Outcome::Filed;
}
