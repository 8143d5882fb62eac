// The release files an update replaces, each with its back-up's name, and
// the bytes the tests fill them with.
#pragma once

#include <cstddef>
#include <string>

namespace scenario {

inline const char* const kReleaseFiles[] = {"Velmora.exe", "Zorvent.exe", "Quibra.txt",
                                            "TandorUp.cfg", "Tandor.inf"};
inline const char* const kBackups[] = {"Velmora.old", "Zorvent.old", "Quibra.old", "TandorUp.old",
                                       "Tandor.old"};

// Bytes of every value, so that a text-mode copy shows; each piece of
// 2^`pieceBits` bytes unlike the pieces before it up to 256 pieces away, so
// that a piece lost, doubled or put in the wrong place shows too. Pieces of
// the size of the copy's block (12 bits and up) show a block out of place.
inline std::string Content(std::size_t size, unsigned seed, unsigned pieceBits = 8) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>((i * 131 + seed * 7 + (i >> pieceBits)) & 0xFF);
  }
  return content;
}

}  // namespace scenario
