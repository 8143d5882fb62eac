// A file system in user space with one file, "out", whose every write
// answers EAGAIN although nobody set its descriptor non-blocking: what a
// FUSE file system may answer. Standard output on it must fail as any
// failed write does, not be waited on for ever.
//
// Usage: velmora-again-fs MOUNTPOINT (runs in the foreground)
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static int GetAttr(const char* path, struct stat* status, struct fuse_file_info* file) {
  (void)file;
  memset(status, 0, sizeof *status);
  if (strcmp(path, "/") == 0) {
    status->st_mode = S_IFDIR | 0755;
    status->st_nlink = 2;
    return 0;
  }
  if (strcmp(path, "/out") == 0) {
    status->st_mode = S_IFREG | 0666;
    status->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

static int Open(const char* path, struct fuse_file_info* file) {
  if (strcmp(path, "/out") != 0)
    return -ENOENT;
  file->direct_io = 1;  // every write reaches Write, none stays in the page cache
  return 0;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file) {
  (void)size;
  (void)file;
  return strcmp(path, "/out") == 0 ? 0 : -ENOENT;
}

static int Write(const char* path, const char* data, size_t size, off_t offset,
                 struct fuse_file_info* file) {
  (void)path;
  (void)data;
  (void)size;
  (void)offset;
  (void)file;
  return -EAGAIN;
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .truncate = Truncate,
    .open = Open,
    .write = Write,
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s MOUNTPOINT\n", argv[0]);
    return 2;
  }
  char* fuseArgv[] = {argv[0], argv[1], "-s", "-o", "fsname=velmora-again", "-f", NULL};
  return fuse_main(6, fuseArgv, &kOperations, NULL);
}
