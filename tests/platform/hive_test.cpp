// The hive (posix/hive.h), the folder tree that installers on Linux write,
// through the registry stand-ins that read it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "run/run.h"
#include "support/support.h"

namespace {

class Hive : public ::testing::Test {
 protected:
  void SetUp() override {
    support::ClearRegistry();
    root_ = std::string(std::getenv("VELMORA_REGISTRY")) + "/HKEY_LOCAL_MACHINE";
  }

  // Opens the key as the program does; the disposition comes back.
  LONG Open(const char* path, HKEY* key, DWORD* disposition) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, key, disposition);
  }

  std::string root_;
};

// Runs `work` in a child process that SIGALRM ends after `seconds`: true when
// it returned true in time. A call that blocks fails the test, not the suite.
bool FinishesInTime(const std::function<bool()>& work, unsigned seconds) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(Hive, CreatesAMissingKeyWithTheCallersSpellingAndReopensItInAnyCase) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(Open("Software\\Morlek\\Velmora", &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  EXPECT_TRUE(support::Exists(root_ + "/Software/Morlek/Velmora"));

  ASSERT_EQ(Open("SOFTWARE\\morlek\\VELMORA", &key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  EXPECT_FALSE(support::Exists(root_ + "/SOFTWARE"));
}

// Keys and values spelt in several ways, made before and after the exact
// spelling, so that it comes up neither first nor last in every listing.
TEST_F(Hive, TheExactSpellingWinsWhateverTheListingOrder) {
  for (const char* keyName : {"SOFTWARE", "Software", "software"}) {
    const std::string folder = root_ + "/" + keyName + "/Morlek/Velmora";
    support::MakeFolder(folder);
    for (const char* valueName : {"INSTALLED_TO", "installed_to", "Installed_To"}) {
      support::WriteFile(folder + "/" + valueName,
                         std::string("REG_SZ\n") + keyName + "/" + valueName);
    }
  }
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(Open("Software\\Morlek\\Velmora", &key, &disposition), ERROR_SUCCESS);
  char buffer[64] = {};
  DWORD type = 0;
  DWORD size = sizeof buffer;
  EXPECT_EQ(
      RegQueryValueExA(key, "installed_to", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), "Software/installed_to");
  RegCloseKey(key);
}

TEST_F(Hive, NeverCreatesAKeyThroughALink) {
  const std::string outside = support::ScratchFolder();
  support::MakeFolder(root_);
  ASSERT_TRUE(support::MakeRawLink(root_ + "/Software", outside));
  HKEY key;
  DWORD disposition = 0;
  if (Open("Software\\Morlek\\Velmora", &key, &disposition) == ERROR_SUCCESS) {
    RegCloseKey(key);
  }
  EXPECT_EQ(support::ListTree(outside), std::vector<std::string>{});
}

// A FIFO waits for a writer when opened for reading; as a value it must
// neither hold up the run nor count as one, and "-delreg" leaves its key.
TEST_F(Hive, AFifoAsAValueNeitherBlocksNorGivesAFolder) {
  const std::string record = root_ + "/Software/Morlek/Velmora";
  const std::string entry = root_ +
                            "/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/"
                            "{4E1F7A20-93C6-4B5D-8E02-6A7C1D9F3B48}";
  support::MakeFolder(record);
  support::MakeFolder(entry);
  ASSERT_EQ(mkfifo((record + "/installed_to").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((entry + "/DisplayName").c_str(), 0644), 0);
  EXPECT_TRUE(FinishesInTime([] { return !FindInstallFolder().has_value(); }, 10));
  // One that holds a whole record, its writer still there: only its type
  // refuses it (read, it would give a folder, or wait for the writer).
  const int writer = open((record + "/installed_to").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string text = "REG_SZ\n" + root_ + "/\0";
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_TRUE(FinishesInTime([] { return !FindInstallFolder().has_value(); }, 10));
  close(writer);
  EXPECT_TRUE(FinishesInTime(
      [] {
        DeleteUninstallEntry();
        return true;
      },
      10));
  EXPECT_TRUE(support::Exists(entry + "/DisplayName"));
}

TEST_F(Hive, RefusesKeyNamesThatWouldLeaveTheHive) {
  HKEY key;
  DWORD disposition = 0;
  for (const char* path : {"Software\\..\\..\\x", "Software\\a/b", "Software\\\\x", ""}) {
    EXPECT_NE(Open(path, &key, &disposition), ERROR_SUCCESS) << path;
  }
}

TEST_F(Hive, ReadsTypedValuesAgainstTheCallersBuffer) {
  support::MakeFolder(root_ + "/software/MORLEK/velmora");
  const std::string value = root_ + "/software/MORLEK/velmora/Installed_To";
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(Open("Software\\Morlek\\Velmora", &key, &disposition), ERROR_SUCCESS);

  struct {
    std::string file;
    LONG status;
    DWORD type;
    DWORD size;
  } cases[] = {
      {std::string("REG_SZ\n/opt/v/") + '\0', ERROR_SUCCESS, REG_SZ, 8},
      {"REG_EXPAND_SZ\n%X%", ERROR_SUCCESS, REG_EXPAND_SZ, 3},
      {"1\nab", ERROR_SUCCESS, REG_SZ, 2},
      {"REG_SZ\n", ERROR_SUCCESS, REG_SZ, 0},
      {"REG_SZ\n" + std::string(16, 'x'), ERROR_MORE_DATA, REG_SZ, 16},
      {"REG_SZ", static_cast<LONG>(ERROR_GEN_FAILURE), 0, 10},
      {"REG_TEXT\nab", static_cast<LONG>(ERROR_GEN_FAILURE), 0, 10},
      {"99999999999\nab", static_cast<LONG>(ERROR_GEN_FAILURE), 0, 10},
  };
  for (const auto& c : cases) {
    support::WriteFile(value, c.file);
    char buffer[10] = {};
    DWORD type = 0;
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key, "installed_to", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                               &size),
              c.status)
        << c.file;
    EXPECT_EQ(type, c.type) << c.file;
    EXPECT_EQ(size, c.size) << c.file;
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(std::string(buffer, size), c.file.substr(c.file.find('\n') + 1));
    }
  }
  RegCloseKey(key);
}

TEST_F(Hive, AValueThatIsAFolderIsASubkeyAndNoValue) {
  support::MakeFolder(root_ + "/Software/Morlek/Velmora/installed_to");
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(Open("Software\\Morlek\\Velmora", &key, &disposition), ERROR_SUCCESS);
  char buffer[10];
  DWORD type = 0;
  DWORD size = sizeof buffer;
  EXPECT_EQ(
      RegQueryValueExA(key, "installed_to", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
      static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
}

TEST_F(Hive, DeletesAKeyWithItsValuesOnlyWhenItHasNoSubkeys) {
  support::MakeFolder(root_ + "/Soft/Parent/Child");
  support::WriteFile(root_ + "/Soft/Parent/value", "REG_SZ\nx");
  EXPECT_NE(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Soft\\Parent", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
  EXPECT_TRUE(support::Exists(root_ + "/Soft/Parent/value"));
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "soft\\parent\\child", KEY_WOW64_32KEY, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Soft\\Parent", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
  EXPECT_FALSE(support::Exists(root_ + "/Soft/Parent"));
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Soft\\Parent", KEY_WOW64_32KEY, 0),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
