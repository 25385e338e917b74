// Preloaded into a program (LD_PRELOAD), timestamps every pread on one block device with the
// monotonic clock just before and just after the call, and writes the list to a file when the
// program ends. The same library in every tool compared makes their figures come from the same
// clock readings at the same places.
//
//   PREAD_LOG_DEVICE=/dev/loop3 PREAD_LOG_FILE=out.txt LD_PRELOAD=.../pread_log.so program ...
//
// Output: one line per read, "start_ns end_ns offset bytes result", in the order the reads ended.
// Only reads on descriptors opened to PREAD_LOG_DEVICE are kept; a descriptor is looked at once
// and again after it is closed, so the cost inside the tools' read loops is two clock readings.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef int (*close_fn)(int);

enum { kMaxRecords = 1 << 20, kMaxFds = 4096 };

struct Record {
  int64_t start, end, offset, bytes, result;
};

static struct Record* records;
static atomic_long used;
static atomic_schar fd_state[kMaxFds];  // 0 unknown, 1 the device, 2 something else
static dev_t device;
static int active;
static pread_fn real_pread, real_pread64;
static close_fn real_close;

// dlsym's answer as a function pointer (ISO C has no cast between the two kinds of pointer).
static void* Next(const char* name, void* out, size_t size) {
  void* p = dlsym(RTLD_NEXT, name);
  memcpy(out, &p, size);
  return p;
}

static int64_t Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

__attribute__((constructor)) static void Init(void) {
  Next("pread", &real_pread, sizeof real_pread);
  Next("pread64", &real_pread64, sizeof real_pread64);
  Next("close", &real_close, sizeof real_close);
  const char* dev = getenv("PREAD_LOG_DEVICE");
  struct stat st;
  if (dev == NULL || getenv("PREAD_LOG_FILE") == NULL || stat(dev, &st) != 0) return;
  device = st.st_rdev;
  records = mmap(NULL, sizeof(struct Record) * kMaxRecords, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (records == MAP_FAILED) return;
  active = 1;
}

__attribute__((destructor)) static void Done(void) {
  if (!active) return;
  FILE* f = fopen(getenv("PREAD_LOG_FILE"), "w");
  if (f == NULL) return;
  const long n = atomic_load(&used);
  for (long i = 0; i < n && i < kMaxRecords; ++i) {
    const struct Record* r = &records[i];
    fprintf(f, "%lld %lld %lld %lld %lld\n", (long long)r->start, (long long)r->end,
            (long long)r->offset, (long long)r->bytes, (long long)r->result);
  }
  fclose(f);
}

static int Watched(int fd) {
  if (!active || fd < 0 || fd >= kMaxFds) return 0;
  signed char s = atomic_load_explicit(&fd_state[fd], memory_order_relaxed);
  if (s == 0) {
    struct stat st;
    s = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device ? 1 : 2;
    atomic_store_explicit(&fd_state[fd], s, memory_order_relaxed);
  }
  return s == 1;
}

static ssize_t Logged(pread_fn real, int fd, void* buf, size_t count, off_t offset) {
  if (!Watched(fd)) return real(fd, buf, count, offset);
  const int64_t start = Now();
  const ssize_t result = real(fd, buf, count, offset);
  const int64_t end = Now();
  const long i = atomic_fetch_add_explicit(&used, 1, memory_order_relaxed);
  if (i < kMaxRecords) {
    records[i] = (struct Record){start, end, (int64_t)offset, (int64_t)count, (int64_t)result};
  }
  return result;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  if (real_pread == NULL) Next("pread", &real_pread, sizeof real_pread);
  return Logged(real_pread, fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  if (real_pread64 == NULL) Next("pread64", &real_pread64, sizeof real_pread64);
  return Logged(real_pread64, fd, buf, count, offset);
}

int close(int fd) {
  if (real_close == NULL) Next("close", &real_close, sizeof real_close);
  if (fd >= 0 && fd < kMaxFds) atomic_store_explicit(&fd_state[fd], 0, memory_order_relaxed);
  return real_close(fd);
}
