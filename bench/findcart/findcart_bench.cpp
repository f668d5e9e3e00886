// Cart search speed: a whole search of 9999 occupied carts that matches
// nothing, descriptions only and with notes files. Its yardstick is a
// minimal window program of our own: a label and a grid shown, the same
// 9999 records walked from the ten list files read once, the label set and
// the grid redrawn every 100 carts and an event pass after every cart, and
// nothing else (goal: the search at most 1.0 times that). Its grid has the
// search grid's size, columns and headings. Also how promptly
// events run during the search: the gaps between two runs of a zero timer
// (goal: the longest under 20 ms), against the step of a walk that reads
// each record from its file and runs events after every cart.
//
// `findcart_bench --descriptions N` runs only N description searches (for a
// profiler).
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Airdeck_Audio_Routines.h"
#include "filenums.h"
#include "flexgrid.h"
#include "forms.h"
#include "frmFindCart.h"
#include "msgbox.h"
#include "paths.h"

#include "cartbench.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::ReadListsOnce;
using bench::Seconds;

static double SearchOnce(frmFindCart* w, bool notes) {
  w->chkNotes->setChecked(notes);
  w->cmbSearchText->setEditText("no cart holds this");
  auto t0 = Clock::now();
  w->cmdFind_Click();
  auto t1 = Clock::now();
  if (w->gridResults->Rows() != 1) std::fprintf(stderr, "unexpected match\n");
  return Seconds(t0, t1);
}

// The best of `runs` whole searches.
static double Search(frmFindCart* w, bool notes, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, SearchOnce(w, notes));
  return best;
}

// The yardstick's walk: the ten list files read, then for each cart its
// record looked at and an event pass, with the progress label set and the
// grid redrawn every 100 carts. Its seconds.
static double MinimalWalk(QLabel* label, plat::FlexGrid* grid) {
  auto t0 = Clock::now();
  std::vector<char> records(9999u * 300u);
  size_t at = 0;
  for (int n = 1; n <= kCartParts; ++n) {
    std::ifstream in(CartLocations[n - 1].Path + "/Carts" + std::to_string(n) + ".lst", std::ios::binary);
    in.read(records.data() + at, static_cast<std::streamsize>(records.size() - at));
    at += static_cast<size_t>(in.gcount());
  }
  unsigned sum = 0;
  for (int32_t cart = 1; cart <= kLastCart; ++cart) {
    if (cart % 100 == 0) {
      label->setText(QString::number(cart));
      grid->SetRedraw(true);
      grid->Refresh();
      grid->SetRedraw(false);
    }
    sum += static_cast<unsigned char>(records[static_cast<size_t>(cart - 1) * 300]);
    plat::DoEvents();
  }
  grid->SetRedraw(true);
  if (sum == 12345678u) std::printf(" ");
  return Seconds(t0, Clock::now());
}

struct Gaps {
  size_t passes = 0;
  double mean = 0, longest = 0, median = 0;  // seconds
  double first = 0, last = 0;                // before the first pass, after the last
};

// The times between two runs of a zero timer (one run per event pass)
// while `work` runs.
template <class F>
static Gaps EventGaps(F work) {
  std::vector<Clock::time_point> at;
  at.reserve(200000);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { at.push_back(Clock::now()); });
  timer.start(0);
  at.push_back(Clock::now());
  work();
  at.push_back(Clock::now());
  timer.stop();
  Gaps g;
  std::vector<double> d;
  for (size_t i = 1; i < at.size(); ++i) d.push_back(Seconds(at[i - 1], at[i]));
  if (d.empty()) return g;
  g.passes = at.size() - 2;
  g.first = d.front();
  g.last = d.back();
  g.mean = Seconds(at.front(), at.back()) / static_cast<double>(d.size());
  std::sort(d.begin(), d.end());
  g.longest = d.back();
  g.median = d[d.size() / 2];
  return g;
}

