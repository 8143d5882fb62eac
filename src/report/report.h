// The system's only output: one line per failed removal, and the progress
// line of the tree purge, both on standard output.
#pragma once

#include <string>

#include "platform/platform.h"

inline constexpr char kDirectoryPrefix[] = "Could not remove directory ";
inline constexpr char kFilePrefix[] = "Could not remove file ";
inline constexpr char kFixedFilePrefix[] = "Could not remove ";

// A path or name as an output line shows it: nothing is quoted or escaped,
// only what a line reader would take for a line break is written as "?" (a
// control byte, below 0x20 or 0x7F, and U+0085, U+2028 and U+2029 in the
// system's encoding of names), so that every line is one line for any
// common reader.
std::string Printable(const std::string& text);

// The report line for a failed removal: prefix, the path as Printable shows
// it, ":", reason, "(", code in unsigned decimal, ")" and a newline.
std::string FormatReportLine(const char* prefix, const std::string& path, const std::string& reason,
                             DWORD code);

// Writes the report line for `path`, with the platform's text for `code`,
// and every progress line before it, at once. Once one report could not be
// written, later ones are dropped.
void ReportFailure(const char* prefix, const std::string& path, DWORD code);

// Adds "Deleting File: <name>" for a file the purge is about to delete, as
// Printable shows the name. Progress lines are held in a buffer that goes
// out when it is full, with the next report, and at the end of the run (at
// once when standard output is a terminal). Each buffer is tried anew,
// whatever became of earlier ones.
void ReportDeleting(const char* name);

// Writes out the progress lines still held. The run's end calls it.
void FlushOutput();
