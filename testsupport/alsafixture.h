// Scratch ALSA configuration for the capture tests: PCMs of type file whose
// input is a raw file or a FIFO, defined in $XDG_CONFIG_HOME/alsa/asoundrc.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

namespace wstest {

// 16-bit little-endian samples as bytes.
inline std::string Samples(const std::vector<int16_t>& v) {
  std::string s(v.size() * 2, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    s[2 * i] = static_cast<char>(v[i] & 0xFF);
    s[2 * i + 1] = static_cast<char>((v[i] >> 8) & 0xFF);
  }
  return s;
}

// A counting ramp: sample i is i modulo 65536.
inline std::string Ramp(size_t samples, uint32_t start = 0) {
  std::vector<int16_t> v(samples);
  for (size_t i = 0; i < samples; ++i) v[i] = static_cast<int16_t>(static_cast<uint16_t>(start + i));
  return Samples(v);
}

inline std::string Repeat(const std::vector<int16_t>& pattern, size_t samples) {
  std::vector<int16_t> v(samples);
  for (size_t i = 0; i < samples; ++i) v[i] = pattern[i % pattern.size()];
  return Samples(v);
}

// One PCM of the scratch configuration.
struct Pcm {
  std::string name;
  std::string description;  // its hint
  std::string infile;       // "" for a PCM that cannot be opened
};

// Writes the configuration; `defaultInfile` makes "default" a file PCM too.
inline void WriteAsoundrc(const ts::ScratchDir& dir, const std::vector<Pcm>& pcms,
                          const std::string& defaultInfile = "") {
  std::string rc;
  if (!defaultInfile.empty())
    rc += "pcm.!default {\n  type file\n  slave.pcm null\n  file \"/dev/null\"\n  infile \"" +
          defaultInfile + "\"\n  format raw\n}\n";
  for (auto& p : pcms) {
    if (p.infile.empty())
      rc += "pcm." + p.name + " {\n  type hw\n  card 29\n  hint { show on description \"" + p.description +
            "\" }\n}\n";
    else
      rc += "pcm." + p.name + " {\n  type file\n  slave.pcm null\n  file \"/dev/null\"\n  infile \"" +
            p.infile + "\"\n  format raw\n  hint { show on description \"" + p.description + "\" }\n}\n";
  }
  ts::WriteFile(dir / "alsa/asoundrc", rc);
  ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
}

}  // namespace wstest
