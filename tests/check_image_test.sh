#!/bin/sh
# Shows that check_image.sh reads a load configuration's DependentLoadFlags,
# which no image this toolchain links has: copies of EXE are given one (the
# data directory's entry pointed at bytes in .rdata, the flags written there)
# and must pass with 0x800 alone and fail otherwise; EXE itself, which has
# none, must fail when said to be linked with the flag.
# Usage: check_image_test.sh OBJDUMP WINDRES EXE VERSION SCRATCH
set -eu
objdump=$1
windres=$2
exe=$3
version=$4
scratch=$5
check=$(dirname "$0")/check_image.sh
mkdir -p "$scratch"

with_flags() {
  python3 - "$exe" "$1" "$2" <<'PY'
import struct, sys
source, flags, out = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
image = bytearray(open(source, 'rb').read())
pe = struct.unpack_from('<I', image, 0x3c)[0]
optional = pe + 24
plus = struct.unpack_from('<H', image, optional)[0] == 0x20b
directories = optional + (112 if plus else 96)
count = struct.unpack_from('<H', image, pe + 6)[0]
sections = optional + struct.unpack_from('<H', image, pe + 20)[0]
for i in range(count):
    header = sections + 40 * i
    if image[header:header + 8].rstrip(b'\0') == b'.rdata':
        _, address, _, offset = struct.unpack_from('<IIII', image, header + 8)
        break
struct.pack_into('<II', image, directories + 8 * 10, address + 0x100, 0x70 if plus else 0x48)
struct.pack_into('<H', image, offset + 0x100 + (0x4e if plus else 0x36), flags)
open(out, 'wb').write(image)
PY
}

bad=0
# expect passes|fails IMAGE DEPENDENT_LOAD WHAT [MESSAGE]: a failure counts
# only with the message that names the flags.
expect() {
  if sh "$check" "$objdump" "$windres" "$2" "$version" "$3" >"$scratch/out.txt" 2>&1; then
    result=passes
  elif grep -q "${5:-}" "$scratch/out.txt"; then
    result=fails
  else
    result="fails for another reason"
  fi
  if [ "$result" = "$1" ]; then
    echo "$4: $result, as it must"
  else
    echo "$4: $result, but must not"; cat "$scratch/out.txt"; bad=1
  fi
}

with_flags 0x800 "$scratch/system32.exe"
with_flags 0x900 "$scratch/more.exe"
with_flags 0 "$scratch/none.exe"
expect passes "$scratch/system32.exe" 1 "DependentLoadFlags 0x800"
expect fails "$scratch/more.exe" 0 "DependentLoadFlags 0x900" "dependent-load flags 2304"
expect fails "$scratch/none.exe" 0 "DependentLoadFlags 0" "dependent-load flags 0,"
expect fails "$exe" 1 "no load configuration, linked with the flag" "carries none"
exit $bad
