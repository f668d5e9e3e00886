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

// A cart's stored description without its trailing blanks.
inline std::string StoredTitle(const ts::ServerRig& rig, int32_t cart) {
  CartInfo c = StoredCart(rig, cart);
  return ts::TrimRight(c.Line1 + c.Line2 + c.Line3);
}

// Every cart of part 10 recorded earlier ("Earlier recording", 12.5 s), and
// the carts first..last with an audio file.
inline void FillPartTen(const ts::ServerRig& rig, int32_t first, int32_t last) {
  CartInfo used;
  used.Line1 = "Earlier recording   ";
  used.Length = used.PlayLength = used.EndPoint = 12.5f;
  const auto bytes = EncodeCartInfo(used);
  std::string list;
  for (int32_t cart = 9001; cart <= 9999; ++cart)
    list.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ts::WriteFile(rig.CartFolder(10) + "/Carts10.lst", list);
  for (int32_t cart = first; cart <= last; ++cart) ts::WriteFile(WavPath(rig, cart), "RIFF");
}
