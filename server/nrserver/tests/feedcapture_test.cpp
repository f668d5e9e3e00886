// Wire text capture, story hand-off, bounce port and status socket of a
// real nrServer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "feed_fixture.h"
#include "paths.h"

namespace {

using feedtest::FeedServer;
using feedtest::ServerOptions;
using feedtest::StatusClient;
using namespace std::string_literals;

// Built from the same per-process sound card number that ServerOptions uses by default, so it
// matches every server started here with default options: 6960 + 100 + pid % 20000.
const int kStatusPort = feedtest::StatusPort(feedtest::TestSoundCard());

// Each pair of hex digits becomes one byte, so "0141" gives the bytes 0x01 and 'A'; a lone
// trailing digit is dropped because the loop needs i + 1 < size.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The text box of feed 1 as the server reports it.
std::string CaptureText(FeedServer& server) {
  // Only an answer written after this size counts, so an earlier capturetext line in the same
  // report is not read again.
  size_t before = server.Report().size();
  server.Request("capturetext 1");
  std::string line;
  // The wait's result is not checked: on timeout line stays empty and an empty string comes back,
  // so the caller's comparison fails rather than this helper.
  ts::WaitFor([&] {
    std::string r = server.Report();
    size_t p = r.find("capturetext 1 ", before);
    if (p == std::string::npos) return false;
    size_t e = r.find('\n', p);
    if (e == std::string::npos) return false;
    // 14 is the length of "capturetext 1 ", so line is just the hex text up to the newline.
    line = r.substr(p + 14, e - p - 14);
    return true;
  });
  return FromHex(line);
}

// The history lines of the running server, without their time stamps.
std::vector<std::string> History(FeedServer& server, const std::string& why) {
  // The tag must be new for this server: the start of the snapshot is found with the first match
  // of "snapshot <tag>", so a reused tag would read the older snapshot.
  server.Request("snapshot " + why);
  const std::string end = "snapshot-end " + why + "\n";
  // The snapshot is written line by line: read it once it is whole.
  if (!ts::WaitFor([&] { return server.Report().find(end) != std::string::npos; }, 60000)) return {};
  std::string r = server.Report();
  // Keeps only the part from this snapshot's header to its end marker, so lines of other snapshots
  // cannot slip in.
  r = r.substr(r.find("snapshot " + why + "\n"));
  r = r.substr(0, r.find(end));
  // The second group is the history text after the date and time stamp, which is all that is
  // compared.
  std::regex stamp(R"(lblEventhist\((\d)\) .* text=\d\d/\d\d/\d{4} \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> history;
  for (const auto& l : feedtest::Lines(r)) {
    std::smatch m;
    if (std::regex_search(l, m, stamp)) history.push_back(m[2]);
  }
  return history;
}

using ts::CpuSeconds;

struct StoryCase {
  const char* name;
  std::vector<std::string> blocks;
  std::vector<std::string> stories;  // handed to the story processor, in order
  std::string stillOpen;             // the story still being captured
};

class FeedCaptureTest : public ::testing::Test {
 protected:
  // Creates the QCoreApplication before any fixture builds sockets or child processes.
  void SetUp() override { feedtest::App(); }
};

TEST_F(FeedCaptureTest, StoriesAreCutEditedAndHandedOver) {
  // StartChar=1 and EndChar=4 come from the fixture's newsrig.ini; the line-end case traces
  // "A\r\n" kept, the lone LF after B dropped, "C\r" and "D\r" followed by "\n" in the next block
  // both ending as one CR LF.
  const StoryCase cases[] = {
      {"one block", {"\x01" "AB\r\nCD\x04"s}, {"AB\r\nCD"}, ""},
      {"several blocks", {"\x01" "Fir"s, "st pa"s, "rt\r\nend\x04"s}, {"First part\r\nend"}, ""},
      {"two starts", {"\x01" "One\x01" "Two\x04"s}, {"One", "Two"}, ""},
      {"text before the first start", {"Before\x01" "After\x04"s}, {"Before", "After"}, ""},
      {"backspace", {"\x01" "AB\bC\x04"s}, {"AC"}, ""},
      {"two backspaces", {"\x01" "AB\b\bCD\x04"s}, {"CD"}, ""},
      {"backspace starting a block", {"\x01" "XYZ"s, "\bQ\x04"s}, {"XYZQ"}, ""},
      {"line ends", {"\x01" "A\r\nB\nC\rD\r"s, "\nE\x04"s}, {"A\r\nBC\r\nD\r\nE"}, ""},
      {"end without story", {"\x04\x04" "\x01" "S\x04"s}, {"S"}, ""},
      {"open at the end", {"\x01" "Done\x04\x01" "Half"s}, {"Done"}, "Half"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so raw files and logs of earlier cases never count.
    FeedServer server;
    ASSERT_TRUE(server.Start()) << server.Messages();
    // SendBlock waits for the bounce echo, so each block reaches the server separately; the
    // backspace-at-block-start and split line-end cases rely on that.
    for (const auto& b : c.blocks) ASSERT_TRUE(server.SendBlock(b));
    // Waits for at least the expected count, then the exact count below catches any extra
    // hand-off.
    ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() >= c.stories.size(); }));
    auto log = server.Log("Refiner");
    ASSERT_EQ(log.size(), c.stories.size());
    std::vector<std::string> handed;
    for (const auto& arg : log) {
      size_t bar = arg.find('|');
      ASSERT_NE(bar, std::string::npos) << arg;
      std::string raw = plat::ResolvePath(arg.substr(0, bar));
      EXPECT_EQ(arg.substr(bar + 1), server.IniPath());
      EXPECT_EQ(std::filesystem::path(raw).parent_path().string(), server.News());
      EXPECT_EQ(std::filesystem::path(raw).extension().string(), ".RA1");
      handed.push_back(server.Handed(std::filesystem::path(raw).filename().string()));
      // The raw file still holds what the processor was handed.
      EXPECT_EQ(ts::ReadFile(raw), handed.back());
    }
    // The stand-ins may log in either order when they start together.
    auto expected = c.stories;
    std::sort(handed.begin(), handed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(handed, expected);
    auto files = server.RawFiles();
    // A story still being captured has its raw file too, so it adds one.
    EXPECT_EQ(files.size(), c.stories.size() + (c.stillOpen.empty() ? 0 : 1));
    if (!c.stillOpen.empty()) {
      // The open story's text reaches its file while the story goes on.
      EXPECT_TRUE(ts::WaitFor([&] {
        for (const auto& f : server.RawFiles())
          if (ts::ReadFile(server.News() + "/" + f) == c.stillOpen) return true;
        return false;
      }));
    }
  }
}

TEST_F(FeedCaptureTest, TextBoxShowsTheEditedText) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  // Both blocks go through SendBlock so the second one's leading backspaces arrive at the start of
  // a block of their own.
  ASSERT_TRUE(server.SendBlock("\x01" "AB\nC\r"s));
  ASSERT_TRUE(server.SendBlock("\b\bXY\bZ"s));
  // The block's leading backspaces replace the last character shown (the
  // LF after the CR), the rest edit the block itself.
  EXPECT_EQ(CaptureText(server), "\x01" "ABC\rXZ"s);
  ASSERT_TRUE(server.SendBlock("\x04"s));
  ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() == 1; }));
  auto raw = server.RawFiles();
  ASSERT_EQ(raw.size(), 1u);
  // The file differs from the box: no start character, the CR becomes CR LF, and the LF after B is
  // gone.
  EXPECT_EQ(ts::ReadFile(server.News() + "/" + raw[0]), "ABC\r\nXZ");
}

