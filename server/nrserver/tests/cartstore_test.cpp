// Cart records, part list files, settings and names on real folders.
#include <cstring>

#include "cartstore_fixture.h"
#include "profile.h"

using namespace cartstore_test;

namespace {

// Reads four bytes at `off` as a little-endian integer and copies its bits into a float. For
// example, the 12.25f stored at 274 comes back as 12.25f.
float F32At(const std::string& b, size_t off) {
  uint32_t u = ts::LE32(b, off);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// The record is 300 bytes. The three 20-character lines lie at 0–59, the back and fore colours at
// 60 and 64, the 16-bit Reserved1 at 68, Reserved2 at 70–211 and Reserved3 at 212–251. Five 16-bit
// Reserved4 values fill 252–261. Seven floats follow at 262–289: the three cue points, Length,
// StartPoint, EndPoint and PlayLength. Reserved5 fills 290–299.
TEST(CartInfoLayout, FieldsLieAtTheirOffsetsLittleEndian) {
  CartInfo info;
  info.Line1 = "Line one";  // short lines are blank-padded
  info.Line2 = std::string(25, 'x');  // long lines are cut at 20
  info.Line3 = "L3";
  info.BackColor = 0x11223344;
  info.ForeColor = static_cast<int32_t>(0x80000012);
  info.Reserved1 = 0x0102;
  info.Reserved2[0] = 'R';
  info.Reserved2[141] = 'Z';
  info.Reserved3[0] = 0xAA;
  info.Reserved3[39] = 0xBB;
  info.Reserved4 = {1, 2, 3, 4, -2};
  info.CuePoint1 = 1.5f;
  info.CuePoint2 = 2.5f;
  info.CuePoint3 = 3.5f;
  info.Length = 12.25f;
  info.StartPoint = 0.5f;
  info.EndPoint = 12.0f;
  info.PlayLength = 11.5f;
  info.Reserved5[9] = 0xCC;
  auto a = EncodeCartInfo(info);
  std::string b(a.begin(), a.end());
  ASSERT_EQ(b.size(), 300u);
  EXPECT_EQ(b.substr(0, 20), "Line one            ");
  EXPECT_EQ(b.substr(20, 20), std::string(20, 'x'));
  EXPECT_EQ(b.substr(40, 20), "L3" + std::string(18, ' '));
  EXPECT_EQ(ts::LE32(b, 60), 0x11223344u);
  // The low byte 0x44 comes first, which confirms little-endian order.
  EXPECT_EQ(uint8_t(b[60]), 0x44);
  EXPECT_EQ(ts::LE32(b, 64), 0x80000012u);
  EXPECT_EQ(uint8_t(b[68]), 0x02);
  EXPECT_EQ(uint8_t(b[69]), 0x01);
  EXPECT_EQ(b[70], 'R');
  EXPECT_EQ(b[211], 'Z');
  EXPECT_EQ(uint8_t(b[212]), 0xAA);
  EXPECT_EQ(uint8_t(b[251]), 0xBB);
  EXPECT_EQ(uint8_t(b[252]), 1);
  // The fifth Reserved4 value, -2, is 0xFFFE and is stored as FE FF at 260–261.
  EXPECT_EQ(uint8_t(b[260]), 0xFE);
  EXPECT_EQ(uint8_t(b[261]), 0xFF);
  EXPECT_EQ(F32At(b, 262), 1.5f);
  EXPECT_EQ(F32At(b, 266), 2.5f);
  EXPECT_EQ(F32At(b, 270), 3.5f);
  EXPECT_EQ(F32At(b, 274), 12.25f);
  EXPECT_EQ(F32At(b, 278), 0.5f);
  EXPECT_EQ(F32At(b, 282), 12.0f);
  EXPECT_EQ(F32At(b, 286), 11.5f);
  EXPECT_EQ(uint8_t(b[299]), 0xCC);
}

TEST(CartInfoLayout, AnyStoredBytesSurviveDecodeAndEncode) {
  std::array<uint8_t, 300> raw{};
  // i*37+11 taken modulo 256 gives varied bytes across the whole record, including the reserved
  // areas and the line text.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + 11);
  // Keep the floats finite so they compare; the bytes still pass unchanged.
  for (size_t off = 262; off < 290; off += 4) raw[off + 3] = 0x41;
  CartInfo info = DecodeCartInfo(raw.data());
  // Decoding and re-encoding gives back every byte as it was; lines are neither trimmed nor padded
  // and reserved bytes are kept.
  EXPECT_EQ(EncodeCartInfo(info), raw);
}

// EmptyCart holds blank lines, the two default colours, zeros from 68 to 261 (194 bytes), Length
// -1, start and end 0, PlayLength -1, and zero Reserved5 bytes.
TEST(CartInfoLayout, EmptyCartHasBlankLinesDefaultColoursAndZeroReserved) {
  InitEmptyCart();
  auto a = EncodeCartInfo(EmptyCart);
  std::string b(a.begin(), a.end());
  EXPECT_EQ(b.substr(0, 60), std::string(60, ' '));
  EXPECT_EQ(ts::LE32(b, 60), 0x8000000Fu);
  EXPECT_EQ(ts::LE32(b, 64), 0x80000012u);
  EXPECT_EQ(b.substr(68, 194), std::string(194, '\0'));
  EXPECT_EQ(F32At(b, 274), -1.0f);
  EXPECT_EQ(F32At(b, 278), 0.0f);
  EXPECT_EQ(F32At(b, 282), 0.0f);
  EXPECT_EQ(F32At(b, 286), -1.0f);
  EXPECT_EQ(b.substr(290), std::string(10, '\0'));
}

// Cart n lies in part (n-1)/1000+1: carts 1–1000 are part 1, 1001–2000 part 2, and 9001–9999 part
// 10. The base name is the part folder, a "/", then "ADK" and the five-digit number. Numbers
// outside 1–9999 still map to a part (0 to 0, 10000 to 10, -5 and 10001 to 11) but give empty
// names.
TEST(CartNames, PartsAndBaseNames) {
  for (auto& loc : CartLocations) loc = CartLocation{};
  for (int i = 0; i < 11; ++i) CartLocations[i].Path = "C:\\P" + std::to_string(i + 1);
  CartLocations[0].Path = "C:\\CARTS\\";  // a trailing separator is kept: doubled
  struct Case {
    int32_t cart;
    int part;
    std::string base;
  } cases[] = {
      {1, 1, "C:\\CARTS\\/ADK00001"},   {42, 1, "C:\\CARTS\\/ADK00042"},
      {1000, 1, "C:\\CARTS\\/ADK01000"}, {1001, 2, "C:\\P2/ADK01001"},
      {9000, 9, "C:\\P9/ADK09000"},      {9001, 10, "C:\\P10/ADK09001"},
      {9999, 10, "C:\\P10/ADK09999"},    {0, 0, ""},
      {10000, 10, ""},                   {-5, 11, ""},
      {10001, 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cart);
    EXPECT_EQ(CartPart(c.cart), c.part);
    EXPECT_EQ(CartFileBase(c.cart), c.base);
    // The folder, notes and audio names are all empty whenever the base is empty; otherwise they
    // come from the part's path and the base.
    EXPECT_EQ(CartFolder(c.cart), c.base.empty() ? "" : CartLocations[c.part - 1].Path);
    EXPECT_EQ(CartNotesFile(c.cart), c.base.empty() ? "" : c.base + ".TXT");
    EXPECT_EQ(CartAudioFile(c.cart), c.base.empty() ? "" : c.base + ".WAV");
  }
}

// Text is cut into three lines of 20 characters, each blank-padded. Anything past 60 characters is
// dropped, so the 70-character case loses its ten 'd's. The description read back is the three
// padded lines joined.
TEST(CartDescription, LinesOfTwentyCharacters) {
  struct Case {
    std::string text, l1, l2, l3;
  } cases[] = {
      {"Hello", "Hello" + std::string(15, ' '), std::string(20, ' '), std::string(20, ' ')},
      {"", std::string(20, ' '), std::string(20, ' '), std::string(20, ' ')},
      {std::string(20, 'a') + std::string(20, 'b') + std::string(20, 'c') + std::string(10, 'd'),
       std::string(20, 'a'), std::string(20, 'b'), std::string(20, 'c')},
      {std::string(25, 'a'), std::string(20, 'a'), "aaaaa" + std::string(15, ' '),
       std::string(20, ' ')},
  };
  for (const Case& c : cases) {
    CartInfo info;
    SetCartDescription(c.text, info);
    EXPECT_EQ(info.Line1, c.l1);
    EXPECT_EQ(info.Line2, c.l2);
    EXPECT_EQ(info.Line3, c.l3);
    EXPECT_EQ(GetCartDescription(info), c.l1 + c.l2 + c.l3);
  }
}

// ---- settings ----

TEST_F(CartStoreTest, SettingsFromTheServerIni) {
  std::string ini = dir / "server.ini";
  ts::WriteFile(ini,
                "[FileLocations]\r\nCarts1=C:\\CARTS\r\nCarts2=  D:\\AUDIO  \r\nCarts11=E:\\X\r\n"
                "SampleEditor=sample.exe\r\n"
                "[Audio]\r\nMaintainLegacyCartList=0\r\nUseIndividualCartListFiles=1\r\n"
                "AllowAudioFileLinking=2\r\nEmptyCartBackColor=255\r\nEmptyCartForeColor=12abc\r\n");
  // Paths are trimmed, so "  D:\AUDIO  " becomes D:\AUDIO; Carts3 is absent and gives an empty
  // path. EmptyCartForeColor "12abc" is read by its leading digits as 12.
  ReadCartStoreSettings(ini);
  EXPECT_EQ(CartLocations[0].Path, "C:\\CARTS");
  EXPECT_EQ(CartLocations[1].Path, "D:\\AUDIO");
  EXPECT_EQ(CartLocations[2].Path, "");
  EXPECT_EQ(CartLocations[10].Path, "E:\\X");
  EXPECT_EQ(AudioEditorPath, "sample.exe");
  EXPECT_EQ(MaintainLegacyCartList, 0);
  EXPECT_EQ(UseIndividualCartListFiles, 1);
  EXPECT_EQ(AllowAudioFileLinking, 2);
  EXPECT_EQ(EmptyCart.BackColor, 255);
  EXPECT_EQ(EmptyCart.ForeColor, 12);
  EXPECT_EQ(EmptyCart.Length, -1.0f);
  // Only the colours come from the ini; EmptyCart's lengths keep their -1 marks.
  EXPECT_EQ(EmptyCart.PlayLength, -1.0f);

  // "AudioEditor" wins over "SampleEditor"; missing keys give the defaults.
  ts::WriteFile(ini, "[FileLocations]\r\nSampleEditor=s.exe\r\nAudioEditor=a.exe\r\n");
  // A second read resets every missing key to its default; a location read before does not
  // survive.
  ReadCartStoreSettings(ini);
  EXPECT_EQ(AudioEditorPath, "a.exe");
  EXPECT_EQ(CartLocations[0].Path, "");
  EXPECT_EQ(MaintainLegacyCartList, 1);
  EXPECT_EQ(UseIndividualCartListFiles, 0);
  EXPECT_EQ(AllowAudioFileLinking, 0);
  EXPECT_EQ(EmptyCart.BackColor, static_cast<int32_t>(0x8000000F));
  EXPECT_EQ(EmptyCart.ForeColor, static_cast<int32_t>(0x80000012));

  // Without either key the editor read before is kept.
  ts::WriteFile(ini, "[Audio]\r\n");
  // The editor path is the one setting that is left as it was when neither editor key is present.
  ReadCartStoreSettings(ini);
  EXPECT_EQ(AudioEditorPath, "a.exe");
}

// ---- connecting the part list files ----

TEST_F(CartStoreTest, NewListFilesAreFilledWithEmptyCart) {
  // New list files are filled with EmptyCart bytes, 1000 records for parts 1–9 and 999 for part
  // 10. Part 11 never gets a list file, and its ListFile stays empty.
  Connect();
  auto empty = Bytes(EmptyCart);
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    std::string all = ts::ReadFile(ListPath(n));
    ASSERT_EQ(all.size(), n == 10 ? 299700u : 300000u);
    for (size_t off = 0; off < all.size(); off += 300) ASSERT_EQ(all.substr(off, 300), empty);
    // A file number of 1 or more marks an open part; the tests treat anything below 1 as unopened.
    EXPECT_GE(CartLocations[n - 1].FileNumber, 1);
    EXPECT_TRUE(plat::FileIsOpen(CartLocations[n - 1].FileNumber));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "p11/Carts11.lst"));
  EXPECT_EQ(CartLocations[10].ListFile, "");
}

