// Stand-ins for the Windows registry and error calls the system makes, for
// POSIX systems; files and folders are reached by descriptor (the files of
// posix/). The POSIX build alone has this folder on its include path, so
// that platform.h takes the system's types by one name on both systems
// (windows/include/system_types.h gives <windows.h>).
//
// Same names, types and meanings as the Windows originals, written from what
// the system needs of them and nothing more. Paths are taken exactly as given:
// nothing here rewrites a separator or splits a name, because a POSIX file
// name may hold a backslash and mapping it would walk out of the tree.
#pragma once

#include <cstdint>

typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef int BOOL;
typedef unsigned char BYTE;
typedef DWORD REGSAM;
typedef struct VelmoraRegistryKey* HKEY;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_DIRECTORY 267u
#define ERROR_IO_DEVICE 1117u
#define ERROR_CANT_RESOLVE_FILENAME 1921u

// The registry, kept as a folder tree (the hive; see hive.h).
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define KEY_ALL_ACCESS 0x000F003Fu
#define KEY_WOW64_32KEY 0x00000200u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

LONG RegCreateKeyExA(HKEY parent, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, HKEY* result,
                     DWORD* disposition);
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
// A native text is bytes here: the value's bytes exactly as stored, as
// RegQueryValueExA gives them. `valueName` is an ASCII name.
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegCloseKey(HKEY key);
LONG RegDeleteKeyExA(HKEY parent, const char* subKey, REGSAM access, DWORD reserved);
