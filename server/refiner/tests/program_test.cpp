// Refiner as a real program: its command line, and many at once on one
// news folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <memory>
#include <set>

#include "Newsrig_Common_API.h"
#include "paths.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

std::string Refiner() { return ts::BinDir() + "/Refiner"; }

const char* kIni =
    "[Categories]\r\nCode1=NW\r\nUnknownCategory=4\r\n"
    "[TextData]\r\nDiscardFileSize=20\r\nTitleLineNumber=1\r\n";

std::string StoryText(int n) {
  return "Story number " + std::to_string(n) + " title line\r\n" +
         "A body line of story " + std::to_string(n) + " that is long enough to be joined with\r\n" +
         "the next one.\r\n";
}

class RefinerProgram : public ::testing::Test {
 protected:
  void SetUp() override { ts::CoreApp(); }
  std::map<std::string, std::string> Env() { return {{"NEWSRIG_UNATTENDED", log}}; }
  ts::ScratchDir dir{"refprog"};
  std::string log = dir / "messages.log";
};

TEST_F(RefinerProgram, OneArgumentWithBlanksAndBar) {
  const std::string news = dir / "news folder";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/NEW 1.RA1", StoryText(1));
  ts::Child c(Refiner(), {news + "/NEW 1.RA1|" + news + "/newsrig.ini"}, Env());
  ASSERT_TRUE(c.Wait(180000));
  EXPECT_FALSE(fs::exists(news + "/NEW 1.RA1"));
  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(news + "/STORIES.IDX", count, entries));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].Title, "Story number 1 title");
}

TEST_F(RefinerProgram, EmptyIniPathDeletesTheRawStoryWithoutMessage) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/NEW1.RA1", StoryText(1));
  ts::Child c(Refiner(), {news + "/NEW1.RA1|"}, Env());
  ASSERT_TRUE(c.Wait(180000));
  EXPECT_FALSE(fs::exists(news + "/NEW1.RA1"));
  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
  EXPECT_FALSE(fs::exists(news + "/STORIES.IDX"));
}

TEST_F(RefinerProgram, TwoHundredAtOnce) {
  const int kStories = 200;
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  for (int n = 0; n < kStories; ++n) ts::WriteFile(news + "/S" + std::to_string(n) + ".RA1", StoryText(n));

  // All of them read the same clock, so they compete for the names of one
  // second.
  auto env = Env();
  env["NEWSRIG_TEST_CLOCK"] = "2026-12-16 10:11:12";
  std::vector<std::unique_ptr<ts::Child>> kids;
  for (int n = 0; n < kStories; ++n)
    kids.push_back(std::make_unique<ts::Child>(
        Refiner(), std::vector<std::string>{news + "/S" + std::to_string(n) + ".RA1|" + news + "/newsrig.ini"},
        env));
  for (auto& k : kids) ASSERT_TRUE(k->Wait(120000));

  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
  std::set<std::string> headers, texts;
  for (auto& e : fs::directory_iterator(news)) {
    std::string name = e.path().filename().string();
    EXPECT_NE(e.path().extension(), ".RA1") << "raw story left: " << name;
    if (e.path().extension() == ".STR") headers.insert(e.path().stem().string());
    if (e.path().extension() == ".ORG") texts.insert(ts::ReadFile(e.path().string()));
  }
  EXPECT_EQ(headers.size(), static_cast<size_t>(kStories));
  EXPECT_EQ(texts.size(), static_cast<size_t>(kStories));  // every story's own text

  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(news + "/STORIES.IDX", count, entries));
  EXPECT_EQ(count, kStories);
  EXPECT_EQ(fs::file_size(news + "/STORIES.IDX"), static_cast<uintmax_t>(kStories + 1) * kStoryIndexEntrySize);
  ASSERT_EQ(entries.size(), static_cast<size_t>(kStories));

  // One entry per header, each with the header's checksum.
  std::set<std::string> indexed;
  for (const auto& e : entries) {
    std::string match;
    for (const auto& h : headers) {
      double date = 0;
      int16_t seq = 0;
      ASSERT_EQ(ParseStoryFileName(h, date, seq), 0);
      if (date == e.StoryDate && seq == e.Sequence) match = h;
    }
    ASSERT_FALSE(match.empty()) << "entry without a header";
    EXPECT_TRUE(indexed.insert(match).second) << "two entries for " << match;
    StoryHeader header;
    ASSERT_TRUE(ReadStoryHeader(news + "/" + match + ".STR", header));
    EXPECT_EQ(e.Checksum, StoryChecksum(header)) << match;
    EXPECT_EQ(e.Title, FixedText(header.Title, 30).substr(0, 20));
  }
}


