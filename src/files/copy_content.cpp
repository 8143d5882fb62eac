// The means of a copy, best first: a clone of the whole file, which shares
// its data and costs near nothing; the kernel's copy, which spares the
// passage through the program's memory; the block loop, which any file
// system can take. A means the file system refuses gives way to the next;
// any other failure ends the copy with its code, as a block loop's would.

#include "files/copy_content.h"

#include <cstdint>
#include <vector>

#include "platform/copy_data.h"

char* CopyBlock() {
  static std::vector<char> block(kCopyBlock);
  return block.data();
}

DWORD CopyContent(const OwnedFile& in, const OwnedFile& out, std::size_t firstSize) {
  // The clone covers the file from its start, whatever was read of it.
  DWORD code = CloneFileData(in, out);
  if (code != ERROR_NOT_SUPPORTED) {
    return code;
  }
  char* const block = CopyBlock();
  code = WriteBlock(out, block, firstSize);
  if (code != ERROR_SUCCESS) {
    return code;
  }
  code = CopyFileDataInKernel(in, out);
  if (code != ERROR_NOT_SUPPORTED) {
    return code;
  }
  std::uint64_t reserved = 0;
  code = ReserveCopySize(in, out, &reserved);
  if (code != ERROR_SUCCESS && code != ERROR_NOT_SUPPORTED) {
    return code;
  }
  // A source that grows meanwhile is copied as far as it is then read, past
  // the size reserved. One that shrinks ends the loop short of that size,
  // and the temporary would hold zeros past what was read: that copy fails.
  std::uint64_t copied = firstSize;
  for (;;) {
    std::size_t got = 0;
    code = ReadBlock(in, block, kCopyBlock, &got);
    if (code != ERROR_SUCCESS) {
      return code;
    }
    if (got == 0) {
      return copied < reserved ? ERROR_HANDLE_EOF : ERROR_SUCCESS;
    }
    code = WriteBlock(out, block, got);
    if (code != ERROR_SUCCESS) {
      return code;
    }
    copied += got;
  }
}
