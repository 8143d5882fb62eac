// A file system in user space that passes every call through to a backing
// folder and lists its entries as most FUSE file systems do (libfuse's
// defaults, without use_ino): the listing gives each entry's type but the
// kernel's unknown number, 4294967295, for every inode, while stat gives
// another. The program must empty such a tree as any other.
//
// Usage: velmora-listing-fs [-f] BACKING MOUNTPOINT
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static char g_backing[PATH_MAX];

// The backing path of `path`; -ENAMETOOLONG when it does not fit.
static int Backing(const char* path, char* out) {
  const int length = snprintf(out, PATH_MAX, "%s%s", g_backing, path);
  return length < 0 || length >= PATH_MAX ? -ENAMETOOLONG : 0;
}

#define BACKING(path, out)              \
  char out[PATH_MAX];                   \
  do {                                  \
    const int err = Backing(path, out); \
    if (err != 0)                       \
      return err;                       \
  } while (0)

static int Result(int status) {
  return status < 0 ? -errno : 0;
}

static int GetAttr(const char* path, struct stat* status, struct fuse_file_info* file) {
  (void)file;
  BACKING(path, real);
  return Result(lstat(real, status));
}

static int ReadLink(const char* path, char* target, size_t size) {
  BACKING(path, real);
  const ssize_t length = readlink(real, target, size - 1);
  if (length < 0)
    return -errno;
  target[length] = '\0';
  return 0;
}

// Each entry with its type only, and no FUSE_FILL_DIR_PLUS: libfuse then
// lists the unknown inode number, as sshfs, rclone and s3fs do. With
// VELMORA_LISTING_FS_TYPES=none not even the type: every entry is listed as
// DT_UNKNOWN, as file systems without d_type list them.
static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* file, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)file;
  (void)flags;
  BACKING(path, real);
  DIR* dir = opendir(real);
  if (dir == NULL)
    return -errno;
  const char* types = getenv("VELMORA_LISTING_FS_TYPES");
  const int untyped = types != NULL && strcmp(types, "none") == 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    struct stat status;
    memset(&status, 0, sizeof status);
    status.st_mode = untyped ? 0 : DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &status, 0, 0) != 0)
      break;
  }
  closedir(dir);
  return 0;
}

static int MakeDir(const char* path, mode_t mode) {
  BACKING(path, real);
  return Result(mkdir(real, mode));
}

static int Unlink(const char* path) {
  BACKING(path, real);
  return Result(unlink(real));
}

static int RemoveDir(const char* path) {
  BACKING(path, real);
  return Result(rmdir(real));
}

static int SymLink(const char* target, const char* path) {
  BACKING(path, real);
  return Result(symlink(target, real));
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0)
    return -EINVAL;
  BACKING(from, realFrom);
  BACKING(to, realTo);
  return Result(rename(realFrom, realTo));
}

static int ChangeMode(const char* path, mode_t mode, struct fuse_file_info* file) {
  (void)file;
  BACKING(path, real);
  return Result(chmod(real, mode));
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file) {
  if (file != NULL)
    return Result(ftruncate((int)file->fh, size));
  BACKING(path, real);
  return Result(truncate(real, size));
}

static int Open(const char* path, struct fuse_file_info* file) {
  BACKING(path, real);
  const int fd = open(real, file->flags);
  if (fd < 0)
    return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file) {
  BACKING(path, real);
  const int fd = open(real, file->flags, mode);
  if (fd < 0)
    return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset,
                struct fuse_file_info* file) {
  (void)path;
  const ssize_t got = pread((int)file->fh, buffer, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset,
                 struct fuse_file_info* file) {
  (void)path;
  const ssize_t put = pwrite((int)file->fh, buffer, size, offset);
  return put < 0 ? -errno : (int)put;
}

static int Release(const char* path, struct fuse_file_info* file) {
  (void)path;
  close((int)file->fh);
  return 0;
}

static int StatFs(const char* path, struct statvfs* status) {
  BACKING(path, real);
  return Result(statvfs(real, status));
}

static int SetTimes(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
  (void)file;
  BACKING(path, real);
  return Result(utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW));
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .readlink = ReadLink,
    .mkdir = MakeDir,
    .unlink = Unlink,
    .rmdir = RemoveDir,
    .symlink = SymLink,
    .rename = Rename,
    .chmod = ChangeMode,
    .truncate = Truncate,
    .open = Open,
    .read = Read,
    .write = Write,
    .statfs = StatFs,
    .release = Release,
    .readdir = ReadDir,
    .create = Create,
    .utimens = SetTimes,
};

int main(int argc, char** argv) {
  const int foreground = argc == 4 && strcmp(argv[1], "-f") == 0;
  if (argc != 3 + foreground) {
    fprintf(stderr, "usage: %s [-f] BACKING MOUNTPOINT\n", argv[0]);
    return 2;
  }
  if (realpath(argv[1 + foreground], g_backing) == NULL) {
    perror(argv[1 + foreground]);
    return 2;
  }
  // One thread: the tests make one call at a time.
  // Run for another user, it lets others in (as fuse.conf's user_allow_other
  // lets a user), so that root's run reaches what that user's daemon shows.
  char* fuseArgv[] = {
      argv[0],
      argv[2 + foreground],
      "-s",
      "-o",
      getuid() != 0 ? "fsname=velmora-listing,allow_other" : "fsname=velmora-listing",
      "-f",
      NULL};
  return fuse_main(foreground ? 6 : 5, fuseArgv, &kOperations, NULL);
}