// The story files a folder holds, by extension.
size_t CountFiles(const std::string& folder, const std::string& ext) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ext;
  return n;
}

TEST_F(RefinerProgram, FailedIndexAppendWaitsOnItsMessageWithoutHoldingTheLock) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/A.RA1", StoryText(1));
  ts::WriteFile(news + "/B.RA1", StoryText(2));
  const std::string faults = dir / "faults.log";
  // No unattended answers: the message box waits for a click that never comes.
  ts::Child a(Refiner(), {news + "/A.RA1|" + news + "/newsrig.ini"},
              {{"LD_PRELOAD", ts::FaultShim()},
               {"NEWSRIG_FAULT_WRITE", "STORIES.IDX"},
               {"NEWSRIG_FAULT_LOG", faults}});
  ASSERT_TRUE(ts::WaitFor([&] { return fs::exists(faults); }, 180000));

  ts::Child b(Refiner(), {news + "/B.RA1|" + news + "/newsrig.ini"}, Env());
  ASSERT_TRUE(b.Wait(180000)) << "the second story could not be filed";
  EXPECT_TRUE(a.Running()) << "the first processor should still wait on its message";
  EXPECT_FALSE(fs::exists(news + "/B.RA1"));
  EXPECT_TRUE(fs::exists(news + "/A.RA1"));
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  ASSERT_TRUE(ReadStoryIndex(news + "/STORIES.IDX", count, entries));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(entries[0].Title, "Story number 2 title");
  // The story that was not filed left no files behind.
  EXPECT_EQ(CountFiles(news, ".STR"), 1u);
  EXPECT_EQ(CountFiles(news, ".ORG"), 1u);
  a.Kill();
}

TEST_F(RefinerProgram, DamagedCountAppendsAfterTheEntriesPresent) {
  const int32_t counts[] = {0x7FFFFFF0, 2147483647, 3 ^ (1 << 20), -5, 2};
  // One news folder per count, all filed at once.
  std::vector<std::unique_ptr<ts::ScratchDir>> dirs;
  std::vector<std::unique_ptr<ts::Child>> kids;
  for (int32_t bad : counts) {
    dirs.push_back(std::make_unique<ts::ScratchDir>("refcount"));
    const std::string news = *dirs.back() / "news";
    ts::WriteFile(news + "/newsrig.ini", kIni);
    StoryHeader h;
    h.Title = "Old story";
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(AddToStoryIndexAt(news, "20261216101112000" + std::to_string(k), h));
    {
      std::fstream f(news + "/STORIES.IDX", std::ios::in | std::ios::out | std::ios::binary);
      char b[4] = {char(bad & 0xFF), char((bad >> 8) & 0xFF), char((bad >> 16) & 0xFF), char((bad >> 24) & 0xFF)};
      f.seekp(34);
      f.write(b, 4);
    }
    ts::WriteFile(news + "/S.RA1", StoryText(7));
    kids.push_back(std::make_unique<ts::Child>(
        Refiner(), std::vector<std::string>{news + "/S.RA1|" + news + "/newsrig.ini"}, Env()));
  }
  for (size_t i = 0; i < kids.size(); ++i) {
    const int32_t bad = counts[i];
    SCOPED_TRACE(bad);
    const std::string news = *dirs[i] / "news";
    ASSERT_TRUE(kids[i]->Wait(240000));
    EXPECT_FALSE(fs::exists(news + "/S.RA1"));
    // A count of 2 is sound: the new entry takes slot 3 over the stale one.
    const int32_t expected = bad == 2 ? 3 : bad < 0 ? 1 : 4;
    EXPECT_EQ(fs::file_size(news + "/STORIES.IDX"), static_cast<uintmax_t>(bad < 0 ? 4 : expected + 1) * kStoryIndexEntrySize);
    int32_t count = 0;
    std::vector<StoryIndexEntry> entries;
    ASSERT_TRUE(ReadStoryIndex(news + "/STORIES.IDX", count, entries));
    ASSERT_EQ(count, expected);
    EXPECT_EQ(entries[expected - 1].Title, "Story number 7 title");
  }
}

