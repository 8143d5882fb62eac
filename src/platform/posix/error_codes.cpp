/*
 * Translates errno values into Windows error codes, and those codes into English sentences. The
 * two switches are independent and keep no state, so a code added to the first needs its own case
 * in the second, or its text falls back to the general one.
 */
#include "platform/posix/error_codes.h"

#include <cerrno>
#include <string>

#include "platform/platform.h"

// Every value gets an answer, and none is ERROR_SUCCESS: even an `err` of 0 comes out as
// ERROR_GEN_FAILURE. So call it only after a failure, with errno read before another call can
// change it.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    // RemoveFolderAt tells a link or a file from a folder on ENOTDIR by itself, so its own ENOTDIR
    // from the first unlinkat does not end here.
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOTEMPTY:
    // POSIX lets the removal of a folder that still has entries fail with either code, so both
    // mean the same here.
    case EEXIST:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return ERROR_BUSY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EIO:
      return ERROR_IO_DEVICE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    // Linux gives EISDIR when unlinkat without AT_REMOVEDIR meets a folder; DeleteFileAt answers a
    // folder with the same code.
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EMFILE:
    case ENFILE:  // the system's own table: a descriptor given back frees a place too
      return ERROR_TOO_MANY_OPEN_FILES;
    // EXDEV and EDQUOT, for example, end here, and their difference is lost to the caller.
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The texts are the Windows English ones, so that a report reads the same on
// both systems.
std::string DescribeError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.";
    case ERROR_WRITE_PROTECT:
      return "The media is write protected.";
    case ERROR_GEN_FAILURE:
      return "A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_EOF:
      return "Reached the end of the file.";
    // Some codes here never come from ErrorFromErrno: this one is returned directly by the copy
    // functions, and ERROR_DIRECTORY by RemoveFolderAt.
    case ERROR_NOT_SUPPORTED:
      return "The request is not supported.";
    case ERROR_FILE_EXISTS:
      return "The file exists.";
    case ERROR_ALREADY_EXISTS:
      return "Cannot create a file when that file already exists.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk.";
    case ERROR_INVALID_NAME:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_DIR_NOT_EMPTY:
      return "The directory is not empty.";
    case ERROR_BUSY:
      return "The requested resource is in use.";
    case ERROR_FILENAME_EXCED_RANGE:
      return "The filename or extension is too long.";
    case ERROR_FILE_TOO_LARGE:
      return "The file size exceeds the limit allowed and cannot be saved.";
    case ERROR_DIRECTORY:
      return "The directory name is invalid.";
    case ERROR_IO_DEVICE:
      return "The request could not be performed because of an I/O device error.";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "The name of the file cannot be resolved by the system.";
    // ERROR_SUCCESS has no case either, so describing a success gives this text.
    default:
      return "Unknown error.";
  }
}
