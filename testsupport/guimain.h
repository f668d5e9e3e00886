// The main of a test program whose tests share one QApplication, made
// before the first test and kept to the end; the offscreen platform unless
// QT_QPA_PLATFORM names another. Included by the program's one source file
// in place of GoogleTest's own main.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