TEST_F(CartStoreTest, CreationQuestionAndItsAnswers) {
  for (int i = 0; i < 11; ++i) {
    std::filesystem::create_directories(dir / ("p" + std::to_string(i + 1)));
    CartLocations[i].Path = dir / ("p" + std::to_string(i + 1));
  }
  // Part 1 exists, 2 Yes, 3 No, 4 Cancel.
  ts::WriteFile(dir / "p1/CARTS1.LST", std::string(300000, 'k'));
  plat::ScopedRecordingUi ui;
  ui.answers = {plat::vbYes, plat::vbNo, plat::vbCancel};
  // Part 1 already exists, so the three answers go to parts 2, 3 and 4. Cancel at part 4 stops the
  // connecting, so part 5 is never asked about and the result is -1.
  EXPECT_EQ(ConnectCartboardParts(), -1);
  ASSERT_EQ(ui.messages.size(), 3u);
  EXPECT_EQ(ui.messages[0].text, "Part 2 of the Cartboard has not been found.\nDo you wish to create it in :\n" +
                                     (dir / "p2") + "/Carts2.lst");
  EXPECT_EQ(ui.messages[0].style, plat::vbYesNoCancel | plat::vbQuestion);
  EXPECT_EQ(ui.messages[0].title, plat::AppTitle());
  // ListFile keeps the Carts1.lst spelling even though the file found on disk is named CARTS1.LST,
  // and that file's contents are left untouched.
  EXPECT_EQ(CartLocations[0].ListFile, (dir / "p1") + "/Carts1.lst");
  // The existing file in another letter case is used as it is.
  EXPECT_EQ(ts::ReadFile(dir / "p1/CARTS1.LST"), std::string(300000, 'k'));
  EXPECT_TRUE(plat::FileIsOpen(CartLocations[0].FileNumber));
  EXPECT_EQ(std::filesystem::file_size(ListPath(2)), 300000u);
  EXPECT_TRUE(plat::FileIsOpen(CartLocations[1].FileNumber));
  EXPECT_FALSE(std::filesystem::exists(ListPath(3)));
  EXPECT_LT(CartLocations[2].FileNumber, 1);
  EXPECT_FALSE(std::filesystem::exists(ListPath(4)));
  EXPECT_FALSE(std::filesystem::exists(ListPath(5)));
  // A part answered No reads as empty with an error and cannot be written.
  CartInfo info = Filled("x", 3);
  // Cart 2001 is in part 3, whose creation was answered No.
  EXPECT_NE(ReadCartInfo(info, 2001), 0);
  EXPECT_EQ(Bytes(info), Bytes(EmptyCart));
  info = Filled("x", 3);
  EXPECT_NE(WriteCartInfo(info, 2001), 0);
  // Part 2 works.
  Put(1001, Filled("second part", 4));
  EXPECT_EQ(Get(1001).Line1, "second part         ");
}

