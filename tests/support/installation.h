// The layout every run of the program is tried on: a scratch folder holding
// the install folder and, beside it, the sentinels that no run may touch.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {

// SetUp makes a fresh scratch folder with an empty install folder
// "Velmora" in it, and beside that a sentinel file, a sibling folder with a
// file, and a folder "outside" (the one the tests' links point to) with a
// file and a folder holding another; the registry is cleared, so nothing is
// recorded yet. TearDown lets go of every file the test held and checks
// that each sentinel is still there, with its content.
class Installation : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // `relative` in the tests' "/" form, below the install folder.
  std::string At(const std::string& relative) const;
  // Lays out `entries` (support::LayOut) below the install folder.
  void Lay(const std::vector<std::string>& entries) const;
  // Records the install folder as the installer stores it, with its
  // closing separator.
  void Record() const;

  std::string scratch_;
  std::string install_;
  std::string outside_;
};

}  // namespace support
