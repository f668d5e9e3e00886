// The window grabber hosted by class id on a form: size limits through
// WM_GETMINMAXINFO, copy-data messages from another process, no subclassing
// in a designer, and several grabbers on one form.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "HWndGrab.h"
#include "axhost.h"
#include "controlsfixture.h"
#include "copydata.h"
#include "forms.h"
#include "hwnd.h"
#include "kxControls_ids.h"

using namespace kxcontrols;
using plat::ax::HostedControl;
using plat::ax::MemoryPropertyBag;
using plat::ax::Variant;

namespace {

// The form's own window procedure: counts what reaches it and sets its own
// minimum size.
struct FormProc {
  // Counts every message that reaches the form's own procedure, whether it was sent straight or
  // passed on by a grabber.
  static inline int calls = 0;
  static inline int minMax = 0;
  static inline int copyData = 0;
  // The procedure that was in place before Proc; Proc hands every message it does not answer
  // itself to this one.
  static inline plat::WNDPROC old = nullptr;
  // Answers WM_GETMINMAXINFO with a minimum of 123 by 45, so a result of 123 shows that the form's
  // own handling ran rather than a grabber's limits. WM_USER answers 77, which marks that a
  // message got through to the form.
  static plat::LRESULT Proc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    ++calls;
    if (m == plat::WM_COPYDATA) ++copyData;
    if (m == plat::WM_GETMINMAXINFO) {
      ++minMax;
      auto* mmi = reinterpret_cast<plat::MINMAXINFO*>(l);
      mmi->ptMinTrackSize = {123, 45};
      return 0;
    }
    if (m == plat::WM_USER) return 77;
    return plat::CallWindowProc(old, h, m, w, l);
  }
};

class Grab : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters are static and shared by all tests, so each test starts from zero.
    FormProc::calls = FormProc::minMax = FormProc::copyData = 0;
    form = std::make_unique<QWidget>();
    form->resize(200, 200);
    hwnd = plat::WindowOfWidget(form.get());
    // FormProc goes in before any grabber exists, so grabbers subclass on top of it. Later tests
    // expect exactly this procedure back once every grabber is gone.
    FormProc::old = reinterpret_cast<plat::WNDPROC>(
        plat::SetWindowLongPtr(hwnd, plat::GWLP_WNDPROC, reinterpret_cast<plat::LONG_PTR>(&FormProc::Proc)));
    // The value 4242 is a marker. A subclassing grabber puts its own pointer here and must restore
    // 4242 when it leaves.
    plat::SetWindowLongPtr(hwnd, plat::GWLP_USERDATA, 4242);
    // Grabbers are hosted on this child, while hwnd, the form's top-level window, is what they
    // subclass.
    client = new QWidget(form.get());
  }
  void TearDown() override {
    // The grabbers are removed first, while the form and its window still exist.
    grabbers.clear();
    form.reset();
  }
  // Creates a grabber by class id on the client widget. userMode false hosts it as in a designer.
  // A failed creation is reported and yields null.
  HostedControl* Add(bool userMode = true) {
    std::string err;
    auto c = HostedControl::Create(kClsidHWndGrab, client, userMode, &err);
    EXPECT_TRUE(c) << err;
    if (!c) return nullptr;
    c->InitNew();
    grabbers.push_back(std::move(c));
    return grabbers.back().get();
  }
  static HWndGrab& Ctl(HostedControl* c) { return *static_cast<HWndGrab*>(c->control()); }
  plat::WNDPROC Proc() { return reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtr(hwnd, plat::GWLP_WNDPROC)); }
  // Each field is filled with a distinct marker, so a test can see which fields a handler
  // overwrote. SendMessage runs the procedures synchronously before Ask returns.
  plat::MINMAXINFO Ask() {
    plat::MINMAXINFO mmi{};
    mmi.ptReserved = {1, 2};
    mmi.ptMaxSize = {3, 4};
    mmi.ptMaxPosition = {5, 6};
    mmi.ptMinTrackSize = {7, 8};
    mmi.ptMaxTrackSize = {9, 10};
    plat::SendMessage(hwnd, plat::WM_GETMINMAXINFO, 0, reinterpret_cast<plat::LPARAM>(&mmi));
    return mmi;
  }

  std::unique_ptr<QWidget> form;
  QWidget* client = nullptr;
  plat::HWND hwnd = 0;
  std::vector<std::unique_ptr<HostedControl>> grabbers;
};

// Limits are given in twips. minTrack and maxTrack are the pixel track sizes expected back.
struct LimitCase {
  int32_t minW, minH, maxW, maxH;
  plat::POINT minTrack, maxTrack;
};

