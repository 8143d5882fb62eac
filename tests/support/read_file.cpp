// Reading a file whole is the same on both systems: the standard streams
// open it by its narrow name on each.

#include <fstream>
#include <sstream>
#include <string>

#include "support/support.h"

namespace support {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good())
    return "<missing>";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace support