// Whole records already in a file are kept and the file is filled up to its full record count with
// EmptyCart. With 450 bytes, writing starts at offset 300, over the partial record 2. With 500
// bytes, writing starts at 600, and 500–599 stay as zeros.
TEST_F(CartStoreTest, ShortFilesArePaddedFromTheNearestRecord) {
  struct Case {
    std::string name;
    size_t length;
    int part;
    size_t expectedSize;
    size_t keptBytes;  // bytes at the start that stay as they were
  } cases[] = {
      {"990 records", 990 * 300, 1, 300000, 990 * 300},
      {"450 bytes: record 2 rewritten", 450, 2, 300000, 300},
      {"500 bytes: record 2 partial, 3 on written", 500, 3, 300000, 500},
      {"part 10 of 1000 records untouched", 300000, 10, 300000, 300000},
      {"part 10 of 998 records", 998 * 300, 10, 299700, 998 * 300},
  };
  auto empty = Bytes(EmptyCart);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is reused across cases, so SetUp runs by hand here. TearDown and emptying the
    // scratch folder at the end of each case give the next case a clean start.
    SetUp();
    for (int i = 0; i < 11; ++i) {
      std::filesystem::create_directories(dir / ("q" + std::to_string(i + 1)));
      CartLocations[i].Path = dir / ("q" + std::to_string(i + 1));
    }
    std::string old(c.length, 'o');
    ts::WriteFile(ListPath(c.part), old);
    {
      plat::ScopedRecordingUi ui;
      ASSERT_EQ(ConnectCartboardParts(), 0);
    }
    std::string all = ts::ReadFile(ListPath(c.part));
    ASSERT_EQ(all.size(), c.expectedSize);
    EXPECT_EQ(all.substr(0, c.keptBytes), old.substr(0, c.keptBytes));
    // This rounds the kept length up to a whole record: 500 gives 600, and 300 stays 300.
    size_t firstWritten = (c.keptBytes + 299) / 300 * 300;
    if (c.length == 500) {
      // The gap after the partial record reads as zero bytes.
      EXPECT_EQ(all.substr(500, 100), std::string(100, '\0'));
    }
    for (size_t off = firstWritten; off < all.size(); off += 300) ASSERT_EQ(all.substr(off, 300), empty);
    TearDown();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
}

