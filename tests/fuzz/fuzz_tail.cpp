// The command tail and the switch test on any command line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run/run.h"
#include "scratch.h"

namespace {

using fuzz::Check;

unsigned char g_leadLow = 0x81;
unsigned char g_leadHigh = 0x9F;

bool IsLeadByte(unsigned char c) {
  return c >= g_leadLow && c <= g_leadHigh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  g_leadLow = data[0];
  g_leadHigh = data[1];
  const std::string line(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string text = line.c_str();  // the platform hands over a C string

  const std::string tail = FormCommandTail(text.c_str(), IsLeadByte);
  // The tail is what is left of the line once the name and blanks are gone.
  Check(tail.size() <= text.size());
  Check(text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
  Check(tail.empty() || static_cast<unsigned char>(tail[0]) > 32);
  for (const char* option :
       {"-delreg", "-g", "-rename", "-revert", "-proto", "-save", "-mod", "-root"}) {
    Check(HasOption(tail, option) == (tail.find(option) != std::string::npos));
  }

  // The same bytes as an argument vector, split at NULs.
  std::vector<std::string> words = {"velmora-maint"};
  size_t start = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\0') {
      words.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<const char*> argv;
  size_t total = 0;
  for (const std::string& word : words) {
    argv.push_back(word.c_str());
    total += word.size() + 1;
  }
  const std::string joined = JoinArguments(static_cast<int>(argv.size()), argv.data());
  Check(joined.size() <= total);
  Check(joined.empty() || static_cast<unsigned char>(joined[0]) > 32);
  return 0;
}