int main(int argc, char** argv) {
  int profileRuns = 0;
  if (argc == 3 && std::strcmp(argv[1], "--descriptions") == 0) profileRuns = std::atoi(argv[2]);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  fs::path root = fs::temp_directory_path() / ("findcart-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  plat::ScopedRecordingUi ui;
  if (!bench::OpenListStore(root)) return 1;
  CartInfo info = bench::OccupiedCart("Benchmark cart with a description");
  for (int32_t cart = 1; cart <= kLastCart; ++cart) WriteCartInfo(info, cart);

  frmFindCart* w = FindCartWindow();
  w->CartStartNumber = 1;
  w->Show();
  if (profileRuns > 0) {
    Search(w, false, profileRuns);
    w->Unload();
    CloseCartboardParts();
    fs::remove_all(root);
    return 0;
  }
  double base = std::min(ReadListsOnce(), ReadListsOnce());
  // The yardstick window, shown beside the search window once a search has
  // given the results grid its size.
  SearchOnce(w, false);
  QWidget minimal;
  auto* label = new QLabel("0", &minimal);
  // Its grid shows what the search's grid shows while it searches: the same
  // size (the search makes it as tall as its frame allows), scroll bars,
  // columns and heading row, so both redraws draw the same.
  auto* grid = new plat::FlexGrid(&minimal);
  const plat::FlexGrid& shown = *w->gridResults;
  grid->setGeometry(0, 30, shown.width(), shown.height());
  plat::SetHeight(grid, plat::GetHeight(w->brdFindResults) - 80);
  grid->SetScrollBars(shown.ScrollBars());
  grid->SetCols(shown.Cols());
  grid->SetRows(1);
  grid->SetFixedRows(shown.FixedRows());
  grid->SetFixedCols(0);
  for (int c = 0; c < shown.Cols(); ++c) {
    grid->SetColWidth(c, shown.ColWidth(c));
    grid->SetTextMatrix(0, c, shown.TextMatrix(0, c));
  }
  minimal.resize(grid->width() + 20, grid->height() + 50);
  minimal.show();
  // Rounds of both in turn, so both see the same machine load; the best of
  // many, as one search takes only a few ticks of the clock.
  double descriptions = 1e9, least = 1e9;
  for (int run = 0; run < 25; ++run) {
    descriptions = std::min(descriptions, SearchOnce(w, false));
    least = std::min(least, MinimalWalk(label, grid));
  }
  const Gaps during = EventGaps([&] { SearchOnce(w, false); });
  const Gaps leastGaps = EventGaps([&] { MinimalWalk(label, grid); });
  // What a search costs besides its walk: a search of cart 9999 alone.
  w->CartStartNumber = 9999;
  const double oneCart = Search(w, false, 5);
  w->CartStartNumber = 1;
  // The hundred progress redraws of a whole walk, each with its event pass.
  double redraws = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    for (int32_t cart = 100; cart <= kLastCart; cart += 100) {
      plat::SetText(w->lblSearchCartNumber, std::to_string(cart));
      w->gridResults->SetRedraw(true);
      w->gridResults->Refresh();
      w->gridResults->SetRedraw(false);
      plat::DoEvents();
    }
    redraws = std::min(redraws, Seconds(t0, Clock::now()));
  }

  // The walk as it was: each record read from its file and events run
  // after every cart; and its two halves alone.
  CartInfo probe;
  double oldWalk = 1e9, reads = 1e9, passes = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    for (int32_t cart = 1; cart <= kLastCart; ++cart) {
      ReadCartInfo(probe, cart);
      plat::DoEvents();
    }
    auto t1 = Clock::now();
    for (int32_t cart = 1; cart <= kLastCart; ++cart) ReadCartInfo(probe, cart);
    auto t2 = Clock::now();
    for (int32_t cart = 1; cart <= kLastCart; ++cart) plat::DoEvents();
    auto t3 = Clock::now();
    oldWalk = std::min(oldWalk, Seconds(t0, t1));
    reads = std::min(reads, Seconds(t1, t2));
    passes = std::min(passes, Seconds(t2, t3));
  }
  const Gaps before = EventGaps([&] {
    for (int32_t cart = 1; cart <= kLastCart; ++cart) {
      ReadCartInfo(probe, cart);
      plat::DoEvents();
    }
  });
  double walkReads = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    CartRecordWalk walk;
    for (int32_t cart = 1; cart <= kLastCart; ++cart) walk.Read(probe, cart);
    walkReads = std::min(walkReads, Seconds(t0, Clock::now()));
  }

  for (int32_t cart = 1; cart <= kLastCart; ++cart) {
    std::ofstream(plat::ResolvePath(CartNotesFile(cart)), std::ios::binary)
        << "Notes of a benchmark cart: who, what, when.\r\n";
  }
  double withNotes = Search(w, true, 3);
  base = std::min(base, ReadListsOnce());

  auto us = [](double s) { return s * 1e6; };
  std::printf("event dispatcher: %s\n", QAbstractEventDispatcher::instance()->metaObject()->className());
  std::printf("read ten list files once:             %10.6f s\n", base);
  std::printf("minimal window program's walk:        %10.6f s  ratio %8.1f\n", least, least / base);
  std::printf("search of descriptions (9999 carts):  %10.6f s  ratio %8.1f  (goal 5)\n", descriptions,
              descriptions / base);
  std::printf("search to the minimal window program: ratio %.2f  (goal <= 1.0)\n", descriptions / least);
  std::printf("search with notes files:              %10.6f s  ratio %8.1f\n", withNotes, withNotes / base);
  std::printf("  search of one cart (set-up and end): %10.6f s  ratio %8.1f\n", oneCart, oneCart / base);
  std::printf("  99 progress redraws with events:    %10.6f s  ratio %8.1f\n", redraws, redraws / base);
  std::printf("  9999 records read one by one:       %10.6f s  ratio %8.1f\n", reads, reads / base);
  std::printf("  9999 records read by a walk:        %10.6f s  ratio %8.1f\n", walkReads, walkReads / base);
  std::printf("  9999 event passes, nothing pending: %10.6f s  ratio %8.1f\n", passes, passes / base);
  std::printf("  walk with a file read and events after every cart: %10.6f s  ratio %8.1f\n", oldWalk,
              oldWalk / base);
  std::printf("events during the search: %zu passes, gap mean %.2f us, median %.2f us, longest %.1f us\n",
              during.passes, us(during.mean), us(during.median), us(during.longest));
  std::printf("longest gap between two event passes during the search: %.1f ms  (goal < 20 ms); "
              "before the first pass %.1f ms, after the last %.1f ms\n",
              during.longest * 1e3, during.first * 1e3, during.last * 1e3);
  std::printf("events in the minimal window program: %zu passes, gap mean %.2f us, longest %.1f us\n",
              leastGaps.passes, us(leastGaps.mean), us(leastGaps.longest));
  std::printf("events after every cart:  %zu passes, gap mean %.2f us, median %.2f us, longest %.1f us\n",
              before.passes, us(before.mean), us(before.median), us(before.longest));
  std::printf("gap ratio, search to events after every cart: mean %.2f, median %.2f\n",
              during.mean / before.mean, during.median / before.median);
  w->Unload();
  CloseCartboardParts();
  fs::remove_all(root);
  return 0;
}
