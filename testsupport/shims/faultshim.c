/* Preloaded into a program under test to make faults really happen.
 *   NEWSRIG_FAULT_WRITE=text        writes to a file whose path holds the text fail (ENOSPC)
 *   NEWSRIG_FAULT_WRITE_OFFSET=n    only positioned writes at byte n of the file fail
 *   NEWSRIG_FAULT_WRITE_AFTER=n     only once the file holds at least n bytes
 *   NEWSRIG_FAULT_WRITE_TIMES=n     only the first n such writes fail (unset: every one)
 *   NEWSRIG_FAULT_READ=text         reads of a file whose path holds the text fail (EIO)
 *   NEWSRIG_FAULT_READ_TIMES=n      only the first n such reads fail (unset: every one)
 *   NEWSRIG_FAULT_READDIR_AFTER=n   a folder listing fails (EIO) after n names
 *   NEWSRIG_FAULT_READDIR_IN=text   only listings of folders whose path holds the text count
 *   NEWSRIG_FAULT_PCM_GONE=file     while the file exists, sound capture opens and
 *                                   reads fail (-ENODEV), as on an unplugged device
 *   NEWSRIG_FAULT_LOG=file          a line "fault <what> <path>" for each fault made
 *   NEWSRIG_SYNC_LOG=file           a line for each flush ("sync <path>") and
 *                                   each deletion ("unlink <path>"), in order */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* env(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : NULL;
}

static void note(const char* log_env, const char* what, const char* path) {
  const char* log = env(log_env);
  if (!log) return;
  int saved = errno;
  FILE* f = fopen(log, "a");
  if (f) {
    fprintf(f, "%s %s\n", what, path);
    fclose(f);
  }
  errno = saved;
}

static int path_of(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  if (n < 0) return -1;
  out[n] = 0;
  return 0;
}

static long failed_writes;

/* offset < 0: a write at the file's current position. */
static int write_fails(int fd, off_t offset) {
  const char* want = env("NEWSRIG_FAULT_WRITE");
  if (!want) return 0;
  const char* at = env("NEWSRIG_FAULT_WRITE_OFFSET");
  if (at && (offset < 0 || offset != atoll(at))) return 0;
  char path[4096];
  if (path_of(fd, path, sizeof path) != 0 || !strstr(path, want)) return 0;
  const char* after = env("NEWSRIG_FAULT_WRITE_AFTER");
  struct stat st;
  if (after && (fstat(fd, &st) != 0 || st.st_size < atoll(after))) return 0;
  const char* times = env("NEWSRIG_FAULT_WRITE_TIMES");
  if (times && __atomic_fetch_add(&failed_writes, 1, __ATOMIC_SEQ_CST) >= atol(times)) return 0;
  note("NEWSRIG_FAULT_LOG", "fault write", path);
  errno = ENOSPC;
  return 1;
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (fd > 2 && write_fails(fd, -1)) return -1;
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (write_fails(fd, off)) return -1;
  return real(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) { return pwrite(fd, buf, n, off); }

static long failed_reads;

static int read_fails(int fd) {
  const char* want = env("NEWSRIG_FAULT_READ");
  if (!want || fd <= 2) return 0;
  char path[4096];
  if (path_of(fd, path, sizeof path) != 0 || !strstr(path, want)) return 0;
  const char* times = env("NEWSRIG_FAULT_READ_TIMES");
  if (times && __atomic_fetch_add(&failed_reads, 1, __ATOMIC_SEQ_CST) >= atol(times)) return 0;
  note("NEWSRIG_FAULT_LOG", "fault read", path);
  errno = EIO;
  return 1;
}

ssize_t read(int fd, void* buf, size_t n) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (read_fails(fd)) return -1;
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  if (read_fails(fd)) return -1;
  return real(fd, buf, n, off);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return pread(fd, buf, n, off); }

static void synced(int fd) {
  if (!env("NEWSRIG_SYNC_LOG")) return;
  char path[4096];
  if (path_of(fd, path, sizeof path) == 0) note("NEWSRIG_SYNC_LOG", "sync", path);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  int r = real(fd);
  if (r == 0) synced(fd);
  return r;
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  int r = real(fd);
  if (r == 0) synced(fd);
  return r;
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  int r = real(path);
  if (r == 0) {
    char full[4096];
    if (path[0] != '/' && getcwd(full, sizeof full)) {
      strncat(full, "/", sizeof full - strlen(full) - 1);
      strncat(full, path, sizeof full - strlen(full) - 1);
      note("NEWSRIG_SYNC_LOG", "unlink", full);
    } else {
      note("NEWSRIG_SYNC_LOG", "unlink", path);
    }
  }
  return r;
}

static long listed;

static int listing_fails(DIR* d) {
  const char* after = env("NEWSRIG_FAULT_READDIR_AFTER");
  if (!after) return 0;
  const char* in = env("NEWSRIG_FAULT_READDIR_IN");
  if (in) {
    char path[4096];
    if (path_of(dirfd(d), path, sizeof path) != 0 || !strstr(path, in)) return 0;
  }
  if (listed++ < atol(after)) return 0;
  note("NEWSRIG_FAULT_LOG", "fault readdir", "");
  errno = EIO;
  return 1;
}

struct dirent* readdir(DIR* d) {
  static struct dirent* (*real)(DIR*);
  if (!real) real = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
  if (listing_fails(d)) return NULL;
  return real(d);
}

struct dirent64* readdir64(DIR* d) {
  static struct dirent64* (*real)(DIR*);
  if (!real) real = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
  if (listing_fails(d)) return NULL;
  return real(d);
}

/* The sound library is only looked up in programs that use it. */
static int pcm_gone(void) {
  const char* flag = env("NEWSRIG_FAULT_PCM_GONE");
  if (flag && access(flag, F_OK) == 0) {
    note("NEWSRIG_FAULT_LOG", "fault pcm", flag);
    return 1;
  }
  return 0;
}

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
  static snd_pcm_sframes_t (*real)(snd_pcm_t*, void*, snd_pcm_uframes_t);
  if (!real) real = (snd_pcm_sframes_t (*)(snd_pcm_t*, void*, snd_pcm_uframes_t))dlsym(RTLD_NEXT, "snd_pcm_readi");
  if (pcm_gone()) return -ENODEV;
  return real(pcm, buffer, size);
}

int snd_pcm_open(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode) {
  static int (*real)(snd_pcm_t**, const char*, snd_pcm_stream_t, int);
  if (!real) real = (int (*)(snd_pcm_t**, const char*, snd_pcm_stream_t, int))dlsym(RTLD_NEXT, "snd_pcm_open");
  if (stream == SND_PCM_STREAM_CAPTURE && pcm_gone()) return -ENODEV;
  return real(pcm, name, stream, mode);
}
