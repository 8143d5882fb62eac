// Windows: UTF-16 text in a code page, each character as it is or not at
// all.
#pragma once

#include <cstddef>
#include <string>

// `text` in the code page `codePage` (CP_ACP: the system's): each character
// that has an exact form there as that form, every other as one "?" (a
// surrogate pair is one character, a lone surrogate one too). Never best
// fit: a fullwidth "－" or "＂" must not become "-" or "\"", nor "ł" "l".
// The one conversion of the command line and of every name in a line.
std::string ExactText(const wchar_t* text, std::size_t length, unsigned codePage);
