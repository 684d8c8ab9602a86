#include "safewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#define MAX_LINKS 40                   // as many as the system follows
#define TEMP_TRIES 100
#define TEMP_MARK_LEN 6                // random letters in the new file's name
#define TEMP_EXTRA (2 + TEMP_MARK_LEN) // the leading dot, the dot and the mark
#define WRITE_MAX ((size_t)1 << 20)    // larger writes copy slower into the page cache
#define WRITEBACK_STEP WRITE_MAX       // a call costs; smaller steps gain nothing
#define MODE_BITS 07777
#define NEW_FILE_MODE 0666             // narrowed by the umask
#define PRIVATE_MODE 0600              // until the old file's mode is set

struct MySafeFile {
  int fd;
  int direct;  // not a regular file: written straight through
  int failed;
  size_t used;  // bytes waiting in block
  size_t sent;     // bytes written to the file
  size_t started;  // bytes the disk was told to take
  unsigned char *block;
  // The names are written before they are read, but for temp: only its
  // first byte is set at the start, on the page of the fields above.
  char temp[PATH_MAX];    // the new file, "" once renamed or removed
  char target[PATH_MAX];  // the file the new one replaces, links followed
  char scratch[2][PATH_MAX];
};

// One writer's record and block, kept for the program's writes: those come
// one at a time but for rare overlaps, which make their own. A write then
// costs no mapping of its block, and a small one touches only the pages it
// fills.
static struct {
  MySafeFile file;
  alignas(64) unsigned char block[MYSAFE_BLOCK];
} Spare;
static std::atomic_flag SpareTaken = ATOMIC_FLAG_INIT;

static MySafeFile *newWriter(void) {
  MySafeFile *f;
  if (!SpareTaken.test_and_set(std::memory_order_acquire)) {
    f = &Spare.file;
    f->block = Spare.block;
  } else {
    f = (MySafeFile *)malloc(sizeof *f);
    if (!f) return nullptr;
    if (!(f->block = (unsigned char *)malloc(MYSAFE_BLOCK))) {
      free(f);
      return nullptr;
    }
  }
  memset(f, 0, offsetof(MySafeFile, block));
  f->fd = -1;
  f->temp[0] = 0;
  return f;
}

static void freeWriter(MySafeFile *f) {
  if (f == &Spare.file) {
    SpareTaken.clear(std::memory_order_release);
    return;
  }
  free(f->block);
  free(f);
}

static int copyPath(char *dest, const char *src) {
  size_t n = strlen(src);
  if (n >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return 0;
  }
  memcpy(dest, src, n + 1);
  return 1;
}

// The directory part of path ("." when there is none) and where its last
// part begins.
static const char *splitPath(const char *path, char *dir) {
  const char *slash = strrchr(path, '/');
  if (!slash) {
    strcpy(dir, ".");
    return path;
  }
  size_t n = slash == path ? 1 : (size_t)(slash - path);
  memcpy(dir, path, n);
  dir[n] = 0;
  return slash + 1;
}