TEST_F(FeedCaptureTest, TextBoxKeepsOnlyTheNewestText) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  std::string all;
  for (int i = 0; i < 40; ++i) {
    // A different letter per block, so the tail comparison below checks where the box was cut.
    std::string block(999, static_cast<char>('a' + i % 26));
    block += "\r";
    ASSERT_TRUE(server.SendBlock(block));
    // The box shows each block's CR as CR LF, 1001 characters a block and 40040 in all.
    all += block.substr(0, 999) + "\r\n";
  }
  std::string box = CaptureText(server);
  // Above 16000 characters the oldest 4096 go before the next block.
  EXPECT_LE(box.size(), 16000u + 1001u);
  EXPECT_GT(box.size(), 16000u - 4096u);
  EXPECT_EQ(box, all.substr(all.size() - box.size()));
  // Together with the bounds above only one length fits: 40040 minus 6 times 4096, that is 15464;
  // five cuts would leave 19560 and seven 11368.
  EXPECT_EQ((all.size() - box.size()) % 4096, 0u);
}

TEST_F(FeedCaptureTest, BouncePortGetsTheBytesAsTheyArrived) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  std::string bytes;
  // Every byte value plus edit and delimiter characters: the bounce port gets them raw, before any
  // editing.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "\b\b\r\n\n\r\x01x\x04"s;
  ASSERT_TRUE(server.capture->Send(bytes));
  EXPECT_EQ(server.bounce->Receive(bytes.size()), bytes);
}

