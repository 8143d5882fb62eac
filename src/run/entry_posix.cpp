// The program's entry on POSIX systems.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "report/report.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // A reader that goes away must not end the run half-way: writes fail
  // instead, and are ignored like any other failed write.
  std::signal(SIGPIPE, SIG_IGN);
  // Under a file-size limit a write past it fails with EFBIG, and the copy
  // gives up its temporary, instead of the run ending with a cut file.
  std::signal(SIGXFSZ, SIG_IGN);
  // A descriptor 0 to 2 left closed by the caller would be taken by the next
  // file opened, and report lines would land in it. Each is filled in turn,
  // the lowest first, as an open takes the lowest free descriptor.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) {
        close(opened);
      }
    }
  }
  // Nothing is ever read from standard input, nor written to it: with 1 and
  // 2 in place its descriptor is given back, so that under a descriptor
  // limit of 4 two remain for the folders, all a purge of any depth needs.
  close(0);
  // A copy holds three at once (the folder, its source and its temporary),
  // and a purge two beside the install folder's own, which carries the
  // folder's lock for the whole run: under a limit of 4, the least the
  // program is made for, standard error goes the same way. Nothing of the
  // program's own is ever written there; what the runtime writes there ends
  // the process (a failed fortify or stack check aborts), so a temporary
  // that took descriptor 2 is never renamed into place, and the next run
  // sweeps it as a dead run's leftover.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == 4) {
    close(2);
  }
  // Memory running out ends the work where it stands, wherever that is: in
  // joining a long command line, in reading a huge record, deep in a purge.
  // What was done stays done, and the run still ends with status 0.
  try {
    RunMaintenance(JoinArguments(argc, argv));
  } catch (const std::bad_alloc&) {
  }
  FlushOutput();  // allocates nothing here
  return 0;
}
