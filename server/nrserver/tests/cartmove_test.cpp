// Deleting, copying, moving and swapping whole carts on real folders.
#include <algorithm>
#include <map>

#include "cartstore_fixture.h"
#include "smallfs.h"

using namespace cartstore_test;

namespace {

// Parts 1 and 2 share one folder; the others have their own.
const std::array<std::string, 11> kSharedOneTwo = {"ab", "ab", "p3", "p4", "p5", "p6",
                                                   "p7", "p8", "p9", "p10", "p11"};

// Extends the cart store fixture with the helpers these tests share: making a cart, reading one
// cart file by extension, listing a folder, and the exact overwrite and move question texts, which
// are compared character for character with what the recording UI caught.
class CartMoveTest : public CartStoreTest {
 protected:
  // A cart with a record and three files whose content names the cart.
  void MakeCart(int32_t cart, const std::string& tag) {
    // The tests later read Line1 back padded with spaces to 20 characters, e.g. "twelve" plus 14
    // spaces.
    Put(cart, Filled(tag, 5));
    MakeFile(cart, "WAV", "audio of " + tag);
    MakeFile(cart, "TXT", "notes of " + tag);
    // The lower-case extension lets the move tests see whether a rename keeps its case and a copy
    // turns it into "XYZ".
    MakeFile(cart, "xyz", "extra of " + tag);
  }
  std::string Content(int32_t cart, const std::string& ext) {
    std::string p = plat::ResolvePath(CartFileBase(cart) + "." + ext);
    return std::filesystem::exists(p) ? ts::ReadFile(p) : "<none>";
  }
  // Every name in a folder.
  std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(folder)) v.push_back(e.path().filename());
    // Directory iteration order is unspecified, so the names are sorted before they are compared
    // with the sorted lists the tests write out.
    std::sort(v.begin(), v.end());
    return v;
  }
  static std::string Overwrite(int32_t dest) {
    // The cart number goes in as plain decimal, e.g. cart 15 gives "...in cart 15, Do you want..."
    // with no leading zeros.
    return "There is already something in cart " + std::to_string(dest) + ", Do you want to overwrite it?";
  }
  static std::string MoveQuestion(int32_t source, int32_t dest) {
    // The move question is the overwrite question plus a second line saying that No swaps the two
    // carts.
    return Overwrite(dest) + "\n(If you choose NO, it will be swapped with cart " + std::to_string(source) +
           ")";
  }
};

TEST_F(CartMoveTest, DeleteEmptyCartWithoutFiles) {
  Connect();
  PointerRecordingUi ui;
  // DeleteCart's second argument says whether linked audio is deleted and the third whether
  // failures stay silent. Cart 40 has neither record nor files; deleting it still returns 0 and
  // stores an empty record.
  EXPECT_EQ(DeleteCart(40, true, false), 0);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(StoredRecord(40), WrittenEmpty());
}

TEST_F(CartMoveTest, DeleteTakesEveryFileOfTheCartOnly) {
  Connect();
  MakeCart(12, "twelve");
  // With linking off, an empty lower-case flk is just another cart file and goes with the rest.
  MakeFile(12, "flk", "");  // lower case, linking off
  // A lower-case base with an unusual extension still belongs to cart 12 and must go. The next two
  // names share the prefix but not the base followed by a dot, so they must stay.
  ts::WriteFile(Folder(1) + "/adk00012.second", "other case");
  ts::WriteFile(Folder(1) + "/ADK000120.WAV", "not ours");
  ts::WriteFile(Folder(1) + "/ADK00012", "no extension");
  MakeCart(13, "thirteen");
  plat::ScopedRecordingUi ui;
  EXPECT_EQ(DeleteCart(12, true, false), 0);
  EXPECT_TRUE(ui.messages.empty());
  // The record is back to EmptyCart byte for byte.
  EXPECT_EQ(Bytes(Get(12)), Bytes(EmptyCart));
  auto names = FolderNames(Folder(1));
  // What survives is the name without an extension, ADK000120.WAV with its longer base, cart 13's
  // three files and the part's Carts1.lst.
  EXPECT_EQ(names, (std::vector<std::string>{"ADK00012", "ADK000120.WAV", "ADK00013.TXT", "ADK00013.WAV",
                                             "ADK00013.xyz", "Carts1.lst"}));
  // Cart 13 lies in the same folder, so its record shows that the delete touched only cart 12.
  EXPECT_EQ(Get(13).Line1, "thirteen            ");
}