TEST_F(FeedCaptureTest, CapturePortThatCannotOpenLeavesTheBouncePortClosed) {
  ServerOptions o;
  // The fixture then points the capture port at a path that does not exist.
  o.captureDeviceMissing = true;
  FeedServer server(o);
  ASSERT_TRUE(server.Start());
  std::string m = server.Messages();
  EXPECT_NE(m.find("Couldn't open port 1 for data capture, error : "), std::string::npos) << m;
  EXPECT_EQ(m.find("Bounce"), std::string::npos) << m;
  // The pseudo-terminal path is resolved so it compares with the /proc fd link targets.
  std::string bounceDevice = std::filesystem::canonical(server.bounce->a()).string();
  for (const auto& f : server.OpenFiles()) EXPECT_NE(f, bounceDevice);
  // The window works on: its status socket answers.
  StatusClient c(kStatusPort);
  // Seven lines are the status block sent on connect.
  EXPECT_TRUE(c.WaitLines(7));
}

TEST_F(FeedCaptureTest, CaptureAndBouncePortsAreOpenedWhenConfigured) {
  struct PortCase {
    int capture, bounce;
    bool captureOpen, bounceOpen;
  };
  // Port 0 means not configured; with no capture port the bounce port stays closed even when it is
  // set.
  const PortCase cases[] = {{1, 2, true, true}, {1, 0, true, false}, {0, 2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.capture) + "/" + std::to_string(c.bounce));
    ServerOptions o;
    o.capturePort = c.capture;
    o.bouncePort = c.bounce;
    FeedServer server(o);
    ASSERT_TRUE(server.Start());
    std::string cap = std::filesystem::canonical(server.capture->a()).string();
    std::string bnc = std::filesystem::canonical(server.bounce->a()).string();
    bool capOpen = false, bncOpen = false;
    for (const auto& f : server.OpenFiles()) {
      capOpen |= f == cap;
      bncOpen |= f == bnc;
    }
    EXPECT_EQ(capOpen, c.captureOpen);
    EXPECT_EQ(bncOpen, c.bounceOpen);
    // A port of 0 is skipped without any open failure message.
    EXPECT_EQ(server.Messages().find("Couldn't open"), std::string::npos);
  }
}

TEST_F(FeedCaptureTest, LineErrorsGoToTheHistory) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  const std::pair<int, const char*> cases[] = {
      {1004, "Feed 1 : Framing Error"},
      {1001, "Feed 1 : Break Received"},
      {1009, "Feed 1 : Parity Error"},
      {1005, "Feed 1 : Unknown error or event"},
  };
  // Requests are appended to the request file in order, so the history lines come out in this
  // order.
  for (const auto& [code, line] : cases) server.Request("commevent 1 " + std::to_string(code));
  // Notices that are no errors leave no line.
  server.Request("commevent 1 1");
  server.Request("commevent 1 3");
  server.Request("snapshot errors");
  // The snapshot is written line by line: read it once it is whole.
  ASSERT_TRUE(ts::WaitFor([&] { return server.Report().find("snapshot-end errors\n") != std::string::npos; }));
  // Same parse as History, but the count must be exactly four, showing that codes 1 and 3 left
  // nothing.
  std::string r = server.Report().substr(server.Report().find("snapshot errors"));
  std::regex stamp(R"(lblEventhist\((\d)\) .* text=\d\d/\d\d/\d{4} \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> history;
  for (const auto& l : feedtest::Lines(r)) {
    std::smatch m;
    if (std::regex_search(l, m, stamp)) history.push_back(m[2]);
  }
  ASSERT_EQ(history.size(), 4u) << r;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(history[i], cases[i].second);
}

// ---- status socket ----

void ExpectStatusBlock(const std::vector<std::string>& lines, size_t from) {
  // Seven lines: header, rule, feed name, last record, current recording, rule and an empty line.
  ASSERT_GE(lines.size(), from + 7);
  const std::string rule(54, '-');
  const std::string texts[] = {"Status Information:",
                               rule,
                               "Log Name          : Test Wire",
                               "Last Record       : 105",
                               "Current Recording : 0",
                               rule,
                               ""};
  // The stamp "dd/dd/dddd dd:dd:dd " is 20 characters, so the text starts at 20; min keeps a short
  // line from throwing.
  std::regex stamp(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d )");
  for (size_t i = 0; i < 7; ++i) {
    const std::string& l = lines[from + i];
    EXPECT_TRUE(std::regex_search(l, stamp)) << l;
    EXPECT_EQ(l.substr(std::min<size_t>(20, l.size())), texts[i]);
  }
}

