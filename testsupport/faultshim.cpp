// Faults on demand for the server's tests, loaded with LD_PRELOAD:
//
//   FAULTSHIM_WRITE_NAME=ADK09001.WAV FAULTSHIM_WRITE_OFFSET=40
//   FAULTSHIM_WRITE_AFTER=400000
//     fails (EIO) the first positioned write at that offset into a file
//     whose path ends in that name, once it holds at least AFTER bytes.
//     One failure per process.
//   FAULTSHIM_PCM_GONE=/path/flag
//     while the flag file exists, ALSA capture reads and opens fail with
//     -ENODEV, as on an unplugged device.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::atomic<bool> g_writeFailed{false};

bool FailThisWrite(int fd, off_t offset) {
  static const char* name = Env("FAULTSHIM_WRITE_NAME");
  static const long long at = Env("FAULTSHIM_WRITE_OFFSET") ? std::atoll(Env("FAULTSHIM_WRITE_OFFSET")) : -1;
  static const long long after = Env("FAULTSHIM_WRITE_AFTER") ? std::atoll(Env("FAULTSHIM_WRITE_AFTER")) : 0;
  if (!name || offset != at || g_writeFailed.load()) return false;
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = 0;
  size_t len = std::strlen(name);
  if (static_cast<size_t>(n) < len || std::strcmp(path + n - len, name) != 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < after) return false;
  return !g_writeFailed.exchange(true);
}

bool PcmGone() {
  static const char* flag = Env("FAULTSHIM_PCM_GONE");
  return flag && ::access(flag, F_OK) == 0;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (FailThisWrite(fd, offset)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  if (FailThisWrite(fd, offset)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count, offset);
}

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
  static auto real = Next<snd_pcm_sframes_t (*)(snd_pcm_t*, void*, snd_pcm_uframes_t)>("snd_pcm_readi");
  if (PcmGone()) return -ENODEV;
  return real(pcm, buffer, size);
}

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  static auto real = Next<int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int)>("snd_pcm_open");
  if (stream == SND_PCM_STREAM_CAPTURE && PcmGone()) return -ENODEV;
  return real(pcm, name, stream, mode);
}

}  // extern "C"
