// The progress titles of the shell copies that moving and copying carts make.
#include <QApplication>
#include <QProgressDialog>

#include <functional>

#include "cartstore_fixture.h"
#include "guimain.h"

using namespace cartstore_test;

namespace {

// Collects the title of every progress window that is shown.
class ProgressTitles : public QObject {
 public:
  // Installed on the whole application, so every progress dialog's Show event passes through this
  // filter.
  ProgressTitles() { qApp->installEventFilter(this); }
  ~ProgressTitles() override { qApp->removeEventFilter(this); }
  std::vector<std::string> titles;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* p = qobject_cast<QProgressDialog*>(o)) titles.push_back(p->windowTitle().toStdString());
    // Returning false lets every event go on to its target unchanged.
    return false;
  }
};

class CartCopyTitlesTest : public CartStoreTest {
 protected:
  // Each cart has a record, a WAV file and a TXT file, so a copy has both audio and other files to
  // carry.
  void MakeCart(int32_t cart, const std::string& tag) {
    Put(cart, Filled(tag, 5));
    MakeFile(cart, "wav", "audio of " + tag);
    MakeFile(cart, "TXT", "notes of " + tag);
  }
};

TEST_F(CartCopyTitlesTest, CopyAndMoveAcrossFolders) {
  struct Case {
    std::string name;
    int answer;  // to the overwrite question, 0 for none
    std::function<int32_t()> run;
    std::vector<std::string> titles;
  } cases[] = {
      {"copy", 0, [] { return CopyCart(12, 2012, false); }, {"Copying Cart Files", "Copying Cart Audio"}},
      {"move", 0, [] { return MoveCart(12, 2012); }, {"Copying Cart Files", "Copying Cart Audio"}},
      {"swap",
       plat::vbNo,
       [] { return MoveCart(12, 2012); },
       {"Copying Cart Files", "Copying Cart Audio", "Moving Cart Files", "Moving Cart Files"}},
  };
  // Each case resets the fixture and empties the scratch folder, so no cart from an earlier case
  // remains.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Connect();
    MakeCart(12, "twelve");
    // Filling cart 2012 makes the move ask about overwriting. Answering No swaps the two carts,
    // which shows two extra "Moving Cart Files" windows.
    if (c.answer) MakeCart(2012, "other");
    plat::ScopedRecordingUi ui;
    if (c.answer) ui.answers = {c.answer};
    ProgressTitles seen;
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(seen.titles, c.titles);
    TearDown();
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
  }
}

}  // namespace
