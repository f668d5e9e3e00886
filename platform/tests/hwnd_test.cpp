// Window handles: replaceable procedure, user data, posted and sent
// messages delivered on the UI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "hwnd.h"
#include "testsupport.h"

using namespace plat;

namespace {

// One procedure call as Record saw it, including whether it ran on the application's main thread.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
  bool onUiThread;
};
// Every call Record has seen, in order; the fixture clears it before each test.
std::vector<Seen> seen;
// The procedure that Subclass hands other messages to; it is set from the value SetWindowLongPtr
// returns when Subclass is installed.
WNDPROC chained = nullptr;

LRESULT Record(HWND h, UINT m, WPARAM w, LPARAM l) {
  seen.push_back({h, m, w, l, QThread::currentThread() == qApp->thread()});
  // Returning w + 1 lets a test see that the procedure's result reaches SendMessage's caller: 41
  // gives 42.
  return static_cast<LRESULT>(w + 1);
}

// A subclass that takes WM_USER and hands the rest on.
LRESULT Subclass(HWND h, UINT m, WPARAM w, LPARAM l) {
  // WM_USER stops here, so Record never sees it.
  if (m == WM_USER) return 1000;
  return CallWindowProc(chained, h, m, w, l);
}

class Hwnd : public ::testing::Test {
 protected:
  void SetUp() override { seen.clear(); }
};

TEST_F(Hwnd, ProcedureAndUserDataAreReplaceable) {
  HWND h = CreateWindowHandle();
  ASSERT_TRUE(IsWindow(h));
  // A new handle starts with DefWindowProc and user data 0, and SetWindowLongPtr returns the value
  // it replaces.
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProc));
  EXPECT_EQ(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record)),
            reinterpret_cast<LONG_PTR>(&DefWindowProc));
  chained = reinterpret_cast<WNDPROC>(SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  EXPECT_EQ(chained, &Record);
  EXPECT_EQ(SetWindowLongPtr(h, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), 1234);

  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 1000);
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 41, -7), 42);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, WM_USER + 1);
  EXPECT_EQ(seen[0].l, -7);
  // After destroy, the handle is no longer a window: user data reads 0, and a sent message returns
  // 0 without reaching any procedure.
  EXPECT_TRUE(DestroyWindowHandle(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_USERDATA), 0);
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 0, 0), 0);
}

TEST_F(Hwnd, PostedFromAnotherThreadArriveInOrderOnTheUiThread) {
  HWND h = CreateWindowHandle();
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record));
  // The value is wider than 32 bits, so any narrowing of LPARAM on its way through the queue would
  // show.
  const LPARAM big = static_cast<LPARAM>(0x7FFF'1234'5678'9ABCLL);  // pointer-sized
  std::thread t([&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(PostMessage(h, WM_USER + 2, i, big));
  });
  t.join();
  // Posting does not call the procedure; delivery waits until the event loop runs, which here
  // happens inside WaitFor.
  EXPECT_TRUE(seen.empty()) << "posted messages wait for the event loop";
  ASSERT_TRUE(ts::WaitFor([&] { return seen.size() == 200; }));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(seen[i].w, static_cast<WPARAM>(i));
    EXPECT_EQ(seen[i].l, big);
    EXPECT_TRUE(seen[i].onUiThread);
  }
  DestroyWindowHandle(h);
}

TEST_F(Hwnd, SentFromAnotherThreadRunsOnTheUiThread) {
  HWND h = CreateWindowHandle();
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record));
  LRESULT r = 0;
  std::atomic<bool> done{false};
  std::thread t([&] {
    // SendMessage from another thread blocks until the UI thread has run the procedure; WaitFor
    // below keeps the UI thread's events running so that this can happen.
    r = SendMessage(h, WM_USER + 3, 9, 0);
    done = true;
  });
  ASSERT_TRUE(ts::WaitFor([&] { return done.load(); }));
  t.join();
  // 9 + 1 from Record.
  EXPECT_EQ(r, 10);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].onUiThread);
  DestroyWindowHandle(h);
}

TEST_F(Hwnd, MessagesForADestroyedWindowAreDropped) {
  HWND h = CreateWindowHandle();
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record));
  ASSERT_TRUE(PostMessage(h, WM_USER + 4, 0, 0));
  // Destroy calls the procedure with WM_DESTROY at once and drops the WM_USER + 4 message still in
  // the queue.
  DestroyWindowHandle(h);  // WM_DESTROY goes to the procedure first
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msg, WM_DESTROY);
  HWND again = CreateWindowHandle();
  EXPECT_NE(again, h) << "handles are never reused";
  SetWindowLongPtr(again, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record));
  EXPECT_FALSE(PostMessage(h, WM_USER + 5, 0, 0));
  ASSERT_TRUE(PostMessage(again, WM_USER + 6, 0, 0));
  ASSERT_TRUE(ts::WaitFor([&] { return seen.size() == 2; }));
  // One more pass of events gives a dropped message a chance to appear; none does.
  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].msg, WM_USER + 6);
  EXPECT_EQ(seen[1].hwnd, again);
  DestroyWindowHandle(again);
  EXPECT_FALSE(DestroyWindowHandle(again));
}