// Follows the symbolic links from name to the file they end at, which need
// not exist. A link of /proc (what /dev/stdout and /dev/fd/N lead to)
// stands for an open file, not a path: *openFile is set and the walk ends.
static int followLinks(MySafeFile *f, const char *name, int *openFile) {
  char *cur = f->target, *dir = f->scratch[0], *link = f->scratch[1];
  *openFile = 0;
  if (!copyPath(cur, name)) return 0;
  for (int hops = 0;; hops++) {
    struct stat st;
    if (lstat(cur, &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return 1;
    if (hops == MAX_LINKS) {
      errno = ELOOP;
      return 0;
    }
    splitPath(cur, dir);
    struct statfs fs;
    if (statfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
      *openFile = 1;
      return 1;
    }
    ssize_t n = readlink(cur, link, PATH_MAX - 1);
    if (n < 0) return 0;
    link[n] = 0;
    if (link[0] == '/') {
      memcpy(cur, link, (size_t)n + 1);
    } else if ((size_t)snprintf(cur, PATH_MAX, "%s/%s", dir, link) >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return 0;
    }
  }
}

static uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Creates the new file beside target under a name no one else uses.
static int createBeside(MySafeFile *f, mode_t mode) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long counter;
  char *dir = f->scratch[0];
  const char *base = splitPath(f->target, dir);
  int keep = (int)strlen(base);
  if (keep > NAME_MAX - TEMP_EXTRA) keep = NAME_MAX - TEMP_EXTRA;
  for (int i = 0; i < TEMP_TRIES; i++) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t r = mix((uint64_t)ts.tv_nsec ^ ((uint64_t)ts.tv_sec << 30) ^ ((uint64_t)getpid() << 20) ^
                     __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
    char mark[TEMP_MARK_LEN + 1];
    for (int k = 0; k < TEMP_MARK_LEN; k++, r >>= 6) mark[k] = letters[r % (sizeof letters - 1)];
    mark[TEMP_MARK_LEN] = 0;
    const char *sep = dir[strlen(dir) - 1] == '/' ? "" : "/";
    if ((size_t)snprintf(f->temp, PATH_MAX, "%s%s.%.*s.%s", dir, sep, keep, base, mark) >= PATH_MAX) {
      f->temp[0] = 0;
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = open(f->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    f->temp[0] = 0;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// A reader that went away or a file size limit is a failed write to
// report, not the end of the program: the signals they raise are held back
// while the thread writes and taken away after. The n bytes at p follow
// the lead bytes at a in one stream, so that a piece waiting in the block
// goes out with the data behind it without being copied.
static int writeOut(MySafeFile *f, const unsigned char *a, size_t an, const unsigned char *p, size_t n) {
  sigset_t quiet, old, before, after;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &quiet, &old);
  sigpending(&before);
  int ok = 1;
  while (an + n > 0) {
    struct iovec v[2];
    int k = 0;
    size_t room = WRITE_MAX;
    if (an > 0) {
      v[k].iov_base = (void *)a;
      v[k++].iov_len = an < room ? an : room;
      room -= v[0].iov_len;
    }
    if (n > 0 && room > 0) {
      v[k].iov_base = (void *)p;
      v[k++].iov_len = n < room ? n : room;
    }
    ssize_t got = writev(f->fd, v, k);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      ok = 0;
      break;
    }
    size_t done = (size_t)got, fromA = done < an ? done : an;
    a += fromA;
    an -= fromA;
    p += done - fromA;
    n -= done - fromA;
    f->sent += done;
    // The disk starts on what is written while the rest is made, so that
    // the flush at the close has less to wait for.
    if (!f->direct && f->sent - f->started >= WRITEBACK_STEP) {
      sync_file_range(f->fd, (off64_t)f->started, (off64_t)(f->sent - f->started), SYNC_FILE_RANGE_WRITE);
      f->started = f->sent;
    }
  }
  int err = errno;
  sigpending(&after);
  static const int raised[] = {SIGPIPE, SIGXFSZ};
  for (int sig : raised) {
    if (!sigismember(&after, sig) || sigismember(&before, sig)) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    struct timespec now = {0, 0};
    sigtimedwait(&one, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return ok;
}

// The block and then count bytes at p, straight from where they are.
static int sendOut(MySafeFile *f, const unsigned char *p, size_t count) {
  int ok = writeOut(f, f->block, f->used, p, count);
  f->used = 0;
  if (!ok) f->failed = 1;
  return ok;
}

static int flushBlock(MySafeFile *f) { return f->used == 0 || sendOut(f, nullptr, 0); }

// Closes and removes what was made; errno stays that of the failure.
static void discard(MySafeFile *f) {
  int err = errno;
  if (f->fd >= 0) close(f->fd);
  if (f->temp[0]) unlink(f->temp);
  freeWriter(f);
  errno = err;
}

static void syncDirectory(const char *path, char *dir) {
  splitPath(path, dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // the rename is done; a directory that cannot sync loses nothing
  close(fd);
}

const char MYSAFE_STDOUT[] = "-";

static int openFor(MySafeFile *f, const char *name) {
  int openFile;
  if (name == MYSAFE_STDOUT) {
    // A copy of its own, so that closing it reports a failed write without
    // closing the standard output.
    f->direct = 1;
    f->fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    return f->fd >= 0;
  }
  if (!name || !name[0]) {
    errno = ENOENT;
    return 0;
  }
  if (!followLinks(f, name, &openFile)) return 0;
  struct stat st;
  int exists = 0;
  if (!openFile) {
    if (stat(f->target, &st) == 0) exists = 1;
    else if (errno != ENOENT) return 0;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return 0;
  }
  if (openFile || (exists && !S_ISREG(st.st_mode))) {
    f->direct = 1;
    f->fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NEW_FILE_MODE);
    return f->fd >= 0;
  }
  // Replacing needs only the directory's permission; the old file's is
  // asked as well, so that a file one may not write stays as it is.
  if (exists && faccessat(AT_FDCWD, f->target, W_OK, AT_EACCESS) != 0) return 0;
  f->fd = createBeside(f, exists ? PRIVATE_MODE : NEW_FILE_MODE);
  if (f->fd < 0) return 0;
  if (exists) {
    // The owner is kept where the system lets us (as root); chown before
    // chmod, since it clears the set-id bits.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      int kept = fchown(f->fd, st.st_uid, st.st_gid);
      (void)kept;
    }
    if (fchmod(f->fd, st.st_mode & MODE_BITS) != 0) return 0;
  }
  return 1;
}

MySafeFile *mysafeopen(const char *name) {
  MySafeFile *f = newWriter();
  if (!f) {
    errno = ENOMEM;
    return nullptr;
  }
  if (!openFor(f, name)) {
    discard(f);
    return nullptr;
  }
  return f;
}

int mysafewrite(MySafeFile *f, const void *data, size_t count) {
  if (!f || f->failed) return 0;
  const unsigned char *p = (const unsigned char *)data;
  // A large piece is not copied: it follows what waits in the block.
  if (count >= MYSAFE_BLOCK) return sendOut(f, p, count);
  while (count > 0) {
    size_t n = MYSAFE_BLOCK - f->used;
    if (n > count) n = count;
    memcpy(f->block + f->used, p, n);
    f->used += n;
    p += n;
    count -= n;
    if (f->used == MYSAFE_BLOCK && !flushBlock(f)) return 0;
  }
  return 1;
}

unsigned char *mysafespace(MySafeFile *f, size_t *room) {
  *room = 0;
  if (!f || f->failed) return nullptr;
  if (f->used == MYSAFE_BLOCK && !flushBlock(f)) return nullptr;
  *room = MYSAFE_BLOCK - f->used;
  return f->block + f->used;
}

int mysafeadvance(MySafeFile *f, size_t count) {
  if (!f || f->failed) return 0;
  if (count > MYSAFE_BLOCK - f->used) {
    // More than there was room for: what the block holds is not known.
    errno = EINVAL;
    f->failed = 1;
    return 0;
  }
  f->used += count;
  return f->used < MYSAFE_BLOCK || flushBlock(f);
}

int mysafeclose(MySafeFile *f) {
  if (!f) return 0;
  int ok = !f->failed && flushBlock(f);
  if (ok && !f->direct && fsync(f->fd) != 0) ok = 0;
  int fd = f->fd;
  f->fd = -1;
  if (close(fd) != 0 && ok) ok = 0;
  if (ok && !f->direct) {
    if (rename(f->temp, f->target) != 0) {
      ok = 0;
    } else {
      f->temp[0] = 0;
      syncDirectory(f->target, f->scratch[0]);
    }
  }
  if (!ok) {
    discard(f);
    return 0;
  }
  freeWriter(f);
  return 1;
}

void mysafecancel(MySafeFile *f) {
  if (f) discard(f);
}
