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
 *                                   each deletion ("unlink <path>"), in order
 *   NEWSRIG_FAULT_CALL=ops          the file-changing calls counted: names among open (creating
 *                                   or emptying), write, ftruncate, fsync, rename, link, unlink,
 *                                   mkdir, rmdir, separated by commas, or "all"
 *   NEWSRIG_FAULT_CALL_IN=text      only calls on paths holding the text count
 *   NEWSRIG_FAULT_CALL_AT=n         the nth counted call (from 1) is the faulty one
 *   NEWSRIG_FAULT_CALL_DO=what      "kill": the program is killed (SIGKILL) instead of making
 *                                   that call; "EIO" or "ENOSPC" (the default): it fails so
 *   NEWSRIG_FAULT_CALL_TRACE=file   a line "<n> <op> <path>" for each counted call
 *   NEWSRIG_FAULT_NO_XATTR=1        extended attributes are not supported (ENOTSUP), as on a
 *                                   file system that keeps none
 *   NEWSRIG_FAULT_NO_LINK=1         hard links cannot be made (EPERM), as on a file system
 *                                   that has none; such a refused link is not counted
 *   NEWSRIG_FAULT_NO_NOTICES=1      no change-notice instance can be had (EMFILE), as when
 *                                   the user's instances are all in use */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

/* ---- A fault at the nth counted file-changing call ---- */

static long counted_calls;

/* Whether `op` is among the comma-separated names of NEWSRIG_FAULT_CALL. */
static int call_counted(const char* op) {
  const char* ops = env("NEWSRIG_FAULT_CALL");
  if (!ops) return 0;
  if (strcmp(ops, "all") == 0) return 1;
  size_t n = strlen(op);
  for (const char* p = ops; *p;) {
    const char* end = strchr(p, ',');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, op, n) == 0) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

/* The full path of `name` as seen from folder descriptor `dir`. */
static void full_path(int dir, const char* name, char* out, size_t size) {
  out[0] = 0;
  if (name[0] == '/') {
    snprintf(out, size, "%s", name);
    return;
  }
  char base[4096];
  if (dir == AT_FDCWD ? getcwd(base, sizeof base) == NULL : path_of(dir, base, sizeof base) != 0) {
    snprintf(out, size, "%s", name);
    return;
  }
  /* A path too long for `out` is cut; it is only looked at. */
  if (snprintf(out, size, "%s/%s", base, name) >= (int)size) out[size - 1] = 0;
}

/* 0: make the call; -1 (errno set): fail it. The program is killed here
   when that is the fault asked for. */
static int call_fault(const char* op, const char* path) {
  if (!call_counted(op)) return 0;
  const char* in = env("NEWSRIG_FAULT_CALL_IN");
  if (in && !strstr(path, in)) return 0;
  long n = __atomic_add_fetch(&counted_calls, 1, __ATOMIC_SEQ_CST);
  const char* trace = env("NEWSRIG_FAULT_CALL_TRACE");
  if (trace) {
    char what[64];
    snprintf(what, sizeof what, "%ld %s", n, op);
    note("NEWSRIG_FAULT_CALL_TRACE", what, path);
  }
  const char* at = env("NEWSRIG_FAULT_CALL_AT");
  if (!at || atol(at) != n) return 0;
  const char* what = env("NEWSRIG_FAULT_CALL_DO");
  char line[64];
  snprintf(line, sizeof line, "fault %s %s", what ? what : "ENOSPC", op);
  note("NEWSRIG_FAULT_LOG", line, path);
  if (what && strcmp(what, "kill") == 0) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  errno = what && strcmp(what, "EIO") == 0 ? EIO : ENOSPC;
  return -1;
}

static int call_fault_fd(const char* op, int fd) {
  if (fd <= 2 || !env("NEWSRIG_FAULT_CALL")) return 0;
  char path[4096];
  if (path_of(fd, path, sizeof path) != 0) path[0] = 0;
  return call_fault(op, path);
}

static int call_fault_at(const char* op, int dir, const char* name) {
  if (!env("NEWSRIG_FAULT_CALL")) return 0;
  char path[4096];
  full_path(dir, name, path, sizeof path);
  return call_fault(op, path);
}

#define REAL(type, name, args) \
  static type(*real) args;     \
  if (!real) real = (type(*) args)dlsym(RTLD_NEXT, name)

static int changes_file(int flags) { return (flags & (O_CREAT | O_TRUNC)) != 0; }

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

/* open and openat under both their names; the mode goes on when the flags
   ask for one. */
