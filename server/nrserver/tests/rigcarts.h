// A rig's carts as the server left them on disk.
#pragma once
#include <cstdio>
#include <string>

#include "Airdeck_Audio_Routines.h"
#include "serverrig.h"

// The record of a cart as stored in its part's list file.
inline CartInfo StoredCart(const ts::ServerRig& rig, int32_t cart) {
  int part = (cart - 1) / 1000 + 1;
  std::string list = ts::ReadFile(rig.CartFolder(part) + "/Carts" + std::to_string(part) + ".lst");
  size_t off = static_cast<size_t>(cart - (part - 1) * 1000 - 1) * 300;
  if (list.size() < off + 300) return CartInfo{};
  return DecodeCartInfo(reinterpret_cast<const uint8_t*>(list.data() + off));
}

// The path of a cart's audio file.
inline std::string WavPath(const ts::ServerRig& rig, int32_t cart) {
  int part = (cart - 1) / 1000 + 1;
  char name[32];
  std::snprintf(name, sizeof name, "/ADK%05d.WAV", cart);
  return rig.CartFolder(part) + name;
}
