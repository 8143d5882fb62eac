// Windows' own answers for the tests of the Windows layer, where Wine gives
// others or none: junctions and mount points, other volumes, swaps between a
// listing and an open, links to other hosts, pipes, sharing, the UTF-8 code
// page.
//
// How it sits between the layer and the system: the layer calls the NT
// functions by their plain names (the import library's thunks) and the
// Win32 ones through their import pointers. This file defines both for
// every call below, under the import library's own names for them
// (`NtClose` and `__imp_NtClose` on x64; on x86, with stdcall's
// decoration, `_NtClose@4` and `__imp__NtClose@4`), so the linker takes
// these and never pulls the import library's member for them; each
// forwards to the system's own function, found with LdrGetProcedureAddress,
// and changes the answer only for a presented entry. Only
// velmora_windows_semantics_tests links it, on both Windows builds
// (tests/CMakeLists.txt); the program never does, and exe_image checks its
// imports.
//
// Usage (interposer.h):
//   interposer::Entry junction;
//   junction.name = L"Data";
//   junction.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
//   junction.tag = IO_REPARSE_TAG_MOUNT_POINT;
//   junction.reparseData = interposer::MountPointData(L"\\??\\C:\\Windows");
//   interposer::Present(junction);  // every "Data" is now a junction
//   ... run the layer on a real tree that holds a folder "Data" ...
//   for (const interposer::Open& open : interposer::Opens()) { ... }
//   interposer::Reset();
//
// Under it the layer also takes the system for Windows: GetProcAddress
// gives no wine_get_version, so none of Wine's workarounds (wine.cpp) run.
// Wine marks its Unix links and mount points as reparse points: those
// marks are dropped, so the Unix mounts on the way to the scratch folder
// (the sandbox's own) are the plain folders that Windows would show. The
// tests that link it therefore plant no links of their own: every reparse
// point they meet is a presented one.
//
// Where each answer comes from:
// - A reparse point's attribute and tag on its handle: MS-FSCC 2.4.6
//   FileAttributeTagInformation,
//   https://learn.microsoft.com/en-us/openspecs/windows_protocols/ms-fscc/d295752f-ce89-4b98-8553-266d37c84f0e
// - In a listing, a reparse point's tag stands where the EA size would:
//   MS-FSCC 2.4.17 FileIdBothDirectoryInformation (EaSize), and
//   FILE_ID_BOTH_DIR_INFORMATION,
//   https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_file_id_both_dir_information
// - The data FSCTL_GET_REPARSE_POINT gives: REPARSE_DATA_BUFFER,
//   https://learn.microsoft.com/en-us/windows-hardware/drivers/ddi/ntifs/ns-ntifs-_reparse_data_buffer
//   and MS-FSCC 2.1.2.5 Mount Point Reparse Data Buffer,
//   https://learn.microsoft.com/en-us/openspecs/windows_protocols/ms-fscc/ca069dad-ed16-42aa-b057-b6b207f447cc
//   ("\??\UNC\host\share" is the NT path of a share on another host).
// - A volume's serial number: FileIdInformation (MS-FSCC 2.4.23) and
//   FileFsVolumeInformation (MS-FSCC 2.5.9); a remote volume:
//   FileFsDeviceInformation, FILE_REMOTE_DEVICE (MS-FSCC 2.5.10),
//   https://learn.microsoft.com/en-us/openspecs/windows_protocols/ms-fscc/616b66d5-b335-4e1c-8f87-b4a55e8d3e4a
// - Sharing: MS-FSA 2.1.5.1.2.2, Algorithm to Check Sharing Access to an
//   Existing Stream or Directory,
//   https://learn.microsoft.com/en-us/openspecs/windows_protocols/ms-fsa/8c0e3f4f-0729-49f4-a14d-7f7add593819
// - A pipe or a character device: GetFileType,
//   https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getfiletype
// - A mounted folder is its own volume path: GetVolumePathNameW,
//   https://learn.microsoft.com/en-us/windows/win32/api/fileapi/nf-fileapi-getvolumepathnamew
// - For CP_UTF8 "dwFlags must be set to either 0 or WC_ERR_INVALID_CHARS",
//   and lpDefaultChar and lpUsedDefaultChar must be null: WideCharToMultiByte,
//   https://learn.microsoft.com/en-us/windows/win32/api/stringapiset/nf-stringapiset-widechartomultibyte
//   Wine 8 converts anyway.

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include "platform/windows/nt_calls.h"  // the layer's declarations of what MinGW-w64 lacks
#include "support/windows/interposer.h"

