// The real nrServer on a real X display: the cart store folders dialog is
// given new folders for the parts of a feed's carts and of its index cart,
// and the feed records while the creation questions wait and after they
// are answered No. Every recording keeps its record beside its audio.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>

#include "privatexvfb.h"
#include "rigcarts.h"
#include "rigreport.h"
#include "serverrig.h"
#include "wavein.h"

namespace {

std::vector<std::string> Boxes(const ts::PrivateXvfb& x) {
  std::istringstream in(x.Xdotool({"search", "--onlyvisible", "--name", "^NewsrigServer$"}));
  std::vector<std::string> ids;
  for (std::string s; in >> s;) ids.push_back(s);
  return ids;
}

class CartLocationsWhileRecording : public ::testing::Test {
 protected:
  // Presses Record, lets a second of audio reach the file, presses Eject.
  void RecordOne(int32_t cart) {
    SCOPED_TRACE(cart);
    size_t from = feed->status.Texts().size();
    rig.Request("recorder 1 record");
    int started = feed->status.WaitFor("Started Recording", 30000, false, from);
    ASSERT_GE(started, 0) << rig.Messages();
    ASSERT_TRUE(ts::WaitFor([&] { return ts::ReadFile(WavPath(rig, cart)).size() >= 44 + 44100; }, 30000));
    rig.Request("recorder 1 eject");
    ASSERT_GE(feed->status.WaitFor("Closed Audio File", 30000, false, static_cast<size_t>(started)), 0);
    ASSERT_TRUE(ts::WaitFor([&] { return StoredTitle(rig, cart).rfind("Recorded by", 0) == 0; }));
  }
  // The cart's record and audio are in the part's old folder, and nothing
  // of it in the new one.
  void ExpectInOldFolder(int32_t cart) {
    SCOPED_TRACE(cart);
    CartInfo stored = StoredCart(rig, cart);
    EXPECT_EQ(StoredTitle(rig, cart).rfind("Recorded by Newsrig Server ", 0), 0u) << StoredTitle(rig, cart);
    std::string wav = ts::ReadFile(WavPath(rig, cart));
    ASSERT_GT(wav.size(), 44u);
    EXPECT_NEAR(stored.Length, (wav.size() - 44) / 44100.0, 0.002);
    for (const char* folder : {"new9", "new10"})
      for (const auto& e : std::filesystem::directory_iterator(rig.dir / folder))
        ADD_FAILURE() << "written into the new folder: " << e.path();
  }

  ts::ServerRig rig{"rec-locations"};
  ts::RigFeed* feed = nullptr;
};

TEST_F(CartLocationsWhileRecording, EveryRecordingKeepsItsRecordWhileTheQuestionWaitsAndAfterNo) {
  ts::PrivateXvfb x;
  if (!ts::PrivateXvfb::Installed()) GTEST_SKIP() << "no Xvfb or xdotool";
  ASSERT_TRUE(x.Available()) << "Xvfb did not start: " << x.Why();

  feed = &rig.AddFeed(22050, 1);
  // Recordings only by the buttons: the level never rises above 100.
  feed->audioCapture = "AudioActivationLevel=100\r\n";
  ASSERT_TRUE(rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName));
  rig.WriteConfig();
  for (const char* folder : {"new9", "new10"}) std::filesystem::create_directories(rig.dir / folder);
  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  rig.extraEnv["NEWSRIG_UNATTENDED"] = "";  // real message boxes
  for (auto& [k, v] : x.ClientEnv()) rig.extraEnv[k] = v;
  feed->input->Start({{900, false}});
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(ts::WaitFor(
      [&] { return ts::ReadFile(rig.dir / "report.txt").find("snapshot-end startup") != std::string::npos; },
      60000))
      << rig.Messages();
  ASSERT_TRUE(feed->status.Connect(rig.StatusPort(*feed)));

  // The dialog, with new folders typed for part 9 (the index cart 9000) and
  // part 10 (the feed's carts), then OK.
  rig.Request("menu mnuSettingsAudio");
  std::vector<ts::ReportLine> lines;
  int probe = 0;
  ASSERT_TRUE(ts::WaitFor([&] {
    lines = RigSnapshot(rig, "dialog" + std::to_string(++probe));
    const ts::ReportLine* ok = ReportControl(lines, "cmdDone");
    return ok && (*ok)["visible"] == "1" && ok->Rect(2) > 0;
  }));
  for (int row : {9, 10}) {
    const ts::ReportLine* box = ReportControl(lines, "txtCartLocations(" + std::to_string(row) + ")");
    ASSERT_TRUE(box);
    x.Click(box->CentreX(), box->CentreY());
    x.Keys({"ctrl+a"});
    x.Xdotool({"type", "--delay", "20", rig.dir / ("new" + std::to_string(row))});
  }
  lines = RigSnapshot(rig, "typed");
  for (int row : {9, 10}) {
    const ts::ReportLine* box = ReportControl(lines, "txtCartLocations(" + std::to_string(row) + ")");
    ASSERT_TRUE(box);
    EXPECT_EQ((*box)["text"], rig.dir / ("new" + std::to_string(row)));
  }
  const ts::ReportLine* ok = ReportControl(lines, "cmdDone");
  ASSERT_TRUE(ok);
  x.Click(ok->CentreX(), ok->CentreY());

  // Part 9's question waits: a recording meanwhile.
  std::vector<std::string> boxes;
  ASSERT_TRUE(ts::WaitFor([&] { return (boxes = Boxes(x)).size() == 1; })) << "no question";
  RecordOne(9001);
  ExpectInOldFolder(9001);
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9001");

  // No (the button after the default Yes): part 10's question follows,
  // which Cancel or Yes would not have brought.
  x.Xdotool({"windowfocus", "--sync", boxes[0]});
  x.Keys({"Tab", "space"});
  ASSERT_TRUE(ts::WaitFor([&] {
    auto now = Boxes(x);
    return now.size() == 1 && now[0] != boxes[0];
  })) << "no question about part 10";
  boxes = Boxes(x);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "new9/Carts9.lst"));
  RecordOne(9002);
  ExpectInOldFolder(9002);
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9002");

  x.Xdotool({"windowfocus", "--sync", boxes[0]});
  x.Keys({"Tab", "space"});
  ASSERT_TRUE(ts::WaitFor([&] { return Boxes(x).empty(); })) << "the question stayed";
  ASSERT_TRUE(ts::WaitFor([&] {
    std::string now = RigSnapshotText(rig, "answered" + std::to_string(++probe));
    return now.find("form frmCartLocations") == std::string::npos ||
           now.find("form frmCartLocations[] visible=0") != std::string::npos;
  })) << "the dialog is still shown";

  // After No both parts go on in their old folders.
  RecordOne(9003);
  ExpectInOldFolder(9003);
  EXPECT_EQ(StoredTitle(rig, 9000), "Last recorded cart was : 9003");
  for (int32_t cart : {9001, 9002}) ExpectInOldFolder(cart);
  EXPECT_EQ(rig.Messages(), "");

  ::kill(static_cast<pid_t>(rig.server->Pid()), SIGTERM);
  EXPECT_TRUE(rig.server->Wait(20000));
}

}  // namespace
