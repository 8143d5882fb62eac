// Which listed entry a name names, among every entry a look-up's pattern
// matched: the exact spelling over a case twin, a long name over another
// entry's short name, and no guess between twins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/entry_choice.h"

namespace {

// Runs ChooseEntry over a table of wanted names and listings, checking both its return value and
// the index it hands back. A row expecting kNone needs a false return, and the index is then not
// looked at. Other rows need true and the exact position in `listed`, so the order of entries in a
// row matters.
constexpr int kNone = -1;

struct ChoiceCase {
  const char* what;
  const wchar_t* wanted;
  // Long name first, then short name; an empty second string means the entry has no short name.
  std::vector<ListedNames> listed;
  bool orShortName;
  int chosen;  // index into `listed`, or kNone
};

TEST(EntryChoice, TakesTheRecordsOwnSpellingFirst) {
  const std::vector<ChoiceCase> cases = {
      {"one entry, the same spelling", L"Game", {{L"Game", L""}}, false, 0},
      {"one entry, another case", L"game", {{L"Game", L""}}, false, 0},
      {"case twins, the first listed is not the record's",
       L"game",
       {{L"Game", L""}, {L"game", L""}},
       false,
       1},
      {"case twins, the record's listed first",
       L"Game",
       {{L"Game", L""}, {L"game", L""}},
       false,
       0},
      {"case twins, neither spelt as the record",
       L"GAME",
       {{L"Game", L""}, {L"game", L""}},
       false,
       kNone},
      {"nothing listed", L"Game", {}, true, kNone},
      {"a short name, when asked for", L"VELMOR~1", {{L"Velmora Games", L"VELMOR~1"}}, true, 0},
      {"a short name, when not asked for",
       L"VELMOR~1",
       {{L"Velmora Games", L"VELMOR~1"}},
       false,
       kNone},
      {"a short name in another case", L"velmor~1", {{L"Velmora Games", L"VELMOR~1"}}, true, 0},
      {"a long name wins over another entry's short name",
       L"GAMES~1",
       {{L"Games Old", L"GAMES~1"}, {L"games~1", L""}},
       true,
       1},
      {"two entries giving one short name leave it open",
       L"GAMES~1",
       {{L"Games Old", L"GAMES~1"}, {L"Games New", L"GAMES~1"}},
       true,
       kNone},
      {"an entry without a short name matches no empty text", L"", {{L"Game", L""}}, true, kNone},
  };
  for (const ChoiceCase& c : cases) {
    // Lies outside every row's list, so a call that returns true without setting the index still
    // fails.
    std::size_t chosen = 99;
    const bool found = ChooseEntry(c.wanted, c.listed, c.orShortName, &chosen);
    // Tested before the cast below, which would turn -1 into a huge index.
    if (c.chosen == kNone) {
      EXPECT_FALSE(found) << c.what;
    } else {
      EXPECT_TRUE(found) << c.what;
      EXPECT_EQ(chosen, static_cast<std::size_t>(c.chosen)) << c.what;
    }
  }
}

}  // namespace