// A handler that waits in a nested loop still gets the messages posted
// meanwhile, and they come in order.
bool nestedWaitGotThem = false;
LRESULT Nesting(HWND h, UINT m, WPARAM w, LPARAM l) {
  Record(h, m, w, l);
  // Only the first message, with w 0, posts two more and waits. The posted ones carry w 1 and 2
  // and return at once, so there is no recursion.
  if (w == 0 && m == WM_USER) {
    PostMessage(h, m, 1, 0);
    PostMessage(h, m, 2, 0);
    // Waits up to 5000 ms in a nested loop inside the procedure, and that loop must deliver the
    // two posted messages.
    nestedWaitGotThem = ts::WaitFor([] { return seen.size() >= 3; }, 5000);
  }
  return 0;
}

TEST_F(Hwnd, NestedLoopsDeliverPostedMessages) {
  HWND h = CreateWindowHandle();
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Nesting));
  PostMessage(h, WM_USER, 0, 0);
  ASSERT_TRUE(ts::WaitFor([&] { return seen.size() == 3; }));
  EXPECT_TRUE(nestedWaitGotThem);
  EXPECT_EQ(seen[1].w, 1u);
  EXPECT_EQ(seen[2].w, 2u);
  DestroyWindowHandle(h);
}


// A message a procedure posts to itself comes after those queued before
// it, also those another thread posted.
LRESULT Reposting(HWND h, UINT m, WPARAM w, LPARAM l) {
  Record(h, m, w, l);
  // Each WM_USER is reposted as WM_USER + 1 with the same w; all three WM_USER messages were
  // queued first, so the three reposts come after them.
  if (m == WM_USER) PostMessage(h, WM_USER + 1, w, l);
  return 0;
}

TEST_F(Hwnd, RepostedMessagesQueueBehindEarlierOnes) {
  HWND h = CreateWindowHandle();
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Reposting));
  std::thread t([&] {
    for (int i = 0; i < 3; ++i) PostMessage(h, WM_USER, i, 0);
  });
  t.join();
  ASSERT_TRUE(ts::WaitFor([&] { return seen.size() == 6; }));
  const std::pair<UINT, WPARAM> want[] = {{WM_USER, 0},     {WM_USER, 1},     {WM_USER, 2},
                                          {WM_USER + 1, 0}, {WM_USER + 1, 1}, {WM_USER + 1, 2}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(seen[i].msg, want[i].first) << i;
    EXPECT_EQ(seen[i].w, want[i].second) << i;
  }
  DestroyWindowHandle(h);
}

// A procedure that waits in a nested event loop, as a modal box does,
// gets what another thread posts meanwhile, however the loop waits.
enum class Wait { Exec, ProcessEvents };
// Which kind of nested wait the procedure uses; the test runs both kinds.
Wait waitKind;
// Points at the test's std::thread, so the thread started inside the procedure can be joined by
// the test.
std::thread* poster = nullptr;
// The running QEventLoop, if there is one, so that the message with w 3 can quit it.
QEventLoop* waiting = nullptr;
bool inWait = false;
int gotWhileWaiting = 0;

LRESULT WaitingForAnotherThread(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_USER) return 0;
  Record(h, m, w, l);
  // Counts messages 1 to 3 that arrive while the procedure is still inside its wait.
  if (w != 0 && inWait) ++gotWhileWaiting;
  if (w == 3 && waiting) waiting->quit();
  // Only message 0 starts the poster thread and waits.
  if (w != 0) return 0;
  *poster = std::thread([h] {
    QThread::msleep(50);  // the loop below is asleep by now
    for (int i = 1; i <= 3; ++i) {
      PostMessage(h, WM_USER, i, 0);
      QThread::msleep(5);
    }
  });
  inWait = true;
  if (waitKind == Wait::Exec) {
    QEventLoop loop;
    waiting = &loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // never hang
    loop.exec();
    waiting = nullptr;
  } else {
    // The other kind of wait runs events in WaitFor until all four messages have been seen.
    ts::WaitFor([&] { return seen.size() >= 4; }, 5000);
  }
  inWait = false;
  return 0;
}

TEST_F(Hwnd, NestedLoopsGetWhatOtherThreadsPost) {
  for (Wait kind : {Wait::Exec, Wait::ProcessEvents}) {
    seen.clear();
    gotWhileWaiting = 0;
    waitKind = kind;
    std::thread t;
    poster = &t;
    HWND h = CreateWindowHandle();
    SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WaitingForAnotherThread));
    PostMessage(h, WM_USER, 0, 0);
    ASSERT_TRUE(ts::WaitFor([&] { return seen.size() == 4; })) << static_cast<int>(kind);
    t.join();
    EXPECT_EQ(gotWhileWaiting, 3) << static_cast<int>(kind);
    // The order is 0, 1, 2, 3 for both kinds of wait.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].w, i) << static_cast<int>(kind);
    DestroyWindowHandle(h);
  }
}

}  // namespace

// The tests use widgets and the main thread's event loop, so a QApplication is made before any
// test runs; the offscreen platform is used unless one is already set.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
