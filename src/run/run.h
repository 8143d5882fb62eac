// Run control: the command tail, the switch test, the one decision of a run,
// and the product's records in the registry.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

// The command line after the program's name: a quoted name runs to the next
// quote (a lead byte of the code page takes its trail byte along), an unquoted
// one to the first byte of code 1 to 32; then every following byte of code 1
// to 32 goes too. `isLeadByte` is the code page's lead-byte test.
std::string FormCommandTail(const char* commandLine, bool (*isLeadByte)(unsigned char));

// The tail for a system that hands over an argument vector: the arguments
// after the program's name joined by single blanks, leading blanks and
// control bytes removed.
std::string JoinArguments(int argc, const char* const* argv);

// True when `option` occurs anywhere in `tail`, byte for byte, case-sensitive.
bool HasOption(const std::string& tail, const char* option);

// Decides what the run does, from the tail alone, and does it.
void RunMaintenance(const std::string& tail);

// The install folder's text from the install record, exactly as stored, or
// none. Opens the record's key with full access, creating it empty when it
// is missing.
std::optional<NativeName> FindInstallFolder();

// Deletes the product's entry in the list of installed programs. Its outcome
// is nobody's concern.
void DeleteUninstallEntry();
