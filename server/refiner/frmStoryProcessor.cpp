#include "frmStoryProcessor.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include <fcntl.h>
#include <sys/file.h>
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

// Bytes of a story the window shows at most.
constexpr size_t kShownTextBytes = 32 * 1024;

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
  // One processor per raw story: the file is held while it is worked on, so
  // a second one handed the same story (the server's sweep of left-over raw
  // stories) leaves it alone.
  if (!HoldRawStory(story)) return false;
  Outcome outcome = ProcessStory(story);

  if (!DeleteAfter) {
    if (!isVisible()) plat::ApplyStartupShowState(this);
    return true;
  }
  // The raw story goes only once it is filed, or when it was too short.
  if (outcome != Outcome::NotFiled) DeleteRawStory(story);
  return false;
}

bool frmStoryProcessor::HoldRawStory(const std::string& path) {
  rawHold_ = ::open(plat::ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (rawHold_ < 0) return true;  // a missing story is dealt with as before
  // Others hold a raw story only for a moment to see whether it is in work.
  for (int tries = 0; tries < 60; ++tries) {
    if (::flock(rawHold_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    ::usleep(50 * 1000);
  }
  ::close(rawHold_);
  rawHold_ = -1;
  return false;
}

frmStoryProcessor::~frmStoryProcessor() {
  if (rawHold_ >= 0) ::close(rawHold_);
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
  // Story files are named from the news folder as it is on disk, so names
  // this program makes need no search without regard to case.
  if (!Feeds[1].NewsPath.empty()) Feeds[1].NewsPath = plat::ResolvePath(Feeds[1].NewsPath);
  const FeedSettings& feed = Feeds[1];
  if (SafeFileLen(RawFile) < feed.DiscardFileSize) return Outcome::Discarded;
  // A feed INI named without a folder gives no news folder: nothing is filed
  // at the root of the file system.
  if (TrimBlanks(feed.NewsPath).empty()) {
    ReportNotFiled(RawFile, "no news folder for configuration file " + ConfigFile);
    return Outcome::NotFiled;
  }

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

  // Files of a story that was not filed go again; the message comes after.
  auto undo = [&] {
    RemoveQuietly(name + ".ORG");
    RemoveQuietly(name + ".STR");
  };
  auto fail = [&](const std::string& reason) {
    undo();
    ReportNotFiled(RawFile, reason);
    return Outcome::NotFiled;
  };

  if (story.hasText) {
    // The window shows the start of a long story, not megabytes of it.
    const std::string& text = story.text.Text();
    rtxtProcessor->setPlainText(plat::FromAnsi(text.size() > kShownTextBytes ? text.substr(0, kShownTextBytes) : text));
    const std::string org = name + ".ORG";
    bool saved = story.highlighted ? story.text.SaveRtf(org) : story.text.SavePlainText(org);
    if (saved && !SyncFile(org)) saved = false;
    if (!saved) return fail(ErrnoText(errno, org));
  }
  // Header and index entry go in under one hold of the index lock, so an
  // index rebuild never indexes a header whose entry is still to come. No
  // message is shown while the lock is held.
  std::string failure;
  {
    StoryIndexLock lock(feed.NewsPath);
    if (!WriteStoryHeader(name + ".STR", story.header)) {
      failure = ErrnoText(errno, name + ".STR");
      undo();
    } else if (!AddToStoryIndex(1, name, story.header)) {
      failure = ErrnoText(errno, StoryIndexPath(feed.NewsPath));
      undo();
    }
  }
  if (!failure.empty()) {
    ReportNotFiled(RawFile, failure);
    return Outcome::NotFiled;
  }
  // Header, index and the new names are on disk before the raw story goes
  // (flushed once the lock is free, so other processors need not wait). A
  // story that cannot be made safe keeps its raw file.
  if (!SyncFile(name + ".STR") || !SyncFile(StoryIndexPath(feed.NewsPath))) {
    ReportNotFiled(RawFile, ErrnoText(errno, name + ".STR"));
    return Outcome::NotFiled;
  }
  SyncFolder(feed.NewsPath);
  return Outcome::Filed;
}