extern "C" NTSTATUS NTAPI LdrGetProcedureAddress(HMODULE module, PANSI_STRING name, ULONG ordinal,
                                                 PVOID* address);

namespace interposer {
namespace {

struct Hook {
  std::wstring name;
  bool ending;  // `name` is the end of the names it runs for
  std::function<void(const std::wstring&)> run;
};

struct State {
  CRITICAL_SECTION lock;
  std::vector<Entry> entries;
  std::vector<Hook> hooks;
  std::map<HANDLE, std::size_t> handles;  // handle -> entry
  // Those reopened from one of its own handles: an open of "" relative to
  // it, or ReOpenFile.
  std::set<HANDLE> reopened;
  std::vector<Open> opens;
  UINT codePage = 0;
};

// Made at the first call, whenever that is: the C runtime's start may call
// through here before any static object is built.
State& TheState() {
  static State* state = [] {
    State* made = new State;
    InitializeCriticalSection(&made->lock);
    return made;
  }();
  return *state;
}

class Locked {
 public:
  Locked() { EnterCriticalSection(&TheState().lock); }
  ~Locked() { LeaveCriticalSection(&TheState().lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

template <typename Function>
Function Real(const wchar_t* module, const char* name) {
  ANSI_STRING text;
  text.Buffer = const_cast<char*>(name);
  text.Length = static_cast<USHORT>(std::strlen(name));
  text.MaximumLength = text.Length;
  PVOID address = nullptr;
  LdrGetProcedureAddress(GetModuleHandleW(module), &text, 0, &address);
  return reinterpret_cast<Function>(address);
}

bool SameName(const wchar_t* a, std::size_t aLength, const std::wstring& b) {
  return CompareStringOrdinal(a, static_cast<int>(aLength), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// The last name of `path`, a closing separator left aside.
std::wstring LastName(const wchar_t* path, std::size_t length) {
  while (length > 0 && path[length - 1] == L'\\') {
    --length;
  }
  std::size_t start = length;
  while (start > 0 && path[start - 1] != L'\\') {
    --start;
  }
  return std::wstring(path + start, length - start);
}

// Under the lock.
const Entry* EntryNamed(const wchar_t* name, std::size_t length) {
  for (const Entry& entry : TheState().entries) {
    if (SameName(name, length, entry.name)) {
      return &entry;
    }
  }
  return nullptr;
}

const Entry* EntryOf(HANDLE handle) {
  State& state = TheState();
  const auto found = state.handles.find(handle);
  return found == state.handles.end() ? nullptr : &state.entries[found->second];
}

void RunHookFor(const std::wstring& name) {
  std::function<void(const std::wstring&)> run;
  {
    Locked locked;
    std::vector<Hook>& hooks = TheState().hooks;
    for (auto hook = hooks.begin(); hook != hooks.end(); ++hook) {
      const std::size_t at =
          hook->ending && name.size() >= hook->name.size() ? name.size() - hook->name.size() : 0;
      if (SameName(name.data() + at, name.size() - at, hook->name)) {
        run = std::move(hook->run);
        hooks.erase(hook);
        break;
      }
    }
  }
  if (run) {
    run(name);
  }
}

constexpr ACCESS_MASK kReadAccess = FILE_READ_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK kWriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA;

bool ConflictsWithOthers(const Entry& entry, ACCESS_MASK access, ULONG share) {
  if (entry.othersAccess == 0 || (access & (kReadAccess | kWriteAccess | DELETE)) == 0) {
    return false;
  }
  return ((entry.othersAccess & kReadAccess) != 0 && (share & FILE_SHARE_READ) == 0) ||
         ((entry.othersAccess & kWriteAccess) != 0 && (share & FILE_SHARE_WRITE) == 0) ||
         ((entry.othersAccess & DELETE) != 0 && (share & FILE_SHARE_DELETE) == 0) ||
         ((access & kReadAccess) != 0 && (entry.othersShare & FILE_SHARE_READ) == 0) ||
         ((access & kWriteAccess) != 0 && (entry.othersShare & FILE_SHARE_WRITE) == 0) ||
         ((access & DELETE) != 0 && (entry.othersShare & FILE_SHARE_DELETE) == 0);
}

// Under the lock: `opened` is `name` relative to `root`, or `root` itself
// again when `name` is empty.
void Track(HANDLE root, const std::wstring& name, HANDLE opened) {
  State& state = TheState();
  const Entry* entry = name.empty() && root != nullptr ? EntryOf(root) : nullptr;
  if (!name.empty()) {
    const std::wstring last = LastName(name.data(), name.size());
    entry = EntryNamed(last.data(), last.size());
  }
  if (entry != nullptr) {
    state.handles[opened] = static_cast<std::size_t>(entry - state.entries.data());
  } else {
    state.handles.erase(opened);
  }
  if (entry != nullptr && name.empty()) {
    state.reopened.insert(opened);
  } else {
    state.reopened.erase(opened);
  }
}

void Forget(HANDLE handle) {
  Locked locked;
  State& state = TheState();
  state.handles.erase(handle);
  state.reopened.erase(handle);
  for (auto open = state.opens.rbegin(); open != state.opens.rend(); ++open) {
    if (open->open && open->handle == handle) {
      open->open = false;
      break;
    }
  }
}

// An NtCreateFile or NtOpenFile: the hook, the presented sharing, the
// system's open, the record.
template <typename Call>
NTSTATUS OpenThrough(POBJECT_ATTRIBUTES attributes, ACCESS_MASK access, ULONG share,
                     ULONG disposition, ULONG options, PHANDLE handle, Call call) {
  std::wstring name;
  HANDLE root = nullptr;
  if (attributes != nullptr) {
    root = attributes->RootDirectory;
    if (attributes->ObjectName != nullptr && attributes->ObjectName->Buffer != nullptr) {
      name.assign(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(wchar_t));
    }
  }
  const std::wstring last = LastName(name.data(), name.size());
  if (!last.empty()) {
    RunHookFor(last);
  }
  NTSTATUS status = STATUS_SUCCESS;
  {
    Locked locked;
    const Entry* entry = last.empty() ? nullptr : EntryNamed(last.data(), last.size());
    if (entry != nullptr && ConflictsWithOthers(*entry, access, share)) {
      status = STATUS_SHARING_VIOLATION;
    }
  }
  if (NT_SUCCESS(status)) {
    status = call();
  }
  Locked locked;
  const HANDLE opened = NT_SUCCESS(status) ? *handle : INVALID_HANDLE_VALUE;
  if (NT_SUCCESS(status)) {
    Track(root, name, opened);
  }
  TheState().opens.push_back(
      {root, name, access, share, disposition, options, status, opened, NT_SUCCESS(status)});
  return status;
}

// Wine's mark for a Unix link or mount point.
void DropWineMark(DWORD* attributes, DWORD* tag) {
  if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
    *tag = 0;
  }
}

void AddAttributes(const Entry* entry, DWORD* attributes, DWORD* tag) {
  if (entry == nullptr || !entry->onHandle) {
    return;
  }
  *attributes |= entry->attributes;
  if (tag != nullptr && entry->tag != 0) {
    *tag = entry->tag;
  }
}

// FILE_ID_INFORMATION (MS-FSCC 2.4.23).
struct IdInformation {
  ULONGLONG VolumeSerialNumber;
  BYTE FileId[16];
};

void ChangeId(const Entry* entry, IdInformation* id) {
  if (entry == nullptr) {
    return;
  }
  if (entry->volumeSerial != 0) {
    id->VolumeSerialNumber = entry->volumeSerial;
  }
  if (entry->openedIdentity != 0) {
    std::memset(id->FileId, 0, sizeof id->FileId);
    std::memcpy(id->FileId, &entry->openedIdentity, sizeof entry->openedIdentity);
  }
}

// Fills `out` with the entry's reparse data: the bytes given, or how many
// are missing. False when the entry has none to give.
bool GiveReparseData(HANDLE handle, void* out, ULONG size, ULONG* given, NTSTATUS* status) {
  Locked locked;
  const Entry* entry = EntryOf(handle);
  if (entry == nullptr || entry->reparseData.empty()) {
    return false;
  }
  const std::vector<char>& data = entry->reparseData;
  const ULONG whole = static_cast<ULONG>(data.size());
  *given = size < whole ? size : whole;
  if (out != nullptr) {
    std::memcpy(out, data.data(), *given);
  }
  *status = size < whole ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
  return true;
}

constexpr ULONG kGetReparsePoint = 0x000900A8;  // FSCTL_GET_REPARSE_POINT
constexpr ULONG kRemoteDevice = 0x00000010;     // FILE_REMOTE_DEVICE

UINT CodePageFor(UINT codePage) {
  Locked locked;
  const UINT presented = TheState().codePage;
  return presented != 0 && (codePage == CP_ACP || codePage == CP_THREAD_ACP) ? presented : codePage;
}

}  // namespace

void Present(const Entry& entry) {
  Locked locked;
  State& state = TheState();
  // Handles keep their entries' places; a later entry of the same name
  // stands in front of the earlier.
  state.entries.insert(state.entries.begin(), entry);
  std::map<HANDLE, std::size_t> moved;
  for (const auto& handle : state.handles) {
    moved[handle.first] = handle.second + 1;
  }
  state.handles = std::move(moved);
}

void BeforeOpen(const std::wstring& name, std::function<void()> hook) {
  Locked locked;
  TheState().hooks.push_back({name, false, [hook](const std::wstring&) { hook(); }});
}

void BeforeOpenEnding(const std::wstring& ending, std::function<void(const std::wstring&)> hook) {
  Locked locked;
  TheState().hooks.push_back({ending, true, std::move(hook)});
}

void PresentCodePage(UINT codePage) {
  Locked locked;
  TheState().codePage = codePage;
}

std::vector<Open> Opens() {
  Locked locked;
  return TheState().opens;
}

void Reset() {
  Locked locked;
  State& state = TheState();
  state.entries.clear();
  state.hooks.clear();
  state.handles.clear();
  state.reopened.clear();
  state.opens.clear();
  state.codePage = 0;
}

namespace {

std::vector<char> ReparseData(DWORD tag, const std::wstring& target, bool symlink, ULONG flags) {
  // ReparseTag, ReparseDataLength, Reserved, then the four name fields,
  // a symbolic link's flags, and the substitute and print names, each with
  // a closing NUL that the lengths leave out.
  const std::size_t header = 8;
  const std::size_t fields = 8 + (symlink ? 4 : 0);
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<char> data(header + fields + 2 * (nameBytes + sizeof(wchar_t)));
  auto put16 = [&](std::size_t at, std::size_t value) {
    const USHORT v = static_cast<USHORT>(value);
    std::memcpy(data.data() + at, &v, sizeof v);
  };
  std::memcpy(data.data(), &tag, sizeof tag);
  put16(4, data.size() - header);
  put16(8, 0);
  put16(10, nameBytes);
  put16(12, nameBytes + sizeof(wchar_t));
  put16(14, nameBytes);
  if (symlink) {
    std::memcpy(data.data() + 16, &flags, sizeof flags);
  }
  char* names = data.data() + header + fields;
  std::memcpy(names, target.data(), nameBytes);
  std::memcpy(names + nameBytes + sizeof(wchar_t), target.data(), nameBytes);
  return data;
}

}  // namespace

std::vector<char> MountPointData(const std::wstring& target) {
  return ReparseData(IO_REPARSE_TAG_MOUNT_POINT, target, false, 0);
}

std::vector<char> SymlinkData(const std::wstring& target, bool relative) {
  return ReparseData(IO_REPARSE_TAG_SYMLINK, target, true, relative ? 1 : 0);
}

}  // namespace interposer

using namespace interposer;

// The names the import libraries give a call and its import pointer
// (x86_64-w64-mingw32-nm and i686-w64-mingw32-nm on libntdll.a and
// libkernel32.a): plain on x64, `_NtClose@4` and `__imp__NtClose@4` on x86,
// where stdcall decorates a name with the bytes its arguments take.
#if defined(_WIN64)
#define SYMBOL_LABEL(name, bytes) __asm__(#name)
#define IMPORT_LABEL(name, bytes) __asm__("__imp_" #name)
#else
#define SYMBOL_LABEL(name, bytes) __asm__("_" #name "@" #bytes)
#define IMPORT_LABEL(name, bytes) __asm__("__imp__" #name "@" #bytes)
#endif

namespace interposer {
namespace {

// What stdcall's decoration counts: each argument takes whole 4-byte slots.
template <typename Result, typename... Arguments>
constexpr std::size_t ArgumentBytes(Result(WINAPI*)(Arguments...)) {
  return (std::size_t{0} + ... + ((sizeof(Arguments) + 3) & ~std::size_t{3}));
}

}  // namespace
}  // namespace interposer

// Defines `name` as the function that follows, under its own C name
// <name>Interposed, and the import pointer that reaches it, both under the
// import library's names for them. `bytes` is the decoration's count on x86
// (checked against the parameters); the definition must match the system
// header's declaration.
#define INTERPOSE(result, name, bytes, parameters)                                             \
  extern "C" result WINAPI name##Interposed parameters SYMBOL_LABEL(name, bytes);              \
  static_assert(std::is_same_v<decltype(&name##Interposed), decltype(&name)>,                  \
                #name " differs from its declaration");                                        \
  static_assert(sizeof(void*) == 8 || interposer::ArgumentBytes(&name##Interposed) == (bytes), \
                #name "'s argument bytes");                                                    \
  extern "C" {                                                                                 \
  void* name##Import IMPORT_LABEL(name, bytes) = reinterpret_cast<void*>(&name##Interposed);   \
  }                                                                                            \
  extern "C" result WINAPI name##Interposed parameters

#define REAL(module, name) static const auto real = Real<decltype(&name##Interposed)>(module, #name)

namespace interposer {
namespace {

// Puts the entry `twinListedFirst` names in front of what a search of
// `folder` for an entry presented with one gave (Entry::twinListedFirst):
// the twin as the system lists it, read on a handle of its own. A search for
// a single entry gives the twin alone.
template <typename Query>
void ListTwinFirst(HANDLE folder, const std::wstring& searched, bool single, char* out, ULONG size,
                   PIO_STATUS_BLOCK io, Query query) {
  std::wstring twinName;
  {
    Locked locked;
    for (const Entry& entry : TheState().entries) {
      if (entry.name == searched && !entry.twinListedFirst.empty()) {
        twinName = entry.twinListedFirst;
        break;
      }
    }
  }
  if (twinName.empty()) {
    return;
  }
  static const auto create = Real<decltype(&NtCreateFile)>(L"ntdll.dll", "NtCreateFile");
  static const auto close = Real<decltype(&NtClose)>(L"ntdll.dll", "NtClose");
  UNICODE_STRING none = {0, 0, nullptr};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &none, 0, folder, nullptr);
  IO_STATUS_BLOCK opened;
  HANDLE search = nullptr;
  if (!NT_SUCCESS(create(&search, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &opened, nullptr,
                         0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0))) {
    return;
  }
  UNICODE_STRING twinPattern;
  twinPattern.Buffer = twinName.data();
  twinPattern.Length = static_cast<USHORT>(twinName.size() * sizeof(wchar_t));
  twinPattern.MaximumLength = twinPattern.Length;
  alignas(8) char twin[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + 512 * sizeof(wchar_t)];
  IO_STATUS_BLOCK listed;
  const NTSTATUS status = query(search, nullptr, nullptr, nullptr, &listed, twin, sizeof twin,
                                static_cast<FILE_INFORMATION_CLASS>(37), TRUE, &twinPattern, TRUE);
  close(search);
  if (!NT_SUCCESS(status)) {
    return;
  }
  const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(twin);
  const std::size_t length =
      (offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName) + record->FileNameLength + 7) & ~7u;
  const std::size_t kept = single ? 0 : io->Information;
  if (length + kept > size) {
    return;
  }
  std::memmove(out + length, out, kept);
  std::memcpy(out, twin, length);
  reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(out)->NextEntryOffset =
      single ? 0 : static_cast<ULONG>(length);
  io->Information = length + kept;
}

}  // namespace
}  // namespace interposer

INTERPOSE(NTSTATUS, NtCreateFile, 44,
          (PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
           PLARGE_INTEGER allocation, ULONG fileAttributes, ULONG share, ULONG disposition,
           ULONG options, PVOID ea, ULONG eaLength)) {
  REAL(L"ntdll.dll", NtCreateFile);
  return OpenThrough(attributes, access, share, disposition, options, handle, [&] {
    return real(handle, access, attributes, io, allocation, fileAttributes, share, disposition,
                options, ea, eaLength);
  });
}

INTERPOSE(NTSTATUS, NtOpenFile, 24,
          (PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
           ULONG share, ULONG options)) {
  REAL(L"ntdll.dll", NtOpenFile);
  return OpenThrough(attributes, access, share, FILE_OPEN, options, handle,
                     [&] { return real(handle, access, attributes, io, share, options); });
}

INTERPOSE(NTSTATUS, NtClose, 4, (HANDLE handle)) {
  REAL(L"ntdll.dll", NtClose);
  Forget(handle);
  return real(handle);
}

INTERPOSE(BOOL, CloseHandle, 4, (HANDLE handle)) {
  REAL(L"kernel32.dll", CloseHandle);
  Forget(handle);
  return real(handle);
}

INTERPOSE(NTSTATUS, NtQueryInformationFile, 20,
          (HANDLE handle, PIO_STATUS_BLOCK io, PVOID out, ULONG size,
           FILE_INFORMATION_CLASS kind)) {
  REAL(L"ntdll.dll", NtQueryInformationFile);
  const NTSTATUS status = real(handle, io, out, size, kind);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  Locked locked;
  const Entry* entry = EntryOf(handle);
  if (static_cast<int>(kind) == 35 && size >= 2 * sizeof(DWORD)) {
    DropWineMark(&static_cast<DWORD*>(out)[0], &static_cast<DWORD*>(out)[1]);
  } else if (static_cast<int>(kind) == 4 && size >= 36) {
    DWORD noTag = 0;
    DropWineMark(reinterpret_cast<DWORD*>(static_cast<char*>(out) + 32), &noTag);
  }
  if (entry == nullptr) {
    return status;
  }
  switch (static_cast<int>(kind)) {
    case 4:  // FileBasicInformation: four times, then the attributes
      if (size >= 36) {
        AddAttributes(entry, reinterpret_cast<DWORD*>(static_cast<char*>(out) + 32), nullptr);
      }
      break;
    case 6:  // FileInternalInformation
      if (entry->openedIdentity != 0 && size >= sizeof(LONGLONG)) {
        std::memcpy(out, &entry->openedIdentity, sizeof entry->openedIdentity);
      }
      break;
    case 35: {  // FileAttributeTagInformation
      auto* tag = static_cast<DWORD*>(out);
      if (size >= 2 * sizeof(DWORD)) {
        AddAttributes(entry, &tag[0], &tag[1]);
      }
      break;
    }
    case 59:  // FileIdInformation
      if (size >= sizeof(IdInformation)) {
        ChangeId(entry, static_cast<IdInformation*>(out));
      }
      break;
    default:
      break;
  }
  if (TheState().reopened.count(handle) == 0) {
    return status;
  }
  if (static_cast<int>(kind) == 6 && entry->reopenedIdentity != 0 && size >= sizeof(LONGLONG)) {
    std::memcpy(out, &entry->reopenedIdentity, sizeof entry->reopenedIdentity);
  } else if (static_cast<int>(kind) == 35 && size >= 2 * sizeof(DWORD)) {
    auto* tag = static_cast<DWORD*>(out);
    tag[0] |= entry->reopenedAttributes;
    if (entry->reopenedTag != 0) {
      tag[1] = entry->reopenedTag;
    }
  }
  return status;
}

INTERPOSE(NTSTATUS, NtQueryVolumeInformationFile, 20,
          (HANDLE handle, PIO_STATUS_BLOCK io, PVOID out, ULONG size, FS_INFORMATION_CLASS kind)) {
  REAL(L"ntdll.dll", NtQueryVolumeInformationFile);
  const NTSTATUS status = real(handle, io, out, size, kind);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
    return status;
  }
  Locked locked;
  const Entry* entry = EntryOf(handle);
  if (entry == nullptr) {
    return status;
  }
  if (kind == FileFsVolumeInformation && entry->volumeSerial != 0 && size >= 12) {
    const ULONG serial = static_cast<ULONG>(entry->volumeSerial);
    std::memcpy(static_cast<char*>(out) + 8, &serial, sizeof serial);
  } else if (kind == FileFsDeviceInformation && entry->remoteDevice && size >= 8) {
    static_cast<ULONG*>(out)[1] |= kRemoteDevice;
  }
  return status;
}

INTERPOSE(NTSTATUS, NtQueryDirectoryFile, 44,
          (HANDLE handle, HANDLE event, PIO_APC_ROUTINE apc, PVOID context, PIO_STATUS_BLOCK io,
           PVOID out, ULONG size, FILE_INFORMATION_CLASS kind, BOOLEAN single,
           PUNICODE_STRING pattern, BOOLEAN restart)) {
  REAL(L"ntdll.dll", NtQueryDirectoryFile);
  const NTSTATUS status =
      real(handle, event, apc, context, io, out, size, kind, single, pattern, restart);
  if (!NT_SUCCESS(status) || static_cast<int>(kind) != 37) {  // FileIdBothDirectoryInformation
    return status;
  }
  if (pattern != nullptr && pattern->Buffer != nullptr) {
    ListTwinFirst(handle, std::wstring(pattern->Buffer, pattern->Length / sizeof(wchar_t)),
                  single != FALSE, static_cast<char*>(out), size, io, real);
  }
  Locked locked;
  char* at = static_cast<char*>(out);
  char* const end = at + io->Information;
  while (at < end) {
    auto* found = reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(at);
    const Entry* entry = EntryNamed(found->FileName, found->FileNameLength / sizeof(wchar_t));
    if ((found->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      DWORD tag = found->EaSize;
      DropWineMark(&found->FileAttributes, &tag);
      found->EaSize = 0;
    }
    if (entry != nullptr && entry->inListing) {
      found->FileAttributes |= entry->attributes;
      if (entry->tag != 0) {
        found->EaSize = entry->tag;
      }
    }
    if (entry != nullptr && entry->listedIdentity != 0) {
      found->FileId.QuadPart = static_cast<LONGLONG>(entry->listedIdentity);
    }
    if (found->NextEntryOffset == 0) {
      break;
    }
    at += found->NextEntryOffset;
  }
  return status;
}

INTERPOSE(NTSTATUS, NtFsControlFile, 40,
          (HANDLE handle, HANDLE event, PIO_APC_ROUTINE apc, PVOID context, PIO_STATUS_BLOCK io,
           ULONG code, PVOID in, ULONG inSize, PVOID out, ULONG outSize)) {
  REAL(L"ntdll.dll", NtFsControlFile);
  ULONG given = 0;
  NTSTATUS status = STATUS_SUCCESS;
  if (code == kGetReparsePoint && GiveReparseData(handle, out, outSize, &given, &status)) {
    io->Status = status;
    io->Information = given;
    return status;
  }
  return real(handle, event, apc, context, io, code, in, inSize, out, outSize);
}

INTERPOSE(BOOL, DeviceIoControl, 32,
          (HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
           LPDWORD got, LPOVERLAPPED overlapped)) {
  REAL(L"kernel32.dll", DeviceIoControl);
  ULONG given = 0;
  NTSTATUS status = STATUS_SUCCESS;
  if (code == kGetReparsePoint && GiveReparseData(handle, out, outSize, &given, &status)) {
    if (got != nullptr) {
      *got = given;
    }
    if (status != STATUS_SUCCESS) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    return TRUE;
  }
  return real(handle, code, in, inSize, out, outSize, got, overlapped);
}

INTERPOSE(BOOL, GetFileInformationByHandle, 8,
          (HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information)) {
  REAL(L"kernel32.dll", GetFileInformationByHandle);
  if (!real(handle, information)) {
    return FALSE;
  }
  Locked locked;
  const Entry* entry = EntryOf(handle);
  DWORD noTag = 0;
  DropWineMark(&information->dwFileAttributes, &noTag);
  if (entry != nullptr) {
    AddAttributes(entry, &information->dwFileAttributes, nullptr);
    if (entry->volumeSerial != 0) {
      information->dwVolumeSerialNumber = static_cast<DWORD>(entry->volumeSerial);
    }
    const bool reopened = TheState().reopened.count(handle) != 0;
    const std::uint64_t identity =
        reopened && entry->reopenedIdentity != 0 ? entry->reopenedIdentity : entry->openedIdentity;
    if (identity != 0) {
      information->nFileIndexHigh = static_cast<DWORD>(identity >> 32);
      information->nFileIndexLow = static_cast<DWORD>(identity);
    }
  }
  return TRUE;
}

INTERPOSE(BOOL, GetFileInformationByHandleEx, 16,
          (HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size)) {
  REAL(L"kernel32.dll", GetFileInformationByHandleEx);
  if (!real(handle, kind, out, size)) {
    return FALSE;
  }
  Locked locked;
  const Entry* entry = EntryOf(handle);
  if (kind == FileAttributeTagInfo && size >= sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
    auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(out);
    DropWineMark(&tag->FileAttributes, &tag->ReparseTag);
    AddAttributes(entry, &tag->FileAttributes, &tag->ReparseTag);
  } else if (entry == nullptr) {
    return TRUE;
  } else if (kind == FileBasicInfo && size >= sizeof(FILE_BASIC_INFO)) {
    AddAttributes(entry, &static_cast<FILE_BASIC_INFO*>(out)->FileAttributes, nullptr);
  } else if (static_cast<int>(kind) == 18 && size >= sizeof(IdInformation)) {  // FileIdInfo
    ChangeId(entry, static_cast<IdInformation*>(out));
  }
  return TRUE;
}

INTERPOSE(DWORD, GetFileType, 4, (HANDLE handle)) {
  REAL(L"kernel32.dll", GetFileType);
  {
    Locked locked;
    const Entry* entry = EntryOf(handle);
    if (entry != nullptr && entry->fileType != 0) {
      return entry->fileType;
    }
  }
  return real(handle);
}

INTERPOSE(HANDLE, ReOpenFile, 16, (HANDLE original, DWORD access, DWORD share, DWORD flags)) {
  REAL(L"kernel32.dll", ReOpenFile);
  const HANDLE opened = real(original, access, share, flags);
  const DWORD error = GetLastError();
  Locked locked;
  if (opened != INVALID_HANDLE_VALUE) {
    Track(original, std::wstring(), opened);
    TheState().reopened.insert(opened);
  }
  TheState().opens.push_back({original, std::wstring(), access, share, FILE_OPEN, flags,
                              opened != INVALID_HANDLE_VALUE ? 0 : static_cast<LONG>(error), opened,
                              opened != INVALID_HANDLE_VALUE});
  SetLastError(error);
  return opened;
}

INTERPOSE(BOOL, GetVolumePathNameW, 12, (LPCWSTR path, LPWSTR volume, DWORD size)) {
  REAL(L"kernel32.dll", GetVolumePathNameW);
  const std::size_t length = std::wcslen(path);
  const std::wstring last = LastName(path, length);
  bool mounted = false;
  {
    Locked locked;
    const Entry* entry = last.empty() ? nullptr : EntryNamed(last.data(), last.size());
    mounted = entry != nullptr && entry->volumeRoot;
  }
  if (!mounted) {
    return real(path, volume, size);
  }
  std::wstring own(path, length);
  if (own.back() != L'\\') {
    own += L'\\';
  }
  if (own.size() + 1 > size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  std::memcpy(volume, own.c_str(), (own.size() + 1) * sizeof(wchar_t));
  return TRUE;
}

INTERPOSE(UINT, GetACP, 0, ()) {
  REAL(L"kernel32.dll", GetACP);
  const UINT presented = CodePageFor(CP_ACP);
  return presented != CP_ACP ? presented : real();
}

INTERPOSE(int, WideCharToMultiByte, 32,
          (UINT codePage, DWORD flags, LPCWCH text, int units, LPSTR bytes, int size,
           LPCCH defaultChar, LPBOOL usedDefault)) {
  REAL(L"kernel32.dll", WideCharToMultiByte);
  const UINT page = CodePageFor(codePage);
  if (page == CP_UTF8 && (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (page == CP_UTF8 && (defaultChar != nullptr || usedDefault != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return real(page, flags, text, units, bytes, size, defaultChar, usedDefault);
}

INTERPOSE(int, MultiByteToWideChar, 24,
          (UINT codePage, DWORD flags, LPCCH bytes, int size, LPWSTR text, int units)) {
  REAL(L"kernel32.dll", MultiByteToWideChar);
  return real(CodePageFor(codePage), flags, bytes, size, text, units);
}

INTERPOSE(BOOL, IsDBCSLeadByteEx, 8, (UINT codePage, BYTE byte)) {
  REAL(L"kernel32.dll", IsDBCSLeadByteEx);
  return real(CodePageFor(codePage), byte);
}

// The layer asks ntdll for wine_get_version to learn that it runs under
// Wine; here it runs as on Windows.
INTERPOSE(FARPROC, GetProcAddress, 8, (HMODULE module, LPCSTR name)) {
  const bool byName = (reinterpret_cast<ULONG_PTR>(name) >> 16) != 0;
  if (byName && std::strcmp(name, "wine_get_version") == 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ANSI_STRING text;
  if (byName) {
    text.Buffer = const_cast<char*>(name);
    text.Length = static_cast<USHORT>(std::strlen(name));
    text.MaximumLength = text.Length;
  }
  PVOID address = nullptr;
  const NTSTATUS status = LdrGetProcedureAddress(
      module, byName ? &text : nullptr,
      byName ? 0 : static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(name)), &address);
  if (!NT_SUCCESS(status)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}
