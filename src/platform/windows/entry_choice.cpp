// The choice among the entries a look-up matched (entry_choice.h).

#include "platform/windows/entry_choice.h"

namespace {

// `a` is the listed name: an entry without a short name gives an empty one here, which must match
// nothing.
bool IsSameWithoutCase(const NativeName& a, const NativeName& b) {
  return !a.empty() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                            static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The only entry whose name `pick` gives that matches `wanted`; false for
// none or more than one.
template <typename Pick>
bool FindOnly(const NativeName& wanted, const std::vector<ListedNames>& listed, Pick pick,
              std::size_t* chosen) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (IsSameWithoutCase(pick(listed[i]), wanted)) {
      *chosen = i;
      // The count runs on past the first match, since a second one makes the answer false;
      // `*chosen` then still holds the last match's index, so it means something only on true.
      ++found;
    }
  }
  return found == 1;
}

}  // namespace

bool ChooseEntry(const NativeName& wanted, const std::vector<ListedNames>& listed, bool orShortName,
                 std::size_t* chosen) {
  // An exact spelling must win before case is ignored: with "Game" and "game" listed, "game" gives
  // index 1, where FindOnly would count two and fail.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i].name == wanted) {
      *chosen = i;
      return true;
    }
  }
  bool anyByName = false;
  for (const ListedNames& entry : listed) {
    anyByName = anyByName || IsSameWithoutCase(entry.name, wanted);
  }
  // Twins end the search here with false, without a try at the short names.
  if (anyByName) {
    return FindOnly(
        wanted, listed, [](const ListedNames& entry) -> const NativeName& { return entry.name; },
        chosen);
  }
  return orShortName &&
         FindOnly(
             wanted, listed,
             [](const ListedNames& entry) -> const NativeName& { return entry.shortName; }, chosen);
}