TEST_F(FeedCaptureTest, StatusClientGetsTheBlockThenStoryLines) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  StatusClient c(kStatusPort);
  ASSERT_TRUE(c.WaitLines(7));
  ExpectStatusBlock(c.StatusLines(), 0);
  // The block ends on a whole line, with nothing partial pending.
  EXPECT_EQ(c.got.substr(c.got.size() - 2), "\r\n");

  // Two stories in one block give two status lines, nine in all.
  ASSERT_TRUE(server.SendBlock("\x01" "one\x04\x01" "two\x04"s));
  ASSERT_TRUE(c.WaitLines(9));
  auto lines = c.StatusLines();
  EXPECT_EQ(lines.size(), 9u);
  for (size_t i = 7; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i],
                                 std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Processed New Story)")))
        << lines[i];
  }
}

TEST_F(FeedCaptureTest, OneStatusClientAtATime) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  auto first = std::make_unique<StatusClient>(kStatusPort);
  ASSERT_TRUE(first->WaitLines(7));

  StatusClient second(kStatusPort);
  // The second client is either refused or closed without receiving a byte.
  ASSERT_TRUE(ts::WaitFor([&] { return second.refused || second.closed; }));
  EXPECT_EQ(second.got, "");
  // The first client is still served.
  ASSERT_TRUE(server.SendBlock("\x01" "s\x04"s));
  ASSERT_TRUE(first->WaitLines(8));

  first->s.disconnectFromHost();
  first.reset();
  // Once the server has seen the first client go, the next one is served.
  std::unique_ptr<StatusClient> third;
  // A new client each round, since the server may still be busy with the first or not yet
  // listening; refused tries repeat until the wait ends.
  ASSERT_TRUE(ts::WaitFor([&] {
    third = std::make_unique<StatusClient>(kStatusPort);
    ts::WaitFor([&] { return third->refused || third->closed || third->StatusLines().size() >= 7; });
    return third->StatusLines().size() >= 7;
  }));
  auto lines = third->StatusLines();
  // Exactly seven: the story line sent to the first client is not replayed to the next.
  ASSERT_EQ(lines.size(), 7u);
  ExpectStatusBlock(lines, 0);
}

TEST_F(FeedCaptureTest, NoLineIsKeptForAClientThatWasNotConnected) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.SendBlock("\x01" "unseen\x04"s));
  ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() == 1; }));
  StatusClient c(kStatusPort);
  ASSERT_TRUE(c.WaitLines(7));
  ASSERT_TRUE(server.SendBlock("\x01" "seen\x04"s));
  ASSERT_TRUE(c.WaitLines(8));
  auto lines = c.StatusLines();
  // Block plus one line for "seen": the earlier story's line was not kept for later.
  EXPECT_EQ(lines.size(), 8u);
  ExpectStatusBlock(lines, 0);
}

TEST_F(FeedCaptureTest, StatusPortFollowsTheSoundCardNumber) {
  ServerOptions o;
  o.soundCard = feedtest::TestSoundCard() + 2;
  FeedServer server(o);
  ASSERT_TRUE(server.Start());
  // The status port moves by the same 2 as the sound card number.
  StatusClient c(kStatusPort + 2);
  ASSERT_TRUE(c.WaitLines(7));
  ExpectStatusBlock(c.StatusLines(), 0);
  // Without a registered capture control the feed says so and runs on.
  std::string m = server.Messages();
  EXPECT_NE(m.find("Couldn't create the audio capture control, error : "), std::string::npos) << m;
}

// ---- faults of a station's day ----