TEST_F(RefinerProgram, StoryIsOnDiskBeforeTheRawFileGoes) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/S.RA1", StoryText(3));
  const std::string syncs = dir / "syncs.log";
  ts::Child c(Refiner(), {news + "/S.RA1|" + news + "/newsrig.ini"},
              {{"NEWSRIG_UNATTENDED", log}, {"LD_PRELOAD", ts::FaultShim()}, {"NEWSRIG_SYNC_LOG", syncs}});
  ASSERT_TRUE(c.Wait(180000));
  ASSERT_FALSE(fs::exists(news + "/S.RA1"));
  std::vector<std::string> lines;
  {
    std::istringstream in(ts::ReadFile(syncs));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  const std::string real = fs::canonical(news).string();
  auto at = [&](auto pred) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (pred(lines[i])) return static_cast<int>(i);
    return -1;
  };
  const int rawGone = at([&](const std::string& l) { return l == "unlink " + real + "/S.RA1"; });
  ASSERT_GE(rawGone, 0) << ts::ReadFile(syncs);
  const int org = at([](const std::string& l) { return l.starts_with("sync ") && l.ends_with(".ORG"); });
  const int str = at([](const std::string& l) { return l.starts_with("sync ") && l.ends_with(".STR"); });
  const int idx = at([](const std::string& l) { return l.starts_with("sync ") && l.ends_with("/STORIES.IDX"); });
  const int folder = at([&](const std::string& l) { return l == "sync " + real; });
  for (int step : {org, str, idx, folder}) {
    EXPECT_GE(step, 0) << ts::ReadFile(syncs);
    EXPECT_LT(step, rawGone) << ts::ReadFile(syncs);
  }
}

