// The command line as a Unicode installer hands it over (CreateProcessW):
// a character without its own form in the code page is no switch, quote or
// blank, and an exact one counts as it always did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/installation.h"
#include "support/lines.h"
#include "support/support.h"

namespace {

using support::Join;
using support::Native;

class WideCommandLine : public support::Installation {
 protected:
  void SetUp() override {
    if (!support::CanSetCommandLine()) {
      GTEST_SKIP() << "a POSIX program is handed an argument vector, not a UTF-16 line";
    }
    Installation::SetUp();
    Record();
  }
  void TearDown() override {
    if (!scratch_.empty()) {
      Installation::TearDown();
    }
  }

  void Lay() const {
    Installation::Lay(
        {"data/", "data/players/", "data/players/save.dat", "Velmora.cfg", "debug.txt"});
  }
  bool Has(const std::string& relative) const { return support::Exists(At(relative)); }
};

// Fullwidth forms and look-alike dashes that best fit turns into "-g",
// "-save" or "-root"; each line's exact part still counts.
TEST_F(WideCommandLine, LookAlikeSwitchesCountAsNothing) {
  struct {
    const char* tail;
    bool cleanup;  // the run deletes Velmora.cfg
    bool save;     // and empties data
  } cases[] = {
      {"\xEF\xBC\x8D\xEF\xBD\x87 \xEF\xBC\x8D\xEF\xBD\x93\xEF\xBD\x81\xEF\xBD\x96\xEF\xBD\x85",
       false, false},                                                     // －ｇ －ｓａｖｅ
      {"\xE2\x80\x90g \xE2\x88\x92save \xEF\xB9\xA3root", false, false},  // ‐g −save ﹣root
      {"-g \xEF\xBC\x8D\xEF\xBD\x93\xEF\xBD\x81\xEF\xBD\x96\xEF\xBD\x85", true,
       false},                                            // -g －ｓａｖｅ
      {"-g -save Z\xC5\x82oty caf\xC3\xA9", true, true},  // exact and inexact beside real switches
  };
  for (const auto& c : cases) {
    Lay();
    support::RunOptions wide;
    wide.wideTail = true;
    const support::Run run = support::RunProgram(c.tail, wide);
    EXPECT_EQ(run.exitCode, 0) << c.tail;
    EXPECT_EQ(!Has("Velmora.cfg"), c.cleanup) << c.tail;
    EXPECT_EQ(!Has("data"), c.save) << c.tail;
  }
}

// An exe in a folder whose name holds U+FF02 (fullwidth quote) and switches:
// best fit made the quote end the program's name early, and the rest of the
// folder's name a tail that ran the whole cleanup.
TEST_F(WideCommandLine, AFullwidthQuoteInTheProgramsFolderEndsNothing) {
  const std::string folder =
      Join(scratch_, "tools\xEF\xBC\x82 -g -save -mod -proto -root");  // tools＂ -g ...
  struct {
    const char* tail;
    bool cleanup;
  } cases[] = {
      {"", false},
      {"\xEF\xBC\x8D\xEF\xBD\x87 \xEF\xBC\x8D\xEF\xBD\x92\xEF\xBD\x8F\xEF\xBD\x8F\xEF\xBD\x94",
       false},       // －ｇ －ｒｏｏｔ
      {"-g", true},  // the real switch after the name still counts, and alone
  };
  for (const auto& c : cases) {
    Lay();
    support::RunOptions wide;
    wide.wideTail = true;
    wide.copyIntoUtf8 = folder;
    const support::Run run = support::RunProgram(c.tail, wide);
    EXPECT_EQ(run.exitCode, 0) << c.tail;
    EXPECT_EQ(!Has("Velmora.cfg"), c.cleanup) << c.tail;
    EXPECT_TRUE(Has("data/players/save.dat")) << c.tail;
  }
}

}  // namespace
