#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include "process.h"

// The show state is read once per program, so this program sets it first.
TEST(StartupShowState, FirstWindowOnly) {
  ::setenv("NEWSRIG_SHOW_STATE", "3", 1);
  int argc = 1;
  char name[] = "show_state_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  EXPECT_EQ(plat::StartupShowState(), 3);
  QWidget first, second;
  plat::ApplyStartupShowState(&first);
  EXPECT_TRUE(first.isVisible());
  EXPECT_TRUE(first.windowState() & Qt::WindowMaximized);
  plat::ApplyStartupShowState(&second);
  EXPECT_TRUE(second.isVisible());
  EXPECT_FALSE(second.windowState() & Qt::WindowMaximized);
}