// The notes beside a raw story are made by the processor under the raw
// story's own name: it opens them by that name, and the folder is read
// once, for the story's number. Reading it once needs the change notices
// that keep the folder's index current; without them (the user's
// instances all in use, as while many programs run at once) the folder is
// listed again at each name missing from it while it changes, so a run
// that could not have them is made again in a fresh folder.
TEST_F(RefinerProgram, NotesBesideTheRawStoryAreUsedByTheirOwnNames) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  auto env = Env();
  // The leak check cannot run under strace.
  if (ts::SanitizerBuild()) env["ASAN_OPTIONS"] = "detect_leaks=0";
  int listings = -1, runs = 0;
  std::string traced;
  QElapsedTimer since;
  since.start();
  for (bool noticesHad = false; !noticesHad;) {
    ASSERT_LT(since.elapsed(), 120000) << runs << " runs found no change-notice instance free";
    const std::string news = dir / ("news" + std::to_string(++runs));
    ts::WriteFile(news + "/newsrig.ini", kIni);
    for (int i = 0; i < 2000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/2026120%d%02d%02d%02d0000", 1 + i / 1440, i / 60 % 24, i % 60, i % 60);
      ts::WriteFile(news + name + ".STR", "");
    }
    ts::WriteFile(news + "/S.RA1", StoryText(4));
    const std::string trace = news + ".trace";
    ts::Child c("/usr/bin/strace",
                {"-f", "-y", "-e", "trace=stat,lstat,newfstatat,statx,open,openat,getdents64,unlink,inotify_init1",
                 "-o", trace, Refiner(), news + "/S.RA1|" + news + "/newsrig.ini"},
                env);
    ASSERT_TRUE(c.Wait(180000));
    ASSERT_FALSE(fs::exists(news + "/S.RA1"));
    EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
    const std::string real = fs::canonical(news).string();
    traced = ts::ReadFile(trace);
    listings = 0;
    noticesHad = true;
    std::istringstream in(traced);
    for (std::string l; std::getline(in, l);) {
      if (l.find("inotify_init1(") != std::string::npos && l.find(" = -1 ") != std::string::npos)
        noticesHad = false;
      // A listing ends with a read that finds no more names.
      if (l.find("getdents64(") != std::string::npos && l.find("<" + real + ">") != std::string::npos &&
          l.ends_with("= 0"))
        ++listings;
      for (const char* note : {".nam\"", ".rsv\"", ".msg\""}) {
        const size_t end = plat::LowerCase(l).find(std::string(note));
        if (end == std::string::npos) continue;
        const size_t start = l.rfind('"', end - 1);
        ASSERT_NE(start, std::string::npos) << l;
        EXPECT_EQ(l.substr(start + 1, end + 4 - start - 1), real + "/S.RA1" + std::string(note, 4)) << l;
      }
    }
  }
  EXPECT_EQ(listings, 1) << traced;
}

TEST_F(RefinerProgram, IniWithoutFolderFilesNothingAndKeepsTheRawStory) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/S.RA1", StoryText(4));
  const bool rootIndexBefore = fs::exists("/STORIES.IDX");
  // Started in the news folder with both names alone: the feed INI is found
  // there, but its path names no folder.
  ts::Child c("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" \"$2\"", news, Refiner(), "S.RA1|newsrig.ini"},
              Env());
  ASSERT_TRUE(c.Wait(180000));
  EXPECT_TRUE(fs::exists(news + "/S.RA1"));
  EXPECT_NE(ts::ReadFile(log).find("Could not store story: S.RA1 , error: "), std::string::npos)
      << ts::ReadFile(log);
  EXPECT_EQ(CountFiles(news, ".STR"), 0u);
  EXPECT_EQ(fs::exists("/STORIES.IDX"), rootIndexBefore);
}

// The feed INI is there but every read of it fails (the fault shim): the
// story is neither filed with the defaults nor thrown away; it is filed once
// the INI reads again.
TEST_F(RefinerProgram, IniThatCannotBeReadKeepsTheRawStory) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/U.RA1", StoryText(5));
  std::map<std::string, std::string> env = Env();
  env["LD_PRELOAD"] = ts::FaultShim();
  env["NEWSRIG_FAULT_READ"] = "news/newsrig.ini";
  ts::Child failing(Refiner(), {news + "/U.RA1|" + news + "/newsrig.ini"}, env);
  ASSERT_TRUE(failing.Wait(180000));
  EXPECT_TRUE(fs::exists(news + "/U.RA1"));
  EXPECT_NE(ts::ReadFile(log).find("could not be read"), std::string::npos) << ts::ReadFile(log);
  EXPECT_EQ(CountFiles(news, ".STR"), 0u);
  ts::Child again(Refiner(), {news + "/U.RA1|" + news + "/newsrig.ini"}, Env());
  ASSERT_TRUE(again.Wait(180000));
  EXPECT_FALSE(fs::exists(news + "/U.RA1"));
  EXPECT_EQ(CountFiles(news, ".STR"), 1u);
}

