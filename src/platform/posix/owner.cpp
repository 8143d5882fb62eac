#include "platform/posix/owner.h"

#include <sys/stat.h>
#include <unistd.h>

bool IsTrustedOwner(const struct stat& status) {
  return status.st_uid == 0 || status.st_uid == geteuid();
}

bool IsTrustedAndUnshared(const struct stat& status) {
  return IsTrustedOwner(status) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
