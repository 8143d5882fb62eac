#include "report/report.h"

#include <cstdio>
#include <string>

namespace {
// Sticky for the report lines only: progress lines keep trying.
bool g_reportStreamFailed = false;

// A name may hold any byte but "/" and NUL; a line feed in one would forge a
// line of its own for whoever reads the output. Control bytes show as "?".
std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
    }
  }
  return shown;
}

}  // namespace

std::string FormatReportLine(const char* prefix, const std::string& path, const std::string& reason,
                             DWORD code) {
  std::string line = prefix;
  line += Printable(path);
  line += ':';
  line += reason;
  line += '(';
  line += std::to_string(static_cast<unsigned long>(code));
  line += ")\n";
  return line;
}

void ReportFailure(const char* prefix, const std::string& path, DWORD code) {
  if (g_reportStreamFailed) {
    return;
  }
  const std::string line = FormatReportLine(prefix, path, DescribeError(code), code);
  clearerr(stdout);  // judge this line by its own write, not an earlier progress line's
  const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  if (std::fflush(stdout) != 0 || !written) {
    g_reportStreamFailed = true;
  }
}

// A failed progress line leaves no mark that the next one is judged by: the
// stream's error flag is only ever read for a report, after clearing it.
void ReportDeleting(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7F) {
      std::printf("Deleting File: %s\n", Printable(name).c_str());
      return;
    }
  }
  std::printf("Deleting File: %s\n", name);
}
