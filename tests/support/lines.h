// Helpers for what the tests expect: output lines and native relative names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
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

// The report lines the program must write, without their newline, spelled
// out here rather than taken from the program: the prefix, the path as
// built, a colon, the platform's reason for `code`, the code in parentheses.
inline std::string ReportLine(const char* prefix, const std::string& path, std::uint32_t code) {
  return prefix + path + ":" + Reason(code) + "(" + std::to_string(code) + ")";
}

inline std::string DirectoryReport(const std::string& path, std::uint32_t code) {
  return ReportLine("Could not remove directory ", path, code);
}

inline std::string FileReport(const std::string& path, std::uint32_t code) {
  return ReportLine("Could not remove file ", path, code);
}

// Velmora.cfg and debug.txt, deleted by name.
inline std::string FixedFileReport(const std::string& path, std::uint32_t code) {
  return ReportLine("Could not remove ", path, code);
}

inline bool IsFileReport(const std::string& line) {
  return line.rfind("Could not remove file ", 0) == 0;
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

// The UTF-8 path `path` as the system names it, as a record stores it:
// UTF-16 on Windows, the bytes as they are elsewhere.
inline NativeName NativePath(const std::string& path) {
#ifdef _WIN32
  NativeName native(path.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                         &native[0], static_cast<int>(native.size()));
  native.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return native;
#else
  return path;
#endif
}

inline bool IsProgressLine(const std::string& line) {
  return line.rfind("Deleting File: ", 0) == 0;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The report lines of `run`, in order, without the progress lines.
inline std::vector<std::string> Reports(const Run& run) {
  std::vector<std::string> reports;
  for (const std::string& line : Lines(run.output)) {
    if (!IsProgressLine(line))
      reports.push_back(line);
  }
  return reports;
}

// The progress lines of `run`, sorted.
inline std::vector<std::string> ProgressLines(const Run& run) {
  std::vector<std::string> shown;
  for (const std::string& line : Lines(run.output)) {
    if (IsProgressLine(line))
      shown.push_back(line);
  }
  return Sorted(shown);
}

}  // namespace support