#define OPEN_IN_CWD(fn)                                                          \
  int fn(const char* path, int flags, ...) {                                     \
    REAL(int, #fn, (const char*, int, ...));                                     \
    va_list ap;                                                                  \
    va_start(ap, flags);                                                         \
    mode_t mode = mode_arg(flags, ap);                                           \
    va_end(ap);                                                                  \
    if (changes_file(flags) && call_fault_at("open", AT_FDCWD, path)) return -1; \
    return real(path, flags, mode);                                              \
  }
#define OPEN_IN_DIR(fn)                                                     \
  int fn(int dir, const char* path, int flags, ...) {                       \
    REAL(int, #fn, (int, const char*, int, ...));                           \
    va_list ap;                                                             \
    va_start(ap, flags);                                                    \
    mode_t mode = mode_arg(flags, ap);                                      \
    va_end(ap);                                                             \
    if (changes_file(flags) && call_fault_at("open", dir, path)) return -1; \
    return real(dir, path, flags, mode);                                    \
  }
OPEN_IN_CWD(open)
OPEN_IN_CWD(open64)
OPEN_IN_DIR(openat)
OPEN_IN_DIR(openat64)

int creat(const char* path, mode_t mode) {
  REAL(int, "creat", (const char*, mode_t));
  if (call_fault_at("open", AT_FDCWD, path)) return -1;
  return real(path, mode);
}

int ftruncate(int fd, off_t size) {
  REAL(int, "ftruncate", (int, off_t));
  if (call_fault_fd("ftruncate", fd)) return -1;
  return real(fd, size);
}

int ftruncate64(int fd, off_t size) { return ftruncate(fd, size); }

/* ---- A file system without extended attributes ---- */

#define NO_XATTR(type, fn, params, args)        \
  type fn params {                              \
    if (env("NEWSRIG_FAULT_NO_XATTR")) {        \
      errno = ENOTSUP;                          \
      return -1;                                \
    }                                           \
    REAL(type, #fn, params);                    \
    return real args;                           \
  }
NO_XATTR(int, setxattr, (const char* p, const char* n, const void* v, size_t s, int f), (p, n, v, s, f))
NO_XATTR(int, lsetxattr, (const char* p, const char* n, const void* v, size_t s, int f), (p, n, v, s, f))
NO_XATTR(int, fsetxattr, (int fd, const char* n, const void* v, size_t s, int f), (fd, n, v, s, f))
NO_XATTR(ssize_t, getxattr, (const char* p, const char* n, void* v, size_t s), (p, n, v, s))
NO_XATTR(ssize_t, lgetxattr, (const char* p, const char* n, void* v, size_t s), (p, n, v, s))
NO_XATTR(ssize_t, fgetxattr, (int fd, const char* n, void* v, size_t s), (fd, n, v, s))
NO_XATTR(int, removexattr, (const char* p, const char* n), (p, n))
NO_XATTR(int, lremovexattr, (const char* p, const char* n), (p, n))
NO_XATTR(int, fremovexattr, (int fd, const char* n), (fd, n))

int rename(const char* from, const char* to) {
  REAL(int, "rename", (const char*, const char*));
  if (call_fault_at("rename", AT_FDCWD, to)) return -1;
  return real(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
  REAL(int, "renameat", (int, const char*, int, const char*));
  if (call_fault_at("rename", todir, to)) return -1;
  return real(fromdir, from, todir, to);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  REAL(int, "renameat2", (int, const char*, int, const char*, unsigned));
  if (call_fault_at("rename", todir, to)) return -1;
  return real(fromdir, from, todir, to, flags);
}

int link(const char* from, const char* to) {
  REAL(int, "link", (const char*, const char*));
  if (env("NEWSRIG_FAULT_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  if (call_fault_at("link", AT_FDCWD, to)) return -1;
  return real(from, to);
}

int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  REAL(int, "linkat", (int, const char*, int, const char*, int));
  if (env("NEWSRIG_FAULT_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  if (call_fault_at("link", todir, to)) return -1;
  return real(fromdir, from, todir, to, flags);
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(int, "unlinkat", (int, const char*, int));
  if (call_fault_at((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dir, path)) return -1;
  return real(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  REAL(int, "mkdir", (const char*, mode_t));
  if (call_fault_at("mkdir", AT_FDCWD, path)) return -1;
  return real(path, mode);
}

int rmdir(const char* path) {
  REAL(int, "rmdir", (const char*));
  if (call_fault_at("rmdir", AT_FDCWD, path)) return -1;
  return real(path);
}

/* ---- Faults of NEWSRIG_FAULT_WRITE ---- */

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
  if (call_fault_fd("write", fd)) return -1;
  if (fd > 2 && write_fails(fd, -1)) return -1;
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (call_fault_fd("write", fd)) return -1;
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
  if (call_fault_fd("fsync", fd)) return -1;
  int r = real(fd);
  if (r == 0) synced(fd);
  return r;
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (call_fault_fd("fsync", fd)) return -1;
  int r = real(fd);
  if (r == 0) synced(fd);
  return r;
}

int unlink(const char* path) {
  static int (*real)(const char*);
  if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
  if (call_fault_at("unlink", AT_FDCWD, path)) return -1;
  int r = real(path);
  if (r == 0 && env("NEWSRIG_SYNC_LOG")) {
    char full[4096];
    full_path(AT_FDCWD, path, full, sizeof full);
    note("NEWSRIG_SYNC_LOG", "unlink", full);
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

static int no_notices(void) {
  if (!env("NEWSRIG_FAULT_NO_NOTICES")) return 0;
  note("NEWSRIG_FAULT_LOG", "fault inotify", "");
  errno = EMFILE;
  return 1;
}

int inotify_init(void) {
  REAL(int, "inotify_init", (void));
  return no_notices() ? -1 : real();
}

int inotify_init1(int flags) {
  REAL(int, "inotify_init1", (int));
  return no_notices() ? -1 : real(flags);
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
