// The registry stand-in's folder tree, which installers on Linux write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/support.h"

namespace {

// Checks the registry calls against folders on disk, where a key is a folder and a value is a file
// holding a type line followed by its data. SetUp empties the registry before each test and points
// root_ at the machine hive's folder. Tests plant or inspect files through root_ and reach the
// same keys through the Reg calls, so one side checks the other. A key that Open yields stays open
// until the test closes it.
class Hive : public ::testing::Test {
 protected:
  void SetUp() override {
    support::ClearRegistry();
    // VELMORA_REGISTRY must be set by now: a std::string cannot be built from the null that getenv
    // gives for an unset name.
    root_ = std::string(std::getenv("VELMORA_REGISTRY")) + "/HKEY_LOCAL_MACHINE";
  }

  // Opens the key as the program does; the disposition comes back.
  LONG Open(const char* path, HKEY* key, DWORD* disposition) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, key, disposition);
  }

  std::string root_;
};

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
  // A look-up by exact spelling would have made this second tree beside "Software" on a
  // case-sensitive file system.
  EXPECT_FALSE(support::Exists(root_ + "/SOFTWARE"));
}

TEST_F(Hive, RefusesKeyNamesThatWouldLeaveTheHive) {
  HKEY key;
  DWORD disposition = 0;
  // A parent step, a slash that would split one name into two folders, an empty middle name and an
  // empty path.
  for (const char* path : {"Software\\..\\..\\x", "Software\\a/b", "Software\\\\x", ""}) {
    EXPECT_NE(Open(path, &key, &disposition), ERROR_SUCCESS) << path;
  }
}

TEST_F(Hive, ReadsTypedValuesAgainstTheCallersBuffer) {
  // Folder and value file are spelt unlike the names asked for below, so both look-ups must ignore
  // case.
  support::MakeFolder(root_ + "/software/MORLEK/velmora");
  const std::string value = root_ + "/software/MORLEK/velmora/Installed_To";
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(Open("Software\\Morlek\\Velmora", &key, &disposition), ERROR_SUCCESS);

  struct {
    std::string file;
    LONG status;
    DWORD type;
    // Data bytes on success, so "/opt/v/" with its NUL gives 8; bytes needed when 16 exceed the
    // buffer's 10; the untouched 10 when the file is malformed.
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
      // Built with the size because the data may hold a NUL.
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
  // The refusal must come before any value is removed, or a failed delete would leave the key half
  // emptied.
  EXPECT_TRUE(support::Exists(root_ + "/Soft/Parent/value"));
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "soft\\parent\\child", KEY_WOW64_32KEY, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Soft\\Parent", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
  EXPECT_FALSE(support::Exists(root_ + "/Soft/Parent"));
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Soft\\Parent", KEY_WOW64_32KEY, 0),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
