// The program's output as its callers read it: every line arrives, however
// late the reader, and every line is one line, whatever reader splits it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;
using support::Lines;
using support::Native;
using support::Sorted;

class Output : public support::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    Record();
  }
};

// A purge of some hundred files with a protected folder, so that progress
// lines fill the pipe many times over and reports come after them.
void LayManyFiles(const std::string& install) {
  support::LayOut(
      install, {"data/", "data/proto/", "modules/", "modules/velmora/", "modules/velmora/m.dll"});
  for (int i = 0; i < 400; ++i) {
    support::WriteFile(
        Join(install, Native("data/proto/a-file-with-a-long-name-" + std::to_string(i) + ".dat")),
        "x");
  }
}

// The same tree, the same lines: once into a pipe read as it fills, once
// into a non-blocking one read only after the program met it full.
TEST_F(Output, ANonBlockingPipeReadLateGetsEveryLine) {
  LayManyFiles(install_);
  const support::Run read = support::RunProgram("-g -proto -mod -root");
  LayManyFiles(install_);
  support::RunOptions lateReader;
  lateReader.output = support::Output::kLateReader;
  const support::Run late = support::RunProgram("-g -proto -mod -root", lateReader);

  EXPECT_EQ(late.exitCode, 0);
  const std::vector<std::string> expected = Sorted(Lines(read.output));
  const auto reports = std::count_if(expected.begin(), expected.end(), [](const std::string& l) {
    return !support::IsProgressLine(l);
  });
  ASSERT_EQ(expected.size() - static_cast<size_t>(reports), 400u);
  ASSERT_GE(reports, 3);  // modules, the two fixed files, the install folder
  EXPECT_EQ(Sorted(Lines(late.output)), expected);
  EXPECT_FALSE(support::Exists(At("data/proto")));
}

// Python's str.splitlines(), as a log viewer or a script reads the output,
// decoded as UTF-8 and as Latin-1:
// true when it finds exactly the lines that the line feeds make.
bool SplitLinesAgrees(const std::string& folder, const std::string& output) {
  const std::string text = Join(folder, "output.txt");
  const std::string script = Join(folder, "split.py");
  support::WriteFile(text, output);
  support::WriteFile(
      script,
      "import sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "for text in (data.decode('utf-8', 'surrogateescape'), data.decode('latin-1')):\n"
      "    if text.splitlines() != text.split('\\n')[:-1]:\n"
      "        sys.exit(1)\n");
  return std::system(("python3 '" + script + "' '" + text + "'").c_str()) == 0;
}

// U+0085, U+2028 and U+2029 in names, each followed by a line's own text
// (without the colon that Windows refuses in a name): a reader that splits
// the Unicode way must not find a forged line.
TEST_F(Output, NoNameForgesALineForAUnicodeLineReader) {
  struct Name {
    const char* utf8;
    const char* shown;
  } names[] = {
      {"a\xC2\x85"
       "Could not remove file forged.txt(5)",
       "a?Could not remove file forged.txt(5)"},
      {"b\xE2\x80\xA8"
       "Deleting File forged",
       "b?Deleting File forged"},
      {"c\xE2\x80\xA9"
       "Could not remove directory forged",
       "c?Could not remove directory forged"},
#ifndef _WIN32
      // No UTF-8 at all: NEL for a reader that takes it for Latin-1.
      {"d\x85"
       "Could not remove file forged.txt(5)",
       "d?Could not remove file forged.txt(5)"},
#endif
  };
  support::LayOut(install_, {"data/", "data/proto/", "data/players/"});
  std::vector<std::string> expectedProgress;
  for (const Name& name : names) {
    if (!support::WriteFileUtf8(Join(At("data/proto"), name.utf8), "x")) {
      GTEST_SKIP() << "the system refuses a name with a Unicode line separator";
    }
    expectedProgress.push_back(std::string("Deleting File: ") + name.shown);
  }
  // A folder that stays, and is reported with the name in its path.
  const std::string kept = Join(At("data/players"), names[1].utf8);
  ASSERT_TRUE(support::MakeFolderUtf8(kept));
  ASSERT_TRUE(support::MakeFolderUtf8(Join(kept, "velmora")));

  const support::Run run = support::RunProgram("-g -proto -save");
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::string> progress;
  bool reportsTheKeptFolder = false;
  for (const std::string& line : Lines(run.output)) {
    if (support::IsProgressLine(line)) {
      progress.push_back(line);
    } else {
      EXPECT_EQ(line.rfind("Could not remove ", 0), 0u) << line;
      reportsTheKeptFolder |=
          line.find(Join(Native("data/players"), names[1].shown) + ":") != std::string::npos;
    }
  }
  EXPECT_EQ(Sorted(progress), Sorted(expectedProgress));
  EXPECT_TRUE(reportsTheKeptFolder) << run.output;
  if (std::string(kPathSeparator) == "/") {
    if (std::system("python3 -c '' 2>/dev/null") != 0) {
      GTEST_SKIP() << "no python3 to read the output with";
    }
    EXPECT_TRUE(SplitLinesAgrees(scratch_, run.output)) << run.output;
  }
}

