#include <QApplication>

#include <cstdio>

#include "GeneralConstants.h"
#include "GeneralFunctions.h"
#include "StoryRefining.h"
#include "frmStoryProcessor.h"
#include "msgbox.h"
#include "process.h"
#include "testreport.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  plat::StartTestReport();
  plat::QuietPlatformNotices();
  plat::SetAppTitle(kRefinerTitle);
  // The one argument is the whole text after the program's name.
  const std::string argument = plat::CommandLineText(argc, argv);
  if (plat::AsksForUsage(argument)) {
    plat::PrintUsage("Refiner [<raw story>[|<feed ini>]]  (no argument: both are chosen in file dialogs)");
    return 2;
  }
  // A story or feed INI the command line names and that is not there is
  // said, and the run ends with status 1; the job still runs as ever (an
  // earlier run may have left the story half filed).
  int status = 0;
  if (!argument.empty()) {
    const refiner::StoryArguments a = refiner::SplitArguments(argument);
    if (SafeFileLen(a.story) < 0) {
      std::fprintf(stderr, "Refiner: no raw story %s\n", a.story.c_str());
      status = 1;
    }
    if (a.ini.empty() || SafeFileLen(a.ini) < 0) {
      std::fprintf(stderr, "Refiner: no feed INI %s\n", a.ini.empty() ? "(none after the |)" : a.ini.c_str());
      status = 1;
    }
  }
  frmStoryProcessor frm;
  if (!frm.Load(argument)) return status;
  app.exec();
  return status;
}