TEST_F(RefinerProgram, SecondProcessorLeavesAStoryInWorkAlone) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/S.RA1", StoryText(5));
  // Another processor holds the story all the while.
  int fd = ::open((news + "/S.RA1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ts::Child c(Refiner(), {news + "/S.RA1|" + news + "/newsrig.ini"}, Env());
  ASSERT_TRUE(c.Wait(180000));
  ::close(fd);
  EXPECT_TRUE(fs::exists(news + "/S.RA1"));
  EXPECT_EQ(CountFiles(news, ".STR"), 0u);
  EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
}

// What a news folder holds after a story was filed: story names by
// extension, and the live index entries.
struct Filed {
  std::multiset<std::string> headers, texts;
  std::vector<StoryIndexEntry> live;
  std::vector<std::string> others;  // anything but the INI, index and lock
};
Filed FiledIn(const std::string& news) {
  Filed f;
  for (auto& e : fs::directory_iterator(news)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (ext == ".STR")
      f.headers.insert(e.path().stem().string());
    else if (ext == ".ORG")
      f.texts.insert(e.path().stem().string());
    else if (name != "newsrig.ini" && name != "STORIES.IDX" && name != "STORIES.LCK")
      f.others.push_back(name);
  }
  int32_t count = 0;
  std::vector<StoryIndexEntry> entries;
  EXPECT_TRUE(ReadStoryIndex(news + "/STORIES.IDX", count, entries));
  for (auto& e : entries)
    if (!IsBlankStoryIndexEntry(e)) f.live.push_back(e);
  return f;
}

// Exactly one story: one header, one text, one live entry that is the
// header's.
void ExpectFiledOnce(const std::string& news) {
  Filed f = FiledIn(news);
  ASSERT_EQ(f.headers.size(), 1u);
  EXPECT_EQ(f.texts, f.headers);
  ASSERT_EQ(f.live.size(), 1u);
  const std::string name = *f.headers.begin();
  double date = 0;
  int16_t seq = 0;
  ASSERT_EQ(ParseStoryFileName(name, date, seq), 0);
  EXPECT_EQ(f.live[0].StoryDate, date);
  EXPECT_EQ(f.live[0].Sequence, seq);
  StoryHeader header;
  ASSERT_TRUE(ReadStoryHeader(news + "/" + name + ".STR", header));
  EXPECT_EQ(f.live[0].Checksum, StoryChecksum(header));
  EXPECT_EQ(ts::TrimRight(header.Title), "Story number 6 title line");
}

// Refiner killed, or failing, at each of its file-changing calls in turn,
// then handed the raw story again as the server does while it is there:
// the story is filed exactly once, no header is left without its story,
// and no live entry is ever without its header and text. `noLinks`: on a
// file system without hard links, where the header is made by creating it.
void FaultAtEachCallThenHandedAgain(const ts::ScratchDir& dir, const std::string& log, bool noLinks) {
  std::map<std::string, std::string> base = {{"LD_PRELOAD", ts::FaultShim()}};
  if (noLinks) base["NEWSRIG_FAULT_NO_LINK"] = "1";
  auto lay = [&](const std::string& news) {
    ts::WriteFile(news + "/newsrig.ini", kIni);
    ts::WriteFile(news + "/S.RA1", StoryText(6));
  };
  auto run = [&](const std::string& news, std::map<std::string, std::string> env) {
    env["NEWSRIG_UNATTENDED"] = log;
    ts::Child c(Refiner(), {news + "/S.RA1|" + news + "/newsrig.ini"}, env);
    EXPECT_TRUE(c.Wait(180000));
    return c.process().exitStatus() == QProcess::CrashExit;
  };

  int calls = 0;
  {
    const std::string news = dir / "traced";
    lay(news);
    const std::string trace = dir / "calls.log";
    auto env = base;
    env.insert({{"NEWSRIG_FAULT_CALL", "all"}, {"NEWSRIG_FAULT_CALL_IN", news}, {"NEWSRIG_FAULT_CALL_TRACE", trace}});
    EXPECT_FALSE(run(news, env));
    std::istringstream in(ts::ReadFile(trace));
    for (std::string l; std::getline(in, l);) ++calls;
    ExpectFiledOnce(news);
    EXPECT_FALSE(fs::exists(news + "/S.RA1"));
    EXPECT_TRUE(FiledIn(news).others.empty());
    // The header was made the way asked for: linked, or created.
    std::string made;
    std::istringstream calls(ts::ReadFile(trace));
    for (std::string l; made.empty() && std::getline(calls, l);)
      if (l.ends_with(".STR")) made = l;
    EXPECT_NE(made.find(noLinks ? " open " : " link "), std::string::npos) << ts::ReadFile(trace);
  }
  ASSERT_GE(calls, 10);

  for (const char* what : {"kill", "ENOSPC"}) {
    for (int at = 1; at <= calls; ++at) {
      SCOPED_TRACE(std::string(what) + " at call " + std::to_string(at));
      const std::string news = dir / (std::string(what) + std::to_string(at));
      lay(news);
      const std::string faults = dir / (std::string(what) + std::to_string(at) + ".log");
      auto env = base;
      env.insert({{"NEWSRIG_FAULT_CALL", "all"}, {"NEWSRIG_FAULT_CALL_IN", news},
                  {"NEWSRIG_FAULT_CALL_AT", std::to_string(at)}, {"NEWSRIG_FAULT_CALL_DO", what},
                  {"NEWSRIG_FAULT_LOG", faults}});
      const bool killed = run(news, env);
      ASSERT_TRUE(fs::exists(faults));
      EXPECT_EQ(killed, std::string(what) == "kill");
      // No live entry without its files, and never two.
      Filed f = FiledIn(news);
      EXPECT_LE(f.live.size(), 1u);
      for (auto& e : f.live) {
        char name[32];
        StoryMoment m = StoryMomentFromSerial(e.StoryDate);
        std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%04d", m.year, m.month, m.day, m.hour, m.minute,
                      m.second, static_cast<int>(e.Sequence));
        EXPECT_EQ(f.headers.count(name), 1u) << name;
        EXPECT_EQ(f.texts.count(name), 1u) << name;
      }
      // A raw story that is still there is handed over again (on the same
      // file system).
      if (fs::exists(news + "/S.RA1")) {
        EXPECT_FALSE(run(news, base));
        EXPECT_FALSE(fs::exists(news + "/S.RA1"));
        EXPECT_TRUE(FiledIn(news).others.empty()) << FiledIn(news).others[0];
      }
      // One header, and it is the story's: none left empty.
      ExpectFiledOnce(news);
      for (const auto& e : fs::directory_iterator(news)) {
        if (e.path().extension() != ".STR") continue;
        EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
      }
    }
  }
}