class GrabLimits : public Grab, public ::testing::WithParamInterface<LimitCase> {};

// Each twips value is divided by 15 and rounded to the nearest pixel. For example, 1007 gives
// 67.13, so 67. 6008 gives 400.53, so 401. 6007 gives 400.47, so 400. 15 gives exactly 1.
TEST_P(GrabLimits, TwipsBecomePixels) {
  const LimitCase& k = GetParam();
  HostedControl* g = Add();
  g->Put(DISPID_MinWidth, k.minW);
  g->Put(DISPID_MinHeight, k.minH);
  g->Put(DISPID_MaxWidth, k.maxW);
  g->Put(DISPID_MaxHeight, k.maxH);
  g->Put(DISPID_LimitWindowSize, true);
  plat::MINMAXINFO mmi = Ask();
  EXPECT_EQ(mmi.ptMinTrackSize.x, k.minTrack.x);
  EXPECT_EQ(mmi.ptMinTrackSize.y, k.minTrack.y);
  EXPECT_EQ(mmi.ptMaxTrackSize.x, k.maxTrack.x);
  EXPECT_EQ(mmi.ptMaxTrackSize.y, k.maxTrack.y);
  // The rest as received, and the form's own procedure not asked.
  EXPECT_EQ(mmi.ptReserved.x, 1);
  EXPECT_EQ(mmi.ptMaxSize.y, 4);
  EXPECT_EQ(mmi.ptMaxPosition.x, 5);
  // With limits on, the grabber answers the message itself and does not pass it to the form.
  EXPECT_EQ(FormProc::minMax, 0);
}

INSTANTIATE_TEST_SUITE_P(Twips, GrabLimits,
                         ::testing::Values(LimitCase{1000, 1000, 6000, 6000, {67, 67}, {400, 400}},
                                           LimitCase{1007, 1008, 6007, 6008, {67, 67}, {400, 401}},
                                           LimitCase{0, 15, 30, 45, {0, 1}, {2, 3}},
                                           // A minimum above the maximum is kept as it is.
                                           LimitCase{3000, 3000, 1500, 1500, {200, 200}, {100, 100}}),
                         [](const auto& info) {
                           const LimitCase& k = info.param;
                           // Produces names such as min1000x1000max6000x6000.
                           return "min" + std::to_string(k.minW) + "x" + std::to_string(k.minH) + "max" +
                                  std::to_string(k.maxW) + "x" + std::to_string(k.maxH);
                         });

// The default limits of 1000 and 6000 twips are 67 and 400 pixels, and they apply to the outer
// size including the frame. With the limit off again, the form's own minimum of 123 returns.
TEST_F(Grab, FormKeepsWithinTheLimits) {
  HostedControl* g = Add();
  form->show();
  auto outer = [&] { return form->frameGeometry().size(); };
  // The form's own limits first; ours count from the next change of size.
  ASSERT_TRUE(ts::WaitFor([&] { return FormProc::minMax > 0; }));
  g->Put(DISPID_LimitWindowSize, true);
  form->resize(150, 150);
  ASSERT_TRUE(ts::WaitFor([&] { return form->size() == QSize(150, 150); }));
  form->resize(10, 10);
  ASSERT_TRUE(ts::WaitFor([&] { return outer() == QSize(67, 67); })) << outer().width() << "x" << outer().height();
  form->resize(1000, 1000);
  ASSERT_TRUE(ts::WaitFor([&] { return outer() == QSize(400, 400); })) << outer().width() << "x" << outer().height();
  // Unlimited again: the form's own handling decides.
  g->Put(DISPID_LimitWindowSize, false);
  form->resize(300, 300);
  ASSERT_TRUE(ts::WaitFor([&] { return form->size() == QSize(300, 300); }));
  form->resize(10, 10);
  ASSERT_TRUE(ts::WaitFor([&] { return outer().width() == 123; })) << outer().width();
}

// Limits set before the form shows hold for its outer size from the start:
// a size too small asked before the showing (and the frame) ends at the
// outer minimum, not at that minimum inside the frame.
TEST_F(Grab, LimitsHoldForTheOuterSizeFromTheFirstShowing) {
  HostedControl* g = Add();
  g->Put(DISPID_LimitWindowSize, true);
  auto outer = [&] { return form->frameGeometry().size(); };
  form->resize(10, 10);
  form->show();
  // This guard proves a frame exists. Without one, the outer and inner sizes would be equal and
  // the check below could not tell them apart.
  ASSERT_TRUE(ts::WaitFor([&] { return form->isVisible() && outer() != form->size(); }))
      << "the platform draws no frame";
  ASSERT_TRUE(ts::WaitFor([&] { return outer() == QSize(67, 67); })) << outer().width() << "x" << outer().height();
  form->resize(10, 10);
  ASSERT_TRUE(ts::WaitFor([&] { return outer() == QSize(67, 67); })) << outer().width() << "x" << outer().height();
  form->resize(1000, 1000);
  ASSERT_TRUE(ts::WaitFor([&] { return outer() == QSize(400, 400); })) << outer().width() << "x" << outer().height();
}

