/*
 * Surrounds the install folder with sentinels before each test and compares them afterwards
 * against the same literal texts, so a text changed in SetUp must change in TearDown too.
 */
#include "support/installation.h"

#include "platform/platform.h"
#include "support/lines.h"
#include "support/support.h"

namespace support {

void Installation::SetUp() {
  scratch_ = ScratchFolder();
  install_ = Join(scratch_, "Velmora");
  outside_ = Join(scratch_, "outside");
  MakeFolder(install_);
  MakeFolder(outside_);
  MakeFolder(Join(scratch_, "sibling"));
  WriteFile(Join(scratch_, "sentinel.txt"), "keep me");
  WriteFile(Join(Join(scratch_, "sibling"), "keep.txt"), "keep me too");
  WriteFile(Join(outside_, "precious.txt"), "precious");
  MakeFolder(Join(outside_, "inner"));
  WriteFile(Join(Join(outside_, "inner"), "deep.txt"), "deep");
  ClearRegistry();
}

// Uses EXPECT checks, so one damaged sentinel doesn't hide the state of the others.
void Installation::TearDown() {
  ReleaseHeldFiles();
  EXPECT_EQ(ReadFile(Join(scratch_, "sentinel.txt")), "keep me");
  EXPECT_EQ(ReadFile(Join(Join(scratch_, "sibling"), "keep.txt")), "keep me too");
  EXPECT_EQ(ReadFile(Join(outside_, "precious.txt")), "precious");
  EXPECT_EQ(ReadFile(Join(Join(outside_, "inner"), "deep.txt")), "deep");
}

std::string Installation::At(const std::string& relative) const {
  return Join(install_, Native(relative));
}

// Entries must keep their "/" form: LayOut tells folders by the closing "/" and converts the names
// itself.
void Installation::Lay(const std::vector<std::string>& entries) const {
  LayOut(install_, entries);
}

void Installation::Record() const {
  // install_ itself ends in "Velmora", without a separator.
  WriteInstallFolder(install_ + kPathSeparator);
}

}  // namespace support
