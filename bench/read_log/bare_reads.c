// The limit for bench/compare-fio: a bare loop of preads that replays a list of reads on a block
// device opened with O_DIRECT, after a pause, into one 4096-aligned 64 KiB buffer.
//
//   bare_reads DEVICE LIST PAUSE_MS
//
// LIST holds one read per line, "offset bytes" (bytes at most 65536). Exit status 1 when a read
// fails or comes back short.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: bare_reads DEVICE LIST PAUSE_MS\n");
    return 2;
  }
  FILE* list = fopen(argv[2], "r");
  if (list == NULL) {
    perror(argv[2]);
    return 2;
  }
  size_t n = 0, cap = 4096;
  long long* reads = malloc(sizeof(long long) * 2 * cap);
  long long offset, bytes;
  while (reads != NULL && fscanf(list, "%lld %lld", &offset, &bytes) == 2) {
    if (bytes <= 0 || bytes > 65536) {
      fprintf(stderr, "%s: a read of %lld bytes\n", argv[2], bytes);
      return 2;
    }
    if (n == cap) reads = realloc(reads, sizeof(long long) * 2 * (cap *= 2));
    if (reads == NULL) break;
    reads[2 * n] = offset;
    reads[2 * n + 1] = bytes;
    ++n;
  }
  fclose(list);
  if (reads == NULL) return 2;
  const int fd = open(argv[1], O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  void* buffer = NULL;
  if (posix_memalign(&buffer, 4096, 65536) != 0) return 2;
  usleep((useconds_t)atol(argv[3]) * 1000);
  for (size_t i = 0; i < n; ++i) {
    if (pread(fd, buffer, (size_t)reads[2 * i + 1], (off_t)reads[2 * i]) != reads[2 * i + 1]) {
      perror("pread");
      return 1;
    }
  }
  close(fd);
  free(buffer);
  free(reads);
  return 0;
}
