#include "platform/output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// A parent may hand over a non-blocking pipe and read it late. Its "try
// again" is no failure: the write waits until the pipe takes more. A closed
// reader (EPIPE, SIGPIPE being ignored) or an I/O error is. So is a "try
// again" that no wait can end: from a descriptor that is not non-blocking
// (a FUSE file system may answer so), or at once again after poll said the
// descriptor takes more; waiting on it would spin for ever.
bool WriteStandardOutput(const char* data, std::size_t size) {
  bool waited = false;  // poll has just said it takes more
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      waited = false;
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int flags = fcntl(STDOUT_FILENO, F_GETFL);
      if (waited || flags == -1 || (flags & O_NONBLOCK) == 0) {
        return false;
      }
      pollfd out = {STDOUT_FILENO, POLLOUT, 0};
      int ready = 0;
      do {
        ready = poll(&out, 1, -1);
      } while (ready < 0 && errno == EINTR);
      // A hang-up or an error is told by the next write, with its own errno.
      if (ready < 0) {
        return false;
      }
      waited = true;
      continue;
    }
    return false;
  }
  return true;
}

bool IsStandardOutputInteractive() {
  return isatty(STDOUT_FILENO) == 1;
}

// Names here are bytes, shown as UTF-8 by whoever reads them, or as Latin-1
// by a reader that does not know: a name that is not UTF-8 must not break
// the line for either.
void MaskLineSeparators(std::string* text) {
  MaskUtf8LineSeparators(text);
}
