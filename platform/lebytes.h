// Little-endian numbers in byte buffers, as the stored file formats hold
// them whatever the machine's own order.
#pragma once
#include <bit>
#include <cstdint>

namespace plat {

// Writes and reads 16-, 32- and 64-bit integers and IEEE floats one byte at a time, lowest byte
// first, so the result does not depend on the machine's byte order or on the buffer's alignment.
// The float forms reinterpret the bits as a same-sized integer with std::bit_cast and then use the
// integer routines. Each call touches exactly 2, 4 or 8 bytes, which the caller must provide.
inline void PutLE16(void* out, uint16_t v) {
  auto* p = static_cast<unsigned char*>(out);
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLE32(void* out, uint32_t v) {
  auto* p = static_cast<unsigned char*>(out);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
inline void PutLE64(void* out, uint64_t v) {
  auto* p = static_cast<unsigned char*>(out);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}
inline void PutLEFloat(void* out, float v) { PutLE32(out, std::bit_cast<uint32_t>(v)); }
inline void PutLEDouble(void* out, double v) { PutLE64(out, std::bit_cast<uint64_t>(v)); }

inline uint16_t GetLE16(const void* in) {
  auto* p = static_cast<const unsigned char*>(in);
  // p[1] is promoted to int before the shift, so the 16-bit result fits easily; for example, the
  // bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const void* in) {
  auto* p = static_cast<const unsigned char*>(in);
  // Each byte is widened to uint32_t before shifting, because shifting an int-promoted byte of
  // 0x80 or more left by 24 would not fit a signed int.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t GetLE64(const void* in) {
  auto* p = static_cast<const unsigned char*>(in);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}
inline float GetLEFloat(const void* in) { return std::bit_cast<float>(GetLE32(in)); }
inline double GetLEDouble(const void* in) { return std::bit_cast<double>(GetLE64(in)); }

}  // namespace plat