TEST_F(FeedCaptureTest, LineThatHangsUpIsOneHistoryLineAndCaptureGoesOnWhenItComesBack) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.SendBlock("\x01" "first\x04"s));
  ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() == 1; }));
  const std::string oldDevice = std::filesystem::canonical(server.capture->a()).string();

  // CPU share is CPU seconds over wall seconds, so 0.4 s of CPU across 8 s already reaches 0.05
  // and fails.
  const double cpu0 = CpuSeconds(server.Pid());
  QElapsedTimer wall;
  wall.start();
  server.capture->KillFarEnd();
  // The server lets the dead line go and tries it again now and then.
  ASSERT_TRUE(ts::WaitFor([&] {
    auto open = server.OpenFiles();
    return std::find(open.begin(), open.end(), oldDevice) == open.end();
  }));
  // A plain 8 s wait while the server keeps retrying the dead line.
  ts::WaitFor([] { return false; }, 8000);
  const double share = (CpuSeconds(server.Pid()) - cpu0) / (static_cast<double>(wall.elapsed()) / 1000.0);
  EXPECT_LT(share, 0.05) << "CPU share " << share << " while the line was down";
  auto history = History(server, "down");
  // However many retries, the outage is one history line.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], "Feed 1 : Unknown error or event");

  ASSERT_TRUE(server.capture->StartAgain());
  // The restarted pair may have a new device path, so it is resolved again.
  const std::string newDevice = std::filesystem::canonical(server.capture->a()).string();
  ASSERT_TRUE(ts::WaitFor(
      [&] {
        auto open = server.OpenFiles();
        return std::find(open.begin(), open.end(), newDevice) != open.end();
      },
      30000));
  ASSERT_TRUE(server.SendBlock("\x01" "second\x04"s));
  ASSERT_TRUE(ts::WaitFor([&] { return server.Log("Refiner").size() == 2; }));
  std::vector<std::string> handed;
  for (const auto& arg : server.Log("Refiner"))
    handed.push_back(server.Handed(std::filesystem::path(arg.substr(0, arg.find('|'))).filename().string()));
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<std::string>{"first", "second"}));
  // A different tag from "down"; still one line, so the line coming back adds none.
  EXPECT_EQ(History(server, "up").size(), 1u);
}

TEST_F(FeedCaptureTest, StatusClientThatStopsAnsweringIsDroppedForTheNext) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  StatusClient dead(kStatusPort);
  ASSERT_TRUE(dead.WaitLines(7));
  // Every packet that reaches the client is dropped before its TCP sees
  // it: no acknowledgement, no answer to a probe, as after a power cut.
  sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_fprog program{1, dropAll};
  ASSERT_EQ(::setsockopt(static_cast<int>(dead.s.socketDescriptor()), SOL_SOCKET, SO_ATTACH_FILTER,
                         &program, sizeof program),
            0);
  QElapsedTimer since;
  since.start();
  // A story meanwhile: its status line is never acknowledged.
  ASSERT_TRUE(server.SendBlock("\x01" "unheard\x04"s));

  std::unique_ptr<StatusClient> next;
  // A new client every second for up to two minutes, until the server has dropped the dead one and
  // serves again.
  bool served = ts::WaitFor(
      [&] {
        next = std::make_unique<StatusClient>(kStatusPort);
        ts::WaitFor([&] { return next->refused || next->closed || next->StatusLines().size() >= 7; });
        if (next->StatusLines().size() >= 7) return true;
        ts::WaitFor([] { return false; }, 1000);
        return false;
      },
      120000);
  ASSERT_TRUE(served) << "no new client served within two minutes";
  // The server must give up on the silent client within 90 s.
  EXPECT_LT(since.elapsed(), 90000);
  ExpectStatusBlock(next->StatusLines(), 0);
}

TEST_F(FeedCaptureTest, StatusPortTakenWhileAClientWasConnectedIsListenedOnAgainLater) {
  FeedServer server;
  ASSERT_TRUE(server.Start());
  const std::string messagesBefore = server.Messages();
  auto first = std::make_unique<StatusClient>(kStatusPort);
  ASSERT_TRUE(first->WaitLines(7));
  // While the client is served the server does not listen: another program
  // takes the port.
  QTcpServer squatter;
  // Binds the port while the server is busy with its client and not listening.
  ASSERT_TRUE(squatter.listen(QHostAddress::Any, static_cast<quint16>(kStatusPort)));
  first->s.disconnectFromHost();
  ASSERT_TRUE(ts::WaitFor([&] { return first->closed; }));
  first.reset();
  // Gives the server time to notice the close while the port is still taken, so its attempt to
  // listen again fails.
  ts::WaitFor([] { return false; }, 1000);
  squatter.close();
  std::unique_ptr<StatusClient> next;
  ASSERT_TRUE(ts::WaitFor(
      [&] {
        next = std::make_unique<StatusClient>(kStatusPort);
        ts::WaitFor([&] { return next->refused || next->closed || next->StatusLines().size() >= 7; });
        return next->StatusLines().size() >= 7;
      },
      30000));
  ExpectStatusBlock(next->StatusLines(), 0);
  // The failed attempt to listen leaves no history line and no message.
  EXPECT_TRUE(History(server, "quiet").empty());
  EXPECT_EQ(server.Messages(), messagesBefore);
}

}  // namespace