// A path of only blanks counts as unset, and the eleventh entry is not counted, so two locations
// are reported. The count is made before anything is opened, so no list file is created.
TEST_F(CartStoreTest, UnsetFoldersAreCountedAndNothingIsOpened) {
  for (int i = 0; i < 11; ++i) {
    std::filesystem::create_directories(dir / ("p" + std::to_string(i + 1)));
    CartLocations[i].Path = dir / ("p" + std::to_string(i + 1));
  }
  CartLocations[3].Path = "   ";
  CartLocations[7].Path = "";
  CartLocations[10].Path = "";  // the eleventh entry does not count
  plat::ScopedRecordingUi ui;
  EXPECT_EQ(ConnectCartboardParts(), -1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "2 locations of the Cartboard have not been set : Please check your configuration.");
  EXPECT_EQ(ui.messages[0].style, plat::vbCritical | plat::vbOKOnly);
  for (int n = 1; n <= 10; ++n) {
    EXPECT_LT(CartLocations[n - 1].FileNumber, 1);
    EXPECT_FALSE(std::filesystem::exists(ListPath(n)));
  }
}

TEST_F(CartStoreTest, MissingFolderIsReportedAndThePartLeftAlone) {
  for (int i = 0; i < 11; ++i) {
    std::filesystem::create_directories(dir / ("p" + std::to_string(i + 1)));
    CartLocations[i].Path = dir / ("p" + std::to_string(i + 1));
  }
  // The message shows the path without its trailing blanks. A missing folder is reported, and only
  // that part is skipped; the connect still returns 0.
  CartLocations[4].Path = (dir / "gone") + "  ";
  plat::ScopedRecordingUi ui;
  EXPECT_EQ(ConnectCartboardParts(), 0);
  // The nine creation questions come from parts 1–4 and 6–10; the problem message for part 5 falls
  // between them at index 4.
  ASSERT_EQ(ui.messages.size(), 10u);  // nine creation questions and the problem
  EXPECT_EQ(ui.messages[4].text.rfind("There was a problem connecting part 5 of the Cartboard to : " +
                                          (dir / "gone"),
                                      0),
            0u)
      << ui.messages[4].text;
  // Masking with 0x70 keeps only the icon bits of the style, so the check ignores the button bits.
  EXPECT_EQ(ui.messages[4].style & 0x70, plat::vbInformation);
  EXPECT_LT(CartLocations[4].FileNumber, 1);
  EXPECT_TRUE(plat::FileIsOpen(CartLocations[5].FileNumber));
}

