/* The floor for a back-up on Linux: what the kernel must do to copy each file through a temporary
 * beside its target and nothing more. Per file: open the source, create the temporary, copy by the
 * best means (FICLONE, else copy_file_range, else 1 MiB read/write), fsync it, rename it over the
 * target, fsync the folder. No owner, mode, lock, leftover or report work.
 * Build: cc -O2 -o copy_floor copy_floor.c    usage: copy_floor DIR EXT NAME...  (NAME -> NAME.EXT) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

static char block[1 << 20];

static int copy(int in, int out) {
  if (ioctl(out, FICLONE, in) == 0) return 0;
  ssize_t n;
  int any = 0;
  while ((n = copy_file_range(in, NULL, out, NULL, 1 << 30, 0)) > 0) any = 1;
  if (n == 0 && any) return 0;
  if (n < 0 && any) return -1;
  while ((n = read(in, block, sizeof block)) > 0)
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, block + done, n - done);
      if (w < 0) return -1;
      done += w;
    }
  return n < 0 ? -1 : 0;
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 1;
  for (int i = 3; i < argc; ++i) {
    char temporary[4096], target[4096];
    snprintf(temporary, sizeof temporary, "%s.floor-partial", argv[i]);
    snprintf(target, sizeof target, "%s.%s", argv[i], argv[2]);
    int in = openat(dir, argv[i], O_RDONLY | O_CLOEXEC);
    if (in < 0) continue;
    int out = openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0 || copy(in, out) != 0 || fsync(out) != 0 ||
        renameat(dir, temporary, dir, target) != 0 || fsync(dir) != 0)
      return 1;
    close(out);
    close(in);
  }
  return 0;
}
