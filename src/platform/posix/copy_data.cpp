// The file system's own copies on Linux: FICLONE, which makes the temporary
// share the source's extents (btrfs, XFS, bcachefs, OCFS2; near nothing
// however large), and copy_file_range, which copies within the kernel with
// no pass through the program's memory (and on NFS 4.2 and SMB, on the
// server).
//
// Both calls answer a means that the file system lacks with one of a few
// codes; everything else is a failure of the copy itself (EIO, ENOSPC,
// EDQUOT, EFBIG...), which the block loop would meet too and which is
// reported as it would be.

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/copy_data.h"
#include "platform/posix/error_codes.h"

namespace {

// One call's share: copy_file_range takes any length, but a bounded one
// keeps each call's uninterruptible stretch short.
constexpr size_t kKernelCopyChunk = 1u << 30;

int Descriptor(const OwnedFile& file) {
  return static_cast<int>(file.Get());
}

// FICLONE's refusals: the file system has no clones (EOPNOTSUPP; ENOTTY
// where the ioctl reaches no handler at all; EBADF, which its manual also
// gives for a file system without them), the two files lie on different
// ones (EXDEV), or these files cannot share extents (EINVAL: another block
// size, a file the file system keeps apart). A filter that forbids the
// call answers ENOSYS or EPERM; EPERM is also the answer for an immutable
// temporary, which the block loop would find out in its turn.
bool RefusesClone(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == EBADF || err == EXDEV || err == EINVAL ||
         err == ENOSYS || err == EPERM;
}

// copy_file_range's refusals: the file system has no such copy
// (EOPNOTSUPP), the files lie on file systems of different kinds (EXDEV,
// and on kernels before 5.3 any two), the kernel is older than 4.5 or a
// filter forbids the call (ENOSYS, EPERM), or it cannot copy these files
// (EINVAL).
bool RefusesKernelCopy(int err) {
  return err == EOPNOTSUPP || err == EXDEV || err == EINVAL || err == ENOSYS || err == EPERM;
}

}  // namespace

DWORD CloneFileData(const OwnedFile& source, const OwnedFile& temporary) {
  if (ioctl(Descriptor(temporary), FICLONE, Descriptor(source)) == 0) {
    return ERROR_SUCCESS;
  }
  const int err = errno;
  return RefusesClone(err) ? ERROR_NOT_SUPPORTED : ErrorFromErrno(err);
}

DWORD CopyFileDataInKernel(const OwnedFile& source, const OwnedFile& temporary) {
  bool copiedAny = false;
  for (;;) {
    const ssize_t copied = copy_file_range(Descriptor(source), nullptr, Descriptor(temporary),
                                           nullptr, kKernelCopyChunk, 0);
    if (copied > 0) {
      copiedAny = true;
      continue;
    }
    if (copied == 0) {
      // The end; though some file systems (procfs, sysfs, some FUSE ones)
      // give 0 for data they hold: a first call that copied nothing leaves
      // it to the block loop, which reads to the true end.
      return copiedAny ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
    }
    const int err = errno;
    if (err == EINTR) {
      continue;
    }
    return !copiedAny && RefusesKernelCopy(err) ? ERROR_NOT_SUPPORTED : ErrorFromErrno(err);
  }
}

DWORD ReserveCopySize(const OwnedFile& source, const OwnedFile& temporary, std::uint64_t* size) {
  // Not measured on Linux, where the loop is seldom reached: nothing is set.
  (void)source;
  (void)temporary;
  *size = 0;
  return ERROR_NOT_SUPPORTED;
}
