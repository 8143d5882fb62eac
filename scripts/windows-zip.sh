#!/bin/sh
# Makes the Windows zip: the 32-bit exe at the top, as 32-bit installers ship
# it, x64/ the 64-bit exe, README.md, NOTICE.txt with licenses/ (the terms of
# the runtimes linked into the exes, from the copyright files of the Debian
# packages that hold them) and SHA256SUMS, below one folder named after the
# zip. With VELMORA_SIGN_KEY and VELMORA_SIGN_CERT set, the exes are signed
# (scripts/sign.sh) before SHA256SUMS is written, so that the sums are those
# of the signed exes. The zip is the same bytes from every build of one
# commit (unsigned: a signature holds its own time): its entries in a fixed
# order, each with the commit's time (SOURCE_DATE_EPOCH where it is set) and
# fixed permissions, and no owner or time fields beyond the zip's own.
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
mkdir -p "$stage/$name/x64" "$stage/$name/licenses"
cp "$x86" "$stage/$name/velmora-maint.exe"
cp "$x64" "$stage/$name/x64/velmora-maint.exe"
cp README.md "$stage/$name/README.md"
cp packaging/windows/NOTICE.txt "$stage/$name/NOTICE.txt"

# The copyright file of the package that holds LIBRARY for each of the two
# compilers; both must give the same text, since the zip holds one.
copyright_of() {  # library
  text=""
  for compiler in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix; do
    library=$(realpath "$("$compiler" -print-file-name="$1")")
    package=$(dpkg-query -S "$library" 2>/dev/null | sed -n '1s/[:,].*//p')
    [ -n "$package" ] && [ -f "/usr/share/doc/$package/copyright" ] ||
      { echo "no Debian copyright file for $library" >&2; return 1; }
    if [ -z "$text" ]; then
      text=/usr/share/doc/$package/copyright
    else
      cmp -s "$text" "/usr/share/doc/$package/copyright" ||
        { echo "$text and /usr/share/doc/$package/copyright differ" >&2; return 1; }
    fi
  done
  echo "$text"
}
cp "$(copyright_of libwinpthread.a)" "$stage/$name/licenses/mingw-w64-runtime.txt"
cp "$(copyright_of libstdc++.a)" "$stage/$name/licenses/gcc-runtime.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/$name/licenses/GPL-3.txt"

if [ -n "${VELMORA_SIGN_KEY:-}" ] || [ -n "${VELMORA_SIGN_CERT:-}" ]; then
  scripts/sign.sh "${VELMORA_SIGN_KEY:?set with VELMORA_SIGN_CERT}" "${VELMORA_SIGN_CERT:?set with VELMORA_SIGN_KEY}" \
    "$stage/$name/velmora-maint.exe" "$stage/$name/x64/velmora-maint.exe"
fi
entries="velmora-maint.exe x64/velmora-maint.exe README.md NOTICE.txt licenses/mingw-w64-runtime.txt
  licenses/gcc-runtime.txt licenses/GPL-3.txt"
# shellcheck disable=SC2086
(cd "$stage/$name" && sha256sum $entries > SHA256SUMS)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
# shellcheck disable=SC2086
python3 - "$stage" "$name" "$out/$name.zip" "$epoch" $entries SHA256SUMS <<'PYTHON'
import os, sys, time, zipfile
stage, name, target, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# The zip format's times start in 1980.
when = time.gmtime(max(epoch, 315532800))[:6]
with zipfile.ZipFile(target, "w") as archive:
    for entry in sys.argv[5:]:
        info = zipfile.ZipInfo(name + "/" + entry, date_time=when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix, so that the permissions below are read
        info.external_attr = 0o100644 << 16
        with open(os.path.join(stage, name, entry), "rb") as source:
            archive.writestr(info, source.read(), compresslevel=9)
PYTHON
