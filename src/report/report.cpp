#include "report/report.h"

#include <string>

#include "platform/output.h"

namespace {

// Sticky for the report lines only: progress lines keep trying.
bool g_reportStreamFailed = false;

// Output not yet written: progress lines since the last write. Its own
// buffer rather than the runtime's stream: a stream that meets a full
// non-blocking pipe drops what it held, and marks itself failed for good.
std::string g_pending;

// As large as a pipe's buffer is on Linux: a purge's lines go in few writes.
constexpr std::size_t kPendingLimit = 1 << 16;

bool WritePending() {
  const bool written = WriteStandardOutput(g_pending.data(), g_pending.size());
  g_pending.clear();
  return written;
}

bool NeedsMasking(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x20 || *p >= 0x7F) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A name may hold any byte but "/" and NUL (on Windows any character but a
// few): a line feed, or a Unicode line separator, in one would forge a line
// of its own for whoever reads the output.
std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
    }
  }
  MaskLineSeparators(&shown);
  return shown;
}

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
  g_pending += FormatReportLine(prefix, path, DescribeError(code), code);
  if (!WritePending()) {
    g_reportStreamFailed = true;
  }
}

void ReportDeleting(const char* name) {
  if (g_pending.capacity() < kPendingLimit) {
    g_pending.reserve(kPendingLimit);
  }
  g_pending += "Deleting File: ";
  if (NeedsMasking(name)) {
    g_pending += Printable(name);
  } else {
    g_pending += name;
  }
  g_pending += '\n';
  static const bool interactive = IsStandardOutputInteractive();
  if (interactive || g_pending.size() >= kPendingLimit) {
    WritePending();
  }
}

void FlushOutput() {
  if (!g_pending.empty()) {
    WritePending();
  }
}
