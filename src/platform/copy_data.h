// The file system's own means of copying a file's data from an open source
// into a fresh open temporary (posix/copy_data.cpp, windows/copy_data.cpp).
// Which means is tried when, and the block loop that is the last resort,
// are the copy's own (files/copy_content.cpp).
//
// Each returns ERROR_SUCCESS when it copied, ERROR_NOT_SUPPORTED when the
// file system (or a filter in front of it) refused the means itself, having
// written nothing, and any other code for a real failure, which ends the
// copy: a means is never given up for the next on an error that the next
// would meet too, or that says the data is bad.
#pragma once

#include <cstdint>

#include "platform/copies.h"
#include "platform/platform.h"

// Makes the still empty `temporary` share the whole of `source`'s data with
// it, where the file system can (a clone of its extents); positions in
// either file are neither used nor moved.
DWORD CloneFileData(const OwnedFile& source, const OwnedFile& temporary);

// Copies the rest of `source`, from its position to its end, to `temporary`
// at its position, within the kernel (or the file server), both positions
// moving past what was copied. ERROR_NOT_SUPPORTED only before its first
// byte: `temporary` then stands where it stood.
DWORD CopyFileDataInKernel(const OwnedFile& source, const OwnedFile& temporary);

// Sets `temporary`'s end of file to the size `source` has now, given in
// `*size`, where the system then writes the data that follows faster;
// positions in either file are neither used nor moved. ERROR_NOT_SUPPORTED
// where it gains nothing, `temporary` then as it was. The size set is no
// proof of a whole copy: the bytes copied decide (files/copy_content.cpp).
DWORD ReserveCopySize(const OwnedFile& source, const OwnedFile& temporary, std::uint64_t* size);