// After new folders are stored, a part moves to its new folder only once its
// new list file is open: until then (No, an unset folder, Cancel) its list
// and its cart files stay together in the old folder.
TEST_F(CartStoreTest, ReconnectingKeepsEachPartWholeUntilItsNewListIsOpen) {
  Connect();
  Put(1, Filled("part one", 2));
  Put(1500, Filled("part two", 2));
  Put(2500, Filled("part three", 2));
  const std::string oldTwo = dir / "p2", oldThree = dir / "p3";

  std::filesystem::create_directories(dir / "new2");
  std::filesystem::create_directories(dir / "new3");
  CartLocations[1].Path = dir / "new2";
  CartLocations[2].Path = dir / "new3";
  {
    plat::ScopedRecordingUi ui;
    ui.answers = {plat::vbNo, plat::vbNo};
    EXPECT_EQ(ConnectCartboardParts(), 0);
    EXPECT_EQ(ui.messages.size(), 2u);
  }
  // Parts 2 and 3 go on in their old folders, records and files alike.
  EXPECT_EQ(Get(1).Line1, "part one            ");
  EXPECT_EQ(Get(1500).Line1, "part two            ");
  EXPECT_EQ(Get(2500).Line1, "part three          ");
  // Answering No puts the old folder back in Path, so cart file names still point to the old
  // folder too.
  EXPECT_EQ(CartLocations[1].Path, oldTwo);
  EXPECT_EQ(CartLocations[2].Path, oldThree);
  EXPECT_EQ(CartAudioFile(1500), oldTwo + "/ADK01500.WAV");
  Put(1501, Filled("still old two", 2));
  // Cart 1501 is record 501 of part 2, so its line starts at 500*300.
  EXPECT_EQ(ts::ReadFile(dir / "p2/Carts2.lst").substr(500 * 300, 20), "still old two       ");
  EXPECT_FALSE(std::filesystem::exists(dir / "new2/Carts2.lst"));

  // An unset folder: nothing moves, nothing closes.
  CartLocations[1].Path = "";
  {
    plat::ScopedRecordingUi ui;
    // An unset folder makes the connect give -1 before any part is closed or moved.
    EXPECT_EQ(ConnectCartboardParts(), -1);
  }
  EXPECT_EQ(Get(1500).Line1, "part two            ");
  EXPECT_EQ(CartLocations[1].Path, oldTwo);

  // Cancel at part 2: parts 2 and 3 stay where they were.
  CartLocations[1].Path = dir / "new2";
  CartLocations[2].Path = dir / "new3";
  {
    plat::ScopedRecordingUi ui;
    ui.answers = {plat::vbCancel};
    EXPECT_EQ(ConnectCartboardParts(), -1);
  }
  EXPECT_EQ(Get(1500).Line1, "part two            ");
  EXPECT_EQ(Get(2500).Line1, "part three          ");

  // Yes: part 3 moves, with a new list; its old list stays as it was.
  const std::string oldThreeList = ts::ReadFile(dir / "p3/Carts3.lst");
  CartLocations[2].Path = dir / "new3";
  {
    plat::ScopedRecordingUi ui;
    ui.answers = {plat::vbYes};
    EXPECT_EQ(ConnectCartboardParts(), 0);
  }
  EXPECT_EQ(CartLocations[2].Path, dir / "new3");
  EXPECT_EQ(std::filesystem::file_size(dir / "new3/Carts3.lst"), 300000u);
  // Part 3's new list reads as empty for cart 2500, and later writes go only there.
  EXPECT_EQ(Get(2500).Length, -1);
  Put(2500, Filled("new three", 2));
  EXPECT_EQ(ts::ReadFile(dir / "p3/Carts3.lst"), oldThreeList);
  EXPECT_EQ(CartAudioFile(2500), (dir / "new3") + "/ADK02500.WAV");
}

