// Values across the dispatch interface and the registry of control classes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "axhost.h"
#include "testsupport.h"

using plat::ax::Variant;

namespace {

// nullopt marks a value that must fail to convert.
struct LongCase {
  Variant v;
  std::optional<int32_t> expect;
};

// True converts to -1, and doubles round half to even (2.5 to 2, 3.5 to 4, -2.5 to -2). Strings
// are trimmed and accept the &H prefix and an exponent. An empty string, any other text, trailing
// text, and values outside the 32-bit range all fail.
TEST(Variant, ConvertsToLongAsTheHostExpects) {
  const LongCase cases[] = {
      {Variant(), 0},
      {Variant(true), -1},
      {Variant(false), 0},
      {Variant(int16_t{-5}), -5},
      {Variant(int32_t{22050}), 22050},
      {Variant(intptr_t{123}), 123},
      {Variant(2.5), 2},   // half to even
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant("48000"), 48000},
      {Variant(" 1 "), 1},
      {Variant("&H10"), 16},
      {Variant("1e3"), 1000},
      {Variant("fast"), std::nullopt},
      {Variant(""), std::nullopt},
      {Variant("12abc"), std::nullopt},
      {Variant(3e9), std::nullopt},  // overflow
      {Variant(intptr_t{1} << 40), std::nullopt},
  };
  // The failure message shows the variant as a string.
  for (auto& k : cases) EXPECT_EQ(k.v.AsLong(), k.expect) << k.v.AsString();
}

TEST(Variant, OtherConversions) {
  // 40000 is beyond the 16-bit range, while -32768 is its lowest value and still fits.
  EXPECT_EQ(Variant(int32_t{40000}).AsInteger(), std::nullopt);
  EXPECT_EQ(Variant(int32_t{-32768}).AsInteger(), int16_t{-32768});
  EXPECT_EQ(Variant("True").AsBool(), true);
  EXPECT_EQ(Variant(int32_t{0}).AsBool(), false);
  EXPECT_EQ(Variant("maybe").AsBool(), std::nullopt);
  // A pointer-sized value with bits above 32 survives ToPtr unchanged.
  const intptr_t addr = static_cast<intptr_t>(0x7FFF'0000'1234LL);
  EXPECT_EQ(Variant(addr).ToPtr(), addr);
  EXPECT_EQ(Variant::Ptr(&addr).ToPtr(), reinterpret_cast<intptr_t>(&addr));
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant(int32_t{-7}).AsString(), "-7");
  // Equality compares types as well as values.
  EXPECT_EQ(Variant(int32_t{1}) == Variant(int16_t{1}), false) << "types differ";
}

// Registrations from several writers at once all end up in the registry.
TEST(Registry, ConcurrentRegistrationsKeepEveryClass) {
  // The registry file lies in a "reg" folder that does not exist yet.
  ts::ScratchDir dir("axreg");
  ::setenv("NEWSRIG_REGISTRY", (dir / "reg/controls.reg").c_str(), 1);
  EXPECT_EQ(plat::ax::RegistryPath(), dir / "reg/controls.reg");
  std::vector<std::thread> writers;
  // Eight threads each make ten separate registrations, 80 in all. Every rewrite of the file must
  // keep what the other threads wrote.
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < 10; ++i) {
        char clsid[64];
        // The thread and item numbers fill the last 12 digits of the class id, so w = 3, i = 7
        // gives ...000000003007.
        std::snprintf(clsid, sizeof clsid, "{00000000-0000-0000-0000-0000000%02d%03d}", w, i);
        plat::ax::ClassInfo c{clsid, "Test.Class" + std::to_string(w * 100 + i), "{LIB}", "Test", "1.0"};
        // An address of a function in this program is given as the library's own address. The
        // checks below only require that some library was recorded.
        EXPECT_EQ(plat::ax::RegisterLibrary({c}, reinterpret_cast<const void*>(&plat::ax::RegistryPath)),
                  plat::ax::S_OK);
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < 8; ++w)
    for (int i = 0; i < 10; ++i) {
      // The class names were registered as "Test.Class…", so the lookup ignores case.
      auto r = plat::ax::LookupClass("test.class" + std::to_string(w * 100 + i));  // any case
      ASSERT_TRUE(r) << w << "/" << i;
      EXPECT_FALSE(r->library.empty());
    }
  ::setenv("NEWSRIG_REGISTRY", (dir / "none.reg").c_str(), 1);
  // Lookups read whichever file the variable names now; this file does not exist.
  EXPECT_FALSE(plat::ax::LookupClass("Test.Class0"));
  ::unsetenv("NEWSRIG_REGISTRY");
  ::setenv("NEWSRIG_INI_DIR", dir.str().c_str(), 1);
  // Without NEWSRIG_REGISTRY, the registry is controls.reg in the NEWSRIG_INI_DIR folder.
  EXPECT_EQ(plat::ax::RegistryPath(), dir / "controls.reg");
}

