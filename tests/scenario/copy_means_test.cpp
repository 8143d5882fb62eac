// The data of the back-ups and restores, by whichever means each file system
// gives (a clone, the kernel's copy, the block loop), on each file system
// the machine can mount here: byte for byte around the block's size, holes
// read as zeros, a means refused giving way to the next and a real failure
// of one reported with no copy put in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "files/copy_content.h"
#include "files/install_folder.h"
#include "platform/platform.h"
#include "scenario/release_files.h"
#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;
using support::Lines;

using scenario::kBackups;
using scenario::kReleaseFiles;

// Pieces of the block size at the least: a block lost, doubled or put in the
// wrong place shows.
std::string Content(size_t size, unsigned seed) {
  return scenario::Content(size, seed, 12);
}

// Empty, one block, a block and a byte, many blocks and a piece, and a file
// with a hole of several blocks between two pieces of data.
void LayFiles(const std::string& folder) {
  const size_t sizes[] = {0, kCopyBlock, kCopyBlock + 1, 3 * kCopyBlock + 17};
  for (int i = 0; i < 4; ++i) {
    support::WriteFile(Join(folder, kReleaseFiles[i]), Content(sizes[i], i));
  }
  const std::string sparse = Join(folder, kReleaseFiles[4]);
  support::WriteFile(sparse, Content(5000, 9));
#ifndef _WIN32
  // Past the hole, a last piece; the hole reads as zeros.
  ASSERT_EQ(truncate(sparse.c_str(), 4 * static_cast<off_t>(kCopyBlock)), 0);
  FILE* file = std::fopen(sparse.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  std::fwrite("the end", 1, 7, file);
  std::fclose(file);
#endif
}

// The places to copy on: the scratch folder's own file system everywhere,
// and on Linux each kind of file system that can be mounted from an image.
struct Place {
  std::string kind;
  std::string folder;
  bool mounted;
};

// The install folders lie in places of their own, on each file system.
class CopyMeans : public support::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    places_.push_back({"scratch", Join(scratch_, "scratch"), false});
    support::MakeFolder(places_.back().folder);
    for (const char* kind : {"ext4", "xfs", "btrfs"}) {
      const std::string folder = Join(scratch_, kind);
      support::MakeFolder(folder);
      if (support::MountImage(kind, Join(scratch_, std::string(kind) + ".img"), folder)) {
        places_.push_back({kind, folder, true});
      } else {
        skipped_ += std::string(" ") + kind;
      }
    }
  }
  void TearDown() override {
    for (const Place& place : places_) {
      if (place.mounted)
        support::UnmountVolume(place.folder);
    }
    Installation::TearDown();
    if (!skipped_.empty())
      std::printf("no image mounted here for:%s\n", skipped_.c_str());
  }

  // A fresh install folder in `place`, recorded, with the release files.
  std::string Install(const Place& place, const std::string& name) {
    const std::string install = Join(place.folder, name);
    support::MakeFolder(install);
    support::ClearRegistry();
    support::WriteInstallFolder(install + kPathSeparator);
    LayFiles(install);
    return install;
  }

  std::vector<Place> places_;
  std::string skipped_;
};

// Each file backed up and restored byte for byte, through every means the
// place has, and, on Linux, through the kernel's copy or the block loop
// with the better means refused as a file system without them refuses.
TEST_F(CopyMeans, EveryMeansCopiesByteForByteBothWays) {
  struct Refusal {
    const char* what;
    int clone;
    int kernelCopy;
  };
  std::vector<Refusal> refusals = {{"nothing refused", 0, 0}};
#ifndef _WIN32
  refusals.push_back({"clone EOPNOTSUPP", EOPNOTSUPP, 0});
  refusals.push_back({"clone EXDEV, kernel copy EXDEV", EXDEV, EXDEV});
  refusals.push_back({"clone ENOTTY, kernel copy EOPNOTSUPP", ENOTTY, EOPNOTSUPP});
  refusals.push_back({"clone EINVAL, kernel copy ENOSYS", EINVAL, ENOSYS});
#endif
  int n = 0;
  for (const Place& place : places_) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(place.kind + ", " + refusal.what);
      const std::string install = Install(place, "Velmora" + std::to_string(++n));
      std::vector<std::string> laid;
      for (const char* name : kReleaseFiles)
        laid.push_back(support::ReadFile(Join(install, name)));
      support::RunOptions failing;
      failing.cloneError = refusal.clone;
      failing.kernelCopyError = refusal.kernelCopy;
      const auto run = [&](const char* arguments) {
        return support::RunProgram(arguments, failing);
      };
      const support::Run backUp = run("-g -rename");
      if (!backUp.arranged)
        GTEST_SKIP() << "cannot install a seccomp filter here";
      EXPECT_EQ(backUp.exitCode, 0);
      EXPECT_EQ(backUp.output, "");
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(support::ReadFile(Join(install, kBackups[i])) == laid[i]) << kBackups[i];
        std::remove(Join(install, kReleaseFiles[i]).c_str());
      }
      const support::Run restore = run("-g -revert");
      EXPECT_EQ(restore.exitCode, 0);
      EXPECT_EQ(restore.output, "");
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(support::ReadFile(Join(install, kReleaseFiles[i])) == laid[i])
            << kReleaseFiles[i];
        EXPECT_FALSE(support::Exists(Join(install, kBackups[i]))) << kBackups[i];
      }
      EXPECT_EQ(support::ListTree(install).size(), 5u) << "a temporary was left";
    }
  }
}

