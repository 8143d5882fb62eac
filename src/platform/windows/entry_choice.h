// Which listed entry a name names. A folder may hold case twins ("Game" and
// "game", in a folder made case-sensitive), and a look-up's pattern matches
// short (8.3) names too: the choice is made here, once, from every entry the
// pattern matched, never from whichever the file system lists first.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/platform.h"

// The names of one entry that a look-up's pattern matched.
struct ListedNames {
  NativeName name;       // its own (long) name
  NativeName shortName;  // its short (8.3) name, empty if it has none
};

// The entry of `listed` that `wanted` names: the one spelt exactly so; else
// the only one whose name is `wanted` without regard to case; else, with
// `orShortName`, the only one whose short name is (no long name matched,
// so no entry's own name is passed over for another's alias). False when
// none is, or when twins leave the choice open.
bool ChooseEntry(const NativeName& wanted, const std::vector<ListedNames>& listed, bool orShortName,
                 std::size_t* chosen);
