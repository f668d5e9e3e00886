// Four feeds capture 44100 Hz stereo, each with one recording running; the
// server's CPU share of one core and every lost buffer are printed.
// Goal: below 5% of one core, no buffer lost.
//
//   recording_bench [seconds]     (default 30 s of measured recording)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "serverrig.h"
#include "wavein.h"

namespace {

using ts::CpuSeconds;

std::string WavPath(const ts::ServerRig& rig, int32_t cart) {
  int part = (cart - 1) / 1000 + 1;
  char name[32];
  std::snprintf(name, sizeof name, "/ADK%05d.WAV", cart);
  return rig.CartFolder(part) + name;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 30;
  ts::ServerRig rig("recording-bench");
  for (int i = 0; i < 4; ++i)
    rig.AddFeed(44100, 2).audioCapture =
        "AudioActivationLevel=20\r\nAudioStartDuration=1\r\nAudioEndDuration=600\r\n";
  if (!rig.NumberSoundCards(plat::waveInGetNumDevs, plat::WaveInDeviceName)) {
    std::printf("the FIFO PCMs are not wave-input devices\n");
    return 2;
  }
  rig.WriteConfig();
  for (auto& f : rig.feeds) f->input->Start({{0.5, false}, {3600, true}});
  if (!rig.Start()) {
    std::printf("the capture control could not be registered\n");
    return 2;
  }
  for (auto& f : rig.feeds) {
    if (!f->status.Connect(6960 + f->soundCard)) {
      std::printf("feed %d (sound card %d) has no status socket\n%s\n", f->number, f->soundCard,
                  rig.Messages().c_str());
      return 2;
    }
  }
  // Started: a "Started Recording" line, or a recording already running
  // when the client connected.
  for (auto& f : rig.feeds) {
    if (f->status.WaitFor("Started Recording", 30000) < 0 &&
        f->status.WaitFor("Current Recording : 0", 0) >= 0) {
      std::printf("feed %d did not start recording\n%s\n", f->number, rig.Messages().c_str());
      return 2;
    }
  }
  qint64 pid = rig.server->Pid();
  double cpu0 = CpuSeconds(pid);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double cpu = CpuSeconds(pid) - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // Every recording must be one unbroken stretch of its input.
  int broken = 0;
  double recorded = 0;
  for (auto& f : rig.feeds) {
    int32_t cart = 9001 + (f->number - 1) * 20;
    std::string b = ts::ReadFile(WavPath(rig, cart));
    std::string data = b.size() > 44 ? b.substr(44) : std::string();
    data.resize(data.size() / 4 * 4);
    int64_t first = f->input->Find(data, 60 * 44100);
    bool whole = first >= 0 && f->input->Bytes(first, data.size() / 4) == data;
    if (!whole) ++broken;
    recorded += data.size() / 4 / 44100.0;
    std::printf("feed %d: cart %d, %.1f s recorded, %s\n", f->number, cart, data.size() / 4 / 44100.0,
                whole ? "unbroken" : "BROKEN");
  }
  int lost = Count(rig.Messages(), "Lost a wavhdr");
  double share = 100.0 * cpu / wall;
  std::printf("server CPU: %.2f s in %.1f s = %.2f%% of one core (goal < 5%%)\n", cpu, wall, share);
  std::printf("lost buffers: %d, broken recordings: %d (goal: none)\n", lost, broken);
  std::printf("%s\n", share < 5.0 && lost == 0 && broken == 0 ? "GOAL MET" : "GOAL MISSED");
  return 0;
}