#ifndef _WIN32
// A means that fails for a reason of its own (the disk, the space) is no
// refusal: the copy ends there, with that code, and no other means makes up
// a copy of data that could not be read or written.
TEST_F(CopyMeans, ARealFailureOfAMeansIsReportedAndPutsNoCopyInPlace) {
  struct Failure {
    const char* what;
    int clone;
    int kernelCopy;
    DWORD code;
  };
  const Failure failures[] = {
      {"clone EIO", EIO, 0, ERROR_IO_DEVICE},
      {"clone refused, kernel copy ENOSPC", EOPNOTSUPP, ENOSPC, ERROR_DISK_FULL},
      {"clone refused, kernel copy EIO", EXDEV, EIO, ERROR_IO_DEVICE},
  };
  int n = 0;
  for (const Place& place : places_) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(place.kind + ", " + failure.what);
      const std::string install = Install(place, "Velmora" + std::to_string(++n));
      for (const char* backup : kBackups)
        support::WriteFile(Join(install, backup), std::string("earlier ") + backup);
      support::RunOptions failing;
      failing.cloneError = failure.clone;
      failing.kernelCopyError = failure.kernelCopy;
      const support::Run run = support::RunProgram("-g -rename", failing);
      if (!run.arranged)
        GTEST_SKIP() << "cannot install a seccomp filter here";
      EXPECT_EQ(run.exitCode, 0);
      std::vector<std::string> expected;
      for (const char* backup : kBackups) {
        expected.push_back(
            support::FileReport(install + kPathSeparator + kPathSeparator + backup, failure.code));
        EXPECT_EQ(support::ReadFile(Join(install, backup)), std::string("earlier ") + backup);
      }
      EXPECT_EQ(Lines(run.output), expected);
      EXPECT_EQ(support::ListTree(install).size(), 10u) << "a temporary was left";
    }
  }
}
#endif

#ifdef _WIN32
// The temporary's end of file is set to the source's size before the block
// loop writes: a source that shrinks meanwhile, here one whose reads end a
// block short of that size (a block read past before the copy goes on),
// must fail the copy rather than leave zeros where its end was.
TEST_F(CopyMeans, ASourceEndingShortOfItsSizeFailsTheCopy) {
  const std::string folder = Join(places_[0].folder, "shrinking");
  support::MakeFolder(folder);
  const std::string data = Content(3 * kCopyBlock + 17, 5);
  support::WriteFile(Join(folder, "Velmora.exe"), data);
  const std::optional<InstallFolder> install =
      OpenInstallFolder(NativeFromAscii((folder + kPathSeparator).c_str()));
  ASSERT_TRUE(install && install->self.IsOpen());
  const Folder self = install->self.Get();
  OwnedFile in;
  ASSERT_EQ(OpenSourceAt(self, NativeFromAscii("Velmora.exe"), &in), ERROR_SUCCESS);
  std::size_t first = 0;
  ASSERT_EQ(ReadBlock(in, CopyBlock(), kCopyBlock, &first), ERROR_SUCCESS);
  std::vector<char> passed(kCopyBlock);
  std::size_t lost = 0;
  ASSERT_EQ(ReadBlock(in, passed.data(), passed.size(), &lost), ERROR_SUCCESS);
  ASSERT_EQ(lost, kCopyBlock);
  OwnedFile out;
  const NativeName temporary = NativeFromAscii("Velmora.1.partial");
  ASSERT_EQ(CreateTemporaryAt(self, temporary, in, &out), ERROR_SUCCESS);
  EXPECT_EQ(CopyContent(in, out, first), static_cast<DWORD>(ERROR_HANDLE_EOF));
  DiscardTemporary(self, std::move(out), temporary);
}
#endif

}  // namespace
