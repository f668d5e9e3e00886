// Test program set-up of the control library: a scratch registry that the
// build's register tool fills with kxControls, and the one QApplication.
#pragma once
#include <QApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "guiapp.h"
#include "testsupport.h"

namespace ctltest {

inline std::string LibraryPath() { return ts::BinDir() + "/kxControls.so"; }

// Registers the library with the build's tool into `registry`; "" or the
// tool's complaint.
inline std::string RegisterWithTool(const std::string& registry, bool unregister = false) {
  QProcess p;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("NEWSRIG_REGISTRY", QString::fromStdString(registry));
  p.setProcessEnvironment(e);
  QStringList args;
  if (unregister) args << "/u";
  args << QString::fromStdString(LibraryPath());
  p.start(QString::fromStdString(ts::BinDir() + "/regsvr"), args);
  if (!p.waitForFinished(60000)) return "regsvr did not finish";
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return "regsvr failed: " + p.readAllStandardError().toStdString();
  return "";
}

inline int Main(const char* tag, int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static ts::ScratchDir dir(tag);
  std::string reg = dir / "controls.reg";
  ::setenv("NEWSRIG_REGISTRY", reg.c_str(), 1);
  ts::GuiApp();
  if (std::string err = RegisterWithTool(reg); !err.empty()) {
    std::fprintf(stderr, "cannot register kxControls: %s\n", err.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace ctltest

#define CONTROLS_TEST_MAIN(tag) \
  int main(int argc, char** argv) { return ctltest::Main(tag, argc, argv); }
