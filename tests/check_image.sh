#!/bin/sh
# Checks a Windows executable: GUI subsystem, and every imported DLL one that
# every Windows system has.
# Usage: check_image.sh OBJDUMP EXE
set -eu
objdump=$1
exe=$2
headers=$("$objdump" -p "$exe")
echo "$headers" | grep -q 'Subsystem[[:space:]]*00000002[[:space:]]*(Windows GUI)' || {
  echo "$exe: not a Windows GUI subsystem program"
  echo "$headers" | grep Subsystem
  exit 1
}
bad=0
for dll in $(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z'); do
  case "$dll" in
    kernel32.dll|ntdll.dll|advapi32.dll|msvcrt.dll|user32.dll|api-ms-win-crt-*.dll|ucrtbase.dll) echo "imports $dll" ;;
    *) echo "$exe imports $dll, which is not a system DLL"; bad=1 ;;
  esac
done
exit $bad
