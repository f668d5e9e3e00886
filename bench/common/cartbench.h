// Cart store set-up and yardstick shared by the cart benchmarks.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Airdeck_Audio_Routines.h"
#include "benchsupport.h"

namespace bench {

// Points each part of the cart store at its own new folder under `root`
// and connects the parts; false when they could not be connected.
inline bool ConnectPartFolders(const std::filesystem::path& root) {
  for (int n = 1; n <= kCartLocationCount; ++n) {
    std::filesystem::path p = root / ("part" + std::to_string(n));
    std::filesystem::create_directories(p);
    CartLocations[n - 1].Path = p.string();
  }
  if (ConnectCartboardParts() == 0) return true;
  std::fprintf(stderr, "could not connect the parts\n");
  return false;
}

// A store of one list file per part under `root`, with the legacy list
// kept; false when its parts could not be connected.
inline bool OpenListStore(const std::filesystem::path& root) {
  InitEmptyCart();
  MaintainLegacyCartList = 1;
  UseIndividualCartListFiles = 0;
  return ConnectPartFolders(root);
}

// The record of an occupied 30-second cart.
inline CartInfo OccupiedCart(const std::string& description) {
  CartInfo info = EmptyCart;
  SetCartDescription(description, info);
  info.Length = info.EndPoint = info.PlayLength = 30;
  info.StartPoint = 0;
  return info;
}

// Seconds to read every part list file whole: the yardstick of one pass
// over all records of a full store.
inline double ReadListsOnce() {
  auto t0 = Clock::now();
  size_t total = 0;
  std::vector<char> buf(300000);
  for (int n = 1; n <= kCartParts; ++n) {
    std::ifstream in(CartLocations[n - 1].Path + "/Carts" + std::to_string(n) + ".lst", std::ios::binary);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    total += static_cast<size_t>(in.gcount());
  }
  auto t1 = Clock::now();
  if (total != 9999u * 300u) std::fprintf(stderr, "unexpected list size %zu\n", total);
  return Seconds(t0, t1);
}

}  // namespace bench
