// Tables of hostile layouts: each row lays out its fault beside the
// fixture's sentinels, runs the program once, and checks what must hold.
// The fault and limit tables share the rows' form and their run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "support/installation.h"
#include "support/support.h"

namespace scenario {

// Public: the rows of the tables lay out and check through it.
class FaultFixture : public support::Installation {
 public:
  support::Run Run(const std::string& arguments) {
    const support::Run run = support::RunProgram(arguments, start_);
    EXPECT_EQ(run.exitCode, 0);
    return run;
  }
  // Records the install folder; "", as a row's lay gives when it laid.
  std::string Installed() {
    Record();
    return "";
  }

  // How every run of the test starts: a row's own conditions, with openat2
  // refused where its start method says (the program then falls back to
  // the checks by descriptor).
  support::RunOptions start_;
};

// How the program is started, besides the conditions a row sets: as usual,
// or with openat2 refused, as some container runtimes and service managers
// refuse it, where the opens by name alone must refuse links and mounts.
enum class Start { kUsual, kOpenat2Refused };

inline void PrintTo(Start start, std::ostream* out) {
  *out << (start == Start::kUsual ? "usual start" : "openat2 refused");
}

// One row: lays out its fault (or says why it cannot here), runs the
// command line, and checks what must hold beyond the sentinels.
struct Fault {
  const char* name;
  std::function<std::string(FaultFixture&)> lay;  // "" when laid, else why not
  const char* arguments;
  std::function<void(FaultFixture&, const support::Run&)> check;
  // How the program is started, where not as usual: under a limit or a
  // filter of its own, which each start method adds to.
  std::optional<support::RunOptions> start = std::nullopt;
};

inline void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

// A table's rows, each crossed with every start method.
class FaultRows : public FaultFixture,
                  public ::testing::WithParamInterface<std::tuple<Fault, Start>> {
 protected:
  void RunRow() {
    const Fault& fault = std::get<0>(GetParam());
    if (fault.start) {
      start_ = *fault.start;
    }
    if (std::get<1>(GetParam()) == Start::kOpenat2Refused) {
      if (std::string(kPathSeparator) != "/") {
        GTEST_SKIP() << "openat2 is Linux's";
      }
      start_.refuseOpenat2 = true;
    }
    const std::string skip = fault.lay(*this);
    if (!skip.empty()) {
      GTEST_SKIP() << skip;
    }
    const support::Run run = support::RunProgram(fault.arguments, start_);
    if (!run.arranged) {
      GTEST_SKIP() << "the program cannot be started so here (no seccomp filter, no mount "
                      "namespace, or a sanitizer runtime that needs /proc)";
    }
    EXPECT_EQ(run.exitCode, 0);
    fault.check(*this, run);
  }
};

// The test's name for a row and its start method.
inline std::string RowName(const ::testing::TestParamInfo<std::tuple<Fault, Start>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Start::kOpenat2Refused ? "_Openat2Refused" : "");
}

inline auto EveryStart() {
  return ::testing::Values(Start::kUsual, Start::kOpenat2Refused);
}

inline support::RunOptions UnderDescriptorLimit(long limit, int leaked = 0) {
  support::RunOptions options;
  options.limitDescriptors = true;
  options.descriptorLimit = limit;
  options.leakedDescriptors = leaked;
  return options;
}

// A run that hangs is killed and fails, and the rest of the suite goes on.
inline support::RunOptions KilledAfterTwentySeconds() {
  support::RunOptions options;
  options.killAfterMicroseconds = 20000000;
  return options;
}

inline support::RunOptions AsOtherUser() {
  support::RunOptions options;
  options.asOtherUser = true;
  return options;
}

}  // namespace scenario
