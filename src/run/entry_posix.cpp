// The program's entry on POSIX systems.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "report/report.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // A reader that goes away must not end the run half-way: writes fail
  // instead, and are ignored like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit a write past it fails with EFBIG, and the copy
  // gives up its temporary, instead of the run ending with a cut file.
  std::signal(SIGXFSZ, SIG_IGN);
  // Nothing is ever read from standard input: its descriptor is given back,
  // so that under a descriptor limit of 4 two remain for the folders, which
  // is all a purge of any depth needs. Nothing is ever written to it either.
  close(0);
  // A descriptor 1 or 2 left closed by the caller would be taken by the next
  // file opened, and report lines would land in it.
  for (int fd = 1; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) {
        close(opened);
      }
    }
  }
  RunMaintenance(JoinArguments(argc, argv));
  FlushOutput();
  return 0;
}
