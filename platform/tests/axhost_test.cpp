// Values across the dispatch interface and the registry of control classes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "axhost.h"
#include "testsupport.h"

using plat::ax::Variant;

namespace {

struct LongCase {
  Variant v;
  std::optional<int32_t> expect;
};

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
  for (auto& k : cases) EXPECT_EQ(k.v.AsLong(), k.expect) << k.v.AsString();
}

TEST(Variant, OtherConversions) {
  EXPECT_EQ(Variant(int32_t{40000}).AsInteger(), std::nullopt);
  EXPECT_EQ(Variant(int32_t{-32768}).AsInteger(), int16_t{-32768});
  EXPECT_EQ(Variant("True").AsBool(), true);
  EXPECT_EQ(Variant(int32_t{0}).AsBool(), false);
  EXPECT_EQ(Variant("maybe").AsBool(), std::nullopt);
  const intptr_t addr = static_cast<intptr_t>(0x7FFF'0000'1234LL);
  EXPECT_EQ(Variant(addr).ToPtr(), addr);
  EXPECT_EQ(Variant::Ptr(&addr).ToPtr(), reinterpret_cast<intptr_t>(&addr));
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant(int32_t{-7}).AsString(), "-7");
  EXPECT_EQ(Variant(int32_t{1}) == Variant(int16_t{1}), false) << "types differ";
}

// Registrations from several writers at once all end up in the registry.
TEST(Registry, ConcurrentRegistrationsKeepEveryClass) {
  ts::ScratchDir dir("axreg");
  ::setenv("NEWSRIG_REGISTRY", (dir / "reg/controls.reg").c_str(), 1);
  EXPECT_EQ(plat::ax::RegistryPath(), dir / "reg/controls.reg");
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < 10; ++i) {
        char clsid[64];
        std::snprintf(clsid, sizeof clsid, "{00000000-0000-0000-0000-0000000%02d%03d}", w, i);
        plat::ax::ClassInfo c{clsid, "Test.Class" + std::to_string(w * 100 + i), "{LIB}", "Test", "1.0"};
        EXPECT_EQ(plat::ax::RegisterLibrary({c}, reinterpret_cast<const void*>(&plat::ax::RegistryPath)),
                  plat::ax::S_OK);
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < 8; ++w)
    for (int i = 0; i < 10; ++i) {
      auto r = plat::ax::LookupClass("test.class" + std::to_string(w * 100 + i));  // any case
      ASSERT_TRUE(r) << w << "/" << i;
      EXPECT_FALSE(r->library.empty());
    }
  ::setenv("NEWSRIG_REGISTRY", (dir / "none.reg").c_str(), 1);
  EXPECT_FALSE(plat::ax::LookupClass("Test.Class0"));
  ::unsetenv("NEWSRIG_REGISTRY");
  ::setenv("NEWSRIG_INI_DIR", dir.str().c_str(), 1);
  EXPECT_EQ(plat::ax::RegistryPath(), dir / "controls.reg");
}

TEST(Registry, LibraryThatIsNoControlLibraryIsRefused) {
  std::string err;
  EXPECT_TRUE(plat::ax::Failed(plat::ax::RegisterServerFile("/nonexistent/lib.so", false, &err)));
  EXPECT_FALSE(err.empty());
  err.clear();
  Dl_info libc{};
  ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(&std::printf), &libc));
  EXPECT_TRUE(plat::ax::Failed(plat::ax::RegisterServerFile(libc.dli_fname, false, &err)));
  EXPECT_NE(err.find("DllRegisterServer"), std::string::npos);
}

}  // namespace