// LimitWindowSize is off by default, so the message reaches the form. The form sets 123, and the
// maximum track size keeps the 9 that Ask sent.
TEST_F(Grab, WithoutLimitTheFormsOwnHandlingStays) {
  Add();
  plat::MINMAXINFO mmi = Ask();
  EXPECT_EQ(FormProc::minMax, 1);
  EXPECT_EQ(mmi.ptMinTrackSize.x, 123);
  EXPECT_EQ(mmi.ptMaxTrackSize.x, 9);
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_USER, 0, 0), 77);
}

// Runs this test program as the other process: sends one copy-data
// message and prints what came back.
std::string SendFromOtherProcess(const std::string& address, const std::string& text) {
  ts::Child child("/proc/self/exe", {"--send-copydata", address, text});
  // This waits up to 60 seconds for the child, which itself waits up to 30 seconds for the send.
  EXPECT_TRUE(ts::WaitFor([&] { return !child.Running(); }, 60000));
  std::string out = child.Output();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// handler says whether an event handler is attached, and retCode is what that handler writes into
// its second argument.
struct CopyCase {
  const char* name;
  bool handler;
  int32_t retCode;
  std::string expect;  // what the sender prints
};

class GrabCopyData : public Grab, public ::testing::WithParamInterface<CopyCase> {};

// The grabber raises CopyDataReceived with a pointer to the COPYDATASTRUCT and a return code that
// starts at 0. Whatever the handler writes there becomes the sender's result; with no handler the
// result stays 0. The number 7 is the dwData that main sends.
TEST_P(GrabCopyData, FromAnotherProcess) {
  const CopyCase& k = GetParam();
  HostedControl* g = Add();
  std::string seen;
  uintptr_t number = 0;
  int events = 0;
  if (k.handler) {
    g->onEvent = [&](plat::ax::DispId id, std::vector<Variant>& a) {
      ASSERT_EQ(id, DISPID_CopyDataReceived);
      ASSERT_EQ(a.size(), 2u);
      EXPECT_EQ(a[1].ToLong(), 0);
      auto* cds = reinterpret_cast<const plat::COPYDATASTRUCT*>(a[0].ToPtr());
      number = cds->dwData;
      seen.assign(static_cast<const char*>(cds->lpData), cds->cbData);
      ++events;
      a[1] = Variant(k.retCode);
    };
  }
  std::string address = plat::WindowAddress(hwnd);
  ASSERT_FALSE(address.empty());
  EXPECT_EQ(SendFromOtherProcess(address, "wire story 1"), k.expect);
  if (k.handler) {
    EXPECT_EQ(events, 1);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(seen, "wire story 1");
  }
  EXPECT_EQ(FormProc::copyData, 0);  // not passed to the form
}

INSTANTIATE_TEST_SUITE_P(Handlers, GrabCopyData,
                         ::testing::Values(CopyCase{"retCode5", true, 5, "result 5"},
                                           CopyCase{"negative", true, -2, "result -2"},
                                           CopyCase{"noHandler", false, 0, "result 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The address of a destroyed window, and two other strings that name no window, all make the child
// print failed.
TEST_F(Grab, CopyDataToAWindowThatIsGone) {
  Add();
  std::string address = plat::WindowAddress(hwnd);
  plat::HWND other = plat::CreateWindowHandle();
  std::string gone = plat::WindowAddress(other);
  plat::DestroyWindowHandle(other);
  EXPECT_EQ(SendFromOtherProcess(gone, "x"), "failed");
  EXPECT_EQ(SendFromOtherProcess("99999999:12", "x"), "failed");
  EXPECT_EQ(SendFromOtherProcess("nonsense", "x"), "failed");
  // The same process reaches its own windows too.
  std::string text = "own";
  // This send runs in the same process. No handler is attached, so the result is 0.
  EXPECT_EQ(plat::SendCopyData(address, 0, 1, text.data(), 3), 0);
}

// In a designer the window is left alone. Properties are still stored and still raise change
// notices, but the size message reaches the form even with limits on.
TEST_F(Grab, NoSubclassingInADesigner) {
  HostedControl* g = Add(false);
  EXPECT_EQ(Proc(), &FormProc::Proc);
  EXPECT_EQ(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA), 4242);
  EXPECT_EQ(Ctl(g).SubclassedWindow(), 0);
  std::vector<std::string> changed;
  g->onPropertyChanged = [&](const std::string& n) { changed.push_back(n); };
  g->Put(DISPID_LimitWindowSize, true);
  g->Put(DISPID_MinWidth, 1);
  g->Put(DISPID_MaxWidth, 2);
  g->Put(DISPID_MinHeight, 3);
  g->Put(DISPID_MaxHeight, 4);
  EXPECT_EQ(changed, (std::vector<std::string>{"LimitSize", "MinWidth", "MaxWidth", "MinHeight", "MaxHeight"}));
  EXPECT_EQ(g->Get(DISPID_MaxHeight).ToLong(), 4);
  Ask();
  EXPECT_EQ(FormProc::minMax, 1);
}

TEST_F(Grab, SubclassesAtMostOnce) {
  HostedControl* g = Add();
  plat::WNDPROC installed = Proc();
  EXPECT_NE(installed, &FormProc::Proc);
  // While subclassed, the window's user data holds the HWndGrab object itself.
  EXPECT_EQ(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA), reinterpret_cast<plat::LONG_PTR>(&Ctl(g)));
  Ctl(g).Subclass(hwnd);  // a second request does nothing
  MemoryPropertyBag bag;
  g->Load(bag);           // nor does loading
  EXPECT_EQ(Proc(), installed);
  int events = 0;
  g->onEvent = [&](plat::ax::DispId, std::vector<Variant>&) { ++events; };
  plat::COPYDATASTRUCT cds{1, 0, nullptr};
  plat::SendMessage(hwnd, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&cds));
  EXPECT_EQ(events, 1);
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_USER, 0, 0), 77);
  // Only WM_USER reached the form. The grabber consumed WM_COPYDATA.
  EXPECT_EQ(FormProc::calls, 1);
  grabbers.clear();
  EXPECT_EQ(Proc(), &FormProc::Proc);
  EXPECT_EQ(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA), 4242);
}

