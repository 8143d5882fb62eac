#include <gtest/gtest.h>

#include <string>

#include "run/run.h"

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
