#!/bin/sh
# Makes the Windows zip: the 32-bit exe at the top, as 32-bit installers ship
# it, x64/ the 64-bit exe, README.md and SHA256SUMS, below one folder named
# after the zip. The zip is the same bytes from every build of one commit:
# its entries in a fixed order, each with the commit's time
# (SOURCE_DATE_EPOCH where it is set) and fixed permissions, and no owner or
# time fields beyond the zip's own.
# Usage: scripts/windows-zip.sh X86_EXE X64_EXE VERSION OUT_FOLDER
set -eu
cd "$(dirname "$0")/.."
x86=$1
x64=$2
version=$3
out=$4

name=velmora-maint-$version-windows
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/x64"
cp "$x86" "$stage/$name/velmora-maint.exe"
cp "$x64" "$stage/$name/x64/velmora-maint.exe"
cp README.md "$stage/$name/README.md"
(cd "$stage/$name" && sha256sum velmora-maint.exe x64/velmora-maint.exe README.md > SHA256SUMS)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
python3 - "$stage" "$name" "$out/$name.zip" "$epoch" <<'PYTHON'
import os, sys, time, zipfile
stage, name, target, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# The zip format's times start in 1980.
when = time.gmtime(max(epoch, 315532800))[:6]
with zipfile.ZipFile(target, "w") as archive:
    for entry in ["velmora-maint.exe", "x64/velmora-maint.exe", "README.md", "SHA256SUMS"]:
        info = zipfile.ZipInfo(name + "/" + entry, date_time=when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix, so that the permissions below are read
        info.external_attr = 0o100644 << 16
        with open(os.path.join(stage, name, entry), "rb") as source:
            archive.writestr(info, source.read(), compresslevel=9)
PYTHON
