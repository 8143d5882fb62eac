#!/bin/sh
# Checks a Windows exe for what Windows and installer authors expect of a
# shipped one: Windows GUI subsystem, version 6.1 (Windows 7); imports from
# system DLLs only, SetErrorMode among them; DLLs loaded from System32 only;
# a manifest asking for asInvoker and naming Windows 7 to 11; the version
# block with the project's version; and, for a release exe, no symbols and a
# size within the limit. Prints every failure, not the first.
# Usage: check_image.sh OBJDUMP WINDRES EXE VERSION DEPENDENT_LOAD [MAX_BYTES]
#   VERSION: major.minor.patch; DEPENDENT_LOAD 1: the exe was linked with the
#   dependent-load flag, which the image must then carry, else 0; MAX_BYTES
#   given: a release exe of that size at most, stripped.
set -eu
objdump=$1
windres=$2
exe=$3
version=$4
dependent_load=$5
max_bytes=${6:-}

bad=0
fail() {
  echo "$exe: $1"
  bad=1
}

headers=$("$objdump" -p "$exe")
echo "$headers" | grep -q 'Subsystem[[:space:]]*00000002[[:space:]]*(Windows GUI)' ||
  fail "not a Windows GUI subsystem program: $(echo "$headers" | grep '^Subsystem')"
subsystem=$(echo "$headers" | sed -n 's/^MajorSubsystemVersion[[:space:]]*//p').$(echo "$headers" | sed -n 's/^MinorSubsystemVersion[[:space:]]*//p')
[ "$subsystem" = 6.1 ] || fail "subsystem version $subsystem, not 6.1"

# ntdll.dll: the platform layer calls the NT file functions directly.
for dll in $(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
  case "$dll" in
    kernel32.dll|advapi32.dll|msvcrt.dll|user32.dll|ntdll.dll|api-ms-win-crt-*.dll|ucrtbase.dll) echo "imports $dll" ;;
    *) fail "imports $dll, which is not a system DLL" ;;
  esac
done

# The system's own calls, not the tests' stand-ins for them: an image that
# linked tests/support/windows/interposer.cpp would define these itself and
# import none of them.
for call in NtCreateFile NtQueryDirectoryFile NtQueryInformationFile DeviceIoControl \
    WideCharToMultiByte GetProcAddress; do
  echo "$headers" | grep -Eq "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$call\$" ||
    fail "does not import $call from the system"
done
echo "$headers" | grep -q LdrGetProcedureAddress && fail "imports LdrGetProcedureAddress (the tests' interposer)"

# DLLs from System32 alone. At run time: SetDefaultDllDirectories, looked up
# by name (Windows 7 has it only with an update), so the image holds the name
# and imports GetProcAddress. At load time: the load configuration's
# DependentLoadFlags where the linker wrote it (LOAD_LIBRARY_SEARCH_SYSTEM32,
# 0x800); an image without one imports only Known DLLs, which the loader
# maps from System32 whatever the search order.
LC_ALL=C grep -q -a SetDefaultDllDirectories "$exe" && echo "$headers" | grep -q '[[:space:]]GetProcAddress$' ||
  fail "does not look up SetDefaultDllDirectories"
# The 16-bit DependentLoadFlags of the load configuration, or nothing when
# the image has none: its directory entry's address mapped to the file by
# the section that holds it.
dependent_load_flags() {
  lc=$(echo "$headers" | sed -n 's/^Entry a \([0-9a-fA-F]*\) \([0-9a-fA-F]*\) Load Configuration Directory.*/\1 \2/p')
  set -- $lc
  [ -n "${1:-}" ] && [ $((0x$2)) -ne 0 ] || return 0
  base=$(echo "$headers" | sed -n 's/^ImageBase[[:space:]]*//p')
  field=$((0x36))  # PE32; PE32+ has 64-bit fields before it
  echo "$headers" | grep -q '^Magic[[:space:]]*020b' && field=$((0x4e))
  address=$((0x$base + 0x$1 + field))
  "$objdump" -h "$exe" | while read -r index name size vma lma offset rest; do
    case "$index" in [0-9]*) ;; *) continue ;; esac
    if [ "$address" -ge $((0x$vma)) ] && [ $((address + 2)) -le $((0x$vma + 0x$size)) ]; then
      od -An -tu1 -j $((address - 0x$vma + 0x$offset)) -N 2 "$exe" | { read -r low high; echo $((low + 256 * high)); }
      break
    fi
  done
}
flags=$(dependent_load_flags)
if [ -n "$flags" ]; then
  [ $((flags & 0x800)) -ne 0 ] && [ $((flags & ~0x800)) -eq 0 ] ||
    fail "dependent-load flags $flags, not LOAD_LIBRARY_SEARCH_SYSTEM32 (2048) alone"