#ifdef _WIN32
// One line a run must write: a progress line as it stands, or a report as its
// prefix and path, then a colon, the reason (the system's text, in the
// locale's own language) and the code in parentheses ("" for any code).
struct Expected {
  std::string text;
  bool isReport;
  std::string code;
};

bool Matches(const std::string& line, const Expected& expected) {
  if (!expected.isReport) {
    return line == expected.text;
  }
  const std::string head = expected.text + ":";
  const std::string tail = expected.code.empty() ? ")" : "(" + expected.code + ")";
  return line.rfind(head, 0) == 0 && line.size() >= head.size() + tail.size() &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Exactly these lines, each once, in any order.
void ExpectLines(const support::Run& run, const std::vector<Expected>& expected) {
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> lines = Lines(run.output);
  EXPECT_EQ(lines.size(), expected.size()) << run.output;
  for (const Expected& e : expected) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&e](const std::string& line) { return Matches(line, e); }),
              1)
        << e.text << "\n"
        << run.output;
  }
}

// Each code page as a program whose system code page it is writes a name:
// a character it lacks is one "?" (a surrogate pair is one character, and so
// is a lone surrogate), never two and never the replacement character, in the
// progress lines, the report paths and the install folder's own text. Each
// row's own character, which the code page has, shows that it was in effect.
TEST_F(Output, EveryCodePageWritesOneQuestionMarkForACharacterItLacks) {
  struct {
    unsigned codePage;
    const char* own;  // UTF-8
    const char* ownShown;
    const char* emojiShown;
  } rows[] = {
      {932, "\xE3\x82\xBD", "\x83\x5C", "?"},  // "\" as its second byte
      {936, "\xE6\x97\xA5", "\xC8\xD5", "?"},
      {949, "\xED\x95\x9C", "\xC7\xD1", "?"},
      {950, "\xE6\x97\xA5", "\xA4\xE9", "?"},
      {1252, "\xC3\xA9", "\xE9", "?"},
      {65001, "\xE6\x97\xA5", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"},
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a pair in UTF-16
  const std::string lone = "\xED\xA0\x80";       // U+D800 alone
  std::string unavailable;
  for (const auto& row : rows) {
    SCOPED_TRACE("code page " + std::to_string(row.codePage));
    const std::string base = Join(scratch_, std::to_string(row.codePage));
    const std::string install = Join(base, "V" + emoji + row.own);
    const std::string proto = Join(Join(install, "data"), "proto");
    ASSERT_TRUE(support::MakeFolderUtf8(base) && support::MakeFolderUtf8(install) &&
                support::MakeFolderUtf8(Join(install, "data")) && support::MakeFolderUtf8(proto));
    ASSERT_TRUE(support::WriteFileUtf8(Join(proto, "a" + emoji + "b"), "x"));
    ASSERT_TRUE(support::WriteFileUtf8(Join(proto, "r" + emoji), "x"));
    support::SetReadOnlyUtf8(Join(proto, "r" + emoji));
    support::WriteInstallFolderUtf8(install + kPathSeparator);
    support::RunOptions inCodePage;
    inCodePage.codePage = row.codePage;
    const support::Run run = support::RunProgram("-g -proto", inCodePage);
    if (!run.arranged) {
      unavailable += " " + std::to_string(row.codePage);
      continue;
    }
    const std::string shown = base + "\\V" + row.emojiShown + row.ownShown + "\\";
    ExpectLines(
        run, {
                 {"Deleting File: a" + std::string(row.emojiShown) + "b", false, ""},
                 {"Deleting File: r" + std::string(row.emojiShown), false, ""},
                 {"Could not remove file " + shown + "data\\proto\\r" + row.emojiShown, true, "5"},
                 {"Could not remove directory " + shown + "data\\proto", true, "145"},
                 {"Could not remove " + shown + "Velmora.cfg", true, "2"},
                 {"Could not remove " + shown + "debug.txt", true, "2"},
             });

    // A record with a lone surrogate, which no name on Wine's drive Z: can
    // hold (each is a Unix name in UTF-8): only its own text is in the lines.
    support::WriteInstallFolderUtf8(Join(base, "L" + lone) + kPathSeparator);
    const std::string record = base + "\\L?\\";
    ExpectLines(support::RunProgram("-g -proto", inCodePage),
                {
                    {"Could not remove directory " + record + "data\\proto", true, ""},
                    {"Could not remove " + record + "Velmora.cfg", true, ""},
                    {"Could not remove " + record + "debug.txt", true, ""},
                });
  }
  if (!unavailable.empty()) {
    GTEST_SKIP() << "no locale for the code pages" << unavailable << " (Debian's locales-all)";
  }
}
#endif

}  // namespace