TEST_F(RefinerProgram, FaultAtEachFileChangingCallThenHandedAgainFilesTheStoryOnce) {
  FaultAtEachCallThenHandedAgain(dir, log, false);
}

TEST_F(RefinerProgram, FaultAtEachFileChangingCallWithoutLinksThenHandedAgainFilesTheStoryOnce) {
  FaultAtEachCallThenHandedAgain(dir, log, true);
}

// The claim beside the raw story is flushed before the story's header is
// made, by a link or (without links) by creating it, as a trace of the
// program's calls shows. Without links, the claim that then vouches for the
// header is flushed before it takes the claim's place, and both before the
// header is written.
TEST_F(RefinerProgram, ClaimIsFlushedBeforeTheHeaderIsMade) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (bool noLinks : {false, true}) {
    SCOPED_TRACE(noLinks ? "without links" : "with links");
    const std::string news = dir / (noLinks ? "nolinks" : "links");
    ts::WriteFile(news + "/newsrig.ini", kIni);
    ts::WriteFile(news + "/S.RA1", StoryText(7));
    const std::string trace = news + ".trace";
    auto env = Env();
    if (ts::SanitizerBuild()) env["ASAN_OPTIONS"] = "detect_leaks=0";
    std::vector<std::string> args = {"-f", "-y", "-e", "trace=fsync,fdatasync,link,linkat,open,openat,write,pwrite64,rename,renameat,renameat2",
                                     "-o", trace};
    if (noLinks) args.insert(args.end(), {"-E", "LD_PRELOAD=" + ts::FaultShim(), "-E", "NEWSRIG_FAULT_NO_LINK=1"});
    args.insert(args.end(), {Refiner(), news + "/S.RA1|" + news + "/newsrig.ini"});
    ts::Child c("/usr/bin/strace", args, env);
    ASSERT_TRUE(c.Wait(180000));
    ASSERT_FALSE(fs::exists(news + "/S.RA1"));
    EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
    const std::string real = fs::canonical(news).string();
    int claimFlushed = -1, headerMade = -1, vouchFlushed = -1, vouchInPlace = -1, headerWritten = -1, n = 0;
    std::istringstream in(ts::ReadFile(trace));
    for (std::string l; std::getline(in, l); ++n) {
      if (l.find(" = -1 ") != std::string::npos) continue;  // a call that failed made nothing
      if (claimFlushed < 0 && l.find("fsync(") != std::string::npos &&
          l.find("<" + real + "/S.RA1.nam>") != std::string::npos)
        claimFlushed = n;
      const bool makesHeader =
          l.find(".STR\"") != std::string::npos &&
          (l.find("link(") != std::string::npos || l.find("linkat(") != std::string::npos ||
           (l.find("open") != std::string::npos && l.find("O_CREAT") != std::string::npos));
      if (headerMade < 0 && makesHeader) headerMade = n;
      if (headerMade < 0) continue;
      // After the header is made: the vouching claim, written beside the
      // claim, flushed and renamed over it.
      if (vouchFlushed < 0 && l.find("fsync(") != std::string::npos &&
          l.find("<" + real + "/S.RA1.rsv>") != std::string::npos)
        vouchFlushed = n;
      if (vouchInPlace < 0 && l.find("rename") != std::string::npos && l.find("S.RA1.rsv\"") != std::string::npos &&
          l.find("S.RA1.nam\"") != std::string::npos)
        vouchInPlace = n;
      const bool writes = l.find("write(") != std::string::npos || l.find("pwrite64(") != std::string::npos;
      if (headerWritten < 0 && writes && l.find(".STR>") != std::string::npos)
        headerWritten = n;
    }
    ASSERT_GE(headerMade, 0) << ts::ReadFile(trace);
    EXPECT_GE(claimFlushed, 0) << ts::ReadFile(trace);
    EXPECT_LT(claimFlushed, headerMade) << ts::ReadFile(trace);
    if (!noLinks) continue;
    ASSERT_GE(headerWritten, 0) << ts::ReadFile(trace);
    EXPECT_GE(vouchFlushed, 0) << ts::ReadFile(trace);
    EXPECT_GT(vouchInPlace, vouchFlushed) << ts::ReadFile(trace);
    EXPECT_LT(vouchInPlace, headerWritten) << ts::ReadFile(trace);
  }
}