elif [ "$dependent_load" = 1 ]; then
  fail "linked with the dependent-load flag, but the image carries none"
else
  for dll in $(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case "$dll" in
      kernel32.dll|advapi32.dll|msvcrt.dll|user32.dll|ntdll.dll) ;;
      *) fail "imports $dll, not a Known DLL, without the dependent-load flag" ;;
    esac
  done
fi
load_time="Known DLLs only"
[ -z "$flags" ] || load_time="dependent-load flags $flags"
[ $bad -eq 0 ] && echo "DLLs: System32 only (run time: SetDefaultDllDirectories; load time: $load_time)"

# Error dialogs turned off before anything else: a dialog would hang a
# silent uninstaller waiting for the run.
echo "$headers" | grep -q '[[:space:]]SetErrorMode$' || fail "does not call SetErrorMode"

# The resources as windres decompiles them: the manifest as quoted lines.
resources=$("$windres" -J coff -O rc -i "$exe" 2>&1) || fail "no resources: $resources"
manifest=$(echo "$resources" | sed -n '/^1 24 /,/^END/p' | sed 's/""/"/g')
[ -n "$manifest" ] || fail "no manifest (resource 1 of type 24)"
levels=$(echo "$manifest" | grep -o 'requestedExecutionLevel level="[^"]*"' || true)
[ "$levels" = 'requestedExecutionLevel level="asInvoker"' ] ||
  fail "manifest asks for execution level '${levels:-none}', not only asInvoker"
for os in 7:35138b9a-5d96-4fbd-8e2d-a2440225f93a 8:4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
  8.1:1f676c76-80e1-4239-95bb-83d0f6d0da78 10-11:8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  echo "$manifest" | grep -qi "supportedOS Id=\"{${os#*:}}\"" || fail "manifest lacks Windows ${os%%:*}"
done
[ $bad -eq 0 ] && echo "manifest: asInvoker, Windows 7, 8, 8.1, 10 and 11"

numbers="$(echo "$version" | sed 's/\./, /g'), 0"
for field in FILEVERSION PRODUCTVERSION; do
  echo "$resources" | grep -qx "[[:space:]]*$field $numbers" ||
    fail "$field is not $numbers: $(echo "$resources" | grep "$field" || echo none)"
done
for pair in "CompanyName=Morlek" "ProductName=Velmora" "FileDescription=Velmora maintenance helper" \
  "FileVersion=$version" "ProductVersion=$version" "InternalName=velmora-maint" \
  "OriginalFilename=velmora-maint.exe" "LegalCopyright=Copyright 2026 Morlek. Runtime parts: see NOTICE.txt."; do
  echo "$resources" | grep -qxF "      VALUE \"${pair%%=*}\", \"${pair#*=}\"" ||
    fail "version block lacks ${pair%%=*} \"${pair#*=}\""
done
[ $bad -eq 0 ] && echo "version block: $version"

if [ -n "$max_bytes" ]; then
  size=$(wc -c < "$exe")
  [ "$size" -le "$max_bytes" ] || fail "$size bytes, more than $max_bytes"
  if "$objdump" -f "$exe" | grep -q HAS_SYMS; then fail "not stripped: has a symbol table"; fi
  if "$objdump" -h "$exe" | grep -q ' \.debug_'; then fail "not stripped: has debug sections"; fi
  [ $bad -eq 0 ] && echo "size: $size bytes, stripped"
fi
[ $bad -eq 0 ] && echo "subsystem: Windows GUI 6.1"
exit $bad
