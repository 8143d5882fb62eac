// Helpers for what the tests expect: output lines and native relative names.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report/report.h"
#include "support/support.h"

namespace support {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// The report line the program must write, with the platform's own reason
// text for `code`, without its newline.
inline std::string Report(const char* prefix, const std::string& path, DWORD code) {
  std::string line = FormatReportLine(prefix, path, DescribeError(code), code);
  line.pop_back();
  return line;
}

// Relative names in the tests are written with "/"; this is the platform's form.
inline std::string Native(std::string relative) {
  std::replace(relative.begin(), relative.end(), '/', kPathSeparator[0]);
  return relative;
}

inline std::vector<std::string> Native(std::vector<std::string> entries) {
  for (std::string& entry : entries)
    entry = Native(entry);
  return entries;
}

// Lays out `entries` below `folder`: names in "/" form, a closing "/" for a
// folder; each file holds "content of <entry>".
inline void LayOut(const std::string& folder, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.back() == '/') {
      MakeFolder(Join(folder, Native(entry.substr(0, entry.size() - 1))));
    } else {
      WriteFile(Join(folder, Native(entry)), "content of " + entry);
    }
  }
}

inline bool IsProgressLine(const std::string& line) {
  return line.rfind("Deleting File: ", 0) == 0;
}

}  // namespace support
