// The system's only output: one line per failed removal, and the progress
// line of the tree purge, both on standard output.
#pragma once

#include <string>

#include "platform/platform.h"

inline constexpr char kDirectoryPrefix[] = "Could not remove directory ";
inline constexpr char kFilePrefix[] = "Could not remove file ";
inline constexpr char kFixedFilePrefix[] = "Could not remove ";

// The report line for a failed removal: prefix, path, ":", reason, "(",
// code in unsigned decimal, ")" and a newline. Nothing is quoted or escaped;
// only a control byte in the path (below 0x20, or 0x7F) is written as "?",
// so that every line is one line.
std::string FormatReportLine(const char* prefix, const std::string& path, const std::string& reason,
                             DWORD code);

// Writes the report line for `path`, with the platform's text for `code`, and
// flushes it. Once one report could not be written, later ones are dropped.
void ReportFailure(const char* prefix, const std::string& path, DWORD code);

// Writes "Deleting File: <name>" for a file the purge is about to delete,
// control bytes shown as "?", without flushing. Each line is tried anew, whatever became of earlier
// ones.
void ReportDeleting(const char* name);
