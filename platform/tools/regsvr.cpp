// Registers (or with /u unregisters) control libraries by calling their
// register entry point: regsvr [/u] library...
#include <cstdio>
#include <cstring>
#include <string>

#include "axhost.h"

// Goes through the arguments in order: a /u or -u switch turns on unregistering for every library
// named after it. Each library's result is printed, with failures going to stderr with their code
// in hex. Exits with 2 when no library was named, 1 when any failed, else 0.
int main(int argc, char** argv) {
  bool unregister = false;
  int failures = 0, done = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "/u") || !std::strcmp(argv[i], "-u")) {
      unregister = true;
      continue;
    }
    std::string error;
    plat::ax::HResult hr = plat::ax::RegisterServerFile(argv[i], unregister, &error);
    if (plat::ax::Failed(hr)) {
      std::fprintf(stderr, "regsvr: %s: %s (0x%08X)\n", argv[i], error.c_str(), static_cast<unsigned>(hr));
      ++failures;
    } else {
      std::printf("regsvr: %s %s in %s\n", argv[i], unregister ? "unregistered" : "registered",
                  plat::ax::RegistryPath().c_str());
    }
    ++done;
  }
  if (!done) {
    std::fprintf(stderr, "usage: regsvr [/u] library...\n");
    return 2;
  }
  return failures ? 1 : 0;
}