// Registering touches only the library's own classes: entries of other
// libraries, comments and lines of other writers stay as they were, and the
// library's old entry is replaced where it stood.
TEST(Registry, RegisteringKeepsWhatOthersWrote) {
  ts::ScratchDir dir("axkeep");
  const std::string real = dir / "profile/controls.reg";
  // The registry is reached through a symbolic link to the real file.
  const std::string link = dir / "controls.reg";
  const std::string mine = "{11111111-2222-3333-4444-555555555555}";
  struct Case {
    const char* what;
    std::string eol;
  };
  // The file is written with LF line ends and then with CR LF. The expected text uses the same
  // ending, so the registry must keep the one the file already has.
  for (const Case& k : {Case{"LF", "\n"}, Case{"CR LF", "\r\n"}}) {
    SCOPED_TRACE(k.what);
    const std::string& n = k.eol;
    // The file holds a comment, a version line, another library's entry with a bare line and a
    // blank line, our old entry, and a third entry whose class id is lower case.
    const std::string before = "; written by hand" + n + "Version=2" + n + "[{AAAAAAAA-0000-0000-0000-000000000001}]" + n +
                               "ProgID=Other.Grid" + n + "Library=/opt/other/grid.so" + n + "; keep me" + n +
                               "Flags" + n + n + "[" + mine + "]" + n + "ProgID=Old.Name" + n +
                               "Library=/old/place.so" + n + "[{aaaaaaaa-0000-0000-0000-000000000002}]" + n +
                               "ProgID=Other.Led" + n + "Library=/opt/other/led.so" + n;
    ts::WriteFile(real, before);
    ::chmod(real.c_str(), 0640);
    // The link left by the previous pass is removed first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(real, link);
    ::setenv("NEWSRIG_REGISTRY", link.c_str(), 1);

    plat::ax::ClassInfo c{mine, "Mine.Control", "{LIB}", "Mine", "1.0"};
    plat::ax::ClassInfo added{"{11111111-2222-3333-4444-666666666666}", "Mine.Other", "{LIB}", "Mine", "1.0"};
    const void* here = reinterpret_cast<const void*>(&plat::ax::RegistryPath);
    // One class replaces our old entry and the other is new.
    ASSERT_EQ(plat::ax::RegisterLibrary({c, added}, here), plat::ax::S_OK);

    // Still a link to the same file, with its permissions.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // Rewriting the file must keep its 0640 permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string after = ts::ReadFile(real);
    auto ours = after.find("[" + mine + "]" + n + "ProgID=Mine.Control" + n + "Library=");
    ASSERT_NE(ours, std::string::npos) << after;
    // Everything before our entry is untouched, and so is the entry after it.
    EXPECT_EQ(after.substr(0, ours), before.substr(0, before.find("[" + mine)));
    std::string led = "[{aaaaaaaa-0000-0000-0000-000000000002}]" + n + "ProgID=Other.Led" + n +
                      "Library=/opt/other/led.so" + n;
    auto ledAt = after.find(led);
    ASSERT_NE(ledAt, std::string::npos) << after;
    // Our entry stays where the old one stood, before the entry that followed it.
    EXPECT_LT(ours, ledAt);
    EXPECT_EQ(after.find("Old.Name"), std::string::npos);
    EXPECT_EQ(after.find("; Registered"), std::string::npos) << "no header added to an existing file";
    auto other = plat::ax::LookupClass("other.grid");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->library, "/opt/other/grid.so");
    ASSERT_TRUE(plat::ax::LookupClass("Mine.Other"));
    EXPECT_EQ(plat::ax::LookupClass("Mine.Other")->clsid, added.clsid);

    // Registering again changes nothing; unregistering takes out only ours.
    ASSERT_EQ(plat::ax::RegisterLibrary({c, added}, here), plat::ax::S_OK);
    // A repeated registration leaves the file byte for byte the same.
    EXPECT_EQ(ts::ReadFile(real), after);
    ASSERT_EQ(plat::ax::UnregisterLibrary({c, added}), plat::ax::S_OK);
    std::string removed = ts::ReadFile(real);
    // Unregistering takes out both of our classes and nothing else.
    EXPECT_EQ(removed, before.substr(0, before.find("[" + mine)) + led);
    EXPECT_FALSE(plat::ax::LookupClass(mine));
    EXPECT_TRUE(plat::ax::LookupClass("Other.Led"));
  }
  // Unregistering from no registry at all makes none.
  ::setenv("NEWSRIG_REGISTRY", (dir / "absent.reg").c_str(), 1);
  // Unregistering with no registry file succeeds and creates no file.
  EXPECT_EQ(plat::ax::UnregisterLibrary({{"{X}", "X.Y", "{L}", "X", "1.0"}}), plat::ax::S_OK);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.reg"));
  ::unsetenv("NEWSRIG_REGISTRY");
}

TEST(Registry, LibraryThatIsNoControlLibraryIsRefused) {
  std::string err;
  EXPECT_TRUE(plat::ax::Failed(plat::ax::RegisterServerFile("/nonexistent/lib.so", false, &err)));
  EXPECT_FALSE(err.empty());
  err.clear();
  // dladdr finds the C library, a real shared library that has no registration entry point; the
  // error must name that entry point.
  Dl_info libc{};
  ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(&std::printf), &libc));
  EXPECT_TRUE(plat::ax::Failed(plat::ax::RegisterServerFile(libc.dli_fname, false, &err)));
  EXPECT_NE(err.find("DllRegisterServer"), std::string::npos);
}

}  // namespace
