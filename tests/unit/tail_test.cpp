#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "run/run.h"
#ifdef _WIN32
#include "platform/windows/exact_text.h"
#endif

namespace {

bool NoLeadBytes(unsigned char) {
  return false;
}

// A code page in which 0x81 to 0x9F lead a double-byte character.
bool ShiftJisLikeLeadBytes(unsigned char c) {
  return c >= 0x81 && c <= 0x9F;
}

struct TailCase {
  const char* line;
  const char* tail;
  bool (*isLeadByte)(unsigned char);
};

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, IsFormedFromTheWholeLine) {
  const TailCase& c = GetParam();
  EXPECT_EQ(FormCommandTail(c.line, c.isLeadByte), c.tail) << "line: " << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandTail,
    ::testing::Values(
        TailCase{"", "", NoLeadBytes}, TailCase{"prog.exe", "", NoLeadBytes},
        TailCase{"prog.exe -g -root", "-g -root", NoLeadBytes},
        TailCase{"\"C:\\my-game\\prog.exe\" -save", "-save", NoLeadBytes},
        TailCase{"\"C:\\my-game\\prog.exe\"-save", "-save", NoLeadBytes},
        // A quote never closed swallows the whole line.
        TailCase{"\"C:\\a b\\prog.exe -g", "", NoLeadBytes},
        TailCase{"\"\"  -g", "-g", NoLeadBytes},
        // Unquoted: the first blank or control byte ends the name.
        TailCase{"C:\\my-game\\prog.exe", "", NoLeadBytes},
        TailCase{"C:\\Program Files\\my-game\\prog.exe", "Files\\my-game\\prog.exe", NoLeadBytes},
        TailCase{"prog.exe\t\x01\x1f -g", "-g", NoLeadBytes},
        // Bytes 128 to 255 belong to an unquoted name.
        TailCase{"C:\\sp\xe9\xff-g\\prog.exe -mod", "-mod", NoLeadBytes},
        // A line that begins with a blank keeps its whole name in the tail.
        TailCase{" C:\\my-game\\prog.exe -x", "C:\\my-game\\prog.exe -x", NoLeadBytes},
        // Blanks inside the tail and at its end are kept.
        TailCase{"p  -g   -root  ", "-g   -root  ", NoLeadBytes},
        // A lead byte takes its trail byte, even a quote, along.
        TailCase{"\"C:\\\x81\"dir\\prog.exe\" -g", "-g", ShiftJisLikeLeadBytes},
        TailCase{"\"C:\\\x81\"dir\\prog.exe\" -g", "dir\\prog.exe\" -g", NoLeadBytes},
        // A lead byte at the very end does not read past the line.
        TailCase{"\"abc\x81", "", ShiftJisLikeLeadBytes}));

TEST(JoinArguments, JoinsWithSingleBlanksAndDropsLeadingBlanks) {
  const char* none[] = {"prog"};
  EXPECT_EQ(JoinArguments(1, none), "");
  const char* some[] = {"/opt/my-game/prog", "-g", "", "-root"};
  EXPECT_EQ(JoinArguments(4, some), "-g  -root");
  const char* leading[] = {"prog", " \t", "-g"};
  EXPECT_EQ(JoinArguments(3, leading), "-g");
}

TEST(HasOption, IsAnExactSubstringTest) {
  struct {
    const char* tail;
    const char* option;
    bool found;
  } cases[] = {
      {"-g -root", "-g", true},
      {"-modules", "-mod", true},
      {"x-gx", "-g", true},
      {"-G -ROOT", "-g", false},
      {"-G -ROOT", "-root", false},
      {"", "-g", false},
      {"-sav -save", "-save", true},
      {"- g", "-g", false},
      {"\"-delreg\"", "-delreg", true},
      {"-re name", "-rename", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasOption(c.tail, c.option), c.found) << c.tail << " / " << c.option;
  }
}

}  // namespace

#ifdef _WIN32
namespace {

// The UTF-16 command line in a code page, character by character: exact
// forms as they are, everything else "?", never a look-alike.
TEST(ExactText, KeepsExactFormsAndNothingElse) {
  struct {
    const wchar_t* text;
    unsigned codePage;
    const char* exact;
  } cases[] = {
      {L"-g -save", 1252, "-g -save"},
      {L"\xFF0D\xFF47 \xFF0D\xFF53\xFF41\xFF56\xFF45", 1252, "?? ?????"},  // －ｇ －ｓａｖｅ
      {L"\x2010g \x2212root \xFE63mod", 1252, "?g ?root ?mod"},            // dashes
      {L"tools\xFF02 -g", 1252, "tools? -g"},                              // fullwidth quote
      {L"a\xFF3C"
       L"b",
       1252, "a?b"},                                                       // fullwidth "\"
      {L"Z\x0142oty caf\xE9 \xA0\x2026", 1252, "Z?oty caf\xE9 \xA0\x85"},  // ł has none
      {L"\xD83D\xDE00|\xD800|\xDC00", 1252, "?|?|?"},  // a pair is one character
      // In Japanese the fullwidth forms are characters of their own, two
      // bytes each, and none of them a "-".
      {L"\xFF0D\xFF47 \x65E5", 932, "\x81\x7C\x82\x87 \x93\xFA"},
      {L"Z\x0142oty \xD83D\xDE00 \xD800", 65001, "Z\xC5\x82oty \xF0\x9F\x98\x80 ?"},
      {L"a\xD83D\xDE00\x65E5\xFFFD", 65001,
       "a\xF0\x9F\x98\x80\xE6\x97\xA5\xEF\xBF\xBD"},     // U+FFFD itself
      {L"\x30BD\xD83D\xDE00\xDC00", 932, "\x83\x5C??"},  // ソ, "\" as its second byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExactText(c.text, std::wcslen(c.text), c.codePage), c.exact)
        << "code page " << c.codePage;
  }
}

// The whole way from the line a Unicode installer passes to the tail.
TEST(ExactText, NoCharacterEndsTheProgramsNameOrFormsASwitch) {
  const wchar_t* line = L"\"C:\\tools\xFF02 -g -save -root\\velmora-maint.exe\" \xFF0D\xFF47";
  const std::string tail = FormCommandTail(ExactText(line, std::wcslen(line), 1252).c_str(),
                                           [](unsigned char) { return false; });
  EXPECT_EQ(tail, "??");
  EXPECT_FALSE(HasOption(tail, "-g"));
}

}  // namespace
#endif
