// A walk over the cart records gives what ReadCartInfo gives, also after
// writes through the cart store and by another program during the walk.
#include <unistd.h>

#include <fstream>

#include "cartstore_fixture.h"
#include "guiapp.h"

using namespace cartstore_test;

namespace {

class CartRecordWalkTest : public CartStoreTest {
 protected:
  void SetUp() override {
    CartStoreTest::SetUp();
    ts::GuiApp();
    Connect();
  }
  // Writes record bytes into a list file in place, from this process.
  void Poke(int32_t cart, const std::string& bytes) {
    int part = (cart - 1) / 1000 + 1;
    std::fstream f(ListPath(part), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(cart - (part - 1) * 1000 - 1) * 300);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Every cart, walked forwards and backwards, against ReadCartInfo.
  static void ExpectSameAsOneByOne() {
    for (int32_t step : {1, -1}) {
      CartRecordWalk walk;
      CartInfo got, want;
      for (int32_t cart = step > 0 ? 0 : 10000; cart >= 0 && cart <= 10000; cart += step) {
        const int16_t r = walk.Read(got, cart);
        ASSERT_EQ(r, ReadCartInfo(want, cart)) << "cart " << cart;
        ASSERT_EQ(Bytes(got), Bytes(want)) << "cart " << cart;
      }
    }
  }
  static std::string Description(CartRecordWalk& walk, int32_t cart) {
    CartInfo info;
    walk.Read(info, cart);
    return GetCartDescription(info);
  }
};

TEST_F(CartRecordWalkTest, GivesWhatReadCartInfoGives) {
  for (int32_t cart : {1, 100, 101, 999, 1000, 1001, 5000, 9001, 9998, 9999})
    Put(cart, Filled("CART " + std::to_string(cart), 5));
  CartInfo emptyWithText = Filled("LENGTH -1 HOLDS TEXT", -1);
  Poke(2000, Bytes(emptyWithText));
  CartInfo noEnd = Filled("NO END POINT", 12.5f);
  noEnd.EndPoint = 0;
  Poke(2001, Bytes(noEnd));
  CartInfo noPlay = Filled("NO PLAY LENGTH", 12.5f);
  noPlay.EndPoint = 10;
  noPlay.PlayLength = 0;
  Poke(2002, Bytes(noPlay));
  // Part 3 cut short in the middle of record 151: the rest reads as zeros.
  Put(3150, Filled("LAST WHOLE RECORD", 5));
  ASSERT_EQ(::truncate(ListPath(3).c_str(), 150 * 300 + 120), 0);
  ExpectSameAsOneByOne();

  UseIndividualCartListFiles = 1;
  Put(4242, Filled("OWN INFO FILE", 7));
  MakeFile(4243, "LST", "");  // empty: the list is read instead
  ExpectSameAsOneByOne();
  CartRecordWalk walk;
  EXPECT_EQ(Description(walk, 4242).substr(0, 13), "OWN INFO FILE");
}

TEST_F(CartRecordWalkTest, SeesWritesMadeDuringTheWalk) {
  CartRecordWalk walk;
  CartInfo info;
  ASSERT_EQ(walk.Read(info, 1), 0);  // the block of carts 1 to 100 is read
  EXPECT_EQ(info.Length, -1);

  Put(2, Filled("RECORDED JUST NOW", 5));  // through the cart store
  EXPECT_EQ(Description(walk, 2).substr(0, 17), "RECORDED JUST NOW");

  PutFromOutside(3, Filled("WRITTEN BY AIRDECK", 5));  // another program
  ASSERT_TRUE(ts::WaitFor([&] { return Description(walk, 3).substr(0, 18) == "WRITTEN BY AIRDECK"; }, 60000));

  // Another program cuts the file short; then replaces it by a new file,
  // which the open list file does not see (nor does ReadCartInfo).
  ASSERT_EQ(::truncate(ListPath(1).c_str(), 2 * 300), 0);
  ASSERT_TRUE(ts::WaitFor([&] {
    CartInfo c;
    walk.Read(c, 3);
    return c.Length == 0;
  }, 60000));
  CartInfo want;
  ReadCartInfo(want, 3);
  walk.Read(info, 3);
  EXPECT_EQ(Bytes(info), Bytes(want));
  const std::string fresh = dir / "fresh.lst";
  ts::WriteFile(fresh, std::string(1000 * 300, 'x'));
  ASSERT_EQ(::rename(fresh.c_str(), ListPath(1).c_str()), 0);
  QCoreApplication::processEvents();
  for (int32_t cart : {1, 2, 3, 50}) {
    ASSERT_EQ(walk.Read(info, cart), ReadCartInfo(want, cart));
    EXPECT_EQ(Bytes(info), Bytes(want)) << "cart " << cart;
  }

  // Reconnected (as the folders dialog does): the walk follows the file
  // now open for the part.
  CartLocations[0].Path = dir / "moved";
  std::filesystem::create_directories(CartLocations[0].Path);
  {
    plat::ScopedRecordingUi ui;
    ASSERT_EQ(ConnectCartboardParts(), 0);
  }
  Put(4, Filled("IN THE NEW FOLDER", 5));
  EXPECT_EQ(Description(walk, 4).substr(0, 17), "IN THE NEW FOLDER");
  EXPECT_EQ(walk.Read(info, 2), 0);
  EXPECT_EQ(info.Length, -1);

  // Every file number closed (as at the end): the next block reads as
  // ReadCartInfo does, with its error.
  plat::FileCloseAll();
  for (int32_t cart : {150, 1500}) {
    const int16_t r = ReadCartInfo(want, cart);
    EXPECT_NE(r, 0);
    EXPECT_EQ(walk.Read(info, cart), r) << "cart " << cart;
    EXPECT_EQ(Bytes(info), Bytes(want)) << "cart " << cart;
  }
}

// Two walks over the same list file at once: the one that ends first leaves
// the other still told of every later change.
TEST_F(CartRecordWalkTest, AWalkThatEndsLeavesAnotherSeeingWrites) {
  CartRecordWalk second;
  CartInfo info;
  ASSERT_EQ(second.Read(info, 1), 0);
  {
    CartRecordWalk first;
    ASSERT_EQ(first.Read(info, 1), 0);
  }
  for (int32_t cart : {2, 3, 4}) {
    const std::string text = "WRITTEN AFTER " + std::to_string(cart);
    PutFromOutside(cart, Filled(text, 5));
    ASSERT_TRUE(ts::WaitFor([&] { return Description(second, cart).substr(0, text.size()) == text; }, 60000))
        << "cart " << cart;
  }
}

}  // namespace