// ---- reading and writing records ----

TEST_F(CartStoreTest, RecordsLieAtTheirPlaceInTheirPart) {
  Connect();
  struct Case {
    int32_t cart;
    int part;
    size_t offset;
  } cases[] = {{1, 1, 0}, {1000, 1, 999 * 300}, {1001, 2, 0}, {5500, 6, 499 * 300}, {9999, 10, 998 * 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cart);
    CartInfo info = Filled("cart " + std::to_string(c.cart), 5);
    std::string expected = Bytes(info);
    ASSERT_EQ(WriteCartInfo(info, c.cart), 0);
    std::string all = ts::ReadFile(ListPath(c.part));
    EXPECT_EQ(all.substr(c.offset, 300), expected);
    EXPECT_EQ(Bytes(Get(c.cart)), expected);
  }
  // Writing cart 9999, the last record of part 10, does not grow the file past its 999 records.
  EXPECT_EQ(std::filesystem::file_size(ListPath(10)), 299700u);
}

TEST_F(CartStoreTest, NumbersOutsideTheCartsAreRefused) {
  Connect();
  // Numbers outside 1–9999 give -1 from both calls, and a refused read leaves EmptyCart in the
  // caller's record.
  for (int32_t cart : {0, 10000, -1, 20000}) {
    SCOPED_TRACE(cart);
    CartInfo info = Filled("x", 1);
    EXPECT_EQ(ReadCartInfo(info, cart), -1);
    EXPECT_EQ(Bytes(info), Bytes(EmptyCart));
    info = Filled("x", 1);
    EXPECT_EQ(WriteCartInfo(info, cart), -1);
  }
}

TEST_F(CartStoreTest, BeforeConnectingReadsAndWritesFail) {
  CartLocations[0].Path = dir.str();
  CartInfo info = Filled("x", 1);
  // An unconnected part gives a positive error, unlike the -1 for a number out of range, and the
  // record read is still reset to EmptyCart.
  EXPECT_GT(ReadCartInfo(info, 5), 0);
  EXPECT_EQ(Bytes(info), Bytes(EmptyCart));
  info = Filled("x", 1);
  EXPECT_GT(WriteCartInfo(info, 5), 0);
}

