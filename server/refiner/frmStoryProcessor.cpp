#include "frmStoryProcessor.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FeedSettings.h"
#include "GeneralConstants.h"
#include "GeneralFunctions.h"
#include "Newsrig_Common_API.h"
#include "StoryRefining.h"
#include "ansi.h"
#include "clock.h"
#include "errors.h"
#include "fileio.h"
#include "msgbox.h"
#include "paths.h"
#include "process.h"
#include "profile.h"

namespace {

std::string ErrnoText(int err, const std::string& path) {
  return plat::ErrorDescription(plat::ErrorFromErrno(err, path));
}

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
  // A processor before this one may have filed the story, or begun to.
  Outcome outcome;
  refiner::StoryClaim& claim = Claim(story);
  switch (claim.Recover()) {
    case refiner::StoryClaim::Found::Filed:
      outcome = FlushStory(story, claim.Name(), SafeFileLen(claim.Name() + ".ORG") >= 0);
      break;
    case refiner::StoryClaim::Found::Unknown:
      ReportNotFiled(story, ErrnoText(errno, StoryIndexPath(GetPathFromFileName(claim.Name()))));
      outcome = Outcome::NotFiled;
      break;
    default:
      outcome = ProcessStory(story);
  }

  if (!DeleteAfter) {
    // The operator keeps the raw story: a later run files it again.
    claim.Release();
    if (!isVisible()) plat::ApplyStartupShowState(this);
    return true;
  }
  // The raw story goes only once it is filed, or when it was too short.
  if (outcome != Outcome::NotFiled && DeleteRawStory(story)) claim.Release();
  return false;
}

refiner::StoryClaim& frmStoryProcessor::Claim(const std::string& rawFile) {
  if (!claim_) claim_ = std::make_unique<refiner::StoryClaim>(rawFile);
  return *claim_;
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

bool frmStoryProcessor::DeleteRawStory(const std::string& path) {
  if (SafeFileLen(path) < 0) return true;
  if (::unlink(plat::ResolvePath(path).c_str()) == 0) return true;
  Pause(2, 0);
  if (::unlink(plat::ResolvePath(path).c_str()) == 0) return true;
  int err = errno;
  Report("Could not delete file: " + path + " , error: " + ErrnoText(err, path), plat::vbOKOnly);
  return false;
}

void frmStoryProcessor::Report(const std::string& text, int style) {
  if (claim_ && claim_->Reported(text)) return;
  plat::MsgBox(text, style);
  if (claim_) claim_->NoteReported(text);
}

void frmStoryProcessor::ReportNotFiled(const std::string& rawFile, const std::string& reason) {
  Report("Could not store story: " + rawFile + " , error: " + reason, plat::vbCritical);
}

frmStoryProcessor::Outcome frmStoryProcessor::FlushStory(const std::string& rawFile, const std::string& name,
                                                         bool text) {
  const std::string news = GetPathFromFileName(name);
  std::string failed;
  for (const std::string& f : {text ? name + ".ORG" : std::string(), name + ".STR", StoryIndexPath(news)}) {
    if (!f.empty() && !SyncFile(f)) {
      failed = f;
      break;
    }
  }
  if (failed.empty()) {
    SyncFolder(news);
    return Outcome::Filed;
  }
  const int err = errno;
  // A story that cannot be made safe is taken out before its raw story is
  // kept for another try.
  Claim(rawFile).RollBack();
  ReportNotFiled(rawFile, ErrnoText(err, failed));
  return Outcome::NotFiled;
}

frmStoryProcessor::Outcome frmStoryProcessor::ProcessStory(const std::string& RawFile) {
  plat::FileAtOpening ini;
  if (LoadFeedSettings(1, ConfigFile, false, &ini).empty()) {
    // No feed INI, an empty one (both reported by the reader) or no INI path
    // (not reported): nothing is stored and the raw story goes. An INI that
    // may be there but cannot be looked at or read (reported) keeps it.
    if (ini.Unread()) return Outcome::NotFiled;
    struct stat st;
    if (!ConfigFile.empty() && ::stat(plat::ResolvePath(ConfigFile).c_str(), &st) != 0 && errno != ENOENT &&
        errno != ENOTDIR)
      return Outcome::NotFiled;
    return Outcome::Discarded;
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
  if (!plat::ReadWholeFile(RawFile, raw)) {
    ReportNotFiled(RawFile, ErrnoText(errno, RawFile));
    return Outcome::NotFiled;
  }

  std::string wordFile;
  const std::string wordPath = feed.NewsPath + "/HiLight.wrd";
  if (SafeFileLen(wordPath) > 0) plat::ReadWholeFile(wordPath, wordFile);

  refiner::RefinedStory story = refiner::RefineStory(feed, raw, wordFile);

  const plat::LocalTime now = plat::Now();
  const double when = StoryDateSerial(now.year, now.month, now.day, now.hour, now.minute, now.second);
  // The name is claimed beside the raw story before anything is written,
  // so a processor handed the raw story again finds this story.
  refiner::StoryClaim& claim = Claim(RawFile);
  const std::string name = claim.Reserve(feed.NewsPath, when);
  if (name.empty()) {
    ReportNotFiled(RawFile, errno == 0 ? "no free story name" : ErrnoText(errno, RawFile));
    return Outcome::NotFiled;
  }

  // A story that was not filed is taken out again; the message comes after.
  auto fail = [&](const std::string& reason) {
    claim.RollBack();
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
      claim.RollBack();
    } else if (!AddToStoryIndex(1, name, story.header)) {
      failure = ErrnoText(errno, StoryIndexPath(feed.NewsPath));
      claim.RollBack();
    }
  }
  if (!failure.empty()) {
    ReportNotFiled(RawFile, failure);
    return Outcome::NotFiled;
  }
  // Header, index and the new names are on disk before the raw story goes
  // (flushed once the lock is free, so other processors need not wait).
  return FlushStory(RawFile, name, false);
}