struct TwoCase {
  const char* name;
  int firstOut;  // index of the grabber removed first
};

class GrabTwo : public Grab, public ::testing::WithParamInterface<TwoCase> {};

// b subclasses on top of a. While b has no limit it passes WM_GETMINMAXINFO down to a, which
// answers 67. Once b limits with MinWidth 1500 it answers 100 itself. Only the top grabber raises
// the copy-data event and returns its code, 2. After one grabber leaves, the remaining one
// answers.
TEST_P(GrabTwo, BothWorkAndLeaveInAnyOrder) {
  HostedControl* a = Add();
  HostedControl* b = Add();
  std::vector<std::string> got;
  a->onEvent = [&](plat::ax::DispId, std::vector<Variant>& args) { got.push_back("a"); args[1] = Variant(int32_t{1}); };
  b->onEvent = [&](plat::ax::DispId, std::vector<Variant>& args) { got.push_back("b"); args[1] = Variant(int32_t{2}); };
  // The first limits the size, the second does not: the second passes the
  // message on to the first.
  a->Put(DISPID_LimitWindowSize, true);
  EXPECT_EQ(Ask().ptMinTrackSize.x, 67);
  EXPECT_EQ(FormProc::minMax, 0);
  b->Put(DISPID_LimitWindowSize, true);
  b->Put(DISPID_MinWidth, 1500);
  EXPECT_EQ(Ask().ptMinTrackSize.x, 100);
  // Everything else reaches the form once.
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_USER, 0, 0), 77);
  EXPECT_EQ(FormProc::calls, 1);
  plat::COPYDATASTRUCT cds{1, 0, nullptr};
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&cds)), 2);
  EXPECT_EQ(got, std::vector<std::string>{"b"});

  const TwoCase& k = GetParam();
  HostedControl* stays = k.firstOut == 0 ? b : a;
  grabbers.erase(grabbers.begin() + k.firstOut);
  got.clear();
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&cds)),
            stays == a ? 1 : 2);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(Ask().ptMinTrackSize.x, stays == a ? 67 : 100);
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_USER, 0, 0), 77);
  // Of the messages since the last count, only the second WM_USER reached the form.
  EXPECT_EQ(FormProc::calls, 2);

  grabbers.clear();
  EXPECT_EQ(Proc(), &FormProc::Proc);
  EXPECT_EQ(plat::GetWindowLongPtr(hwnd, plat::GWLP_USERDATA), 4242);
  EXPECT_EQ(Ask().ptMinTrackSize.x, 123);
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_COPYDATA, 0, reinterpret_cast<plat::LPARAM>(&cds)), 0);
  // The last two messages, the size query and the copy data, both reached the form, which brings
  // the total from 2 to 4.
  EXPECT_EQ(FormProc::calls, 4);
}