// Length -1 marks a cart as empty, and reading it gives EmptyCart whatever text or colours were
// stored.
TEST_F(CartStoreTest, EmptyMarkWinsOverText) {
  Connect();
  CartInfo stored = Filled("left over text", 4);
  stored.Length = -1;
  Put(7, stored);
  EXPECT_EQ(Bytes(Get(7)), Bytes(EmptyCart));
}

// An end point of 0 or below is stored as start 0 with end and play length equal to Length; for
// example, 3/0/9 with length 12.5 is stored as 0/12.5/12.5. An end point with play length 0 is
// stored as given but read as 0/12.5/12.5. Points with both set pass unchanged.
TEST_F(CartStoreTest, PointsAreNormalisedOnReadingAndWriting) {
  Connect();
  struct Case {
    std::string name;
    float length, start, end, play;
    float readStart, readEnd, readPlay;     // as ReadCartInfo gives it
    float storedStart, storedEnd, storedPlay;  // as WriteCartInfo stored it
  } cases[] = {
      {"no end point", 12.5f, 3, 0, 9, 0, 12.5f, 12.5f, 0, 12.5f, 12.5f},
      {"end point but no play length", 12.5f, 2, 10, 0, 0, 12.5f, 12.5f, 2, 10, 0},
      {"both set", 12.5f, 2, 10, 8, 2, 10, 8, 2, 10, 8},
      {"negative end point", 6, 1, -3, 5, 0, 6, 6, 0, 6, 6},
  };
  int32_t cart = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CartInfo info = Filled("points", c.length);
    info.StartPoint = c.start;
    info.EndPoint = c.end;
    info.PlayLength = c.play;
    ASSERT_EQ(WriteCartInfo(info, cart), 0);
    // The caller's record carries the stored points.
    EXPECT_EQ(info.StartPoint, c.storedStart);
    EXPECT_EQ(info.EndPoint, c.storedEnd);
    EXPECT_EQ(info.PlayLength, c.storedPlay);
    std::string raw = StoredRecord(cart);
    // The raw stored floats at 278, 282 and 286 must match what the caller's record now holds.
    EXPECT_EQ(F32At(raw, 278), c.storedStart);
    EXPECT_EQ(F32At(raw, 282), c.storedEnd);
    EXPECT_EQ(F32At(raw, 286), c.storedPlay);
    CartInfo read = Get(cart);
    EXPECT_EQ(read.StartPoint, c.readStart);
    EXPECT_EQ(read.EndPoint, c.readEnd);
    EXPECT_EQ(read.PlayLength, c.readPlay);
    ++cart;
  }
}

// Another process rewrites record 3 through its own stream while the part file stays open here.
// The next read shows the new bytes, so reads go to the file each time.
TEST_F(CartStoreTest, ListRecordsWrittenByAnotherProgramAreSeenAtOnce) {
  Connect();
  Put(3, Filled("ours", 2));
  // The playout system rewrites record 3 while our file stays open.
  CartInfo theirs = Filled("theirs", 9);
  auto bytes = EncodeCartInfo(theirs);
  {
    std::fstream f(ListPath(1), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * 300);
    f.write(reinterpret_cast<const char*>(bytes.data()), 300);
  }
  EXPECT_EQ(Get(3).Line1, "theirs              ");
}

