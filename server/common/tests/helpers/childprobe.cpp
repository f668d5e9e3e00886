// A child program for the process tests: reports what it received.
// NEWSRIG_PROBE_OUT  file to write the report to (written whole at the end)
// NEWSRIG_PROBE_GO   when set, waits until this file exists before ending
// NEWSRIG_PROBE_SLEEP_MS  waits this long before ending
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (const char* go = std::getenv("NEWSRIG_PROBE_GO")) {
    for (int i = 0; i < 6000 && ::access(go, F_OK) != 0; ++i) ::usleep(10000);
  }
  if (const char* ms = std::getenv("NEWSRIG_PROBE_SLEEP_MS")) ::usleep(std::atoi(ms) * 1000);
  const char* out = std::getenv("NEWSRIG_PROBE_OUT");
  if (!out) return 2;
  std::string part = std::string(out) + ".part";
  {
    std::ofstream f(part, std::ios::binary);
    f << "argc=" << argc << "\n";
    for (int i = 1; i < argc; ++i) f << "arg" << i << "=" << argv[i] << "\n";
    const char* show = std::getenv("NEWSRIG_SHOW_STATE");
    f << "show=" << (show ? show : "-") << "\n";
    errno = 0;
    f << "nice=" << ::getpriority(PRIO_PROCESS, 0) << "\n";
    f << "policy=" << ::sched_getscheduler(0) << "\n";
  }
  std::rename(part.c_str(), out);
  return 0;
}