INSTANTIATE_TEST_SUITE_P(Orders, GrabTwo,
                         ::testing::Values(TwoCase{"firstOutFirst", 0}, TwoCase{"lastOutFirst", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Grab, AnotherSubclassOnTopStaysWorking) {
  HostedControl* g = Add();
  // The lambda captures nothing, so it can become a plain function pointer. It reaches the
  // procedure below it through this static.
  static plat::WNDPROC below = nullptr;
  below = reinterpret_cast<plat::WNDPROC>(plat::SetWindowLongPtr(
      hwnd, plat::GWLP_WNDPROC,
      reinterpret_cast<plat::LONG_PTR>(+[](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
        return plat::CallWindowProc(below, h, m, w, l);
      })));
  // The grabber is no longer the top procedure, so it cannot restore the form's procedure.
  // Messages still flow through the chain.
  grabbers.clear();  // leaves the other procedure in place
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_USER, 0, 0), 77);
  EXPECT_EQ(Ask().ptMinTrackSize.x, 123);
  HostedControl* again = Add();  // joins below the other procedure
  again->Put(DISPID_LimitWindowSize, true);
  EXPECT_EQ(Ask().ptMinTrackSize.x, 67);
  EXPECT_EQ(plat::SendMessage(hwnd, plat::WM_USER, 0, 0), 77);
  (void)g;
}

// Save writes nothing while every property is at its default. It writes in a fixed order, whatever
// order the Puts came in. Load reads in that same order and raises no change notices. Loading an
// empty bag restores the defaults of 1000, 6000 and false.
TEST_F(Grab, BagInOrderWithoutNotices) {
  struct LoggingBag : MemoryPropertyBag {
    std::vector<std::string> reads, writes;
    std::optional<Variant> Read(const std::string& n) override {
      reads.push_back(n);
      return MemoryPropertyBag::Read(n);
    }
    bool Write(const std::string& n, const Variant& v) override {
      writes.push_back(n);
      return MemoryPropertyBag::Write(n, v);
    }
  } bag;
  HostedControl* g = Add();
  g->Save(bag);
  EXPECT_TRUE(bag.writes.empty());
  g->Put(DISPID_MinHeight, 1);
  g->Put(DISPID_MinWidth, 2);
  g->Put(DISPID_MaxHeight, 3);
  g->Put(DISPID_MaxWidth, 4);
  g->Put(DISPID_LimitWindowSize, true);
  g->Save(bag);
  EXPECT_EQ(bag.writes, (std::vector<std::string>{"MinHeight", "MinWidth", "MaxHeight", "MaxWidth", "LimitSize"}));
  HostedControl* other = Add();
  std::vector<std::string> changed;
  other->onPropertyChanged = [&](const std::string& n) { changed.push_back(n); };
  other->Load(bag);
  EXPECT_EQ(bag.reads, (std::vector<std::string>{"MinHeight", "MinWidth", "MaxHeight", "MaxWidth", "LimitSize"}));
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(other->Get(DISPID_MaxWidth).ToLong(), 4);
  EXPECT_TRUE(other->Get(DISPID_LimitWindowSize).ToBool());
  MemoryPropertyBag empty;
  other->Load(empty);
  EXPECT_EQ(other->Get(DISPID_MinHeight).ToLong(), 1000);
  EXPECT_EQ(other->Get(DISPID_MaxWidth).ToLong(), 6000);
  EXPECT_FALSE(other->Get(DISPID_LimitWindowSize).ToBool());
}

}  // namespace

// In child mode this sends the text with dwData 7, without its terminator, waiting up to 30000 ms.
// It prints the result or failed and exits 0 in both cases, so the parent judges only the printed
// line.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--send-copydata") == 0) {
    auto r = plat::SendCopyData(argv[2], 0, 7, argv[3], static_cast<uint32_t>(std::strlen(argv[3])), 30000);
    if (r)
      std::printf("result %lld\n", static_cast<long long>(*r));
    else
      std::printf("failed\n");
    return 0;
  }
  // Otherwise this is the normal test run, which registers the controls in a scratch registry
  // under the tag grab.
  return ctltest::Main("grab", argc, argv);
}
