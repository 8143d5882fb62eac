// The data of a copy: by the file system's own means where it has them,
// else in large blocks (copy_content.cpp).
#pragma once

#include <cstddef>

#include "platform/copies.h"

// The block of the copies that the file system leaves to the program: the
// run's one large allocation, made at its first copy, of the size that
// measured best on each system (platform/copies.h): 1 MiB on Linux, a
// 256th of the calls of 4 KiB blocks; 64 KiB on Windows.
inline constexpr std::size_t kCopyBlock = kPlatformCopyBlock;
char* CopyBlock();

// Copies the whole of the open source `in` into the open, empty temporary
// `out`, of which the first `firstSize` bytes were already read from the
// start of `in` into CopyBlock(). The error code of the first failure: a
// copy that fails is never whole.
DWORD CopyContent(const OwnedFile& in, const OwnedFile& out, std::size_t firstSize);