// A claim left by a processor killed before it made the story's header
// vouches for no file: it is not taken for a story filed under that name,
// and the raw story is filed anew.
TEST_F(RefinerProgram, AClaimThatVouchesForNoFileIsNotTakenForAFiledStory) {
  for (const char* vouch : {"0", "pending"}) {
    SCOPED_TRACE(vouch);
    const std::string news = dir / (std::string("vouch ") + vouch);
    ts::WriteFile(news + "/newsrig.ini", kIni);
    // Another story is filed under the name, and its header and text are
    // gone since: its entry is live.
    ts::WriteFile(news + "/T.RA1", StoryText(9));
    {
      ts::Child c(Refiner(), {news + "/T.RA1|" + news + "/newsrig.ini"}, Env());
      ASSERT_TRUE(c.Wait(180000));
    }
    Filed other = FiledIn(news);
    ASSERT_EQ(other.headers.size(), 1u);
    const std::string name = *other.headers.begin();
    fs::remove(news + "/" + name + ".STR");
    fs::remove(news + "/" + name + ".ORG");

    ts::WriteFile(news + "/S.RA1", StoryText(6));
    struct stat st {};
    ASSERT_EQ(::stat((news + "/S.RA1").c_str(), &st), 0);
    const std::string real = fs::canonical(news).string();
    ts::WriteFile(news + "/S.RA1.nam", std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                                            std::to_string(st.st_mtim.tv_sec) + " " +
                                            std::to_string(st.st_mtim.tv_nsec) + "\n" + real + "/" + name + "\n" +
                                            vouch + "\n");
    ts::Child c(Refiner(), {news + "/S.RA1|" + news + "/newsrig.ini"}, Env());
    ASSERT_TRUE(c.Wait(180000));
    EXPECT_FALSE(fs::exists(news + "/S.RA1"));
    EXPECT_FALSE(fs::exists(log)) << ts::ReadFile(log);
    const Filed f = FiledIn(news);
    EXPECT_TRUE(f.others.empty()) << f.others[0];
    ASSERT_EQ(f.headers.size(), 1u);
    StoryHeader header;
    ASSERT_TRUE(ReadStoryHeader(news + "/" + *f.headers.begin() + ".STR", header));
    EXPECT_EQ(ts::TrimRight(header.Title), "Story number 6 title line");
  }
}