TEST_F(CartStoreTest, IndividualRecordMode) {
  Connect();
  UseIndividualCartListFiles = 1;
  // The per-cart info file sits beside the cart's other files, named from its base with the .LST
  // extension.
  std::string infoFile = plat::ResolvePath(CartFileBase(12) + ".LST");

  // Written to both the list and the cart info file.
  CartInfo a = Filled("individual", 3);
  std::string aBytes = Bytes(a);
  Put(12, a);
  EXPECT_EQ(ts::ReadFile(infoFile), aBytes);
  EXPECT_EQ(StoredRecord(12), aBytes);

  // The info file is read first.
  CartInfo b = Filled("only in the info file", 4);
  auto bb = EncodeCartInfo(b);
  ts::WriteFile(infoFile, std::string(bb.begin(), bb.end()));
  // The info file wins over the list record; Line1 is its first 20 characters.
  EXPECT_EQ(Get(12).Line1, "only in the info fil");

  // A 0-byte info file is ignored: the list record is read.
  ts::WriteFile(infoFile, "");
  // An empty info file is passed over, and the list record is read instead.
  EXPECT_EQ(Bytes(Get(12)), aBytes);

  // Writing EmptyCart deletes the info file; the result is the list write's.
  ts::WriteFile(infoFile, std::string(bb.begin(), bb.end()));
  {
    plat::ScopedRecordingUi ui;
    CartInfo e = EmptyCart;
    // Writing EmptyCart deletes the info file without a message. The list record is stored with
    // EndPoint -1, the form WrittenEmpty gives.
    EXPECT_EQ(WriteCartInfo(e, 12), 0);
    EXPECT_TRUE(ui.messages.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(infoFile));
  EXPECT_EQ(StoredRecord(12), WrittenEmpty());
  {
    plat::ScopedRecordingUi ui;
    CartInfo e = EmptyCart;
    // With no info file to delete, the write of an empty cart shows nothing.
    EXPECT_EQ(WriteCartInfo(e, 13), 0);  // no info file: nothing to say
    EXPECT_TRUE(ui.messages.empty());
  }

  // Without the legacy list only the info file is written.
  MaintainLegacyCartList = 0;
  CartInfo c = Filled("no list", 5);
  Put(14, c);
  EXPECT_EQ(ts::ReadFile(plat::ResolvePath(CartFileBase(14) + ".LST")), Bytes(c));
  EXPECT_EQ(StoredRecord(14), Bytes(EmptyCart));
  EXPECT_EQ(Get(14).Line1, "no list             ");

  // Both modes off: nothing stored, result 0.
  UseIndividualCartListFiles = 0;
  CartInfo d = Filled("nowhere", 5);
  // With both modes off, a write stores nothing anywhere and still returns 0.
  EXPECT_EQ(WriteCartInfo(d, 15), 0);
  EXPECT_EQ(StoredRecord(15), Bytes(EmptyCart));
  EXPECT_FALSE(std::filesystem::exists(plat::ResolvePath(CartFileBase(15) + ".LST")));
}

TEST_F(CartStoreTest, IndividualRecordFailures) {
  Connect();
  UseIndividualCartListFiles = 1;
  std::string infoFile = plat::ResolvePath(CartFileBase(20) + ".LST");
  Put(20, Filled("protected", 3));
  Undeletable lock(infoFile);
  // The test is skipped when neither the immutable flag nor a read-only folder could be set.
  if (!lock.Ok()) GTEST_SKIP() << "cannot protect a file here";
  {
    plat::ScopedRecordingUi ui;
    CartInfo e = EmptyCart;
    // The failed deletion is reported in a message, but the result is the list write's 0.
    EXPECT_EQ(WriteCartInfo(e, 20), 0);  // the list write went through
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text.rfind(
                  "There was a problem removing the information file for cart 20 and the error's "
                  "description was reported as : \n\"",
                  0),
              0u)
        << ui.messages[0].text;
  }
  {
    plat::ScopedRecordingUi ui;
    CartInfo f = Filled("cannot write", 3);
    // A filled record that cannot be written to the protected info file gives -1 and shows no
    // message.
    EXPECT_EQ(WriteCartInfo(f, 20), -1);
    EXPECT_TRUE(ui.messages.empty());
  }
}

// With linking on, a non-empty first line of the .FLK file replaces the cart's own .WAV name. The
// CR LF ending is dropped, but a trailing blank is kept. An empty first line, an empty file, no
// file, or linking off all give the .WAV beside the cart.
TEST_F(CartStoreTest, AudioFileAndLinks) {
  Connect();
  std::string wav = CartFileBase(30) + ".WAV";
  struct Case {
    std::string name;
    int16_t linking;
    std::optional<std::string> link;  // content of the .FLK file
    std::string expected;
  } cases[] = {
      {"no link file", 1, std::nullopt, wav},
      {"linking off", 0, "/elsewhere/a.wav\r\n", wav},
      {"linked", 1, "/elsewhere/a b.wav\r\nsecond line\r\n", "/elsewhere/a b.wav"},
      {"linked, no line end", 1, "D:\\Audio\\x.wav ", "D:\\Audio\\x.wav "},
      {"empty first line", 1, "\r\n/elsewhere/b.wav\r\n", wav},
      {"empty link file", 1, "", wav},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AllowAudioFileLinking = c.linking;
    std::string flk = plat::ResolvePath(CartFileBase(30) + ".FLK");
    // A link file left by the previous case is removed first, so each case sees only its own.
    std::filesystem::remove(flk);
    if (c.link) ts::WriteFile(flk, *c.link);
    EXPECT_EQ(CartAudioFile(30), c.expected);
  }
}

}  // namespace
