// At start-up, once the cart store is connected, each feed clears the carts
// after its last recorded one.
#include <gtest/gtest.h>

#include <filesystem>

#include "rigcarts.h"

namespace {

TEST(StartupClearing, CartsAfterTheLastRecordedAreClearedOnceTheStoreIsConnected) {
  ts::ServerRig rig{"startup-clear"};
  ts::RigFeed& feed = rig.AddFeed(22050, 1);
  feed.soundCard = 0;  // no audio: the feed still clears its carts
  feed.audioCapture = "LastRecordedCartNumber=9005\r\n";  // range 9001-9020, three carts cleared
  rig.WriteConfig();

  // Every cart of part 10 recorded, some with their audio file.
  FillPartTen(rig, 9005, 9009);

  rig.extraEnv["NEWSRIG_TEST_REPORT"] = rig.dir / "report.txt";
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(ts::WaitFor(
      [&] { return ts::ReadFile(rig.dir / "report.txt").find("snapshot-end") != std::string::npos; }, 120000))
      << rig.Messages();

  for (int32_t cart : {9006, 9007, 9008}) {
    EXPECT_EQ(StoredCart(rig, cart).Length, -1.0f) << cart;
    EXPECT_FALSE(std::filesystem::exists(WavPath(rig, cart))) << cart;
  }
  for (int32_t cart : {9005, 9009}) {
    EXPECT_EQ(StoredCart(rig, cart).Length, 12.5f) << cart;
    EXPECT_TRUE(std::filesystem::exists(WavPath(rig, cart))) << cart;
  }

  rig.Request("close frmNewsrigServer");
  EXPECT_TRUE(rig.server->Wait(60000));
  EXPECT_EQ(rig.Messages(), "");
}

}  // namespace
