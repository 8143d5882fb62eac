#include "platform/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// A parent may hand over a non-blocking pipe and read it late. Its "try
// again" is no failure: the write waits until the pipe takes more. A closed
// reader (EPIPE, SIGPIPE being ignored) or an I/O error is.
bool WriteStandardOutput(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out = {STDOUT_FILENO, POLLOUT, 0};
      // A hang-up or an error is told by the next write, with its own errno.
      if (poll(&out, 1, -1) < 0 && errno != EINTR) {
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

bool IsStandardOutputInteractive() {
  return isatty(STDOUT_FILENO) == 1;
}

// Names here are bytes, shown as UTF-8 by whoever reads them. In a name that
// is not UTF-8 the same bytes are replaced too: a reader that takes it for
// UTF-8 would still break the line there.
void MaskLineSeparators(std::string* text) {
  std::string& s = *text;
  std::size_t to = 0;
  for (std::size_t from = 0; from < s.size();) {
    const std::size_t length = Utf8LineSeparatorAt(s, from);
    if (length == 0) {
      s[to++] = s[from++];
    } else {
      s[to++] = '?';
      from += length;
    }
  }
  s.resize(to);
}