// A story that keeps failing is reported once, however often it is handed
// over, and filed once it can be.
TEST_F(RefinerProgram, LastingFailureIsReportedOnceAndTheStoryFiledLater) {
  const std::string news = dir / "news";
  ts::WriteFile(news + "/newsrig.ini", kIni);
  ts::WriteFile(news + "/S.RA1", StoryText(6));
  for (const char* failing : {".ORG", ".STR", "STORIES.IDX"}) {
    for (int k = 0; k < 2; ++k) {
      ts::Child c(Refiner(), {news + "/S.RA1|" + news + "/newsrig.ini"},
                  {{"NEWSRIG_UNATTENDED", log}, {"LD_PRELOAD", ts::FaultShim()}, {"NEWSRIG_FAULT_WRITE", failing}});
      ASSERT_TRUE(c.Wait(180000));
      EXPECT_TRUE(fs::exists(news + "/S.RA1"));
    }
  }
  // A flush that fails: the story is taken out again.
  for (int k = 0; k < 2; ++k) {
    ts::Child c(Refiner(), {news + "/S.RA1|" + news + "/newsrig.ini"},
                {{"NEWSRIG_UNATTENDED", log}, {"LD_PRELOAD", ts::FaultShim()}, {"NEWSRIG_FAULT_CALL", "fsync"},
                 {"NEWSRIG_FAULT_CALL_IN", news + "/STORIES.IDX"}, {"NEWSRIG_FAULT_CALL_AT", "1"}});
    ASSERT_TRUE(c.Wait(180000));
    EXPECT_TRUE(fs::exists(news + "/S.RA1"));
    Filed f = FiledIn(news);
    EXPECT_TRUE(f.live.empty());
    EXPECT_TRUE(f.headers.empty());
    EXPECT_TRUE(f.texts.empty());
  }
  size_t reports = 0;
  const std::string said = ts::ReadFile(log);
  for (size_t at = said.find("Could not store story: "); at != std::string::npos;
       at = said.find("Could not store story: ", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << said;
  EXPECT_NE(said.find("Disk full"), std::string::npos) << said;

  ts::Child c(Refiner(), {news + "/S.RA1|" + news + "/newsrig.ini"}, Env());
  ASSERT_TRUE(c.Wait(180000));
  EXPECT_FALSE(fs::exists(news + "/S.RA1"));
  ExpectFiledOnce(news);
  EXPECT_TRUE(FiledIn(news).others.empty());
  EXPECT_EQ(ts::ReadFile(log), said);
}

}  // namespace