TEST_F(CartMoveTest, DeleteWithLinkingRemovesTheLinkedAudioToo) {
  Connect();
  AllowAudioFileLinking = 1;
  std::string elsewhere = dir / "elsewhere/linked.wav";
  ts::WriteFile(elsewhere, "linked audio");
  MakeCart(12, "linked");
  // The FLK file holds the linked audio's path followed by CRLF.
  MakeFile(12, "FLK", elsewhere + "\r\n");
  // With deleteAudio true, the file the FLK points to is removed along with the cart's own files.
  EXPECT_EQ(DeleteCart(12, true, true), 0);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(Names(12).empty());
  EXPECT_EQ(Bytes(Get(12)), Bytes(EmptyCart));

  // Without deleteAudio the linked file stays.
  ts::WriteFile(elsewhere, "linked audio");
  MakeCart(14, "linked");
  MakeFile(14, "FLK", elsewhere + "\r\n");
  EXPECT_EQ(DeleteCart(14, false, true), 0);
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(Names(14).empty());
}

TEST_F(CartMoveTest, DeleteFailures) {
  struct Case {
    std::string name;
    bool quiet;
    bool linkedAudio;  // the failing file is the linked audio elsewhere
    std::string message;  // start of the message, "" for none
  } cases[] = {
      {"cart file, quiet", true, false, ""},
      {"cart file, reported", false, false, "There was a problem deleting a cart file: ADK00012.TXT and"},
      {"audio, quiet", true, true, ""},
      {"audio, reported", false, true, "There was a problem deleting the audio file for cart 12 and"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reruns SetUp and ends with TearDown and an emptied temp folder, so every case
    // starts alike inside one TEST_F.
    SetUp();
    Connect();
    MakeCart(12, "twelve");
    // By default the TXT file is the one that cannot be deleted. In the linked cases the audio
    // outside the cart folder is locked instead.
    std::string locked = plat::ResolvePath(CartFileBase(12) + ".TXT");
    if (c.linkedAudio) {
      AllowAudioFileLinking = 1;
      locked = dir / "elsewhere/linked.wav";
      ts::WriteFile(locked, "audio");
      MakeFile(12, "FLK", locked + "\r\n");
    }
    int32_t result;
    {
      Undeletable lock(locked);
      if (!lock.Ok()) GTEST_SKIP() << "cannot protect a file here";
      PointerRecordingUi ui;
      // The hourglass is shown first, so the pointer check below proves that the default pointer
      // is back before the message appears.
      plat::ShowHourglass();
      result = DeleteCart(12, true, c.quiet);
      if (c.message.empty()) {
        EXPECT_TRUE(ui.messages.empty());
      } else {
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text.rfind(c.message, 0), 0u) << ui.messages[0].text;
        EXPECT_EQ(ui.pointers[0], plat::vbDefault);
      }
    }
    // A failed delete returns a positive number, apart from 0 for success.
    EXPECT_GT(result, 0);
    // Whole or nothing: the record and every file as they were.
    EXPECT_EQ(Get(12).Line1, "twelve              ");
    // Three files from MakeCart, plus the FLK in the linked cases: none was removed, though only
    // one of them was locked.
    EXPECT_EQ(Names(12).size(), c.linkedAudio ? 4u : 3u);
    EXPECT_EQ(Content(12, "TXT"), "notes of twelve");
    EXPECT_EQ(Content(12, "WAV"), "audio of twelve");
    TearDown();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
}

TEST_F(CartMoveTest, CopyOntoCartWithFilesAsks) {
  // The same setup runs once for vbNo, which refuses the copy, and once for vbYes, which allows
  // it.
  for (int answer : {plat::vbNo, plat::vbYes}) {
    SCOPED_TRACE(answer);
    SetUp();
    Connect();
    MakeCart(12, "twelve");
    MakeCart(15, "fifteen");
    // OLD exists only at the destination, so after Yes its absence shows the destination was
    // cleared first, not overlaid.
    MakeFile(15, "OLD", "only at the destination");
    CartInfo source = Get(12);
    PointerRecordingUi ui;
    ui.answers = {answer};
    int32_t r = CopyCart(12, 15, false);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, Overwrite(15));
    // DefaultButton2 makes No the default button, so accepting the default keeps the destination.
    EXPECT_EQ(ui.messages[0].style, plat::vbYesNo | plat::vbQuestion | plat::vbDefaultButton2);
    if (answer == plat::vbNo) {
      // -1 is the refusal result, apart from the positive failure results.
      EXPECT_EQ(r, -1);
      EXPECT_EQ(Content(15, "WAV"), "audio of fifteen");
      EXPECT_EQ(Content(15, "OLD"), "only at the destination");
      EXPECT_EQ(Get(15).Line1, "fifteen             ");
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(Content(15, "WAV"), "audio of twelve");
      EXPECT_EQ(Content(15, "TXT"), "notes of twelve");
      // The source's "xyz" arrives as "XYZ", because a copy upper-cases the extension.
      EXPECT_EQ(Content(15, "XYZ"), "extra of twelve");
      EXPECT_EQ(Content(15, "OLD"), "<none>");
      // Bytes compares the whole record, so every field is copied, not just the title.
      EXPECT_EQ(Bytes(Get(15)), Bytes(source));
    }
    // The source is untouched either way.
    EXPECT_EQ(Content(12, "WAV"), "audio of twelve");
    EXPECT_EQ(Bytes(Get(12)), Bytes(source));
    EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
    TearDown();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
}

TEST_F(CartMoveTest, CopyOverFilledRecordWithoutFilesAsksNothing) {
  // With kSharedOneTwo, carts 12 and 1500 are in parts 1 and 2 but share the folder "ab".
  Connect(kSharedOneTwo);
  MakeCart(12, "twelve");
  // The second write restores the lower-case ADK00012.wav whichever name ResolvePath removed.
  ts::WriteFile(Folder(1) + "/ADK00012.wav", "lower case audio");
  std::filesystem::remove(plat::ResolvePath(CartFileBase(12) + ".WAV"));
  ts::WriteFile(Folder(1) + "/ADK00012.wav", "lower case audio");
  Put(1500, Filled("record only", 3));
  plat::ScopedRecordingUi ui;
  // Cart 1500 has a record but no files, so no question is asked and the copy returns 0.
  EXPECT_EQ(CopyCart(12, 1500, false), 0);
  EXPECT_TRUE(ui.messages.empty());
  auto names = Names(1500);
  // The copies are named in upper case, ADK01500.WAV included, though the audio came from a
  // lower-case .wav.
  EXPECT_EQ(names, (std::vector<std::string>{"ADK01500.TXT", "ADK01500.WAV", "ADK01500.XYZ"}));
  EXPECT_EQ(Content(1500, "WAV"), "lower case audio");
  EXPECT_EQ(Get(1500).Line1, "twelve              ");
}

TEST_F(CartMoveTest, CopyFailures) {
  // A destination file that cannot be removed.
  {
    Connect();
    MakeCart(12, "twelve");
    MakeCart(15, "fifteen");
    Undeletable lock(plat::ResolvePath(CartFileBase(15) + ".TXT"));
    if (!lock.Ok()) GTEST_SKIP() << "cannot protect a file here";
    PointerRecordingUi ui;
    // With the third argument true no question is shown. The only message is the failure to clear
    // the locked ADK00015.TXT.
    int32_t r = CopyCart(12, 15, true);
    EXPECT_GT(r, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text.rfind("There was a problem clearing a destination cart file: ADK00015.TXT and", 0),
              0u)
        << ui.messages[0].text;
    EXPECT_EQ(ui.pointers[0], plat::vbDefault);
    // The destination record keeps its old title.
    EXPECT_EQ(Get(15).Line1, "fifteen             ");
  }
  // A destination folder that takes no new file: the record is not written.
  {
    // This block goes on in the fixture above. Cart 2012 is made and then stripped of its files
    // and record, so part 3's folder holds nothing of it.
    MakeCart(2012, "twenty twelve");
    std::filesystem::remove(plat::ResolvePath(CartFileBase(2012) + ".TXT"));
    std::filesystem::remove(plat::ResolvePath(CartFileBase(2012) + ".xyz"));
    std::filesystem::remove(plat::ResolvePath(CartFileBase(2012) + ".WAV"));
    Put(2012, EmptyCart);
    // Folder 3 is the destination folder, and once locked it takes no new file.
    Undeletable lock(Folder(3));
    if (!lock.Ok()) GTEST_SKIP() << "cannot protect a folder here";
    PointerRecordingUi ui;
    int32_t r = CopyCart(12, 2012, false);
    // The result is neither 0 nor the refusal -1, so it is a failure code.
    EXPECT_NE(r, 0);
    EXPECT_NE(r, -1);
    ASSERT_GE(ui.messages.size(), 1u);
    // The failure is the last message, and it names the source file ADK00012.TXT, not a
    // destination name.
    EXPECT_EQ(ui.messages.back().text, "There was a problem copying the file : ADK00012.TXT");
    EXPECT_EQ(ui.pointers.back(), plat::vbDefault);
    EXPECT_EQ(Bytes(Get(2012)), Bytes(EmptyCart));
  }
  EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
}

TEST_F(CartMoveTest, MoveToEmptyCart) {
  struct Case {
    std::string name;
    std::array<std::string, 11> folders;
    int32_t dest;
  } cases[] = {
      {"same folder", {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11"}, 15},
      {"same folder, two parts", kSharedOneTwo, 1015},
      {"another folder", {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11"}, 2012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Connect(c.folders);
    MakeCart(12, "twelve");
    MakeFile(12, "flk", "");
    CartInfo source = Get(12);
    PointerRecordingUi ui;
    // Moving to an empty cart asks nothing and returns 0.
    EXPECT_EQ(MoveCart(12, c.dest), 0);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(Names(12).empty());
    EXPECT_EQ(Bytes(Get(12)), Bytes(EmptyCart));
    EXPECT_EQ(Bytes(Get(c.dest)), Bytes(source));
    EXPECT_EQ(Content(c.dest, "WAV"), "audio of twelve");
    EXPECT_EQ(Content(c.dest, "TXT"), "notes of twelve");
    EXPECT_EQ(Content(c.dest, "xyz"), "extra of twelve");
    std::vector<std::string> names = Names(c.dest);
    char base[16];
    // The base is "ADK" plus the cart number in five digits, e.g. 15 gives "ADK00015" and 2012
    // gives "ADK02012".
    std::snprintf(base, sizeof base, "ADK%05d", c.dest);
    for (auto& n : names) EXPECT_EQ(n.substr(0, 8), base);
    // Only cart 2012 lies in another folder, part 3's, so only there are the files copied rather
    // than renamed.
    if (c.dest == 2012) {
      // Copied extensions are upper case.
      EXPECT_EQ(names, (std::vector<std::string>{"ADK02012.FLK", "ADK02012.TXT", "ADK02012.WAV",
                                                 "ADK02012.XYZ"}));
    } else {
      // Renamed files keep their extension as it was.
      EXPECT_EQ(names.size(), 4u);
      // The lower-case .flk keeps its case when renamed within one folder.
      EXPECT_NE(std::find(names.begin(), names.end(), std::string(base) + ".flk"), names.end());
    }
    EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
    TearDown();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
}

TEST_F(CartMoveTest, MoveOntoOccupiedCart) {
  struct Case {
    std::string name;
    int answer;
    int32_t dest;
    int32_t result;
  } cases[] = {
      {"cancel, same folder", plat::vbCancel, 15, -1},
      {"cancel, other folder", plat::vbCancel, 2015, -1},
      {"overwrite, same folder", plat::vbYes, 15, 0},
      {"overwrite, other folder", plat::vbYes, 2015, 0},
      {"swap, same folder", plat::vbNo, 15, 0},
      {"swap, same folder, two parts", plat::vbNo, 1015, 0},
      {"swap, other folder", plat::vbNo, 2015, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Connect(kSharedOneTwo);
    MakeCart(12, "twelve");
    MakeCart(c.dest, "dest");
    MakeFile(c.dest, "DST", "only at the destination");
    CartInfo source = Get(12);
    CartInfo dest = Filled("dest", 5);
    // A distinct reserved byte makes the byte-for-byte checks below fail if a move or swap dropped
    // the reserved bytes.
    dest.Reserved2[5] = 0x42;  // reserved bytes travel with the record
    Put(c.dest, dest);
    // The record is read back so dest holds it as stored, in the form the later Bytes comparisons
    // see.
    dest = Get(c.dest);
    std::string destFolderBefore;
    PointerRecordingUi ui;
    ui.answers = {c.answer};
    // Cancel gives -1 and leaves both carts alone. Yes and No both return 0.
    EXPECT_EQ(MoveCart(12, c.dest), c.result);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text, MoveQuestion(12, c.dest));
    // DefaultButton2 in YesNoCancel makes No, the swap, the default answer.
    EXPECT_EQ(ui.messages[0].style, plat::vbYesNoCancel | plat::vbQuestion | plat::vbDefaultButton2);
    if (c.answer == plat::vbCancel) {
      EXPECT_EQ(Bytes(Get(12)), Bytes(source));
      EXPECT_EQ(Bytes(Get(c.dest)), Bytes(dest));
      EXPECT_EQ(Content(12, "WAV"), "audio of twelve");
      EXPECT_EQ(Content(c.dest, "WAV"), "audio of dest");
      EXPECT_EQ(Content(c.dest, "DST"), "only at the destination");
    } else if (c.answer == plat::vbYes) {
      EXPECT_EQ(Bytes(Get(c.dest)), Bytes(source));
      EXPECT_EQ(Bytes(Get(12)), Bytes(EmptyCart));
      // Overwriting empties cart 12 of record and files, and the destination's own DST file is
      // gone.
      EXPECT_TRUE(Names(12).empty());
      EXPECT_EQ(Content(c.dest, "WAV"), "audio of twelve");
      EXPECT_EQ(Content(c.dest, "DST"), "<none>");
    } else {
      // The records are exchanged byte for byte, and so are the files.
      EXPECT_EQ(Bytes(Get(c.dest)), Bytes(source));
      EXPECT_EQ(Bytes(Get(12)), Bytes(dest));
      EXPECT_EQ(Content(c.dest, "WAV"), "audio of twelve");
      EXPECT_EQ(Content(c.dest, "TXT"), "notes of twelve");
      EXPECT_EQ(Content(c.dest, "DST"), "<none>");
      EXPECT_EQ(Content(12, "WAV"), "audio of dest");
      EXPECT_EQ(Content(12, "xyz"), "extra of dest");
      EXPECT_EQ(Content(12, "DST"), "only at the destination");
      // Cart 12 now holds the destination's four files (WAV, TXT, xyz, DST), and the destination
      // holds the source's three.
      EXPECT_EQ(Names(12).size(), 4u);
      EXPECT_EQ(Names(c.dest).size(), 3u);
    }
    // No temporary files are left in either folder.
    for (const std::string& f : {Folder(1), Folder(CartPart(c.dest))})
      for (const std::string& n : FolderNames(f))
        EXPECT_TRUE(n.rfind("ADK", 0) == 0 || n.rfind("Carts", 0) == 0) << n;
    EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
    TearDown();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
}

TEST_F(CartMoveTest, MoveOntoEmptyRecordWithFiles) {
  // Same folder: the rename onto an existing name fails and the move stops.
  {
    // kSharedOneTwo keeps carts 12 and 15 in one folder, so the move works by renaming.
    Connect(kSharedOneTwo);
    MakeCart(12, "twelve");
    // Cart 15's record is empty but it has a file, so no question comes, and renaming ADK00012.TXT
    // meets an existing ADK00015.TXT.
    MakeFile(15, "TXT", "left behind");
    CartInfo source = Get(12);
    PointerRecordingUi ui;
    int32_t r = MoveCart(12, 15);
    // The failure result is positive. The checks below show nothing moved and both records stayed
    // as they were.
    EXPECT_GT(r, 0);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text.rfind("There was a problem renaming the file : ADK00012.TXT and", 0), 0u)
        << ui.messages[0].text;
    EXPECT_EQ(ui.pointers[0], plat::vbDefault);
    EXPECT_EQ(Content(15, "TXT"), "left behind");
    EXPECT_EQ(Content(12, "TXT"), "notes of twelve");
    EXPECT_EQ(Content(12, "WAV"), "audio of twelve");
    EXPECT_EQ(Bytes(Get(12)), Bytes(source));
    EXPECT_EQ(Bytes(Get(15)), Bytes(EmptyCart));
    EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
  }
  // Another folder: the destination's files are deleted without a question.
  {
    // This block goes on with cart 12 left whole by the failed move above.
    MakeFile(2015, "TXT", "left behind");
    MakeFile(2015, "OLD", "left behind");
    CartInfo source = Get(12);
    plat::ScopedRecordingUi ui;
    // Across folders the leftover files are cleared without a question and the move succeeds. OLD,
    // which the source never had, is gone too.
    EXPECT_EQ(MoveCart(12, 2015), 0);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(Content(2015, "TXT"), "notes of twelve");
    EXPECT_EQ(Content(2015, "OLD"), "<none>");
    EXPECT_EQ(Bytes(Get(2015)), Bytes(source));
    EXPECT_TRUE(Names(12).empty());
  }
}

TEST_F(CartMoveTest, MoveRefusesNoCartsWithoutAMessage) {
  Connect();
  MakeCart(12, "twelve");
  plat::ScopedRecordingUi ui;
  // Cart 0, a cart moved onto itself and cart 10000, past the range, are all refused with -1.
  for (auto [s, d] : std::vector<std::pair<int32_t, int32_t>>{{0, 12}, {12, 0}, {12, 12}, {0, 0}, {12, 10000}}) {
    SCOPED_TRACE(std::to_string(s) + " to " + std::to_string(d));
    EXPECT_EQ(MoveCart(s, d), -1);
  }
  EXPECT_TRUE(ui.messages.empty());
  // The refusals leave cart 12's files untouched.
  EXPECT_EQ(Content(12, "WAV"), "audio of twelve");
}

// Every file of a folder with its bytes, hidden ones too.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  // A map keeps the names sorted and holds the contents, so == on two snapshots checks both which
  // files exist and their bytes.
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::directory_iterator(folder))
    files[e.path().filename().string()] = ts::ReadFile(e.path().string());
  return files;
}

// The destination's folder fills up during the copy: the failure is
// reported, nothing is left there, and the destination keeps its files and
// record (a move its source too), whatever was asked.
struct FullCase {
  const char* name;
  // true runs MoveCart, false runs CopyCart with its third argument false.
  bool move;
  bool occupied;  // cart 2015 holds a cart of its own
  int answer;     // to the overwrite question, when one comes
};

// The parameterised form of CartMoveTest, run once per FullCase.
class CartMoveFullFolder : public CartMoveTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(CartMoveFullFolder, AFullDestinationFolderKeepsTheDestinationAsItWas) {
  const FullCase& c = GetParam();
  std::filesystem::create_directories(dir / "p3");
  // Part 3's folder becomes a 600k tmpfs, so the 1 MiB audio written below cannot fit in it.
  ts::SmallFileSystem small(dir / "p3", "600k");
  if (!small.mounted) GTEST_SKIP() << "no tmpfs here";
  Connect();
  MakeCart(12, "twelve");
  // 1 << 20 is 1,048,576 bytes, over the 600k limit of the folder where cart 2015 lives.
  MakeFile(12, "WAV", std::string(1 << 20, 'a'));
  if (c.occupied) MakeCart(2015, "dest");
  // The snapshots are taken after all setup, so any change made by the failed operation shows.
  const auto sourceFiles = FolderFiles(Folder(1)), destFiles = FolderFiles(Folder(3));
  PointerRecordingUi ui;
  ui.answers = {c.answer};
  // When cart 2015 is empty no question comes and ui.answers goes unused.
  const int32_t r = c.move ? MoveCart(12, 2015) : CopyCart(12, 2015, false);
  EXPECT_GT(r, 0);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().text, "There was a problem copying the file : ADK00012.WAV");
  EXPECT_EQ(ui.pointers.back(), plat::vbDefault);
  EXPECT_TRUE(FolderFiles(Folder(1)) == sourceFiles);
  EXPECT_TRUE(FolderFiles(Folder(3)) == destFiles);
  // Names any file present after the failure that was not there before.
  for (const auto& [name, bytes] : FolderFiles(Folder(3))) EXPECT_TRUE(destFiles.count(name)) << name;
  EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
}

// The lambda names each instance by its name field. Answer 0 marks the cases where no question is
// asked.
INSTANTIATE_TEST_SUITE_P(Cases, CartMoveFullFolder,
                         ::testing::Values(FullCase{"CopyToAnEmptyCart", false, false, 0},
                                           FullCase{"CopyOverACart", false, true, plat::vbYes},
                                           FullCase{"MoveToAnEmptyCart", true, false, 0},
                                           FullCase{"MoveOverACart", true, true, plat::vbYes},
                                           FullCase{"SwapWithACart", true, true, plat::vbNo}),
                         [](const ::testing::TestParamInfo<FullCase>& i) { return std::string(i.param.name); });

// A swap across folders whose second half finds the source's folder full:
// nothing is left half copied in the source's folder, and the swap is
// taken back whole: both carts keep their files and records.
TEST_F(CartMoveTest, ASwapIntoAFullFolderLeavesNoPartialFile) {
  // Here the small folder holds the swap's source, cart 2012, while cart 15 in part 1 has the 1
  // MiB audio that must go into it.
  std::filesystem::create_directories(dir / "p3");
  ts::SmallFileSystem small(dir / "p3", "600k");
  if (!small.mounted) GTEST_SKIP() << "no tmpfs here";
  Connect();
  MakeCart(2012, "twenty twelve");
  MakeCart(15, "fifteen");
  MakeFile(15, "WAV", std::string(1 << 20, 'f'));
  const auto oneBefore = FolderFiles(Folder(1)), threeBefore = FolderFiles(Folder(3));
  PointerRecordingUi ui;
  ui.answers = {plat::vbNo};
  // The answer No chooses the swap, whose second half cannot fit into part 3.
  EXPECT_GT(MoveCart(2012, 15), 0);
  // Two messages come: the move question, then the copy failure.
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[1].text.rfind("There was a problem copying the file : ", 0), 0u) << ui.messages[1].text;
  EXPECT_EQ(ui.messages[1].text.substr(ui.messages[1].text.size() - 4), ".WAV");
  // Both folders match their snapshots byte for byte, so anything the first half copied into part
  // 1 was removed again.
  EXPECT_TRUE(FolderFiles(Folder(1)) == oneBefore);
  EXPECT_TRUE(FolderFiles(Folder(3)) == threeBefore);
  EXPECT_EQ(Content(15, "WAV"), std::string(1 << 20, 'f'));
  EXPECT_EQ(Content(2012, "WAV"), "audio of twenty twelve");
}

// A blank part folder once made cart files be listed in the working folder
// and created or deleted at the file-system root.
TEST_F(CartMoveTest, APartWithABlankFolderHasNoCartFiles) {
  Connect();
  // Cart 1 keeps real files, to serve as the other end of copies and moves with cart 1001.
  MakeCart(1, "one");
  const std::string work = dir / "work";
  std::filesystem::create_directories(work);
  // Bystander files named for cart 1001 in the working folder must survive, showing that a blank
  // folder is not taken as the current one.
  ts::WriteFile(work + "/ADK01001.WAV", "bystander");
  ts::WriteFile(work + "/ADK01001.TXT", "bystander");
  const std::string oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(work);
  // Restores the working folder and deletes anything at the root named for cart 1001, even when an
  // assertion stopped the test midway.
  struct Restore {
    std::string cwd;
    ~Restore() {
      std::filesystem::current_path(cwd);
      for (const char* ext : {"WAV", "TXT", "xyz", "LST"}) std::filesystem::remove(std::string("/ADK01001.") + ext);
    }
  } restore{oldCwd};

  for (const char* blank : {"", "   "}) {
    SCOPED_TRACE("[" + std::string(blank) + "]");
    // CartLocations[1] is the part holding cart 1001. Both a blank path and a spaces-only path are
    // tried.
    CartLocations[1].Path = blank;
    plat::ScopedRecordingUi ui;
    EXPECT_EQ(CartFileBase(1001), "");
    EXPECT_EQ(CartAudioFile(1001), "");
    EXPECT_EQ(CartNotesFile(1001), "");
    EXPECT_TRUE(CartFileNames(1001).empty());
    // Deleting returns 0, since there is nothing to delete, while copies and moves in either
    // direction are refused with -1.
    EXPECT_EQ(DeleteCart(1001, true, false), 0);
    EXPECT_EQ(CopyCart(1, 1001, true), -1);
    EXPECT_EQ(CopyCart(1001, 1, true), -1);
    EXPECT_EQ(MoveCart(1, 1001), -1);
    EXPECT_EQ(MoveCart(1001, 1), -1);
    // With individual cart list files on, writing the record is still refused with -1, and the
    // flag is turned off again at once.
    UseIndividualCartListFiles = 1;
    CartInfo info = Filled("nowhere", 2);
    EXPECT_EQ(WriteCartInfo(info, 1001), -1);
    UseIndividualCartListFiles = 0;
    EXPECT_TRUE(ui.messages.empty());
    for (const char* ext : {"WAV", "TXT", "xyz", "LST"}) {
      EXPECT_FALSE(std::filesystem::exists(std::string("/ADK01001.") + ext)) << ext;
      // No ".LST" file, which a blank base plus the extension would name, may appear in the
      // working folder.
      EXPECT_FALSE(std::filesystem::exists(work + "/.LST"));
    }
    // The bystanders are still the only files in work.
    EXPECT_EQ(FolderNames(work), (std::vector<std::string>{"ADK01001.TXT", "ADK01001.WAV"}));
    EXPECT_EQ(Content(1, "WAV"), "audio of one");
  }
}

TEST_F(CartMoveTest, NextEmptyCart) {
  Connect();
  Put(5, Filled("a", 1));
  Put(6, Filled("b", 1));
  Put(9999, Filled("c", 1));
  struct Case {
    int32_t start, found;
  } cases[] = {{1, 1}, {5, 7}, {6, 7}, {7, 7}, {9998, 9998}, {9999, 0}, {10000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(NextEmptyCart(c.start), c.found);
    EXPECT_EQ(plat::ScreenMousePointer(), plat::vbDefault);
  }
  Put(9999, EmptyCart);
  // Once emptied, 9999 is its own answer, because the start cart itself counts.
  EXPECT_EQ(NextEmptyCart(9999), 9999);
  // A part whose records cannot be read is not known to be empty: it is
  // passed over.
  plat::FileClose(CartLocations[2].FileNumber);
  CartLocations[2].FileNumber = 0;
  // Carts 1 to 2000 fill the first two parts, so with the third passed over the expected answer is
  // 3001, the first cart after it.
  for (int32_t c = 1; c <= 2000; ++c) Put(c, Filled("full", 1));
  EXPECT_EQ(NextEmptyCart(1), 3001);
}

}  // namespace
